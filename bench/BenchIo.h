#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// What the engine's benchmarks share, natively and under Wine.
namespace benchio {

// Under Wine a Unix path names a folder of the current drive, not of the
// Unix root: "/a/b" is reached as "Z:\a\b".
inline std::string SystemPath(const std::string& path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') {
    std::string native = "Z:" + path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
  }
#endif
  return path;
}

// Whether both files hold the same bytes (false when either cannot be read).
inline bool SameBytes(const std::string& a, const std::string& b) {
  FILE* left = std::fopen(a.c_str(), "rb");
  FILE* right = std::fopen(b.c_str(), "rb");
  bool same = left != nullptr && right != nullptr;
  static char x[1 << 16], y[1 << 16];
  while (same) {
    const size_t got = std::fread(x, 1, sizeof x, left);
    same = std::fread(y, 1, sizeof y, right) == got && std::memcmp(x, y, got) == 0;
    if (got == 0) break;
  }
  if (left != nullptr) std::fclose(left);
  if (right != nullptr) std::fclose(right);
  return same;
}

}  // namespace benchio
