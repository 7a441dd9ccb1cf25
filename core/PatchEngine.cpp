/*
 * Runs the BSDIFF40 engine on files named by path and sends what it produces into an output file
 * the caller has already made. Both entry points end in ApplyPatchToSink, which reaches that file
 * through a small adapter.
 */
#include "core/PatchEngine.h"

namespace {

// The engine's writes into a file of the updater's making.
class OutputSink : public PatchSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}
  bool Write(const void* data, uint32_t size, std::string& error) override {
    FileError failure;
    if (out_.Write(data, size, failure)) return true;
    // Only the text of the failure reaches the engine; the other fields of FileError stop here.
    error = failure.text;
    return false;
  }

 private:
  OutputFile& out_;
};

}  // namespace

bool FileEngine::Apply(const std::string& oldPath, const std::string& patchPath, OutputFile& out,
                       const std::string& newName, std::string& diagnostic) {
  return ApplyWithProgress(oldPath, patchPath, out, newName, diagnostic, nullptr);
}

bool FileEngine::ApplyWithProgress(const std::string& oldPath, const std::string& patchPath,
                                   OutputFile& out, const std::string& newName,
                                   std::string& diagnostic, PatchProgress* progress) {
  OutputSink sink(out);
  return ApplyPatchToSink(oldPath.c_str(), patchPath.c_str(), sink, newName.c_str(), &diagnostic,
                          progress);
}
