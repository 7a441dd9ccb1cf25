/*
 * Makes a patch between two files that are read in pieces, and estimates the memory this takes.
 * The old and new files become byte sources, two blocks of the patch are set aside in ".tmp" files
 * beside it, and WriteLargePatch works on all of them. A set-aside file is written, rewound once
 * and read back; each sink or spill keeps its first failure, from which the final message is
 * chosen. Guards declared before the streams remove the set-aside files on every return, and the
 * patch unless it was completed.
 */
#include "tools/LargePatchFile.h"

#include <cstdio>

#include "patch/LargePatch.h"
#include "tools/FileIo.h"
#include "tools/ToolText.h"

namespace {

// A file written from the start, its first failure kept in the system's words.
class FileSink : public patchwriter::ByteSink {
 public:
  explicit FileSink(const std::string& path) : path_(path), file_(OpenFile(path, "wb")) {
    if (!file_) reason_ = SystemReason();
  }
  bool Write(const void* data, size_t size) override {
    // After a failure every later write is refused, so the reason kept is the first one and no
    // data follows a gap.
    if (!file_ || !reason_.empty()) return false;
    // A full disk can come back as a short write with no error set.
    if (fwrite(data, 1, size, file_.get()) == size) return true;
    reason_ = ferror(file_.get()) ? SystemReason() : "the disk is full";
    return false;
  }
  bool Close() {
    // Closing writes out what is still buffered, so a full disk may show only here. release()
    // keeps the file from being closed twice, and a second Close just gives the same answer again.
    if (file_ && fclose(file_.release()) != 0 && reason_.empty()) reason_ = SystemReason();
    return reason_.empty();
  }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 protected:
  std::string path_;
  File file_;
  std::string reason_;
};

// Used in one direction at a time: Write until Rewind, then Read. After Rewind the sink has no
// file, so a further Write returns false.
class FileSpill : public patchwriter::Spill {
 public:
  explicit FileSpill(const std::string& path) : sink_(path) {}
  bool Write(const void* data, size_t size) override { return sink_.Write(data, size); }
  bool Rewind() override {
    // The sink is closed first so that everything buffered is in the file before it is opened for
    // reading.
    if (!sink_.Close()) return false;
    reading_ = OpenFile(sink_.path(), "rb");
    if (!reading_) readReason_ = SystemReason();
    return bool(reading_);
  }
  bool Read(void* to, size_t size) override {
    // Anything less than the full size is a failure, and so is a read before Rewind.
    if (reading_ && fread(to, 1, size, reading_.get()) == size) return true;
    if (readReason_.empty()) readReason_ = "could not read it back";
    return false;
  }
  bool Opened() const { return sink_.reason().empty(); }
  // The first failure, if any.
  std::string Reason() const { return sink_.reason().empty() ? readReason_ : sink_.reason(); }
  const std::string& path() const { return sink_.path(); }
  // The reading side may still be open here. Both must be closed before the file is removed, since
  // Windows does not delete a file held open this way.
  void Close() {
    reading_.reset();
    sink_.Close();
  }

 private:
  FileSink sink_;
  File reading_;
  std::string readReason_;
};

// The set-aside blocks go whatever happens, the patch too unless it was made.
struct Remover {
  std::string path;
  bool keep = false;
  ~Remover() {
    std::string ignored;
    if (!keep) RemoveFile(path, ignored);
  }
};

}  // namespace

uint64_t LargePatchMemory(uint64_t oldSize, patchwriter::PatchFormat format) {
  // The anchor index: 16 bytes for about one byte in 256, and as much again
  // while it is sorted.
  const uint64_t index = oldSize / 8;
  return patchwriter::kLargeDiffMemory + index +
         patchwriter::LargePatchCoderMemory(format, patchwriter::ToolLevel(format));
}

bool WriteLargePatchFile(const std::string& oldPath, const std::string& newPath,
                         const std::string& patchPath, patchwriter::PatchFormat format,
                         const patchwriter::LargeDiffOptions& options, uint64_t& patchBytes,
                         bool& noMemory, std::string& error) {
  noMemory = false;
  std::string reason;
  const std::unique_ptr<patchwriter::ByteSource> oldFile = OpenByteSource(oldPath, reason);
  if (!oldFile) {
    error = DisplayPath(oldPath) + ": " + reason;
    return false;
  }
  const std::unique_ptr<patchwriter::ByteSource> newFile = OpenByteSource(newPath, reason);
  if (!newFile) {
    error = DisplayPath(newPath) + ": " + reason;
    return false;
  }
  // The blocks' files are the maker's own: whatever stands at their names
  // is no file to overwrite and then remove.
  for (const std::string& spill : {patchPath + ".diff.tmp", patchPath + ".extra.tmp"}) {
    // The last argument leaves links unfollowed, so a link at the name is in the way too, even one
    // that leads nowhere.
    PathKind kind = PathKind::Missing;
    if (!LookAt(spill, kind, reason, false)) {
      error = DisplayPath(spill) + ": " + reason;
      return false;
    }
    if (kind != PathKind::Missing) {
      error = DisplayPath(spill) + ": in the way of the file the patch's block is set aside in";
      return false;
    }
  }
  // Declared before the spills and the sink, and so destroyed after them: on every return the
  // files are closed before they are removed. They also come after the check above, so a file
  // found in the way is not deleted.
  Remover patchRemover{patchPath}, diffRemover{patchPath + ".diff.tmp"},
      extraRemover{patchPath + ".extra.tmp"};
  FileSpill diff(diffRemover.path), extra(extraRemover.path);
  FileSink patch(patchPath);
  for (const auto* spill : {&diff, &extra}) {
    if (!spill->Opened()) {
      error = DisplayPath(spill->path()) + ": " + spill->Reason();
      return false;
    }
  }
  if (!patch.reason().empty()) {
    error = DisplayPath(patchPath) + ": " + patch.reason();
    return false;
  }
  const patchwriter::LargePatchResult result =
      patchwriter::WriteLargePatch(*oldFile, *newFile, format, patchwriter::ToolLevel(format),
                                   options, diff, extra, patch, patchBytes);
  diff.Close();
  extra.Close();
  // Closed whatever the result was, and kept apart from it: the patch is good only if its last
  // buffered bytes also reached the disk.
  const bool closed = patch.Close();
  if (result == patchwriter::LargePatchResult::kDone && closed) {
    patchRemover.keep = true;
    return true;
  }
  using Result = patchwriter::LargePatchResult;
  // The result's own causes come first, then a failure kept by a set-aside file, then one of the
  // patch file. When none of them has anything to report, what remains is the coder.
  if (result == Result::kNoMemory) {
    noMemory = true;
    error = DisplayPath(oldPath) + ": not enough memory to index it";
  } else if (result == Result::kReadFailed) {
    error = DisplayPath(oldPath) + " or " + DisplayPath(newPath) +
            ": could not read the whole file (did it change?)";
  } else if (!diff.Reason().empty() || !extra.Reason().empty()) {
    const FileSpill& failed = diff.Reason().empty() ? extra : diff;
    error = DisplayPath(failed.path()) + ": " + failed.Reason();
  } else if (!patch.reason().empty()) {
    error = DisplayPath(patchPath) + ": " + patch.reason();
  } else {
    error = std::string(patchwriter::CoderName(format)) + " compression failed";
  }
  return false;
}
