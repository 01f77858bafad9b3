// Extraction writes only below the target folder, whatever an archive holds:
// names that could reach outside it are refused before anything is made, and
// every folder and file is reached from the target folder one component at a
// time without following symbolic links, so a link inside the folder cannot
// lead a write elsewhere either. An existing file is replaced by a new one
// (never written through, so a hard link to a file elsewhere stays untouched),
// and only once the new one is whole: a failed write leaves it as it was.
// Extracted files are not synced: the archive they come from stays.
#include "dbf_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/archive.h"
#include "core/file_io.h"
#include "core/file_output.h"
#include "core/memory.h"

namespace {

// An open folder descriptor, closed when it goes.
class Folder {
public:
    explicit Folder(int fd = -1) : fd_(fd) {}
    ~Folder() {
        if (fd_ >= 0) close(fd_);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    Folder &operator=(Folder &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Writes the bytes as `file` in the folder `at`, whole or not at all
// (file_output's folder form: a link there is replaced, never followed; an
// existing device or FIFO is written in place). `shown` is the folder's path,
// for the table of temporaries that a signal removes. False with errno set.
bool write_file_at(int at, const std::string &shown, const std::string &file, const uint8_t *data, uint32_t size) {
    FileOutput *output = file_output_open_at(at, shown.c_str(), file.c_str());
    if (output == nullptr) return false;
    if (size != 0 && std::fwrite(data, 1, size, output->file) != size) {
        const int saved = output->error != 0 ? output->error : EIO;
        file_output_abort(output);
        errno = saved;
        return false;
    }
    return file_output_commit(output) == 1;
}

// Writes the bytes as the file `parts` names below `root`; false with errno set.
bool write_below(int root, const std::string &root_name, const std::vector<std::string> &parts, const uint8_t *data,
                 uint32_t size) {
    Folder folder;
    int at = root;
    std::string shown = root_name;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (mkdirat(at, parts[i].c_str(), 0777) != 0 && errno != EEXIST) return false;
        Folder next(openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd() < 0) return false;
        folder = std::move(next);
        at = folder.fd();
        shown += "/" + parts[i];
    }
    return write_file_at(at, shown, parts.back(), data, size);
}

}  // namespace

bool dbf_entry_path(const char *name, std::vector<std::string> &parts) {
    parts.clear();
    char normal[PATH_MAX_LEN + 1];
    if (!archive_entry_name(name, normal, sizeof normal)) return false;
    for (const char *part = normal;;) {
        const char *slash = std::strchr(part, '/');
        if (slash == nullptr) {
            parts.emplace_back(part);
            return true;
        }
        parts.emplace_back(part, slash);
        part = slash + 1;
    }
}

int dbf_extract(const DbfCommand &command) {
    Archive *archive = dbf_open(command.archive);
    if (archive == nullptr) return DBF_FAILED;
    int status = DBF_OK;
    std::vector<ArchiveEntry *> entries;
    if (command.operands.empty())
        for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) entries.push_back(e);
    else
        entries = dbf_named_entries(archive, command, status);

    const std::string root_name = command.folder.empty() ? "." : command.folder;
    std::error_code made;
    std::filesystem::create_directories(root_name, made);
    Folder root(open(root_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd() < 0) {
        dbf_error("%s: %s", root_name.c_str(), std::strerror(errno));
        archive_close(archive);
        return DBF_FAILED;
    }
    // One buffer for every entry, grown when an entry needs more: its pages are
    // faulted in once, not once per entry.
    MemoryGuard<uint8_t> data;
    uint32_t capacity = 0;
    for (ArchiveEntry *e : entries) {
        std::vector<std::string> parts;
        if (!dbf_entry_path(e->name, parts)) {
            dbf_error("%s: refused entry %s: its name leads outside the folder", command.archive.c_str(),
                      dbf_shown(e->name).c_str());
            status = DBF_FAILED;
            continue;
        }
        if (data == nullptr || e->unpacked_size > capacity) {
            data.reset(static_cast<uint8_t *>(memory_alloc(e->unpacked_size != 0 ? e->unpacked_size : 1)));
            capacity = data != nullptr ? e->unpacked_size : 0;
        }
        if (data == nullptr) {
            dbf_error("%s: entry %s: %s", command.archive.c_str(), dbf_shown(e->name).c_str(), std::strerror(ENOMEM));
            status = DBF_FAILED;
            continue;
        }
        if (!archive_read(e, data.get(), capacity)) {
            dbf_error("%s: entry %s is damaged", command.archive.c_str(), dbf_shown(e->name).c_str());
            status = DBF_FAILED;
            continue;
        }
        if (!write_below(root.fd(), root_name, parts, data.get(), e->unpacked_size)) {
            std::string file = command.folder.empty() ? std::string() : command.folder + "/";
            for (std::size_t i = 0; i < parts.size(); ++i) file += (i != 0 ? "/" : "") + parts[i];
            dbf_error("%s: %s", dbf_shown(file.c_str()).c_str(), std::strerror(errno));
            status = DBF_FAILED;
            continue;
        }
        std::printf("extracted %s\n", dbf_shown(e->name).c_str());
    }
    archive_close(archive);
    return status;
}
