// GIF reader.
//
// A file is the signature "GIF" and a version (not looked at), the logical
// screen descriptor (width, height, packed byte, background, aspect) with an
// optional global colour table, then blocks, each opened by an introducer byte:
//   0x21  extension: a label, then sub-blocks (a length byte and that many
//         bytes) up to a zero-length one. Skipped sub-block by sub-block, so
//         the data of an extension (the transparency index of a graphic
//         control extension may well be 0x3B or 0x2C) is never met as an
//         introducer.
//   0x2C  image: left, top, width, height, packed byte, an optional local
//         colour table, the minimum code size and the LZW data in sub-blocks.
//   0x3B  trailer.
// Any other introducer byte is ignored, and the end of the data ends the file
// as the trailer does. Each image replaces the one before, so the last one is
// kept. A colour table of 2^((packed & 7) + 1) entries is read into the palette
// from entry 0; a local table overwrites the global one only as far as it goes.
// An interlaced image (bit 0x40 of the image's packed byte) stores its rows
// in four passes, every 8th row from row 0, every 8th from 4, every 4th from
// 2, every 2nd from 1; they are put back in picture order.
//
// LZW data: codes are taken least significant bit first across sub-block
// boundaries. With the minimum code size s (2 to 9; any other value decodes
// nothing and leaves the picture zero), the clear code is 2^s, the end code
// 2^s + 1 and the first free code 2^s + 2; codes start s + 1 bits wide.
//  - After a clear code, and at the start of the data, the next code is
//    output as it is when it is below the free code (a root), else as 0; no
//    entry is made.
//  - Any other code c stands for the string of entry c when c is below the
//    free code, else for the previous string followed by its own first byte.
//    While the free code is below 2^width, the previous string followed by
//    the first byte of this one becomes the entry of the free code, which
//    advances; when it reaches 2^width the width grows, up to 12 bits, where
//    the table stops growing until the next clear code.
//  - Decoding ends at the end code, at the end of the data, or when the
//    picture is full: pixels beyond width * height are dropped. The rest of
//    the image's sub-blocks is skipped.
//
// Every string is a copy of bytes already output: the string of an entry is
// the previous string followed by the first byte of the next one, and the two
// lie side by side in the output. So an entry is kept as the place and length
// of its first appearance, and decoding is a run of copies from the output to
// itself.
//
// Damaged files: a picture of width or height 0 is refused, and so is one with
// more pixels than its LZW data could stand for (a code of w bits stands for
// fewer than 2^w pixels, so at most 4096 / 12 pixels per bit), which keeps a
// short file from asking for a huge plane.
#include "image/gif.h"

#include <cstdint>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t gif_error = 0;

namespace {

constexpr const char *gif_own_texts[] = {"[GIF] Not a GIF file"};

}  // namespace

ModuleError gif_errors = {.tag = "[GIF]", .code = &gif_error, .text_code = GIF_ERR_TEXT, .own_texts = gif_own_texts};

const char *gif_error_text() { return module_error_text(gif_errors); }

namespace {

constexpr uint8_t INTRODUCER_EXTENSION = 0x21;
constexpr uint8_t INTRODUCER_IMAGE = 0x2C;
constexpr uint8_t INTRODUCER_TRAILER = 0x3B;
constexpr std::size_t PALETTE_SIZE = 768;
constexpr uint32_t MAX_CODE_BITS = 12;
constexpr uint32_t MAX_CODES = 1u << MAX_CODE_BITS;
// Upper bound of the pixels one byte of LZW data can stand for: 8 * 4096 / 12, rounded up.
constexpr uint64_t MAX_PIXELS_PER_DATA_BYTE = 2731;

using ImageGuard = Owned<KimImage, kim_free>;

// Reads a colour table of 2^((packed & 7) + 1) entries into the palette from
// entry 0; a table cut short by the end of the data is read as far as it goes.
void read_colour_table(ByteView &view, uint8_t packed, uint8_t *palette) {
    const std::size_t bytes = 3u << ((packed & 7) + 1);
    const std::size_t n = bytes < view.left() ? bytes : view.left();
    view.bytes(palette, n);
}

// Skips sub-blocks up to and including the zero-length one (or to the end of the data).
void skip_sub_blocks(ByteView &view) {
    while (!view.at_end()) {
        const uint8_t length = view.u8();
        if (length == 0) return;
        view.skip(length);
    }
}

// The number of data bytes in the sub-blocks at the view's position that the
// file really holds; the view does not move.
uint64_t sub_block_data_size(ByteView view) {
    uint64_t total = 0;
    while (!view.at_end()) {
        const uint8_t length = view.u8();
        if (length == 0) break;
        total += length < view.left() ? length : view.left();
        view.skip(length);
    }
    return total;
}

// The data bytes of a run of sub-blocks. Each sub-block is taken from the
// view whole (cut to what the view holds), then read byte by byte.
class SubBlockReader {
public:
    explicit SubBlockReader(ByteView &view) : view_(view) {}

    // Appends data bytes to `bits` (holding `have` bits) while it has room for
    // a whole byte; stops early at the zero-length sub-block or the end of the data.
    void fill(uint64_t &bits, uint32_t &have) {
        while (have <= 56) {
            if (left_ == 0 && !next_block()) return;
            bits |= static_cast<uint64_t>(*data_++) << have;
            have += 8;
            --left_;
        }
    }

    // Moves the view past the rest of the sub-blocks.
    void finish() {
        if (!done_) skip_sub_blocks(view_);
        done_ = true;
    }

private:
    bool next_block() {
        if (done_ || view_.at_end()) return false;
        const uint8_t length = view_.u8();
        if (length == 0) {
            done_ = true;
            return false;
        }
        left_ = length < view_.left() ? length : view_.left();
        data_ = view_.cursor();
        view_.skip(left_);
        return left_ != 0;
    }

    ByteView &view_;
    const uint8_t *data_ = nullptr;  // left_ bytes of the current sub-block
    std::size_t left_ = 0;
    bool done_ = false;
};

// Where an entry's string first appeared in the output, and its length.
struct LzwEntry {
    uint32_t start;
    uint32_t length;
};

class LzwDecoder {
public:
    LzwDecoder(SubBlockReader &input, uint32_t min_size, uint8_t *out, std::size_t count)
        : input_(input), min_size_(min_size), clear_(1u << min_size), out_(out), count_(count) {
        reset();
    }

    void run() {
        while (pos_ < count_) {
            const int32_t code = next_code();
            if (code < 0 || static_cast<uint32_t>(code) == clear_ + 1) break;  // end of data, end code
            if (static_cast<uint32_t>(code) == clear_) {
                reset();
            } else if (fresh_) {
                emit_first(static_cast<uint32_t>(code));
            } else {
                emit(static_cast<uint32_t>(code));
            }
        }
        clear_slack();
    }

private:
    void reset() {
        width_ = min_size_ + 1;
        free_ = clear_ + 2;
        fresh_ = true;
    }

    // The next code, or -1 when the data end before it is whole.
    int32_t next_code() {
        if (have_ < width_) {
            input_.fill(bits_, have_);
            if (have_ < width_) return -1;
        }
        const auto code = static_cast<int32_t>(bits_ & ((1u << width_) - 1));
        bits_ >>= width_;
        have_ -= width_;
        return code;
    }

    // The first code after a clear code or at the start: a root, or 0.
    void emit_first(uint32_t code) {
        out_[pos_] = code < free_ ? static_cast<uint8_t>(code) : 0;
        prev_start_ = pos_;
        prev_length_ = 1;
        ++pos_;
        fresh_ = false;
    }

    void emit(uint32_t code) {
        const std::size_t room = count_ - pos_;
        uint32_t length;
        if (code < clear_) {
            length = 1;
            out_[pos_] = static_cast<uint8_t>(code);
        } else if (code < free_) {
            const LzwEntry e = table_[code];
            length = e.length;
            copy(e.start, length, room);
        } else {
            // The previous string and its first byte.
            length = prev_length_ + 1;
            copy(prev_start_, prev_length_, room);
            if (length <= room) out_[pos_ + prev_length_] = out_[prev_start_];
        }
        if (length > room) {  // the picture is full; the rest is dropped
            pos_ = count_;
            return;
        }
        if (free_ < (1u << width_)) {
            table_[free_] = LzwEntry{static_cast<uint32_t>(prev_start_), prev_length_ + 1};
            ++free_;
            if (free_ == (1u << width_) && width_ < MAX_CODE_BITS) ++width_;
        }
        prev_start_ = pos_;
        prev_length_ = length;
        pos_ += length;
    }

    // Copies n bytes output before (start + n <= pos_) to pos_, as far as the
    // room goes. Short strings move as one 8-byte word, loaded before it is
    // stored; the bytes it writes past the string are written again by the
    // strings that follow, or cleared by clear_slack().
    void copy(std::size_t start, std::size_t n, std::size_t room) {
        if (n <= 8 && room >= 8) {
            uint64_t word;
            std::memcpy(&word, out_ + start, 8);
            std::memcpy(out_ + pos_, &word, 8);
        } else {
            std::memcpy(out_ + pos_, out_ + start, n <= room ? n : room);
        }
    }

    // Zeroes what copy() wrote past the last string, so pixels that the data
    // do not reach stay zero.
    void clear_slack() {
        const std::size_t room = count_ - pos_;
        std::memset(out_ + pos_, 0, room < 8 ? room : 8);
    }

    SubBlockReader &input_;
    const uint32_t min_size_;
    const uint32_t clear_;
    uint8_t *const out_;
    const std::size_t count_;
    std::size_t pos_ = 0;
    uint64_t bits_ = 0;
    uint32_t have_ = 0;
    uint32_t width_ = 0;
    uint32_t free_ = 0;
    bool fresh_ = true;
    std::size_t prev_start_ = 0;
    uint32_t prev_length_ = 0;
    LzwEntry table_[MAX_CODES];
};

enum class Step { Next, End, Fail };

constexpr uint8_t INTERLACED = 0x40;

// Moves the rows of an interlaced picture from their stored order to picture
// order; false when the work copy cannot be allocated.
bool deinterlace(uint8_t *plane, std::size_t width, std::size_t height) {
    MemoryGuard<uint8_t> stored(static_cast<uint8_t *>(memory_alloc(width * height)));
    if (stored == nullptr) return false;
    std::memcpy(stored.get(), plane, width * height);
    constexpr struct {
        std::size_t first, step;
    } passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    std::size_t next = 0;
    for (const auto &pass : passes)
        for (std::size_t y = pass.first; y < height; y += pass.step, ++next)
            std::memcpy(plane + y * width, stored.get() + next * width, width);
    return true;
}

// One image: descriptor, local colour table, LZW data. Replaces the image's
// size and index plane; the flags become KIM_8BIT | KIM_PALSET.
Step read_image(ByteView &view, KimImage *image) {
    if (view.left() < 9) return Step::End;  // a descriptor cut by the end of the data
    view.skip(4);                           // left, top
    const uint16_t width = view.u16le();
    const uint16_t height = view.u16le();
    const uint8_t packed = view.u8();
    if (!kim_check_size(gif_errors, width, height, KIM_NO_DATA_BOUND)) return Step::Fail;
    if (packed & 0x80) read_colour_table(view, packed, image->palette);
    const uint8_t min_size = view.u8();

    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (!kim_check_size(gif_errors, width, height, sub_block_data_size(view) * MAX_PIXELS_PER_DATA_BYTE))
        return Step::Fail;
    memory_free(image->indices);
    image->indices = static_cast<uint8_t *>(memory_alloc(pixels));
    if (image->indices == nullptr) {
        module_fail(gif_errors, MODULE_ERR_MEMORY);
        return Step::Fail;
    }
    image->width = width;
    image->height = height;
    image->flags = KIM_8BIT | KIM_PALSET;

    SubBlockReader input(view);
    if (min_size >= 2 && min_size <= 9) {
        LzwDecoder decoder(input, min_size, image->indices, pixels);
        decoder.run();
    }
    input.finish();
    if ((packed & INTERLACED) && !deinterlace(image->indices, width, height)) {
        module_fail(gif_errors, MODULE_ERR_MEMORY);
        return Step::Fail;
    }
    return Step::Next;
}

}  // namespace

namespace {

KimImage *read_gif(ByteView &view) {
    char signature[3];
    if (!view.bytes(signature, sizeof signature) || std::memcmp(signature, "GIF", 3) != 0)
        return module_fail_null(gif_errors, GIF_ERR_FORMAT);
    ImageGuard image(memory_new<KimImage>());
    if (image == nullptr) return module_fail_null(gif_errors, MODULE_ERR_MEMORY);
    image->palette = static_cast<uint8_t *>(memory_alloc(PALETTE_SIZE));
    if (image->palette == nullptr) return module_fail_null(gif_errors, MODULE_ERR_MEMORY);

    view.skip(3);  // version
    view.skip(4);  // screen width and height
    const uint8_t packed = view.u8();
    view.skip(2);  // background colour, aspect
    if (packed & 0x80) read_colour_table(view, packed, image->palette);

    for (bool more = true; more && !view.at_end();) {
        switch (view.u8()) {
            case INTRODUCER_EXTENSION:
                view.skip(1);  // label
                skip_sub_blocks(view);
                break;
            case INTRODUCER_IMAGE:
                switch (read_image(view, image.get())) {
                    case Step::Fail: return nullptr;
                    case Step::End: more = false; break;
                    case Step::Next: break;
                }
                break;
            case INTRODUCER_TRAILER: more = false; break;
            default: break;
        }
    }
    return image.release();
}

}  // namespace

KimImage *gif_read(MemStream *stream) {
    gif_error = 0;
    return mstream_run(stream, read_gif);
}

KimImage *gif_load(const char *path) {
    gif_error = 0;
    return mstream_read_path(path, gif_read, &gif_errors);
}
