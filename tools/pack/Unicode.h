#pragma once

#include <string>

// Code points as Windows and the eye compare names, for tarn-pack. Texts are
// UTF-32; the tables come from UnicodeTables.cpp (see its generator).

// The simple uppercase mapping, for code points of the Basic Multilingual
// Plane only: Windows folds case one UTF-16 unit at a time with such a
// table, so a code point beyond it (a surrogate pair) is never folded.
char32_t SimpleUppercase(char32_t code);

// The canonical decomposition (Normalization Form D): two texts are
// canonically equivalent, "é" as U+00E9 and as "e" + U+0301, exactly when
// their decompositions are equal.
std::u32string CanonicalDecomposition(const std::u32string& text);
