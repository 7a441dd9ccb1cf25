/*
 * Uppercases single code points and brings text into canonical decomposition, by binary searches
 * in the generated tables, which must therefore stay sorted by code point. CanonicalDecomposition
 * first expands each code point through Decompose, then reorders the combining marks by the
 * classes CombiningClass finds. A code point that a table does not list maps to itself or has
 * class 0.
 */
#include "tools/pack/Unicode.h"

#include <algorithm>

#include "tools/pack/UnicodeTables.h"

using namespace unicode_tables;

namespace {

// Hangul syllables decompose by a formula rather than a table.
constexpr char32_t kSyllableFirst = 0xAC00, kLeadFirst = 0x1100, kVowelFirst = 0x1161,
                   kTrailFirst = 0x11A7;
// 19 * 21 * 28 = 11172 syllables, U+AC00 to U+D7A3.
constexpr char32_t kVowels = 21, kTrails = 28, kSyllables = 19 * kVowels * kTrails;

int CombiningClass(char32_t code) {
  const CombiningRange* end = kCombiningClasses + kCombiningRangeCount;
  // Finds the first range that starts beyond the code; the one before it is the only one that can
  // hold the code, as long as ranges do not overlap.
  const CombiningRange* range = std::upper_bound(
      kCombiningClasses, end, code,
      [](char32_t value, const CombiningRange& candidate) { return value < candidate.first; });
  if (range == kCombiningClasses) return 0;
  --range;
  return code <= range->last ? range->combiningClass : 0;
}

void Decompose(char32_t code, std::u32string& out) {
  if (code >= kSyllableFirst && code < kSyllableFirst + kSyllables) {
    const char32_t index = code - kSyllableFirst;
    // U+D55C has index 10588: lead 10588 / 588 = 18, vowel 4 / 28 = 0, trail 10588 % 28 = 4, so
    // U+1112 U+1161 U+11AB.
    out += kLeadFirst + index / (kVowels * kTrails);
    out += kVowelFirst + index % (kVowels * kTrails) / kTrails;
    // Remainder 0 means no trailing consonant; kTrailFirst lies one before the first real one.
    if (index % kTrails != 0) out += kTrailFirst + index % kTrails;
    return;
  }
  const Decomposition* end = kDecompositions + kDecompositionCount;
  const Decomposition* found = std::lower_bound(
      kDecompositions, end, code,
      [](const Decomposition& candidate, char32_t value) { return candidate.code < value; });
  if (found == end || found->code != code) {
    out += code;
    return;
  }
  // Appended without decomposing again, so each table entry must already be fully decomposed.
  out.append(kDecomposed + found->offset, found->length);
}

}  // namespace

char32_t SimpleUppercase(char32_t code) {
  if (code > 0xFFFF) return code;
  const CaseMapping* end = kUppercase + kUppercaseCount;
  const CaseMapping* found = std::lower_bound(
      kUppercase, end, code,
      [](const CaseMapping& candidate, char32_t value) { return candidate.from < value; });
  return found != end && found->from == code ? found->to : code;
}

std::u32string CanonicalDecomposition(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t code : text) Decompose(code, out);
  // The canonical order: within each run of combining marks, by class, the
  // marks of one class keeping their order.
  for (size_t start = 0; start < out.size();) {
    if (CombiningClass(out[start]) == 0) {
      ++start;
      continue;
    }
    size_t end = start;
    while (end < out.size() && CombiningClass(out[end]) != 0) ++end;
    // Must be stable, since marks of equal class would otherwise compare differently. U+0301
    // (class 230) before U+0323 (class 220) is swapped.
    std::stable_sort(out.begin() + std::ptrdiff_t(start), out.begin() + std::ptrdiff_t(end),
                     [](char32_t a, char32_t b) { return CombiningClass(a) < CombiningClass(b); });
    start = end;
  }
  return out;
}
