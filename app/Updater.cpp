#include "app/Updater.h"

#include <windows.h>

#include <tinyxml.h>

#include <cstring>
#include <vector>

#include "app/Handles.h"
#include "app/LogFile.h"
#include "app/Platform.h"
#include "app/ProgressWindow.h"
#include "loc/Localiser.h"
#include "script/XmlLoad.h"

Updater g_updater;

namespace {

const char kScriptFile[] = "UpdaterScript.xml";

// A game that has stopped responding must not hold the run forever.
constexpr UINT kGameCloseTimeoutMs = 5000;

// The English text of "NotLaunchedAsAdmin", as Loc.xml ships it.
const wchar_t kNotLaunchedAsAdminEnglish[] =
    L"Tarn Updater must be run as an administrator to update Orlith. Right-click it and choose "
    L"\"Run as administrator\".";

}  // namespace

Updater::Updater() = default;
Updater::~Updater() = default;

void Updater::LoadScript() {
  script = std::make_unique<TiXmlDocument>(kScriptFile);
  // A document with another root (a misspelt name, UTF-16 without a byte
  // order mark read as something else) holds no action that could run: it is
  // as unusable as one that does not parse.
  if (!LoadXmlFile(*script, kScriptFile) ||
      script->FirstChildElement("UpdaterScript") == nullptr) {
    g_progressWindow.Log("Could not load '%s'\r\n", kScriptFile);
    // Whatever was parsed before the error must never run: drop it all.
    script.reset();
  }
  state = FindingTarget;
}

void Updater::Step() {
  switch (state) {
    case FindingTarget:
      if (script == nullptr) {
        FailUnloadedScript();
      } else {
        FindTarget();
      }
      break;
    case ClosingGame:
      CloseGame();
      break;
    case RunningActions:
      RunNextAction();
      break;
    case Idle:
    case Failed:
    case Finished:
      break;
  }
}

void Updater::FailUnloadedScript() {
  g_platform.messageBoxA(g_progressWindow.Handle(),
                         "The update script 'UpdaterScript.xml' could not be loaded. "
                         "The game has not been updated.",
                         "Error Updating", MB_OK | MB_ICONERROR);
  Finish(false);
}

void Updater::FindTarget() {
  g_progressWindow.Log("Finding target\r\n");

  UniqueHkey key;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sandvale\\Orlith", 0, KEY_QUERY_VALUE,
                key.Receive());
  if (key.Get() != nullptr) {
    DWORD size = 0;
    if (RegQueryValueExA(key.Get(), "InstallPath", nullptr, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
      size = 0;
    }
    std::vector<char> buffer(size, '\0');
    DWORD read = size;
    if (size == 0 ||
        RegQueryValueExA(key.Get(), "InstallPath", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer.data()), &read) != ERROR_SUCCESS) {
      read = 0;
    }
    key.Reset();
    // Data stored without a terminating NUL is taken whole, never read past.
    const size_t limit = read < size ? read : size;
    installPath.assign(buffer.data(), strnlen(buffer.data(), limit));
  }
  g_progressWindow.Log("Install Path is '%.400s'\r\n", installPath.c_str());

  g_localiser.DetectLanguage(installPath);
  if (const TiXmlElement* root = script ? script->FirstChildElement("UpdaterScript") : nullptr) {
    if (const TiXmlElement* language = root->FirstChildElement("language")) {
      if (const char* id = language->Attribute("id")) g_localiser.SetLanguage(id);
    }
  }

  if (g_platform.isUserAnAdmin()) {
    state = ClosingGame;
    return;
  }

  // A table that is missing, damaged or lacks the message must not leave the
  // player with an empty box.
  const WideText message = g_localiser.Lookup("NotLaunchedAsAdmin");
  g_platform.messageBoxW(g_progressWindow.Handle(),
                         message[0] != 0 ? message.Wide() : kNotLaunchedAsAdminEnglish, L"",
                         MB_OK | MB_ICONERROR);
  // OK is still disabled, so the close waits until Finish enables it.
  SendMessageA(g_progressWindow.Handle(), WM_CLOSE, 0, 0);
  Finish(false);
}

void Updater::CloseGame() {
  g_progressWindow.Log("Closing game\r\n");
  if (HWND game = FindWindowA("Orlith Class", "Orlith")) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(game, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kGameCloseTimeoutMs,
                            &result) == 0) {
      g_progressWindow.Log("The game did not answer the request to close\r\n");
    }
  }
  state = RunningActions;
}

void Updater::Finish(bool success) {
  // Said last, so that a player who asks for help knows what to send.
  if (!success) {
    const std::string logPath = g_logFile.ShownPath();
    if (!logPath.empty())
      g_progressWindow.Log("The log of this run is in '%.600s'\r\n", logPath.c_str());
  }
  state = success ? Finished : Failed;
  g_progressWindow.EnableOk(true);
}

void Updater::ReleaseScript() {
  script.reset();
  currentAction = nullptr;
}
