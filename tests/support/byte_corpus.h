// Contents for tests of archives and compressors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/test_support.h"

// Bytes from a seeded generator: LZO1X cannot make them shorter.
Bytes random_bytes(std::size_t n, uint32_t seed);

// Words drawn from a small vocabulary: compresses well, but not trivially.
Bytes text_bytes(std::size_t n, uint32_t seed = 7);
