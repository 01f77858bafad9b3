/*
 * Turns samples given top row first into BMP, PNM and TGA files. Each writer fixes the row order
 * and the pixel packing first and then, where the layout asks for it, run-length encodes the
 * result. bmp_write() builds the colour table and the pixel data before the headers, because the
 * headers state their sizes. The TGA writer collects finished pixels in one flat list and forms
 * packets from that, whereas BMP runs are formed row by row.
 */
#include "support/raster_writer.h"

#include <bit>
#include <cstring>

namespace {

// A channel value put into a mask: its top bits, as many as the mask holds.
uint32_t into_mask(uint8_t v, uint32_t mask) {
    // An empty mask has no lowest bit: countr_zero would return 32, and shifting by that much is
    // undefined.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask), bits = std::popcount(mask);
    // The mask's bits must be adjacent. For 0x7C00 the shift is 10 and there are 5 bits, so 0xFF
    // becomes 31 and then 0x7C00. Masks wider than 8 bits get zeros below the value.
    const uint32_t value = bits >= 8 ? static_cast<uint32_t>(v) << (bits - 8) : v >> (8 - bits);
    return value << shift & mask;
}

Bytes bmp_row(const Bytes &samples, int32_t width, int32_t y, const BmpLayout &layout, const uint32_t *masks) {
    Bytes row;
    if (layout.bits <= 8) {
        // The leftmost pixel takes the highest bits: at 4 bits the indices 3 and 10 share the byte
        // 0x3A. Nothing masks an index, so each must be below 2^bits.
        const int per_byte = 8 / layout.bits;
        row.assign((static_cast<std::size_t>(width) + per_byte - 1) / per_byte, 0);
        for (int32_t x = 0; x < width; ++x)
            row[x / per_byte] |= static_cast<uint8_t>(samples[y * width + x] << (8 - layout.bits * (x % per_byte + 1)));
    } else {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *p = &samples[(static_cast<std::size_t>(y) * width + x) * 3];
            if (layout.bits == 24) {
                row.insert(row.end(), {p[2], p[1], p[0]});
                continue;
            }
            const uint32_t v = into_mask(p[0], masks[0]) | into_mask(p[1], masks[1]) | into_mask(p[2], masks[2]);
            // The packed value goes out lowest byte first, in 2 or 4 bytes.
            for (int b = 0; b < layout.bits / 8; ++b) row.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    // BMP rows fill whole groups of four bytes: three 24-bit pixels take 9 bytes and are padded to
    // 12.
    row.resize((row.size() + 3) / 4 * 4, 0);
    return row;
}

// One row of RLE8 or RLE4 data: runs of equal pixels, literal runs of 3 and more others.
void rle_row(ByteWriter &w, const uint8_t *row, int32_t width, bool four) {
    int32_t x = 0;
    while (x < width) {
        int32_t run = 1;
        while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
        // The last one or two pixels of a row also go out as runs, since a literal run needs at
        // least three. For RLE4 the value byte holds the index in both halves.
        if (run >= 2 || width - x < 3) {
            w.u8(static_cast<uint32_t>(run)).u8(four ? static_cast<uint32_t>(row[x] << 4 | row[x]) : row[x]);
            x += run;
            continue;
        }
        // The literal run grows until the next two pixels are equal, so that these can start a run
        // of their own. The 8-bit row 1, 2, 3, 4, 4 gives 00 03 01 02 03 00, then 02 04, then the
        // row end 00 00.
        int32_t n = 1;
        while (x + n < width && n < 255 && !(x + n + 1 < width && row[x + n] == row[x + n + 1])) ++n;
        // After a zero byte, the values 0, 1 and 2 mean end of row, end of picture and a position
        // jump. Shorter literals are therefore written as runs of one.
        if (n < 3) {
            w.u8(1).u8(four ? static_cast<uint32_t>(row[x] << 4 | row[x]) : row[x]);
            ++x;
            continue;
        }
        w.u8(0).u8(static_cast<uint32_t>(n));
        Bytes literal;
        for (int32_t i = 0; i < n; ++i) {
            if (!four) {
                literal.push_back(row[x + i]);
            } else if (i % 2 == 0) {
                literal.push_back(static_cast<uint8_t>(row[x + i] << 4));
            } else {
                literal.back() |= row[x + i];
            }
        }
        // Literal data must end on an even byte count. The count byte before them does not include
        // this padding.
        if (literal.size() % 2) literal.push_back(0);
        w.raw(literal);
        x += n;
    }
    w.u8(0).u8(0);  // end of row
}

}  // namespace

Bytes bmp_write(int32_t width, int32_t height, const Bytes &samples, const BmpLayout &layout, const Bytes &palette) {
    uint32_t masks[3] = {layout.masks[0], layout.masks[1], layout.masks[2]};
    if (layout.compression != 3) {
        // Without bit fields the file carries no masks of its own choosing, so the format's fixed
        // layouts apply: 5 bits per channel at 16 bits, 8 at 32.
        if (layout.bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        if (layout.bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    const bool os2 = layout.header == 12;
    const int entries = layout.bits <= 8 ? (layout.colours != 0 ? layout.colours : 1 << layout.bits) : 0;
    // A 40-byte header has no room for masks, so they follow it as 12 extra bytes, which the pixel
    // offset below has to count. Longer headers hold them inside.
    const bool masks_after = layout.header == 40 && layout.compression == 3;
    ByteWriter table;
    for (int i = 0; i < entries; ++i) {
        const auto at = static_cast<std::size_t>(i) * 3;
        // Entries beyond the end of `palette` become black, so a short palette still yields a
        // table of the full length.
        const uint8_t r = at + 2 < palette.size() ? palette[at] : 0, g = at + 2 < palette.size() ? palette[at + 1] : 0,
                      b = at + 2 < palette.size() ? palette[at + 2] : 0;
        table.u8(b).u8(g).u8(r);
        if (!os2) table.u8(0);
    }
    ByteWriter pixels;
    for (int32_t i = 0; i < height; ++i) {
        const int32_t y = layout.top_down ? i : height - 1 - i;
        if (layout.compression == 1 || layout.compression == 2)
            rle_row(pixels, &samples[static_cast<std::size_t>(y) * width], width, layout.compression == 2);
        else
            pixels.raw(bmp_row(samples, width, y, layout, masks));
    }
    if (layout.compression == 1 || layout.compression == 2) pixels.u8(0).u8(1);

    // 14 is the size of the file header. An 8-bit picture with a 40-byte header and 256 entries of
    // 4 bytes has its pixels at 14 + 40 + 1024 = 1078.
    const uint32_t offset = 14 + layout.header + (masks_after ? 12 : 0) + static_cast<uint32_t>(table.bytes.size());
    ByteWriter w;
    w.text("BM").u32le(offset + static_cast<uint32_t>(pixels.bytes.size())).u32le(0).u32le(offset);
    w.u32le(static_cast<uint32_t>(layout.header));
    if (os2) {
        w.u16le(static_cast<uint32_t>(width)).u16le(static_cast<uint32_t>(height)).u16le(1).u16le(static_cast<uint32_t>(layout.bits));
    } else {
        w.u32le(static_cast<uint32_t>(width)).u32le(static_cast<uint32_t>(layout.top_down ? -height : height));
        w.u16le(1).u16le(static_cast<uint32_t>(layout.bits)).u32le(layout.compression);
        w.u32le(static_cast<uint32_t>(pixels.bytes.size())).u32le(2835).u32le(2835);
        w.u32le(static_cast<uint32_t>(layout.colours)).u32le(0);
        if (layout.header >= 52) w.u32le(masks[0]).u32le(masks[1]).u32le(masks[2]);
        // The three masks end at byte 52, and the rest of a longer header is zero: 4 bytes for 56,
        // 72 bytes for 124.
        if (layout.header > 52) w.zeros(static_cast<std::size_t>(layout.header) - 52);
        if (masks_after) w.u32le(masks[0]).u32le(masks[1]).u32le(masks[2]);
    }
    w.raw(table.bytes).raw(pixels.bytes);
    return w.bytes;
}

Bytes pnm_write(int kind, int width, int height, const std::vector<uint16_t> &samples, int maxval) {
    std::string head = "P" + std::to_string(kind) + "\n# written for a test\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n";
    // The bitmap kinds 1 and 4 have no largest value. For the others a second comment stands
    // before it, so a reader meets comments in two places.
    if (kind != 1 && kind != 4) head += "# the largest value\n" + std::to_string(maxval) + "\n";
    ByteWriter w;
    w.text(head);
    if (kind <= 3) {
        std::string body;
        // Kind 1 writes its digits without separators, which the format allows for bits; kinds 2
        // and 3 break the line after every 12 values.
        for (std::size_t i = 0; i < samples.size(); ++i)
            body += (kind == 1 ? "" : std::to_string(samples[i]) + ((i + 1) % 12 == 0 ? "\n" : " ")) +
                    (kind == 1 ? std::string(1, samples[i] ? '1' : '0') : "");
        w.text(body + "\n");
    } else if (kind == 4) {
        for (int y = 0; y < height; ++y) {
            Bytes row((static_cast<std::size_t>(width) + 7) / 8, 0);
            // The leftmost pixel is the top bit and each row starts a new byte: at a width of 10,
            // x = 9 sets 0x40 in the second byte.
            for (int x = 0; x < width; ++x)
                if (samples[static_cast<std::size_t>(y) * width + x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            w.raw(row);
        }
    } else {
        // A largest value above 255 makes every sample two bytes, high byte first, even the small
        // ones.
        for (uint16_t v : samples) maxval > 255 ? (void)w.u16be(v) : (void)w.u8(v);
    }
    return w.bytes;
}

uint8_t widen5(uint8_t v8) {
    // 0x80 becomes 16 and then 128 | 4 = 132. Repeating the top bits makes 31 reach 255 instead of
    // 248.
    const unsigned v = v8 >> 3;
    return static_cast<uint8_t>(v << 3 | v >> 2);
}

namespace {

// One pixel of a TGA file as stored.
Bytes tga_pixel(const uint8_t *rgb, int bits) {
    if (bits == 15 || bits == 16) {
        // Five bits each of red, green and blue from the top down, stored low byte first. Pure red
        // is 00 7C at 15 bits and 00 FC at 16, where the top bit is set.
        const unsigned v = (rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3 | (bits == 16 ? 0x8000 : 0);
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    }
    Bytes p = {rgb[2], rgb[1], rgb[0]};
    if (bits == 32) p.push_back(0x7F);
    return p;
}

}  // namespace

Bytes tga_write(int width, int height, const Bytes &samples, const TgaLayout &layout, const Bytes &map) {
    // The low three bits give the kind of picture and bit 8 the run-length packing, so 10 is true
    // colour in packets.
    const int base = layout.type & 7;
    const bool mapped = base == 1;
    const int map_length = mapped ? static_cast<int>(map.size() / 3) : 0;
    ByteWriter w;
    w.u8(static_cast<uint32_t>(layout.id.size())).u8(mapped ? 1 : 0).u8(static_cast<uint32_t>(layout.type));
    // map_first changes only this field; the map entries and the indices are written as given.
    w.u16le(static_cast<uint32_t>(layout.map_first)).u16le(static_cast<uint32_t>(map_length));
    w.u8(mapped ? static_cast<uint32_t>(layout.map_bits) : 0).u16le(0).u16le(0);
    w.u16le(static_cast<uint32_t>(width)).u16le(static_cast<uint32_t>(height)).u8(static_cast<uint32_t>(layout.depth));
    w.u8((layout.top_first ? 0x20 : 0) | (layout.right_first ? 0x10 : 0));
    w.text(layout.id);
    for (int i = 0; i < map_length; ++i) w.raw(tga_pixel(&map[static_cast<std::size_t>(i) * 3], layout.map_bits));

    std::vector<Bytes> stored;  // pixels in file order
    for (int i = 0; i < height; ++i) {
        const int y = layout.top_first ? i : height - 1 - i;
        for (int j = 0; j < width; ++j) {
            const int x = layout.right_first ? width - 1 - j : j;
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            // Colours are reduced to the file's depth before runs are sought, so samples that
            // differ only in dropped bits join one run.
            stored.push_back(base == 2 ? tga_pixel(&samples[at * 3], layout.depth) : Bytes{samples[at]});
        }
    }
    if (!(layout.type & 8)) {
        for (const Bytes &p : stored) w.raw(p);
        return w.bytes;
    }
    for (std::size_t i = 0; i < stored.size();) {
        std::size_t run = 1;
        while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i]) ++run;
        if (run >= 2) {
            // The low seven bits hold the length minus one, hence the limit of 128. Unlike in BMP,
            // a literal packet of one pixel is valid: A, B, B gives 00 A, 81 B.
            w.u8(static_cast<uint32_t>(0x80 | (run - 1))).raw(stored[i]);
            i += run;
            continue;
        }
        std::size_t n = 1;
        while (i + n < stored.size() && n < 128 && !(i + n + 1 < stored.size() && stored[i + n] == stored[i + n + 1])) ++n;
        w.u8(static_cast<uint32_t>(n - 1));
        for (std::size_t k = 0; k < n; ++k) w.raw(stored[i + k]);
        i += n;
    }
    return w.bytes;
}
