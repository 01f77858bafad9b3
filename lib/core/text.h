// Small text helpers shared by the modules.
#pragma once

#include <cstddef>

// Folds only the letters A to Z onto a to z.
inline constexpr char text_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 1 when both texts are equal without regard to case (letters A to Z only).
int text_equal_nocase(const char *a, const char *b);

// Copies `source` into a buffer of `capacity` bytes, always terminated. Returns 1
// when the whole text fit, 0 when it was cut.
int text_copy(char *destination, std::size_t capacity, const char *source);
