/*
 * Compares and copies NUL-terminated texts in place, allocating nothing.
 */
#include "core/text.h"

#include <cstring>

int text_equal_nocase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        if (text_lower(*a) != text_lower(*b)) return 0;
        // The folded characters match, so a NUL in one ends both.
        if (*a == '\0') return 1;
    }
}

int text_copy(char *destination, std::size_t capacity, const char *source) {
    if (capacity == 0) return 0;
    const std::size_t n = std::strlen(source);
    if (n < capacity) {
        std::memcpy(destination, source, n + 1);
        return 1;
    }
    // Capacity 4 keeps "hel" of "hello", then the NUL.
    std::memcpy(destination, source, capacity - 1);
    destination[capacity - 1] = '\0';
    return 0;
}
