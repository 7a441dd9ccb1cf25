// tarn-patch oldfile newfile patchfile: applies a BSDIFF40 patch exactly as
// the updater does, so publishers can check a patch before shipping it.
#include <cstdio>
#include <string>

#include "patch/ApplyPatch.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    // Through the engine's message buffer, which has always cut the line at
    // this length.
    char usage[2048];
    snprintf(usage, sizeof usage, "usage: %s oldfile newfile patchfile\n", argv[0]);
    fputs(usage, stdout);
    return 1;
  }
  std::string diagnostic;
  const bool applied = ApplyPatchFiles(argv[1], argv[2], argv[3], &diagnostic);
  fputs(diagnostic.c_str(), stdout);
  return applied ? 0 : 1;
}
