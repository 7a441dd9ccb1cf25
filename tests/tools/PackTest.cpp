// tarn-pack on small game folders: what it ships, whether the shipped update
// turns the old folder into the new one, and the input it refuses.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ActionReader.h"
#include "core/Sha256.h"
#include "core/XmlLoad.h"
#include "patch/ApplyPatch.h"
#include "tests/tools/PackScratch.h"
#include "tools/pack/PackCommand.h"
#include "tools/pack/PackJobs.h"
#include "tools/pack/NameRule.h"


namespace fs = std::filesystem;
using namespace packtest;

namespace {

uint32_t Crc(const std::string& bytes) {
  // zlib takes the length as a uInt, so this is for content held in memory and below 4 GiB;
  // FileCrc takes larger files in blocks.
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The same for a file read a block at a time, which may be larger than memory.
uint32_t FileCrc(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("could not read " + path.string());
  std::vector<char> block(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  // The last block is usually short: the read then fails but gcount still tells how many bytes
  // came, and they count. The read after it brings nothing and ends the loop.
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0)
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(file.gcount()));
  return static_cast<uint32_t>(crc);
}

std::string CrcText(uint32_t crc) {
  char text[16];
  // Eight lowercase digits padded with zeros, the form the script's checksums are compared in,
  // such as 0x0b4c9840. With "0x" and the final null that is 11 characters of the 16.
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(crc));
  return text;
}

// A script path under `root` as Windows finds it: each part matches an
// existing name in any case.
fs::path FromScript(const fs::path& root, const std::string& path) {
  // Walks one part at a time. For data\same.bin in a folder that holds Data/Same.bin, the first
  // turn finds no "data" and takes "Data", and the second looks for "same.bin" inside that and
  // takes "Same.bin".
  fs::path found = root;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    fs::path next = found / fs::u8path(part);
    // An exact match wins. Where no entry matches in any case, the part stays as the script spells
    // it, so a new file or folder gets the name the package gives it.
    if (!fs::exists(next) && fs::is_directory(found))
      for (const auto& entry : fs::directory_iterator(found))
        if (WindowsNameKey(entry.path().filename().u8string()) == WindowsNameKey(part))
          next = entry.path();
    found = next;
    if (end == std::string::npos) return found;
    start = end + 1;
  }
}

// What Install read from the script, for a test to compare as a whole. The deletes in the
// application data are kept apart because Install only notes them and does not carry them out.
struct Shipped {
  std::string language;
  std::vector<std::string> actions;  // "kind target" in script order, install deletes included
  std::vector<std::string> appDataDeletes;
};

// A scratch folder with a tool folder and the two game folders. A test fills Old() and New(),
// calls PackFolders() to write Out(), then copies Old() to an install folder and has Install()
// carry out the script there. If the package is right, that folder then holds what New() holds.
class PackTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Both start as the same folder. A test may move root_ further down and call Prepare() again;
    // scratch_ stays at the top so that TearDown removes everything.
    root_ = scratch_ = ScratchFolder("tarn-pack-test");
    Prepare();
  }
  // The tool's files and the two empty game folders under root_.
  void Prepare() {
    fs::create_directories(root_ / "tool");
    Write(Updater(), "updater bytes");
    Write(Loc(), "<Loc/>");
    // OUT_DIR is not made here: the command makes it, and the tests of refused input check that it
    // did not appear.
    fs::create_directories(Old());
    fs::create_directories(New());
  }
  // Tests that loop over cases call TearDown and SetUp themselves to start each case in a fresh
  // folder. The framework's own call then removes the last one.
  void TearDown() override { RemoveScratch(scratch_); }

  fs::path Old() const { return root_ / "old"; }
  fs::path New() const { return root_ / "new"; }
  fs::path Out() const { return root_ / "out"; }
  fs::path Updater() const { return root_ / "tool" / "TarnUpdater.exe"; }
  fs::path Loc() const { return root_ / "tool" / "Loc.xml"; }

  // Runs the command with the shipped files given explicitly unless `defaults`.
  int Pack(std::vector<std::string> arguments, bool defaults = false) {
    // With `defaults` the command has to find both files beside the tool, in the folder RunPack
    // hands it.
    if (!defaults) {
      const std::vector<std::string> files = {"--updater", Updater().u8string(), "--loc",
                                              Loc().u8string()};
      // Inserted in front, so the folders stay the last arguments.
      arguments.insert(arguments.begin(), files.begin(), files.end());
    }
    // The output is captured in files directly under root_. RunPack removes them before it
    // returns, so RootEntries() does not see them.
    const PackRun run = RunPack(arguments, root_ / "tool", root_);
    out_ = run.out;
    err_ = run.err;
    return run.result;
  }
  int PackFolders(std::vector<std::string> options = {}) {
    // The folders follow the options in the order the command takes them: old, new, out.
    options.insert(options.end(), {Old().u8string(), New().u8string(), Out().u8string()});
    return Pack(options);
  }

  // Reads the script as the updater does and carries out every action on
  // `install`, checking each patch's checksums and each copy's shipped file
  // first as the updater does.
  Shipped Install(const fs::path& install) {
    // Must run on a copy of Old(), since patches check the old content and are replaced in place.
    // The actions are carried out one after another in script order, so a wrong order shows as a
    // failed check or a wrong tree.
    Shipped shipped;
    TiXmlDocument script;
    const std::string bytes = Read(Out() / "UpdaterScript.xml");
    EXPECT_TRUE(ParseXmlBytes(script, bytes.data(), bytes.size()));
    // The language stays empty if the script has no language element or the element has no id.
    if (const TiXmlElement* root = script.FirstChildElement("UpdaterScript"))
      if (const TiXmlElement* language = root->FirstChildElement("language"))
        shipped.language = language->Attribute("id") ? language->Attribute("id") : "";
    for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
         element = NextAction(element)) {
      const ScriptAction action = ReadAction(*element);
      EXPECT_EQ(nullptr, action.missing);
      // An incomplete action is already a failure. It is skipped because the fields used below may
      // not be there.
      if (action.missing != nullptr) continue;
      // Resolved in any case, so an action for readme.txt reaches an installed Readme.TXT even on
      // a file system that tells the two apart.
      const fs::path target = FromScript(install, action.target);
      switch (action.kind) {
        case ActionKind::Patch: {
          // The note reads "patch Orlith.pak", or "patch Orlith.pak whole files\Orlith.pak" when
          // the action also names a whole file.
          shipped.actions.push_back(std::string("patch ") + action.target +
                                    (action.fullFile ? std::string(" whole ") + action.fullFile
                                                     : std::string()));
          // The whole file is not installed here, only compared with the new version. EXPECT_TRUE
          // on a comparison keeps a failure from printing the content of both files.
          if (action.fullFile) {
            EXPECT_TRUE(Read(FromScript(Out(), action.fullFile)) ==
                        Read(FromScript(New(), action.target)))
                << "the whole file is not the new version of " << action.target;
          }
          // Only the first old version is tried, so a package made from several releases can be
          // installed here only over the first one listed.
          const OldVersion first = action.versions.empty() ? OldVersion() : action.versions[0];
          // The patch is meant for exactly one old content, so the installed file is checked
          // before it is applied.
          EXPECT_EQ(first.oldCrc, Crc(Read(target))) << action.target;
          // The result goes to a file of its own beside the target, because the old file is the
          // input of the patch.
          const std::string oldText = target.u8string(), resultText = oldText + ".patched",
                            patchText = FromScript(Out(), first.patchFile).u8string();
          std::string diagnostic;
          EXPECT_TRUE(ApplyPatchFiles(oldText.c_str(), resultText.c_str(), patchText.c_str(),
                                      &diagnostic))
              << action.target << ": " << diagnostic;
          // Checked on the result before it takes the place of the old file.
          EXPECT_EQ(action.newCrc, Crc(Read(fs::u8path(resultText)))) << action.target;
          // The rename leaves no .patched file behind, which would show as an extra entry when the
          // trees are compared.
          fs::rename(fs::u8path(resultText), target);
          break;
        }
        case ActionKind::Copy: {
          shipped.actions.push_back(std::string("copy ") + action.target);
          const fs::path source = FromScript(Out(), action.source);
          // The attribute is null for a file shipped as it is, and CopiedContent then returns the
          // bytes unchanged.
          const std::string content = CopiedContent(source, element->Attribute("compression"));
          EXPECT_TRUE(action.hasCrc) << action.target;
          // The checksum covers the content written to the target, not the compressed frames.
          // Compared as text, a failure shows both values in the script's own form.
          EXPECT_EQ(CrcText(Crc(content)), CrcText(action.crc)) << action.target;
          // The copy makes the folders its target needs, but cannot put a
          // file where a folder stands.
          fs::create_directories(target.parent_path());
          EXPECT_FALSE(fs::is_directory(target)) << action.target;
          Write(target, content);
          break;
        }
        case ActionKind::DeleteInstalled:
          shipped.actions.push_back(std::string("delete ") + action.target);
          // A file only; one already gone is no failure.
          EXPECT_FALSE(fs::is_directory(target)) << action.target;
          // A delete whose file is missing passes quietly. A folder in its place has already
          // failed the check above.
          if (fs::is_regular_file(target)) fs::remove(target);
          break;
        case ActionKind::Delete:
          // Only noted: the test has no application data folder to delete from.
          shipped.appDataDeletes.push_back(action.target);
          break;
        default:
          // A package must hold only actions the updater carries out, so any other kind fails the
          // test.
          ADD_FAILURE() << "an action the updater skips";
      }
    }
    return shipped;
  }

  // The test's folder, apart from the files the command's output was captured in.
  std::set<std::string> RootEntries() const {
    // Lists only the top level. A refused run must leave this set as it was, which also shows a
    // working folder left beside OUT_DIR.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path scratch_;  // all the test's files, root_ included
  // The parent of the tool, old, new and out folders. Equal to scratch_ except where a test goes
  // deeper.
  fs::path root_;
  // What the last Pack() printed on each stream. The next run replaces both.
  std::string out_, err_;
};

// Covers each outcome in one package: two patches, one changed file copied whole, two new files,
// one file unchanged and two removed. The package is judged by its script, by its files and by
// what it makes of a copy of the old folder.
TEST_F(PackTest, ShipsWhatChangedAndTheUpdateMakesTheNewFolder) {
  // The sizes are large enough for a patch to be far smaller than the file, so both files are
  // patched and not copied.
  const std::string pak = GameBytes(7, 96 * 1024), level = GameBytes(11, 40 * 1024);
  Write(Old() / "Orlith.pak", pak);
  Write(New() / "Orlith.pak", Revise(pak));
  Write(Old() / "data" / "level.dat", level);
  Write(New() / "data" / "level.dat", Revise(level));
  // A small edit of a small file: the patch would be larger than the file.
  Write(Old() / "readme.txt", "Orlith 1.0\r\n");
  Write(New() / "readme.txt", "Orlith 1.1\r\n");
  // The same seed and size give the same bytes, so this file must appear in no action and nowhere
  // in the package.
  Write(Old() / "data" / "same.bin", GameBytes(3, 5000));
  Write(New() / "data" / "same.bin", GameBytes(3, 5000));
  Write(New() / "data" / "north passes.map", "map north_passes\r\n");
  Write(New() / "Tom & Jerry's.txt", "a name the script must escape");
  Write(Old() / "old.cfg", "no longer used");
  Write(Old() / "data" / "maps" / "gone.map", "no longer used");
  // OUT_DIR may exist if it is empty.
  fs::create_directories(Out());

  // The two spellings of --delete-appdata also show that the option may be repeated.
  ASSERT_EQ(0, PackFolders({"--language", "german", "--delete-appdata", "shadercache.bin",
                            "--delete-appdata=cache/old.bin"}))
      << err_;

  const fs::path install = root_ / "install";
  CopyTree(Old(), install);
  const Shipped shipped = Install(install);
  // The files come first, in one order that ignores case ("data", "Orlith", "readme", "Tom"),
  // whether patched or copied. The deletes follow in an order of their own.
  EXPECT_EQ((std::vector<std::string>{"patch data\\level.dat", "copy data\\north passes.map",
                                      "patch Orlith.pak", "copy readme.txt",
                                      "copy Tom & Jerry's.txt", "delete data\\maps\\gone.map",
                                      "delete old.cfg"}),
            shipped.actions);
  EXPECT_EQ("german", shipped.language);
  // The order given is kept, and "cache/old.bin" comes out with the script's separator.
  EXPECT_EQ((std::vector<std::string>{"shadercache.bin", "cache\\old.bin"}), shipped.appDataDeletes);

  // Tree lists files only, so the folder data/maps, left empty by the delete, makes no difference
  // here.
  EXPECT_EQ(Tree(New()), Tree(install));

  // Names in the package: a copied file keeps its own under files/, and a patch adds .bsdiff under
  // patches/. The unchanged and the removed files are not there.
  EXPECT_EQ((std::set<std::string>{"Loc.xml", "TarnUpdater.exe", "UpdaterScript.xml",
                                   "files/Tom & Jerry's.txt", "files/data/north passes.map",
                                   "files/readme.txt", "patches/Orlith.pak.bsdiff",
                                   "patches/data/level.dat.bsdiff"}),
            [&] {
              std::set<std::string> names;
              for (const auto& file : Tree(Out())) names.insert(file.first);
              return names;
            }());
  EXPECT_EQ("updater bytes", Read(Out() / "TarnUpdater.exe"));
  EXPECT_EQ("<Loc/>", Read(Out() / "Loc.xml"));
  // No working folder is left beside OUT_DIR.
  EXPECT_EQ((std::set<std::string>{"install", "new", "old", "out", "tool"}), RootEntries());

  EXPECT_NE(std::string::npos,
            out_.find("Deleted from the installation by the update:\n  data\\maps\\gone.map\n"
                      "  old.cfg\n"))
      << out_;
  // Two of the copies are new files. The third is readme.txt, which existed but goes whole.
  EXPECT_NE(std::string::npos,
            out_.find("2 patched, 3 copied (2 new, 1 whole), 1 unchanged, 2 removed."))
      << out_;
  // Progress on a stream that is not a terminal: plain lines, the last complete.
  EXPECT_NE(std::string::npos, err_.find("6 of 6 files, ")) << err_;
  // The six files are those of the new folder: 2 patched, 3 copied and 1 unchanged. A carriage
  // return would mean a line redrawn in place, which belongs on a terminal only.
  EXPECT_EQ(std::string::npos, err_.find('\r'));
}

#ifndef _WIN32
// An old file past the size the packer reads whole (here mostly a hole, its
// parts revised and the second half moved on) is patched from pieces read
// at offsets, the patch written where it ships and checked by the engine
// like any other, nothing set aside left in the package. Natively only: the
// 32-bit tools' reading in pieces is tested with tarn-diff.exe.
TEST_F(PackTest, ALargeOldFileIsPatchedInPieces) {
  // 520 MiB and 4099 bytes, so the length is not a round number of blocks.
  const uint64_t size = (uint64_t(520) << 20) + 4099;
  // Writes eight parts of 128 KiB, 61 MiB apart, and leaves the rest unwritten. Only about 1 MiB
  // is real content, which keeps the test quick on a file system that supports holes.
  const auto writeSpread = [&](const fs::path& path, uint64_t length, bool revised) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint32_t i = 0; i < 8; ++i) {
      const std::string part = GameBytes(i, 128 << 10);
      // In the revised file parts 4 to 7 lie 5000 bytes further on, so the patch has to find them
      // at other offsets than in the old file.
      out.seekp(std::streamoff(uint64_t(i) * (61 << 20) + (revised && i >= 4 ? 5000 : 0)));
      const std::string bytes = revised ? Revise(part) : part;
      out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // One byte at the last position gives the file its full length without writing what lies
    // between.
    out.seekp(std::streamoff(length - 1));
    out.put('\0');
    ASSERT_TRUE(out.good());
  };
  writeSpread(Old() / "data" / "world.pak", size, false);
  // Longer by the same 5000 bytes, so the second half moves on and nothing is cut at the end.
  writeSpread(New() / "data" / "world.pak", size + 5000, true);
  ASSERT_EQ(0, PackFolders({})) << err_;
  EXPECT_NE(std::string::npos, out_.find("1 patched, 0 copied")) << out_;
  // Collects names without reading the files, which Tree would do.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(Out()))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), Out()).generic_string());
  EXPECT_EQ((std::set<std::string>{"Loc.xml", "TarnUpdater.exe", "UpdaterScript.xml",
                                   "patches/data/world.pak.bsdiff"}),
            names);
  // Less than one of the eight parts, so the patch must reuse the old content and not carry the
  // parts again.
  EXPECT_LT(fs::file_size(Out() / "patches" / "data" / "world.pak.bsdiff"), uint64_t(128) << 10);

  // From two old releases: a patch from each, under the CRC-32 of its own
  // old content, read once for the choice and not again by the maker.
  const fs::path older = root_ / "older";
  // The parts are the same as in Old() and only the length differs. That is enough for another
  // checksum, so the older release needs a patch of its own.
  writeSpread(older / "data" / "world.pak", size - 7000, false);
  // The package from the first run must go, since the command refuses an OUT_DIR that is not
  // empty.
  RemoveScratch(Out());
  // Any folders before the last two are old releases, so this run has two of them.
  ASSERT_EQ(0, Pack({older.u8string(), Old().u8string(), New().u8string(), Out().u8string()}))
      << err_;
  const std::string script = Read(Out() / "UpdaterScript.xml");
  // FileCrc works out the checksum from the file itself, apart from the packer, and reads it in
  // blocks because of its size.
  for (const fs::path& old : {older, Old()})
    EXPECT_NE(std::string::npos, script.find("oldCrc=\"" + CrcText(FileCrc(old / "data" / "world.pak")) + "\""))
        << script;
  EXPECT_NE(std::string::npos,
            script.find("newCrc=\"" + CrcText(FileCrc(New() / "data" / "world.pak")) + "\""))
      << script;
  // With two old releases the patch names carry a number before .bsdiff. With one they have none,
  // as in the check above.
  EXPECT_TRUE(fs::exists(Out() / "patches" / "data" / "world.pak.1.bsdiff"));
  EXPECT_TRUE(fs::exists(Out() / "patches" / "data" / "world.pak.2.bsdiff"));
}
#endif

// One old release gives the package it always gave: the script, the files
// and the summary byte for byte as before packages could bring several.
TEST_F(PackTest, OneOldReleaseGivesThePackageItAlwaysGave) {
  // The checksums and sizes below hold only for these exact bytes. A change to GameBytes, Revise
  // or a seed changes the numbers expected here.
  const std::string pak = GameBytes(7, 96 * 1024), level = GameBytes(11, 40 * 1024);
  Write(Old() / "Orlith.pak", pak);
  Write(New() / "Orlith.pak", Revise(pak));
  Write(Old() / "data" / "level.dat", level);
  Write(New() / "data" / "level.dat", Revise(level));
  Write(Old() / "readme.txt", "Orlith 1.0\r\n");
  Write(New() / "readme.txt", "Orlith 1.1\r\n");
  Write(Old() / "data" / "same.bin", GameBytes(3, 5000));
  Write(New() / "data" / "same.bin", GameBytes(3, 5000));
  Write(New() / "data" / "north.map", "map north\r\n");
  Write(Old() / "old.cfg", "no longer used");

  // 90K is 92160 bytes: Orlith.pak, 98334 bytes in its new version, goes whole as well, while
  // level.dat with 40990 bytes is only patched.
  ASSERT_EQ(0, PackFolders({"--language", "german", "--delete-appdata", "shadercache.bin",
                            "--full-files-above", "90K"}))
      << err_;
  // Compared as one text, so the order of attributes, the indentation and the CRLF line ends are
  // held too, not only the actions.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<UpdaterScript>\r\n"
      "  <language id=\"german\"/>\r\n"
      "  <action type=\"patch\" target=\"data\\level.dat\" patchFile=\"patches\\data\\level.dat.bsdiff\" "
      "oldCrc=\"0x1c0e5cb1\" newCrc=\"0xfb1ec018\"/>\r\n"
      "  <action type=\"copy\" source=\"files\\data\\north.map\" target=\"data\\north.map\" "
      "crc=\"0x91eca786\"/>\r\n"
      "  <action type=\"patch\" target=\"Orlith.pak\" patchFile=\"patches\\Orlith.pak.bsdiff\" "
      "fullFile=\"files\\Orlith.pak\" oldCrc=\"0x9bb08442\" newCrc=\"0x0b4c9840\"/>\r\n"
      "  <action type=\"copy\" source=\"files\\readme.txt\" target=\"readme.txt\" crc=\"0x9fe61fcc\"/>\r\n"
      "  <action type=\"delete\" folder=\"install\" target=\"old.cfg\"/>\r\n"
      "  <action type=\"delete\" folder=\"appdata\" target=\"shadercache.bin\"/>\r\n"
      "</UpdaterScript>\r\n",
      Read(Out() / "UpdaterScript.xml"));
  // The numbers add up from the files: 98334 + 11 + 12 + 218 + 177 gives the 98752 bytes shipped,
  // and 98334 + 40990 + 11 + 12 the 139347 bytes of changed and new files. The first divided by
  // the second is 70.9 %.
  EXPECT_EQ("Deleted from the installation by the update:\n  old.cfg\n"
            "Wrote " + Out().u8string() +
                ": 2 patched, 2 copied (1 new, 1 whole), 1 unchanged, 1 removed.\n"
                "Also shipped whole, for installed files that cannot be patched: 1 of the "
                "patched files, 98334 bytes (counted below).\n"
                "Shipped 98752 bytes of patches and whole files for 139347 bytes of changed and "
                "new files (70.9 %).\n",
            out_);
  // Sizes are enough here, as the content of the patches is tested by applying them elsewhere. The
  // two patch sizes depend on the compression, so a change there shows in this test.
  std::map<std::string, size_t> sizes;
  for (const auto& file : Tree(Out())) sizes[file.first] = file.second.size();
  EXPECT_EQ((std::map<std::string, size_t>{{"Loc.xml", 6},
                                           {"TarnUpdater.exe", 13},
                                           {"UpdaterScript.xml", 700},
                                           {"files/Orlith.pak", 98334},
                                           {"files/data/north.map", 11},
                                           {"files/readme.txt", 12},
                                           {"patches/Orlith.pak.bsdiff", 218},
                                           {"patches/data/level.dat.bsdiff", 177}}),
            sizes);
  // Without --release and --order the package cannot be refused on a newer
  // game: said on the error stream, which the summary leaves alone.
  EXPECT_NE(std::string::npos, err_.find("tarn-pack: warning: no --release and --order")) << err_;
}

// A release that adds folders and drops files: the copies make the folders
// and the deletes take the dropped files away, after the copies and before
// the application data; --keep-removed leaves them, for games whose players
// add files of their own.
TEST_F(PackTest, RemovedFilesAreDeletedAndNewFoldersMade) {
  // Both passes use the same files, so the option alone accounts for any difference between them.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--keep-removed" : "deleting");
    // A fresh folder for each pass, as the second could not write into the package of the first.
    TearDown();
    SetUp();
    Write(Old() / "game.bin", "1.0");
    Write(New() / "game.bin", "1.1");
    Write(New() / "dlc" / "maps" / "north.map", "map north");
    Write(Old() / "data" / "keep.pak", "kept");
    Write(New() / "data" / "keep.pak", "kept");
    Write(Old() / "data" / "old.pak", "gone");
    Write(Old() / "intro.vid", "gone");
    // Every file of this folder goes: the folder is left, empty.
    Write(Old() / "maps" / "Tom & Jerry's.map", "gone");
    std::vector<std::string> options = {"--delete-appdata", "shadercache.bin"};
    if (keep) options.push_back("--keep-removed");
    ASSERT_EQ(0, PackFolders(options)) << err_;

    const fs::path install = root_ / "install";
    CopyTree(Old(), install);
    std::vector<std::string> actions = {"copy dlc\\maps\\north.map", "copy game.bin"};
    // Starts from the new folder. With --keep-removed the three dropped files are added, because
    // nothing takes them from the installation.
    std::map<std::string, std::string> expected = Tree(New());
    if (keep) {
      expected["data/old.pak"] = expected["intro.vid"] = expected["maps/Tom & Jerry's.map"] = "gone";
    } else {
      // The deletes come after every copy, in the same order as the files themselves.
      actions.insert(actions.end(), {"delete data\\old.pak", "delete intro.vid",
                                     "delete maps\\Tom & Jerry's.map"});
    }
    // Install runs first and changes the folder; the next check looks at the result.
    EXPECT_EQ(actions, Install(install).actions);
    EXPECT_EQ(expected, Tree(install));

    const std::string script = Read(Out() / "UpdaterScript.xml");
    EXPECT_NE(std::string::npos,
              script.find("  <action type=\"copy\" source=\"files\\dlc\\maps\\north.map\" "
                          "target=\"dlc\\maps\\north.map\" crc=\"" +
                          CrcText(Crc("map north")) + "\"/>\r\n"))
        << script;
    // The name is escaped for XML: "&" becomes "&amp;" and the apostrophe "&apos;". As one text,
    // the four lines also hold that the application data comes after the installed files.
    const std::string deletes =
        "  <action type=\"delete\" folder=\"install\" target=\"data\\old.pak\"/>\r\n"
        "  <action type=\"delete\" folder=\"install\" target=\"intro.vid\"/>\r\n"
        "  <action type=\"delete\" folder=\"install\" target=\"maps\\Tom &amp; Jerry&apos;s.map\"/>\r\n"
        "  <action type=\"delete\" folder=\"appdata\" target=\"shadercache.bin\"/>\r\n";
    // The two checks differ in reach: the first looks for the whole block of deletes, the second
    // makes sure that with --keep-removed not a single delete in the installation is left.
    EXPECT_EQ(!keep, script.find(deletes) != std::string::npos) << script;
    EXPECT_EQ(keep, script.find("folder=\"install\"") == std::string::npos) << script;

    const std::string list = "  data\\old.pak\n  intro.vid\n  maps\\Tom & Jerry's.map\n";
    // The same list appears in both passes under another heading, so a packager learns either way
    // which files have left the game.
    EXPECT_NE(std::string::npos,
              out_.find((keep ? "Removed from the game but kept by --keep-removed, so these stay "
                                "in the installation:\n"
                              : "Deleted from the installation by the update:\n") +
                        list))
        << out_;
    // The count of removed files is 3 in both passes: it tells what left the game, not what the
    // script deletes.
    EXPECT_NE(std::string::npos, out_.find("0 patched, 2 copied (1 new, 1 whole), 1 unchanged, 3 removed."))
        << out_;
  }
}

std::string HexSha256(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return Sha256Hex(hash.Finish());
}

// A file that goes whole is shipped as zstd frames where that is smaller:
// the copy names the frames, says how they are coded, and carries the
// checksums of the file it writes, with the frames' own SHA-256; a file that
// does not shrink (noise) goes as it is. Past a frame's 64 MiB the file is
// several frames, each decoded alone.
TEST_F(PackTest, WholeFilesShippedCompressedWhereThatIsSmaller) {
  // Ends just past 64 MiB, so the content needs a second frame and the decoding loop in
  // CopiedContent takes more than one turn.
  std::string text;
  while (text.size() < (size_t(64) << 20) + 5000)
    text += "record " + std::to_string(text.size() % 9973) + " of the northern passes;";
  Write(New() / "data" / "world.pak", text);
  // Takes the top byte of a 64-bit state for each byte, which leaves nothing for the compressor to
  // gain. The file must therefore be shipped as it is.
  std::string noise(3000, '\0');
  uint64_t state = 5;
  for (char& byte : noise) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = char(state >> 56);
  }
  Write(New() / "noise.bin", noise);
  // Unchanged, so it appears in no action, but the old folder has a file in it and the comparison
  // at the end covers one that was left alone.
  Write(Old() / "readme.txt", "1.0");
  Write(New() / "readme.txt", "1.0");

  ASSERT_EQ(0, PackFolders()) << err_;

  const std::string script = Read(Out() / "UpdaterScript.xml");
  const std::string packed = Read(Out() / "files" / "data" / "world.pak.zst");
  // The text repeats itself with only small numbers changing, so a tenth of its size is an easy
  // bound.
  EXPECT_LT(packed.size(), text.size() / 10);
  // Only the frames are shipped, not the plain file beside them.
  EXPECT_FALSE(fs::exists(Out() / "files" / "data" / "world.pak"));
  // Two hashes with different subjects: sha256 is that of the file written, packedSha256 that of
  // the frames as shipped.
  EXPECT_NE(std::string::npos,
            script.find("<action type=\"copy\" source=\"files\\data\\world.pak.zst\" "
                        "target=\"data\\world.pak\" crc=\"" + CrcText(Crc(text)) +
                        "\" sha256=\"" + HexSha256(text) +
                        "\" compression=\"zstd\" packedSha256=\"" + HexSha256(packed) +
                        "\"/>"))
      << script;
  // The closing "/>" straight after the crc shows that a file shipped as it is carries neither a
  // compression nor a SHA-256.
  EXPECT_NE(std::string::npos,
            script.find("<action type=\"copy\" source=\"files\\noise.bin\" target=\"noise.bin\" "
                        "crc=\"" + CrcText(Crc(noise)) + "\"/>"))
      << script;
  const fs::path install = root_ / "install";
  CopyTree(Old(), install);
  Install(install);
  // A plain comparison, since printing the difference could put more than 64 MiB on the screen.
  EXPECT_TRUE(Tree(install) == Tree(New()));
  // The report counts the bytes shipped, not the file's.
  EXPECT_NE(std::string::npos, out_.find("Shipped " + std::to_string(packed.size() + noise.size()) + " bytes"))
      << out_;
}

// A file rewritten from end to end patches to about what its frames take:
// it goes whole as frames, which any installed copy of it takes, where they
// are no larger than the patch. A file changed a little is still patched.
TEST_F(PackTest, AFileRewrittenWholeGoesAsFramesWhereTheyAreNoLargerThanItsPatch) {
  // Each entry has at least 23 characters, so i stays below 8700 and i * 104729 below 911 million,
  // well within an int. The remainders jump about, so neighbouring entries have little in common.
  std::string before, after;
  for (int i = 0; before.size() < 200000; ++i) {
    before += "entry " + std::to_string(i * 7919 % 100003) + " of the old map;";
    after += "line " + std::to_string(i * 104729 % 99991) + " of the western reaches;";
  }
  Write(Old() / "map.txt", before);
  Write(New() / "map.txt", after);
  // The counterpart: Revise changes one byte in 4093 and adds a block, so the patch stays far
  // below what the frames would take.
  const std::string bytes = GameBytes(7, 300000);
  Write(Old() / "data.pak", bytes);
  Write(New() / "data.pak", Revise(bytes));

  ASSERT_EQ(0, PackFolders()) << err_;

  const std::string script = Read(Out() / "UpdaterScript.xml");
  EXPECT_TRUE(fs::exists(Out() / "files" / "map.txt.zst")) << script;
  EXPECT_FALSE(fs::exists(Out() / "patches" / "map.txt.bsdiff"));
  // The checksum is that of the new content, though the file shipped holds frames.
  EXPECT_NE(std::string::npos, script.find("target=\"map.txt\" crc=\"" + CrcText(Crc(after))))
      << script;
  EXPECT_TRUE(fs::exists(Out() / "patches" / "data.pak.bsdiff")) << script;
  EXPECT_FALSE(fs::exists(Out() / "files" / "data.pak.zst"));
  const fs::path install = root_ / "install";
  CopyTree(Old(), install);
  Install(install);
  // Both ways of shipping must end in the same tree, so the choice between them only concerns
  // size.
  EXPECT_TRUE(Tree(install) == Tree(New()));
}

// Files packed on several jobs end in any order: the update and the report
// are the same as with one.
TEST_F(PackTest, TheUpdateIsTheSameWhateverTheNumberOfJobs) {
  // The remainder of i by 4 decides the fate of a file: 0 is revised, 1 unchanged, 2 only in the
  // old folder and 3 only in the new one. With twelve files that makes three of each.
  for (int i = 0; i < 12; ++i) {
    const std::string name = "data/part" + std::to_string(i) + ".pak";
    // Sizes that differ, so that the largest-first order is not the plan's.
    const std::string bytes = GameBytes(uint32_t(100 + i), size_t(4000 + (i * 7919) % 60000));
    if (i % 4 != 3) Write(Old() / name, bytes);
    if (i % 4 != 2) Write(New() / name, i % 4 == 1 ? bytes : Revise(bytes));
  }
  // The text is so short that a patch would be larger, so it goes whole. This is the fourth copy
  // in the summary.
  Write(Old() / "readme.txt", "Orlith 1.0\r\n");
  Write(New() / "readme.txt", "Orlith 1.1\r\n");

  ASSERT_EQ(0, PackFolders({"--jobs", "1"})) << err_;
  // The run with one job is the yardstick: its files and its summary are compared byte for byte
  // with the later runs.
  const std::map<std::string, std::string> one = Tree(Out());
  const std::string report = out_;
  // 16 is more than the ten files of the new folder, so some jobs have nothing to do.
  for (const char* jobs : {"3", "16"}) {
    SCOPED_TRACE(jobs);
    // The same OUT_DIR is used again because its path is printed in the summary. Another folder
    // would make the reports differ.
    fs::remove_all(Out());
    ASSERT_EQ(0, PackFolders({std::string("--jobs=") + jobs})) << err_;
    EXPECT_TRUE(one == Tree(Out()));
    // Only the summary is compared. The progress on the error stream is left out, as it may depend
    // on timing.
    EXPECT_EQ(report, out_);
  }
  EXPECT_NE(std::string::npos, out_.find("3 patched, 4 copied (3 new, 1 whole), 3 unchanged, 3 removed."))
      << out_;
  const fs::path install = root_ / "install";
  CopyTree(Old(), install);
  Install(install);
  EXPECT_EQ(Tree(New()), Tree(install));
}

// Every patch in the format asked for, the zstd one unless told; the script
// is the same for both, the updater telling them apart by their first bytes.
TEST_F(PackTest, PatchesAreInTheFormatAskedFor) {
  Write(Old() / "Orlith.pak", GameBytes(7, 30000));
  Write(New() / "Orlith.pak", Revise(GameBytes(7, 30000)));
  Write(Old() / "data" / "level.dat", GameBytes(8, 20000));
  Write(New() / "data" / "level.dat", Revise(GameBytes(8, 20000)));
  // The first row gives no option and must match the second, which names the default.
  const struct {
    std::vector<std::string> options;
    std::string magic;
  } cases[] = {{{}, "TARNZST1"}, {{"--format", "zstd"}, "TARNZST1"}, {{"--format=bsdiff40"}, "BSDIFF40"}};
  std::string script;
  // The old and new folders stay as they are through all rows; only the package and the
  // installation are made again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magic);
    fs::remove_all(Out());
    ASSERT_EQ(0, PackFolders(c.options)) << err_;
    int patches = 0;
    for (const auto& file : Tree(Out())) {
      // rfind with position 0 matches only at the start, so this skips all files outside patches/.
      if (file.first.rfind("patches/", 0) != 0) continue;
      ++patches;
      EXPECT_EQ(c.magic, file.second.substr(0, 8)) << file.first;
    }
    // Guards the loop above, which would pass without checking anything if no patch had been
    // shipped.
    EXPECT_EQ(2, patches);
    // The first row's script is kept, and each later one must equal it.
    if (script.empty()) script = Read(Out() / "UpdaterScript.xml");
    EXPECT_EQ(script, Read(Out() / "UpdaterScript.xml"));
    const fs::path install = root_ / "install";
    // CopyTree does not write over files, so the installation of the row before has to go first.
    fs::remove_all(install);
    CopyTree(Old(), install);
    Install(install);
    EXPECT_EQ(Tree(New()), Tree(install));
  }
}

// Whole new versions of patched files, for installations whose copy is
// neither version: all of them, or those of at least a size (the bound counts).
TEST_F(PackTest, FullFilesShipPatchedFilesWholeAsWell) {
  // The new versions are made first because their sizes serve as bounds below: 98334 bytes for the
  // pak and 40990 for the level, 139324 together.
  const std::string pak = Revise(GameBytes(7, 96 * 1024)), level = Revise(GameBytes(11, 40 * 1024));
  const std::string pakSize = std::to_string(pak.size());
  // One row per spelling of the options. The third row sets the bound one byte above the larger
  // file, which then no longer counts. The last gives 40k, or 40960 bytes, which the level passes
  // by 30 bytes, and shows that a small letter is accepted.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> actions;
    const char* summary;  // nullptr: no whole files, no line about them
  } const cases[] = {
      {{"--full-files"},
       {"patch data\\level.dat whole files\\data\\level.dat",
        "patch Orlith.pak whole files\\Orlith.pak", "copy readme.txt"},
       "2 of the patched files, 139324 bytes"},
      {{"--full-files-above", pakSize},
       {"patch data\\level.dat", "patch Orlith.pak whole files\\Orlith.pak", "copy readme.txt"},
       "1 of the patched files, 98334 bytes"},
      {{"--full-files-above=" + std::to_string(pak.size() + 1)},
       {"patch data\\level.dat", "patch Orlith.pak", "copy readme.txt"},
       nullptr},
      {{"--full-files-above", "40k"},
       {"patch data\\level.dat whole files\\data\\level.dat",
        "patch Orlith.pak whole files\\Orlith.pak", "copy readme.txt"},
       "2 of the patched files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    TearDown();
    SetUp();
    Write(Old() / "Orlith.pak", GameBytes(7, 96 * 1024));
    Write(New() / "Orlith.pak", pak);
    Write(Old() / "data" / "level.dat", GameBytes(11, 40 * 1024));
    Write(New() / "data" / "level.dat", level);
    // A new file is copied whole in any case, so it must not be counted among the patched files
    // that also go whole.
    Write(New() / "readme.txt", "new");
    ASSERT_EQ(0, PackFolders(c.options)) << err_;

    const fs::path install = root_ / "install";
    CopyTree(Old(), install);
    // Install also checks that each whole file named in the script equals the new version.
    EXPECT_EQ(c.actions, Install(install).actions);
    EXPECT_EQ(Tree(New()), Tree(install));
    const std::string line = "Also shipped whole, for installed files that cannot be patched: ";
    if (c.summary) {
      EXPECT_NE(std::string::npos, out_.find(line + c.summary)) << out_;
    } else {
      EXPECT_EQ(std::string::npos, out_.find(line)) << out_;
      // Without the line in the summary, the file itself must be missing too.
      EXPECT_FALSE(fs::exists(Out() / "files" / "Orlith.pak"));
    }
    // The whole files count in the shipped total.
    uint64_t shippedBytes = 0;
    // Adds up what is really in the package, leaving out the updater, Loc.xml and the script, and
    // expects the same total in the summary.
    for (const auto& file : Tree(Out()))
      if (file.first.rfind("patches/", 0) == 0 || file.first.rfind("files/", 0) == 0)
        shippedBytes += file.second.size();
    EXPECT_NE(std::string::npos, out_.find("Shipped " + std::to_string(shippedBytes) + " bytes"))
        << out_;
  }
}

// Windows folders ignore case: a name whose case changed is the same file, and
// a new file may go into an existing folder spelt in another case.
TEST_F(PackTest, NamesThatDifferOnlyInCaseAreTheSameFile) {
  // The old and the new folder spell these names differently, so a packer that compared them
  // exactly would delete the old file and ship a new one.
  Write(Old() / "Readme.TXT", "Orlith 1.0");
  Write(New() / "readme.txt", "Orlith 1.1");
  Write(Old() / "Data" / "Same.bin", "unchanged");
  Write(New() / "data" / "same.bin", "unchanged");
  Write(New() / "data" / "north.map", "map");
  // Case beyond ASCII, as Windows folds it.
  Write(Old() / fs::u8path(u8"Карты/Север.map"), "north 1.0");
  Write(New() / fs::u8path(u8"карты/север.map"), "north 1.1");

  ASSERT_EQ(0, PackFolders()) << err_;
  const fs::path install = root_ / "install";
  CopyTree(Old(), install);
  // No delete for Readme.TXT: on Windows it would take away the readme.txt just copied. Same.bin
  // needs no action, although its folder and its name are spelt in a new way.
  EXPECT_EQ((std::vector<std::string>{"copy data\\north.map", "copy readme.txt",
                                      u8"copy карты\\север.map"}),
            Install(install).actions);
  // Only north.map is new. The two changed files count as whole copies, and nothing counts as
  // removed.
  EXPECT_NE(std::string::npos, out_.find("0 patched, 3 copied (1 new, 2 whole), 1 unchanged, 0 removed."))
      << out_;
  // The summary lists the new spelling because the update does not rename: the installed file
  // keeps the old one. For the same reason the trees are not compared here.
  EXPECT_NE(std::string::npos, out_.find("  Data\\Same.bin -> data\\same.bin\n")) << out_;
  EXPECT_NE(std::string::npos, out_.find("  Readme.TXT -> readme.txt\n")) << out_;
  EXPECT_NE(std::string::npos, out_.find(u8"  Карты\\Север.map -> карты\\север.map\n")) << out_;
}

// A release whose folders and files have names beyond ASCII (Cyrillic, CJK,
// beyond the Basic Multilingual Plane), changed, new, unchanged and removed,
// packed and installed through the engine; once more with every path past
// Windows' old limit of 260 characters.
TEST_F(PackTest, NamesBeyondAsciiAndLongPathsGoThrough) {
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "past 260 characters" : "short paths");
    TearDown();
    SetUp();
    if (deep) {
      // Four folder names of 70 characters make 280 even before the scratch folder in front of
      // them is counted.
      for (int i = 0; i < 4; ++i) root_ /= fs::u8path(std::string(70, char('a' + i)));
      // Makes the tool and game folders again under the deeper root_. Those SetUp made at the top
      // stay there unused until TearDown removes them.
      Prepare();
    }
    // Large enough to be patched, so names beyond ASCII go through the patch engine as well as
    // through a copy and a delete.
    const std::string level = GameBytes(21, 64 * 1024), map = GameBytes(22, 48 * 1024);
    Write(Old() / fs::u8path(u8"Игра/уровень.dat"), level);
    Write(New() / fs::u8path(u8"Игра/уровень.dat"), Revise(level));
    Write(Old() / fs::u8path(u8"données/carte.pak"), map);
    Write(New() / fs::u8path(u8"données/carte.pak"), Revise(map));
    Write(New() / fs::u8path(u8"游戏/地图.pak"), "new map");
    Write(Old() / fs::u8path(u8"🎮 saves/слот 1.sav"), "kept");
    Write(New() / fs::u8path(u8"🎮 saves/слот 1.sav"), "kept");
    Write(Old() / fs::u8path(u8"старое.cfg"), "gone");

    ASSERT_EQ(0, PackFolders()) << err_;
    const fs::path install = root_ / "install";
    CopyTree(Old(), install);
    // Accented Latin comes before Cyrillic and Cyrillic before CJK, the order of their code
    // points. The delete follows at the end as usual.
    EXPECT_EQ((std::vector<std::string>{u8"patch données\\carte.pak", u8"patch Игра\\уровень.dat",
                                        u8"copy 游戏\\地图.pak", u8"delete старое.cfg"}),
              Install(install).actions);
    EXPECT_EQ(Tree(New()), Tree(install));
    // The names stand in the script as UTF-8 text, not as character references.
    EXPECT_NE(std::string::npos,
              Read(Out() / "UpdaterScript.xml")
                  .find(u8"<action type=\"copy\" source=\"files\\游戏\\地图.pak\" target=\"游戏\\地图.pak\""));
    EXPECT_NE(std::string::npos,
              out_.find(u8"Deleted from the installation by the update:\n  старое.cfg\n")) << out_;
    EXPECT_NE(std::string::npos, out_.find("2 patched, 1 copied (1 new, 0 whole), 1 unchanged, 1 removed."))
        << out_;
  }
}

// Every name the updater cannot carry is told at once, each as it is, and
// nothing is written.
TEST_F(PackTest, EveryNameProblemIsToldAtOnce) {
  // One way a name can go wrong, with the text the error must contain. All rows are made in the
  // same two folders, so each needs names that no other row uses.
  struct Problem {
    const char* what;
    std::function<void(PackTest&)> make;
    std::string message;
    bool onWindows;  // whether Windows can make such names at all
  };
  // Built after SetUp, so the messages can hold the real paths of this test's folders.
  const std::vector<Problem> problems = {
      {"one name in two Unicode forms",
       [](PackTest& t) {
         Write(t.New() / fs::u8path(u8"caf\u00e9.txt"), "composed");
         Write(t.New() / fs::u8path(u8"cafe\u0301.txt"), "decomposed");
       },
       "(caf\\u00E9.txt), the same name in two Unicode forms: Windows keeps them apart", true},
      {"a folder copied with its name decomposed",
       [](PackTest& t) {
         Write(t.Old() / fs::u8path(u8"donn\u00e9es/carte.pak"), "1.0");
         Write(t.New() / fs::u8path(u8"donne\u0301es/carte.pak"), "1.1");
       },
       u8"'donne\u0301es' (donne\\u0301es) in " + New().u8string() + u8" is 'donn\u00e9es' "
           "(donn\\u00E9es) in " + Old().u8string() + " in another Unicode form",
       true},
      {"a file where a folder was",
       [](PackTest& t) {
         Write(t.Old() / "dlc", "x");
         Write(t.New() / "dlc" / "north.map", "x");
       },
       "'dlc/north.map' in " + New().u8string() + " lies in the folder 'dlc', which is a file in",
       true},
      {"case beyond ASCII",
       [](PackTest& t) {
         Write(t.New() / fs::u8path(u8"Ärger.txt"), "a");
         Write(t.New() / fs::u8path(u8"ärger.txt"), "b");
       },
       u8"holds 'Ärger.txt' and 'ärger.txt', names that differ only in case", false},
      {"a device", [](PackTest& t) { WriteExact(t.New() / "data" / "aux.txt", "x"); },
       "'data/aux.txt' in " + New().u8string() + " cannot be carried by the updater: it names a device",
       true},
      // Beside the name Windows would trim it to, which is not taken for it.
      {"a trailing dot",
       [](PackTest& t) {
         WriteExact(t.New() / "notes.", "x");
         Write(t.New() / "notes", "y");
       },
       "'notes.' in " + New().u8string() + " cannot be carried by the updater: it has a name ending",
       true},
      {"not UTF-8", [](PackTest& t) { Write(t.New() / "bad\xff.dat", "x"); },
       "'bad\\xFF.dat' in " + New().u8string() + " cannot be carried by the updater: it is not valid UTF-8",
       false},
  };
  // A sound change beside the bad names, so there is something to pack if they do not stop the
  // command.
  Write(Old() / "game.bin", "1.0");
  Write(New() / "game.bin", "1.1");
  // Counts the rows really made, as the last message gives their number: seven, or five on
  // Windows, where two of the kinds cannot be made.
  size_t made = 0;
  for (const Problem& problem : problems) {
#ifdef _WIN32
    if (!problem.onWindows) continue;
#endif
    problem.make(*this);
    ++made;
  }
  // One run for all rows: the command must go on looking after the first bad name.
  EXPECT_EQ(1, PackFolders()) << err_;
  for (const Problem& problem : problems) {
#ifdef _WIN32
    if (!problem.onWindows) continue;
#endif
    EXPECT_NE(std::string::npos, err_.find(problem.message)) << problem.what << "\n" << err_;
  }
  EXPECT_NE(std::string::npos,
            err_.find("tarn-pack: " + std::to_string(made) +
                      " names above cannot be carried by the updater; nothing was written\n"))
      << err_;
  // Everything here is an error. Not even the warning about a missing --release and --order may
  // stand among the messages.
  EXPECT_EQ(std::string::npos, err_.find("warning")) << err_;
  // Neither OUT_DIR nor a working folder beside it may have been made.
  EXPECT_EQ((std::set<std::string>{"new", "old", "tool"}), RootEntries());
}

// A file that is the same in both folders is left as it is, whatever its
// name, so a name the updater could not carry is only a warning there; a
// removed file whose name Windows could not hold is on no installation, and
// is not deleted. Once such a file changes or goes, it is refused.
TEST_F(PackTest, AFileThatDoesNotChangeNeverBlocksAPackage) {
  const std::string composed = u8"caf\u00e9.txt", decomposed = u8"cafe\u0301.txt";
  // Starts with the pair that every platform can hold. The names added below need a file system
  // that tells case apart and knows no device names.
  std::vector<std::string> same = {composed, decomposed};
#ifndef _WIN32
  same.insert(same.end(), {"data/aux.txt", "COM1/readme.txt", u8"Ärger.txt", u8"ärger.txt"});
#endif
  // Looks up Old() and New() at each call, so it also fills the fresh folders made further down.
  const auto makeFolders = [&] {
    for (const std::string& name : same) {
      // The content holds the name, so each file differs from the others but is the same in both
      // folders.
      Write(Old() / fs::u8path(name), "same " + name);
      Write(New() / fs::u8path(name), "same " + name);
    }
#ifndef _WIN32
    Write(Old() / "notes.", "on no installation");
#endif
    Write(Old() / "game.bin", "1.0");
    Write(New() / "game.bin", "1.1");
  };
  makeFolders();
  ASSERT_EQ(0, PackFolders()) << err_;
  const fs::path install = root_ / "install";
  CopyTree(Old(), install);
  // Neither the troublesome names nor "notes.", which is gone from the new folder, leads to an
  // action.
  EXPECT_EQ((std::vector<std::string>{"copy game.bin"}), Install(install).actions);
  EXPECT_NE(std::string::npos,
            out_.find("0 patched, 1 copied (0 new, 1 whole), " + std::to_string(same.size()) +
                      " unchanged, 0 removed."))
      << out_;
  // The warnings are compared nearly whole, as they must say both what is wrong with a name and
  // why the update can go on.
  std::vector<std::string> warnings = {
      "tarn-pack: warning: " + Old().u8string() + " and " + New().u8string() + " both hold '" + decomposed + "' (cafe\\u0301.txt) and '" +
      composed + "' (caf\\u00E9.txt), the same name in two Unicode forms: Windows keeps them apart, "
                 "but no player can tell which is which; all they hold is the same in both "
                 "folders, so the update leaves them as they are\n"};
#ifndef _WIN32
  warnings.insert(
      warnings.end(),
      {"tarn-pack: warning: " + Old().u8string() + " and " + New().u8string() + " both hold '" +
           u8"Ärger.txt' and 'ärger.txt', names that differ only in case",
       "tarn-pack: warning: 'COM1' in " + New().u8string() +
           " cannot be carried by the updater: it names a device; every file in it is the same in "
           "both folders, so the update leaves them as they are\n",
       "tarn-pack: warning: 'data/aux.txt' in " + New().u8string() +
           " cannot be carried by the updater: it names a device; it is the same in both folders, "
           "so the update leaves it as it is\n",
       "tarn-pack: warning: 'notes.' in " + Old().u8string() + ", gone from " + New().u8string() +
           ", cannot be carried by the updater: it has a name ending in a dot or a space; "
           "Windows cannot hold such a name, so no installation has it to delete: "
           "the update leaves it out\n"});
#endif
  for (const std::string& warning : warnings)
    EXPECT_NE(std::string::npos, err_.find(warning)) << warning << "\n" << err_;

  // One step that turns a harmless name into a real problem. Each row begins again from folders
  // that would pack with warnings only.
  struct Change {
    const char* name;  // the file changed, or removed from NEW_DIR
    bool remove;
    std::string message;  // "NEW" stands for NEW_DIR
  };
  // Changing one of the pair is enough: the update would have to write one of two names that no
  // player can tell apart.
  std::vector<Change> changes = {
      {u8"cafe\u0301.txt", false, "(caf\\u00E9.txt), the same name in two Unicode forms"}};
#ifndef _WIN32
  changes.insert(changes.end(),
                 {{"data/aux.txt", false, "'data/aux.txt' in NEW cannot be carried"},
                  {"COM1/readme.txt", false, "'COM1' in NEW cannot be carried"},
                  {u8"ärger.txt", false, "names that differ only in case"},
                  // Its delete would take the other with it.
                  {u8"Ärger.txt", true, "names that differ only in case"}});
#endif
  // One run for each row, so that an error can come only from the change just made.
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    TearDown();
    SetUp();
    makeFolders();
    if (change.remove)
      fs::remove(New() / fs::u8path(change.name));
    else
      Write(New() / fs::u8path(change.name), "changed");
    EXPECT_EQ(1, PackFolders()) << err_;
    std::string message = change.message;
    // The real path is put in here because each SetUp makes another scratch folder, so it is not
    // known when the table is built.
    if (message.find("NEW") != std::string::npos)
      message.replace(message.find("NEW"), 3, New().u8string());
    const size_t at = err_.find(message);
    // ASSERT, because the position is used below to find the start of the line.
    ASSERT_NE(std::string::npos, at) << err_;
    // Refused, not warned of.
    const size_t line = err_.rfind('\n', at);
    // Looks at how the line with the message begins. If no line break comes before it, the message
    // stands on the first line, which starts at 0.
    EXPECT_EQ(0u, err_.compare(line == std::string::npos ? 0 : line + 1, 11, "tarn-pack: ")) << err_;
    // A warning begins with the same 11 characters, so it takes the longer prefix of 20 to tell
    // the two apart.
    EXPECT_NE(0u, err_.compare(line == std::string::npos ? 0 : line + 1, 20, "tarn-pack: warning: ")) << err_;
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// One kind of bad input with the answer expected. The exit code is 1 where the folders or files
// are at fault and 2 where the command line is.
struct BadInput {
  const char* name;
  // May be null, when the arguments alone make the case.
  std::function<void(PackTest&)> setUp;
  // A plain function pointer, so it takes Folders or a lambda without captures. It is called after
  // setUp and reads the paths of the current scratch folder.
  std::vector<std::string> (*arguments)(const PackTest&);
  int exitCode;
  const char* message;
};

std::vector<std::string> Folders(const PackTest& test) {
  return {test.Old().string(), test.New().string(), test.Out().string()};
}

TEST_F(PackTest, RefusesBadInputAndWritesNothing) {
  const std::vector<BadInput> cases = {
      {"missing OLD_DIR", [](PackTest& t) { fs::remove_all(t.Old()); }, Folders, 1,
       "old does not exist"},
      {"NEW_DIR a file", [](PackTest& t) { fs::remove_all(t.New()); Write(t.New(), "x"); }, Folders,
       1, "is not a folder"},
      {"OUT_DIR inside OLD_DIR", nullptr,
       [](const PackTest& t) {
         // The package would become part of the old release it is compared with.
         return std::vector<std::string>{t.Old().string(), t.New().string(),
                                         (t.Old() / "update").string()};
       },
       1, "must lie outside"},
      {"OUT_DIR is NEW_DIR by another spelling", nullptr,
       [](const PackTest& t) {
         // Leads through old/.. to the new folder and ends in a separator, so comparing the paths
         // as text would miss that it is the same folder.
         return std::vector<std::string>{t.Old().string(), t.New().string(),
                                         (t.Old() / ".." / "new" / "").string()};
       },
       1, "must lie outside"},
      {"OUT_DIR holds OLD_DIR", nullptr,
       [](const PackTest& t) {
         // The other way round: here the old and new folders lie inside OUT_DIR.
         return std::vector<std::string>{t.Old().string(), t.New().string(), t.root_.string()};
       },
       1, "must lie outside"},
      {"report inside OUT_DIR", nullptr,
       [](const PackTest& t) {
         // The report would take the name of a file the package itself writes.
         return std::vector<std::string>{"--report", (t.Out() / "UpdaterScript.xml").string(),
                                         t.Old().string(), t.New().string(), t.Out().string()};
       },
       1, "must lie outside"},
      {"report inside NEW_DIR", nullptr,
       [](const PackTest& t) {
         return std::vector<std::string>{"--report", (t.New() / "report.json").string(),
                                         t.Old().string(), t.New().string(), t.Out().string()};
       },
       1, "must lie outside"},
      {"OUT_DIR not empty", [](PackTest& t) { Write(t.Out() / "old-update.txt", "x"); }, Folders, 1,
       "already exists and is not an empty folder"},
      {"OUT_DIR's parent missing", nullptr,
       [](const PackTest& t) {
         return std::vector<std::string>{t.Old().string(), t.New().string(),
                                         (t.root_ / "nowhere" / "out").string()};
       },
       1, "does not exist"},
      {"new file in a folder that is an old file",
       [](PackTest& t) {
         // An old installation has a file where the update needs a folder, so the copy could not
         // make its target.
         Write(t.Old() / "dlc", "x");
         Write(t.New() / "dlc" / "maps" / "north.map", "x");
       },
       Folders, 1, "lies in the folder 'dlc', which is a file in"},
      {"new file where the old folder has a folder",
       [](PackTest& t) {
         // The reverse: the update would have to put a file where an installation has a folder.
         Write(t.Old() / "data" / "a.bin", "x");
         Write(t.New() / "data", "x");
       },
       Folders, 1, "is a folder in"},
      {"device name", [](PackTest& t) { Write(t.New() / "data" / "aux.txt", "x"); }, Folders, 1,
       "names a device"},
      {"name Windows drops a dot of", [](PackTest& t) { Write(t.New() / "notes.", "x"); }, Folders,
       1, "ending in a dot or a space"},
      {"character Windows refuses", [](PackTest& t) { Write(t.New() / "what?.txt", "x"); },
       Folders, 1, "contains '?'"},
      {"names differing only in case", [](PackTest& t) {
         Write(t.Old() / "Readme.txt", "a");
         Write(t.Old() / "README.TXT", "b");
       }, Folders, 1, "differ only in case"},
      {"folders differing only in case", [](PackTest& t) {
         Write(t.New() / "data" / "a.bin", "a");
         Write(t.New() / "Data" / "b.bin", "b");
       }, Folders, 1, "differ only in case"},
      {"updater missing beside the tool", [](PackTest& t) { fs::remove(t.Updater()); },
       [](const PackTest& t) {
         // --loc is given, so only the updater is looked for beside the tool, where setUp has
         // removed it.
         return std::vector<std::string>{"--loc", t.Loc().string(), t.Old().string(),
                                         t.New().string(), t.Out().string()};
       },
       1, "TarnUpdater.exe was not found at "},
      {"Loc.xml given but missing", nullptr,
       [](const PackTest& t) {
         // A file named on the command line must exist; the Loc.xml lying beside the tool is not
         // taken in its place.
         return std::vector<std::string>{"--updater", t.Updater().string(), "--loc",
                                         (t.root_ / "tool" / "Loc-fr.xml").string(),
                                         t.Old().string(), t.New().string(), t.Out().string()};
       },
       1, "Loc.xml was not found at "},
      {"appdata delete climbing out", nullptr,
       [](const PackTest& t) {
         // The delete would reach a file outside the application data folder.
         std::vector<std::string> a = {"--delete-appdata", "..\\saves\\slot1.sav"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "climbs out"},
      {"language twice", nullptr,
       [](const PackTest& t) {
         // One of each spelling, so both must count as the same option.
         std::vector<std::string> a = {"--language", "german", "--language=french"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "--language given twice"},
      {"unknown option", nullptr,
       [](const PackTest& t) {
         std::vector<std::string> a = {"--fallback"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "tarn-pack: unknown option '--fallback' (try --help)\n"},
      {"--full-files-above without a number", nullptr,
       [](const PackTest& t) {
         // X is not one of the units the option takes.
         std::vector<std::string> a = {"--full-files-above", "12X"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "--full-files-above takes a size in bytes, or with K, M or G, not '12X'"},
      {"--full-files-above too large", nullptr,
       [](const PackTest& t) {
         // 17179869184 is 2^34 and G stands for 2^30, so the product is 2^64, one more than 64
         // bits can hold. Multiplied without a check it would wrap round to 0.
         std::vector<std::string> a = {"--full-files-above=17179869184G"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "--full-files-above takes a size"},
      {"--full-files twice", nullptr,
       [](const PackTest& t) {
         // The two options set the same thing and so exclude each other, although their names
         // differ.
         std::vector<std::string> a = {"--full-files", "--full-files-above", "1M"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "given more than once"},
      {"--jobs 0", nullptr,
       [](const PackTest& t) {
         // Zero is the first value below the range allowed.
         std::vector<std::string> a = {"--jobs", "0"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "--jobs takes a number of files to pack at once, from 1 to 9999, not '0'"},
      {"--jobs not a number", nullptr,
       [](const PackTest& t) {
         std::vector<std::string> a = {"--jobs=all"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "--jobs takes a number"},
      {"--format unknown", nullptr,
       [](const PackTest& t) {
         std::vector<std::string> a = {"--format", "bzip2"};
         for (const std::string& f : Folders(t)) a.push_back(f);
         return a;
       },
       2, "--format takes zstd or bsdiff40, not 'bzip2'"},
      {"two folders", nullptr,
       [](const PackTest& t) { return std::vector<std::string>{t.Old().string(), t.New().string()}; },
       2, "three folders are needed"},
  };
  for (const BadInput& bad : cases) {
    SCOPED_TRACE(bad.name);
    TearDown();
    SetUp();
    // Without the bad input these two files would make a valid package, so a refusal comes from
    // the case itself.
    Write(Old() / "game.bin", "1.0");
    Write(New() / "game.bin", "1.1");
#ifdef _WIN32
    // Windows cannot make these names; its folders ignore case.
    const std::string name = bad.name;
    if (name == "device name" || name == "name Windows drops a dot of" ||
        name == "character Windows refuses" || name.find("differing only in case") != std::string::npos)
      continue;
#endif
    if (bad.setUp) bad.setUp(*this);
    // In the case of a folder that is not empty, OUT_DIR is there beforehand and may stay.
    const bool outExisted = fs::exists(Out());
    // Taken after setUp, so the entries a case adds or removes itself are not held against the
    // command.
    const std::set<std::string> before = RootEntries();
    const std::vector<std::string> arguments = bad.arguments(*this);
    // Run with the defaults, because a row may take away the updater beside the tool or name the
    // files itself.
    EXPECT_EQ(bad.exitCode, Pack(arguments, true));
    EXPECT_NE(std::string::npos, err_.find(bad.message)) << err_;
    EXPECT_EQ(before, RootEntries());
    if (!outExisted) {
      EXPECT_FALSE(fs::exists(Out()));
    }
  }
}

// The tasks running at once never hold more than the budget together, one
// larger than it runs alone, the largest start first, and a failure skips the
// tasks after it in the list that have not started but not those before it.
TEST(PackJobsTest, KeepsToTheBudgetAndStopsAfterAFailure) {
  // A list of tasks with their memory, the limits and which tasks must have run. `failing` is the
  // index of the task that reports failure.
  struct Case {
    const char* name;
    std::vector<uint64_t> memory;
    unsigned jobs;
    uint64_t budget;
    size_t failing;  // SIZE_MAX: none
    std::vector<bool> ran;
  } const cases[] = {
      {"all fit", {1, 1, 1, 1, 1, 1}, 3, 100, SIZE_MAX, {true, true, true, true, true, true}},
      {"budget of two", {5, 5, 5, 5, 5}, 4, 10, SIZE_MAX, {true, true, true, true, true}},
      {"one above the budget", {3, 40, 3, 3}, 4, 10, SIZE_MAX, {true, true, true, true}},
      {"one job", {2, 9, 4}, 1, 100, SIZE_MAX, {true, true, true}},
      // One job, largest first: 3 (9) fails, so 4 and 5 never start; 0..2 still run.
      {"failure on one job", {1, 1, 1, 9, 1, 1}, 1, 100, 3, {true, true, true, true, false, false}},
      {"nothing to do", {}, 4, 10, SIZE_MAX, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tasks run on several threads, so everything they note below is changed only under this
    // lock.
    std::mutex mutex;
    uint64_t inUse = 0, peak = 0;
    size_t running = 0;
    bool aloneAboveBudget = true;
    // The order in which tasks began and were reported finished, by index in the list.
    std::vector<size_t> starts, finished;
    std::set<unsigned> slots;
    const std::vector<bool> ran = RunJobs(
        c.memory, c.jobs, c.budget,
        [&](size_t index, unsigned slot) {
          {
            const std::lock_guard<std::mutex> lock(mutex);
            starts.push_back(index);
            slots.insert(slot);
            inUse += c.memory[index];
            ++running;
            // Catches a large task that starts while others run. One that starts beside it is
            // caught by the peak instead: with 40 in use, a task of 3 brings it to 43, above the
            // budget of 10.
            if (c.memory[index] > c.budget && running > 1) aloneAboveBudget = false;
            // A task above the budget is left out here, since running alone it would exceed the
            // limit rightly.
            if (c.memory[index] <= c.budget) peak = std::max(peak, inUse);
          }
          // Keeps the task running long enough for others to overlap with it. It sleeps without
          // the lock, or no two tasks could run at once.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          const std::lock_guard<std::mutex> lock(mutex);
          inUse -= c.memory[index];
          --running;
          // False marks the task as failed.
          return index != c.failing;
        },
        [&](size_t index) { finished.push_back(index); });
    // A failed task counts as run; only those that did not start are false.
    EXPECT_EQ(c.ran, ran);
    EXPECT_LE(peak, c.budget);
    EXPECT_TRUE(aloneAboveBudget);
    // Each task that started must be reported as finished, the failed one included.
    EXPECT_EQ(starts.size(), finished.size());
    // Slots are numbered from 0, so with three jobs only 0, 1 and 2 may appear.
    for (const unsigned slot : slots) EXPECT_LT(slot, c.jobs);
    // One of the largest first (several may start at once when they tie).
    if (!starts.empty()) {
      // Compares the memory and not the index, so any of several equal tasks may be the first. An
      // empty list has no first task and is left out.
      EXPECT_EQ(*std::max_element(c.memory.begin(), c.memory.end()), c.memory[starts.front()]);
    }
  }
}

}  // namespace
