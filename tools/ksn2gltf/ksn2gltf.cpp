// ksn2gltf's command line: --help and --version first; the options --frames
// A:B, --fps F and --scale S stand anywhere before the second file name. The
// input is a KOB mesh when its name ends in .kob, else a KSN scene whose
// objects and textures lie in its folder (archive paths too). The output's
// extension picks the form: .glb, or .gltf with <stem>.bin and
// <stem>_t<N>.png beside it. Everything is made in memory first and written
// through file_output, the .gltf text last and only once the files beside it
// are all written. Status 1 for a usage error or an
// input that cannot be read ("[!] FILE: reason" on standard error, nothing
// written), 2 for an output not written ("[!] Unable to write FILE: reason").
#include "ksn2gltf.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/file_output.h"
#include "core/module_error.h"
#include "gltf_export.h"
#include "object/kob_file.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_parse.h"

namespace {

constexpr const char *PROGRAM = "ksn2gltf";
constexpr int STATUS_USAGE = 1, STATUS_INPUT = 1, STATUS_WRITE = 2;

constexpr char USAGE[] =
    " usage: ksn2gltf [options] <scene.ksn|mesh.kob> <out.glb|out.gltf>\n"
    "   --frames A:B       whole frames to export (default: 0 to the last key of any track)\n"
    "   --fps F            frames per second (default: the scene's)\n"
    "   --scale S          engine units per glTF unit (default 1)\n";

struct Arguments {
    GltfExportOptions options;
};

bool frame_range(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long long a = std::strtoll(text, &end, 10);
    if (end == text || *end != ':' || errno != 0) return false;
    const char *second = end + 1;
    const long long b = std::strtoll(second, &end, 10);
    return end != second && *end == '\0' && errno == 0 && a >= 0 && a <= b && b <= GLTF_MAX_FRAME && text[0] != '-' &&
           text[0] != '+' && second[0] != '-' && second[0] != '+';
}

CommandLineSwitch take_switch(void *context, int argc, char **argv, int &index) {
    GltfExportOptions &o = static_cast<Arguments *>(context)->options;
    const char *name = argv[index];
    const char *value = nullptr;
    if (std::strcmp(name, "--frames") == 0) {
        value = command_line_value(PROGRAM, argc, argv, index, frame_range, "two whole frames A:B, A <= B");
        if (value != nullptr) {
            o.first = std::strtoll(value, nullptr, 10);
            o.last = std::strtoll(std::strchr(value, ':') + 1, nullptr, 10);
        }
    } else if (std::strcmp(name, "--fps") == 0 || std::strcmp(name, "--scale") == 0) {
        value = command_line_value(PROGRAM, argc, argv, index, command_line_positive_number, "a positive number");
        if (value != nullptr) (name[2] == 'f' ? o.fps : o.scale) = std::strtod(value, nullptr);
    } else {
        return CommandLineSwitch::Unknown;
    }
    return value != nullptr ? CommandLineSwitch::Taken : CommandLineSwitch::Refused;
}

bool ends_with(const std::string &text, const char *suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Where an input's objects and textures lie: its folder without the last
// '/' ("" beside the current folder), which readers join with "/" (an
// archive's entries are found only so).
std::string input_folder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

int unreadable(const char *path, const char *text, const char *reason) {
    std::fflush(stdout);
    if (reason != nullptr)
        std::fprintf(stderr, "[!] %s: %s: %s\n", path, text, reason);
    else
        std::fprintf(stderr, "[!] %s: %s\n", path, text);
    return STATUS_INPUT;
}

// Writes one output whole or not at all; false after its failure line.
template <class Write>
bool write_output(const std::string &path, Write &&write) {
    const bool ok = file_output_write(path.c_str(), write) != 0;
    if (!ok) std::printf("[!] Unable to write %s: %s\n", path.c_str(), std::strerror(errno != 0 ? errno : EIO));
    return ok;
}

bool write_bytes(std::FILE *file, const void *bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, file) == size;
}

int write_all(const GltfDocument &doc, const std::string &json, const std::string &out) {
    if (doc.binary)
        return write_output(out, [&](std::FILE *f) { return gltf_write_glb(f, json, doc); }) ? 0 : STATUS_WRITE;
    const std::string folder = command_line_folder(out);
    bool ok = true;
    for (std::size_t i = 0; i < doc.file_names.size(); ++i) {
        const bool buffer = i == doc.file_bytes.size();  // the pictures first, the buffer last
        ok = write_output(folder + doc.file_names[i],
                          [&](std::FILE *f) {
                              return buffer ? gltf_write_bin(f, doc)
                                            : write_bytes(f, doc.file_bytes[i].data(), doc.file_bytes[i].size());
                          }) &&
             ok;
    }
    // The text names the files beside it: it is written only once they all are.
    if (!ok) return STATUS_WRITE;
    return write_output(out, [&](std::FILE *f) { return write_bytes(f, json.data(), json.size()); }) ? 0 : STATUS_WRITE;
}

}  // namespace

int ksn2gltf_main(int argc, char **argv) {
    Arguments args{};
    CommandLineFiles files{};
    if (const int status = command_line_two_files(PROGRAM, USAGE, argc, argv, take_switch, &args, files); status >= 0)
        return status;
    const std::string out = files.output;
    if (!ends_with(out, ".glb") && !ends_with(out, ".gltf")) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: the output's name ends in neither .glb nor .gltf\n", PROGRAM, files.output);
        std::fputs(USAGE, stdout);
        return STATUS_USAGE;
    }
    GltfDocument doc;
    doc.binary = ends_with(out, ".glb");
    doc.stem = command_line_stem(out);
    GltfMeshContext meshes;
    GltfExportCounts counts;
    std::string error;
    const std::string folder = input_folder(files.input);
    int exported = 0;
    if (ends_with(files.input, ".kob")) {
        KobObject *mesh = kob_load(files.input, folder.c_str());
        if (mesh == nullptr)
            return unreadable(files.input, kob_error_text(),
                              kob_error == KOB_ERR_OPEN ? module_error_reason(kob_errors) : nullptr);
        exported = gltf_export_mesh(mesh, args.options, doc, meshes, counts, error);
        kob_free(mesh);
    } else {
        KsnParseOptions parse;
        parse.object_dir = folder.c_str();
        parse.texture_dir = folder.c_str();
        Scene *scene = ksn_load(files.input, parse);
        if (scene == nullptr)
            return unreadable(files.input, ksn_error_text(),
                              ksn_error == KSN_ERR_OPEN ? module_error_reason(ksn_errors) : nullptr);
        exported = gltf_export_scene(scene, args.options, doc, meshes, counts, error);
        scene_free_all(scene);
    }
    if (!exported) return unreadable(files.input, error.c_str(), nullptr);
    if (!gltf_all_finite(doc))
        return unreadable(files.input, "holds a number that is not finite, or that no float holds at this scale",
                          nullptr);
    const std::string json = gltf_finish(doc);
    std::fflush(stdout);
    for (const std::string &warning : meshes.warnings) std::fprintf(stderr, "[&] %s\n", warning.c_str());
    const GltfMeshCounts &m = meshes.counts;
    std::printf("\376 %d meshes, %d triangles, %d materials, %d textures, %d nodes", m.meshes, m.triangles, m.materials,
                m.textures, counts.nodes);
    if (counts.frames > 0)
        std::printf(", %d frames (%lld to %lld at %g fps), %d animation channels", counts.frames,
                    static_cast<long long>(counts.first), static_cast<long long>(counts.last), counts.fps,
                    counts.channels);
    std::printf("\n");
    return write_all(doc, json, out);
}
