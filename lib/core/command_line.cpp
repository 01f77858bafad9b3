#include "core/command_line.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"

#ifndef KESTRIN_VERSION
#define KESTRIN_VERSION "unknown"
#endif

const char *command_line_version() { return KESTRIN_VERSION; }

int command_line_common(const char *program, const char *usage, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            std::fflush(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s (Kestrin tool chain) %s\n", program, command_line_version());
            std::fflush(stdout);
            return 0;
        }
    }
    return -1;
}

int command_line_unknown(const char *program, const char *usage, const char *option) {
    console_error(program, "unknown option %s", option);
    std::fputs(usage, stderr);
    return 1;
}
