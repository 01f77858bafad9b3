// Outputs written whole or not at all.
//
// file_output_open makes a temporary file beside the target (same folder, so a
// rename can replace the target on one file system) and hands out its stream.
// file_output_commit flushes it, checks every write and the close (syncing a
// file that replaces another to disk first), gives it the
// permissions a plain create would have given (the user's umask), or those of
// the file it replaces, and renames it over the target. file_output_abort, or
// any failure on the way, removes the temporary: the target stays as it was.
//
// A target that exists and is not a regular file (a device such as /dev/null,
// a FIFO, a terminal) cannot be replaced: it is opened and written in place,
// and is never removed or renamed over.
//
// Live temporaries (these and the archives' work files) are listed in a small
// process-wide table; on SIGINT, SIGTERM or SIGHUP a handler removes them and
// then lets the signal end the program as it would have.
#pragma once

#include <cstdio>

#include "core/file_io.h"

struct FileOutput {
    std::FILE *file;                    // write the output here (seeking is allowed)
    int fd;                             // the file's descriptor, owned by `file`
    int error;                          // errno of the first failed write or seek; 0 none
    char target[PATH_MAX_LEN + 1];      // the path being written
    char temporary[PATH_MAX_LEN + 16];  // the temporary beside it; empty when written in place
};

// Starts an output to `path`. Null with errno set (and nothing left behind)
// when the path is too long or the temporary (or the device) cannot be opened;
// a missing folder, a read-only folder or a folder's name fail here. The
// caller owns the result and ends it with exactly one of commit or abort.
[[nodiscard]] FileOutput *file_output_open(const char *path);
// Completes the output and frees it: 1 when every byte reached the file and it
// took the target's name; 0 with errno set when anything failed, the target
// then being as it was and no temporary left.
[[nodiscard]] int file_output_commit(FileOutput *output);
// Drops the output and frees it: the temporary is removed, the target stays as
// it was. A null output is accepted.
void file_output_abort(FileOutput *output);

// The table of live temporaries that the signal handler removes. Registering
// installs the handler (once, and only for signals whose action is still the
// default: one the program ignores or handles itself stays so).
// 0 when the table is full (the file then has no protection).
int file_temporary_register(const char *name);
void file_temporary_unregister(const char *name);
