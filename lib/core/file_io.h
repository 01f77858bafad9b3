// Fixed-width reads and writes on buffered standard I/O files, in little- and
// big-endian forms, and the whole-file helpers. The host is little-endian; the
// big-endian forms reverse the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/memory.h"

// Paths of the tool chain are at most 255 characters.
inline constexpr int PATH_MAX_LEN = 255;

uint16_t *swap_bytes16(void *p);
uint32_t *swap_bytes32(void *p);

// A read with too few bytes left returns 0.
uint8_t file_read_u8(std::FILE *f);
uint16_t file_read_u16le(std::FILE *f);
uint32_t file_read_u32le(std::FILE *f);
float file_read_f32le(std::FILE *f);
uint16_t file_read_u16be(std::FILE *f);
uint32_t file_read_u32be(std::FILE *f);
float file_read_f32be(std::FILE *f);

// Each returns the number of elements written, 1 on success.
int file_write_u8(std::FILE *f, int value);
int file_write_u16le(std::FILE *f, int value);
int file_write_u32le(std::FILE *f, uint32_t value);
int file_write_f32le(std::FILE *f, float value);
int file_write_u16be(std::FILE *f, int value);
int file_write_u32be(std::FILE *f, uint32_t value);
int file_write_f32be(std::FILE *f, float value);

// Size of an open file; the position is kept. -1 when it cannot be told.
long file_size(std::FILE *f);

// Loads a whole plain disk file (never an archive entry) into a counted block.
// `extra` zero bytes are allocated after the data (not counted in *size), so a
// text can be terminated inside its own allocation.
[[nodiscard]] uint8_t *file_load_plain(const char *path, uint32_t *size, uint32_t extra = 0);
// Maps a whole plain disk file privately: the bytes read as the file's, and a
// write to them changes only this process's copy. Null when the file cannot be
// opened, is not a regular file, is empty, or holds 2 GiB or more. The pages are
// the file system's own cached pages, so nothing is copied or zeroed.
//
// A file that another process shortens while it is mapped would end the program
// with a bus error on the next access to a lost page. While any mapping is live
// a guard catches that fault and puts zero pages in place of the lost ones, so
// the bytes read as zeros, as a shortened file reads to a reader that copies.
// Bus errors that are not about these mappings go to the handler that was in
// place before.
[[nodiscard]] uint8_t *file_map(const char *path, uint32_t *size);
// Releases a mapping made by file_map; size as file_map gave it.
void file_unmap(uint8_t *data, uint32_t size);
// Creates or truncates `path` and writes size bytes; 1 when all were written.
[[nodiscard]] int file_save(const char *path, const void *data, uint32_t size);

// Copies count bytes from the source's current position to the destination's
// current position, in blocks of 16384 bytes through one counted buffer; 1 when
// all were copied. A count of 0 succeeds at once.
[[nodiscard]] int file_copy_bytes(std::FILE *destination, std::FILE *source, uint32_t count);

// Writes all `size` bytes to the descriptor, going on after interrupted and
// partial writes. False with errno set when a write fails or writes nothing
// (EIO then), so a descriptor that takes no bytes cannot make it spin.
[[nodiscard]] bool file_write_all(int fd, const void *data, std::size_t size);

inline void file_close(std::FILE *f) { std::fclose(f); }
// An open standard I/O file, closed when it goes out of scope unless released.
using FileCloser = Owned<std::FILE, file_close>;
