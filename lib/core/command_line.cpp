/*
 * Parses arguments, reports errors and splits paths for the programs. command_line_two_files ties
 * the parsing together: command_line_common answers the fixed options first, then
 * command_line_files sorts the arguments into switches for the program's handler and file names.
 * Return values differ: -1 means go on in command_line_common and command_line_two_files, while
 * command_line_files uses 1 to go on and 0 to stop. CommandLineFiles holds pointers into argv, so
 * no text is copied.
 */
#include "core/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"

#ifndef KESTRIN_VERSION
#define KESTRIN_VERSION "unknown"
#endif

const char *command_line_version() { return KESTRIN_VERSION; }

int command_line_common(const char *program, const char *usage, int argc, char **argv) {
    // This scan knows nothing of switch values, so --help is answered even where it stands as the
    // value of another switch.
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
    if (usage != nullptr) std::fputs(usage, stderr);
    return 1;
}

int command_line_files(const char *program, int argc, char **argv, CommandLineSwitchHandler handler, void *context,
                       bool rest_ignored, CommandLineFiles &files) {
    files = CommandLineFiles{};
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!only_files && arg[0] == '-') {
            if (std::strcmp(arg, "--") == 0) {
                only_files = true;
                continue;
            }
            // i goes by reference: for "-s 2 a b" a handler that takes the value leaves i at 2,
            // and the loop's ++i then reaches "a", the input.
            switch (handler(context, argc, argv, i)) {
                case CommandLineSwitch::Taken: continue;
                case CommandLineSwitch::Unknown: command_line_unknown(program, nullptr, arg); return 0;
                case CommandLineSwitch::Refused: return 0;
            }
        }
        if (files.input == nullptr) {
            files.input = arg;
        } else if (files.output == nullptr) {
            files.output = arg;
            // Leaving here means a third name is never seen, so too_many stays false.
            if (rest_ignored) break;
        } else {
            files.too_many = true;
            break;
        }
    }
    return 1;
}

const char *command_line_value(const char *program, int argc, char **argv, int &index, bool (*valid)(const char *),
                               const char *what) {
    const char *option = argv[index];
    // The bounds test must come first, since it guards the read of argv[index + 1]. On failure
    // index stays on the option.
    if (index + 1 >= argc || (valid != nullptr && !valid(argv[index + 1]))) {
        console_error(program, "%s takes %s", option, what);
        return nullptr;
    }
    return argv[++index];
}

void command_line_unreadable(const char *program, const char *path, const char *text, const char *reason) {
    if (reason != nullptr) {
        console_error(program, "%s: %s: %s", path, text, reason);
    } else {
        console_error(program, "%s: %s", path, text);
    }
}

bool command_line_positive_number(const char *text) {
    if (*text == '\0') return false;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod stops at the first character it cannot use, so "30fps" leaves end on 'f' and is
    // refused.
    return *end == '\0' && std::isfinite(value) && value > 0 && value <= 1e6;
}

std::string command_line_folder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string command_line_stem(const std::string &path) {
    std::string name = path.substr(command_line_folder(path).size());
    const std::size_t dot = name.rfind('.');
    // "out/a.b.txt" gives "a.b", while ".rc" has its only dot at 0 and stays whole.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

int command_line_two_files(const char *program, const char *usage, int argc, char **argv,
                           CommandLineSwitchHandler handler, void *context, CommandLineFiles &files) {
    if (const int answered = command_line_common(program, usage, argc, argv); answered >= 0) return answered;
    files = CommandLineFiles{};
    // The input is filled before the output, so a null output covers both missing names.
    if (!command_line_files(program, argc, argv, handler, context, false, files) || files.output == nullptr ||
        files.too_many) {
        std::fputs(usage, stdout);
        return 1;
    }
    return -1;
}
