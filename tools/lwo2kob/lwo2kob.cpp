// lwo2kob examines its arguments from left to right: switches start with '-',
// and of a switch only the second character (for -d also the third) counts,
// so -cx is -c and -d2x is -d2. The first two other arguments (every argument
// after "--") are the input and the output file. With both files the object
// is converted; with -d the input is dumped as a KOB file. -d together with a
// conversion, or without an input file, is a usage error after the
// conversion has been written.
//
// --help and --version are answered before anything else, the banner too; a
// refused switch is named on standard error before the usage text, which
// stays on standard output. An input that cannot be read keeps its fixed
// failure line on standard output and adds the reason on standard error. An
// output that cannot be written whole is reported with the system's reason
// and ends the run with status 2.
#include "lwo2kob.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/command_line.h"
#include "core/mstream.h"

#include "lightwave/lwo.h"
#include "object/kob_dump.h"
#include "object/kob_file.h"
#include "object/kob_object.h"

namespace {

constexpr const char *PROGRAM = "lwo2kob";

struct Options {
    CommandLineFiles files{};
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

CommandLineSwitch take_switch(void *context, int, char **argv, int &index) {
    auto &o = *static_cast<Options *>(context);
    const char *arg = argv[index];
    switch (arg[1]) {
        case 'n':  // accepted for compatibility; normals are computed when a KOB file is loaded
        case 'c':
            return CommandLineSwitch::Taken;
        case 'd':
            if (arg[2] < '1' || arg[2] > '3') return CommandLineSwitch::Unknown;
            o.dump = true;  // the levels only accumulate
            if (arg[2] >= '2') o.with_vertices = true;
            if (arg[2] == '3') o.with_surfaces = true;
            return CommandLineSwitch::Taken;
        default:
            return CommandLineSwitch::Unknown;
    }
}

Parse parse_arguments(int argc, char **argv, Options &o) {
    if (!command_line_files(PROGRAM, argc, argv, take_switch, &o, false, o.files)) return Parse::Usage;
    return o.files.too_many ? Parse::TooManyFiles : Parse::Run;
}

// The LightWave object, read from the stream the program opens itself, so
// that a failed open keeps the system's reason. Null, with the reason on
// standard error after the fixed failure line, when it cannot be read.
KobObject *load_object(const char *path) {
    errno = 0;
    MemStream *stream = mstream_open(path, "rb");
    const int open_error = errno;
    KobObject *object = nullptr;
    if (stream != nullptr) {
        kob_error = 0;
        object = lwo_read(stream);
        mstream_close(stream);
    }
    if (object != nullptr) return object;
    std::printf("[!] Error: Failed while loading: %s\n", path);
    std::fflush(stdout);
    if (stream == nullptr) {
        command_line_unreadable(PROGRAM, path, "cannot be opened", open_error != 0 ? std::strerror(open_error) : nullptr);
    } else if (kob_error != 0) {
        command_line_unreadable(PROGRAM, path, kob_error_text(), nullptr);
    } else {
        command_line_unreadable(PROGRAM, path, "not a LightWave object (no LWOB or LWO2 form)", nullptr);
    }
    return nullptr;
}

int run(const Options &o) {
    const char *input = o.files.input, *output = o.files.output;
    KobObject *object = nullptr;
    if (input != nullptr && output != nullptr) {
        object = load_object(input);
        if (object == nullptr) return 1;
        if (!kob_save_as(output, object, 0)) {
            std::printf("[!] Unable to write %s: %s\n", output, std::strerror(errno));
            kob_free(object);
            return STATUS_WRITE;
        }
    }
    if (o.dump) {
        if (object != nullptr || input == nullptr) {
            kob_free(object);
            return usage();
        }
        object = kob_load(input, nullptr);
        if (object == nullptr) {
            std::printf("[!] Error: %s, is not a kob file or incorrect verision\n", input);
            std::fflush(stdout);
            command_line_unreadable(PROGRAM, input, kob_error_text(), module_error_reason(kob_errors));
            return 1;
        }
        kob_dump(object, o.with_vertices, o.with_surfaces);
    }
    kob_free(object);
    return 0;
}

}  // namespace

int lwo2kob_main(int argc, char **argv) {
    if (const int answered = command_line_common(PROGRAM, USAGE, argc, argv); answered >= 0) return answered;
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
