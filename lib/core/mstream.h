// Memory streams: a whole plain file or archive entry in memory with a read
// position, and the path rule that reaches archive entries.
#pragma once

#include <cstdint>

#include "core/byte_view.h"
#include "core/module_error.h"

struct MemStream {
    uint32_t size;
    uint32_t position;  // may be set beyond size
    uint8_t *data;      // owned by the stream
    uint32_t mapped;    // when not 0, data is a private mapping of a plain file of this many bytes
                        // (file_map), not a counted block
};

// Fills archive_name and entry_name (256 characters each); 1 when the path
// names an existing archive entry or plain file.
[[nodiscard]] int path_resolve(char *archive_name, char *entry_name, const char *path);

[[nodiscard]] MemStream *mstream_open(const char *path, const char *mode);
// Opens a stream over a copy of `size` bytes (used by fuzzing and tests to feed readers memory).
[[nodiscard]] MemStream *mstream_from_memory(const void *data, uint32_t size);
int mstream_close(MemStream *stream);
int mstream_seek(MemStream *stream, int32_t offset, int origin);
uint32_t mstream_tell(const MemStream *stream);
int mstream_eof(const MemStream *stream);
uint32_t mstream_read(void *destination, uint32_t element_size, uint32_t count, MemStream *stream);

// A view over the stream's bytes whose read position is the stream's (or its
// end, when the stream's position lies beyond it). Readers decode through it and
// store its position back; the view stays valid while the stream is open.
ByteView mstream_view(const MemStream *stream);

// A read with too few bytes left returns 0 and consumes nothing.
uint8_t mstream_read_u8(MemStream *stream);
uint16_t mstream_read_u16le(MemStream *stream);
uint32_t mstream_read_u32le(MemStream *stream);
float mstream_read_f32le(MemStream *stream);
uint16_t mstream_read_u16be(MemStream *stream);
uint32_t mstream_read_u32be(MemStream *stream);
float mstream_read_f32be(MemStream *stream);

// Runs a reader core over the stream's bytes from its position. The core takes
// a ByteView& and returns a pointer or a number, null or 0 meaning failure. On
// success the stream's position is left after the last byte the core read; on
// failure it is left where it was, so a caller can try another core on the same
// stream. The one place where a view's position goes back into its stream.
template <class Core>
[[nodiscard]] auto mstream_run(MemStream *stream, Core &&core) {
    const uint32_t start = stream->position;
    ByteView view = mstream_view(stream);
    auto result = core(view);
    stream->position = result ? static_cast<uint32_t>(view.offset()) : start;
    return result;
}

// The path shell of a reader whose core reads a stream: opens `path`, reads it
// with `read` and closes it. Null when the path cannot be opened; with
// `errors`, that failure is set as the module's code 1 (the system's reason
// kept).
template <class T>
[[nodiscard]] T *mstream_read_path(const char *path, T *(*read)(MemStream *), ModuleError *errors = nullptr) {
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return errors != nullptr ? module_fail_null(*errors, 1) : nullptr;
    T *result = read(stream);
    mstream_close(stream);
    return result;
}

// Loads a plain file or archive entry into a counted block that the caller frees.
// `extra` zero bytes follow the data inside the block (not counted in *size), so
// a text can be terminated and parsed in place.
[[nodiscard]] uint8_t *file_load(const char *path, uint32_t *size, uint32_t extra = 0);
