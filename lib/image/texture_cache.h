// One KimImage per texture name for the whole run; users never free them.
#pragma once

#include "image/kim.h"

// The image of the KIM file `name` (a path, possibly into an archive), loaded
// on the first request and shared by every later request for the same name
// (compared byte for byte, case included). The cache owns the image: callers
// must not free it, and it stays valid until the process ends, texture_flush
// included. Null when the file cannot be loaded (kim_error says why) or memory
// runs out; nothing is cached then, so a later request tries the file again.
// Prints nothing.
[[nodiscard]] KimImage *texture_get(const char *name);
// Forgets every entry (the list becomes empty); the images stay allocated,
// since meshes may still use them. A later request loads the file again.
void texture_flush();
// Prints the cache to standard output, newest entry first: its title line,
// then per entry number, name, size, type, depth plane and y-table flag.
void texture_dump();
