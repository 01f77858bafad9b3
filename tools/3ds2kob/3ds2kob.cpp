// 3ds2kob examines its arguments from left to right: switches start with '-',
// and of a switch only the second character (for -d also the third) counts.
// -n, -c and -d1 to -d3 are accepted and change nothing; -e means that the
// output is named explicitly, so an input file alone does nothing. The first
// two other arguments are the input and the output file; the output name is
// only a request to convert, since the scene always goes to "test.ksn".
#include "3ds2kob.h"

#include <cstdio>
#include <string>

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

int usage() {
    std::printf("Usage:\n");
    std::printf("3ds2kob.exe <switch> [infile] [outfile]\n");
    std::printf("Switches:\n");
    std::printf("  -n  : Calculate pointnormals\n");
    std::printf("  -c  : Center object\n");
    std::printf("  -e  : Explicit decide outfiles...\n");
    std::printf("  -d1 : Dump contents of kobfile (only header)\n");
    std::printf("  -d2 : Dump.. (header + vertices)\n");
    std::printf("  -d3 : Dump.. (header + vertices + surfaces)\n");
    std::printf("\n");
    return 1;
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
            if (!accept_switch(arg, a)) return Verdict::Usage;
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
    (void)scene_save(scene, SCENE_FILE, FORMAT_KSN);  // a failed write is not reported
    scene_free_all(scene);
    return 0;
}

}  // namespace

int main_3ds2kob(int argc, char **argv) {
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
