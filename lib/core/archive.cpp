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
// entry; a flush (or closing) copies the untouched entries over, appends the
// directory and the trailer, and renames the work file over the archive. Until
// that rename the archive file is untouched, so a failed flush or a killed
// program leaves the old archive whole; a failed flush reports 0 and keeps the
// change set pending. Work files are removed when SIGINT, SIGTERM or SIGHUP
// ends the program (file_output's table of temporaries).
//
// Changes from several processes are serialised by an exclusive flock on the
// archive's folder, the one thing a change does not replace (a lock on the
// archive file would be left behind on the replaced file, and a waiter would
// then change an archive that is gone). A change takes the lock before it
// starts and holds it until its flush has renamed the new archive into place;
// archive_open_for_change takes it before reading, so the change applies to
// the archive as it is then. An archive read without the lock is checked when
// its first change takes it: if another process replaced the file meanwhile,
// the change is refused rather than undoing that process's work. Within one
// process the archives of a folder share one lock (flock would otherwise make
// a second archive of the folder wait for the first for ever).
#include "core/archive.h"

#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_view.h"
#include "core/file_io.h"
#include "core/file_output.h"
#include "core/memory.h"
#include "core/text.h"

int archive_compress = 1;
int archive_scramble_data = 1;

int32_t archive_error = 0;

namespace {

constexpr const char *ARCHIVE_TEXTS[] = {
    "[ARCHIVE] Not an archive, or a damaged one",
    "[ARCHIVE] The archive is read-only",
    "[ARCHIVE] An entry of that name exists",
    "[ARCHIVE] An entry name holds at most 255 characters",
    "[ARCHIVE] The archive holds 65535 entries",
    "[ARCHIVE] The entry is damaged",
    "[ARCHIVE] The entry is larger than the destination",
    "[ARCHIVE] Another program changed the archive since it was read",
};
static_assert(std::size(ARCHIVE_TEXTS) == ARCHIVE_ERR_TEXT - 3);

}  // namespace

ModuleError archive_errors = {
    .tag = "[ARCHIVE]", .code = &archive_error, .text_code = ARCHIVE_ERR_TEXT, .own_texts = ARCHIVE_TEXTS};

const char *archive_error_text() { return module_error_text(archive_errors); }

namespace {
int write_reason = 0;  // errno of the last failed write, while the code is the text code
}  // namespace

const char *archive_error_reason() {
    if (archive_error == ARCHIVE_ERR_TEXT) return write_reason != 0 ? std::strerror(write_reason) : nullptr;
    return module_error_reason(archive_errors);
}

namespace {

// A write to the archive's files failed: the text names the file and the
// system's reason (errno of the failing call, or EIO when it left none).
int fail_write(const char *name) {
    const int reason = errno != 0 ? errno : EIO;
    module_fail_text(archive_errors, "Unable to write %s: %s", name, std::strerror(reason));
    write_reason = reason;
    return 0;
}

constexpr char SIGNATURE[8] = {'Z', 'E', 'P', 'D', 'B', 'F', 'S', '\0'};
constexpr int TRAILER_SIZE = 16;
constexpr int RECORD_FIXED_SIZE = 1 + 6 * 4;  // name length and six 32-bit fields
constexpr std::size_t NAME_SIZE = PATH_MAX_LEN + 1;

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

void free_entries(Archive *archive) {
    ArchiveEntry *e = archive->entries;
    while (e != nullptr) {
        ArchiveEntry *next = e->next;
        memory_free(e);
        e = next;
    }
    archive->entries = nullptr;
}

// Links an entry after `last` (the list's last entry, or null for an empty list).
void link_after(Archive *archive, ArchiveEntry *last, ArchiveEntry *entry) {
    entry->archive = archive;
    entry->prev = last;
    if (last == nullptr)
        archive->entries = entry;
    else
        last->next = entry;
}

void link_at_end(Archive *archive, ArchiveEntry *entry) {
    ArchiveEntry *last = archive->entries;
    while (last != nullptr && last->next != nullptr) last = last->next;
    link_after(archive, last, entry);
}

// Reads the directory records into entries; offsets stay relative to the data
// area until the data start is known.
bool read_directory(Archive *archive, ByteView &dir, uint16_t count) {
    ArchiveEntry *last = nullptr;  // kept, so a directory of n entries links in n steps
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t name_length = dir.u8();
        if (!dir.has(static_cast<std::size_t>(name_length) + RECORD_FIXED_SIZE - 1)) return false;
        ArchiveEntry *entry = memory_new<ArchiveEntry>();
        if (entry == nullptr) return false;
        link_after(archive, last, entry);
        last = entry;
        if (!dir.bytes(entry->name, name_length)) return false;
        archive_scramble(entry->name, name_length);
        entry->name[name_length] = '\0';
        // The top bit is the in-memory mark of data in the work file; from a
        // file it would send reads and the next flush to the wrong file.
        entry->flags = dir.u32be() & ~ARCHIVE_IN_WORKFILE;
        entry->stored_size = dir.u32be();
        entry->slot_size = dir.u32be();
        entry->unpacked_size = dir.u32be();
        entry->reserved = dir.u32be();
        entry->offset = static_cast<int32_t>(dir.u32be());
        archive->entry_count = static_cast<uint16_t>(i + 1);
    }
    return !dir.is_short();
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
    ByteView t(trailer, sizeof trailer);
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
    ByteView dir(bytes.get(), static_cast<std::size_t>(directory_size));
    return read_directory(archive, dir, count) && place_entries(archive, directory_start);
}

void close_files(Archive *archive) {
    if (archive->file != nullptr) std::fclose(archive->file);
    archive->file = nullptr;
}

// The file that holds an entry's current data.
std::FILE *entry_file(const ArchiveEntry *entry) {
    return (entry->flags & ARCHIVE_IN_WORKFILE) ? entry->archive->work_file : entry->archive->file;
}

// Makes a fresh work file: a whole-file output to the archive's name, so it
// lies beside the archive (or beside the final target of a link named as the
// archive) and takes its place by a rename. It is synced before that rename
// when it replaces an archive on disk, whose old entries exist nowhere else;
// a new archive is made from files that stay.
FileOutput *make_work_file(const Archive *archive) {
    const FileOutputSync sync = archive->file != nullptr ? FileOutputSync::Before : FileOutputSync::None;
    FileOutput *work = file_output_open(archive->name, sync);
    if (work != nullptr && work->temporary[0] == '\0') {  // not a regular file: never written in place
        file_output_abort(work);
        errno = EINVAL;
        return nullptr;
    }
    return work;
}

// Makes `work` the archive's work file, or none when null.
void set_work_file(Archive *archive, FileOutput *work) {
    archive->work = work;
    archive->work_file = work != nullptr ? work->file : nullptr;
    if (work == nullptr || !text_copy(archive->work_name, sizeof archive->work_name, work->temporary))
        archive->work_name[0] = '\0';
}

void drop_work_file(Archive *archive) {
    file_output_abort(archive->work);
    set_work_file(archive, nullptr);
}

// The change locks this process holds: one per folder, shared by its archives.
struct FolderLock {
    dev_t device;
    ino_t inode;
    int fd;
    int users;  // 0: the slot is free
};
FolderLock folder_locks[16];

// Closes a descriptor after a failure; returns 0, with errno of the failure.
int32_t close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return 0;
}

// The slot of the lock this process holds on the folder, or of a free slot
// when it holds none (-1 when the table is full).
int lock_slot(const struct stat &folder) {
    int free = -1;
    for (int i = 0; i < static_cast<int>(std::size(folder_locks)); ++i) {
        const FolderLock &held = folder_locks[i];
        if (held.users != 0 && held.device == folder.st_dev && held.inode == folder.st_ino) return i;
        if (held.users == 0 && free < 0) free = i;
    }
    return free;
}

// Takes the change lock of the folder that holds `path` (the final target of a
// link named as the archive: where the work file takes the archive's name),
// waiting for other processes; 1 + its slot, or 0 with errno set.
int32_t lock_folder(const char *named) {
    char path[NAME_SIZE];
    if (!file_output_final_name(named, path, sizeof path)) return 0;
    char folder[NAME_SIZE + 1] = ".";
    if (const char *slash = std::strrchr(path, '/'); slash != nullptr)
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - path + 1), path);
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (fstat(fd, &st) != 0) return close_keeping_errno(fd);
    const int slot = lock_slot(st);
    if (slot < 0) {
        errno = ENOLCK;
        return close_keeping_errno(fd);
    }
    FolderLock &lock = folder_locks[slot];
    if (lock.users != 0) {  // held already: shared
        close(fd);
        ++lock.users;
        return slot + 1;
    }
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) return close_keeping_errno(fd);
    lock = {st.st_dev, st.st_ino, fd, 1};
    return slot + 1;
}

void unlock(Archive *archive) {
    if (archive->lock == 0) return;
    FolderLock &held = folder_locks[archive->lock - 1];
    if (--held.users == 0) close(held.fd);  // closing the last descriptor releases the flock
    archive->lock = 0;
    archive->flags &= ~ARCHIVE_HELD;
}

// Whether the file at the archive's name is still the one it read.
bool still_current(const Archive *archive) {
    struct stat now {}, read {};
    if (stat(archive->name, &now) != 0 || fstat(fileno(archive->file), &read) != 0) return false;
    return now.st_dev == read.st_dev && now.st_ino == read.st_ino && now.st_size == read.st_size &&
           now.st_mtim.tv_sec == read.st_mtim.tv_sec && now.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

// The lock a change needs: held already, or taken now for an archive read
// without it, which must then still be the archive on disk.
bool lock_for_change(Archive *archive) {
    if (archive->lock != 0) return true;
    archive->lock = lock_folder(archive->name);
    if (archive->lock == 0) return fail_write(archive->name) != 0;
    if (still_current(archive)) return true;
    unlock(archive);
    return module_fail(archive_errors, ARCHIVE_ERR_STALE) != 0;
}

// Cuts the work file back to its first `length` bytes, through a fresh stream:
// the old one may still hold bytes that failed to reach the file.
bool cut_work_file(Archive *archive, int64_t length) {
    const bool cut = file_output_cut(archive->work, length) == 1;
    archive->work_file = archive->work->file;
    return cut;
}

// The change set cannot be kept: its work file goes, and the archive refuses
// further changes. The archive file is as it was before the change set.
void lose_changes(Archive *archive) {
    drop_work_file(archive);
    archive->flags = (archive->flags & ~ARCHIVE_PENDING) | ARCHIVE_LOST;
}

// Changes are refused on a read-only archive, and once a change set was lost;
// the refusal is the module's error.
bool refuses_changes(const Archive *archive) {
    if (archive->flags & ARCHIVE_LOST) {
        module_fail_text(archive_errors, "Unable to write %s: an earlier change was lost", archive->name);
        write_reason = 0;
        return true;
    }
    if (archive->flags & ARCHIVE_READONLY) return module_fail(archive_errors, ARCHIVE_ERR_READONLY) == 0;
    return false;
}

bool copy_range(std::FILE *destination, std::FILE *source, int64_t from, uint32_t count) {
    return seek_to(source, from) && file_copy_bytes(destination, source, count);
}

// Opens the work file and gives it the archive's prefix.
bool start_change_set(Archive *archive) {
    if (archive->flags & ARCHIVE_PENDING) return true;
    if (archive->file == nullptr && !(archive->flags & ARCHIVE_NEW)) {
        errno = EBADF;
        return fail_write(archive->name) != 0;
    }
    if (!lock_for_change(archive)) return false;
    set_work_file(archive, make_work_file(archive));
    if (archive->work == nullptr) return fail_write(archive->name) != 0;
    if ((archive->data_start > 0 &&
         !copy_range(archive->work_file, archive->file, 0, static_cast<uint32_t>(archive->data_start))) ||
        std::fflush(archive->work_file) != 0) {
        fail_write(archive->name);
        drop_work_file(archive);
        return false;
    }
    archive->flags |= ARCHIVE_PENDING;
    return true;
}

bool has_data(const ArchiveEntry *e) { return !(e->flags & ARCHIVE_NODATA); }
bool in_work_file(const ArchiveEntry *e) { return has_data(e) && (e->flags & ARCHIVE_IN_WORKFILE); }

// Copies the prefix and the data of every entry that lives in the work file
// into a new work file, dropping bytes that no entry refers to any more.
bool rebuild_work_file(Archive *archive) {
    FileOutput *fresh = make_work_file(archive);
    if (fresh == nullptr) return fail_write(archive->name) != 0;
    bool ok = archive->data_start == 0 ||
              copy_range(fresh->file, archive->work_file, 0, static_cast<uint32_t>(archive->data_start));
    for (const ArchiveEntry *e = archive->entries; ok && e != nullptr; e = e->next)
        if (in_work_file(e)) ok = copy_range(fresh->file, archive->work_file, e->offset, e->stored_size);
    if (!ok || std::fflush(fresh->file) != 0) {
        fail_write(archive->name);
        file_output_abort(fresh);
        return false;
    }
    // The data now lies back to back behind the prefix, in list order.
    int64_t offset = archive->data_start;
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) {
        if (!in_work_file(e)) continue;
        e->offset = static_cast<int32_t>(offset);
        offset += e->stored_size;
    }
    drop_work_file(archive);
    set_work_file(archive, fresh);
    return true;
}

bool write_all(std::FILE *f, const void *bytes, uint32_t length) {
    return (length == 0 || std::fwrite(bytes, 1, length, f) == length) && std::fflush(f) == 0;
}

// Writes the bytes scrambled, through a copy of one block at a time: the
// caller's bytes are only read. Blocks are whole periods of the key (256
// bytes), so each block scrambles as it would in place.
bool write_scrambled(std::FILE *f, const void *bytes, uint32_t length) {
    constexpr uint32_t BLOCK = 64u << 10;
    static_assert(BLOCK % SCRAMBLE_KEY.size() == 0);
    MemoryGuard<uint8_t> block(static_cast<uint8_t *>(memory_alloc(length < BLOCK ? length + 1 : BLOCK)));
    if (block == nullptr) {
        errno = ENOMEM;
        return false;
    }
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < BLOCK ? length - done : BLOCK;
        std::memcpy(block.get(), p + done, n);
        archive_scramble(block.get(), n);
        if (std::fwrite(block.get(), 1, n, f) != n) return false;
        done += n;
    }
    return std::fflush(f) == 0;
}

// Appends bytes to the work file, scrambled when asked; the entry's offset is
// where they start.
// Every append reaches the file before it counts as done (the stream holds
// nothing back), and the bytes of a failed one are cut off again: the data
// area must hold no gaps, or the directory would place every entry wrong.
bool append_to_work_file(ArchiveEntry *entry, const void *bytes, uint32_t length, bool scramble) {
    Archive *archive = entry->archive;
    std::FILE *w = archive->work_file;
    if (fseeko(w, 0, SEEK_END) != 0) return fail_write(archive->name) != 0;
    const int64_t position = ftello(w);
    if (position < 0 || position + length > INT32_MAX) {  // offsets are 32-bit
        errno = EFBIG;
        return fail_write(archive->name) != 0;
    }
    if (!(scramble ? write_scrambled(w, bytes, length) : write_all(w, bytes, length))) {
        fail_write(archive->name);
        if (!cut_work_file(archive, position)) lose_changes(archive);
        return false;
    }
    entry->offset = static_cast<int32_t>(position);
    entry->stored_size = entry->slot_size = length;
    return true;
}

void make_empty(ArchiveEntry *entry) {
    entry->flags = ARCHIVE_NODATA;
    entry->stored_size = entry->slot_size = entry->unpacked_size = 0;
    entry->offset = entry->archive->data_start;
}

enum class Packed { Stored, NotSmaller, Failed };

// Stores the data LZO1X-999 compressed when that makes it shorter.
Packed store_compressed(ArchiveEntry *entry, const void *data, uint32_t length) {
    // LZO1X output can be longer than its input; this is its worst case.
    const uint64_t capacity = static_cast<uint64_t>(length) + length / 16 + 64 + 3;
    MemoryGuard<uint8_t> packed(static_cast<uint8_t *>(memory_alloc(capacity)));
    MemoryGuard<uint8_t> work(static_cast<uint8_t *>(memory_alloc(LZO1X_999_MEM_COMPRESS)));
    if (packed.get() == nullptr || work.get() == nullptr) {
        module_fail(archive_errors, ARCHIVE_ERR_MEMORY);
        return Packed::Failed;
    }
    if (!lzo_ready()) return Packed::NotSmaller;
    lzo_uint packed_length = capacity;
    if (lzo1x_999_compress(static_cast<const uint8_t *>(data), length, packed.get(), &packed_length,
                           work.get()) != LZO_E_OK ||
        packed_length >= length)
        return Packed::NotSmaller;
    uint32_t flags = ARCHIVE_COMPRESSED;
    if (archive_scramble_data) {
        archive_scramble(packed.get(), static_cast<uint32_t>(packed_length));
        flags |= ARCHIVE_SCRAMBLED;
    }
    if (!append_to_work_file(entry, packed.get(), static_cast<uint32_t>(packed_length), false)) return Packed::Failed;
    entry->flags = flags;
    entry->unpacked_size = length;
    return Packed::Stored;
}

bool store_plain(ArchiveEntry *entry, const void *data, uint32_t length) {
    const bool scramble = archive_scramble_data != 0;
    if (!append_to_work_file(entry, data, length, scramble)) return false;
    entry->flags = scramble ? ARCHIVE_SCRAMBLED : 0;
    entry->unpacked_size = length;
    return true;
}

bool write_u32be(std::FILE *f, uint32_t v) { return file_write_u32be(f, v) == 1; }

// Writes the directory and the trailer at the work file's current position;
// `directory_start` receives that position.
bool write_directory(Archive *archive, std::FILE *w, int64_t &directory_start) {
    directory_start = ftello(w);
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) {
        e->flags &= ~ARCHIVE_IN_WORKFILE;
        char name[NAME_SIZE];
        const auto length = static_cast<uint32_t>(std::strlen(e->name));
        std::memcpy(name, e->name, length);
        archive_scramble(name, length);
        // An entry without data takes no room in the data area that is written,
        // whatever sizes it came with: a slot claimed here would move the start of
        // the data area that readers work out, and with it every entry.
        const bool data = has_data(e);
        const uint32_t offset = data ? static_cast<uint32_t>(e->offset - archive->data_start) : 0;
        if (file_write_u8(w, static_cast<int>(length)) != 1 || std::fwrite(name, 1, length, w) != length ||
            !write_u32be(w, e->flags) || !write_u32be(w, data ? e->stored_size : 0) ||
            !write_u32be(w, data ? e->slot_size : 0) ||
            !write_u32be(w, e->unpacked_size) || !write_u32be(w, e->reserved) || !write_u32be(w, offset))
            return false;
    }
    const int64_t directory_end = ftello(w);
    const int64_t position = directory_start - directory_end - TRAILER_SIZE;
    if (directory_start < 0 || position < INT32_MIN) return false;
    return write_u32be(w, static_cast<uint32_t>(position)) && file_write_u16be(w, archive->entry_count) == 1 &&
           file_write_u16be(w, ARCHIVE_VERSION) == 1 && std::fwrite(SIGNATURE, 1, sizeof SIGNATURE, w) == 8;
}

// Completes the work file: the untouched entries, the directory, the trailer.
bool complete_work_file(Archive *archive, int64_t &directory_start) {
    std::FILE *w = archive->work_file;
    if (fseeko(w, 0, SEEK_END) != 0) return false;
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) {
        if (!has_data(e) || (e->flags & ARCHIVE_IN_WORKFILE)) continue;
        const int64_t position = ftello(w);
        if (position < 0 || position + e->stored_size > INT32_MAX) return false;
        if (!copy_range(w, archive->file, e->offset, e->stored_size)) return false;
        e->offset = static_cast<int32_t>(position);
        e->slot_size = e->stored_size;  // the data area holds no gaps any more
    }
    return write_directory(archive, w, directory_start) && std::fflush(w) == 0;
}

// Where an entry's data lay and how it was flagged before a flush began; a
// failed flush puts every entry back.
struct Place {
    int32_t offset;
    uint32_t slot_size;
    uint32_t flags;
};

void save_places(const Archive *archive, Place *places) {
    for (const ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) *places++ = {e->offset, e->slot_size, e->flags};
}

void restore_places(Archive *archive, const Place *places) {
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next, ++places) {
        e->offset = places->offset;
        e->slot_size = places->slot_size;
        e->flags = places->flags;
    }
}

// Gives the finished work file the archive's name (file_output's commit: the
// old archive's permissions, on disk first, then one rename) and reopens the
// archive on it. The old archive is never deleted or written: when the commit
// fails it stays as it was, and the change set is lost with the work file.
bool replace_archive(Archive *archive, int64_t directory_start) {
    FileOutput *work = archive->work;
    set_work_file(archive, nullptr);
    if (!file_output_commit(work)) return false;
    if (archive->file != nullptr) std::fclose(archive->file);
    archive->flags &= ~(ARCHIVE_PENDING | ARCHIVE_NEW);
    archive->directory_position = static_cast<int32_t>(directory_start);
    archive->file = std::fopen(archive->name, "r+b");
    if (archive->file == nullptr) {
        archive->file = std::fopen(archive->name, "rb");
        archive->flags |= ARCHIVE_READONLY;
    }
    return true;
}

// Writes the pending changes into the archive file. When anything fails before
// the work file takes the archive's name, the archive file stays as it was and
// the change set is kept as it stood, so the caller may try again.
bool flush(Archive *archive) {
    std::FILE *w = archive->work_file;
    // A write that failed inside the stream's buffer took data of the change set with it.
    if (std::fflush(w) != 0 || fseeko(w, 0, SEEK_END) != 0) {
        fail_write(archive->name);
        lose_changes(archive);
        return false;
    }
    const int64_t work_length = ftello(w);
    MemoryGuard<Place> places(memory_new_array<Place>(archive->entry_count));
    if (places == nullptr) return module_fail(archive_errors, ARCHIVE_ERR_MEMORY) != 0;
    if (work_length < 0) return fail_write(archive->name) != 0;
    save_places(archive, places.get());
    int64_t directory_start = 0;
    if (complete_work_file(archive, directory_start)) {
        if (replace_archive(archive, directory_start)) {
            if (!(archive->flags & ARCHIVE_HELD)) unlock(archive);  // a lock taken for this change only
            return true;
        }
        fail_write(archive->name);
        restore_places(archive, places.get());
        archive->flags = (archive->flags & ~ARCHIVE_PENDING) | ARCHIVE_LOST;
        return false;
    }
    fail_write(archive->name);
    restore_places(archive, places.get());
    if (!cut_work_file(archive, work_length)) lose_changes(archive);
    return false;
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

namespace {

// Opens the archive file: for reading and writing when it allows, else
// read-only. A folder is refused as the system refuses writing to one.
bool open_file(Archive *archive, const char *path) {
    archive->file = std::fopen(path, "r+b");
    if (archive->file == nullptr && errno == EISDIR) return false;
    if (archive->file == nullptr) {
        archive->file = std::fopen(path, "rb");
        archive->flags = ARCHIVE_READONLY;
    }
    if (archive->file == nullptr) return false;
    struct stat st {};
    if (fstat(fileno(archive->file), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return true;
}

}  // namespace

Archive *archive_open(const char *path) {
    if (std::strlen(path) >= NAME_SIZE) {
        errno = ENAMETOOLONG;
        return module_fail_null(archive_errors, ARCHIVE_ERR_OPEN);
    }
    Archive *archive = memory_new<Archive>();
    if (archive == nullptr) return module_fail_null(archive_errors, ARCHIVE_ERR_MEMORY);
    text_copy(archive->name, sizeof archive->name, path);
    const bool opened = open_file(archive, path);
    const int32_t code = !opened ? ARCHIVE_ERR_OPEN : ARCHIVE_ERR_FORMAT;
    if (!opened || !read_archive(archive)) {
        module_fail(archive_errors, code);  // with code 1 the open's errno is still current
        close_files(archive);
        free_entries(archive);
        memory_free(archive);
        return nullptr;
    }
    return archive;
}

Archive *archive_open_for_change(const char *path, int create) {
    if (std::strlen(path) >= NAME_SIZE) {
        errno = ENAMETOOLONG;
        return module_fail_null(archive_errors, ARCHIVE_ERR_OPEN);
    }
    const int32_t lock = lock_folder(path);
    if (lock == 0) return module_fail_null(archive_errors, ARCHIVE_ERR_OPEN);
    struct stat st {};
    const bool missing = create && stat(path, &st) != 0 && errno == ENOENT;
    Archive *archive = missing ? memory_new<Archive>() : archive_open(path);
    if (archive == nullptr) {
        if (missing) module_fail(archive_errors, ARCHIVE_ERR_MEMORY);
        Archive holder{};
        holder.lock = lock;
        unlock(&holder);
        return nullptr;
    }
    archive->lock = lock;
    archive->flags |= ARCHIVE_HELD;
    if (!missing) return archive;
    // A new archive's change set starts at once, so that even an archive left
    // empty appears at its flush.
    text_copy(archive->name, sizeof archive->name, path);
    archive->flags |= ARCHIVE_NEW;
    if (start_change_set(archive)) return archive;
    archive_abandon(archive);
    return nullptr;
}

namespace {

// Entry names compare without regard to case (letters A to Z), and with '\'
// and '/' as the same separator: archives made on the original platform store
// obj\ship.lwo where a path says obj/ship.lwo.
char name_fold(char c) { return c == '\\' ? '/' : text_lower(c); }

bool same_name(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (name_fold(*a) != name_fold(*b)) return false;
    return *a == *b;
}

}  // namespace

ArchiveEntry *archive_find(Archive *archive, const char *name) {
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next)
        if (same_name(e->name, name)) return e;
    return nullptr;
}

int archive_read(ArchiveEntry *entry, void *destination, std::size_t capacity) {
    if (entry->flags & ARCHIVE_NODATA) return 1;
    if (entry->unpacked_size > capacity) return module_fail(archive_errors, ARCHIVE_ERR_CAPACITY);
    if (!sizes_consistent(entry)) return module_fail(archive_errors, ARCHIVE_ERR_DAMAGED);
    std::FILE *f = entry_file(entry);
    if (f == nullptr || !seek_to(f, entry->offset)) return module_fail(archive_errors, ARCHIVE_ERR_DAMAGED);
    const uint32_t stored = entry->stored_size;
    if (!(entry->flags & ARCHIVE_COMPRESSED)) {
        if (std::fread(destination, 1, stored, f) != stored) return module_fail(archive_errors, ARCHIVE_ERR_DAMAGED);
        if (entry->flags & ARCHIVE_SCRAMBLED) archive_scramble(destination, stored);
        return 1;
    }
    if (!lzo_ready()) return module_fail(archive_errors, ARCHIVE_ERR_DAMAGED);
    MemoryGuard<uint8_t> packed(static_cast<uint8_t *>(memory_alloc(stored)));
    if (packed.get() == nullptr) return module_fail(archive_errors, ARCHIVE_ERR_MEMORY);
    if (std::fread(packed.get(), 1, stored, f) != stored) return module_fail(archive_errors, ARCHIVE_ERR_DAMAGED);
    if (entry->flags & ARCHIVE_SCRAMBLED) archive_scramble(packed.get(), stored);
    // The stream must be valid, fit the destination, and its end marker must
    // end the stored bytes exactly (trailing bytes are LZO_E_INPUT_NOT_CONSUMED).
    lzo_uint out_length = entry->unpacked_size;
    const int r = lzo1x_decompress_safe(packed.get(), stored, static_cast<uint8_t *>(destination), &out_length,
                                        nullptr);
    if (r != LZO_E_OK || out_length != entry->unpacked_size) return module_fail(archive_errors, ARCHIVE_ERR_DAMAGED);
    return 1;
}

int archive_flush(Archive *archive) {
    if (archive->flags & ARCHIVE_LOST) {
        refuses_changes(archive);  // sets the module's error
        return 0;
    }
    if (!(archive->flags & ARCHIVE_PENDING)) return 1;
    return flush(archive) ? 1 : 0;
}

namespace {

// A change set still pending goes with its work file; the archive file stays as it was.
void free_archive(Archive *archive) {
    if (archive->flags & ARCHIVE_PENDING) drop_work_file(archive);
    close_files(archive);
    unlock(archive);
    free_entries(archive);
    memory_free(archive);
}

}  // namespace

int archive_close(Archive *archive) {
    if (archive == nullptr) return 1;
    const int flushed = archive_flush(archive);
    free_archive(archive);
    return flushed;
}

void archive_abandon(Archive *archive) {
    if (archive != nullptr) free_archive(archive);
}

Archive *archive_create(const char *path) {
    if (std::strlen(path) >= NAME_SIZE) {
        errno = ENAMETOOLONG;
        return module_fail_null(archive_errors, ARCHIVE_ERR_OPEN);
    }
    MemoryGuard<Archive> archive(memory_new<Archive>());
    if (archive.get() == nullptr) return module_fail_null(archive_errors, ARCHIVE_ERR_MEMORY);
    archive->lock = lock_folder(path);
    if (archive->lock == 0) return module_fail_null(archive_errors, ARCHIVE_ERR_OPEN);
    archive->flags = ARCHIVE_HELD;
    archive->file = std::fopen(path, "w+b");
    if (archive->file == nullptr) {
        module_fail(archive_errors, ARCHIVE_ERR_OPEN);
        unlock(archive.get());
        return nullptr;
    }
    text_copy(archive->name, sizeof archive->name, path);
    std::FILE *f = archive->file;
    if (!write_u32be(f, static_cast<uint32_t>(-TRAILER_SIZE)) || file_write_u16be(f, 0) != 1 ||
        file_write_u16be(f, ARCHIVE_VERSION) != 1 || std::fwrite(SIGNATURE, 1, sizeof SIGNATURE, f) != 8 ||
        std::fflush(f) != 0) {
        fail_write(path);
        close_files(archive.get());
        unlock(archive.get());
        return nullptr;
    }
    return archive.release();
}

ArchiveEntry *archive_add(Archive *archive, const char *name) {
    if (refuses_changes(archive)) return nullptr;
    if (std::strlen(name) >= NAME_SIZE) return module_fail_null(archive_errors, ARCHIVE_ERR_NAME);
    if (archive_find(archive, name) != nullptr) return module_fail_null(archive_errors, ARCHIVE_ERR_EXISTS);
    if (archive->entry_count == UINT16_MAX) return module_fail_null(archive_errors, ARCHIVE_ERR_FULL);
    // A new entry changes the directory, so it starts a change set even before it has data.
    if (!start_change_set(archive)) return nullptr;
    ArchiveEntry *entry = memory_new<ArchiveEntry>();
    if (entry == nullptr) return module_fail_null(archive_errors, ARCHIVE_ERR_MEMORY);
    link_at_end(archive, entry);
    make_empty(entry);
    text_copy(entry->name, sizeof entry->name, name);
    archive->entry_count = static_cast<uint16_t>(archive->entry_count + 1);
    return entry;
}

int archive_write(ArchiveEntry *entry, const void *data, uint32_t length) {
    Archive *archive = entry->archive;
    if (refuses_changes(archive) || !start_change_set(archive)) return 0;
    if (in_work_file(entry)) {
        // Rebuilding without the old bytes keeps the work file free of dead data.
        const ArchiveEntry before = *entry;
        make_empty(entry);
        if (!rebuild_work_file(archive)) {
            *entry = before;
            return 0;
        }
    }
    make_empty(entry);
    // An empty content is stored like any short one: a plain entry of 0 bytes.
    Packed packed = Packed::NotSmaller;
    if (archive_compress && length > 128) packed = store_compressed(entry, data, length);
    if (packed == Packed::Failed) return 0;
    if (packed == Packed::NotSmaller && !store_plain(entry, data, length)) return 0;
    entry->flags |= ARCHIVE_IN_WORKFILE;
    return 1;
}

int archive_remove(ArchiveEntry *entry) {
    Archive *archive = entry->archive;
    if (refuses_changes(archive) || !start_change_set(archive)) return 0;
    if (in_work_file(entry)) {
        const ArchiveEntry before = *entry;
        make_empty(entry);  // left out of the rebuilt work file
        if (!rebuild_work_file(archive)) {
            *entry = before;
            return 0;
        }
    }
    if (entry->prev != nullptr) entry->prev->next = entry->next;
    else archive->entries = entry->next;
    if (entry->next != nullptr) entry->next->prev = entry->prev;
    archive->entry_count = static_cast<uint16_t>(archive->entry_count - 1);
    memory_free(entry);
    return 1;
}

int archive_entry_name(const char *name, char *normal, std::size_t capacity) {
    if (capacity == 0) return 0;
    normal[0] = '\0';
    if (name[0] == '/' || name[0] == '\\') return 0;
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (letter && name[1] == ':') return 0;
    std::size_t used = 0;
    const char *part = name;
    for (const char *p = name;; ++p) {
        if (*p != '/' && *p != '\\' && *p != '\0') continue;
        const auto length = static_cast<std::size_t>(p - part);
        if (length == 2 && part[0] == '.' && part[1] == '.') return 0;
        const bool dot = length == 1 && part[0] == '.';
        if (length != 0 && !dot) {
            const std::size_t separator = used != 0 ? 1 : 0;
            if (capacity - used <= separator + length) return 0;  // room for the NUL too
            if (separator != 0) normal[used++] = '/';
            std::memcpy(normal + used, part, length);
            used += length;
            normal[used] = '\0';
        }
        if (*p == '\0') break;
        part = p + 1;
    }
    return used != 0 ? 1 : 0;
}
