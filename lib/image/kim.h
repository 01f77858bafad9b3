// The engine's picture: up to four colour planes holding the same picture in
// different pixel formats, plus a depth plane. KIM is its file format (header
// big-endian, planes in a fixed order).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/module_error.h"
#include "core/mstream.h"

inline constexpr uint32_t KIM_8BIT = 0x01;
inline constexpr uint32_t KIM_24BIT = 0x02;
inline constexpr uint32_t KIM_32BIT = 0x04;
inline constexpr uint32_t KIM_PALSET = 0x08;
inline constexpr uint32_t KIM_ZBUFFER = 0x10;
inline constexpr uint32_t KIM_YTABLE = 0x20;
inline constexpr uint32_t KIM_16BIT = 0x40;

inline constexpr uint32_t KIM_MAGIC = 0x4B494D00;
inline constexpr int KIM_VERSION = 288;
inline constexpr uint32_t KIM_PALETTE_SIZE = 768;

// The largest picture any reader makes or reads: 2^26 pixels (8192 x 8192).
// A KIM header alone never makes a read allocate more than its planes at this
// size (at most 14 bytes per pixel); every picture reader refuses a larger
// picture the same way.
inline constexpr int64_t KIM_MAX_PIXELS = int64_t{1} << 26;

struct KimImage {
    int32_t width;
    int32_t height;
    uint32_t flags;      // tests and changes use the low byte only
    uint8_t *palette;    // 768 bytes
    uint8_t *indices;    // width * height
    uint16_t *pixels16;  // 5-6-5
    uint8_t *pixels24;   // red, green, blue
    uint8_t *pixels32;   // red, green, blue, 0
    uint32_t *zbuffer;
};

// How a plane's values lie in the file: raw bytes as in memory, 16-bit values
// low byte first, or 32-bit values high byte first.
enum class KimOrder { Raw, Little16, Big32 };

// One plane of the image: its flag, size and file order, how programs name it,
// and the record field that holds it. KIM_PLANES lists them in file order.
struct KimPlane {
    uint32_t flag;
    uint32_t bytes_per_pixel;
    KimOrder order;
    bool palette;          // the 768-byte palette comes before the plane (file) and with it (memory)
    const char *argument;  // "8", "16", "24", "32", "z"
    const char *name;      // "8-bit plane", ..., "depth plane"
    void *(*data)(const KimImage &image);
    void (*attach)(KimImage &image, void *plane);
};

inline constexpr KimPlane KIM_PLANES[] = {
    {.flag = KIM_8BIT, .bytes_per_pixel = 1, .order = KimOrder::Raw, .palette = true, .argument = "8",
     .name = "8-bit plane", .data = [](const KimImage &i) -> void * { return i.indices; },
     .attach = [](KimImage &i, void *p) { i.indices = static_cast<uint8_t *>(p); }},
    {.flag = KIM_16BIT, .bytes_per_pixel = 2, .order = KimOrder::Little16, .palette = false, .argument = "16",
     .name = "16-bit plane", .data = [](const KimImage &i) -> void * { return i.pixels16; },
     .attach = [](KimImage &i, void *p) { i.pixels16 = static_cast<uint16_t *>(p); }},
    {.flag = KIM_24BIT, .bytes_per_pixel = 3, .order = KimOrder::Raw, .palette = false, .argument = "24",
     .name = "24-bit plane", .data = [](const KimImage &i) -> void * { return i.pixels24; },
     .attach = [](KimImage &i, void *p) { i.pixels24 = static_cast<uint8_t *>(p); }},
    {.flag = KIM_32BIT, .bytes_per_pixel = 4, .order = KimOrder::Raw, .palette = false, .argument = "32",
     .name = "32-bit plane", .data = [](const KimImage &i) -> void * { return i.pixels32; },
     .attach = [](KimImage &i, void *p) { i.pixels32 = static_cast<uint8_t *>(p); }},
    {.flag = KIM_ZBUFFER, .bytes_per_pixel = 4, .order = KimOrder::Big32, .palette = false, .argument = "z",
     .name = "depth plane", .data = [](const KimImage &i) -> void * { return i.zbuffer; },
     .attach = [](KimImage &i, void *p) { i.zbuffer = static_cast<uint32_t *>(p); }},
};

// The plane with this flag, or the one programs name `argument` ("8" .. "z");
// null when there is none.
const KimPlane *kim_plane(uint32_t flag);
const KimPlane *kim_plane_named(const char *argument);

// The KIM module's error code: 0 none, 1 cannot open (the system's reason kept),
// 2 allocation, 3 not a KIM file, 4 another version, 5 a size below 0 or above
// KIM_MAX_PIXELS, 6 text in the module's buffer (a failed save).
extern int32_t kim_error;
extern ModuleError kim_errors;
inline constexpr int32_t KIM_ERR_OPEN = MODULE_ERR_OPEN;
inline constexpr int32_t KIM_ERR_MEMORY = MODULE_ERR_MEMORY;
inline constexpr int32_t KIM_ERR_MAGIC = 3;
inline constexpr int32_t KIM_ERR_VERSION = 4;
inline constexpr int32_t KIM_ERR_SIZE = 5;
inline constexpr int32_t KIM_ERR_TEXT = 6;
// "[KIM] ..." for the current code.
const char *kim_error_text();

// What a read found missing: a file may end before its planes do.
struct KimShortfall {
    uint32_t planes;  // flags of the planes the file holds in part or not at all (the palette counts as KIM_8BIT)
    uint64_t bytes;   // how many bytes of planes the file lacks
};

// Writes "the file lacks N bytes of its planes (8-bit plane, ...); read as zero"
// into `destination` (cut to `capacity` - 1 characters, always terminated).
void kim_shortfall_text(const KimShortfall &shortfall, char *destination, std::size_t capacity);

// Reads a KIM file from the stream's position. Returns a new image that the
// caller frees with kim_free, or null with kim_error set (3, 4, 5 or 2); the
// stream stays open and its position moves past the bytes read only on success.
// Planes the file holds only in part are read as far as the data goes, in
// whole pixels, and the rest stays zero: the image is still returned, and
// `shortfall` (when given) says what was missing ({0, 0} for a whole file).
[[nodiscard]] KimImage *kim_read(MemStream *stream, KimShortfall *shortfall = nullptr);
// The same for a path (a plain file or an archive entry); code 1 when it cannot be opened.
[[nodiscard]] KimImage *kim_load(const char *path, KimShortfall *shortfall = nullptr);

// Writes the image as a KIM file at `path` (created or replaced; archives are
// never written), whole or not at all: on failure an existing file stays as
// it was and nothing is left beside it; a device is written in place. A
// flagged plane that was never made is written as zeros. Returns 1, or 0 with
// kim_error 1 (cannot be created: a missing or read-only folder, a folder's
// name; reason kept) or 6 (a write or the close failed, e.g. a full disk),
// errno holding the system's reason in both cases.
[[nodiscard]] int kim_save(const char *path, const KimImage *image);

// Constructors: a new image holding copies of the caller's arrays (never the
// pointers), with a copied depth plane and KIM_ZBUFFER when `zbuffer` is not
// null. kim_create_8 sets KIM_8BIT | KIM_PALSET and copies 768 palette bytes
// and width * height indices; the others copy width * height pixels of 2, 3
// or 4 bytes. Null when an input array is null, a size is below 0 or above
// KIM_MAX_PIXELS, or an allocation fails; nothing then stays allocated.
[[nodiscard]] KimImage *kim_create_8(const uint32_t *zbuffer, const uint8_t *palette, const uint8_t *indices,
                                     int32_t width, int32_t height);
[[nodiscard]] KimImage *kim_create_16(const uint32_t *zbuffer, const uint16_t *pixels, int32_t width, int32_t height);
[[nodiscard]] KimImage *kim_create_24(const uint32_t *zbuffer, const uint8_t *pixels, int32_t width, int32_t height);
[[nodiscard]] KimImage *kim_create_32(const uint32_t *zbuffer, const uint8_t *pixels, int32_t width, int32_t height);

// A new image of width x height with zero-filled planes for the plane flags
// in `flags` (the palette with KIM_8BIT); the readers' common start. Null when
// a size is below 0 or the picture has more than KIM_MAX_PIXELS pixels (code
// 5), or an allocation fails (code 2); nothing then stays allocated.
[[nodiscard]] KimImage *kim_alloc(int32_t width, int32_t height, uint32_t flags);

// The size check of every picture reader: 1 when a picture of width x height
// may be read, that is both sizes at least 1, at most KIM_MAX_PIXELS pixels and
// no more pixels than the file's data could fill (`fillable`, the reader's
// bound from its data size and its densest encoding; KIM_NO_DATA_BOUND when
// the format has none). Otherwise 0, with the reader's free-text code set to
// "picture of WxH pixels", "WxH pixels, more than 67108864" or "WxH pixels,
// more than its data can hold".
inline constexpr uint64_t KIM_NO_DATA_BOUND = UINT64_MAX;
[[nodiscard]] int kim_check_size(ModuleError &m, int64_t width, int64_t height, uint64_t fillable);

// Frees the palette and every plane the record points to, whatever its flags
// say, then the record. Null does nothing.
void kim_free(KimImage *image);
