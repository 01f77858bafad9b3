// Counted allocator and the program-wide fatal stop.
//
// Every block of the library and the programs comes from memory_alloc: it is
// zero-filled, and four process-wide counters follow the bytes and blocks in
// use and their peaks. Counts follow the sizes callers asked for, not what the
// heap rounded them up to. Records are plain and trivially constructible, so
// the zero fill is their constructor (memory_new).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

[[nodiscard]] void *memory_alloc(std::size_t size);
// As memory_alloc, but a failure ends the program through fatal_stop with
// "[!] Fatal memory allocation failure!\n".
[[nodiscard]] void *memory_alloc_fatal(std::size_t size);
void memory_free(void *block);

int32_t memory_bytes();
int32_t memory_peak_bytes();
int32_t memory_blocks();
int32_t memory_peak_blocks();

// Refuses (returns null from memory_alloc) any single block larger than
// `max_block` bytes; 0 turns the limit off, which is the default. Fuzzing builds
// use it to bound memory while readers take their ordinary failure path.
void memory_set_block_limit(std::size_t max_block);

template <class T>
[[nodiscard]] T *memory_new() {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "records made by the counted allocator are plain");
    return static_cast<T *>(memory_alloc(sizeof(T)));
}

// Allocates count records of T, or null when the count is negative or the byte
// size would overflow.
template <class T>
[[nodiscard]] T *memory_new_array(int64_t count) {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "records made by the counted allocator are plain");
    if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(memory_alloc(static_cast<std::size_t>(count) * sizeof(T)));
}

// The one way the library stops a program: writes `message` to standard error
// and ends the process with exit status -1. A fuzzing build may install a
// handler that takes the place of the exit; the handler must not return.
[[noreturn]] void fatal_stop(const char *message);
using FatalHandler = void (*)(const char *message);
void fatal_set_handler(FatalHandler handler);

// An owning pointer that frees through a module's free function (memory_free,
// kob_free, kim_free, ...) when it goes out of scope, unless released first.
// Keeps the early returns of readers from leaking.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T *p) const {
        Free(p);
    }
};
template <class T, auto Free = memory_free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// A counted block of the allocator.
template <class T>
using MemoryGuard = Owned<T, memory_free>;
