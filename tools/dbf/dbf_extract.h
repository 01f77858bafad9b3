// dbf's extraction (x): entries into files under a folder, never outside it.
#pragma once

#include <string>
#include <vector>

#include "dbf.h"

// Splits an entry name into the folders and the file it is extracted as, in
// the form archive_entry_name gives. False when that refuses the name (it
// could reach outside the target folder).
bool dbf_entry_path(const char *name, std::vector<std::string> &parts);

// Extracts all entries, or the named ones, into the command's folder (made when
// missing), making the folders the names hold. A refused name, a damaged
// entry or a file that cannot be written is reported and the others still
// extracted.
int dbf_extract(const DbfCommand &command);
