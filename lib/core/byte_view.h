// A bounded read cursor over bytes that came from outside.
//
// Every read is total: a read that asks for more bytes than are left returns 0
// (or copies nothing), consumes nothing and marks the view as short. Nothing
// ever reads before the view's start or after its end, whatever a caller asks.
// Fields are decoded one at a time in an explicit byte order; floats through
// std::bit_cast. A view made with sub() is clamped to what its parent has left,
// and remembers the outermost buffer, so offset() still gives file positions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

class ByteView {
public:
    constexpr ByteView() = default;
    ByteView(const uint8_t *data, std::size_t size)
        : origin_(data), begin_(data), end_(data + (data != nullptr ? size : 0)), pos_(data) {}

    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    std::size_t position() const { return static_cast<std::size_t>(pos_ - begin_); }
    // The read position counted from the start of the outermost view.
    std::size_t offset() const { return static_cast<std::size_t>(pos_ - origin_); }
    std::size_t left() const { return static_cast<std::size_t>(end_ - pos_); }
    bool has(std::size_t n) const { return left() >= n; }
    bool at_end() const { return pos_ == end_; }
    // True once any read, skip or seek asked for more than the view held.
    bool is_short() const { return short_; }
    // The bytes at the read position; left() of them may be read.
    const uint8_t *cursor() const { return pos_; }

    uint8_t u8() { return take(1) ? pos_[-1] : 0; }
    uint16_t u16le() { return take(2) ? static_cast<uint16_t>(pos_[-2] | pos_[-1] << 8) : 0; }
    uint16_t u16be() { return take(2) ? static_cast<uint16_t>(pos_[-2] << 8 | pos_[-1]) : 0; }
    uint32_t u32le() {
        if (!take(4)) return 0;
        const uint8_t *p = pos_ - 4;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    uint32_t u32be() {
        if (!take(4)) return 0;
        const uint8_t *p = pos_ - 4;
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
    }
    int16_t i16le() { return static_cast<int16_t>(u16le()); }
    int16_t i16be() { return static_cast<int16_t>(u16be()); }
    int32_t i32le() { return static_cast<int32_t>(u32le()); }
    int32_t i32be() { return static_cast<int32_t>(u32be()); }
    float f32le() { return std::bit_cast<float>(u32le()); }
    float f32be() { return std::bit_cast<float>(u32be()); }

    // Copies n bytes to `destination`; with fewer left, copies nothing.
    bool bytes(void *destination, std::size_t n);
    // Moves past n bytes; with fewer left, moves to the end and marks the view short.
    bool skip(std::size_t n);
    // Sets the read position (relative to the view's start); a position past
    // the end leaves it where it was and marks the view short.
    bool seek(std::size_t position);
    // Moves the read position to `child`'s, for a view taken from this one by
    // sub() (directly or through further sub() views) and read on since: the
    // parent goes on where the child stopped. A view whose position lies
    // outside this one leaves the position where it was and marks this view
    // short.
    bool seek_to(const ByteView &child);
    // The next `length` bytes as a view of their own, clamped to what is left
    // (compare its size() with `length` to see a cut); this view moves past them.
    ByteView sub(std::size_t length);
    // Length of the NUL-terminated text at the read position, without the NUL;
    // a text that runs to the end of the view ends there.
    std::size_t text_length() const;
    // Reads that text and its NUL (when there is one) and copies it into
    // `destination`, cut to capacity - 1 characters and terminated; with
    // capacity 0 nothing is written. Returns the text's whole length.
    std::size_t text(char *destination, std::size_t capacity);

private:
    bool take(std::size_t n) {
        if (left() < n) {
            short_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }

    const uint8_t *origin_ = nullptr;
    const uint8_t *begin_ = nullptr;
    const uint8_t *end_ = nullptr;
    const uint8_t *pos_ = nullptr;
    bool short_ = false;
};
