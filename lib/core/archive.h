// .dbf archives: named entries in one disk file, stored plain or LZO1X
// compressed, optionally scrambled, located from a 16-byte trailer at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/module_error.h"

inline constexpr uint32_t ARCHIVE_READONLY = 0x1;
inline constexpr uint32_t ARCHIVE_PENDING = 0x80000000u;     // archive: changes pending
inline constexpr uint32_t ARCHIVE_LOST = 0x40000000u;        // archive: a failed flush lost its change set
inline constexpr uint32_t ARCHIVE_NEW = 0x20000000u;         // archive: not on disk yet; appears at its flush
inline constexpr uint32_t ARCHIVE_HELD = 0x10000000u;        // archive: change lock held until it is closed
inline constexpr uint32_t ARCHIVE_COMPRESSED = 0x1;          // entry flags as on disk
inline constexpr uint32_t ARCHIVE_SCRAMBLED = 0x2;
inline constexpr uint32_t ARCHIVE_NODATA = 0x4;
inline constexpr uint32_t ARCHIVE_IN_WORKFILE = 0x80000000u; // entry: data lives in the work file
inline constexpr int ARCHIVE_VERSION = 272;

struct Archive;
struct FileOutput;

struct ArchiveEntry {
    ArchiveEntry *prev;
    ArchiveEntry *next;
    Archive *archive;
    uint32_t flags;
    uint32_t stored_size;
    uint32_t slot_size;
    uint32_t unpacked_size;
    uint32_t reserved;
    int32_t offset;  // absolute position of the stored bytes
    char name[256];
};

struct Archive {
    uint32_t flags;
    uint16_t entry_count;
    ArchiveEntry *entries;
    char name[256];
    char work_name[272];    // the work file's path while a change set is pending
    std::FILE *file;
    std::FILE *work_file;   // the work file's stream (work->file)
    FileOutput *work;       // the work file: a whole-file output that replaces the archive
    int32_t data_start;
    int32_t directory_position;
    int32_t lock;  // 1 + the slot of the folder's change lock it holds; 0 none
};

// The archive module's error code: 0 none, 1 a file cannot be opened (the
// system's reason kept), 2 allocation, 3 .. 10 below, 11 text (a failed write
// with the system's reason).
extern int32_t archive_error;
extern ModuleError archive_errors;
inline constexpr int32_t ARCHIVE_ERR_OPEN = 1;
inline constexpr int32_t ARCHIVE_ERR_MEMORY = 2;
inline constexpr int32_t ARCHIVE_ERR_FORMAT = 3;     // not an archive, or its directory does not fit the file
inline constexpr int32_t ARCHIVE_ERR_READONLY = 4;   // the archive refuses changes
inline constexpr int32_t ARCHIVE_ERR_EXISTS = 5;     // an entry of that name exists
inline constexpr int32_t ARCHIVE_ERR_NAME = 6;       // an entry name of more than 255 characters
inline constexpr int32_t ARCHIVE_ERR_FULL = 7;       // 65535 entries
inline constexpr int32_t ARCHIVE_ERR_DAMAGED = 8;    // an entry's stored bytes do not give its content
inline constexpr int32_t ARCHIVE_ERR_CAPACITY = 9;   // an entry larger than the destination
inline constexpr int32_t ARCHIVE_ERR_STALE = 10;     // another process replaced the archive since it was read
inline constexpr int32_t ARCHIVE_ERR_TEXT = 11;
const char *archive_error_text();
// The system's reason for the last failure ("No such file or directory",
// "No space left on device") when it came from the system: a file that could
// not be opened (1) or written (11); else null.
const char *archive_error_reason();

// Settings that govern writing; both on (1) at start.
extern int archive_compress;
extern int archive_scramble_data;

// Opens an existing archive and reads its directory; the caller owns the
// result and ends it with archive_close or archive_abandon. Opened for reading
// and writing when the file allows, else read-only (ARCHIVE_READONLY). Null
// when the file cannot be opened (code 1, a folder included), is not an
// archive or does not hold together (3). Takes no lock: a change made through
// it later takes the folder's change lock and is refused (10) when another
// process replaced the archive in between.
[[nodiscard]] Archive *archive_open(const char *path);
// Opens an archive for a change: first waits for the change lock of the
// archive's folder (shared by every process that changes archives there
// through this library), then reads the archive, so the change applies to the
// archive as it is. The lock is held until the archive is closed or abandoned.
// With `create` set, a missing archive is begun empty (ARCHIVE_NEW) and
// appears at `path` only when its first flush completes. Failures as
// archive_open; a read-only archive opens (and refuses changes with 4).
[[nodiscard]] Archive *archive_open_for_change(const char *path, int create);
// Writes pending changes into the archive file and keeps the archive open on
// the new file. 1 when the archive file holds every change (or none was
// pending); 0 when a write failed: the archive file is then as it was, and the
// change set stays pending so the caller may try again, unless its own data
// could not be kept (the archive then refuses further changes, ARCHIVE_LOST),
// as when the finished work file cannot take the archive's name: the old
// archive is never written in place. Readers never see a half-written
// archive: the new file takes the archive's name by a rename once it is
// complete (and synced, when it replaces an archive on disk). An archive named
// through a symbolic link is replaced where the link leads.
[[nodiscard]] int archive_flush(Archive *archive);
// Flushes pending changes, closes the files and frees the archive and its
// entries (a null archive is accepted). The result is archive_flush's: 0 when
// changes were not written, the archive file then being as it was before them.
int archive_close(Archive *archive);
// Closes the archive without writing pending changes: the archive file stays
// as it was and no work file remains. For callers whose change failed half way.
void archive_abandon(Archive *archive);
// The first entry whose name equals `name` without regard to case (A to Z),
// '\' and '/' counting as the same separator; null when there is none. The
// entry belongs to the archive and lives until it is removed or the archive
// closed.
ArchiveEntry *archive_find(Archive *archive, const char *name);
// Reads an entry's content into `destination`, which must hold `capacity`
// bytes; an entry whose unpacked size is larger is refused (9) before
// anything is read. 1 on success; 0 when the stored bytes cannot be read or
// do not unpack to the content the directory gives (8). An entry without data
// succeeds and writes nothing. Bytes of the destination past the content are
// left alone; on failure the first unpacked-size bytes are undefined.
[[nodiscard]] int archive_read(ArchiveEntry *entry, void *destination, std::size_t capacity);
// Scrambles (and, applied again, unscrambles) `length` bytes in place: byte i
// is combined with 255 - (i mod 256).
void archive_scramble(void *bytes, uint32_t length);

// An entry name in the one form the archive stores and extraction accepts:
// its parts joined by '/' ('\' and '/' both separate; empty and "." parts
// drop out), written to `normal` (`capacity` bytes). 0 when the name could
// reach outside the folder it is extracted into: an absolute name, one that
// starts with a drive letter ("C:"), one with a ".." part, one that leaves
// nothing to name a file, or one whose form does not fit `capacity` (entry
// names hold 255 characters). Both adding and extracting decide through it.
[[nodiscard]] int archive_entry_name(const char *name, char *normal, std::size_t capacity);

// Creates (or truncates) the archive file at `path` as an empty archive of 16
// bytes and holds the folder's change lock until the archive is closed. Null
// when the file cannot be made (1, the reason kept) or written (11).
[[nodiscard]] Archive *archive_create(const char *path);
// Appends an entry without data (ARCHIVE_NODATA) named `name` (stored as
// given); it belongs to the archive. Starts a change set. Null for an archive
// that refuses changes (4, 10), a name that exists (5) or is too long (6), a
// full archive (7), or when the work file cannot be made (11).
[[nodiscard]] ArchiveEntry *archive_add(Archive *archive, const char *name);
// Gives the entry `length` bytes of new content from `data`, stored LZO1X
// compressed when that is shorter (archive_compress) and scrambled
// (archive_scramble_data). The caller's bytes are only read; the scrambled
// copy is made in a buffer of the archive's own. 1 on success; 0 when the
// archive refuses changes (4, 10), the entry keeping its content, or when the
// work file cannot take the bytes (2, 11), the entry then holding no data.
[[nodiscard]] int archive_write(ArchiveEntry *entry, const void *data, uint32_t length);
// Removes the entry and frees it. 1 on success; 0 when the archive refuses
// changes (4, 10) or the work file cannot be rebuilt (11).
int archive_remove(ArchiveEntry *entry);
