// tarn-diff [--format zstd|bsdiff40] oldfile newfile patchfile: writes a
// patch that turns oldfile into newfile, for tarn-patch and the updater's
// patch action; the zstd format unless told otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "patch/Differ.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"
#include "tools/ToolText.h"

namespace {

// perror's form, with the reason as it stood when the step failed.
void PrintSystemError(const std::string& path, int code) {
  PrintText(stderr, DisplayPath(path) + ": " + strerror(code) + "\n");
}

bool ReadInput(const std::string& path, FileBytes& bytes) {
  // Sized before it is read: a missing file is told in the tool's words.
  uint64_t size = 0;
  std::string reason;
  if (!FileSize(path, size, reason)) {
    PrintText(stderr, "tarn-diff: " + DisplayPath(path) + ": " + reason + "\n");
    return false;
  }
  FileError failure;
  if (ReadWholeFile(path, bytes, failure)) return true;
  if (failure.step == FileError::Step::kMemory) {
    PrintText(stderr, "tarn-diff: " + DisplayPath(path) + ": not enough memory to read it\n");
  } else if (failure.step == FileError::Step::kRead) {
    PrintText(stderr, "tarn-diff: " + DisplayPath(path) + ": could not read the whole file\n");
  } else {
    PrintSystemError(path, failure.code);
  }
  return false;
}

int Run(const std::string& program, std::vector<std::string> arguments) {
  patchwriter::PatchFormat format = patchwriter::PatchFormat::kZstd;
  if (!arguments.empty() && arguments[0] == "--format" && arguments.size() > 1) {
    if (!patchwriter::ParsePatchFormat(arguments[1], format)) {
      PrintText(stderr, "tarn-diff: --format takes zstd or bsdiff40, not '" +
                            DisplayPath(arguments[1]) + "'\n");
      return 2;
    }
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.size() != 3) {
    PrintText(stderr,
              "usage: " + program + " [--format zstd|bsdiff40] oldfile newfile patchfile\n");
    return 2;
  }
  std::vector<unsigned char> patch;
  {
    FileBytes oldData, newData;
    if (!ReadInput(arguments[0], oldData) || !ReadInput(arguments[1], newData)) return 1;
    patchwriter::PatchContent content;
    if (!patchwriter::TryComputeDifference(oldData.data.get(), oldData.size, newData.data.get(),
                                           newData.size, format, content)) {
      // A patch of new bytes only would be no smaller than the file itself.
      PrintFormatted(stderr, "tarn-diff: %s: not enough memory to index it (%zu MiB more needed)\n",
                     DisplayPath(arguments[0]).c_str(), oldData.size * 4 >> 20);
      return 1;
    }
    // Both inputs go before compressing, which needs room of its own.
    oldData = FileBytes();
    newData = FileBytes();
    if (!patchwriter::AssemblePatch(content, format, patchwriter::ToolLevel(format), patch)) {
      PrintText(stderr, std::string("tarn-diff: ") + patchwriter::CoderName(format) +
                            " compression failed\n");
      return 1;
    }
  }
  FileError failure;
  if (!WriteWholeFile(arguments[2], patch.data(), patch.size(), failure)) {
    PrintSystemError(arguments[2], failure.code);
    return 1;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  std::string error;
  if (!ArgumentsFromWide(argc, argv, arguments, error)) {
    PrintText(stderr, "tarn-diff: " + error + "\n");
    return 2;
  }
  return Run(ProgramName(argc > 0 ? argv[0] : nullptr), arguments);
}
#else
int main(int argc, char** argv) {
  return Run(argc > 0 ? argv[0] : "", std::vector<std::string>(argv + (argc > 0), argv + argc));
}
#endif
