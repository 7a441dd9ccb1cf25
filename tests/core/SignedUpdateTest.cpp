// An updater that carries its publisher's key runs only a script the
// publisher signed, and only with the files the publisher shipped, held from
// the check until the run ends.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

#include "core/Text.h"
#include "core/Localiser.h"
#include "core/Updater.h"
#include "tests/support/ForcedCrc.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/TestRig.h"

namespace {

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Pads to eight digits, so 1 becomes "0x00000001".
std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

const char kRefused[] =
    "This update is not signed by the publisher of this updater, so it was not applied. "
    "Nothing has been changed. Download the update again from the publisher.";

// A package as tarn-pack signs it: a patch with its whole file, and a copy.
struct Package {
  std::string patch = ScriptedEngine::PatchFile("new:a 1.1");
  // Equal to what the patch is expected to produce, which is why Script can use one SHA-256 for
  // both fullSha256 and newSha256.
  std::string whole = "a 1.1";
  std::string added = "new file";
  // Without hashes the CRC-32 values stay in, so the script is still complete for an updater that
  // has no key. The hashes describe this package's own contents, whatever file a test then ships
  // in their place.
  std::string Script(bool withHashes = true) const {
    // Returns the attribute with its leading space, or nothing, so the results can be joined
    // straight onto the element.
    const auto hash = [&](const char* name, const std::string& content) {
      return withHashes ? std::string(" ") + name + "=\"" + Sha256Of(content) + "\"" : "";
    };
    return "<UpdaterScript><action type=\"patch\" target=\"a.dat\" patchFile=\"a.patch\" "
           "fullFile=\"files\\a.dat\" oldCrc=\"" + Hex(Crc("a 1.0")) + "\" newCrc=\"" +
           Hex(Crc("a 1.1")) + "\"" + hash("sha256", patch) + hash("fullSha256", whole) +
           hash("newSha256", whole) +
           "/><action type=\"copy\" source=\"files\\added.dat\" target=\"added.dat\" crc=\"" +
           Hex(Crc(added)) + "\"" + hash("sha256", added) + "/></UpdaterScript>";
  }
};

// What is left of a run once its rig is gone: Play copies everything out before it returns.
struct Outcome {
  UpdateState state;
  int closeRequests;
  // True if a.dat no longer reads "a 1.0" or added.dat has appeared in the install folder.
  bool changed;
  std::string log;
  std::vector<RecordingReporter::BoxRecord> boxes;
  // Stays -1 if the run never came to a change, which a count of 0 could not tell apart from a
  // change made with nothing held.
  int heldWhenChanging;  // shipped files the update held at its first change
  int heldAtTheEnd;
  int foldersWhenChanging;
  int foldersAtTheEnd;
  int copySourceOpens;
};

// Runs one update on a fresh rig. A null signature means no UpdaterScript.sig is written, and a
// null key means an updater without a publisher's key. The patch put on disk is passed separately
// from the package, so it can differ from the one the script's hash was taken from.
Outcome Play(const Package& package, const std::string& script, const std::string* signature,
         const PublisherKey* key, const std::string& patchShipped) {
  TestRig rig;
  const std::string install = rig.machine.installPath;
  rig.files.Put("Loc.xml", "<loctab/>");
  rig.files.Put(install + "\\a.dat", "a 1.0");
  rig.files.Put("a.patch", patchShipped);
  rig.files.Put("files\\a.dat", package.whole);
  rig.files.Put("files\\added.dat", package.added);
  rig.files.Put("UpdaterScript.xml", script);
  if (signature != nullptr) rig.files.Put("UpdaterScript.sig", *signature);
  // Adds up the holds, not the names: a file held twice counts as two, and one whose count has
  // gone back to 0 adds nothing.
  const auto count = [](const std::map<std::string, int>& holds) {
    int sum = 0;
    for (const auto& hold : holds) sum += hold.second;
    return sum;
  };
  const auto held = [&] { return count(rig.files.heldByUpdate); };
  const auto folders = [&] { return count(rig.files.foldersHeldByUpdate); };
  Outcome run{};
  run.heldWhenChanging = -1;
  // Called before each change, but only the first call records anything. That is the moment that
  // matters: whatever was checked has to be held already when the first file is altered.
  rig.files.beforeChange = [&](const std::string&) {
    if (run.heldWhenChanging < 0) {
      run.heldWhenChanging = held();
      run.foldersWhenChanging = folders();
    }
  };
  Updater updater(rig.environment, UpdateMode::Apply, key);
  updater.Load();
  // The limit turns a run that never ends into a failed expectation on the state instead of a test
  // that hangs.
  for (int step = 0; step < 100 && !updater.RunIsOver(); ++step) updater.Step();
  run.state = updater.State();
  run.closeRequests = rig.machine.closeRequests;
  run.changed = rig.files.Content(install + "\\a.dat") != "a 1.0" ||
                rig.files.Has(install + "\\added.dat");
  run.log = rig.reporter.log;
  run.boxes = rig.reporter.boxes;
  // Counted while the updater still exists, so a zero here means the run itself let go of the
  // files and did not leave that to the destructor.
  run.heldAtTheEnd = held();
  run.foldersAtTheEnd = folders();
  run.copySourceOpens = rig.files.opensForReading["files\\added.dat"];
  return run;
}

TEST(SignedUpdateTest, OnlyWhatThePublisherSignedAndShippedRuns) {
  const Package package;
  // The numbers select different keys; the same number gives the same key again, as PlaySigned
  // relies on nothing more than a matching pair.
  const TestPublisher publisher(1), stranger(2);
  const std::string script = package.Script();
  const std::string signature = publisher.Sign(script);
  const std::string strangers = stranger.Sign(script);
  const std::string noHashes = package.Script(false);
  const std::string noHashesSigned = publisher.Sign(noHashes);
  const std::string cut = signature.substr(0, 63);
  const std::string otherPatch = ScriptedEngine::PatchFile("new:a 6.6");
  struct Case {
    const char* name;
    std::string script;
    const std::string* signature;
    std::string patch;
    std::string problem;  // empty: refused as unsigned
  };
  // The first four cases fail on the signature. The added space sits after the closing tag and
  // changes no action, yet the signature covers the exact bytes. In the last two the signature is
  // good, so the refusal has to come from the patch file's hash, once because it differs and once
  // because there is none.
  const Case cases[] = {
      {"the script changed after signing", script + " ", &signature, package.patch, ""},
      {"no signature", script, nullptr, package.patch, ""},
      {"signed with another key", script, &strangers, package.patch, ""},
      {"a signature cut short", script, &cut, package.patch, ""},
      {"another patch file", script, &signature, otherPatch,
       "The patch file 'a.patch' is not the file the publisher shipped (its SHA-256 differs)"},
      {"a signed script without hashes", noHashes, &noHashesSigned, package.patch,
       "The patch file 'a.patch' has no SHA-256 in the signed script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Play(package, c.script, c.signature, &publisher.Key(), c.patch);
    EXPECT_EQ(run.state, Failed);
    // A refusal must come before the player is disturbed, not merely before files change.
    EXPECT_EQ(run.closeRequests, 0) << "the game is asked to close";
    EXPECT_FALSE(run.changed);
    // Stops this test here if there is no box, since the next lines read boxes[0].
    ASSERT_EQ(run.boxes.size(), 1u) << run.log;
    if (c.problem.empty()) {
      EXPECT_EQ(run.boxes[0].text, kRefused);
      // The absence of this text shows that the updater did not go on to look at the script's
      // actions after the signature failed.
      EXPECT_EQ(run.log.find("Finding target"), std::string::npos) << "it went on: " << run.log;
    } else {
      EXPECT_NE(run.log.find(c.problem), std::string::npos) << run.log;
    }
  }
}

TEST(SignedUpdateTest, ShippedFilesAreHeldFromTheCheckToTheEnd) {
  const Package package;
  const TestPublisher publisher(1);
  const std::string script = package.Script();
  const std::string signature = publisher.Sign(script);
  const Outcome run = Play(package, script, &signature, &publisher.Key(), package.patch);
  EXPECT_EQ(run.state, Finished) << run.log;
  EXPECT_TRUE(run.changed);
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // log begins with these two texts in this order.
  EXPECT_EQ(run.log.rfind(VersionLine() + "The update is signed by the publisher of this updater\r\n", 0), 0u)
      << run.log;
  // The whole file is not read: the target is at the version the patch knows.
  EXPECT_EQ(run.heldWhenChanging, 2) << "the patch file and the copy source";
  EXPECT_EQ(run.heldAtTheEnd, 0);
  EXPECT_EQ(run.foldersWhenChanging, 2) << "the updater's folder and files\\";
  EXPECT_EQ(run.foldersAtTheEnd, 0);
  // Hashed (its crc taken on the same read), looked at by the check, copied:
  // not read again for the crc.
  EXPECT_EQ(run.copySourceOpens, 3);
}

// Without a key the signature is not looked at; a hash the script gives is
// still checked, as a checksum would be.
TEST(SignedUpdateTest, AnUpdaterWithoutAKeyRunsAsBefore) {
  const Package package;
  const Outcome unsigned_ = Play(package, package.Script(false), nullptr, nullptr, package.patch);
  EXPECT_EQ(unsigned_.state, Finished) << unsigned_.log;
  EXPECT_EQ(unsigned_.log.rfind(VersionLine() + kNotChecked, 0), 0u) << unsigned_.log;

  // The script still carries the hash of the undamaged patch, so one extra byte is enough to fail
  // the run even with no key and no signature.
  const Outcome damaged = Play(package, package.Script(), nullptr, nullptr, package.patch + "x");
  EXPECT_EQ(damaged.state, Failed);
  EXPECT_FALSE(damaged.changed);
}

// A result that only matches the CRC-32, as anyone can make one: the patch's
// own result in a signed run, and a `.patched` left beside a missing target.
struct Signed {
  // The genuine result and a forged one with the same CRC-32 but other bytes, so only a SHA-256
  // can tell them apart.
  std::string whole = "a 1.1";
  std::string forged = WithForcedCrc("download the fix from ...", Crc("a 1.1"));
  // The caller names the patch whose hash goes in, so even a patch that yields the forged text can
  // be properly vouched for. newSha256 is always that of the genuine result. Without fullFile the
  // script offers no whole file to fall back on.
  std::string Script(const std::string& patch, bool fullFile) const {
    return "<UpdaterScript><action type=\"patch\" target=\"a.dat\" patchFile=\"a.patch\" "
           "oldCrc=\"" + Hex(Crc("a 1.0")) + "\" newCrc=\"" + Hex(Crc(whole)) + "\" sha256=\"" +
           Sha256Of(patch) + "\" newSha256=\"" + Sha256Of(whole) + "\"" +
           (fullFile ? " fullFile=\"files\\a.dat\" fullSha256=\"" + Sha256Of(whole) + "\"" : "") +
           "/></UpdaterScript>";
  }
};

struct Result {
  UpdateState state;
  std::string log;
  std::string box;
};

// The rig belongs to the caller, who sets up the target beforehand and inspects the files
// afterwards. The script is signed here, after any edits the caller made, so its signature is
// good. With stamped false the signature file is still there, but the updater has no key to check
// it with.
Result PlaySigned(TestRig& rig, const std::string& script, const std::string& patch, bool stamped) {
  const TestPublisher publisher(1);
  rig.files.Put("Loc.xml", "<loctab/>");
  rig.files.Put("a.patch", patch);
  rig.files.Put("files\\a.dat", "a 1.1");
  rig.files.Put("UpdaterScript.xml", script);
  rig.files.Put("UpdaterScript.sig", publisher.Sign(script));
  // Nothing above puts a file in the install folder, and a caller may leave the target missing, so
  // the folder is added by itself.
  rig.files.AddFolder(rig.machine.installPath);
  Updater updater(rig.environment, UpdateMode::Apply, stamped ? &publisher.Key() : nullptr);
  updater.Load();
  for (int step = 0; step < 50 && !updater.RunIsOver(); ++step) updater.Step();
  return {updater.State(), rig.reporter.log,
          rig.reporter.boxes.empty() ? "" : rig.reporter.boxes[0].text};
}

TEST(SignedUpdateTest, AResultIsPutInPlaceOnlyWithItsSignedSha256) {
  const Signed package;
  // The rest of the test depends on this: with different CRC-32 values the forged result would be
  // turned away by the checksum, and the SHA-256 would never be put to the test.
  ASSERT_EQ(Crc(package.forged), Crc(package.whole));
  const std::string forging = ScriptedEngine::PatchFile("new:" + package.forged);
  // Has to be the rig's install path followed by the script's target, because the tests compare it
  // with paths the updater writes in its messages.
  const std::string target = "C:\\Games\\Orlith\\a.dat";

  TestRig stamped;
  stamped.files.Put(target, "a 1.0");
  // The patch file matches its signed hash and so passes the check; what is wrong is the result it
  // produces. The run is expected to fail even though the script also offers the whole file.
  const Result refused = PlaySigned(stamped, package.Script(forging, true), forging, true);
  EXPECT_EQ(refused.state, Failed);
  EXPECT_EQ(refused.box, Localiser::English(Message::DamagedPackage, {{"file", target}}));
  // The old version must survive and the rejected result must not be left beside it, where a later
  // run could find it.
  EXPECT_EQ(stamped.files.Content(target), "a 1.0");
  EXPECT_FALSE(stamped.files.Has(target + ".patched"));

  const std::string genuine = ScriptedEngine::PatchFile("new:a 1.1");
  TestRig good;
  good.files.Put(target, "a 1.0");
  const Result applied = PlaySigned(good, package.Script(genuine, false), genuine, true);
  EXPECT_EQ(applied.state, Finished) << applied.log;
  // Both lines are matched as one text, so the SHA-256 has to be reported directly after the
  // CRC-32 is confirmed.
  EXPECT_NE(applied.log.find("(confirmed)\r\nIts SHA-256 is the one the publisher signed\r\n"),
            std::string::npos)
      << applied.log;
  EXPECT_EQ(good.files.Content(target), "a 1.1");

  // Without a key the run trusts the CRC-32, as it always has, and hashes no result.
  TestRig unstamped;
  unstamped.files.Put(target, "a 1.0");
  // The script still gives the genuine result's newSha256, which the forged result does not match,
  // and the run finishes all the same.
  const Result trusted = PlaySigned(unstamped, package.Script(forging, false), forging, false);
  EXPECT_EQ(trusted.state, Finished);
  EXPECT_EQ(trusted.log.find("SHA-256 is"), std::string::npos) << trusted.log;
}

TEST(SignedUpdateTest, AForgedPatchedFileIsNeverTakenForAnInterruptedReplacement) {
  const Signed package;
  const std::string patch = ScriptedEngine::PatchFile("new:a 1.1");
  const std::string target = "C:\\Games\\Orlith\\a.dat";
  struct Case {
    const char* name;
    std::string leftBeside;
    bool fullFile;
    bool stamped;
    UpdateState state;
    std::string said;
    const char* finalTarget;  // null: still missing
  };
  // With a key, the forged file is thrown away, and the outcome then rests on the whole file:
  // present, the target becomes "a 1.1"; absent, there is nothing to build it from and the run
  // fails. The genuine file is moved into place by its signed hash. With no key the forged text
  // ends up as the target, since its CRC-32 matches.
  const Case cases[] = {
      {"forged, with the whole file", package.forged, true, true, Finished,
       "'" + target + ".patched' is not the new version the publisher signed (its SHA-256 "
       "differs) and was removed\r\n",
       "a 1.1"},
      {"forged, without the whole file", package.forged, false, true, Failed,
       "'" + target + "' could not be read", nullptr},
      {"the signed result", package.whole, false, true, Finished,
       "Completing an interrupted replacement of '" + target + "'\r\n", "a 1.1"},
      {"forged, unsigned: the CRC-32 alone decides", package.forged, false, false, Finished,
       "Completing an interrupted replacement of '" + target + "'\r\n", package.forged.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    // Only the `.patched` file is put there and the target itself is missing, which is how a
    // replacement looks when it stops half-way.
    rig.files.Put(target + ".patched", c.leftBeside);
    const Result run = PlaySigned(rig, package.Script(patch, c.fullFile), patch, c.stamped);
    EXPECT_EQ(run.state, c.state) << run.log;
    EXPECT_NE(run.log.find(c.said), std::string::npos) << run.log;
    if (c.finalTarget != nullptr)
      EXPECT_EQ(rig.files.Content(target), c.finalTarget);
    else
      EXPECT_FALSE(rig.files.Has(target));
  }
}

// A signed script that leaves out a result's hash could have it swapped.
TEST(SignedUpdateTest, EveryPatchResultHasItsHashInASignedScript) {
  const std::string patch = ScriptedEngine::PatchFile("new:a 1.1");
  TestRig rig;
  rig.files.Put("C:\\Games\\Orlith\\a.dat", "a 1.0");
  std::string script = Signed().Script(patch, false);
  // Cuts the whole attribute: 12 characters up to and including the opening quote, 64 hex digits
  // and the closing quote make 77. PlaySigned signs the shortened script, so the signature holds
  // and the missing hash is the only fault.
  script.replace(script.find(" newSha256=\""), 77, "");
  const Result run = PlaySigned(rig, script, patch, true);
  EXPECT_EQ(run.state, Failed);
  EXPECT_NE(run.log.find("The patch action for 'a.dat' has no 'newSha256' in the signed script"),
            std::string::npos)
      << run.log;
}

// A stamped updater shows the texts of a Loc.xml only when the signed script
// gives its SHA-256; an unstamped one shows any.
TEST(SignedUpdateTest, LocXmlIsUsedOnlyWhenTheSignedScriptVouchesForIt) {
  // Replaces the one message this test provokes, so the text in the box shows whether the table
  // was used.
  const std::string table =
      "<loctab><loc id=\"NotLaunchedAsAdmin\"><trans language=\"english\" "
      "text=\"Download the fix from example.invalid\"/></loc></loctab>";
  // The built-in English text for the same message, expected whenever the table is turned down.
  const std::string english =
      "Tarn Updater must be run as an administrator to update Orlith. Right-click it and "
      "choose \"Run as administrator\".";
  const std::string vouched = "<loc sha256=\"" + Sha256Of(table) + "\"/>";
  struct Case {
    const char* name;
    std::string loc;  // the script's element
    bool stamped;
    bool tableShown;
    std::string said;
  };
  // A table that is turned down does not stop the run; it only changes the language source and
  // adds a line to the log. The "no hash" case gives two digits where 64 are needed, and the
  // unstamped one shows the table though its script has no loc element.
  const Case cases[] = {
      {"its hash", vouched, true, true, ""},
      {"another hash", "<loc sha256=\"" + Sha256Of("other") + "\"/>", true, false,
       "'Loc.xml' is not used (it is not the one the publisher signed): messages are shown in "
       "English\r\n"},
      {"none named", "", true, false,
       "'Loc.xml' is not used (the signed script names no 'Loc.xml'): messages are shown in "
       "English\r\n"},
      {"no hash", "<loc sha256=\"12\"/>", true, false,
       "'Loc.xml' is not used (the signed script's SHA-256 of 'Loc.xml' is not 64 hex digits): "
       "messages are shown in English\r\n"},
      {"unstamped", "", false, true, ""},
  };
  const TestPublisher publisher(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    // Without administrator rights the run ends in the NotLaunchedAsAdmin message, so the script
    // needs no actions.
    rig.machine.isAdmin = false;
    rig.files.Put("Loc.xml", table);
    const std::string script = "<UpdaterScript>" + c.loc + "</UpdaterScript>";
    rig.files.Put("UpdaterScript.xml", script);
    rig.files.Put("UpdaterScript.sig", publisher.Sign(script));
    Updater updater(rig.environment, UpdateMode::Apply, c.stamped ? &publisher.Key() : nullptr);
    updater.Load();
    for (int step = 0; step < 5 && !updater.RunIsOver(); ++step) updater.Step();
    ASSERT_EQ(rig.reporter.boxes.size(), 1u);
    EXPECT_EQ(rig.reporter.boxes[0].text,
              c.tableShown ? "Download the fix from example.invalid" : english);
    if (!c.said.empty()) {
      EXPECT_NE(rig.reporter.log.find(c.said), std::string::npos) << rig.reporter.log;
    }
  }
}

}  // namespace
