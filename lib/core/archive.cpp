// .dbf archives.
//
// Layout from the start of the file: an optional prefix (any bytes, not part of
// the archive), the data area (the stored bytes of all entries, back to back),
// the directory (one record per entry) and a 16-byte trailer. Everything is
// located from the end, so an archive may be appended to another file. All
// numbers are big-endian.
//
//   trailer:   i32 directory position (relative to the end of the file)
//              u16 entry count, u16 version 272, "ZEPDBFS\0"
//   directory: u8 name length n, n scrambled name bytes, u32 flags,
//              u32 stored size, u32 slot size, u32 unpacked size,
//              u32 reserved, u32 offset (relative to the data area)
//
// The data area's start is not stored: it is the directory's start minus the
// sum of all slot sizes. Archives come from outside, so opening checks every
// directory field against the file before anything is read, sought or
// allocated through it: an archive that does not hold together does not open.
//
// Writing never changes an open archive in place. The first change opens a
// work file beside the archive that receives the prefix and every newly written
// entry; closing copies the untouched entries over, appends the directory and
// the trailer, and renames the work file over the archive.
#include "core/archive.h"

#include <lzo/lzo1x.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "core/file_io.h"
#include "core/memory.h"
#include "core/text.h"

int archive_compress = 1;
int archive_scramble_data = 1;

namespace {

constexpr char SIGNATURE[8] = {'Z', 'E', 'P', 'D', 'B', 'F', 'S', '\0'};
constexpr int TRAILER_SIZE = 16;
constexpr int RECORD_FIXED_SIZE = 1 + 6 * 4;  // name length and six 32-bit fields
constexpr std::size_t NAME_SIZE = PATH_MAX_LEN + 1;
constexpr uint32_t COPY_BLOCK = 16384;

// Each byte of an LZO1X stream yields at most 255 bytes of output (a zero byte
// in a run length adds 255 to the run), so no valid stream of n bytes unpacks
// to more than 256 × n. A directory that claims more is lying, and the reader
// refuses it before anyone allocates the claimed size.
constexpr uint64_t LZO_MAX_EXPANSION = 256;

// The scramble key: byte i of a block is combined with 255 - (i mod 256).
constexpr std::array<uint8_t, 256> SCRAMBLE_KEY = [] {
    std::array<uint8_t, 256> key{};
    for (int i = 0; i < 256; ++i) key[i] = static_cast<uint8_t>(255 - i);
    return key;
}();

bool lzo_ready() {
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

bool seek_to(std::FILE *f, int64_t position) {
    return position >= 0 && fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

// Decodes big-endian fields from a bounded block of bytes.
struct ByteReader {
    const uint8_t *bytes;
    std::size_t size;
    std::size_t pos;

    bool has(std::size_t n) const { return size - pos >= n; }
    uint8_t u8() { return bytes[pos++]; }
    uint16_t u16be() {
        const auto v = static_cast<uint16_t>(bytes[pos] << 8 | bytes[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t u32be() {
        const uint32_t v = static_cast<uint32_t>(bytes[pos]) << 24 | static_cast<uint32_t>(bytes[pos + 1]) << 16 |
                           static_cast<uint32_t>(bytes[pos + 2]) << 8 | bytes[pos + 3];
        pos += 4;
        return v;
    }
};

void free_entries(Archive *archive) {
    ArchiveEntry *e = archive->entries;
    while (e != nullptr) {
        ArchiveEntry *next = e->next;
        memory_free(e);
        e = next;
    }
    archive->entries = nullptr;
}

void link_at_end(Archive *archive, ArchiveEntry *entry) {
    entry->archive = archive;
    ArchiveEntry *last = archive->entries;
    if (last == nullptr) {
        archive->entries = entry;
        return;
    }
    while (last->next != nullptr) last = last->next;
    last->next = entry;
    entry->prev = last;
}

// Reads the directory records into entries; offsets stay relative to the data
// area until the data start is known.
bool read_directory(Archive *archive, ByteReader &dir, uint16_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!dir.has(1)) return false;
        const uint8_t name_length = dir.u8();
        if (!dir.has(static_cast<std::size_t>(name_length) + RECORD_FIXED_SIZE - 1)) return false;
        ArchiveEntry *entry = memory_new<ArchiveEntry>();
        if (entry == nullptr) return false;
        link_at_end(archive, entry);
        std::memcpy(entry->name, dir.bytes + dir.pos, name_length);
        dir.pos += name_length;
        archive_scramble(entry->name, name_length);
        entry->name[name_length] = '\0';
        entry->flags = dir.u32be();
        entry->stored_size = dir.u32be();
        entry->slot_size = dir.u32be();
        entry->unpacked_size = dir.u32be();
        entry->reserved = dir.u32be();
        entry->offset = static_cast<int32_t>(dir.u32be());
        archive->entry_count = static_cast<uint16_t>(i + 1);
    }
    return true;
}

// Sizes an entry's content may claim: a plain entry holds exactly its stored
// bytes; a compressed one at most what LZO1X can expand them to; an entry
// without data holds nothing.
bool sizes_consistent(const ArchiveEntry *e) {
    if (e->flags & ARCHIVE_NODATA) return e->unpacked_size == 0;
    if (e->stored_size > e->slot_size) return false;
    if (e->flags & ARCHIVE_COMPRESSED) return e->unpacked_size <= e->stored_size * LZO_MAX_EXPANSION;
    return e->unpacked_size == e->stored_size;
}

// Places the data area in front of the directory and checks that every entry's
// stored bytes lie inside it; turns the entries' offsets absolute.
bool place_entries(Archive *archive, int64_t directory_start) {
    int64_t area = 0;
    for (const ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) area += e->slot_size;
    const int64_t data_start = directory_start - area;
    if (data_start < 0 || directory_start > INT32_MAX) return false;  // offsets are 32-bit
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) {
        if (!sizes_consistent(e)) return false;
        if (e->flags & ARCHIVE_NODATA) {
            e->offset = static_cast<int32_t>(data_start);
            continue;
        }
        const auto relative = static_cast<int64_t>(static_cast<uint32_t>(e->offset));
        if (relative + e->stored_size > area) return false;
        e->offset = static_cast<int32_t>(data_start + relative);
    }
    archive->data_start = static_cast<int32_t>(data_start);
    return true;
}

// Reads trailer and directory of an open archive file; false when the file is
// not an archive or its directory does not fit the file.
bool read_archive(Archive *archive) {
    std::FILE *f = archive->file;
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const int64_t file_size = ftello(f);
    uint8_t trailer[TRAILER_SIZE];
    if (file_size < TRAILER_SIZE || !seek_to(f, file_size - TRAILER_SIZE) ||
        std::fread(trailer, 1, sizeof trailer, f) != sizeof trailer)
        return false;
    if (std::strncmp(reinterpret_cast<const char *>(trailer + 8), SIGNATURE, sizeof SIGNATURE) != 0) return false;
    ByteReader t{trailer, sizeof trailer, 0};
    const auto directory_position = static_cast<int32_t>(t.u32be());
    const uint16_t count = t.u16be();
    if (t.u16be() != ARCHIVE_VERSION) return false;
    // The directory lies between its start and the trailer, inside the file.
    const int64_t directory_start = file_size + directory_position;
    const int64_t directory_size = -static_cast<int64_t>(directory_position) - TRAILER_SIZE;
    if (directory_size < 0 || directory_start < 0) return false;
    archive->directory_position = directory_position;
    MemoryGuard<uint8_t> bytes(static_cast<uint8_t *>(memory_alloc(static_cast<std::size_t>(directory_size))));
    if (bytes.get() == nullptr || !seek_to(f, directory_start) ||
        std::fread(bytes.get(), 1, static_cast<std::size_t>(directory_size), f) !=
            static_cast<std::size_t>(directory_size))
        return false;
    ByteReader dir{bytes.get(), static_cast<std::size_t>(directory_size), 0};
    return read_directory(archive, dir, count) && place_entries(archive, directory_start);
}

void close_files(Archive *archive) {
    if (archive->file != nullptr) std::fclose(archive->file);
    if (archive->work_file != nullptr) std::fclose(archive->work_file);
    archive->file = nullptr;
    archive->work_file = nullptr;
}

// The file that holds an entry's current data.
std::FILE *entry_file(const ArchiveEntry *entry) {
    return (entry->flags & ARCHIVE_IN_WORKFILE) ? entry->archive->work_file : entry->archive->file;
}

}  // namespace

void archive_scramble(void *bytes, uint32_t length) {
    auto *p = static_cast<uint8_t *>(bytes);
    uint32_t i = 0;
    // Whole 256-byte periods a machine word at a time, the tail byte by byte.
    for (; length - i >= SCRAMBLE_KEY.size(); i += SCRAMBLE_KEY.size()) {
        for (std::size_t w = 0; w < SCRAMBLE_KEY.size(); w += sizeof(uint64_t)) {
            uint64_t v;
            uint64_t k;
            std::memcpy(&v, p + i + w, sizeof v);
            std::memcpy(&k, SCRAMBLE_KEY.data() + w, sizeof k);
            v ^= k;
            std::memcpy(p + i + w, &v, sizeof v);
        }
    }
    for (; i < length; ++i) p[i] ^= SCRAMBLE_KEY[i & 255];
}

Archive *archive_open(const char *path) {
    if (std::strlen(path) >= NAME_SIZE) return nullptr;
    Archive *archive = memory_new<Archive>();
    if (archive == nullptr) return nullptr;
    archive->file = std::fopen(path, "r+b");
    if (archive->file == nullptr) {
        archive->file = std::fopen(path, "rb");
        archive->flags = ARCHIVE_READONLY;
    }
    if (archive->file == nullptr) {
        memory_free(archive);
        return nullptr;
    }
    text_copy(archive->name, sizeof archive->name, path);
    if (!read_archive(archive)) {
        close_files(archive);
        free_entries(archive);
        memory_free(archive);
        return nullptr;
    }
    return archive;
}

ArchiveEntry *archive_find(Archive *archive, const char *name) {
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next)
        if (text_equal_nocase(e->name, name)) return e;
    return nullptr;
}

int archive_read(ArchiveEntry *entry, void *destination) {
    if (entry->flags & ARCHIVE_NODATA) return 1;
    if (!sizes_consistent(entry)) return 0;
    std::FILE *f = entry_file(entry);
    if (f == nullptr || !seek_to(f, entry->offset)) return 0;
    const uint32_t stored = entry->stored_size;
    if (!(entry->flags & ARCHIVE_COMPRESSED)) {
        if (std::fread(destination, 1, stored, f) != stored) return 0;
        if (entry->flags & ARCHIVE_SCRAMBLED) archive_scramble(destination, stored);
        return 1;
    }
    if (!lzo_ready()) return 0;
    MemoryGuard<uint8_t> packed(static_cast<uint8_t *>(memory_alloc(stored)));
    if (packed.get() == nullptr || std::fread(packed.get(), 1, stored, f) != stored) return 0;
    if (entry->flags & ARCHIVE_SCRAMBLED) archive_scramble(packed.get(), stored);
    // The stream must be valid, fit the destination, and its end marker must
    // end the stored bytes exactly (trailing bytes are LZO_E_INPUT_NOT_CONSUMED).
    lzo_uint out_length = entry->unpacked_size;
    const int r = lzo1x_decompress_safe(packed.get(), stored, static_cast<uint8_t *>(destination), &out_length,
                                        nullptr);
    return r == LZO_E_OK && out_length == entry->unpacked_size ? 1 : 0;
}

void archive_close(Archive *archive) {
    if (archive == nullptr) return;
    close_files(archive);
    free_entries(archive);
    memory_free(archive);
}
