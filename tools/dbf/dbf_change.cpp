// Changing archives. The library never changes an archive file in place: it
// builds a work file beside it and renames it over the archive when the change
// is complete; a new archive appears the same way. A run that fails or is
// killed therefore leaves the old archive (or none), never a part of one, and
// one stopped by SIGINT, SIGTERM or SIGHUP no work file either. Each run holds
// the archive's change lock from before it reads the archive until the new
// one is in place, so runs at the same time on one archive all land.
#include "dbf_change.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/archive.h"
#include "core/file_output.h"
#include "core/file_io.h"
#include "core/memory.h"

namespace {

// The entry name of a path as given: no leading '/', then the form
// archive_entry_name gives; empty for a path of nothing but "." parts and
// separators (a folder whose files take their own names). False when
// extraction would refuse the name.
bool entry_name_of(const std::string &path, std::string &name) {
    name.clear();
    const std::size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) return true;
    const std::string rest = path.substr(start);
    char normal[PATH_MAX_LEN + 1];
    if (archive_entry_name(rest.c_str(), normal, sizeof normal)) {
        name = normal;
        return true;
    }
    return rest.find_first_not_of("./\\") == std::string::npos && rest.find("..") == std::string::npos;
}

bool same_file(const struct stat &a, int fd) {
    struct stat b {};
    return fd >= 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::vector<std::string> folder_names(const std::string &path, bool &ok) {
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    ok = dir != nullptr;
    if (!ok) return names;
    while (const dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());  // the same tree always gives the same archive
    return names;
}

class Adder {
public:
    Adder(Archive *archive, const std::string &archive_name) : archive_(archive), archive_name_(archive_name) {}

    int status = DBF_OK;
    bool write_failed = false;  // the archive cannot be written: nothing of the run is kept

    void add_path(const std::string &path, const std::string &name, bool given) {
        if (write_failed) return;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return fail_read(path);
        if (S_ISDIR(st.st_mode)) {
            struct stat link {};
            // Links to folders are followed only when named, so a walk cannot loop.
            if (!given && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                std::printf("skipped %s (a link to a folder)\n", path.c_str());
                return;
            }
            bool ok = false;
            const std::vector<std::string> children = folder_names(path, ok);
            if (!ok) return fail_read(path);
            const std::string prefix = path.back() == '/' ? path : path + "/";
            for (const std::string &child : children)
                add_path(prefix + child, name.empty() ? child : name + "/" + child, false);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            std::printf("skipped %s (not a regular file)\n", path.c_str());
            return;
        }
        if ((archive_->file != nullptr && same_file(st, fileno(archive_->file))) ||
            (archive_->work != nullptr && same_file(st, archive_->work->fd))) {
            std::printf("skipped %s (the archive itself)\n", path.c_str());
            return;
        }
        add_file(path, name);
    }

private:
    void refuse(const std::string &path) {
        dbf_error("%s: its entry name could not be extracted safely; not added", path.c_str());
        status = DBF_FAILED;
    }

    void fail_read(const std::string &path) {
        dbf_error("%s: %s", path.c_str(), std::strerror(errno));
        status = DBF_FAILED;
    }

    void add_file(const std::string &path, const std::string &given) {
        if (given.empty() || given.size() > static_cast<std::size_t>(PATH_MAX_LEN)) {
            dbf_error("%s: an entry name holds 1 to 255 characters", path.c_str());
            status = DBF_FAILED;
            return;
        }
        // What is added must be what extraction accepts, in the form it gives.
        char normal[PATH_MAX_LEN + 1];
        if (!archive_entry_name(given.c_str(), normal, sizeof normal)) return refuse(path);
        const std::string name = normal;
        uint32_t size = 0;
        errno = 0;
        MemoryGuard<uint8_t> data(file_load_plain(path.c_str(), &size));
        if (data == nullptr) {
            if (errno == 0) errno = EFBIG;  // readable, but too large to hold
            return fail_read(path);
        }
        ArchiveEntry *entry = archive_find(archive_, name.c_str());
        const bool replacing = entry != nullptr;
        if (entry == nullptr) entry = archive_add(archive_, name.c_str());
        if (entry == nullptr || !archive_write(entry, data.get(), size)) {
            const char *reason = archive_error_reason();
            dbf_error("%s: cannot store %s: %s; the archive is left as it was", archive_name_.c_str(), name.c_str(),
                      reason != nullptr ? reason : archive_error_text());
            write_failed = true;
            status = DBF_FAILED;
            return;
        }
        std::printf("%s %s\n", replacing ? "replaced" : "added", name.c_str());
    }

    Archive *archive_;
    const std::string &archive_name_;
};

// Opens the archive to change, under the change lock, so that concurrent
// changes all land; c begins a missing archive, which appears only when
// complete. Null after an error message.
Archive *open_for_change(const DbfCommand &command) {
    Archive *archive = archive_open_for_change(command.archive.c_str(), command.letter == 'c' ? 1 : 0);
    if (archive == nullptr) {
        dbf_archive_error(command.archive);
        return nullptr;
    }
    if (archive->flags & ARCHIVE_READONLY) {
        dbf_error("%s: the archive is read-only", command.archive.c_str());
        archive_close(archive);
        return nullptr;
    }
    return archive;
}

// Writes the changes, or drops them when `keep` is false. DBF_FAILED after an
// error message.
int finish(Archive *archive, const DbfCommand &command, bool keep) {
    if (!keep) {
        archive_abandon(archive);
        return DBF_FAILED;
    }
    if (archive_close(archive) == 0) {
        const char *reason = archive_error_reason();
        dbf_error("%s: %s; the archive is left as it was", command.archive.c_str(),
                  reason != nullptr ? reason : archive_error_text());
        return DBF_FAILED;
    }
    return DBF_OK;
}

}  // namespace

int dbf_add(const DbfCommand &command) {
    Archive *archive = open_for_change(command);
    if (archive == nullptr) return DBF_FAILED;
    Adder adder(archive, command.archive);
    for (const std::string &path : command.operands) {
        std::string name;
        if (!entry_name_of(path, name)) {
            dbf_error("%s: its entry name could not be extracted safely; not added", path.c_str());
            adder.status = DBF_FAILED;
            continue;
        }
        adder.add_path(path, name, true);
    }
    const int finished = finish(archive, command, !adder.write_failed);
    return finished != DBF_OK ? finished : adder.status;
}

int dbf_remove(const DbfCommand &command) {
    Archive *archive = open_for_change(command);
    if (archive == nullptr) return DBF_FAILED;
    int status = DBF_OK;
    const std::vector<ArchiveEntry *> named = dbf_named_entries(archive, command, status);
    // A name given twice (or two names of one entry) removes it once.
    std::vector<ArchiveEntry *> entries;
    for (ArchiveEntry *e : named)
        if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(e);
    bool removed_all = true;
    for (ArchiveEntry *e : entries) {
        const std::string name = dbf_shown(e->name);
        if (!archive_remove(e)) {
            dbf_error("%s: cannot remove %s; the archive is left as it was", command.archive.c_str(), name.c_str());
            removed_all = false;
            break;
        }
        std::printf("removed %s\n", name.c_str());
    }
    const int finished = finish(archive, command, removed_all);
    return finished != DBF_OK ? finished : status;
}
