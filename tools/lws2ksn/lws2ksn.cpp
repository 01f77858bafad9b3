// lws2ksn's command line: --help and --version are answered before anything
// else; "--lenient" and "--mesh-prefix NAME" may stand before the two file
// names (or between them), any other argument starting with '-' there is an
// unknown option, named on standard error before the usage text (which stays
// on standard output); after "--" every argument is a file name, and what
// follows the two file names is ignored. The scene goes to the output file
// and its meshes beside it, as <prefix><n>.kob in its folder. Every file that
// cannot be written whole (the scene or a mesh) is reported with the system's
// reason, and the run then ends with status 2.
#include "lws2ksn.h"

#include <cstdio>
#include <cstring>

#include "core/command_line.h"
#include "lws.h"
#include "scene/ksn_write.h"

namespace {

constexpr const char *PROGRAM = "lws2ksn";
constexpr int FORMAT_KSN = 0;
constexpr int STATUS_USAGE = 1, STATUS_WRITE = 2;
constexpr int STATUS_PARSE = -1;  // 255 to the caller

constexpr char USAGE[] =
    " usage: lws2ksn <infile> <outfile>\n"
    "        lws2ksn --lenient <infile> <outfile>   (skips the words it does not know)\n"
    "        lws2ksn --mesh-prefix NAME <infile> <outfile>   (meshes NAME0.kob, NAME1.kob, ...)\n";

struct Arguments {
    const char *infile;
    const char *outfile;
    int mode;
    const char *mesh_prefix;
};

CommandLineSwitch take_switch(void *context, int argc, char **argv, int &index) {
    auto &args = *static_cast<Arguments *>(context);
    if (std::strcmp(argv[index], "--lenient") == 0) {
        args.mode = LWS_LENIENT;
        return CommandLineSwitch::Taken;
    }
    if (std::strcmp(argv[index], "--mesh-prefix") == 0) {
        args.mesh_prefix = command_line_value(PROGRAM, argc, argv, index, ksn_mesh_prefix_valid, KSN_MESH_PREFIX_RULE);
        return args.mesh_prefix != nullptr ? CommandLineSwitch::Taken : CommandLineSwitch::Refused;
    }
    return CommandLineSwitch::Unknown;
}

// The options may stand any number of times before the second file name;
// what follows it is ignored, so an option after the file names changes
// nothing.
bool parse_arguments(int argc, char **argv, Arguments &args) {
    args.mode = LWS_STRICT;
    args.mesh_prefix = KSN_MESH_PREFIX;
    CommandLineFiles files{};
    if (!command_line_files(PROGRAM, argc, argv, take_switch, &args, true, files) || files.output == nullptr)
        return false;
    args.infile = files.input;
    args.outfile = files.output;
    return true;
}

// Prints "[!] Unable to write FILE: reason" for every file the writer could
// not write whole, and counts them.
void report_failed_file(void *failures, const char *path, int error) {
    std::printf("[!] Unable to write %s: %s\n", path, std::strerror(error));
    ++*static_cast<int *>(failures);
}

}  // namespace

int lws2ksn_main(int argc, char **argv) {
    if (const int answered = command_line_common(PROGRAM, USAGE, argc, argv); answered >= 0) return answered;
    Arguments args{};
    if (!parse_arguments(argc, argv, args)) {
        std::fputs(USAGE, stdout);
        return STATUS_USAGE;
    }
    std::printf("-+- Reading LWS file -+-\n");
    Scene *scene = lws_load(args.infile, args.mode);
    if (const char *reason = scene == nullptr ? lws_parse_failure() : nullptr; reason != nullptr) {
        // A scene the tokenizer could not read ends the run, with what has
        // been printed so far on standard output and the reason alone below.
        std::fflush(stdout);
        std::fprintf(stderr, "Parse error: %s\n", reason);
        return STATUS_PARSE;
    }
    if (scene == nullptr) {
        // An unreadable scene is reported, but is no failure of the program.
        std::printf("[!] %s\n", lws_error_text());
        return 0;
    }
    std::printf("-+- Writing KSN file -+-\n");
    int failures = 0;
    const SceneWriteReport report{report_failed_file, &failures};
    // Every failed file is in the report.
    (void)scene_save(scene, args.outfile, FORMAT_KSN, &report, args.mesh_prefix);
    scene_free_all(scene);
    return failures == 0 ? 0 : STATUS_WRITE;
}
