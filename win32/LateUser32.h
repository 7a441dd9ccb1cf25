#pragma once

// The updater takes user32 from the system folder by hand, once the DLL
// search is restricted, instead of importing it. An import is resolved as the
// process starts, before any of the program's code runs, and what user32
// itself imports is then looked for in the program's folder first: Wine's
// user32 imports version.dll, which a download folder may hold.
//
// Fills the slots every call into user32 goes through (the ones the import
// table would hold). False when user32 or one of its functions is missing;
// no call into user32 may be made before it returned true.
bool BindUser32();
