#include "lws2ksn.h"

#include <cstdio>
#include <cstring>

#include "lws.h"
#include "scene/ksn_write.h"

namespace {

constexpr int FORMAT_KSN = 0;

struct Arguments {
    const char *infile;
    const char *outfile;
    int mode;
};

// "--lenient" may stand any number of times before the two file names; what
// follows them is ignored, so an option after the file names changes nothing.
bool parse_arguments(int argc, char **argv, Arguments &args) {
    args.mode = LWS_STRICT;
    int first = 1;
    while (first < argc && std::strcmp(argv[first], "--lenient") == 0) {
        args.mode = LWS_LENIENT;
        ++first;
    }
    if (argc - first < 2) return false;
    args.infile = argv[first];
    args.outfile = argv[first + 1];
    return true;
}

}  // namespace

int lws2ksn_main(int argc, char **argv) {
    Arguments args{};
    if (!parse_arguments(argc, argv, args)) {
        std::printf(" usage: lws2ksn <infile> <outfile>\n");
        std::printf("        lws2ksn --lenient <infile> <outfile>   (skips the words it does not know)\n");
        return 1;
    }
    std::printf("-+- Reading LWS file -+-\n");
    Scene *scene = lws_load(args.infile, args.mode);
    if (scene == nullptr) {
        // An unreadable scene is reported, but is no failure of the program.
        std::printf("[!] %s\n", lws_error_text());
        return 0;
    }
    std::printf("-+- Writing KSN file -+-\n");
    (void)scene_save(scene, args.outfile, FORMAT_KSN);
    scene_free_all(scene);
    return 0;
}
