/*
 * Compresses a file into zstd frames in one pass, holding a single frame and its coded form at a
 * time. ReadInBlocks hands over blocks, a lambda gathers them into a frame, and flush codes and
 * writes it. The checksums of the plain file are taken as bytes come in, that of the shipped form
 * as coded bytes go out.
 */
#include "tools/pack/PackedCopy.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/Sha256.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"
#include "tools/ToolText.h"

bool WritePackedCopy(const std::string& from, const std::string& to, int level, PackedCopy& packed,
                     std::string& error, patchwriter::MakeProgress* progress) {
  File target = OpenFile(to, "wb");
  if (!target) {
    error = "could not create " + DisplayPath(to) + ": " + strerror(errno);
    return false;
  }
  Sha256 plain, shipped;
  uLong crc = crc32(0, nullptr, 0);
  std::vector<unsigned char> frame, coded;
  frame.reserve(kPackedFrameBytes);
  bool written = true, coderFailed = false;
  uint64_t bytes = 0;
  const auto flush = [&] {
    if (!written || coderFailed) return;
    if (!patchwriter::CompressZstdFrame(frame.data(), frame.size(), level, coded, progress)) {
      coderFailed = true;
      return;
    }
    shipped.Update(coded.data(), coded.size());
    bytes += coded.size();
    written = fwrite(coded.data(), 1, coded.size(), target.get()) == coded.size();
    frame.clear();
  };
  const bool read = ReadInBlocks(
      from,
      [&](const unsigned char* block, size_t size) {
        plain.Update(block, size);
        crc = crc32(crc, block, static_cast<uInt>(size));
        while (size > 0) {
          // A block may straddle two frames: with room for 10 bytes and 30 at hand, 10 complete
          // this frame and 20 begin the next.
          const size_t take = std::min(size, kPackedFrameBytes - frame.size());
          frame.insert(frame.end(), block, block + take);
          block += take;
          size -= take;
          if (frame.size() == kPackedFrameBytes) flush();
        }
      },
      error);
  // An empty file is one empty frame, as any file ends with one frame at least.
  if (read && (!frame.empty() || bytes == 0)) flush();
  // Closing writes out what stdio still buffers, so a full disk may show only here. release()
  // gives up ownership first, or the handle would be closed twice.
  const bool closed = fclose(target.release()) == 0;
  if (read && coderFailed) error = "zstd compression failed for " + DisplayPath(from);
  else if (read && (!written || !closed))
    error = "could not write " + DisplayPath(to) + ": " + strerror(errno);
  if (!read || coderFailed || !written || !closed) {
    std::string ignored;
    RemoveFile(to, ignored);
    return false;
  }
  packed.packedBytes = bytes;
  packed.packedSha256 = Sha256Hex(shipped.Finish());
  packed.sha256 = Sha256Hex(plain.Finish());
  packed.crc = uint32_t(crc);
  return true;
}
