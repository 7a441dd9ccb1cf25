#pragma once

#include <string>

// Whether a file or folder of a game folder can be named in an update script
// as a target: `relative` uses '/' between its parts, as the folder scan
// gives it. Returns null when it can; otherwise a short reason that completes
// "'<name>' cannot be carried by the updater: it ...". Any name Windows can
// hold passes, whatever its script.
const char* PackNameProblem(const std::string& relative);

// The name as the script writes it: backslashes between the parts.
std::string ScriptPath(const std::string& relative);

// Names as Windows compares them: each UTF-16 unit by its simple uppercase,
// so "Ä" matches "ä" and "Σ" both "σ" and "ς", but nothing beyond the Basic
// Multilingual Plane and no two forms of one letter ("é" as one code point
// or as "e" and a combining accent) match. Two names are one file on Windows
// exactly when their keys are equal. A name that is not valid UTF-8 is its
// own key.
std::string WindowsNameKey(const std::string& name);

// Names as they look: the Windows key of the canonical decomposition, so that
// the two forms of "é" match as well. Names whose keys are equal while their
// Windows keys differ are two files that a player cannot tell apart: a folder
// copied from a system that stores names decomposed gives them.
std::string LookAlikeKey(const std::string& name);
