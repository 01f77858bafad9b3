// dbf's changes to archives: c (create or add) and d (remove).
#pragma once

#include "dbf.h"

// Adds the files and folders (recursively) named by the operands; an entry of
// the same name is replaced. Entry names are the paths as given with '/'
// separators, less a leading '/' and "." components; a path with a ".."
// component is refused. Files that cannot be read are reported and the others
// still added; when the archive cannot be written, nothing of the run is kept
// and the archive stays as it was.
int dbf_add(const DbfCommand &command);

// Removes the named entries; names of no entry are reported, the others still
// removed. When the archive cannot be written it stays as it was.
int dbf_remove(const DbfCommand &command);
