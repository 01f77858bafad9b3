#include "core/file_io.h"

#include <bit>
#include <cstring>

#include "core/memory.h"

uint16_t *swap_bytes16(void *p) {
    auto *b = static_cast<uint8_t *>(p);
    const uint8_t t = b[0];
    b[0] = b[1];
    b[1] = t;
    return static_cast<uint16_t *>(p);
}

uint32_t *swap_bytes32(void *p) {
    auto *b = static_cast<uint8_t *>(p);
    uint8_t t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
    return static_cast<uint32_t *>(p);
}

namespace {

template <class T>
T read_value(std::FILE *f) {
    T v{};
    if (std::fread(&v, sizeof v, 1, f) != 1) return T{};
    return v;
}

template <class T>
int write_value(std::FILE *f, T v) {
    return static_cast<int>(std::fwrite(&v, sizeof v, 1, f));
}

}  // namespace

uint8_t file_read_u8(std::FILE *f) { return read_value<uint8_t>(f); }
uint16_t file_read_u16le(std::FILE *f) { return read_value<uint16_t>(f); }
uint32_t file_read_u32le(std::FILE *f) { return read_value<uint32_t>(f); }
float file_read_f32le(std::FILE *f) { return std::bit_cast<float>(read_value<uint32_t>(f)); }

uint16_t file_read_u16be(std::FILE *f) {
    uint16_t v = read_value<uint16_t>(f);
    return *swap_bytes16(&v);
}

uint32_t file_read_u32be(std::FILE *f) {
    uint32_t v = read_value<uint32_t>(f);
    return *swap_bytes32(&v);
}

float file_read_f32be(std::FILE *f) { return std::bit_cast<float>(file_read_u32be(f)); }

int file_write_u8(std::FILE *f, int value) { return write_value(f, static_cast<uint8_t>(value)); }
int file_write_u16le(std::FILE *f, int value) { return write_value(f, static_cast<uint16_t>(value)); }
int file_write_u32le(std::FILE *f, uint32_t value) { return write_value(f, value); }
int file_write_f32le(std::FILE *f, float value) { return write_value(f, std::bit_cast<uint32_t>(value)); }

int file_write_u16be(std::FILE *f, int value) {
    auto v = static_cast<uint16_t>(value);
    return write_value(f, *swap_bytes16(&v));
}

int file_write_u32be(std::FILE *f, uint32_t value) { return write_value(f, *swap_bytes32(&value)); }
int file_write_f32be(std::FILE *f, float value) { return file_write_u32be(f, std::bit_cast<uint32_t>(value)); }

long file_size(std::FILE *f) {
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size;
}

uint8_t *file_load_plain(const char *path, uint32_t *size, uint32_t extra) {
    FileCloser f(std::fopen(path, "rb"));
    if (f.get() == nullptr) return nullptr;
    const long length = file_size(f.get());
    // The memory counters are 32-bit, so a file of 2 GiB or more cannot be held.
    if (length < 0 || static_cast<uint64_t>(length) + extra > static_cast<uint64_t>(INT32_MAX)) return nullptr;
    const auto n = static_cast<std::size_t>(length);
    MemoryGuard<uint8_t> data(static_cast<uint8_t *>(memory_alloc(n + extra)));
    if (data.get() == nullptr) return nullptr;
    if (std::fread(data.get(), 1, n, f.get()) != n) return nullptr;
    if (size != nullptr) *size = static_cast<uint32_t>(n);
    return data.release();
}

int file_save(const char *path, const void *data, uint32_t size) {
    FileCloser f(std::fopen(path, "wb"));
    if (f.get() == nullptr) return 0;
    if (size != 0 && std::fwrite(data, 1, size, f.get()) != size) return 0;
    return std::fclose(f.release()) == 0 ? 1 : 0;
}
