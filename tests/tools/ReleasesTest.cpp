// tarn-pack from several old releases: one package that brings each of them
// to the new release, what it chooses for each file, and what it reports.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/XmlLoad.h"
#include "patch/ApplyPatch.h"
#include "tests/support/ForcedCrc.h"
#include "tests/tools/PackScratch.h"
#include "tools/pack/NameRule.h"
#include "tools/pack/ScriptWriter.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

// Builds small trees for several old releases and a new one, packs them with tarn-pack, and checks
// the script, the shipped files, the summary and the JSON report. A test first lays out its trees
// with Releases, then calls Pack, which fills the output folder and keeps the tool's two text
// streams in the fixture. Install then plays the script on a copy of one old release, and the test
// compares that copy with the new tree. Everything lives under one scratch folder, so a second
// Pack in the same test meets the output of the first unless the test removes it.
uint32_t ParsedCrc(const char* text) { return static_cast<uint32_t>(strtoul(text, nullptr, 16)); }

// The script and the report write paths with backslashes, so they are turned to slashes before
// joining: patches\data\level.dat.bsdiff becomes root/patches/data/level.dat.bsdiff on a system
// where a backslash is an ordinary character too.
fs::path Under(const fs::path& root, std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return root / fs::u8path(path);
}

// An absent attribute comes back as an empty string, since a std::string must not be built from
// the null that TinyXML returns for it.
std::string Attribute(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

class ReleasesTest : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = ScratchFolder("tarn-pack-releases");
    Write(root_ / "tool" / "TarnUpdater.exe", "updater bytes");
    Write(root_ / "tool" / "Loc.xml", "<Loc/>");
  }
  void TearDown() override { RemoveScratch(root_); }

  // Old releases count from 0 here, so Old(0) is the folder 1.0, while the tool's report and
  // summary number the same release 1.
  fs::path Old(int release) const { return root_ / ("1." + std::to_string(release)); }
  fs::path New() const { return root_ / "new"; }
  fs::path Out() const { return root_ / "out"; }

  // Each file's content in each old release and in the new one; nullptr: absent.
  void Releases(const std::map<std::string, std::vector<const std::string*>>& files) {
    for (const auto& file : files) {
      for (size_t at = 0; at < file.second.size(); ++at) {
        if (file.second[at] == nullptr) continue;
        // The last column is the new release and the others are old ones by position: of four
        // entries, 0 to 2 go to 1.0, 1.1 and 1.2, and 3 goes to new.
        const fs::path folder = at + 1 == file.second.size() ? New() : Old(int(at));
        Write(folder / fs::u8path(file.first), *file.second[at]);
      }
    }
    // A release in which no file is present still needs its folder, as it is passed to the tool by
    // path. The count of releases comes from the first row, so the map must not be empty and its
    // rows must be equally long.
    for (int release = 0; release + 1 < int(files.begin()->second.size()); ++release)
      fs::create_directories(Old(release));
    fs::create_directories(New());
  }

  // Returns the tool's exit code and leaves its output in out_ and err_, replacing that of an
  // earlier call. The old releases are passed oldest first, then the new one, then the output
  // folder; their order fixes the release numbers in the report and the numbering of patches.
  int Pack(int releases, std::vector<std::string> options = {}) {
    std::vector<std::string> arguments = {"--updater", (root_ / "tool" / "TarnUpdater.exe").u8string(),
                                          "--loc", (root_ / "tool" / "Loc.xml").u8string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (int release = 0; release < releases; ++release) arguments.push_back(Old(release).u8string());
    arguments.push_back(New().u8string());
    arguments.push_back(Out().u8string());
    const PackRun run = RunPack(arguments, root_ / "tool", root_);
    out_ = run.out;
    err_ = run.err;
    return run.result;
  }

  // Runs the script on `install` as the updater chooses: per patch target,
  // nothing at newCrc, the version of the target's CRC, else the whole file;
  // each step as "what target" in script order.
  std::vector<std::string> Install(const fs::path& install) {
    std::vector<std::string> steps;
    TiXmlDocument script;
    const std::string bytes = Read(Out() / "UpdaterScript.xml");
    EXPECT_TRUE(ParseXmlBytes(script, bytes.data(), bytes.size()));
    for (const TiXmlElement* action = script.RootElement()->FirstChildElement("action");
         action != nullptr; action = action->NextSiblingElement("action")) {
      const std::string type = Attribute(*action, "type"), name = Attribute(*action, "target");
      const fs::path target = Under(install, name);
      if (type == "copy") {
        // The compression attribute may be absent, so it is passed on as a raw pointer and not
        // through Attribute, which would turn absent into empty.
        const std::string source = CopiedContent(Under(Out(), Attribute(*action, "source")),
                                                 action->Attribute("compression"));
        EXPECT_EQ(ParsedCrc(action->Attribute("crc")), CrcOf(source)) << name;
        // The install may lack the folder: release 1.0 in the first test has no dlc/ before
        // dlc/dlc.pak is copied there.
        fs::create_directories(target.parent_path());
        Write(target, source);
        steps.push_back("copy " + name);
      } else if (type == "delete") {
        // Windows finds the file by its name in any case.
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
          if (WindowsNameKey(entry.path().filename().u8string()) ==
              WindowsNameKey(target.filename().u8string()))
            fs::remove(entry.path());
        // The step is noted even when no entry matched, as when "only 1.1.dat" is deleted from a
        // copy of 1.0. Step lists thus show what the script asks for, and the tree comparison
        // shows what became of the files.
        steps.push_back("delete " + name);
      } else {
        EXPECT_EQ("patch", type);
        // Both forms of a patch action end in this one map: a single version given by attributes
        // on the action itself, or several given as <from> children.
        std::map<uint32_t, std::string> versions;  // oldCrc -> patch file
        if (action->Attribute("patchFile"))
          versions[ParsedCrc(action->Attribute("oldCrc"))] = Attribute(*action, "patchFile");
        // emplace leaves an existing entry alone and returns false in second, so a CRC listed
        // twice fails the test here instead of silently picking one of the patches.
        for (const TiXmlElement* from = action->FirstChildElement("from"); from != nullptr;
             from = from->NextSiblingElement("from"))
          EXPECT_TRUE(versions.emplace(ParsedCrc(from->Attribute("oldCrc")),
                                       Attribute(*from, "patchFile")).second)
              << "two versions of one CRC for " << name;
        const uint32_t newCrc = ParsedCrc(action->Attribute("newCrc"));
        const bool present = fs::exists(target);
        // An absent file gets 0, which is also the CRC-32 of an empty file, so the branches below
        // test present as well and don't rely on the number alone.
        const uint32_t crc = present ? CrcOf(Read(target)) : 0;
        const auto version = versions.find(crc);
        // The new CRC is tested before the old versions, so a file that is already up to date is
        // left alone. This rests on the CRC only, which is why contents that collide with the new
        // one matter to ContentsOfOneCrcGoWhole.
        if (present && crc == newCrc) {
          steps.push_back("keep " + name);
        } else if (present && version != versions.end()) {
          // The result goes to a file beside the target because the target is the patch's input
          // and must stay intact while it is read.
          const std::string result = target.u8string() + ".patched",
                            patch = Under(Out(), version->second).u8string();
          EXPECT_TRUE(ApplyPatchFiles(target.u8string().c_str(), result.c_str(), patch.c_str(),
                                      nullptr))
              << name;
          EXPECT_EQ(newCrc, CrcOf(Read(fs::u8path(result)))) << name;
          // The rename puts the result in the target's place and leaves no .patched file behind,
          // which would make the install differ from the new tree.
          fs::rename(fs::u8path(result), target);
          steps.push_back("patch " + name + " with " + version->second);
        } else if (action->Attribute("fullFile")) {
          fs::create_directories(target.parent_path());
          Write(target, Read(Under(Out(), Attribute(*action, "fullFile"))));
          steps.push_back("whole " + name);
        } else {
          // The failure does not end the loop, so the later actions still run; this file adds no
          // step, and the returned list comes out shorter too.
          ADD_FAILURE() << name << " is at no version the update knows";
        }
      }
    }
    return steps;
  }

  // Set in SetUp and deleted with all its content in TearDown, so paths derived from it are valid
  // only during a test.
  fs::path root_;
  // What the last Pack printed to its output and error streams.
  std::string out_, err_;
};

// Each kind of file across three old releases: one content shared by two
// releases takes one patch, a file some release lacks (new in a later one,
// or gone and come back) is brought whole to all, a small change goes whole,
// a file gone from the new release is deleted once, whatever case each
// release spells it in. Each release's copy becomes the new release.
TEST_F(ReleasesTest, OnePackageBringsEachOldReleaseToTheNew) {
  // Each Revise starts from the one before, giving two different old contents of the program.
  // Releases 1.1 and 1.2 share exe1, so two patches serve three releases.
  const std::string exe0 = GameBytes(1, 90000), exe1 = Revise(exe0), exeNew = Revise(exe1);
  const std::string level = GameBytes(2, 50000), levelNew = Revise(level);
  const std::string dlc = GameBytes(3, 30000), dlcNew = Revise(dlc);
  const std::string intro = GameBytes(4, 20000);
  const std::string map = "map north", same = "same in every release", gone = "gone";
  const std::string readme[] = {"Orlith 1.0", "Orlith 1.1", "Orlith 1.2", "Orlith 1.3"};
  // Three contents, each patch smaller than the file but not the three together.
  std::string settings[4];
  // Versions 1 to 3 each flip bits in one byte of the same 200, at offsets 60, 120 and 180.
  // Version 3 therefore differs from version 0 in one byte, and from versions 1 and 2 in two.
  for (int version = 0; version < 4; ++version) {
    settings[version] = GameBytes(5, 200);
    if (version > 0) settings[version][size_t(version) * 60] ^= 0x55;
  }
  Releases({
      {"Orlith.exe", {&exe0, &exe1, &exe1, &exeNew}},
      {"data/level.dat", {&level, &level, &level, &levelNew}},
      {"data/north.map", {nullptr, nullptr, nullptr, &map}},
      {"dlc/dlc.pak", {nullptr, &dlc, &dlc, &dlcNew}},
      {"intro.vid", {&intro, nullptr, nullptr, &intro}},
      {"readme.txt", {&readme[0], &readme[1], &readme[2], &readme[3]}},
      {"same.bin", {&same, &same, &same, &same}},
      {"settings.ini", {&settings[0], &settings[1], &settings[2], &settings[3]}},
      {"old.cfg", {&gone, &gone, nullptr, nullptr}},
      {"only 1.1.dat", {nullptr, &gone, nullptr, nullptr}},
  });
  // One name in two spellings, absent from 1.1 and from the new release. The script is expected to
  // hold a single delete for it, in the spelling of 1.0.
  Write(Old(0) / "Saves.IDX", gone);
  Write(Old(2) / "saves.idx", gone);

  ASSERT_EQ(0, Pack(3, {"--release", "1.3", "--order", "13"})) << err_;
  const std::string script = Read(Out() / "UpdaterScript.xml");
  EXPECT_NE(std::string::npos, script.find("<UpdaterScript>\r\n  <release name=\"1.3\" order=\"13\"/>\r\n"))
      << script;
  // Two contents: both as <from> children, the shared one once.
  EXPECT_NE(std::string::npos,
            script.find("  <action type=\"patch\" target=\"Orlith.exe\" newCrc=\"" +
                        std::string(CrcAttribute(CrcOf(exeNew))) + "\">\r\n    <from oldCrc=\"" +
                        CrcAttribute(CrcOf(exe0)) +
                        "\" patchFile=\"patches\\Orlith.exe.1.bsdiff\"/>\r\n    <from oldCrc=\"" +
                        CrcAttribute(CrcOf(exe1)) +
                        "\" patchFile=\"patches\\Orlith.exe.2.bsdiff\"/>\r\n  </action>\r\n"))
      << script;
  // One content in all three: the form of a package from one release.
  EXPECT_NE(std::string::npos,
            script.find("<action type=\"patch\" target=\"data\\level.dat\" "
                        "patchFile=\"patches\\data\\level.dat.bsdiff\" oldCrc=\"" +
                        CrcAttribute(CrcOf(level)) + "\""))
      << script;
  // The names alone are compared, in the slash form that Tree gives. same.bin must not appear, as
  // no release needs it, and level.dat's only patch carries no number, unlike the two for
  // Orlith.exe.
  std::set<std::string> shipped;
  for (const auto& file : Tree(Out())) shipped.insert(file.first);
  EXPECT_EQ((std::set<std::string>{"Loc.xml", "TarnUpdater.exe", "UpdaterScript.xml",
                                   "files/data/north.map", "files/dlc/dlc.pak.zst",
                                   "files/intro.vid.zst", "files/readme.txt", "files/settings.ini",
                                   "patches/Orlith.exe.1.bsdiff",
                                   "patches/Orlith.exe.2.bsdiff", "patches/data/level.dat.bsdiff"}),
            shipped);

  // Copies and patches come in name order without regard to case, so intro.vid precedes
  // Orlith.exe, and the deletes follow in the same order. Only the patch chosen for Orlith.exe
  // depends on the starting release.
  const auto steps = [](const char* exePatch) {
    return std::vector<std::string>{
        "patch data\\level.dat with patches\\data\\level.dat.bsdiff", "copy data\\north.map",
        "copy dlc\\dlc.pak", "copy intro.vid", std::string("patch Orlith.exe with ") + exePatch,
        "copy readme.txt", "copy settings.ini", "delete old.cfg", "delete only 1.1.dat",
        "delete Saves.IDX"};
  };
  // The update runs on a copy, so the old release's folder stays as it was packed.
  for (int release = 0; release < 3; ++release) {
    SCOPED_TRACE(release);
    const fs::path install = root_ / ("install-" + std::to_string(release));
    CopyTree(Old(release), install);
    EXPECT_EQ(steps(release == 0 ? "patches\\Orlith.exe.1.bsdiff" : "patches\\Orlith.exe.2.bsdiff"),
              Install(install));
    // Whole trees are compared, so a file left over fails the test just as a wrong or absent one
    // does.
    EXPECT_TRUE(Tree(New()) == Tree(install));
  }
  // Patched are Orlith.exe and level.dat; new are north.map, dlc.pak and intro.vid, each absent
  // from at least one old release; whole are readme.txt and settings.ini; unchanged is same.bin.
  // Saves.IDX counts once among the three removed.
  EXPECT_NE(std::string::npos,
            out_.find("Wrote " + Out().u8string() +
                      ": 2 patched, 5 copied (3 new, 2 whole), 1 unchanged, 3 removed.\n"))
      << out_;
  EXPECT_NE(std::string::npos, out_.find("Deleted from the installation by the update:\n"
                                         "  old.cfg\n  only 1.1.dat\n  Saves.IDX\n"))
      << out_;
  EXPECT_EQ(std::string::npos, err_.find("warning")) << err_;
}

// The updater picks a version by its CRC-32 alone: a file two of whose old
// contents share one, or one of whose contents has the new version's, goes
// whole, and never as two versions of one CRC.
TEST_F(ReleasesTest, ContentsOfOneCrcGoWhole) {
  const std::string base = GameBytes(8, 40000), newer = Revise(base);
  // twin is a shorter, different content made to have the CRC of base. In the same way asNew is an
  // old content with the CRC of the new file.
  const std::string twin = WithForcedCrc(Revise(newer).substr(0, 30000), CrcOf(base));
  const std::string asNew = WithForcedCrc(base.substr(100), CrcOf(newer));
  // Without these two collisions the test would pass or fail for other reasons, so it stops here
  // if they don't hold.
  ASSERT_EQ(CrcOf(base), CrcOf(twin));
  ASSERT_EQ(CrcOf(newer), CrcOf(asNew));
  const std::string other = Revise(Revise(base));
  // With a patch action the updater would find asNew at newCrc and keep it, leaving old bytes in
  // place. For twins.pak it could not tell which of two patches fits.
  Releases({{"twins.pak", {&base, &twin, &newer}}, {"as-new.pak", {&asNew, &other, &newer}}});
  ASSERT_EQ(0, Pack(2)) << err_;
  for (int release = 0; release < 2; ++release) {
    const fs::path install = root_ / ("install-" + std::to_string(release));
    CopyTree(Old(release), install);
    // A copy action replaces the file without looking at the installed CRC, so it is right for
    // both old contents.
    EXPECT_EQ((std::vector<std::string>{"copy as-new.pak", "copy twins.pak"}), Install(install));
    EXPECT_TRUE(Tree(New()) == Tree(install)) << release;
  }
}

// Files packed on several jobs end in any order: the package, the summary
// and the report (but for its times) are the same as with one.
TEST_F(ReleasesTest, ThePackageIsTheSameWhateverTheNumberOfJobs) {
  std::vector<std::string> contents;
  // files keeps pointers to these strings, so the vector must not reallocate while it grows. 14
  // rounds of 3 strings make 42, within the 64 reserved; raise the reserve along with the rounds.
  contents.reserve(64);
  std::map<std::string, std::vector<const std::string*>> files;
  for (int i = 0; i < 14; ++i) {
    // Sizes jump about so that jobs take unequal time: 3000 bytes for i = 0, 10919 for 1, 50514
    // for 6, then back to 8433 for 7.
    const std::string base = GameBytes(uint32_t(200 + i), size_t(3000 + (i * 7919) % 50000));
    contents.push_back(base);
    const std::string* first = &contents.back();
    contents.push_back(Revise(base));
    const std::string* second = &contents.back();
    contents.push_back(Revise(*second));
    const std::string* third = &contents.back();
    // The four layouts are: two old contents, the later one shared; a file the last old release
    // lacks; a last old release that already has the new content; and a file gone from the new
    // release.
    switch (i % 4) {
      case 0: files["data/part" + std::to_string(i)] = {first, second, second, third}; break;
      case 1: files["data/part" + std::to_string(i)] = {first, first, nullptr, third}; break;
      case 2: files["data/part" + std::to_string(i)] = {first, second, third, third}; break;
      default: files["data/part" + std::to_string(i)] = {first, nullptr, second, nullptr}; break;
    }
  }
  Releases(files);
  const fs::path report = root_ / "report.json";
  // Replaces the number after each "seconds" key, the one part of the report that may differ
  // between runs, so that the rest can be compared as text.
  const auto timeless = [](const std::string& json) {
    return std::regex_replace(json, std::regex("\"seconds\": [0-9.]+"), "\"seconds\": _");
  };
  ASSERT_EQ(0, Pack(3, {"--jobs", "1", "--report", report.u8string()})) << err_;
  const std::map<std::string, std::string> one = Tree(Out());
  const std::string summary = out_, json = timeless(Read(report));
  // The run with one job is the reference. 16 is more than the 14 files, so some jobs have no file
  // of their own.
  for (const char* jobs : {"3", "16"}) {
    SCOPED_TRACE(jobs);
    // Removed so that the comparison sees only what this run wrote, not files left by the run
    // before.
    fs::remove_all(Out());
    ASSERT_EQ(0, Pack(3, {std::string("--jobs=") + jobs, "--report", report.u8string()})) << err_;
    EXPECT_TRUE(one == Tree(Out()));
    EXPECT_EQ(summary, out_);
    EXPECT_EQ(json, timeless(Read(report)));
  }
  // The output folder still holds the package of the last run, with 16 jobs, and that is the one
  // installed here.
  for (int release = 0; release < 3; ++release) {
    const fs::path install = root_ / ("install-" + std::to_string(release));
    CopyTree(Old(release), install);
    Install(install);
    EXPECT_TRUE(Tree(New()) == Tree(install)) << release;
  }
}

// The report's figures are the package's: each file's patches and whole file
// by their size on disk, what each release's updater uses, and a package
// from each release alone as such a package really ships it.
TEST_F(ReleasesTest, TheReportHoldsWhatEachReleaseUses) {
  const std::string exe0 = GameBytes(1, 90000), exe1 = Revise(exe0), exeNew = Revise(exe1);
  // Release 2 already has the new level.dat, so its patch covers release 1 alone and release 2
  // gets nothing for that file.
  const std::string level = GameBytes(2, 50000), levelNew = Revise(level);
  const std::string map = "map north", gone = "gone";
  Releases({
      {"Orlith.exe", {&exe0, &exe1, &exeNew}},
      {"data/level.dat", {&level, &levelNew, &levelNew}},
      {"data/north.map", {nullptr, nullptr, &map}},
      {"old.cfg", {&gone, nullptr, nullptr}},
  });
  const fs::path report = root_ / "report.json";
  ASSERT_EQ(0, Pack(2, {"--report", report.u8string(), "--release", "1.2", "--order", "12"}))
      << err_;
  const std::string json = Read(report);
  // Patch sizes are read from the package on disk, so the expected figures follow the real patches
  // and need no change when their sizes do.
  const auto size = [&](const std::string& file) {
    return std::to_string(fs::file_size(Under(Out(), file)));
  };
  const std::string exePatch1 = size("patches/Orlith.exe.1.bsdiff"),
                    exePatch2 = size("patches/Orlith.exe.2.bsdiff"),
                    levelPatch = size("patches/data/level.dat.bsdiff");
  // The 9 in the sums is the length of "map north", shipped whole. Release 1 uses its Orlith.exe
  // patch, the level.dat patch and those 9 bytes; release 2 uses its own Orlith.exe patch and the
  // 9. shippedBytes counts all three patches and the 9 once. Paths have doubled backslashes
  // because they stand in JSON.
  const std::vector<std::string> expected = {
      "\"release\": {\"name\": \"1.2\", \"order\": 12}",
      "\"signed\": false",
      "{\"path\": \"data\\\\level.dat\", \"action\": \"patch\", \"newSize\": " +
          std::to_string(levelNew.size()) + ", \"covers\": [1], \"patchBytes\": " + levelPatch +
          ", \"wholeBytes\": 0",
      "{\"release\": 2, \"size\": " + std::to_string(levelNew.size()) + ", \"gets\": \"nothing\"",
      "{\"path\": \"data\\\\north.map\", \"action\": \"copy new\", \"newSize\": 9, \"covers\": [1, 2], "
      "\"patchBytes\": 0, \"wholeBytes\": 9",
      "{\"file\": \"patches\\\\Orlith.exe.1.bsdiff\", \"oldCrc\": \"" + CrcAttribute(CrcOf(exe0)) +
          "\", \"oldSize\": 90000, \"bytes\": " + exePatch1 + ", \"releases\": [1]}",
      "{\"path\": \"old.cfg\", \"action\": \"delete\", \"covers\": [1]}",
      "\"usesBytes\": " + std::to_string(std::stoull(exePatch1) + std::stoull(levelPatch) + 9) +
          ", \"patched\": 2, \"whole\": 1, \"unchanged\": 0, \"removed\": 1",
      "\"usesBytes\": " + std::to_string(std::stoull(exePatch2) + 9) +
          ", \"patched\": 1, \"whole\": 1, \"unchanged\": 1, \"removed\": 0",
      "\"shippedBytes\": " +
          std::to_string(std::stoull(exePatch1) + std::stoull(exePatch2) + std::stoull(levelPatch) + 9),
      "\"filesWholeBytes\": " + std::to_string(exeNew.size() + levelNew.size() + 9),
  };
  for (const std::string& field : expected) EXPECT_NE(std::string::npos, json.find(field)) << field << "\n" << json;
  EXPECT_TRUE(std::regex_search(json, std::regex("\"seconds\": [0-9]+\\.[0-9]{3}"))) << json;

  // What a package from each release alone ships, as the report estimates it.
  std::vector<std::string> alone;
  for (int release = 0; release < 2; ++release) {
    const fs::path single = root_ / ("alone-" + std::to_string(release));
    // Calls RunPack directly and not Pack, which would write to the shared output folder and
    // overwrite out_, still needed for the summary check below.
    RunPack({"--updater", (root_ / "tool" / "TarnUpdater.exe").u8string(), "--loc",
             (root_ / "tool" / "Loc.xml").u8string(), Old(release).u8string(), New().u8string(),
             single.u8string()},
            root_ / "tool", root_);
    uint64_t bytes = 0;
    // Counts only the content under patches/ and files/. The script, the updater and Loc.xml are
    // shipped too but are not part of aloneBytes.
    for (const auto& file : Tree(single))
      if (file.first.rfind("patches/", 0) == 0 || file.first.rfind("files/", 0) == 0)
        bytes += file.second.size();
    EXPECT_NE(std::string::npos, json.find("\"aloneBytes\": " + std::to_string(bytes) +
                                           ", \"aloneExact\": true, \"filesWholeBytes\""))
        << release << "\n" << json;
  }
  // The summary says the same for people.
  EXPECT_NE(std::string::npos,
            out_.find("  1 " + Old(0).u8string() + ": uses " +
                      std::to_string(std::stoull(exePatch1) + std::stoull(levelPatch) + 9) +
                      " bytes (2 patched, 1 whole, 1 removed); alone "))
      << out_;
}

// The release a package brings: written when named, warned of when not, and
// a name or number the updater could not keep refused as a usage error.
TEST_F(ReleasesTest, TheReleaseIsNamedOrWarnedOf) {
  const std::string v0 = "1.0", v1 = "1.1";
  Releases({{"readme.txt", {&v0, &v1}}});
  struct Case {
    std::vector<std::string> options;
    int result;
    const char* said;  // in the script, or on the error stream
  } const cases[] = {
      {{"--release", "1.3 beta", "--order=4294967295"}, 0,
       "<release name=\"1.3 beta\" order=\"4294967295\"/>"},
      {{"--release=R&D", "--order", "0"}, 0, "<release name=\"R&amp;D\" order=\"0\"/>"},
      {{}, 0, "tarn-pack: warning: no --release and --order, so the package does not say which "
              "release it brings: updaters cannot refuse it on a game at a newer release\n"},
      {{"--release", "1.3"}, 2, "--release and --order go together"},
      {{"--order", "13"}, 2, "--release and --order go together"},
      {{"--release", "", "--order", "1"}, 2, "--release takes 1 to 40 printable ASCII"},
      {{"--release", " 1.3", "--order", "1"}, 2, "--release takes 1 to 40 printable ASCII"},
      {{"--release", std::string(41, '1'), "--order", "1"}, 2, "--release takes 1 to 40"},
      {{"--release", "1.3\t", "--order", "1"}, 2, "--release takes 1 to 40"},
      {{"--release", u8"1.3 ☃", "--order", "1"}, 2, "--release takes 1 to 40"},
      {{"--release", "1.3", "--order", "4294967296"}, 2, "--order takes a number from 0 to 4294967295"},
      {{"--release", "1.3", "--order", "-1"}, 2, "--order takes a number"},
      {{"--release", "1.3", "--order", "1e3"}, 2, "--order takes a number"},
      {{"--release", "1.3", "--order", "1", "--order", "2"}, 2, "--order given twice"},
  };
  // The numbers sit at the limits: 4294967295 is the largest 32-bit order and 4294967296 is one
  // too many, while a name of 41 characters is one over the 40 allowed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // A package left by an earlier row would make the check that a refused call writes nothing
    // fail.
    fs::remove_all(Out());
    ASSERT_EQ(c.result, Pack(1, c.options)) << err_;
    if (c.result == 0) {
      const std::string script = Read(Out() / "UpdaterScript.xml");
      // The script and the error stream are searched together, as the row without options expects
      // its text in the warning and the other successful rows expect theirs in the script.
      EXPECT_NE(std::string::npos, (script + err_).find(c.said)) << script << err_;
    } else {
      EXPECT_NE(std::string::npos, err_.find(c.said)) << err_;
      EXPECT_FALSE(fs::exists(Out()));
    }
  }
}

}  // namespace
