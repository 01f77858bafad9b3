// dbf's command line and its listing. Options may stand anywhere among the
// arguments until "--"; the first other argument is the command letter, the
// next the archive, the rest the command's operands.
#include "dbf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/archive.h"
#include "core/command_line.h"
#include "core/console.h"
#include "dbf_change.h"
#include "dbf_extract.h"

namespace {

const char USAGE[] =
    "usage: dbf c ARCHIVE FILE...            create ARCHIVE or add files to it (folders recursively)\n"
    "       dbf t ARCHIVE                    list the entries of ARCHIVE\n"
    "       dbf x ARCHIVE [-C DIR] [NAME...] extract all entries or the named ones (into DIR)\n"
    "       dbf d ARCHIVE NAME...            remove the named entries from ARCHIVE\n"
    "options: -0  store new entries without compression\n"
    "         -n  store new entries without scrambling\n"
    "         -C DIR  extract into DIR (made when missing) instead of the current folder\n"
    "         --help  this text; --version  the version\n";

// Returns DBF_USAGE so that parse can report and leave in one statement. A null message prints the
// usage text alone, for callers that have nothing to add or have already named the error.
int usage_error(const char *message) {
    if (message != nullptr) dbf_error("%s", message);
    std::fputs(USAGE, stderr);
    return DBF_USAGE;
}

// Fills the command from the arguments; DBF_OK, or DBF_USAGE after saying why.
int parse(int argc, char **argv, DbfCommand &command, bool &help) {
    std::vector<std::string> words;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" or an empty argument is too short to be an option and counts as a word. After
        // "--" every argument does, so a file named "-0" can still be added.
        if (!options || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-h") {
            help = true;
        } else if (arg == "-0") {
            command.compress = false;
        } else if (arg == "-n") {
            command.scramble = false;
        } else if (arg == "-C") {
            if (i + 1 >= argc) return usage_error("-C needs a folder");
            // Stepping i here consumes the folder, so the loop never sees it as a word or option,
            // even when it begins with '-'.
            command.folder = argv[++i];
        } else {
            return command_line_unknown("dbf", USAGE, arg.c_str());
        }
    }
    // Help needs no command or archive, so it is settled before the checks that would reject their
    // absence.
    if (help) return DBF_OK;
    if (words.empty()) return usage_error(nullptr);
    // The length is tested first because strchr also matches the terminating null: an empty word
    // would otherwise pass as a command letter.
    if (words[0].size() != 1 || std::strchr("ctxd", words[0][0]) == nullptr) {
        dbf_error("unknown command %s", words[0].c_str());
        return usage_error(nullptr);
    }
    command.letter = words[0][0];
    if (words.size() < 2) return usage_error("no archive named");
    command.archive = words[1];
    command.operands.assign(words.begin() + 2, words.end());
    if (command.letter == 'c' && command.operands.empty()) return usage_error("no files to add");
    if (command.letter == 'd' && command.operands.empty()) return usage_error("no entries to remove");
    if (command.letter == 't' && !command.operands.empty()) return usage_error("t takes only the archive");
    if (command.letter != 'x' && !command.folder.empty()) return usage_error("-C goes with x only");
    return DBF_OK;
}

const char *flag_text(const ArchiveEntry *e) {
    static const char *const texts[] = {"--", "c-", "-s", "cs"};
    // Compression adds 1 and scrambling 2 to the index: an entry that is only scrambled gives 2,
    // "-s", and one with both gives 3, "cs".
    return texts[(e->flags & ARCHIVE_COMPRESSED ? 1 : 0) + (e->flags & ARCHIVE_SCRAMBLED ? 2 : 0)];
}

int list(const DbfCommand &command) {
    Archive *archive = dbf_open(command.archive);
    if (archive == nullptr) return DBF_FAILED;
    std::printf("%10s %10s  %-5s  %s\n", "stored", "unpacked", "flags", "name");
    // The totals are 64 bits wide because the sizes of several entries can exceed 32 bits: two of
    // 3,000,000,000 bytes make 6,000,000,000.
    uint64_t stored = 0, unpacked = 0;
    for (const ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) {
        std::printf("%10u %10u  %-5s  %s\n", e->stored_size, e->unpacked_size, flag_text(e), dbf_shown(e->name).c_str());
        stored += e->stored_size;
        unpacked += e->unpacked_size;
    }
    std::printf("%10llu %10llu  %-5s  %u %s\n", static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(unpacked), "", archive->entry_count,
                archive->entry_count == 1 ? "entry" : "entries");
    archive_close(archive);
    return DBF_OK;
}

}  // namespace

void dbf_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    console_verror("dbf", format, args);
    va_end(args);
}

std::string dbf_shown(const char *name) {
    std::string shown;
    for (const char *p = name; *p != '\0'; ++p) {
        // As a signed char, a byte from 0x80 up would be negative and fall below 0x20. Unsigned,
        // it passes unchanged, so UTF-8 names stay readable.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            shown += *p;
            continue;
        }
        // Holds the backslash, three octal digits and the null; byte 0x1B becomes \033.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03o", c);
        shown += escape;
    }
    return shown;
}

void dbf_archive_error(const std::string &path) {
    const char *reason = archive_error_reason();
    // The path goes in as an argument, not as part of the format, so a '%' in it prints as it
    // stands.
    dbf_error("%s: %s", path.c_str(), reason != nullptr ? reason : archive_error_text());
}

Archive *dbf_open(const std::string &path) {
    Archive *archive = archive_open(path.c_str());
    if (archive == nullptr) dbf_archive_error(path);
    return archive;
}

// Only ever sets status to DBF_FAILED, so the caller must initialise it. An operand given twice
// yields its entry twice, which dbf_remove filters out.
std::vector<ArchiveEntry *> dbf_named_entries(Archive *archive, const DbfCommand &command, int &status) {
    std::vector<ArchiveEntry *> entries;
    for (const std::string &name : command.operands) {
        ArchiveEntry *e = archive_find(archive, name.c_str());
        if (e == nullptr) {
            dbf_error("%s: no entry %s", command.archive.c_str(), name.c_str());
            status = DBF_FAILED;
        } else {
            entries.push_back(e);
        }
    }
    return entries;
}

int dbf_main(int argc, char **argv) {
    // A negative result means nothing was answered and the run goes on; any other is the exit
    // status.
    if (const int answered = command_line_common("dbf", USAGE, argc, argv); answered >= 0) return answered;
    DbfCommand command;
    bool help = false;
    const int parsed = parse(argc, argv, command, help);
    // Checked before the parse result, since parse returns DBF_OK for help with the command still
    // unfilled.
    if (help) {
        std::fputs(USAGE, stdout);
        return DBF_OK;
    }
    if (parsed != DBF_OK) return parsed;
    // The archive module takes these two settings from globals, so they are set before any command
    // runs.
    archive_compress = command.compress ? 1 : 0;
    archive_scramble_data = command.scramble ? 1 : 0;
    int status = DBF_OK;
    switch (command.letter) {
        case 'c': status = dbf_add(command); break;
        case 't': status = list(command); break;
        case 'x': status = dbf_extract(command); break;
        case 'd': status = dbf_remove(command); break;
        // Not reached: parse accepts only the four letters above.
        default: break;
    }
    std::fflush(stdout);
    return status;
}
