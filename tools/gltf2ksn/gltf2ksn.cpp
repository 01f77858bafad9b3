// gltf2ksn's command line: --help and --version first; the options --scene N,
// --animation N|none, --camera N, --fps F and --scale S stand anywhere before
// the second file name. Every output is made in memory first; only a whole
// conversion is written, textures, meshes and then the scene, each through
// file_output. Status 1 for a usage error or a file that does not convert
// (one line "[!] FILE: glTF: reason" on standard error, nothing written), 2
// for an output not written.
#include "gltf2ksn.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "gltf_convert.h"
#include "object/kob_file.h"
#include "scene/ksn_write.h"

namespace {

constexpr const char *PROGRAM = "gltf2ksn";
constexpr int STATUS_INPUT = 1, STATUS_WRITE = 2;

constexpr char USAGE[] =
    " usage: gltf2ksn [options] <scene.gltf|scene.glb> <out.ksn>\n"
    "   --scene N          the scene to convert (default: the file's default scene, else 0)\n"
    "   --animation N      the animation to sample (default 0); --animation none: rest poses only\n"
    "   --camera N         the N-th camera node of the scene, from 0 (default 0)\n"
    "   --fps F            frames per second of the scene (default 30)\n"
    "   --scale S          glTF units to engine units (default 1)\n";

bool whole_number(const char *text) {
    if (*text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && value >= 0 && value <= 1000000;
}
bool animation_value(const char *text) { return std::strcmp(text, "none") == 0 || whole_number(text); }

struct Arguments {
    GltfOptions options;
};

CommandLineSwitch take_switch(void *context, int argc, char **argv, int &index) {
    GltfOptions &o = static_cast<Arguments *>(context)->options;
    const char *name = argv[index];
    const char *value = nullptr;
    if (std::strcmp(name, "--scene") == 0 || std::strcmp(name, "--camera") == 0) {
        value = command_line_value(PROGRAM, argc, argv, index, whole_number, "a whole number");
        if (value != nullptr) (name[2] == 's' ? o.scene : o.camera) = std::atoi(value);
    } else if (std::strcmp(name, "--animation") == 0) {
        value = command_line_value(PROGRAM, argc, argv, index, animation_value, "a whole number or none");
        if (value != nullptr) o.animation = std::strcmp(value, "none") == 0 ? -1 : std::atoi(value);
    } else if (std::strcmp(name, "--fps") == 0 || std::strcmp(name, "--scale") == 0) {
        value = command_line_value(PROGRAM, argc, argv, index, command_line_positive_number, "a positive number");
        if (value != nullptr) (name[2] == 'f' ? o.fps : o.scale) = std::strtod(value, nullptr);
    } else {
        return CommandLineSwitch::Unknown;
    }
    return value != nullptr ? CommandLineSwitch::Taken : CommandLineSwitch::Refused;
}

// The output's name without folder and extension names the meshes and textures.
std::string stem_of(const std::string &path) {
    const std::string stem = command_line_stem(path);
    return stem.empty() ? "scene" : stem;
}

void report_failed_file(void *failures, const char *path, int error) {
    std::printf("[!] Unable to write %s: %s\n", path, std::strerror(error));
    ++*static_cast<int *>(failures);
}

int write_all(GltfConversion &conversion, const std::string &outfile) {
    const std::string folder = command_line_folder(outfile);
    int failures = 0;
    for (std::size_t i = 0; i < conversion.textures.size(); ++i) {
        const std::string path = folder + conversion.texture_names[i];
        if (!kim_save(path.c_str(), conversion.textures[i])) report_failed_file(&failures, path.c_str(), errno);
    }
    for (std::size_t i = 0; i < conversion.meshes.size(); ++i) {
        const std::string path = folder + conversion.mesh_names[i];
        if (!kob_save(path.c_str(), conversion.meshes[i])) report_failed_file(&failures, path.c_str(), errno);
    }
    const SceneWriteReport report{report_failed_file, &failures};
    conversion.object_files.push_back(nullptr);  // a list that is never empty
    (void)ksn_write_named(conversion.scene, outfile.c_str(), conversion.object_files.data(), &report);
    return failures == 0 ? 0 : STATUS_WRITE;
}

}  // namespace

int gltf2ksn_main(int argc, char **argv) {
    Arguments args{};
    CommandLineFiles files{};
    if (const int status = command_line_two_files(PROGRAM, USAGE, argc, argv, take_switch, &args, files); status >= 0)
        return status;
    // A plain file is mapped, not copied: the glTF library copies its buffers anyway.
    errno = 0;
    MemStream *input = mstream_open(files.input, "rb");
    if (input == nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "[!] %s: glTF: %s\n", files.input, std::strerror(errno != 0 ? errno : ENOENT));
        return STATUS_INPUT;
    }
    GltfConversion conversion;
    std::string error;
    const int converted = gltf_convert(input->data, input->size, command_line_folder(files.input), stem_of(files.output),
                                       args.options, conversion, error);
    mstream_close(input);
    if (!converted) {
        std::fflush(stdout);
        std::fprintf(stderr, "[!] %s: glTF: %s\n", files.input, error.c_str());
        return STATUS_INPUT;
    }
    for (const std::string &warning : conversion.warnings) std::printf("[&] %s\n", warning.c_str());
    const GltfCounts &n = conversion.counts;
    std::printf("\376 %d meshes, %d triangles, %d materials, %d textures, %d nodes, %d frames, %d keys\n", n.meshes,
                n.triangles, n.materials, n.textures, n.nodes, n.frames, n.keys);
    if (!conversion.skipped.empty()) std::printf("[?] Skipped %s.\n", conversion.skipped.c_str());
    const int status = write_all(conversion, files.output);
    gltf_conversion_free(conversion);
    return status;
}
