// .dbf archives: named entries in one disk file, stored plain or LZO1X
// compressed, optionally scrambled, located from a 16-byte trailer at the end.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t ARCHIVE_READONLY = 0x1;
inline constexpr uint32_t ARCHIVE_PENDING = 0x80000000u;     // archive: changes pending
inline constexpr uint32_t ARCHIVE_LOST = 0x40000000u;        // archive: a failed flush lost its change set
inline constexpr uint32_t ARCHIVE_COMPRESSED = 0x1;          // entry flags as on disk
inline constexpr uint32_t ARCHIVE_SCRAMBLED = 0x2;
inline constexpr uint32_t ARCHIVE_NODATA = 0x4;
inline constexpr uint32_t ARCHIVE_IN_WORKFILE = 0x80000000u; // entry: data lives in the work file
inline constexpr int ARCHIVE_VERSION = 272;

struct Archive;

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
    char work_name[256];
    std::FILE *file;
    std::FILE *work_file;
    int32_t data_start;
    int32_t directory_position;
};

// Settings that govern writing; both on (1) at start.
extern int archive_compress;
extern int archive_scramble_data;

[[nodiscard]] Archive *archive_open(const char *path);
// Writes pending changes into the archive file and keeps the archive open on
// the new file. 1 when the archive file holds every change (or none was
// pending); 0 when a write failed: the archive file is then as it was, and the
// change set stays pending so the caller may try again, unless its own data
// could not be kept (the archive then refuses further changes).
[[nodiscard]] int archive_flush(Archive *archive);
// Flushes pending changes, closes the files and frees the archive and its
// entries. The result is archive_flush's: 0 when changes were not written, the
// archive file then being as it was before them.
int archive_close(Archive *archive);
// Closes the archive without writing pending changes: the archive file stays
// as it was. For callers whose change failed half way.
void archive_abandon(Archive *archive);
// The first entry whose name equals `name` without regard to case (A to Z),
// '\' and '/' counting as the same separator; null when there is none.
ArchiveEntry *archive_find(Archive *archive, const char *name);
[[nodiscard]] int archive_read(ArchiveEntry *entry, void *destination);
void archive_scramble(void *bytes, uint32_t length);

[[nodiscard]] Archive *archive_create(const char *path);
[[nodiscard]] ArchiveEntry *archive_add(Archive *archive, const char *name);
[[nodiscard]] int archive_write(ArchiveEntry *entry, void *data, uint32_t length);
int archive_remove(ArchiveEntry *entry);
