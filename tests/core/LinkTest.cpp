// Links planted in and around the game's folders, on a machine in memory:
// whatever a link leads to outside those folders is never changed.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>

#include "core/Text.h"
#include "core/Updater.h"
#include "tests/support/TestRig.h"

namespace {

// The expected messages below spell this path out in full, so a change here has to be made in them
// as well.
const char kInstall[] = "C:\\Games\\Orlith";
const char kAppData[] = "C:\\Users\\player\\AppData\\Roaming\\Ostrell Works\\orlith";
// Stands for everything outside the game's folders. With the backslash after it the path is 10
// characters long, the length ExpectVictimUnchanged compares.
const char kVictim[] = "C:\\victim";

// zlib's CRC-32, begun from 0. The script's oldCrc and newCrc are made with it, so they agree with
// the contents the tests put on the disk.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Eight digits with leading zeros, so 0x1a is written 0x0000001a.
std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

// The patch file is 'p.patch' whatever the target, and SetUp makes that one produce "world 1.1". A
// test that passes other new content, or needs a patch that fails, has to put in its own patch
// file and change the name in the returned text.
std::string PatchAction(const char* target, const std::string& oldContent,
                        const std::string& newContent) {
  return std::string("<action type=\"patch\" target=\"") + target +
         "\" patchFile=\"p.patch\" oldCrc=\"" + Hex(Crc(oldContent)) + "\" newCrc=\"" +
         Hex(Crc(newContent)) + "\"/>";
}

std::string Script(const std::string& actions) {
  return "<UpdaterScript>" + actions + "</UpdaterScript>";
}

// Holds the machine in memory with a small game and a folder outside it. A test plants its links
// in rig_.files, calls Run, or steps an Updater itself when it must act midway, and then checks
// that the outside folder is as SetUp left it.
class LinkTest : public testing::Test {
 protected:
  void SetUp() override {
    rig_.files.Put("p.patch", ScriptedEngine::PatchFile("new:world 1.1"));
    rig_.files.Put(std::string(kInstall) + "\\data\\world.pak", "world 1.0");
    rig_.files.Put(std::string(kVictim) + "\\precious.dll", "precious");
    // The same bytes as the game's own file, so a patch led here by a link would find the old CRC
    // it expects. A refusal therefore comes from the link and not from a content that does not
    // fit.
    rig_.files.Put(std::string(kVictim) + "\\world.pak", "world 1.0");
    // Bears the name that the application-data deletes ask for, so a delete which followed the
    // link would find a file to remove.
    rig_.files.Put(std::string(kVictim) + "\\shadercache.bin", "system");
    rig_.files.AddFolder(kAppData);
  }

  // Writes the script, loads it and steps the updater until the run is over. The result is true
  // only for Finished, which a run with a failed copy can still reach, so a caller that cares
  // about copies has to look at the log or the files too.
  bool Run(const std::string& script) {
    rig_.files.Put("UpdaterScript.xml", script);
    Updater updater(rig_.environment);
    updater.Load();
    // The limit of 1000 steps turns a run that never ends into a failed test instead of a hang.
    for (int step = 0; step < 1000 && !updater.RunIsOver(); ++step) updater.Step();
    // Kept because the updater is gone once Run returns, and a caller may need to tell Failed from
    // a run that merely stopped short.
    state_ = updater.State();
    return updater.State() == Finished;
  }

  // Nothing outside the game's folders was touched.
  void ExpectVictimUnchanged() {
    EXPECT_EQ(rig_.files.Content(std::string(kVictim) + "\\precious.dll"), "precious");
    EXPECT_EQ(rig_.files.Content(std::string(kVictim) + "\\world.pak"), "world 1.0");
    EXPECT_EQ(rig_.files.Content(std::string(kVictim) + "\\shadercache.bin"), "system");
    // The contents alone would not show a file added beside them, such as a copied map or a
    // leftover working file. So the paths that begin with the outside folder are counted too,
    // against the three that SetUp put there.
    size_t outside = 0;
    for (const std::string& path : rig_.files.Paths())
      if (path.compare(0, 10, std::string(kVictim) + "\\") == 0) ++outside;
    EXPECT_EQ(outside, 3u) << "nothing is made outside";
  }

  TestRig rig_;
  UpdateState state_ = Idle;
};

// One link, or chain of links, and the script that would follow it out of the game's folders.
struct RefusedCase {
  // Becomes the end of the test's name, so it must be unique in the list and made of letters,
  // digits and underscores only.
  const char* name;
  // Runs after SetUp, so it can lay a link over a folder that already has files in it.
  std::function<void(MemoryFileSystem&)> plant;
  std::string actions;
  const char* problem;  // the line the check logs
};

class LinkRefusedTest : public LinkTest, public testing::WithParamInterface<RefusedCase> {};

// The check finds every link that leads out and stops the run before the
// game is asked to close or anything changes.
TEST_P(LinkRefusedTest, CheckStopsTheRunBeforeAnyChange) {
  // The links are in place before the script is even loaded, so it is the check that has to find
  // them, not the later test made at the change.
  GetParam().plant(rig_.files);
  EXPECT_FALSE(Run(Script(GetParam().actions)));

  EXPECT_EQ(state_, Failed);
  EXPECT_NE(rig_.reporter.log.find(GetParam().problem), std::string::npos) << rig_.reporter.log;
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_NE(rig_.reporter.boxes[0].text.find("Nothing has been changed."), std::string::npos);
  // The game must not be asked to close for a run that cannot go ahead.
  EXPECT_EQ(rig_.machine.closeRequests, 0);
  // One failure for each operation, so the output lists what was changed and not just that
  // something was. What the test itself puts on the disk is not recorded here.
  for (const std::string& operation : rig_.files.operations)
    ADD_FAILURE() << "changed: " << operation;
  ExpectVictimUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkRefusedTest,
    testing::Values(
        RefusedCase{"FolderLinkedOutsideUnderAPatch",
                    [](MemoryFileSystem& files) {
                      // The link is on the parent folder, not on the file: 'data\world.pak' would
                      // really be 'C:\victim\world.pak', which exists and has the right content.
                      files.links["C:\\Games\\Orlith\\data"] = kVictim;
                    },
                    PatchAction("data\\world.pak", "world 1.0", "world 1.1"),
                    "The patch target 'data\\world.pak' leads out of the game's folders: "
                    "'C:\\Games\\Orlith\\data' is a link to 'C:\\victim'"},
        RefusedCase{"FolderLinkedOutsideUnderACopy",
                    [](MemoryFileSystem& files) {
                      // The link lies two levels above the file, and neither 'maps' nor the map
                      // exists behind it. The path has to be followed from the top, since looking
                      // at the file or its nearest folder would show nothing.
                      files.links["C:\\Games\\Orlith\\data"] = kVictim;
                    },
                    "<action type=\"copy\" source=\"p.patch\" target=\"data\\maps\\north.map\"/>",
                    "The copy target 'data\\maps\\north.map' leads out of the game's folders: "
                    "'C:\\Games\\Orlith\\data' is a link to 'C:\\victim'"},
        RefusedCase{"FileLinkedOutsideUnderACopy",
                    [](MemoryFileSystem& files) {
                      // Here the last part of the path is the link itself. The patch file serves
                      // as the source only because it already exists; its content does not matter.
                      files.links["C:\\Games\\Orlith\\north.map"] = "C:\\victim\\precious.dll";
                    },
                    "<action type=\"copy\" source=\"p.patch\" target=\"north.map\"/>",
                    "The copy target 'north.map' leads out of the game's folders: "
                    "'C:\\Games\\Orlith\\north.map' is a link to 'C:\\victim\\precious.dll'"},
        RefusedCase{"FileLinkedOutsideUnderAnInstallDelete",
                    [](MemoryFileSystem& files) {
                      // A link on a delete's target stops the run as well; it is not removed as a
                      // link, unlike one on a working name.
                      files.links["C:\\Games\\Orlith\\old.dll"] = "C:\\victim\\precious.dll";
                    },
                    "<action type=\"delete\" folder=\"install\" target=\"old.dll\"/>",
                    "The delete target 'old.dll' leads out of the game's folders: "
                    "'C:\\Games\\Orlith\\old.dll' is a link to 'C:\\victim\\precious.dll'"},
        RefusedCase{"FolderBelowAMovedGameLinkedOutside",
                    [](MemoryFileSystem& files) {
                      // Two links in a row. The first moves the whole game and is allowed; the
                      // second leads out of the place it was moved to. The message names the 'D:'
                      // path, which shows that the folder is judged from where the game really is.
                      files.Put("D:\\Moved\\Orlith\\data\\world.pak", "world 1.0");
                      files.links["C:\\Games\\Orlith"] = "D:\\Moved\\Orlith";
                      files.links["D:\\Moved\\Orlith\\data"] = kVictim;
                    },
                    PatchAction("data\\world.pak", "world 1.0", "world 1.1"),
                    "The patch target 'data\\world.pak' leads out of the game's folders: "
                    "'D:\\Moved\\Orlith\\data' is a link to 'C:\\victim'"},
        RefusedCase{"GamesAppDataFolderLinkedToTheSystemFolder",
                    [](MemoryFileSystem& files) {
                      // The application-data folder may not itself be a link out, although the
                      // install folder may be. The message is about the folder and not about a
                      // delete target, as nothing below it can be used.
                      files.links[kAppData] = kVictim;
                    },
                    "<action type=\"delete\" folder=\"appdata\" target=\"shadercache.bin\"/>",
                    "The game's application-data folder cannot be used: "
                    "'C:\\Users\\player\\AppData\\Roaming\\Ostrell Works\\orlith' is a link to "
                    "'C:\\victim'"},
        RefusedCase{"AppDataFolderBelowTheGameLinkedOutside",
                    [](MemoryFileSystem& files) {
                      // The game's application-data folder is a real one this time, and only a
                      // folder inside it leads out, so the message names the delete target again.
                      files.links[std::string(kAppData) + "\\cache"] = kVictim;
                    },
                    "<action type=\"delete\" folder=\"appdata\" target=\"cache\\shadercache.bin\"/>",
                    "The delete target 'cache\\shadercache.bin' leads out of the game's folders: "
                    "'C:\\Users\\player\\AppData\\Roaming\\Ostrell Works\\orlith\\cache' is a "
                    "link to 'C:\\victim'"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The working names are made new: a link planted on one is removed as a
// link, and what it led to stays as it was.
TEST_F(LinkTest, LinksPlantedOnTheWorkingNamesAreRemovedAsLinks) {
  // '.patched' and '.copying' are the names the patch and the copy write to before the real name
  // is taken. Written through these links, the new content would land in 'precious.dll' and
  // 'shadercache.bin'.
  rig_.files.links[std::string(kInstall) + "\\data\\world.pak.patched"] =
      "C:\\victim\\precious.dll";
  rig_.files.links[std::string(kInstall) + "\\new.txt.copying"] = "C:\\victim\\shadercache.bin";
  rig_.files.Put("new.txt", "new file");

  EXPECT_TRUE(Run(Script(PatchAction("data\\world.pak", "world 1.0", "world 1.1") +
                         "<action type=\"copy\" source=\"new.txt\" target=\"new.txt\"/>")))
      << rig_.reporter.log;

  EXPECT_EQ(rig_.files.Content(std::string(kInstall) + "\\data\\world.pak"), "world 1.1");
  EXPECT_EQ(rig_.files.Content(std::string(kInstall) + "\\new.txt"), "new file");
  // Both links must be gone, not just left unused.
  EXPECT_TRUE(rig_.files.links.empty());
  ExpectVictimUnchanged();
}

// A game moved elsewhere and reached through a link is updated where it
// really is, and the log says where that is.
TEST_F(LinkTest, AnInstallFolderThatIsALinkIsWorkedOnWhereItReallyIs) {
  // The patch asks for 'world.pak' directly in the install folder, where SetUp put none, so the
  // run can only succeed with this copy.
  rig_.files.Put("D:\\Moved\\Orlith\\world.pak", "world 1.0");
  rig_.files.links["C:\\Games\\Orlith"] = "D:\\Moved\\Orlith";

  EXPECT_TRUE(Run(Script(PatchAction("world.pak", "world 1.0", "world 1.1"))));

  EXPECT_NE(rig_.reporter.log.find("'C:\\Games\\Orlith' is really at 'D:\\Moved\\Orlith'\r\n"),
            std::string::npos)
      << rig_.reporter.log;
  // The patch logs the resolved path as well, so it works on the real folder and does not go
  // through the link again.
  EXPECT_NE(rig_.reporter.log.find("Old Path: 'D:\\Moved\\Orlith\\world.pak'"), std::string::npos);
  EXPECT_EQ(rig_.files.Content("D:\\Moved\\Orlith\\world.pak"), "world 1.1");
}

// A link put in place after the check (another program racing the run) is
// refused where the change is made, from where the path really leads.
TEST_F(LinkTest, ALinkPlantedAfterTheCheckIsRefusedAtTheChange) {
  // Makes the hook act once. It is captured by reference and read after the run, to prove that the
  // link was really planted.
  bool planted = false;
  rig_.files.beforeChange = [&](const std::string& operation) {
    // The first operation whose text begins with 'create' is the moment chosen: the check has
    // passed by then, as it changes nothing, and the copy has not yet been put in place.
    if (planted || operation.compare(0, 6, "create") != 0) return;
    planted = true;
    rig_.files.links[std::string(kInstall) + "\\maps"] = kVictim;
  };
  rig_.files.Put("north.map", "map");

  // A copy that fails does not fail the run. It still ends as Finished, and the failed copy is
  // reported in the box.
  EXPECT_TRUE(Run(Script("<action type=\"copy\" source=\"north.map\" target=\"maps\\north.map\"/>")));

  EXPECT_TRUE(planted);
  EXPECT_NE(rig_.reporter.log.find("Copy failed"), std::string::npos) << rig_.reporter.log;
  EXPECT_TRUE(rig_.machine.pauses.empty()) << "a link is not waited out";
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u) << "the failed copy is named at the end";
  ExpectVictimUnchanged();
  // Neither the finished name nor the working one may appear behind the link.
  EXPECT_FALSE(rig_.files.Has("C:\\victim\\north.map"));
  EXPECT_FALSE(rig_.files.Has("C:\\victim\\north.map.copying"));
}

// A folder swapped for a link between the check and a patch: the engine,
// which writes by name, is never let loose there.
TEST_F(LinkTest, AFolderSwappedForALinkBeforeAPatchIsRefused) {
  // Run cannot be used here, because the swap has to fall between two steps. The same loop is
  // written out, with its limit of 1000.
  bool swapped = false;
  const std::string script = Script(PatchAction("data\\world.pak", "world 1.0", "world 1.1"));
  rig_.files.Put("UpdaterScript.xml", script);
  Updater updater(rig_.environment);
  updater.Load();
  for (int step = 0; step < 1000 && !updater.RunIsOver(); ++step) {
    // Seen before the step is taken, so the folder is swapped after the check and before the first
    // action does any work.
    if (!swapped && updater.State() == RunningActions) {
      swapped = true;
      rig_.files.links[std::string(kInstall) + "\\data"] = kVictim;
    }
    updater.Step();
  }
  EXPECT_TRUE(swapped);
  EXPECT_EQ(updater.State(), Failed);
  // The words differ from those of the check, 'leads out of the game's folders', so this line
  // shows that the refusal came from the second look, made just before the patch.
  EXPECT_NE(rig_.reporter.log.find("'C:\\Games\\Orlith\\data' is a link to 'C:\\victim', outside "
                                   "the game's folders"),
            std::string::npos)
      << rig_.reporter.log;
  // The file behind the link has the old content the patch wants, so nothing but the refusal keeps
  // the engine from running.
  EXPECT_EQ(rig_.engine.calls, 0);
  ExpectVictimUnchanged();
}

// A copy that cannot be made (its source is missing, its folder swapped for
// a link after the check) journals no working name: the put-back after a
// later failure has nothing of it to look at, and the log ends with the
// report.
TEST_F(LinkTest, ACopyThatCannotBeMadeJournalsNothing) {
  rig_.files.Put("north.map", "map");
  // This patch makes the engine fail, which sets off the put-back that the test is about.
  rig_.files.Put("q.patch", ScriptedEngine::PatchFile("fail:disk"));
  // Outside 'data', so the link planted there does not stop the patch before it reaches the
  // engine.
  rig_.files.Put(std::string(kInstall) + "\\world.pak", "world 1.0");
  std::string failing = PatchAction("world.pak", "world 1.0", "world 1.1");
  // Swaps the patch file's name in the finished action. The 7 is the length of 'p.patch'.
  failing.replace(failing.find("p.patch"), 7, "q.patch");
  // The order matters: both copies have to fail before the patch does, so that anything they had
  // journalled would be there for the put-back to find.
  rig_.files.Put("UpdaterScript.xml",
                 Script("<action type=\"copy\" source=\"gone.map\" target=\"data\\gone.map\"/>"
                        "<action type=\"copy\" source=\"north.map\" target=\"data\\north.map\"/>" +
                        failing));
  Updater updater(rig_.environment);
  updater.Load();
  for (int step = 0; step < 1000 && !updater.RunIsOver(); ++step) {
    // An empty list of links serves as the flag that none is planted yet, so the link is made
    // once, before the first action's step.
    if (rig_.files.links.empty() && updater.State() == RunningActions)
      rig_.files.links[std::string(kInstall) + "\\data"] = kVictim;
    updater.Step();
  }
  EXPECT_EQ(updater.State(), Failed);
  // Looks through all the recorded changes, since a working file made and then removed again would
  // leave no trace on the disk.
  for (const MemoryFileSystem::Change& change : rig_.files.changes)
    EXPECT_EQ(change.path.find(".copying"), std::string::npos) << change.operation << " " << change.path;
  // The words the log uses for a file that is not the updater's. Here they would mean the put-back
  // had looked at a working name that was never made.
  EXPECT_EQ(rig_.reporter.log.find("left alone"), std::string::npos) << rig_.reporter.log;
  EXPECT_NE(rig_.reporter.log.find("Copy failed: 'C:\\Games\\Orlith\\data' leads to 'C:\\victim', "
                                   "outside the game's folders\r\n"),
            std::string::npos)
      << rig_.reporter.log;
  ExpectVictimUnchanged();
}

// A game's own files that happen to bear a working name stay as they are:
// the run's files in progress take names in the undo folder.
TEST_F(LinkTest, GameFilesBearingWorkingNamesAreLeftAlone) {
  const std::string data = std::string(kInstall) + "\\data\\";
  // The names that the patch and the copy would otherwise use for their files in progress, taken
  // here by files with content of their own.
  rig_.files.Put(data + "world.pak.partial", "the player's notes");
  rig_.files.Put(data + "north.map.copying", "the mod's map");
  rig_.files.Put("north.map", "map");

  EXPECT_TRUE(Run(Script(PatchAction("data\\world.pak", "world 1.0", "world 1.1") +
                         "<action type=\"copy\" source=\"north.map\" target=\"data\\north.map\"/>")))
      << rig_.reporter.log;

  EXPECT_EQ(rig_.files.Content(data + "world.pak"), "world 1.1");
  EXPECT_EQ(rig_.files.Content(data + "north.map"), "map");
  EXPECT_EQ(rig_.files.Content(data + "world.pak.partial"), "the player's notes");
  EXPECT_EQ(rig_.files.Content(data + "north.map.copying"), "the mod's map");
  // Both pieces start partway through the path and stop at the undo folder, so the test does not
  // depend on the name chosen inside it.
  for (const char* line : {"world.pak.partial' is not this updater's and was left alone; the file "
                           "in progress goes to 'C:\\Games\\Orlith\\TARNUNDO\\",
                           "north.map.copying' is not this updater's and was left alone; the copy "
                           "goes to 'C:\\Games\\Orlith\\TARNUNDO\\"})
    EXPECT_NE(rig_.reporter.log.find(line), std::string::npos) << line << "\n" << rig_.reporter.log;
}

// A file the updater cannot even look at is never taken for one already gone.
TEST_F(LinkTest, AFailedLookupIsNotAMissingFile) {
  const std::string old = std::string(kInstall) + "\\old.dll";
  rig_.files.Put(old, "old");
  // The file is there, but asking about it fails with 'Access denied.', which must be told apart
  // from the answer that it does not exist.
  rig_.files.unknowable.insert(old);

  EXPECT_FALSE(Run(Script("<action type=\"delete\" folder=\"install\" target=\"old.dll\"/>")));

  EXPECT_NE(rig_.reporter.log.find("'" + old + "' could not be looked up: Access denied."),
            std::string::npos)
      << rig_.reporter.log;
  // A delete whose target is gone has nothing left to do, so taking the failed lookup for that
  // would pass over a file that is still there.
  EXPECT_EQ(rig_.reporter.log.find("already gone"), std::string::npos);
  EXPECT_EQ(rig_.files.Content(old), "old");
}

}  // namespace
