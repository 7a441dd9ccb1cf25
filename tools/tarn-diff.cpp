// tarn-diff [options] oldfile newfile patchfile: writes a
// patch that turns oldfile into newfile, for tarn-patch and the updater's
// patch action; the zstd format unless told otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "patch/Differ.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"
#include "tools/LargePatchFile.h"
#include "tools/ToolOptions.h"
#include "tools/ToolText.h"

namespace {

// perror's form, with the reason as it stood when the step failed.
void PrintSystemError(const std::string& path, int code) {
  // The code comes from the caller instead of errno, which later calls, such as those that build
  // and print this message, may change.
  PrintText(stderr, DisplayPath(path) + ": " + strerror(code) + "\n");
}

// Reads a whole file into memory. On false the message has already been printed, so the caller
// only has to return its exit code.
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
  // Running out of memory and a short read get wording of their own; any other failed step is told
  // by the system's error code.
  if (failure.step == FileError::Step::kMemory) {
    PrintText(stderr, "tarn-diff: " + DisplayPath(path) + ": not enough memory to read it\n");
  } else if (failure.step == FileError::Step::kRead) {
    PrintText(stderr, "tarn-diff: " + DisplayPath(path) + ": could not read the whole file\n");
  } else {
    PrintSystemError(path, failure.code);
  }
  return false;
}

const char kDiffUsage[] =
    "usage: tarn-diff [options] OLDFILE NEWFILE PATCHFILE\n"
    "\n"
    "Writes PATCHFILE, a patch that turns OLDFILE into NEWFILE, for tarn-patch and\n"
    "the updater's patch action.\n"
    "\n"
    "options:\n"
    "  --format zstd|bsdiff40  the patch's format (default: zstd)\n"
    "  -q, --quiet             print errors only\n"
    "  -v, --verbose           also print the sizes of the files and the patch\n"
    "  -h, --help              this text\n"
    "  -V, --version           the tool's name and version\n";

// Does the whole run and returns the exit code: 0 once the patch is written, 1 when reading,
// comparing, compressing or writing fails. Errors in the command line return the code that
// ReadCommandLine or UsageError gives.
int Run(std::vector<std::string> arguments) {
  patchwriter::PatchFormat format = patchwriter::PatchFormat::kZstd;
  Verbosity verbosity = Verbosity::kNormal;
  std::vector<std::string> files;
  CommandLine line{"tarn-diff", kDiffUsage, {}};
  // The handler writes straight into the local format, so without --format the zstd default set
  // above stands.
  line.options.push_back({"--format", true, [&](const std::string& value, std::string& error) {
                            if (patchwriter::ParsePatchFormat(value, format)) return true;
                            error = "--format takes zstd or bsdiff40, not '" + DisplayPath(value) +
                                    "'";
                            return false;
                          }});
  // A negative result means carry on; 0 or more is the exit code of a run that ends here.
  const int exitCode = ReadCommandLine(line, arguments, verbosity, files);
  if (exitCode >= 0) return exitCode;
  if (files.size() != 3)
    return UsageError("tarn-diff", "needs OLDFILE NEWFILE PATCHFILE, " +
                                       std::to_string(files.size()) + " given");
  // From here on arguments holds just the three paths: 0 the old file, 1 the new file, 2 the
  // patch.
  arguments = files;
  uint64_t oldSize = 0;
  std::string reason;
  // The old file's size alone decides between the two ways of working below, so it is asked for
  // before any content is read.
  if (!FileSize(arguments[0], oldSize, reason)) {
    PrintText(stderr, "tarn-diff: " + DisplayPath(arguments[0]) + ": " + reason + "\n");
    return 1;
  }
  if (MadeInPieces(oldSize)) {
    // Neither file is read whole: past a few hundred MiB they would not fit.
    uint64_t bytes = 0;
    bool noMemory = false;
    // This call writes the patch file itself and hands back its size in bytes, so this branch
    // returns without reaching the assembling and writing below.
    if (!WriteLargePatchFile(arguments[0], arguments[1], arguments[2], format,
                             patchwriter::LargeDiffOptions(), bytes, noMemory, reason)) {
      PrintText(stderr, "tarn-diff: " + reason + "\n");
      return 1;
    }
    if (verbosity == Verbosity::kVerbose)
      PrintText(stdout, "tarn-diff: " + DisplayPath(arguments[2]) + ": " + std::to_string(bytes) +
                            " bytes (" + patchwriter::CoderName(format) + ")\n");
    return 0;
  }
  std::vector<unsigned char> patch;
  {
    // The block limits how long the inputs and the content live: they are gone before the patch is
    // written, while patch, declared outside, survives.
    FileBytes oldData, newData;
    // The old file is read first, and if that fails the new one is not touched.
    if (!ReadInput(arguments[0], oldData) || !ReadInput(arguments[1], newData)) return 1;
    patchwriter::PatchContent content;
    // The failure message reckons four bytes of index for each byte of the old file: a 100 MiB
    // file is reported as needing 400 MiB more.
    if (!patchwriter::TryComputeDifference(oldData.data.get(), oldData.size, newData.data.get(),
                                           newData.size, format, content)) {
      // A patch of new bytes only would be no smaller than the file itself.
      PrintFormatted(stderr, "tarn-diff: %s: not enough memory to index it (%zu MiB more needed)\n",
                     DisplayPath(arguments[0]).c_str(), oldData.size * 4 >> 20);
      return 1;
    }
    // Both inputs go before compressing, which needs room of its own.
    oldData = FileBytes();
    // From here content must stand on its own: it may hold no pointers into either input, as both
    // buffers have been given up before AssemblePatch reads it.
    newData = FileBytes();
    if (!patchwriter::AssemblePatch(content, format, patchwriter::ToolLevel(format), patch)) {
      PrintText(stderr, std::string("tarn-diff: ") + patchwriter::CoderName(format) +
                            " compression failed\n");
      return 1;
    }
  }
  FileError failure;
  // In this branch the patch file is first touched here, with the complete patch in memory, so an
  // earlier failure leaves an existing file at that path as it was.
  if (!WriteWholeFile(arguments[2], patch.data(), patch.size(), failure)) {
    PrintSystemError(arguments[2], failure.code);
    return 1;
  }
  if (verbosity == Verbosity::kVerbose)
    PrintFormatted(stdout, "tarn-diff: %s: %zu bytes (%s)\n", DisplayPath(arguments[2]).c_str(),
                   patch.size(), patchwriter::CoderName(format));
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows passes UTF-16 arguments here, so file names outside the ANSI code page are not lost as
// they could be with main. Arguments that cannot be converted end the run with 2.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  std::string error;
  if (!ArgumentsFromWide(argc, argv, arguments, error)) {
    PrintText(stderr, "tarn-diff: " + error + "\n");
    return 2;
  }
  return Run(arguments);
}
#else
int main(int argc, char** argv) {
  // Skips the program's name. With argc 0 the comparison adds nothing, so the range is empty and
  // does not start past its end.
  return Run(std::vector<std::string>(argv + (argc > 0), argv + argc));
}
#endif
