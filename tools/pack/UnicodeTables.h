#pragma once

#include <cstddef>
#include <cstdint>

// The few properties of the Unicode Character Database that tarn-pack's name
// comparison needs, as scripts/unicode-tables.py writes them into
// UnicodeTables.cpp. Every table is sorted by code point.
namespace unicode_tables {

extern const char kVersion[];

struct Decomposition {
  uint32_t code;
  uint16_t offset;  // of the first code point in kDecomposed
  uint8_t length;
};
extern const Decomposition kDecompositions[];
extern const size_t kDecompositionCount;
extern const char32_t kDecomposed[];

struct CombiningRange {
  uint32_t first, last;
  uint8_t combiningClass;
};
extern const CombiningRange kCombiningClasses[];
extern const size_t kCombiningRangeCount;

struct CaseMapping {
  uint16_t from, to;
};
extern const CaseMapping kUppercase[];
extern const size_t kUppercaseCount;

}  // namespace unicode_tables
