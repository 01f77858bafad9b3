#include "core/file_output.h"

#include <fcntl.h>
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
    output->file = fopencookie(output, "wb", cookie_io_functions_t{nullptr, output_write, output_seek, output_close});
    if (output->file != nullptr) return true;
    const int saved = errno;
    close(output->fd);
    errno = saved;
    return false;
}

// Opens an existing target that is not a regular file for writing in place.
bool open_in_place(FileOutput *output) {
    output->temporary[0] = '\0';
    output->fd = open(output->target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return output->fd >= 0 && attach_stream(output);
}

bool open_temporary(FileOutput *output) {
    const char *slash = std::strrchr(output->target, '/');
    const int folder = slash != nullptr ? static_cast<int>(slash - output->target + 1) : 0;
    const int n = std::snprintf(output->temporary, sizeof output->temporary, "%.*s.~%s-XXXXXX", folder,
                                output->target, output->target + folder);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof output->temporary) {
        errno = ENAMETOOLONG;
        return false;
    }
    output->fd = mkostemp(output->temporary, O_CLOEXEC);
    if (output->fd < 0) return false;
    file_temporary_register(output->temporary);
    if (attach_stream(output)) return true;
    const int saved = errno;
    unlink(output->temporary);
    file_temporary_unregister(output->temporary);
    errno = saved;
    return false;
}

void drop_temporary(FileOutput *output) {
    if (output->temporary[0] == '\0') return;
    const int saved = errno;
    unlink(output->temporary);
    file_temporary_unregister(output->temporary);
    errno = saved;
}

// Flushes, syncs (a temporary) and closes; false with errno of the first failure.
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

}  // namespace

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

FileOutput *file_output_open(const char *path) {
    MemoryGuard<FileOutput> output(memory_new<FileOutput>());
    if (output == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!text_copy(output->target, sizeof output->target, path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    const bool special = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
    if (!(special ? open_in_place(output.get()) : open_temporary(output.get()))) return nullptr;
    return output.release();
}

int file_output_commit(FileOutput *output) {
    MemoryGuard<FileOutput> owned(output);
    const bool in_place = output->temporary[0] == '\0';
    struct stat old {};
    const mode_t mode = stat(output->target, &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : creation_mode();
    if (!in_place && fchmod(output->fd, mode) != 0) {
        const int saved = errno;
        std::fclose(output->file);
        drop_temporary(output);
        errno = saved;
        return 0;
    }
    // A file that replaces another reaches the disk before the rename, so a
    // crash cannot leave an empty file where the old one was.
    const bool replacing = !in_place && S_ISREG(old.st_mode);  // old stays zero when there is none
    if (!close_checked(output, replacing)) {
        drop_temporary(output);
        return 0;
    }
    if (in_place) return 1;
    if (std::rename(output->temporary, output->target) != 0) {
        drop_temporary(output);
        return 0;
    }
    file_temporary_unregister(output->temporary);
    return 1;
}

void file_output_abort(FileOutput *output) {
    if (output == nullptr) return;
    MemoryGuard<FileOutput> owned(output);
    std::fclose(output->file);
    drop_temporary(output);
}
