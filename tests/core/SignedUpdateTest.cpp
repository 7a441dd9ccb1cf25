// An updater that carries its publisher's key runs only a script the
// publisher signed, and only with the files the publisher shipped, held from
// the check until the run ends.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

#include "core/Text.h"
#include "core/Updater.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/TestRig.h"

namespace {

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

const char kRefused[] =
    "This update is not signed by the publisher of this updater, so it was not applied. "
    "Nothing has been changed.";

// A package as tarn-pack signs it: a patch with its whole file, and a copy.
struct Package {
  std::string patch = ScriptedEngine::PatchFile("new:a 1.1");
  std::string whole = "a 1.1";
  std::string added = "new file";
  std::string Script(bool withHashes = true) const {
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

struct Outcome {
  UpdateState state;
  int closeRequests;
  bool changed;
  std::string log;
  std::vector<RecordingReporter::BoxRecord> boxes;
  int heldWhenChanging;  // shipped files the update held at its first change
  int heldAtTheEnd;
  int foldersWhenChanging;
  int foldersAtTheEnd;
  int copySourceOpens;
};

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
  const auto count = [](const std::map<std::string, int>& holds) {
    int sum = 0;
    for (const auto& hold : holds) sum += hold.second;
    return sum;
  };
  const auto held = [&] { return count(rig.files.heldByUpdate); };
  const auto folders = [&] { return count(rig.files.foldersHeldByUpdate); };
  Outcome run{};
  run.heldWhenChanging = -1;
  rig.files.beforeChange = [&](const std::string&) {
    if (run.heldWhenChanging < 0) {
      run.heldWhenChanging = held();
      run.foldersWhenChanging = folders();
    }
  };
  Updater updater(rig.environment, UpdateMode::Apply, key);
  updater.Load();
  for (int step = 0; step < 100 && !updater.RunIsOver(); ++step) updater.Step();
  run.state = updater.State();
  run.closeRequests = rig.machine.closeRequests;
  run.changed = rig.files.Content(install + "\\a.dat") != "a 1.0" ||
                rig.files.Has(install + "\\added.dat");
  run.log = rig.reporter.log;
  run.boxes = rig.reporter.boxes;
  run.heldAtTheEnd = held();
  run.foldersAtTheEnd = folders();
  run.copySourceOpens = rig.files.opensForReading["files\\added.dat"];
  return run;
}

TEST(SignedUpdateTest, OnlyWhatThePublisherSignedAndShippedRuns) {
  const Package package;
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
    EXPECT_EQ(run.closeRequests, 0) << "the game is asked to close";
    EXPECT_FALSE(run.changed);
    ASSERT_EQ(run.boxes.size(), 1u) << run.log;
    if (c.problem.empty()) {
      EXPECT_EQ(run.boxes[0].text, kRefused);
      EXPECT_EQ(run.log.find("Finding target"), std::string::npos) << "it went on: " << run.log;
    } else {
      EXPECT_NE(run.boxes[0].text.find(c.problem), std::string::npos) << run.boxes[0].text;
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
  EXPECT_EQ(run.log.rfind("The update is signed by the publisher of this updater\r\n", 0), 0u)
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
  EXPECT_EQ(unsigned_.log.rfind(kNotChecked, 0), 0u) << unsigned_.log;

  const Outcome damaged = Play(package, package.Script(), nullptr, nullptr, package.patch + "x");
  EXPECT_EQ(damaged.state, Failed);
  EXPECT_FALSE(damaged.changed);
}

}  // namespace
