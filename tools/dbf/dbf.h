// dbf: makes, lists, unpacks and changes .dbf archives through the library's
// archive interface.
//
//   dbf c ARCHIVE FILE...            create the archive, or add to it
//   dbf t ARCHIVE                    list the entries
//   dbf x ARCHIVE [-C DIR] [NAME...] extract all entries, or the named ones
//   dbf d ARCHIVE NAME...            remove entries
//
// -0 stores new entries without compression, -n without scrambling. Messages
// about what was done go to standard output, errors as one line each to
// standard error. Exit status: 0 success, 1 usage error, 2 when a file or an
// entry could not be read or written.
#pragma once

#include <string>
#include <vector>

struct Archive;
struct ArchiveEntry;

inline constexpr int DBF_OK = 0;
inline constexpr int DBF_USAGE = 1;
inline constexpr int DBF_FAILED = 2;

struct DbfCommand {
    char letter = 0;                    // c, t, x or d
    std::string archive;
    std::vector<std::string> operands;  // files (c) or entry names (x, d)
    std::string folder;                 // x: where the entries go; empty: the current folder
    bool compress = true;               // -0 clears it
    bool scramble = true;               // -n clears it
};

// The whole run; returns the exit status.
int dbf_main(int argc, char **argv);

// "dbf: " and the message on standard error, as one line.
void dbf_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An entry name as printed: control characters, which an archive may hold
// and a terminal would obey, are shown as \ooo escapes.
std::string dbf_shown(const char *name);

// Says why the archive module's last call failed: "dbf: PATH: " and the
// system's reason where there is one, else the module's text.
void dbf_archive_error(const std::string &path);

// Opens an existing archive; on failure says why and returns null.
Archive *dbf_open(const std::string &path);

// The entries of the archive that the command's operands name (without regard
// to case, '\' and '/' alike), in the order given; each operand that names no
// entry is reported and makes `status` DBF_FAILED.
std::vector<ArchiveEntry *> dbf_named_entries(Archive *archive, const DbfCommand &command, int &status);
