#include "lws2ksn.h"

#include <cstdio>

#include "lws.h"
#include "scene/ksn_write.h"

namespace {

constexpr int FORMAT_KSN = 0;

}  // namespace

int lws2ksn_main(int argc, char **argv) {
    if (argc < 3) {
        std::printf(" usage: lws2ksn <infile> <outfile>\n");
        return 1;
    }
    std::printf("-+- Reading LWS file -+-\n");
    Scene *scene = lws_load(argv[1]);
    if (scene == nullptr) {
        // An unreadable scene is reported, but is no failure of the program.
        std::printf("[!] %s\n", lws_error_text());
        return 0;
    }
    std::printf("-+- Writing KSN file -+-\n");
    (void)scene_save(scene, argv[2], FORMAT_KSN);
    scene_free_all(scene);
    return 0;
}
