#include "tools/Differ.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patch/ApplyBinaryPatch.h"
#include "tests/patch/TestFiles.h"
#include "tools/PatchWriter.h"

using fixture::Bytes;

namespace {

const TestFolder& Folder() {
  static const TestFolder folder;
  return folder;
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return uint32_t(state_ >> 33);
  }
  size_t Below(size_t limit) { return limit == 0 ? 0 : Next() % limit; }
  Bytes Noise(size_t size) {
    Bytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(Next());
    return bytes;
  }

 private:
  uint64_t state_;
};

// Text-like records with counters, the kind of content game data repeats.
Bytes Records(size_t size, Random& random) {
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string record = "item=" + std::to_string(random.Below(500)) + ";weight=" +
                               std::to_string(random.Below(90)) + ";flags=0000\n";
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  bytes.resize(size);
  return bytes;
}

Bytes Edited(Bytes bytes, Random& random) {
  for (int i = 0; i < 300 && !bytes.empty(); ++i) bytes[random.Below(bytes.size())] ^= 0x5A;
  const Bytes inserted = random.Noise(3000);
  bytes.insert(bytes.begin() + ptrdiff_t(random.Below(bytes.size())), inserted.begin(), inserted.end());
  const size_t removeAt = random.Below(bytes.size() - 5000);
  bytes.erase(bytes.begin() + ptrdiff_t(removeAt), bytes.begin() + ptrdiff_t(removeAt + 5000));
  const size_t moveFrom = random.Below(bytes.size() / 2);
  const Bytes moved(bytes.begin() + ptrdiff_t(moveFrom), bytes.begin() + ptrdiff_t(moveFrom + 20000));
  bytes.erase(bytes.begin() + ptrdiff_t(moveFrom), bytes.begin() + ptrdiff_t(moveFrom + 20000));
  bytes.insert(bytes.end() - 100, moved.begin(), moved.end());
  return bytes;
}

struct Pair {
  std::string name;
  Bytes old;
  Bytes updated;
  // When set, the patch must be smaller than this share of the new file.
  double maxPatchShare = 0;
};

std::vector<Pair> Pairs() {
  Random random(7);
  const Bytes noise = random.Noise(400'000);
  Bytes mixed = Records(300'000, random);
  const Bytes noiseTail = random.Noise(300'000);
  mixed.insert(mixed.end(), noiseTail.begin(), noiseTail.end());
  Bytes zeros(200'000, 0);
  zeros[1234] = 1;
  return {
      {"EditedNoise", noise, Edited(noise, random), 0.05},
      {"EditedMixedContent", mixed, Edited(mixed, random), 0.05},
      {"EditedZeros", zeros, Edited(zeros, random), 0.05},
      {"Identical", noise, noise, 0.01},
      {"Unrelated", random.Noise(50'000), random.Noise(60'000)},
      {"EmptyOld", {}, random.Noise(1000)},
      {"EmptyNew", noise, {}},
      {"BothEmpty", {}, {}},
      {"Tiny", {'a', 'b', 'c'}, {'a', 'b', 'd', 'e'}},
      {"ShorterThanWindow", Bytes(20, 'q'), Bytes(25, 'q')},
  };
}

class DiffRoundTrip : public testing::TestWithParam<Pair> {};

TEST_P(DiffRoundTrip, EngineRebuildsNewFileExactly) {
  const Pair& pair = GetParam();
  const patchwriter::PatchContent content = patchwriter::ComputeDifference(
      pair.old.data(), pair.old.size(), pair.updated.data(), pair.updated.size());
  Bytes patch;
  ASSERT_TRUE(patchwriter::AssemblePatch(content, 9, patch));

  const std::string oldPath = Folder().Path("old"), newPath = Folder().Path("new"),
                    patchPath = Folder().Path("patch");
  WriteFile(oldPath, pair.old);
  WriteFile(patchPath, patch);
  const char* arguments[] = {"", oldPath.c_str(), newPath.c_str(), patchPath.c_str()};
  testing::internal::CaptureStdout();
  const int result = ApplyBinaryPatch(4, arguments);
  const std::string output = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0) << output;
  EXPECT_TRUE(ReadFile(newPath) == pair.updated);
  if (pair.maxPatchShare > 0) {
    EXPECT_LT(double(patch.size()), pair.maxPatchShare * double(pair.updated.size()))
        << "patch of " << patch.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, DiffRoundTrip, testing::ValuesIn(Pairs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
