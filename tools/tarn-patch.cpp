// tarn-patch oldfile newfile patchfile: applies a BSDIFF40 patch exactly as
// the updater does, so publishers can check a patch before shipping it.
#include "patch/ApplyBinaryPatch.h"

int main(int argc, char** argv) { return ApplyBinaryPatch(argc, argv); }
