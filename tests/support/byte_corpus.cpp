/*
 * Builds repeatable test contents: each call seeds its own mt19937, whose sequence the C++
 * standard fixes, so equal n and seed give equal bytes.
 */
#include "support/byte_corpus.h"

#include <cstring>
#include <random>

Bytes random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &v : b) v = static_cast<uint8_t>(rng());
    return b;
}

Bytes text_bytes(std::size_t n, uint32_t seed) {
    static const char *const words[] = {"vertex ", "surface ", "light ", "camera ", "key ", "0.125 ", "\n"};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[rng() % 7];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    // Cuts the last word where it overshoots n.
    b.resize(n);
    return b;
}
