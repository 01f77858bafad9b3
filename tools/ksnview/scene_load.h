// Loading a scene for viewing: the KSN parser with the scene file's own folder
// as the folder of its objects and textures, so a scene opens from anywhere,
// and objects whose file cannot be opened left out instead of ending the load.
#pragma once

#include <string>

#include "scene/ksn_parse.h"
#include "scene/scene.h"

// The folder part of a path ("" for a bare file name; "/" for a file in the root).
std::string scene_folder(const char *path);

// The parser's options for a scene in `folder` ("" for the current one): its
// objects and textures are looked up there, and an object whose file cannot
// be opened is kept as a null object and reported on standard error. The
// options point into `folder`, which must outlive them.
KsnParseOptions scene_view_options(const std::string &folder);

// Reads and parses the scene at `path` with those options. An object whose file cannot
// be opened becomes a null object, so the objects keep their numbers for
// PARENT and TARGET, and is reported on standard error ("[!] Unable to open
// object file PATH: reason; the object is left out"). Null when the file
// cannot be read (ksn_error 1) or the parser refuses it: a damaged object
// file, a malformed number or an early end, each with its module error set.
[[nodiscard]] Scene *scene_load_for_view(const char *path);
