#include "patch/PatchWriter.h"

#include <bzlib.h>

#include <thread>

namespace patchwriter {

void EncodePatchInteger(int64_t value, unsigned char out[8]) {
  uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(magnitude & 0xFF);
    magnitude >>= 8;
  }
  out[7] &= 0x7F;
  if (value < 0) out[7] |= 0x80;
}

bool CompressBlock(const unsigned char* data, size_t size, int level,
                   std::vector<unsigned char>& out) {
  // libbzip2's documented worst case: 1% larger plus 600 bytes.
  const size_t bound = size + size / 100 + 600;
  if (bound > UINT32_MAX) return false;
  out.resize(bound);
  unsigned int length = static_cast<unsigned int>(bound);
  static char empty = 0;
  char* source = size == 0 ? &empty : reinterpret_cast<char*>(const_cast<unsigned char*>(data));
  const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length, source,
                                              static_cast<unsigned int>(size), level, 0, 0);
  if (status != BZ_OK) return false;
  out.resize(length);
  return true;
}

bool AssemblePatch(const PatchContent& content, int level, std::vector<unsigned char>& patch) {
  std::vector<unsigned char> control;
  control.reserve(content.triples.size() * 24);
  for (const PatchTriple& triple : content.triples) {
    unsigned char bytes[24];
    EncodePatchInteger(triple.diffLength, bytes);
    EncodePatchInteger(triple.extraLength, bytes + 8);
    EncodePatchInteger(triple.oldSeek, bytes + 16);
    control.insert(control.end(), bytes, bytes + 24);
  }

  std::vector<unsigned char> blocks[3];
  bool compressed[3] = {false, false, false};
  std::thread diffThread([&] {
    compressed[1] = CompressBlock(content.diff.data(), content.diff.size(), level, blocks[1]);
  });
  std::thread extraThread([&] {
    compressed[2] = CompressBlock(content.extra.data(), content.extra.size(), level, blocks[2]);
  });
  compressed[0] = CompressBlock(control.data(), control.size(), level, blocks[0]);
  diffThread.join();
  extraThread.join();
  if (!compressed[0] || !compressed[1] || !compressed[2]) return false;

  patch.clear();
  patch.reserve(32 + blocks[0].size() + blocks[1].size() + blocks[2].size());
  const unsigned char magic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
  patch.insert(patch.end(), magic, magic + 8);
  const int64_t fields[3] = {int64_t(blocks[0].size()), int64_t(blocks[1].size()), content.newSize};
  for (int64_t field : fields) {
    unsigned char bytes[8];
    EncodePatchInteger(field, bytes);
    patch.insert(patch.end(), bytes, bytes + 8);
  }
  for (const std::vector<unsigned char>& block : blocks) patch.insert(patch.end(), block.begin(), block.end());
  return true;
}

}  // namespace patchwriter
