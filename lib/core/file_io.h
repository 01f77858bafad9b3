// Fixed-width reads and writes on buffered standard I/O files, in little- and
// big-endian forms, and the whole-file helpers. The host is little-endian; the
// big-endian forms reverse the bytes.
#pragma once

#include <cstdint>
#include <cstdio>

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
// Creates or truncates `path` and writes size bytes; 1 when all were written.
[[nodiscard]] int file_save(const char *path, const void *data, uint32_t size);

// Closes a standard I/O file when it goes out of scope.
class FileCloser {
public:
    explicit FileCloser(std::FILE *f = nullptr) : f_(f) {}
    ~FileCloser() {
        if (f_ != nullptr) std::fclose(f_);
    }
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;
    std::FILE *get() const { return f_; }
    std::FILE *release() {
        std::FILE *f = f_;
        f_ = nullptr;
        return f;
    }

private:
    std::FILE *f_;
};
