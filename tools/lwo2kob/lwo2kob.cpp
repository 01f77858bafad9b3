// lwo2kob examines its arguments from left to right: switches start with '-',
// and of a switch only the second character (for -d also the third) counts,
// so -cx is -c and -d2x is -d2. The first two other arguments are the input
// and the output file. With both files the object is converted; with -d the
// input is dumped as a KOB file. -d together with a conversion, or without an
// input file, is a usage error after the conversion has been written.
//
// --help and --version are answered before anything else, the banner too; a
// refused switch is named on standard error before the usage text, which
// stays on standard output. An output that cannot be written whole is
// reported with the system's reason and ends the run with status 2.
#include "lwo2kob.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/console.h"

#include "lightwave/lwo.h"
#include "object/kob_dump.h"
#include "object/kob_file.h"
#include "object/kob_object.h"

namespace {

struct Options {
    std::string input, output;
    bool has_input = false, has_output = false;
    bool dump = false, with_vertices = false, with_surfaces = false;
};

enum class Parse { Run, Usage, TooManyFiles };

constexpr int STATUS_USAGE = 1, STATUS_WRITE = 2;

constexpr char USAGE[] =
    "Usage:\n"
    "lwo2kob.exe <switch> [infile] [outfile]\n"
    "Switches:\n"
    "  -n  : Calculate pointnormals\n"
    "  -c  : Center object\n"
    "  -d1 : Dump contents of kobfile (only header)\n"
    "  -d2 : Dump.. (header + vertices)\n"
    "  -d3 : Dump.. (header + vertices + surfaces)\n"
    "\n";

int usage() {
    std::fputs(USAGE, stdout);
    return STATUS_USAGE;
}

Parse parse_switch(const char *arg, Options &o) {
    switch (arg[1]) {
        case 'n':  // accepted for compatibility; normals are computed when a KOB file is loaded
        case 'c':
            return Parse::Run;
        case 'd':
            if (arg[2] < '1' || arg[2] > '3') return Parse::Usage;
            o.dump = true;  // the levels only accumulate
            if (arg[2] >= '2') o.with_vertices = true;
            if (arg[2] == '3') o.with_surfaces = true;
            return Parse::Run;
        default:
            return Parse::Usage;
    }
}

Parse parse_arguments(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            if (parse_switch(arg, o) == Parse::Usage) {
                console_error("lwo2kob", "unknown option %s", arg);
                return Parse::Usage;
            }
        } else if (!o.has_input) {
            o.input = arg;
            o.has_input = true;
        } else if (!o.has_output) {
            o.output = arg;
            o.has_output = true;
        } else {
            return Parse::TooManyFiles;
        }
    }
    return Parse::Run;
}

int run(const Options &o) {
    KobObject *object = nullptr;
    if (o.has_input && o.has_output) {
        object = lwo_load(o.input.c_str());
        if (object == nullptr) {
            std::printf("[!] Error: Failed while loading: %s\n", o.input.c_str());
            return 1;
        }
        if (!kob_save_as(o.output.c_str(), object, 0)) {
            std::printf("[!] Unable to write %s: %s\n", o.output.c_str(), std::strerror(errno));
            kob_free(object);
            return STATUS_WRITE;
        }
    }
    if (o.dump) {
        if (object != nullptr || !o.has_input) {
            kob_free(object);
            return usage();
        }
        object = kob_load(o.input.c_str(), nullptr);
        if (object == nullptr) {
            std::printf("[!] Error: %s, is not a kob file or incorrect verision\n", o.input.c_str());
            return 1;
        }
        kob_dump(object, o.with_vertices, o.with_surfaces);
    }
    kob_free(object);
    return 0;
}

}  // namespace

int lwo2kob_main(int argc, char **argv) {
    if (const int answered = command_line_common("lwo2kob", USAGE, argc, argv); answered >= 0) return answered;
    std::printf("-\376- lwo2kob converter by Brannok -\376-\n");
    if (argc < 2) return usage();
    Options options;
    switch (parse_arguments(argc, argv, options)) {
        case Parse::Usage:
            return usage();
        case Parse::TooManyFiles:
            std::printf("[!] Error: Only one outfile can be specified!\n");
            return 1;
        case Parse::Run:
            break;
    }
    const int status = run(options);
    std::fflush(stdout);
    return status;
}
