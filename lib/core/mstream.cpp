// Memory streams and the path rule that reaches archive entries.
//
// A path names an archive entry by putting the archive's base name in front of
// the entry name as a directory. path_resolve scans the path from the left; at
// every separator ('/' or '\', both written as '/') the part so far plus ".dbf"
// is tried as an archive holding the rest of the path as an entry, so the
// shortest prefix wins: for data/obj/ship.lwo the order is data.dbf with
// obj/ship.lwo, then data/obj.dbf with ship.lwo, and last the plain file
// data/obj/ship.lwo.
//
// The files that name other files come from a platform whose file names ignore
// case. Every candidate (archive or plain file) is tried under its exact name
// first; only when nothing exists under that name is each path component matched
// without regard to case (letters A to Z), taking the first match in sorted
// order. The names handed back are the ones that exist on disk.
#include "core/mstream.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/archive.h"
#include "core/file_io.h"
#include "core/memory.h"
#include "core/text.h"

namespace {

constexpr std::size_t NAME_SIZE = PATH_MAX_LEN + 1;

enum class Want { File, Directory };

bool exists_as(const char *path, Want want) {
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    return want == Want::Directory ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode);
}

// Finds in `folder` the first name (in sorted order) that equals `name`
// without regard to case and is of the wanted kind; writes it to `found`.
bool match_in_folder(const char *folder, const char *name, Want want, char *found, std::size_t capacity) {
    DIR *dir = opendir(folder[0] == '\0' ? "." : folder);
    if (dir == nullptr) return false;
    char candidate[NAME_SIZE];
    char best[NAME_SIZE] = "";
    const std::size_t folder_len = std::strlen(folder);
    while (const dirent *e = readdir(dir)) {
        if (!text_equal_nocase(e->d_name, name)) continue;
        if (best[0] != '\0' && std::strcmp(e->d_name, best) >= 0) continue;
        const int n = std::snprintf(candidate, sizeof candidate, "%s%s", folder, e->d_name);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof candidate) continue;
        if (exists_as(candidate, want)) text_copy(best, sizeof best, e->d_name);
    }
    closedir(dir);
    if (best[0] == '\0' || folder_len + std::strlen(best) >= capacity) return false;
    std::snprintf(found, capacity, "%s%s", folder, best);
    return true;
}

// The one lookup of a disk file that both archive and plain-file candidates use.
// `path` uses '/' as its separator. Writes the name that exists on disk to
// `resolved` (NAME_SIZE characters): the exact name when it exists, else the
// name whose components match without regard to case.
bool find_file(const char *path, char *resolved) {
    if (!text_copy(resolved, NAME_SIZE, path)) return false;
    if (exists_as(path, Want::File)) return true;
    // Case-only substitutions keep every length, so the names below fit.
    char built[NAME_SIZE] = "";  // the folders resolved so far, ending in '/'
    const char *p = path;
    if (*p == '/') {
        std::strcpy(built, "/");
        ++p;
    }
    for (;;) {
        const char *slash = std::strchr(p, '/');
        const std::size_t len = slash != nullptr ? static_cast<std::size_t>(slash - p) : std::strlen(p);
        char component[NAME_SIZE];
        std::memcpy(component, p, len);
        component[len] = '\0';
        const Want want = slash != nullptr ? Want::Directory : Want::File;
        char next[NAME_SIZE];
        const int n = std::snprintf(next, sizeof next, "%s%s", built, component);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof next) return false;
        if (!exists_as(next, want) && !match_in_folder(built, component, want, next, sizeof next)) return false;
        if (slash == nullptr) return text_copy(resolved, NAME_SIZE, next) != 0;
        const int m = std::snprintf(built, sizeof built, "%s/", next);
        if (m < 0 || static_cast<std::size_t>(m) >= sizeof built) return false;
        p = slash + 1;
    }
}

// 1 when `base` (the path up to a separator) names an archive holding `entry`;
// fills archive_name with the archive's name on disk.
bool try_archive(char *archive_name, const char *base, const char *entry) {
    char candidate[NAME_SIZE];
    const int n = std::snprintf(candidate, sizeof candidate, "%s.dbf", base);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof candidate) return false;
    char on_disk[NAME_SIZE];
    if (!find_file(candidate, on_disk)) return false;
    Archive *archive = archive_open(on_disk);
    if (archive == nullptr) return false;
    const bool found = archive_find(archive, entry) != nullptr;
    archive_close(archive);
    if (found) text_copy(archive_name, NAME_SIZE, on_disk);
    return found;
}

// An empty base, "." or ".." ends in a separator and names no archive.
bool names_archive(const char *working, std::size_t length) {
    std::size_t start = length;
    while (start > 0 && working[start - 1] != '/') --start;
    const std::size_t n = length - start;
    if (n == 0) return false;
    if (n == 1 && working[start] == '.') return false;
    return !(n == 2 && working[start] == '.' && working[start + 1] == '.');
}

// A typed read through the stream's view; the position moves only when the
// whole value was there.
template <class T, T (ByteView::*Read)()>
T read_value(MemStream *stream) {
    ByteView view = mstream_view(stream);
    const T value = (view.*Read)();
    if (!view.is_short()) stream->position = static_cast<uint32_t>(view.position());
    return value;
}

}  // namespace

int path_resolve(char *archive_name, char *entry_name, const char *path) {
    archive_name[0] = '\0';
    entry_name[0] = '\0';
    const std::size_t length = std::strlen(path);
    if (length > static_cast<std::size_t>(PATH_MAX_LEN)) return 0;
    char working[NAME_SIZE];
    for (std::size_t i = 0; i < length; ++i) {
        if (path[i] != '/' && path[i] != '\\') {
            working[i] = path[i];
            continue;
        }
        working[i] = '\0';
        if (names_archive(working, i) && try_archive(archive_name, working, path + i + 1)) {
            text_copy(entry_name, NAME_SIZE, path + i + 1);
            return 1;
        }
        working[i] = '/';
    }
    working[length] = '\0';
    char on_disk[NAME_SIZE];
    if (!find_file(working, on_disk)) return 0;
    std::FILE *f = std::fopen(on_disk, "rb");
    if (f == nullptr) return 0;
    std::fclose(f);
    archive_name[0] = '\0';
    text_copy(entry_name, NAME_SIZE, on_disk);
    return 1;
}

MemStream *mstream_open(const char *path, const char *mode) {
    if (!text_equal_nocase(mode, "rb")) return nullptr;
    char archive_name[NAME_SIZE];
    char entry_name[NAME_SIZE];
    if (!path_resolve(archive_name, entry_name, path)) return nullptr;
    MemoryGuard<MemStream> stream(memory_new<MemStream>());
    if (stream.get() == nullptr) return nullptr;
    if (archive_name[0] == '\0') {
        stream->data = file_load_plain(entry_name, &stream->size);
        if (stream->data == nullptr) return nullptr;
        return stream.release();
    }
    Archive *archive = archive_open(archive_name);
    if (archive == nullptr) return nullptr;
    ArchiveEntry *entry = archive_find(archive, entry_name);
    MemoryGuard<uint8_t> data(entry != nullptr ? static_cast<uint8_t *>(memory_alloc(entry->unpacked_size))
                                               : nullptr);
    const bool ok = data.get() != nullptr && archive_read(entry, data.get());
    if (ok) stream->size = entry->unpacked_size;
    archive_close(archive);
    if (!ok) return nullptr;
    stream->data = data.release();
    return stream.release();
}

MemStream *mstream_from_memory(const void *data, uint32_t size) {
    MemoryGuard<MemStream> stream(memory_new<MemStream>());
    if (stream.get() == nullptr) return nullptr;
    stream->data = static_cast<uint8_t *>(memory_alloc(size));
    if (stream->data == nullptr) return nullptr;
    if (size != 0) std::memcpy(stream->data, data, size);
    stream->size = size;
    return stream.release();
}

int mstream_close(MemStream *stream) {
    if (stream == nullptr) return 0;
    memory_free(stream->data);
    memory_free(stream);
    return 0;
}

int mstream_seek(MemStream *stream, int32_t offset, int origin) {
    // Positions wrap like the unsigned 32-bit value they are; a position
    // beyond the size simply reads as the end.
    const auto delta = static_cast<uint32_t>(offset);
    switch (origin) {
    case 0: stream->position = delta; break;
    case 1: stream->position += delta; break;
    case 2: stream->position = stream->size + delta; break;
    default: break;
    }
    return 0;
}

uint32_t mstream_tell(const MemStream *stream) { return stream->position; }

int mstream_eof(const MemStream *stream) { return stream->position >= stream->size ? 1 : 0; }

uint32_t mstream_read(void *destination, uint32_t element_size, uint32_t count, MemStream *stream) {
    if (stream->position >= stream->size) return 0;
    const uint32_t left = stream->size - stream->position;
    // 64-bit product: element size × count must not wrap past the end. Elements
    // of size 0 always fit: they are all "read", and nothing moves.
    if (static_cast<uint64_t>(element_size) * count > left) count = left / element_size;
    if (count < 1) return 0;
    const uint32_t bytes = element_size * count;
    if (bytes != 0) std::memcpy(destination, stream->data + stream->position, bytes);
    stream->position += bytes;
    return count;
}

ByteView mstream_view(const MemStream *stream) {
    ByteView view(stream->data, stream->data != nullptr ? stream->size : 0);
    view.seek(stream->position < view.size() ? stream->position : view.size());
    return view;
}

uint8_t mstream_read_u8(MemStream *stream) { return read_value<uint8_t, &ByteView::u8>(stream); }
uint16_t mstream_read_u16le(MemStream *stream) { return read_value<uint16_t, &ByteView::u16le>(stream); }
uint32_t mstream_read_u32le(MemStream *stream) { return read_value<uint32_t, &ByteView::u32le>(stream); }
float mstream_read_f32le(MemStream *stream) { return read_value<float, &ByteView::f32le>(stream); }
uint16_t mstream_read_u16be(MemStream *stream) { return read_value<uint16_t, &ByteView::u16be>(stream); }
uint32_t mstream_read_u32be(MemStream *stream) { return read_value<uint32_t, &ByteView::u32be>(stream); }
float mstream_read_f32be(MemStream *stream) { return read_value<float, &ByteView::f32be>(stream); }

uint8_t *file_load(const char *path, uint32_t *size) {
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return nullptr;
    uint8_t *data = stream->data;
    const uint32_t length = stream->size;
    stream->data = nullptr;
    mstream_close(stream);
    if (size != nullptr) *size = length;
    return data;
}
