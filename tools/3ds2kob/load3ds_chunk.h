// The chunk tree of a 3D Studio file: every chunk is a 16-bit id and a 32-bit
// length, both little-endian, then its data; the length counts the 6 header
// bytes, so a chunk that starts at s ends at s + length. A chunk's data holds
// fields and, after them, the chunk's own sub-chunks.
#pragma once

#include <cstdint>

#include "core/byte_view.h"

struct Load3dsContext;

struct Chunk3ds {
    uint16_t id;
    uint32_t start;  // file offset of the header
    ByteView data;   // the data, never reaching past the parent's end
};

// Takes the next chunk out of `parent` and moves the parent past it. 0 when
// fewer than 6 bytes are left (a trailing remnant is dropped silently) or
// when the length is below the 6 header bytes; then the parent is used up,
// since nothing after such a length can be trusted. A length that runs past
// the parent is cut to the parent's end, with a "[&]" line; a length that
// runs past the end of the data is reported once per file, since every chunk
// around the place where a file was cut runs past it (the context's flag).
[[nodiscard]] int load3ds_next_chunk(Load3dsContext &context, ByteView &parent, Chunk3ds &chunk);

// The reader's trace lines, printed only while load3ds_verbose is on.
void load3ds_say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reads the NUL-terminated text at the view's position into `name` (capacity
// bytes, always terminated, cut to capacity - 1 characters). Returns 1 when
// the whole text fit.
int load3ds_read_name(ByteView &view, char *name, std::size_t capacity);
