// A French and a German player: the shipped Loc.xml beside the updater and
// the language's marker in the install folder. The status line, the boxes
// and the log's last line are in that language; the log's other lines stay
// in English.
#include <windows.h>

#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "Handle.h"

namespace tarn_e2e {
namespace {

const std::string kTarget = "data\\world.pak";

std::string Patch(const Versions& v) {
  return "<action type=\"patch\" target=\"" + kTarget + "\" patchFile=\"world.patch\" oldCrc=\"" +
         Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) + "\"/>\n";
}

struct Language {
  const char* name;
  // The status line while the target is held by another program (Wine's
  // Restart Manager names nobody), up to the seconds left.
  std::string held;
  std::string seconds;  // what follows the seconds left
  std::string done;
  std::string upToDate;
  std::string caption;
  std::string cannotApply;
  std::string unexpectedVersion;  // the check's line for a modded world.pak
  std::string nothingChanged;
};

const Language kLanguages[] = {
    {"french", "« world.pak » est utilisé par un autre programme : encore ", " s d'attente",
     "Terminé", "La mise à jour est terminée : Orlith est à jour.", "Erreur de mise à jour",
     "La mise à jour ne peut pas être appliquée :\n",
     "« data\\world.pak » n'est pas dans une version que cette mise à jour peut actualiser. "
     "Réparez ou réinstallez Orlith, puis relancez la mise à jour.\n",
     "La mise à jour n'a pas été appliquée. Rien n'a été modifié."},
    {"german", "Warten auf „world.pak“ (von einem anderen Programm verwendet): noch ", " s",
     "Fertig", "Das Update ist abgeschlossen: Orlith ist auf dem neuesten Stand.",
     "Fehler beim Aktualisieren", "Das Update kann nicht installiert werden:\n",
     "„data\\world.pak“ liegt in einer Version vor, die dieses Update nicht aktualisieren kann. "
     "Reparieren oder installieren Sie Orlith neu und starten Sie das Update erneut.\n",
     "Das Update wurde nicht installiert. Es wurde nichts verändert."},
};

class LanguageTest : public E2eTest {
 protected:
  void Speak(const Language& language) {
    NewInstallation();
    Install().WriteShipped("Loc.xml", ReadFile(TARN_E2E_LOC));
    Install().WriteInstalled(std::string(language.name) + ".txt", "");
  }
  static std::string LastLine(const std::string& log) {
    const size_t start = log.rfind("\r\n", log.size() - 3);
    return log.substr(start == std::string::npos ? 0 : start + 2,
                      log.size() - 2 - (start == std::string::npos ? 0 : start + 2));
  }
};

// The target held without sharing while the game is not running: the status
// names the file and the seconds left, never the game, until it is let go.
TEST_F(LanguageTest, HeldFileIsNamedInThePlayersLanguageAndTheRunEndsInIt) {
  const Versions v = MakeVersions(33, 64 * 1024);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.name);
    Speak(language);
    Install().WriteInstalled(kTarget, v.oldData);
    Install().WriteShipped("world.patch", v.patch);
    Install().WriteScript(UpdateScript(Patch(v)));
    const std::string targetPath = Install().InstalledPath(kTarget);
    Handle holder(CreateFileA(targetPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder) << "could not open " << targetPath;

    Player& player = Launch();
    ASSERT_TRUE(player.WaitForLog("Retrying: '" + targetPath + "' is still in use (attempt 2 of 20)"))
        << player.Log();
    const std::string status = player.Status();
    const std::string expected = language.held.substr(0, language.held.find("world.pak")) +
                                 targetPath.substr(Install().InstallDir().size() + 1) +
                                 language.held.substr(language.held.find("world.pak") + 9);
    EXPECT_EQ(expected, status.substr(0, expected.size())) << status;
    EXPECT_EQ(language.seconds, status.substr(status.size() - language.seconds.size())) << status;
    holder.Reset();
    player.RunToEnd();
    EXPECT_EQ(language.done, player.Status());
    const std::string log = player.Log();
    EXPECT_EQ(language.upToDate, LastLine(log)) << log;
    EXPECT_NE(std::string::npos, log.find("Language set to '" + std::string(language.name) + "'"));
    EXPECT_NE(std::string::npos, log.find("Checking the update\r\n")) << "the log's lines stay English";
    EXPECT_TRUE(player.MessageBoxes().empty());
    EXPECT_TRUE(ReadFile(targetPath) == v.newData);
    PressOkAndExpectExit();
  }
}

// A target of another version: the check's box says it in the language,
// with what to do; the log keeps its English line with the CRCs.
TEST_F(LanguageTest, TheCheckSpeaksThePlayersLanguage) {
  const Versions v = MakeVersions(34, 16 * 1024);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.name);
    Speak(language);
    Install().WriteInstalled(kTarget, v.oldData + "modded");
    Install().WriteShipped("world.patch", v.patch);
    Install().WriteScript(UpdateScript(Patch(v)));
    Player& player = Launch();
    player.RunToEnd();
    const std::string log = player.Log();
    EXPECT_EQ(language.nothingChanged, LastLine(log)) << log;
    ASSERT_EQ(1u, player.MessageBoxes().size());
    const MessageBoxRecord& box = player.MessageBoxes()[0];
    EXPECT_EQ(language.caption, box.caption);
    const std::string head = language.cannotApply + language.unexpectedVersion;
    EXPECT_EQ(head, box.text.substr(0, head.size())) << box.text;
    EXPECT_NE(std::string::npos, log.find("world.pak' has a CRC of ")) << log;
    PressOkAndExpectExit(1);  // refused before any change
  }
}

}  // namespace
}  // namespace tarn_e2e
