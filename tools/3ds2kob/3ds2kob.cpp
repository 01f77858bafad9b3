// 3ds2kob examines its arguments from left to right: switches start with '-',
// and of a switch only the second character (for -d also the third) counts.
// -n, -c and -d1 to -d3 are accepted and change nothing; -e means that the
// output is named explicitly, so an input file alone does nothing. The first
// two other arguments are the input and the output file; the scene goes to
// the output file, or to "test.ksn" when only the input is named.
//
// --help and --version are answered before anything else, the banner too; a
// refused switch is named on standard error before the usage text, which
// stays on standard output. Every file that cannot be written whole (the
// scene or a mesh) is reported with the system's reason, and the run then
// ends with status 2.
#include "3ds2kob.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/console.h"
#include "load3ds.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_write.h"

namespace {

constexpr int FORMAT_KSN = 0;
constexpr const char *SCENE_FILE = "test.ksn";

struct Arguments {
    std::string input, output;  // kept whole, whatever their length
    bool has_input = false, has_output = false;
    bool explicit_names = false;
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

bool accept_switch(const char *arg, Arguments &a) {
    switch (arg[1]) {
        case 'n':
        case 'c': return true;
        case 'd': return arg[2] >= '1' && arg[2] <= '3';
        case 'e': a.explicit_names = true; return true;
        default: return false;
    }
}

Verdict examine(int argc, char **argv, Arguments &a) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            if (!accept_switch(arg, a)) {
                console_error("3ds2kob", "unknown option %s", arg);
                return Verdict::Usage;
            }
        } else if (!a.has_input) {
            a.input = arg;
            a.has_input = true;
        } else if (!a.has_output) {
            a.output = arg;
            a.has_output = true;
        } else {
            return Verdict::TooManyFiles;
        }
    }
    return Verdict::Run;
}

// Prints "[!] Unable to write FILE: reason" for every file the writer could
// not write whole, and counts them.
void report_failed_file(void *failures, const char *path, int error) {
    std::printf("[!] Unable to write %s: %s\n", path, std::strerror(error));
    ++*static_cast<int *>(failures);
}

int convert(const Arguments &a) {
    if (!(a.has_input && a.has_output)) {
        if (a.explicit_names || !a.has_input) return 0;
        std::printf("[-] Using automatic filenames...\n");
    }
    Scene *scene = load3ds(a.input.c_str());
    if (scene == nullptr) {
        std::printf("[!] Error: Failed while loading: %s\n", a.input.c_str());
        return 1;
    }
    ksn_dump(scene);
    int failures = 0;
    const SceneWriteReport report{report_failed_file, &failures};
    // Every failed file is in the report.
    (void)scene_save(scene, a.has_output ? a.output.c_str() : SCENE_FILE, FORMAT_KSN, &report);
    scene_free_all(scene);
    return failures == 0 ? 0 : STATUS_WRITE;
}

}  // namespace

int main_3ds2kob(int argc, char **argv) {
    if (const int answered = command_line_common("3ds2kob", USAGE, argc, argv); answered >= 0) return answered;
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
