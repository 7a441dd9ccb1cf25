#pragma once

// What the kill-and-rerun tool and the hook it sets in the updater agree on.
namespace kill_hook {

// The environment variable the tool gives the updater process: the hook ends
// the process when a text added to the log contains its value.
constexpr const char kTriggerVariable[] = "TARN_KILL_AT";
// The exit code of a process the hook ended, so that the tool can tell a
// kill at the trigger from a run that ended some other way.
constexpr unsigned kExitCode = 0x4B494C4C;  // "KILL"
// The hook procedure's exported name (undecorated: the DLL is linked with --kill-at).
constexpr const char kProcName[] = "KillHookProc";

}  // namespace kill_hook
