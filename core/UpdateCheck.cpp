#include "core/UpdateCheck.h"

#include <tinyxml.h>

#include <algorithm>
#include <memory>

#include "core/ActionReader.h"
#include "core/FileContent.h"
#include "core/InstallFolders.h"
#include "core/TargetPath.h"
#include "core/Text.h"
#include "patch/Format.h"

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string CrcMismatch(const std::string& what, uint32_t found, uint32_t expected) {
  return what + Format(" has a CRC of 0x%.8x, was expecting 0x%.8x", found, expected);
}

// What the run will write beyond today's files, action by action.
class Growth {
 public:
  // A file of `written` bytes put beside one of `replaced` bytes, then in its place.
  void Replace(uint64_t written, uint64_t replaced) {
    peak_ = std::max(peak_, grown_ + static_cast<int64_t>(written));
    grown_ += static_cast<int64_t>(written) - static_cast<int64_t>(replaced);
    peak_ = std::max(peak_, grown_);
  }
  void Remove(uint64_t size) { grown_ -= static_cast<int64_t>(size); }
  uint64_t Peak() const { return peak_ > 0 ? static_cast<uint64_t>(peak_) : 0; }

 private:
  int64_t grown_ = 0;
  int64_t peak_ = 0;
};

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
  void Copy(const ScriptAction& action);
  void DeleteInstalled(const ScriptAction& action);
  void Space();

 private:
  uint64_t SizeOf(const std::string& path) {
    FileStamp stamp;
    return env_.files.Stamp(path, stamp) ? stamp.size : 0;
  }
  // The patch file's header, and whether its blocks fit in the file; the
  // new file's size on success.
  bool PatchFileUsable(const char* patchFile, uint64_t& newSize);
  bool WholeFileUsable(const char* fullFile, uint32_t newCrc);

  const UpdateEnvironment& env_;
  const std::string& install_;
  ChecksumCache& checksums_;
  const CheckScope& scope_;
  CheckReport& report_;
  Growth growth_;
};

// A bzip2 stream ends with a 48-bit marker, the stream's 32-bit checksum and
// up to 7 bits of padding: a stream cut short (a broken download) lacks it.
bool EndsLikeABzip2Stream(const unsigned char* tail, size_t size) {
  constexpr uint64_t kEndMarker = 0x177245385090ull;
  for (int padding = 0; padding < 8; ++padding) {
    // The marker's last bit lies 32 + padding bits before the stream's end.
    const size_t end = 32 + size_t(padding);
    if (size * 8 < end + 48) return false;
    uint64_t marker = 0;
    for (size_t bit = end + 48; bit-- > end;) {
      const size_t fromEnd = bit;  // 0 is the stream's very last bit
      const unsigned char byte = tail[size - 1 - fromEnd / 8];
      marker = marker << 1 | ((byte >> (fromEnd % 8)) & 1);
    }
    if (marker == kEndMarker) return true;
  }
  return false;
}

bool StartsLikeABzip2Stream(const unsigned char* head) {
  return head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' && head[3] <= '9';
}

bool Checker::PatchFileUsable(const char* patchFile, uint64_t& newSize) {
  const auto unreadable = [&](const FileError& error) {
    report_.problems.push_back("The patch file " + Quoted(patchFile) +
                               " could not be read: " + OneLine(error.text));
    return false;
  };
  FileError error;
  const std::unique_ptr<InputFile> file = env_.files.OpenForReading(patchFile, error);
  if (!file) return unreadable(error);

  // One pass over the file keeps its header and each block's first and last
  // bytes; the blocks themselves are the engine's to decode.
  constexpr uint64_t kHead = 4, kTail = 11;
  std::vector<unsigned char> bytes;
  uint64_t offset = 0;
  int32_t control = -1, diff = -1, size = -1;
  uint64_t bounds[4] = {};  // where each block starts, then the file's end
  std::vector<unsigned char> heads[3], tails[3];
  std::vector<unsigned char> lastBytes;
  unsigned char buffer[65536];
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer, sizeof buffer, got, error)) return unreadable(error);
    for (uint32_t i = 0; i < got; ++i, ++offset) {
      const unsigned char byte = buffer[i];
      if (offset < uint64_t(patchformat::kHeaderSize)) {
        bytes.push_back(byte);
        if (offset + 1 == uint64_t(patchformat::kHeaderSize)) {
          if (!std::equal(bytes.begin(), bytes.begin() + sizeof patchformat::kMagic,
                          patchformat::kMagic) ||
              !patchformat::DecodeInteger(&bytes[patchformat::kControlLengthOffset], control) ||
              !patchformat::DecodeInteger(&bytes[patchformat::kDiffLengthOffset], diff) ||
              !patchformat::DecodeInteger(&bytes[patchformat::kNewSizeOffset], size) ||
              control < 0 || diff < 0 || size < 0) {
            report_.problems.push_back("The patch file " + Quoted(patchFile) +
                                       " is not a BSDIFF40 patch");
            return false;
          }
          bounds[0] = patchformat::kHeaderSize;
          bounds[1] = bounds[0] + uint64_t(control);
          bounds[2] = bounds[1] + uint64_t(diff);
        }
        continue;
      }
      for (int block = 0; block < 3; ++block) {
        if (offset >= bounds[block] && offset < bounds[block] + kHead) heads[block].push_back(byte);
        // Blocks 0 and 1 end where the next begins; their last bytes are kept here.
        if (block < 2 && offset < bounds[block + 1] && offset + kTail >= bounds[block + 1])
          tails[block].push_back(byte);
      }
      lastBytes.push_back(byte);
      if (lastBytes.size() > kTail) lastBytes.erase(lastBytes.begin());
    }
    if (got == 0) break;
  }
  tails[2] = lastBytes;
  const bool complete = offset >= uint64_t(patchformat::kHeaderSize) && offset > bounds[2] &&
                        heads[2].size() == kHead && EndsLikeABzip2Stream(tails[2].data(), tails[2].size());
  if (!complete) {
    report_.problems.push_back("The patch file " + Quoted(patchFile) + " is cut short");
    return false;
  }
  for (int block = 0; block < 3; ++block) {
    if (heads[block].size() != kHead || !StartsLikeABzip2Stream(heads[block].data()) ||
        !EndsLikeABzip2Stream(tails[block].data(), tails[block].size())) {
      report_.problems.push_back("The patch file " + Quoted(patchFile) + " is damaged");
      return false;
    }
  }
  newSize = static_cast<uint64_t>(size);
  return true;
}

bool Checker::WholeFileUsable(const char* fullFile, uint32_t newCrc) {
  FileError error;
  if (!env_.files.OpenForReading(fullFile, error)) {
    report_.problems.push_back("The whole file " + Quoted(fullFile) +
                               " could not be read: " + OneLine(error.text));
    return false;
  }
  const uint32_t crc = checksums_.Of(fullFile);
  if (crc != newCrc) {
    report_.problems.push_back(CrcMismatch("The whole file " + Quoted(fullFile), crc, newCrc));
    return false;
  }
  return true;
}

void Checker::Patch(const ScriptAction& action) {
  if (action.missing != nullptr) {
    report_.problems.push_back("The patch action has no 'target' attribute");
    return;
  }
  if (const char* problem = TargetPathProblem(action.target)) {
    report_.problems.push_back("The patch target " + Quoted(action.target) + " was refused: it " +
                               problem + ".");
    return;
  }
  if (install_.empty()) {
    report_.problems.push_back("The game's install folder was not found, so " +
                               Quoted(action.target) + " cannot be patched.");
    return;
  }
  const std::string path = install_ + "\\" + action.target;
  if (!scope_.onlyTargets.empty() && scope_.onlyTargets.count(path) == 0) return;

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
  if (!readable && error.notFound && env_.files.Kind(temporary) == PathKind::File &&
      checksums_.Of(temporary) == action.newCrc) {
    return;  // an interrupted replacement, completed by a rename
  }
  const uint64_t oldSize = readable ? SizeOf(path) : 0;
  const bool due = readable && crc == action.oldCrc;
  if (!due && action.fullFile != nullptr && (readable || error.notFound)) {
    if (WholeFileUsable(action.fullFile, action.newCrc)) {
      const uint64_t newSize = SizeOf(action.fullFile);
      report_.newSizes[path] = newSize;
      growth_.Replace(newSize, oldSize);
    }
    return;
  }
  if (!readable) {
    report_.problems.push_back(Quoted(path) + " could not be read: " + OneLine(error.text));
    return;
  }
  if (!due) {
    report_.problems.push_back(CrcMismatch(Quoted(path), crc, action.oldCrc));
    return;
  }
  if (action.patchFile == nullptr) {
    report_.problems.push_back("The patch action for " + Quoted(action.target) +
                               " has no 'patchFile' attribute");
    return;
  }
  uint64_t newSize = 0;
  if (PatchFileUsable(action.patchFile, newSize)) {
    report_.newSizes[path] = newSize;
    growth_.Replace(newSize, oldSize);
  }
}

void Checker::Copy(const ScriptAction& action) {
  if (!scope_.onlyTargets.empty() || action.missing != nullptr) return;
  if (const char* problem = TargetPathProblem(action.target)) {
    report_.warnings.push_back("The copy target " + Quoted(action.target) + " was refused: it " +
                               problem);
    report_.alreadyApplied = false;
    return;
  }
  FileError error;
  if (!env_.files.OpenForReading(action.source, error)) {
    report_.warnings.push_back("The copy source " + Quoted(action.source) +
                               " could not be read: " + OneLine(error.text));
    report_.alreadyApplied = false;
    return;
  }
  if (action.hasCrc) {
    const uint32_t crc = checksums_.Of(action.source);
    if (crc != action.crc) {
      report_.warnings.push_back(CrcMismatch("The copy source " + Quoted(action.source), crc,
                                             action.crc));
      report_.alreadyApplied = false;
      return;
    }
  }
  if (install_.empty()) {
    report_.alreadyApplied = false;
    return;  // said by the copy itself
  }
  for (const std::string& folder : FoldersOf(install_, action.target)) {
    if (env_.files.Kind(folder) == PathKind::File) {
      report_.warnings.push_back(Quoted(folder) + " is a file, not a folder");
      report_.alreadyApplied = false;
      return;
    }
  }
  const std::string destination = install_ + "\\" + action.target;
  // Only a checksum tells that the installed file is already the new one.
  if (!action.hasCrc || env_.files.Kind(destination) != PathKind::File ||
      checksums_.Of(destination) != action.crc) {
    report_.alreadyApplied = false;
  }
  growth_.Replace(SizeOf(action.source), SizeOf(destination));
}

void Checker::DeleteInstalled(const ScriptAction& action) {
  if (!scope_.onlyTargets.empty() || action.missing != nullptr) return;
  if (const char* problem = TargetPathProblem(action.target)) {
    report_.warnings.push_back("The delete target " + Quoted(action.target) +
                               " was refused: it " + problem);
    report_.alreadyApplied = false;
    return;
  }
  if (install_.empty()) return;
  const std::string path = install_ + "\\" + action.target;
  if (env_.files.Kind(path) == PathKind::Missing) return;
  report_.alreadyApplied = false;
  growth_.Remove(SizeOf(path));
}

void Checker::Space() {
  report_.peakGrowth = growth_.Peak();
  uint64_t free = 0;
  if (report_.peakGrowth == 0 || install_.empty() || !env_.files.FreeSpace(install_, free)) return;
  const uint64_t needed = report_.peakGrowth + kSpaceMargin;
  if (free >= needed) return;
  report_.problems.push_back(
      "There is not enough free space for the update on the drive of " + Quoted(install_) + ": " +
      std::to_string(free) + " bytes free, " + std::to_string(needed) + " needed");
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
        break;
      case ActionKind::Untyped:
      case ActionKind::Ignored:
        break;
    }
  }
  if (scope.onlyTargets.empty()) checker.Space();
  return report;
}
