#include "core/file_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/memory.h"
#include "core/text.h"

namespace {

// The table the signal handler reads: a slot is used while `live` is set, and
// its name is written before `live` is set and not changed while it is.
constexpr int TEMPORARY_SLOTS = 32;
struct TemporarySlot {
    std::atomic<bool> live;
    char name[PATH_MAX_LEN + 16];
};
TemporarySlot temporaries[TEMPORARY_SLOTS];
constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temporaries(int signal_number) {
    for (TemporarySlot &slot : temporaries)
        if (slot.live.load()) unlink(slot.name);
    // The default action then ends the program as the signal would have.
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int s : CAUGHT) {
        // Only the default action is taken over: an ignored signal stays
        // ignored, and a handler of the program's own stays in charge.
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries;
        sigemptyset(&action.sa_mask);
        for (const int other : CAUGHT) sigaddset(&action.sa_mask, other);
        sigaction(s, &action, nullptr);
    }
}

mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The stream's operations on the descriptor: every write goes out whole or
// fails, and the first failure's reason is kept, since a buffered stream
// reports only that something failed.
ssize_t output_read(void *cookie, char *bytes, std::size_t length) {
    auto *output = static_cast<FileOutput *>(cookie);
    ssize_t n;
    while ((n = read(output->fd, bytes, length)) < 0 && errno == EINTR) {
    }
    if (n < 0 && output->error == 0) output->error = errno;
    return n;
}

ssize_t output_write(void *cookie, const char *bytes, std::size_t length) {
    auto *output = static_cast<FileOutput *>(cookie);
    if (file_write_all(output->fd, bytes, length)) return static_cast<ssize_t>(length);
    if (output->error == 0) output->error = errno;
    return -1;
}

int output_seek(void *cookie, off64_t *offset, int whence) {
    auto *output = static_cast<FileOutput *>(cookie);
    const off_t at = lseek(output->fd, static_cast<off_t>(*offset), whence);
    if (at < 0) {
        if (output->error == 0) output->error = errno;
        return -1;
    }
    *offset = at;
    return 0;
}

int output_close(void *cookie) {
    auto *output = static_cast<FileOutput *>(cookie);
    const int r = close(output->fd);
    if (r != 0 && output->error == 0) output->error = errno;
    return r;
}

// Puts a buffered stream over the output's descriptor; closes it on failure.
bool attach_stream(FileOutput *output) {
    output->file = fopencookie(output, "w+b", cookie_io_functions_t{output_read, output_write, output_seek, output_close});
    if (output->file != nullptr) return true;
    const int saved = errno;
    close(output->fd);
    errno = saved;
    return false;
}

// Opens an existing target that is not a regular file for writing in place.
bool open_in_place(FileOutput *output) {
    output->temporary[0] = '\0';
    output->fd = openat(output->folder, output->target, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    return output->fd >= 0 && attach_stream(output);
}

// The start of the last component of `name`.
const char *last_part(const char *name) {
    const char *slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

// Makes the temporary beside the target, exclusively (never an existing file,
// nor through a link), and enters it in the table under its path as `shown`
// (the folder's path, or empty) gives it. The target's name is cut to 200
// bytes in the temporary's, which must fit a file name of 255.
bool open_temporary(FileOutput *output, const char *shown) {
    const char *name = last_part(output->target);
    const int folder = static_cast<int>(name - output->target);
    const int n = std::snprintf(output->temporary, sizeof output->temporary, "%.*s.~%.200s-XXXXXX", folder,
                                output->target, name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof output->temporary) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int r = shown[0] != '\0' ? std::snprintf(output->registered, sizeof output->registered, "%s/%s", shown,
                                                   output->temporary)
                                    : std::snprintf(output->registered, sizeof output->registered, "%s",
                                                    output->temporary);
    if (r < 0 || static_cast<std::size_t>(r) >= sizeof output->registered) {
        errno = ENAMETOOLONG;
        return false;
    }
    // mkostemps has no folder form: the random part is made here.
    char *pattern = output->temporary + n - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        unsigned char noise[6] = {};
        if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
            const auto mix = static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(attempt);
            for (int i = 0; i < 6; ++i) noise[i] = static_cast<unsigned char>(mix >> (i * 5));
        }
        for (int i = 0; i < 6; ++i) pattern[i] = DIGITS[noise[i] % (sizeof DIGITS - 1)];
        std::memcpy(output->registered + r - 6, pattern, 6);
        output->fd = openat(output->folder, output->temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (output->fd >= 0 || errno != EEXIST) break;
    }
    if (output->fd < 0) return false;
    file_temporary_register(output->registered);
    if (attach_stream(output)) return true;
    const int saved = errno;
    unlinkat(output->folder, output->temporary, 0);
    file_temporary_unregister(output->registered);
    errno = saved;
    return false;
}

void drop_temporary(FileOutput *output) {
    if (output->temporary[0] == '\0') return;
    const int saved = errno;
    unlinkat(output->folder, output->temporary, 0);
    file_temporary_unregister(output->registered);
    errno = saved;
}

// Flushes, syncs (when asked) and closes; false with errno of the first failure.
bool close_checked(FileOutput *output, bool sync) {
    bool ok = std::fflush(output->file) == 0 && !std::ferror(output->file);
    if (ok && sync && fsync(output->fd) != 0) {
        output->error = errno;
        ok = false;
    }
    const bool closed = std::fclose(output->file) == 0;
    if (ok && closed) return true;
    errno = output->error != 0 ? output->error : EIO;
    return false;
}

// Follows the chain of links at `path` to its final name, written to `final`
// (`capacity` bytes): the first name in the chain that is not a link, or that
// does not exist. A relative link is taken from the folder of the link.
bool follow_links(const char *path, char *final, std::size_t capacity) {
    if (!text_copy(final, capacity, path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(final, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX_LEN + 1];
        const ssize_t n = readlink(final, link, sizeof link);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        link[n] = '\0';
        char next[PATH_MAX_LEN + 1];
        const int folder = link[0] == '/' ? 0 : static_cast<int>(last_part(final) - final);
        const int r = std::snprintf(next, sizeof next, "%.*s%s", folder, final, link);
        if (r < 0 || static_cast<std::size_t>(r) >= sizeof next) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(final, next, static_cast<std::size_t>(r) + 1);
    }
    errno = ELOOP;
    return false;
}

// The common part of both opens: `output->folder` and `output->target` are set.
FileOutput *open_output(MemoryGuard<FileOutput> &output, const char *shown, FileOutputSync sync) {
    output->sync = sync;
    struct stat st {};
    const bool exists = fstatat(output->folder, output->target, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    const bool special = exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    if (!(special ? open_in_place(output.get()) : open_temporary(output.get(), shown))) return nullptr;
    return output.release();
}

MemoryGuard<FileOutput> new_output() {
    MemoryGuard<FileOutput> output(memory_new<FileOutput>());
    if (output == nullptr) errno = ENOMEM;
    return output;
}

}  // namespace

int file_output_final_name(const char *path, char *final, std::size_t capacity) {
    return follow_links(path, final, capacity) ? 1 : 0;
}

int file_temporary_register(const char *name) {
    install_handler();
    for (TemporarySlot &slot : temporaries) {
        if (slot.live.load()) continue;
        if (!text_copy(slot.name, sizeof slot.name, name)) return 0;
        slot.live.store(true);
        return 1;
    }
    return 0;
}

void file_temporary_unregister(const char *name) {
    for (TemporarySlot &slot : temporaries)
        if (slot.live.load() && std::strcmp(slot.name, name) == 0) {
            slot.live.store(false);
            return;
        }
}

FileOutput *file_output_open(const char *path, FileOutputSync sync) {
    MemoryGuard<FileOutput> output = new_output();
    if (output == nullptr) return nullptr;
    output->folder = AT_FDCWD;
    if (!follow_links(path, output->target, sizeof output->target)) return nullptr;
    return open_output(output, "", sync);
}

FileOutput *file_output_open_at(int folder, const char *shown, const char *name, FileOutputSync sync) {
    MemoryGuard<FileOutput> output = new_output();
    if (output == nullptr) return nullptr;
    output->folder = folder;
    if (!text_copy(output->target, sizeof output->target, name)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return open_output(output, shown, sync);
}

int file_output_cut(FileOutput *output, long long length) {
    // A fresh stream over a second descriptor: the old one may still hold
    // bytes that failed to reach the file, and closing it drops them.
    const int fd = fcntl(output->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return 0;
    std::fclose(output->file);
    output->fd = fd;
    output->error = 0;
    output->file = nullptr;  // until the new stream stands; commit and abort accept that
    if (ftruncate(fd, static_cast<off_t>(length)) != 0 || lseek(fd, 0, SEEK_END) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return 0;
    }
    if (attach_stream(output)) return 1;
    output->file = nullptr;
    return 0;
}

int file_output_commit(FileOutput *output) {
    MemoryGuard<FileOutput> owned(output);
    const bool in_place = output->temporary[0] == '\0';
    struct stat old {};
    if (output->file == nullptr) {  // a failed cut closed it
        drop_temporary(output);
        errno = EIO;
        return 0;
    }
    const bool replacing =
        fstatat(output->folder, output->target, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = replacing ? old.st_mode & 07777 : creation_mode();
    if (!in_place && fchmod(output->fd, mode) != 0) {
        const int saved = errno;
        std::fclose(output->file);
        drop_temporary(output);
        errno = saved;
        return 0;
    }
    if (!close_checked(output, !in_place && output->sync == FileOutputSync::Before)) {
        drop_temporary(output);
        return 0;
    }
    if (in_place) return 1;
    if (renameat(output->folder, output->temporary, output->folder, output->target) != 0) {
        drop_temporary(output);
        return 0;
    }
    file_temporary_unregister(output->registered);
    return 1;
}

void file_output_abort(FileOutput *output) {
    if (output == nullptr) return;
    MemoryGuard<FileOutput> owned(output);
    if (output->file != nullptr) std::fclose(output->file);
    drop_temporary(output);
}
