#include "StandIn.h"

#include <stdexcept>

#include "Player.h"

namespace tarn_e2e {

StandInGame::StandInGame(std::string exe) : exe_(NativePath(exe)) {}

StandInGame::~StandInGame() {
  if (process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.Get(), 1);
    // TerminateProcess can return before the process is gone, and a window still up would satisfy
    // the next Start's search by class and title.
    WaitForSingleObject(process_.Get(), 5000);
  }
}

void StandInGame::Launch(const std::string& arguments) {
  std::string commandLine = "\"" + exe_ + "\" " + arguments;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe_.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    throw std::runtime_error("could not start the stand-in game " + exe_);
  CloseHandle(pi.hThread);
  process_.Reset(pi.hProcess);
  processId_ = pi.dwProcessId;
}

void StandInGame::Start(const std::string& markerPath, DWORD lingerMs) {
  Launch("\"" + markerPath + "\" " + std::to_string(lingerMs));
  const DWORD start = GetTickCount();
  while (!FindWindowA("Orlith Class", "Orlith")) {
    if (WaitForSingleObject(process_.Get(), 0) != WAIT_TIMEOUT)
      throw std::runtime_error("the stand-in game ended before its window appeared");
    // Unsigned subtraction keeps the limit right when the tick count wraps: from 0xFFFFFF00 to
    // 0x100 gives 512 ms.
    if (GetTickCount() - start > 15000)
      throw std::runtime_error("the stand-in game's window did not appear");
    Sleep(20);
  }
}

void StandInGame::StartSpinning() { Launch("--spin"); }

bool StandInGame::WaitForExit(DWORD timeoutMs) {
  return WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace tarn_e2e
