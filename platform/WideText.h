#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// UTF-16 text whose last unit is always 0, so its first unit's address can be
// handed to any call that wants a null-terminated wide string.
class WideText {
 public:
  WideText() : units_(1, 0) {}

  // Inserts before the terminator.
  void Append(uint16_t unit) { units_.insert(units_.end() - 1, unit); }

  const uint16_t* Data() const { return units_.data(); }
  // Counts the terminator: an empty text has size 1.
  size_t Size() const { return units_.size(); }
  uint16_t operator[](size_t index) const { return units_[index]; }

#ifdef _WIN32
  const wchar_t* Wide() const { return reinterpret_cast<const wchar_t*>(units_.data()); }
#endif

 private:
  std::vector<uint16_t> units_;
};
