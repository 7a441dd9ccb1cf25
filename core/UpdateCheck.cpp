#include "core/UpdateCheck.h"

#include <tinyxml.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/ActionReader.h"
#include "core/FileContent.h"
#include "core/InstallFolders.h"
#include "core/ResultHash.h"
#include "core/RunJournal.h"
#include "core/TargetPath.h"
#include "core/Text.h"
#include "platform/Utf8.h"
#include "core/ZstdFrameWalk.h"
#include "patch/Format.h"

namespace {

// Every value of the script a problem names goes through here, so a broken
// name shows its bytes escaped rather than raw.
std::string Quoted(const std::string& text) { return "'" + ShownUtf8(text) + "'"; }

// A shipped file's name that is not UTF-8 names no file the system could look
// up. (A target's is the target rule's to refuse.)
bool IsBrokenName(const char* name) { return name != nullptr && !IsValidUtf8(name); }
std::string BrokenName(const std::string& action, const char* attribute, const char* name) {
  return action + " has a '" + attribute + "' that is not valid UTF-8: " + Quoted(name);
}

std::string CrcMismatch(const std::string& what, uint32_t found, uint32_t expected) {
  return what + Format(" has a CRC of 0x%.8x, was expecting 0x%.8x", found, expected);
}

class Checker {
 public:
  Checker(const UpdateEnvironment& environment, const std::string& installPath,
          ChecksumCache& checksums, const CheckScope& scope, CheckReport& report)
      : env_(environment),
        install_(installPath),
        checksums_(checksums),
        scope_(scope),
        report_(report) {}

  void Patch(const ScriptAction& action);
  void WorkingName(const std::string& temporary, uint32_t newCrc);
  void Copy(const ScriptAction& action);
  void DeleteInstalled(const ScriptAction& action);
  void DeleteAppData(const ScriptAction& action);
  void Space();

 private:
  uint64_t SizeOf(const std::string& path) {
    FileStamp stamp;
    return env_.files.Stamp(path, stamp) ? stamp.size : 0;
  }
  // The patch file's header, and whether its blocks fit in the file; the
  // new file's size on success.
  bool PatchFileUsable(const char* patchFile, uint64_t& newSize);
  bool ZstdBlocksUsable(const char* patchFile, const ZstdFrameWalk (&frames)[3], const uint64_t (&ends)[3],
                        bool extraReached);
  bool WholeFileUsable(const char* fullFile, uint32_t newCrc);
  // A copy's zstd source: whole frames, one after another to the file's
  // end, each with its content size and a window the decoder takes; their
  // decoded size on success. Said as a problem otherwise: nothing changes.
  bool FramesUsable(const char* source, uint64_t& decodedSize);
  // Hashed and held first where the script gives a hash; false, said, when
  // it is not the file the publisher shipped.
  bool Shipped(const char* what, const char* path, const char* hashText) {
    if (scope_.shipped == nullptr) return true;
    const size_t before = report_.problems.size();
    const bool usable = scope_.shipped->Use(what, path, hashText, report_.problems);
    if (report_.problems.size() > before) report_.alreadyApplied = false;
    return usable;
  }
  // A problem, naming the link, when `path` or a folder on its way leads out
  // of the game's folders: nothing may be changed there.
  bool LeadsOutside(const char* what, const char* target, const std::string& path);

  // A file of `size` bytes the run writes in the install folder, to take
  // the place of `target` (relative to it) or to stand where none was.
  void Written(const char* target, uint64_t size, const char* working);
  // A file the run sets aside in the undo folder (an install delete's).
  void SetAside(const char* target);

  const UpdateEnvironment& env_;
  const std::string& install_;
  ChecksumCache& checksums_;
  const CheckScope& scope_;
  CheckReport& report_;
  // What the run will write beyond today's files. The old content of every
  // file the run replaces or deletes in the install folder is kept until the
  // run ends, so nothing it frees counts before then: the sum is the peak.
  // Each file takes whole allocation units, which are known only once the
  // drive is asked: the sizes are kept until then.
  std::vector<uint64_t> written_;
  // The install drive's file system, asked once a file of 4 GiB is due.
  bool formatAsked_ = false;
  std::string volumeFormat_;
  // The most the journal's lines for these changes take, and the names the
  // undo folder gets.
  uint64_t journalBytes_ = 0;
  uint64_t undoNames_ = 0;
  // Folders copies make, each a unit of its own on some volumes.
  std::set<std::string> madeFolders_;
};

// The journal's first line and what a run may still add to its last; far
// more than either takes.
constexpr uint64_t kJournalHeaderRoom = 256;
// The longest name a backup or a working file in the undo folder can have.
const char kWidestUndoName[] = "999999999.old";
// What a name takes in its folder's list at most: 112 bytes in an NTFS index
// for one of 13 characters, 32 in a FAT folder.
constexpr uint64_t kFolderEntryRoom = 128;

// The most a journal line of `kind` for `relative` can take, stamps and
// backup names at their widest.
uint64_t JournalRoom(JournalEntry::Kind kind, const std::string& relative) {
  JournalEntry entry;
  entry.kind = kind;
  entry.path = relative;
  entry.backup = kWidestUndoName;
  entry.stamp.size = UINT64_MAX;
  entry.stamp.lastWrite = UINT64_MAX;
  return JournalLine(entry).size();
}

void Checker::Written(const char* target, uint64_t size, const char* working) {
  written_.push_back(size);
  // FAT's sizes are 32-bit: such a file could never be written whole, and
  // finding that out part way would leave the run to be put back.
  constexpr uint64_t k4GiB = uint64_t(1) << 32;
  if (size >= k4GiB && !install_.empty()) {
    if (!formatAsked_) {
      formatAsked_ = true;
      if (!env_.files.VolumeFormat(install_, volumeFormat_)) volumeFormat_.clear();
    }
    if (volumeFormat_.rfind("FAT", 0) == 0) {
      report_.problems.push_back(Quoted(target) + " would be " + std::to_string(size) + " bytes, but the drive of " +
                                 Quoted(install_) + " is " + volumeFormat_ +
                                 ", which holds no file of 4 GiB or more");
    }
  }
  // The working file beside the target or in the undo folder, and for a
  // patch the engine's partial file as well; the old file kept (or the new
  // one made); the change withdrawn should it fail.
  const std::string workingName = std::string(target) + working;
  const std::string elsewhere = std::string(kUndoFolder) + "\\" + kWidestUndoName;
  const uint64_t workLine =
      JournalRoom(JournalEntry::Working,
                  workingName.size() > elsewhere.size() ? workingName : elsewhere);
  journalBytes_ += 2 * workLine + JournalRoom(JournalEntry::Kept, target) +
                   JournalWithdrawnLine().size();
  undoNames_ += 2;
}

void Checker::SetAside(const char* target) {
  journalBytes_ += JournalRoom(JournalEntry::Kept, target) + JournalWithdrawnLine().size();
  ++undoNames_;
}

// A bzip2 stream ends with a 48-bit marker, the stream's 32-bit checksum and
// up to 7 bits of padding: a stream cut short (a broken download) lacks it.
bool EndsLikeABzip2Stream(const unsigned char* tail, size_t size) {
  constexpr uint64_t kEndMarker = 0x177245385090ull;
  for (int padding = 0; padding < 8; ++padding) {
    // The marker's last bit lies 32 + padding bits before the stream's end.
    const size_t end = 32 + size_t(padding);
    // Without padding the marker and checksum need 80 bits, so fewer than 10 bytes always fail.
    // With 7 bits of padding they need 87, which is why callers keep 11 bytes.
    if (size * 8 < end + 48) return false;
    uint64_t marker = 0;
    // Goes from the marker's highest bit to its lowest. With 3 bits of padding, end is 35 and the
    // loop reads bits 82 down to 35, counted from the stream's end.
    for (size_t bit = end + 48; bit-- > end;) {
      const size_t fromEnd = bit;  // 0 is the stream's very last bit
      // Bit 82 lies in the byte 10 before the last, at bit 2 of that byte. The marker need not
      // start on a byte boundary, so comparing whole bytes would not find it.
      const unsigned char byte = tail[size - 1 - fromEnd / 8];
      marker = marker << 1 | ((byte >> (fromEnd % 8)) & 1);
    }
    if (marker == kEndMarker) return true;
  }
  return false;
}

// A stretch of a file seen piece by piece, in order: [from, from + size).
struct Kept {
  Kept() = default;
  Kept(uint64_t start, uint64_t size) : from(start), bytes(size_t(size)) {}
  // The part of the piece at `pieceStart` that falls in the stretch.
  void Take(const unsigned char* piece, uint64_t pieceStart, uint32_t size) {
    const uint64_t to = from + bytes.size();
    const uint64_t first = pieceStart > from ? pieceStart : from;
    const uint64_t last = pieceStart + size < to ? pieceStart + size : to;
    // With a stretch of 4 bytes from 100 and a piece starting at 102, first is 102 and last is
    // 104: the piece's first two bytes land at index 2. A piece outside the stretch gives first >=
    // last and copies nothing.
    if (first < last)
      std::copy(piece + (first - pieceStart), piece + (last - pieceStart),
                bytes.begin() + std::ptrdiff_t(first - from));
  }
  // Holds only if the pieces were passed without gaps from the file's start.
  bool FilledBy(uint64_t seen) const { return seen >= from + bytes.size(); }
  // The last `count` bytes of everything passed so far.
  void KeepLast(const unsigned char* piece, uint32_t size, size_t count) {
    // Earlier bytes stay because the last read may be short: with 11 kept, a piece of 3 makes 14,
    // and the oldest 3 are dropped.
    bytes.insert(bytes.end(), size > count ? piece + (size - count) : piece, piece + size);
    if (bytes.size() > count) bytes.erase(bytes.begin(), bytes.end() - std::ptrdiff_t(count));
  }
  uint64_t from = 0;
  std::vector<unsigned char> bytes;
};

bool Checker::LeadsOutside(const char* what, const char* target, const std::string& path) {
  std::string link, where;
  if (!env_.files.LeadsOutside(path, link, where)) return false;
  report_.Add(std::string(what) + " " + Quoted(target) + " leads out of the game's folders: " +
                  Quoted(link) + " is a link to " + Quoted(where),
              Message::FileOutside, target);
  report_.alreadyApplied = false;
  return true;
}

bool StartsLikeABzip2Stream(const unsigned char* head) {
  return head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' && head[3] <= '9';
}

bool Checker::PatchFileUsable(const char* patchFile, uint64_t& newSize) {
  const auto unreadable = [&](const FileError& error) {
    report_.Add("The patch file " + Quoted(patchFile) + " could not be read: " + OneLine(error.text),
                Message::FileUnreadable, patchFile);
    return false;
  };
  FileError error;
  const std::unique_ptr<InputFile> file = env_.files.OpenForReading(patchFile, error);
  if (!file) return unreadable(error);

  // One pass over the file keeps its header and each block's first and last
  // bytes; the blocks themselves are the engine's to decode.
  constexpr uint64_t kHead = 4, kTail = 11;
  Kept header(0, patchformat::kHeaderSize);
  Kept heads[3], tails[3];  // tails[2] is the end of the file, kept as it goes by
  int64_t control = -1, diff = -1, size = -1;
  uint64_t extraStart = 0;
  // The zstd format: each block's frame followed header by header.
  bool zstd = false;
  ZstdFrameWalk frames[3];
  uint64_t offset = 0;
  unsigned char buffer[65536];
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer, sizeof buffer, got, error)) return unreadable(error);
    if (got == 0) break;
    header.Take(buffer, offset, got);
    if (size < 0 && header.FilledBy(offset + got)) {
      const unsigned char* bytes = header.bytes.data();
      zstd = std::equal(bytes, bytes + sizeof patchformat::kZstdMagic, patchformat::kZstdMagic);
      control = patchformat::DecodeInteger(bytes + patchformat::kControlLengthOffset);
      diff = patchformat::DecodeInteger(bytes + patchformat::kDiffLengthOffset);
      size = patchformat::DecodeInteger(bytes + patchformat::kNewSizeOffset);
      const auto inRange = [](int64_t value) { return value >= 0 && value < patchformat::kLargestLength; };
      if ((!zstd && !std::equal(bytes, bytes + sizeof patchformat::kBsdiff40Magic, patchformat::kBsdiff40Magic)) ||
          !inRange(control) || !inRange(diff) || !inRange(size)) {
        report_.Add("The patch file " + Quoted(patchFile) + " is not a BSDIFF40 or TARNZ1 patch",
                    Message::CheckDamagedFile, patchFile);
        return false;
      }
      const uint64_t starts[3] = {uint64_t(patchformat::kHeaderSize),
                                  uint64_t(patchformat::kHeaderSize) + uint64_t(control),
                                  uint64_t(patchformat::kHeaderSize) + uint64_t(control) + uint64_t(diff)};
      extraStart = starts[2];
      for (int block = 0; block < 3; ++block) {
        heads[block] = Kept(starts[block], kHead);
        frames[block] = ZstdFrameWalk(starts[block], block < 2 ? starts[block + 1] : UINT64_MAX);
      }
      // Blocks 0 and 1 end where the next begins.
      for (int block = 0; block < 2; ++block) {
        const uint64_t end = starts[block + 1];
        const uint64_t from = end >= starts[0] + kTail ? end - kTail : starts[0];
        tails[block] = Kept(from, end - from);
      }
    }
    for (int block = 0; block < 3; ++block) {
      heads[block].Take(buffer, offset, got);
      if (block < 2) tails[block].Take(buffer, offset, got);
      if (zstd) frames[block].Take(buffer, offset, got);
    }
    tails[2].KeepLast(buffer, got, kTail);
    offset += got;
  }
  if (zstd) {
    const uint64_t ends[3] = {frames[1].Start(), frames[2].Start(), offset};
    if (!ZstdBlocksUsable(patchFile, frames, ends, size >= 0 && offset > extraStart)) return false;
    newSize = static_cast<uint64_t>(size);
    return true;
  }
  const bool complete = size >= 0 && offset > extraStart && heads[2].FilledBy(offset) &&
                        EndsLikeABzip2Stream(tails[2].bytes.data(), tails[2].bytes.size());
  if (!complete) {
    report_.Add("The patch file " + Quoted(patchFile) + " is cut short", Message::CheckDamagedFile,
                patchFile);
    return false;
  }
  for (int block = 0; block < 3; ++block) {
    if (!StartsLikeABzip2Stream(heads[block].bytes.data()) ||
        !EndsLikeABzip2Stream(tails[block].bytes.data(), tails[block].bytes.size())) {
      report_.Add("The patch file " + Quoted(patchFile) + " is damaged", Message::CheckDamagedFile,
                  patchFile);
      return false;
    }
  }
  newSize = static_cast<uint64_t>(size);
  return true;
}

// Each block one whole frame ending where the block does (the extra block's
// at the file's end), of a window the engine takes.
bool Checker::ZstdBlocksUsable(const char* patchFile, const ZstdFrameWalk (&frames)[3],
                               const uint64_t (&ends)[3], bool extraReached) {
  constexpr uint64_t kMaxWindow = uint64_t(1) << patchformat::kZstdMaxWindowLog;
  for (const ZstdFrameWalk& frame : frames) {
    if (frame.WindowSize() > kMaxWindow) {
      report_.problems.push_back("The patch file " + Quoted(patchFile) + " needs a zstd window of " +
                                 std::to_string((frame.WindowSize() + (1 << 20) - 1) >> 20) +
                                 " MiB, more than this updater allows (" +
                                 std::to_string(kMaxWindow >> 20) + " MiB)");
      return false;
    }
  }
  // The extra block's frame still waiting for bytes at the file's end: the
  // download was cut. Blocks before it had all their bytes by then.
  if (!extraReached || frames[2].Unfinished() || frames[2].EndsAfter(ends[2])) {
    report_.Add("The patch file " + Quoted(patchFile) + " is cut short", Message::CheckDamagedFile,
                patchFile);
    return false;
  }
  for (int block = 0; block < 3; ++block) {
    if (!frames[block].EndsAt(ends[block])) {
      report_.Add("The patch file " + Quoted(patchFile) + " is damaged", Message::CheckDamagedFile,
                  patchFile);
      return false;
    }
  }
  return true;
}

bool Checker::FramesUsable(const char* source, uint64_t& decodedSize) {
  const auto problem = [&](const std::string& what) {
    report_.problems.push_back("The copy source " + Quoted(source) + " " + what);
    return false;
  };
  FileError error;
  const std::unique_ptr<InputFile> file = env_.files.OpenForReading(source, error);
  if (!file) return problem("could not be read: " + OneLine(error.text));
  constexpr uint64_t kMaxWindow = uint64_t(1) << patchformat::kZstdMaxWindowLog;
  ZstdFrameWalk frame(0, UINT64_MAX);
  uint64_t offset = 0, frames = 0;
  decodedSize = 0;
  unsigned char buffer[65536];
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer, sizeof buffer, got, error)) return problem("could not be read: " + OneLine(error.text));
    if (got == 0) break;
    for (;;) {
      frame.Take(buffer, offset, got);
      if (frame.Broken()) return problem("is damaged");
      if (frame.WindowSize() > kMaxWindow) {
        return problem("needs a zstd window of " + std::to_string((frame.WindowSize() + (1 << 20) - 1) >> 20) +
                       " MiB, more than this updater allows (" + std::to_string(kMaxWindow >> 20) + " MiB)");
      }
      if (frame.Unfinished()) break;
      // Done: the next frame starts where this one ended, perhaps within
      // this same piece.
      ++frames;
      if (decodedSize + frame.ContentSize() < decodedSize) return problem("is damaged");
      decodedSize += frame.ContentSize();
      frame = ZstdFrameWalk(frame.End(), UINT64_MAX);
    }
    offset += got;
  }
  // The last frame ended with the file, and there was one.
  if (frames == 0 || frame.Start() != offset) return problem("is cut short");
  return true;
}

bool Checker::WholeFileUsable(const char* fullFile, uint32_t newCrc) {
  FileError error;
  if (!env_.files.OpenForReading(fullFile, error)) {
    report_.Add("The whole file " + Quoted(fullFile) + " could not be read: " + OneLine(error.text),
                Message::FileUnreadable, fullFile);
    return false;
  }
  const uint32_t crc = checksums_.Of(fullFile);
  if (crc != newCrc) {
    report_.Add(CrcMismatch("The whole file " + Quoted(fullFile), crc, newCrc),
                Message::CheckDamagedFile, fullFile);
    return false;
  }
  return true;
}

// The versions a target may be at, as the problem for a target at none
// names them: "0x1a2b3c4d, 0x22222222".
std::string VersionList(const std::vector<OldVersion>& versions) {
  std::string list;
  for (const OldVersion& version : versions)
    list += (list.empty() ? "" : ", ") + Format("0x%.8x", version.oldCrc);
  return list;
}

// The first CRC two versions of one action share, if any.
bool RepeatedVersion(const std::vector<OldVersion>& versions, uint32_t& crc) {
  std::set<uint32_t> seen;
  for (const OldVersion& version : versions) {
    if (!seen.insert(version.oldCrc).second) {
      crc = version.oldCrc;
      return true;
    }
  }
  return false;
}

// The run writes its result at `<target>.patched`. A file there that is not
// the new version is not the run's (the journal's own were removed before the
// check) and stays where it is; a folder of that name would stop the run.
void Checker::WorkingName(const std::string& temporary, uint32_t newCrc) {
  std::string link, where;
  switch (env_.files.Kind(temporary)) {
    case PathKind::Folder:
      report_.problems.push_back(Quoted(temporary) +
                                 " is a folder, where the updater writes its new version");
      return;
    case PathKind::File:
      if (!env_.files.LeadsOutside(temporary, link, where) && checksums_.Of(temporary) != newCrc)
        report_.warnings.push_back(Quoted(temporary) +
                                   " is not this updater's: it is left alone, and the new version "
                                   "is written elsewhere");
      return;
    case PathKind::Missing:
    case PathKind::Unknown:
      return;
  }
}

void Checker::Patch(const ScriptAction& action) {
  if (action.missing != nullptr) {
    report_.problems.push_back("The patch action has no 'target' attribute");
    return;
  }
  if (const char* problem = TargetPathProblem(action.target)) {
    report_.Add("The patch target " + Quoted(action.target) + " was refused: it " + problem + ".",
                Message::TargetRefused, action.target);
    return;
  }
  const std::string patchAction = "The patch action for " + Quoted(action.target);
  bool broken = false;
  for (const OldVersion& version : action.versions) {
    if (!IsBrokenName(version.patchFile)) continue;
    report_.problems.push_back(BrokenName(patchAction, "patchFile", version.patchFile));
    broken = true;
  }
  if (IsBrokenName(action.fullFile)) {
    report_.problems.push_back(BrokenName(patchAction, "fullFile", action.fullFile));
    broken = true;
  }
  uint32_t repeated = 0;
  if (RepeatedVersion(action.versions, repeated)) {
    report_.problems.push_back(patchAction +
                               Format(" names the version with CRC 0x%.8x twice", repeated));
    broken = true;
  }
  if (broken) return;
  if (install_.empty()) {
    report_.Add("The game's install folder was not found, so " + Quoted(action.target) +
                    " cannot be patched.",
                Message::NoInstallFolder, action.target);
    return;
  }
  const std::string path = install_ + "\\" + action.target;
  if (!scope_.onlyTargets.empty() && scope_.onlyTargets.count(path) == 0) return;
  if (LeadsOutside("The patch target", action.target, path)) return;

  FileError error;
  const bool readable = env_.files.OpenForReading(path, error) != nullptr;
  if (!readable && error.inUse && !scope_.heldIsProblem) {
    report_.heldTargets.insert(path);
    report_.alreadyApplied = false;
    return;
  }
  const uint32_t crc = readable ? checksums_.Of(path) : 0;
  if (readable && crc == action.newCrc) return;
  report_.alreadyApplied = false;

  const std::string temporary = path + ".patched";
  std::string link, where;
  if (!readable && error.notFound && env_.files.Kind(temporary) == PathKind::File &&
      !env_.files.LeadsOutside(temporary, link, where) &&
      checksums_.Of(temporary) == action.newCrc &&
      HasPromisedSha256(env_.files, temporary, scope_.resultsBySha256 ? action.newSha256 : nullptr)) {
    return;  // an interrupted replacement, completed by a rename
  }
  WorkingName(temporary, action.newCrc);
  const OldVersion* version = readable ? VersionAt(action.versions, crc) : nullptr;
  if (version == nullptr && action.fullFile != nullptr && (readable || error.notFound)) {
    if (Shipped("The whole file", action.fullFile, action.fullSha256) &&
        WholeFileUsable(action.fullFile, action.newCrc)) {
      const uint64_t newSize = SizeOf(action.fullFile);
      report_.newSizes[path] = newSize;
      Written(action.target, newSize, ".patched");
    }
    return;
  }
  if (!readable) {
    report_.Add(Quoted(path) + " could not be read: " + OneLine(error.text), Message::FileUnreadable,
                action.target);
    return;
  }
  if (version == nullptr) {
    // One version is said as it always was; of several, the player's support
    // needs to know which (if any) release the file is from.
    if (action.versions.size() == 1)
      report_.Add(CrcMismatch(Quoted(path), crc, action.versions[0].oldCrc),
                  Message::UnexpectedVersion, action.target);
    else
      report_.Add(Quoted(path) + Format(" has a CRC of 0x%.8x", crc) +
                      ", which is none of the versions this update knows (" +
                      VersionList(action.versions) + ")",
                  Message::UnexpectedVersion, action.target);
    return;
  }
  if (version->patchFile == nullptr) {
    report_.problems.push_back("The patch action for " + Quoted(action.target) +
                               " has no 'patchFile' attribute");
    return;
  }
  if (action.versions.size() > 1)
    report_.versionsFound.push_back(Quoted(path) +
                                    Format(" is at the version with CRC 0x%.8x", crc));
  uint64_t newSize = 0;
  if (Shipped("The patch file", version->patchFile, version->sha256) &&
      PatchFileUsable(version->patchFile, newSize)) {
    report_.newSizes[path] = newSize;
    Written(action.target, newSize, ".patched");
  }
}

void Checker::Copy(const ScriptAction& action) {
  if (!scope_.onlyTargets.empty() || action.missing != nullptr) return;
  if (const char* problem = TargetPathProblem(action.target)) {
    report_.failingActions.push_back("The copy target " + Quoted(action.target) + " was refused: it " +
                               problem);
    report_.alreadyApplied = false;
    return;
  }
  // Warned about as a refused target is: the copy will fail and be listed.
  if (IsBrokenName(action.source)) {
    report_.failingActions.push_back(BrokenName("The copy to " + Quoted(action.target), "source",
                                          action.source));
    report_.alreadyApplied = false;
    return;
  }
  // Before any byte of it is read: this updater decodes no other coding.
  if (action.compression != nullptr && std::string(action.compression) != "zstd") {
    report_.problems.push_back(Quoted(action.source) + " is compressed as " + Quoted(action.compression) +
                               ", which this updater cannot read");
    return;
  }
  if (!Shipped("The copy source", action.source, ShippedSha256(action))) return;
  FileError error;
  if (!env_.files.OpenForReading(action.source, error)) {
    report_.failingActions.push_back("The copy source " + Quoted(action.source) +
                               " could not be read: " + OneLine(error.text));
    report_.alreadyApplied = false;
    return;
  }
  // A coded source's CRC is its decoded content's, which the copy checks
  // as it writes it; here its frames are followed to their decoded size.
  uint64_t copiedSize = SizeOf(action.source);
  if (action.compression != nullptr) {
    if (!FramesUsable(action.source, copiedSize)) return;
    if (!install_.empty()) report_.newSizes[install_ + "\\" + action.target] = copiedSize;
  } else if (action.hasCrc) {
    const uint32_t crc = checksums_.Of(action.source);
    if (crc != action.crc) {
      report_.failingActions.push_back(CrcMismatch("The copy source " + Quoted(action.source), crc,
                                             action.crc));
      report_.alreadyApplied = false;
      return;
    }
  }
  if (install_.empty()) {
    report_.alreadyApplied = false;
    return;  // said by the copy itself
  }
  const std::string destination = install_ + "\\" + action.target;
  // Most copies bring a new file, and a name that is not there can lead
  // nowhere: only the folders on its way are looked at then. Each lookup of a
  // missing name reads its whole folder under Wine.
  FileError lookup;
  const PathKind destinationKind = env_.files.Kind(destination, lookup);
  const std::string looked = destinationKind == PathKind::Missing
                                 ? destination.substr(0, destination.find_last_of("\\/"))
                                 : destination;
  if (LeadsOutside("The copy target", action.target, looked)) return;
  std::vector<std::string> missing;
  for (const std::string& folder : FoldersOf(install_, action.target)) {
    FileError error;
    const PathKind kind = env_.files.Kind(folder, error);
    if (kind == PathKind::Missing) missing.push_back(folder);
    if (kind == PathKind::File || kind == PathKind::Unknown) {
      report_.failingActions.push_back(Quoted(folder) + (kind == PathKind::File
                                                       ? " is a file, not a folder"
                                                       : " could not be looked up: " +
                                                             OneLine(error.text)));
      report_.alreadyApplied = false;
      return;
    }
  }
  if (destinationKind == PathKind::Folder) {
    report_.failingActions.push_back("The copy target " + Quoted(destination) + " is a folder");
    report_.alreadyApplied = false;
    return;
  }
  // Only a checksum tells that the installed file is already the new one.
  if (!action.hasCrc || destinationKind != PathKind::File ||
      checksums_.Of(destination) != action.crc) {
    report_.alreadyApplied = false;
  }
  Written(action.target, copiedSize, ".copying");
  for (const std::string& folder : missing) {
    if (!madeFolders_.insert(folder).second) continue;
    journalBytes_ += JournalRoom(JournalEntry::MadeFolder, folder.substr(install_.size() + 1));
  }
}

void Checker::DeleteInstalled(const ScriptAction& action) {
  if (!scope_.onlyTargets.empty() || action.missing != nullptr) return;
  if (const char* problem = TargetPathProblem(action.target)) {
    report_.failingActions.push_back("The delete target " + Quoted(action.target) +
                               " was refused: it " + problem);
    report_.alreadyApplied = false;
    return;
  }
  if (install_.empty()) return;
  const std::string path = install_ + "\\" + action.target;
  if (LeadsOutside("The delete target", action.target, path)) return;
  FileError error;
  switch (env_.files.Kind(path, error)) {
    case PathKind::Missing:
      return;
    case PathKind::Unknown:
      // Never taken for a file already gone: the update is not applied.
      report_.Add(Quoted(path) + " could not be looked up: " + OneLine(error.text),
                  Message::FileUnreadable, action.target);
      report_.alreadyApplied = false;
      return;
    case PathKind::File:
      SetAside(action.target);
      break;
    case PathKind::Folder:
      break;
  }
  report_.alreadyApplied = false;
}

void Checker::DeleteAppData(const ScriptAction& action) {
  if (!scope_.onlyTargets.empty() || action.missing != nullptr || scope_.appDataFolder.empty() ||
      TargetPathProblem(action.target) != nullptr)
    return;
  LeadsOutside("The delete target", action.target,
               scope_.appDataFolder + "\\" + action.target);
}

void Checker::Space() {
  uint64_t free = 0, cluster = 1;
  const bool known = !install_.empty() && env_.files.FreeSpace(install_, free, cluster);
  if (cluster == 0) cluster = 1;
  const auto whole = [cluster](uint64_t bytes) { return (bytes + cluster - 1) / cluster * cluster; };
  uint64_t peak = 0;
  for (const uint64_t size : written_) peak += whole(size);
  if (journalBytes_ != 0) {
    peak += whole(kJournalHeaderRoom + journalBytes_);
    // The undo folder: a unit of its own, and its list of names.
    peak += cluster + whole((undoNames_ + 1) * kFolderEntryRoom);
  }
  peak += madeFolders_.size() * cluster;
  report_.peakGrowth = peak;
  if (peak == 0 || !known) return;
  const uint64_t needed = peak + kSpaceMargin;
  if (free >= needed) return;
  // Said in whole megabytes, rounded up: freeing what the box says is enough.
  const uint64_t missing = needed - free;
  report_.Add("There is not enough free space for the update on the drive of " + Quoted(install_) +
                  ": " + std::to_string(free) + " bytes free, " + std::to_string(needed) +
                  " needed",
              Message::CheckDiskFull, std::string(),
              std::to_string((missing + (uint64_t(1) << 20) - 1) >> 20));
}

}  // namespace

CheckReport CheckUpdate(const UpdateEnvironment& environment, const std::string& installPath,
                        const TiXmlDocument& script, ChecksumCache& checksums,
                        const CheckScope& scope) {
  CheckReport report;
  Checker checker(environment, installPath, checksums, scope, report);
  for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
       element = NextAction(element)) {
    const ScriptAction action = ReadAction(*element);
    switch (action.kind) {
      case ActionKind::Patch:
        ++report.actions;
        checker.Patch(action);
        break;
      case ActionKind::Copy:
        ++report.actions;
        checker.Copy(action);
        break;
      case ActionKind::DeleteInstalled:
        ++report.actions;
        checker.DeleteInstalled(action);
        break;
      case ActionKind::Delete:
        ++report.actions;
        checker.DeleteAppData(action);
        break;
      case ActionKind::Untyped:
      case ActionKind::Ignored:
        break;
    }
  }
  if (scope.onlyTargets.empty()) checker.Space();
  return report;
}
