// 3ds2kob examines its arguments from left to right: switches start with '-',
// and of a switch only the second character (for -d also the third) counts.
// -n, -c and -d1 to -d3 are accepted and change nothing; -e means that the
// output is named explicitly, so an input file alone does nothing;
// --mesh-prefix NAME names the meshes NAME<n>.kob instead of obj<n>.kob. The
// first two other arguments (every argument after "--") are the input and
// the output file; the scene goes to the output file, or to "test.ksn" when
// only the input is named, and the meshes beside it, in its folder.
//
// --help and --version are answered before anything else, the banner too; a
// refused switch is named on standard error before the usage text, which
// stays on standard output. An input that cannot be read keeps its fixed
// failure line on standard output and adds the reader's text and the
// system's reason on standard error. Every file that cannot be written whole
// (the scene or a mesh) is reported with the system's reason, and the run
// then ends with status 2.
#include "3ds2kob.h"

#include <cstdio>
#include <cstring>

#include "core/command_line.h"
#include "load3ds.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_write.h"

namespace {

constexpr int FORMAT_KSN = 0;
constexpr const char *SCENE_FILE = "test.ksn";
constexpr const char *PROGRAM = "3ds2kob";

struct Arguments {
    CommandLineFiles files{};  // kept whole, whatever their length
    bool explicit_names = false;
    const char *mesh_prefix = KSN_MESH_PREFIX;
};

enum class Verdict { Run, Usage, TooManyFiles };

constexpr int STATUS_USAGE = 1, STATUS_WRITE = 2;

constexpr char USAGE[] =
    "Usage:\n"
    "3ds2kob.exe <switch> [infile] [outfile]\n"
    "Switches:\n"
    "  -n  : Calculate pointnormals\n"
    "  -c  : Center object\n"
    "  -e  : Explicit decide outfiles...\n"
    "  -d1 : Dump contents of kobfile (only header)\n"
    "  -d2 : Dump.. (header + vertices)\n"
    "  -d3 : Dump.. (header + vertices + surfaces)\n"
    "\n";

int usage() {
    std::fputs(USAGE, stdout);
    return STATUS_USAGE;
}

CommandLineSwitch take_switch(void *context, int argc, char **argv, int &index) {
    auto &a = *static_cast<Arguments *>(context);
    const char *arg = argv[index];
    if (std::strcmp(arg, "--mesh-prefix") == 0) {
        a.mesh_prefix = command_line_value(PROGRAM, argc, argv, index, ksn_mesh_prefix_valid, KSN_MESH_PREFIX_RULE);
        return a.mesh_prefix != nullptr ? CommandLineSwitch::Taken : CommandLineSwitch::Refused;
    }
    switch (arg[1]) {
        case 'n':
        case 'c': return CommandLineSwitch::Taken;
        case 'd': return arg[2] >= '1' && arg[2] <= '3' ? CommandLineSwitch::Taken : CommandLineSwitch::Unknown;
        case 'e': a.explicit_names = true; return CommandLineSwitch::Taken;
        default: return CommandLineSwitch::Unknown;
    }
}

Verdict examine(int argc, char **argv, Arguments &a) {
    if (!command_line_files(PROGRAM, argc, argv, take_switch, &a, false, a.files)) return Verdict::Usage;
    return a.files.too_many ? Verdict::TooManyFiles : Verdict::Run;
}

// Prints "[!] Unable to write FILE: reason" for every file the writer could
// not write whole, and counts them.
void report_failed_file(void *failures, const char *path, int error) {
    std::printf("[!] Unable to write %s: %s\n", path, std::strerror(error));
    ++*static_cast<int *>(failures);
}

int convert(const Arguments &a) {
    const char *input = a.files.input, *output = a.files.output;
    if (input == nullptr || output == nullptr) {
        if (a.explicit_names || input == nullptr) return 0;
        std::printf("[-] Using automatic filenames...\n");
    }
    Scene *scene = load3ds(input);
    if (scene == nullptr) {
        std::printf("[!] Error: Failed while loading: %s\n", input);
        std::fflush(stdout);
        command_line_unreadable(PROGRAM, input, load3ds_error_text(), module_error_reason(load3ds_errors));
        return 1;
    }
    ksn_dump(scene);
    int failures = 0;
    const SceneWriteReport report{report_failed_file, &failures};
    // Every failed file is in the report.
    (void)scene_save(scene, output != nullptr ? output : SCENE_FILE, FORMAT_KSN, &report, a.mesh_prefix);
    scene_free_all(scene);
    return failures == 0 ? 0 : STATUS_WRITE;
}

}  // namespace

int main_3ds2kob(int argc, char **argv) {
    if (const int answered = command_line_common(PROGRAM, USAGE, argc, argv); answered >= 0) return answered;
    std::printf("-\376- 3ds2kob converter by Brannok -\376-\n");
    int status = 0;
    Arguments arguments;
    if (argc < 2) {
        status = usage();
    } else {
        switch (examine(argc, argv, arguments)) {
            case Verdict::Usage: status = usage(); break;
            case Verdict::TooManyFiles:
                std::printf("[!] Error: Only one outfile can be specified!\n");
                status = 1;
                break;
            case Verdict::Run: status = convert(arguments); break;
        }
    }
    std::fflush(stdout);
    return status;
}
