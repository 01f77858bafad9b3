// Loading a scene for viewing: the KSN parser with the scene file's own folder
// as the folder of its objects and textures, so a scene opens from anywhere,
// and objects whose file cannot be opened left out instead of ending the load.
#pragma once

#include <string>

#include "scene/scene.h"

// The folder part of a path ("" for a bare file name; "/" for a file in the root).
std::string scene_folder(const char *path);

// The KSN text with every object whose file (in `folder`) cannot be opened
// turned into a null object: its FILE and the SCALE and ORIGO that would need
// its mesh are blanked out and a TYPE KOB becomes TYPE NULL, so the objects
// keep their numbers for PARENT and TARGET. Each such file is reported on
// standard error ("[!] ...").
std::string scene_text_without_missing(const char *text, const std::string &folder);

// Reads and parses the scene at `path` as above. Null when the file cannot be
// read (ksn_error 1) or the parser refuses it (its module error set); a
// malformed number or an early end inside a block stops the program, as the
// tokenizer does for every reader of KSN text.
[[nodiscard]] Scene *scene_load_for_view(const char *path);
