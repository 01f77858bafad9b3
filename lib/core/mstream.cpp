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
//
// Resolving a path into an archive reads the archive's directory once: the
// archive found stays open for the entry to be read from it. A stream holds an
// archive entry or a small plain file in a counted block; a large plain file is
// mapped (file_map), which costs no copying and no freshly zeroed pages.
#include "core/mstream.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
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

// The archive that `base` (the path up to a separator) names, when it holds
// `entry`: left open for the caller, who reads the entry from it and closes it.
Archive *open_archive_holding(const char *base, const char *entry, ArchiveEntry **found) {
    char candidate[NAME_SIZE];
    const int n = std::snprintf(candidate, sizeof candidate, "%s.dbf", base);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof candidate) return nullptr;
    char on_disk[NAME_SIZE];
    if (!find_file(candidate, on_disk)) return nullptr;
    Archive *archive = archive_open(on_disk);
    if (archive == nullptr) return nullptr;
    *found = archive_find(archive, entry);
    if (*found != nullptr) return archive;
    archive_close(archive);
    return nullptr;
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

namespace {

// Plain files of at least this size are mapped rather than copied. Below it a
// copy into the heap's warm pages costs less than a mapping, whose unmapping
// flushes the address translations of every processor the program ran on;
// above it, copying into freshly faulted pages costs more.
constexpr uint32_t MAP_MIN_SIZE = 4u << 20;

using ArchiveCloser = Owned<Archive, archive_close>;

// What a path names once resolved: an entry of an archive, which is left open
// so that the directory is read once, or a plain file.
struct Target {
    ArchiveCloser archive;
    ArchiveEntry *entry = nullptr;
    char entry_name[NAME_SIZE] = "";  // the rest of the path, as written, or the plain file's name on disk
};

bool resolve(const char *path, Target &target) {
    const std::size_t length = std::strlen(path);
    if (length > static_cast<std::size_t>(PATH_MAX_LEN)) return false;
    char working[NAME_SIZE];
    for (std::size_t i = 0; i < length; ++i) {
        if (path[i] != '/' && path[i] != '\\') {
            working[i] = path[i];
            continue;
        }
        working[i] = '\0';
        if (names_archive(working, i)) {
            target.archive.reset(open_archive_holding(working, path + i + 1, &target.entry));
            if (target.archive != nullptr) return text_copy(target.entry_name, NAME_SIZE, path + i + 1) != 0;
        }
        working[i] = '/';
    }
    working[length] = '\0';
    if (!find_file(working, target.entry_name)) return false;
    std::FILE *f = std::fopen(target.entry_name, "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The entry's content in a counted block with `extra` zero bytes after it.
uint8_t *read_entry(ArchiveEntry *entry, uint32_t extra, uint32_t *size) {
    const uint64_t length = static_cast<uint64_t>(entry->unpacked_size) + extra;
    if (length > static_cast<uint64_t>(INT32_MAX)) return nullptr;  // the counters are 32-bit
    MemoryGuard<uint8_t> data(static_cast<uint8_t *>(memory_alloc(static_cast<std::size_t>(length))));
    if (data.get() == nullptr || !archive_read(entry, data.get(), static_cast<std::size_t>(length))) return nullptr;
    *size = entry->unpacked_size;
    return data.release();
}

bool worth_mapping(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= MAP_MIN_SIZE;
}

}  // namespace

int path_resolve(char *archive_name, char *entry_name, const char *path) {
    archive_name[0] = '\0';
    entry_name[0] = '\0';
    Target target;
    if (!resolve(path, target)) return 0;
    if (target.archive != nullptr) text_copy(archive_name, NAME_SIZE, target.archive->name);
    text_copy(entry_name, NAME_SIZE, target.entry_name);
    return 1;
}

MemStream *mstream_open(const char *path, const char *mode) {
    if (!text_equal_nocase(mode, "rb")) return nullptr;
    Target target;
    if (!resolve(path, target)) return nullptr;
    MemoryGuard<MemStream> stream(memory_new<MemStream>());
    if (stream.get() == nullptr) return nullptr;
    if (target.archive != nullptr) {
        stream->data = read_entry(target.entry, 0, &stream->size);
    } else if (worth_mapping(target.entry_name) &&
               (stream->data = file_map(target.entry_name, &stream->size)) != nullptr) {
        stream->mapped = stream->size;
    } else {
        stream->data = file_load_plain(target.entry_name, &stream->size);
    }
    if (stream->data == nullptr) return nullptr;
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
    if (stream->mapped != 0)
        file_unmap(stream->data, stream->mapped);
    else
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

uint8_t *file_load(const char *path, uint32_t *size, uint32_t extra) {
    Target target;
    if (!resolve(path, target)) return nullptr;
    uint32_t length = 0;
    uint8_t *data = target.archive != nullptr ? read_entry(target.entry, extra, &length)
                                              : file_load_plain(target.entry_name, &length, extra);
    if (data != nullptr && size != nullptr) *size = length;
    return data;
}
