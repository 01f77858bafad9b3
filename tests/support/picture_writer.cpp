/*
 * Encodes pixel samples into the bytes of GIF, PCX and TGA files and feeds such bytes back to
 * picture readers. The GIF path is the longest: image() has lzw_encode() turn the pixels into
 * codes, gif_sub_blocks() cuts these up, and raw() appends the result to blocks_, which bytes()
 * puts behind a header made from the screen and table set by then. Those two may therefore be set
 * before or after the images. The reading helpers run a reader over bytes in memory and check the
 * memory counters or the planes of the image it returns.
 */
#include "support/picture_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>

#include "core/memory.h"
#include "core/mstream.h"
#include "image/kim.h"

namespace {

// Holds fewer than 8 pending bits between calls, the oldest lowest; finish() is the last call and
// writes a partial byte with zeros above. put() does not mask, so a code must fit its width: {4,
// 3}, {1, 3} gives 4 | 1 << 3 = 0x0C.
class BitWriter {
public:
    void put(uint32_t code, int width) {
        bits_ |= static_cast<uint64_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    Bytes finish() {
        if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_));
        count_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// The code width the decoder reads with, following its table as it grows.
class DecoderMirror {
public:
    explicit DecoderMirror(int min_size) : min_size_(min_size) { clear(); }
    int width() const { return width_; }
    void clear() {
        width_ = min_size_ + 1;
        // The two codes after the pixel values are the clear and the end code, so new entries
        // start two further on.
        free_ = (1 << min_size_) + 2;
        fresh_ = true;
    }
    // After the decoder read a code other than the clear code.
    void read_code() {
        // The first code after a clear has no predecessor to form an entry with, which keeps the
        // decoder's table one entry behind the encoder's.
        if (fresh_) {
            fresh_ = false;
            return;
        }
        if (free_ < (1 << width_)) {
            ++free_;
            // With a minimum size of 2, free_ goes from 6 to 8 over the second and third code, so
            // the fourth is read with 4 bits. At 12 bits the width stays and free_ stops at 4096.
            if (free_ == (1 << width_) && width_ < 12) ++width_;
        }
    }

private:
    int min_size_;
    int width_ = 0;
    int free_ = 0;
    bool fresh_ = true;
};

// A colour table's size bits: 2^(bits + 1) entries.
uint8_t table_bits(const Bytes &rgb) {
    const std::size_t entries = rgb.size() / 3;
    // 12 bytes are 4 entries and give 1; 768 bytes give 7. An empty table or one with an
    // incomplete entry ends in the exception.
    for (uint8_t bits = 0; bits < 8; ++bits)
        if (entries == (2u << bits) && rgb.size() % 3 == 0) return bits;
    throw std::invalid_argument("a colour table holds a power of two entries from 2 to 256");
}

}  // namespace

// `prefix` is the code of the longest string matched so far. When the table lacks it extended by
// the next pixel, the code is emitted and the longer string gets the next free code. With a
// minimum size of 2, the pixels 0, 0, 0 give 4 (clear), 0, 6, 5 (end).
Bytes lzw_encode(const Bytes &pixels, int min_code_size, const LzwOptions &options) {
    const uint32_t clear = 1u << min_code_size;
    BitWriter out;
    DecoderMirror decoder(min_code_size);
    // The code is written at the width in force before the decoder reads it, and only then is the
    // mirror advanced. A clear code thus still goes out at the old width.
    auto emit = [&](uint32_t code) {
        out.put(code, decoder.width());
        if (code == clear) {
            decoder.clear();
        } else {
            decoder.read_code();
        }
    };
    std::map<uint32_t, uint32_t> table;  // prefix code << 8 | byte -> code
    uint32_t free = clear + 2;
    auto reset = [&] {
        emit(clear);
        table.clear();
        free = clear + 2;
    };
    if (options.clear_first) emit(clear);
    int64_t prefix = -1;
    int since_clear = 0;
    for (const uint8_t c : pixels) {
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        const uint32_t key = static_cast<uint32_t>(prefix) << 8 | c;
        if (const auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        emit(static_cast<uint32_t>(prefix));
        ++since_clear;
        // 4095 is the last code that 12 bits can hold. After it is assigned, the next unmatched
        // string brings a clear code or, without clear_when_full, coding goes on with the table as
        // it stands.
        if (free < 4096) {
            table[key] = free++;
        } else if (options.clear_when_full) {
            reset();
            since_clear = 0;
        }
        if (options.clear_after > 0 && since_clear == options.clear_after) {
            reset();
            since_clear = 0;
        }
        // The pixel that broke the match has not been written yet, so it starts the next string,
        // after a reset too.
        prefix = c;
    }
    if (prefix >= 0) emit(static_cast<uint32_t>(prefix));
    // The last pixel code has already advanced the mirror, so the end code gets the width the
    // decoder then expects.
    emit(clear + 1);
    return out.finish();
}

Bytes lzw_pack(const std::vector<std::pair<uint32_t, int>> &codes) {
    BitWriter out;
    for (const auto &[code, width] : codes) out.put(code, width);
    return out.finish();
}

// The length is one byte, so `block` must be from 1 to 255. 600 bytes become blocks of 255, 255
// and 90; empty data give the terminator alone.
Bytes gif_sub_blocks(const Bytes &data, std::size_t block) {
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += block) {
        const std::size_t n = data.size() - at < block ? data.size() - at : block;
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

Bytes grey_ramp(int entries) {
    Bytes rgb;
    for (int i = 0; i < entries; ++i) rgb.insert(rgb.end(), 3, static_cast<uint8_t>(i));
    return rgb;
}

GifWriter &GifWriter::screen(uint16_t width, uint16_t height) {
    screen_width_ = width;
    screen_height_ = height;
    return *this;
}

GifWriter &GifWriter::global_table(const Bytes &rgb) {
    // Called for its exception, so that a table of a wrong size is refused before the stored one
    // is replaced.
    table_bits(rgb);
    global_table_ = rgb;
    return *this;
}

GifWriter &GifWriter::extension(uint8_t label, const std::vector<Bytes> &sub_blocks) {
    ByteWriter w;
    w.u8(0x21).u8(label);
    for (const Bytes &b : sub_blocks) w.u8(static_cast<uint32_t>(b.size())).raw(b);
    w.u8(0);
    return raw(w.bytes);
}

GifWriter &GifWriter::graphic_control(uint8_t packed, uint16_t delay, uint8_t transparent_index) {
    ByteWriter w;
    w.u8(packed).u16le(delay).u8(transparent_index);
    return extension(0xF9, {w.bytes});
}

GifWriter &GifWriter::image(const GifImage &image) {
    ByteWriter w;
    // Bit 0x40 only announces interlacing. The indices are encoded in the order given, so an
    // interlaced picture needs its rows in file order already.
    uint8_t packed = image.interlaced ? 0x40 : 0;
    if (!image.local_table.empty()) packed |= 0x80 | table_bits(image.local_table);
    w.u8(0x2C).u16le(0).u16le(0).u16le(image.width).u16le(image.height).u8(packed).raw(image.local_table);
    w.u8(static_cast<uint32_t>(image.min_code_size));
    w.raw(gif_sub_blocks(image.codes.empty() ? lzw_encode(image.indices, image.min_code_size, image.lzw)
                                              : image.codes));
    // An image sets the screen size only while the width is still 0; a later screen() replaces it.
    if (screen_width_ == 0) screen(image.width, image.height);
    return raw(w.bytes);
}

GifWriter &GifWriter::raw(const Bytes &bytes) {
    blocks_.insert(blocks_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes GifWriter::bytes(bool trailer) const {
    ByteWriter w;
    w.text("GIF" + version_).u16le(screen_width_).u16le(screen_height_);
    // Bit 0x80 marks a global table and the low three bits give its size: no table gives 0x70, 4
    // entries give 0xF1.
    w.u8(global_table_.empty() ? 0x70 : 0xF0 | table_bits(global_table_)).u8(0).u8(0);
    w.raw(global_table_).raw(blocks_);
    if (trailer) w.u8(0x3B);
    return w.bytes;
}

Bytes pcx_header(uint8_t encoding, int planes, int xmin, int ymin, int xmax, int ymax, int bytes_per_line) {
    ByteWriter w;
    w.u8(10).u8(5).u8(encoding).u8(8);
    w.u16le(static_cast<uint32_t>(xmin)).u16le(static_cast<uint32_t>(ymin));
    w.u16le(static_cast<uint32_t>(xmax)).u16le(static_cast<uint32_t>(ymax));
    w.u16le(72).u16le(72).zeros(48).u8(0);
    w.u8(static_cast<uint32_t>(planes)).u16le(static_cast<uint32_t>(bytes_per_line)).u16le(1);
    w.zeros(58);
    return w.bytes;
}

Bytes pcx_rle(const Bytes &line) {
    Bytes out;
    for (std::size_t at = 0; at < line.size();) {
        std::size_t run = 1;
        while (at + run < line.size() && line[at + run] == line[at] && run < 63) ++run;
        // Two set top bits mark a count byte, so even a single byte of 0xC0 and up needs a count
        // before it: 5, 5, 5, 0xC8 becomes C3 05 C1 C8. Six bits are left for the count, hence the
        // limit of 63.
        if (run > 1 || line[at] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(line[at]);
        at += run;
    }
    return out;
}

Bytes pcx_file(const PcxPicture &p) {
    const int line = p.bytes_per_line >= 0 ? p.bytes_per_line : (p.width + 1) / 2 * 2;
    ByteWriter w;
    w.raw(pcx_header(p.encoding, p.planes, 0, 0, p.width - 1, p.height - 1, line));
    for (int32_t y = 0; y < p.height; ++y) {
        for (int plane = 0; plane < p.planes; ++plane) {
            const auto at = p.samples.begin() + (static_cast<std::ptrdiff_t>(y) * p.planes + plane) * p.width;
            Bytes samples(at, at + p.width);
            // A width of 5 gives a default line of 6 and one pad byte, while a bytes_per_line
            // below the width cuts samples off. Each plane's line is encoded by itself, so no run
            // crosses into the next.
            samples.resize(static_cast<std::size_t>(line), p.pad);
            w.raw(p.encoding == 0 ? samples : pcx_rle(samples));
        }
    }
    if (!p.palette.empty()) w.u8(12).raw(p.palette);
    return w.bytes;
}

Bytes tga_file(uint16_t width, uint16_t height, const Bytes &rgb, int depth, bool top_first, uint8_t image_type) {
    ByteWriter w;
    w.u8(0).u8(0).u8(image_type).zeros(5).u16le(0).u16le(0).u16le(width).u16le(height);
    w.u8(static_cast<uint32_t>(depth)).u8(top_first ? 0x20 : 0);
    for (int i = 0; i < height; ++i) {
        const int row = top_first ? i : height - 1 - i;
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = rgb.data() + (static_cast<std::size_t>(row) * width + x) * 3;
            w.u8(p[2]).u8(p[1]).u8(p[0]);
            if (depth == 32) w.u8(0x80);
        }
    }
    return w.bytes;
}

void picture_free(KimImage *image) { kim_free(image); }

PicturePtr read_picture(PictureReader reader, const Bytes &bytes) {
    MemStream *stream = mstream_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    PicturePtr image(reader(stream));
    // Closed whether or not an image came back, so a reader must leave the stream open.
    mstream_close(stream);
    return image;
}

void read_damaged(PictureReader reader, const Bytes &file, unsigned seed) {
    std::mt19937 random(seed);
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    // The cuts run from the empty file to the whole one. `file` must hold at least one byte for
    // the modulo below. Each picture is a temporary freed at the end of its statement, before the
    // counters are compared.
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
        (void)read_picture(reader, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        Bytes changed = file;
        changed[random() % changed.size()] = static_cast<uint8_t>(random());
        (void)read_picture(reader, changed);
    }
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

int replay_pictures(PictureReader reader, const std::string &folder) {
    return replay_regressions(folder, [reader](const std::string &path) {
        PicturePtr image = read_picture(reader, read_file(path));
        if (image == nullptr) return false;
        const uint32_t f = image->flags;
        EXPECT_TRUE(!(f & KIM_8BIT) || (image->palette != nullptr && image->indices != nullptr));
        EXPECT_TRUE(!(f & KIM_24BIT) || image->pixels24 != nullptr);
        EXPECT_GE(image->width, 0);
        EXPECT_GE(image->height, 0);
        return true;
    });
}
