/*
 * Loads a scene by cutting the folder off its path, building parser options around that folder,
 * and handing path and options to ksn_load.
 */
#include "scene_load.h"

#include <cstdio>
#include <cstring>


namespace {

void report_missing(void *, const char *path, const char *reason) {
    std::fprintf(stderr, "[!] Unable to open object file %s: %s; the object is left out\n", path, reason);
}

}  // namespace

std::string scene_folder(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return "";
    // The only slash is the first character; cutting before it would leave "", which stands for
    // the current folder.
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

KsnParseOptions scene_view_options(const std::string &folder) {
    KsnParseOptions options;
    options.object_dir = folder.empty() ? nullptr : folder.c_str();
    options.texture_dir = options.object_dir;
    options.missing = KsnMissingObject::keep_null;
    options.on_missing = report_missing;
    return options;
}

Scene *scene_load_for_view(const char *path) {
    // Kept in a named variable because the options point into its characters while ksn_load runs.
    const std::string folder = scene_folder(path);
    return ksn_load(path, scene_view_options(folder));
}
