// Outputs written whole or not at all.
//
// file_output_open makes a temporary file beside the target (same folder, so a
// rename can replace the target on one file system) and hands out its stream.
// file_output_commit flushes it, checks every write and the close, gives it the
// permissions a plain create would have given (0666 less the umask), or those
// of the file it replaces, and renames it over the target. file_output_abort,
// or any failure on the way, removes the temporary: the target stays as it was.
//
// When the new file is synced to disk before its rename: only where it may be
// the one copy of its content, which is what FileOutputSync::Before says. An
// archive rebuilt in place asks for it, since its old entries exist nowhere
// else once the old file is gone. Outputs derived from inputs that stay (meshes,
// scenes, images, pictures, frames, extracted entries) do not: the rename
// alone makes them whole or absent to every reader, and after a crash before
// the data reached the disk they are made again from their inputs. A sync per
// output costs several times the write itself.
//
// A target that is a symbolic link is written through: the chain of links is
// followed to its final name, which may not exist yet (a dangling link), and
// the temporary goes beside that name and takes it; the links stay as they
// were. A target that exists and is not a regular file (a device such as
// /dev/null, a FIFO, a terminal) cannot be replaced: it is opened and written
// in place, and is never removed or renamed over.
//
// file_output_open_at is the form for a folder held open by descriptor: the
// name is taken within that folder and never followed if it is a link (the
// link is replaced), so a writer confined to a folder cannot be led out of it.
//
// Live temporaries (these and the archives' work files) are listed in a small
// process-wide table; on SIGINT, SIGTERM or SIGHUP a handler removes them and
// then lets the signal end the program as it would have.
#pragma once

#include <cerrno>
#include <cstdio>

#include "core/file_io.h"

enum class FileOutputSync {
    None,    // an output derived from inputs that stay
    Before,  // the new file may be the one copy of its content: on disk before the rename
};

struct FileOutput {
    std::FILE *file;                    // write the output here (reading back and seeking are allowed)
    int fd;                             // the file's descriptor, owned by `file`
    int error;                          // errno of the first failed read, write or seek; 0 none
    int folder;                         // where `target` and `temporary` are named (AT_FDCWD: paths)
    FileOutputSync sync;
    char target[PATH_MAX_LEN + 1];      // the name being written: the final name of a chain of links
    char temporary[PATH_MAX_LEN + 16];  // the temporary beside it; empty when written in place
    char registered[2 * PATH_MAX_LEN + 32];  // the temporary's path in the table of temporaries
};

// Starts an output to `path`. Null with errno set (and nothing left behind)
// when the path is too long or the temporary (or the device) cannot be opened;
// a missing folder, a read-only folder or a folder's name fail here. The
// caller owns the result and ends it with exactly one of commit or abort.
[[nodiscard]] FileOutput *file_output_open(const char *path, FileOutputSync sync = FileOutputSync::None);
// The same for `name` inside the open folder `folder`, never following a link
// at `name`; `shown` is the folder's path (for the table of temporaries). The
// folder's descriptor stays the caller's and must outlive the output.
[[nodiscard]] FileOutput *file_output_open_at(int folder, const char *shown, const char *name,
                                              FileOutputSync sync = FileOutputSync::None);
// Cuts the output back to its first `length` bytes, dropping whatever the
// stream still held, and leaves the stream at the new end with no error
// pending. 1 on success; 0 with errno set. Not for an output written in place.
[[nodiscard]] int file_output_cut(FileOutput *output, long long length);
// Completes the output and frees it: 1 when every byte reached the file and it
// took the target's name; 0 with errno set when anything failed, the target
// then being as it was and no temporary left.
[[nodiscard]] int file_output_commit(FileOutput *output);
// Drops the output and frees it: the temporary is removed, the target stays as
// it was. A null output is accepted.
void file_output_abort(FileOutput *output);

// Writes `path` whole or not at all: `write(FILE *)` writes the bytes and
// returns false when it could not. 1 when the output took the name; 0 with
// errno set to why (the stream's first failed write, else errno as `write`
// left it, else `fallback`), the target then being as it was.
template <class Write>
[[nodiscard]] int file_output_write(const char *path, Write &&write, int fallback = EIO) {
    FileOutput *output = file_output_open(path);
    if (output == nullptr) return 0;
    errno = 0;
    if (!write(output->file)) {
        const int reason = output->error != 0 ? output->error : errno != 0 ? errno : fallback;
        file_output_abort(output);
        errno = reason;
        return 0;
    }
    return file_output_commit(output);
}

// The final name of the chain of links at `path` (the path itself when it is
// no link), written to `final` of `capacity` bytes: where an output to `path`
// lands. 0 with errno set for a loop of links or a name too long.
[[nodiscard]] int file_output_final_name(const char *path, char *final, std::size_t capacity);

// The table of live temporaries that the signal handler removes. Registering
// installs the handler (once, and only for signals whose action is still the
// default: one the program ignores or handles itself stays so).
// 0 when the table is full (the file then has no protection).
int file_temporary_register(const char *name);
void file_temporary_unregister(const char *name);
