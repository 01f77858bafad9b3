// Counted allocator and the program-wide fatal stop.
//
// Every block of the library and the programs comes from memory_alloc: it is
// zero-filled, and four process-wide counters follow the bytes and blocks in
// use and their peaks. Counts follow the sizes callers asked for, not what the
// heap rounded them up to. Records are plain and trivially constructible, so
// the zero fill is their constructor (memory_new).
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <type_traits>

[[nodiscard]] void *memory_alloc(std::size_t size);
// As memory_alloc, but a failure ends the program through fatal_stop with
// "[!] Fatal memory allocation failure!\n".
[[nodiscard]] void *memory_alloc_fatal(std::size_t size);
void memory_free(void *block);
// Grows or shrinks a counted block to `size` bytes, keeping its first bytes; a
// grown block's new bytes are zero. Null when memory runs out, and the block
// stays as it was. A huge-page block moves without being copied.
[[nodiscard]] void *memory_resize(void *block, std::size_t size);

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

// A growable array of plain records in one counted block, for readers whose
// element count the file does not state. Its capacity grows by half again;
// push refuses (false, the array as it was) when memory runs out or the count
// would pass INT32_MAX. release() hands the block, cut to size() records, over
// to a record that frees it with memory_free.
template <class T>
class CountedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "records made by the counted allocator are plain");

public:
    CountedArray() = default;
    CountedArray(const CountedArray &) = delete;
    CountedArray &operator=(const CountedArray &) = delete;
    CountedArray(CountedArray &&other) noexcept { swap(other); }
    CountedArray &operator=(CountedArray &&other) noexcept {
        swap(other);
        return *this;
    }
    ~CountedArray() { memory_free(data_); }

    [[nodiscard]] bool push(const T &value) {
        if (size_ == capacity_ && !reserve(capacity_ < 16 ? 16 : capacity_ + capacity_ / 2)) return false;
        data_[size_++] = value;
        return true;
    }
    // Room for `count` records in all; false when memory runs out.
    [[nodiscard]] bool reserve(std::size_t count) {
        if (count <= capacity_) return true;
        if (count > static_cast<std::size_t>(INT32_MAX)) count = static_cast<std::size_t>(INT32_MAX);
        if (count <= size_) return false;
        void *grown = data_ == nullptr ? memory_alloc(count * sizeof(T)) : memory_resize(data_, count * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = count;
        return true;
    }
    void truncate(std::size_t count) {
        if (count < size_) size_ = count;
    }
    void clear() { size_ = 0; }
    [[nodiscard]] T *release() {
        if (data_ != nullptr && size_ < capacity_)  // the block given away holds size() records
            if (void *fit = memory_resize(data_, size_ * sizeof(T)); fit != nullptr) data_ = static_cast<T *>(fit);
        T *data = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return data;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }

private:
    void swap(CountedArray &other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
