// to-zstd-format in.bsdiff out.tarnz: the same triples, diff and extra bytes
// in the zstd format, each bzip2 stream decoded and coded again as one zstd
// frame (level 19, a window of at most 8 MiB, with a checksum). For the
// engine's benchmark: a patch of each format that only the coder tells apart.
#include <bzlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "patch/Format.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "to-zstd-format: %s\n", what);
  exit(1);
}

// The decoded size is not known beforehand, so the output grows by whatever each pass puts into a
// 1 MiB chunk. A failure ends the program through Fail, so the caller needs no error check.
std::vector<char> Decoded(const char* data, size_t size) {
  std::vector<char> out;
  bz_stream stream = {};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) Fail("bzip2 init");
  stream.next_in = const_cast<char*>(data);
  stream.avail_in = unsigned(size);
  std::vector<char> chunk(1 << 20);
  for (int status = BZ_OK; status != BZ_STREAM_END;) {
    stream.next_out = chunk.data();
    stream.avail_out = unsigned(chunk.size());
    status = BZ2_bzDecompress(&stream);
    if (status != BZ_OK && status != BZ_STREAM_END) Fail("bzip2 stream");
    // next_out has moved past the last byte written, so this range is just what the pass produced,
    // perhaps nothing.
    out.insert(out.end(), chunk.data(), stream.next_out);
    // With all input taken and room left in the chunk, the decoder wants bytes that will never
    // come, and the loop would spin forever. A full chunk is no such sign: output may still be
    // held back, so another pass runs.
    if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) Fail("bzip2 stream cut");
  }
  BZ2_bzDecompressEnd(&stream);
  return out;
}

std::vector<char> Coded(const std::vector<char>& bytes) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, patchformat::kZstdMaxWindowLog);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  // The bound covers incompressible data too, so the call cannot fail for lack of room; the resize
  // below drops the unused tail.
  std::vector<char> frame(ZSTD_compressBound(bytes.size()));
  const size_t size = ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) Fail("zstd");
  frame.resize(size);
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: to-zstd-format in.bsdiff out.tarnz");
  FILE* in = fopen(argv[1], "rb");
  if (in == nullptr) Fail("cannot open the input");
  std::vector<char> patch;
  char buffer[1 << 16];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, in)) > 0;) patch.insert(patch.end(), buffer, buffer + got);
  fclose(in);
  // The size is tested first so that the memcmp and the header reads below stay within the buffer.
  if (patch.size() < size_t(patchformat::kHeaderSize) ||
      memcmp(patch.data(), patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic) != 0)
    Fail("not a BSDIFF40 patch");
  const int64_t lengths[3] = {patchformat::DecodeInteger(reinterpret_cast<unsigned char*>(patch.data()) + 8),
                              patchformat::DecodeInteger(reinterpret_cast<unsigned char*>(patch.data()) + 16),
                              patchformat::DecodeInteger(reinterpret_cast<unsigned char*>(patch.data()) + 24)};
  if (lengths[0] < 0 || lengths[1] < 0 || uint64_t(lengths[0]) + uint64_t(lengths[1]) > patch.size())
    Fail("not a BSDIFF40 patch");
  // The header gives no length for the third block, which runs to the end of the patch. With
  // lengths 100 and 40, the blocks start 0, 100 and 140 bytes after the header.
  const size_t starts[4] = {size_t(patchformat::kHeaderSize), size_t(patchformat::kHeaderSize) + size_t(lengths[0]),
                            size_t(patchformat::kHeaderSize) + size_t(lengths[0]) + size_t(lengths[1]), patch.size()};
  std::vector<char> frames[3];
  for (int block = 0; block < 3; ++block)
    frames[block] = Coded(Decoded(patch.data() + starts[block], starts[block + 1] - starts[block]));
  unsigned char header[patchformat::kHeaderSize];
  memcpy(header, patchformat::kZstdMagic, sizeof patchformat::kZstdMagic);
  patchformat::EncodeInteger(int64_t(frames[0].size()), header + 8);
  patchformat::EncodeInteger(int64_t(frames[1].size()), header + 16);
  // Recoding leaves the decoded bytes alone, so the third value carries over unchanged.
  patchformat::EncodeInteger(lengths[2], header + 24);
  // Opened only once all three blocks are coded, so a bad input leaves an existing output file
  // untouched.
  FILE* out = fopen(argv[2], "wb");
  if (out == nullptr || fwrite(header, 1, sizeof header, out) != sizeof header) Fail("cannot write");
  for (const std::vector<char>& frame : frames)
    if (fwrite(frame.data(), 1, frame.size(), out) != frame.size()) Fail("cannot write");
  // Buffered bytes may be written only here, so a full disk can first show up in fclose.
  if (fclose(out) != 0) Fail("cannot write");
  printf("%zu %zu %zu bytes of frames (bzip2: %lld %lld %zu)\n", frames[0].size(), frames[1].size(), frames[2].size(),
         static_cast<long long>(lengths[0]), static_cast<long long>(lengths[1]), starts[3] - starts[2]);
  return 0;
}
