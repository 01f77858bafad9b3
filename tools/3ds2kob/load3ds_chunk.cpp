/*
 * Walks sibling chunks by using up a view of their parent: each call takes one header and its data
 * off the front, so callers loop until 0 and descend by passing a chunk's data as the next parent.
 * The context's data_end must be set before the first call, since it decides which cut is
 * reported.
 */
#include "load3ds_chunk.h"

#include <cstdarg>
#include <cstdio>

#include "load3ds.h"

namespace {

constexpr uint32_t HEADER_BYTES = 6;

// Reports a chunk that its parent or the data cuts short.
void report_cut(Load3dsContext &context, const Chunk3ds &chunk, uint32_t length, std::size_t kept) {
    // Summed in 64 bits, since a damaged length near 0xFFFFFFFF would wrap in 32 bits and seem to
    // end inside the data.
    if (chunk.start + static_cast<uint64_t>(length) <= context.data_end) {
        std::printf("[&] Chunk %x at %x runs past the end of its parent, %u of %u bytes read!\n", chunk.id, chunk.start,
                    static_cast<uint32_t>(kept), length);
    } else if (!context.cut_reported) {
        std::printf("[&] Chunk %x at %x runs past the end of the data, %u of %u bytes read!\n", chunk.id, chunk.start,
                    static_cast<uint32_t>(kept), length);
        context.cut_reported = true;
    }
}

}  // namespace

int load3ds_next_chunk(Load3dsContext &context, ByteView &parent, Chunk3ds &chunk) {
    if (parent.left() < HEADER_BYTES) {
        parent.skip(parent.left());
        return 0;
    }
    chunk.start = static_cast<uint32_t>(parent.offset());
    chunk.id = parent.u16le();
    const uint32_t length = parent.u32le();
    if (length < HEADER_BYTES) {
        std::printf("[&] Chunk %x at %x has a length of %u, less than its header; the rest of its parent is skipped!\n",
                    chunk.id, chunk.start, length);
        parent.skip(parent.left());
        return 0;
    }
    // The check above keeps this subtraction from wrapping. With length 100 and 40 bytes left, 94
    // > 40, so 46 of 100 bytes are reported, header included.
    if (length - HEADER_BYTES > parent.left()) report_cut(context, chunk, length, parent.left() + HEADER_BYTES);
    chunk.data = parent.sub(length - HEADER_BYTES);
    return 1;
}

void load3ds_say(const char *format, ...) {
    if (!load3ds_verbose) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

int load3ds_read_name(ByteView &view, char *name, std::size_t capacity) {
    return view.text(name, capacity) < capacity ? 1 : 0;
}
