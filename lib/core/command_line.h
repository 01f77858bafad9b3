// What every program's command line answers the same way: `--help` prints the
// usage on standard output and ends with status 0, `--version` prints
// "<program> (Kestrin tool chain) <version>" and ends with status 0, both
// before the program's own argument rules look at anything. An option the
// program does not know is named on standard error before the usage.
#pragma once

#include <string>

// The tool chain's version ("1.0.0"), the build's project version.
const char *command_line_version();

// Looks for `--help` or `--version` among the arguments before a "--" and
// answers the first one found. Returns the status the program ends with (0)
// when it answered, -1 when the program goes on with its own rules.
int command_line_common(const char *program, const char *usage, int argc, char **argv);

// "<program>: unknown option <option>" on standard error, then the usage
// there too; a null usage leaves it to the caller, for programs whose usage
// text goes to standard output with their other fixed texts. Returns 1, the
// usage error status.
int command_line_unknown(const char *program, const char *usage, const char *option);

// What a program's switch handler made of one switch.
enum class CommandLineSwitch {
    Taken,    // understood (the handler may have taken the next arguments as its value)
    Unknown,  // not one of the program's: named through command_line_unknown
    Refused,  // the program's, but wrong (a missing or bad value): the handler said why
};

// Looks at one switch, argv[index]; a switch that takes a value moves `index`
// on to the last argument it used.
using CommandLineSwitchHandler = CommandLineSwitch (*)(void *context, int argc, char **argv, int &index);

// The file names of a converter's command line: an input and an output, and
// whether a third was given.
struct CommandLineFiles {
    const char *input;   // null when not given
    const char *output;  // null when not given
    bool too_many;       // a third file name was met
};

// The argument loop of the converters that take switches and two file names.
// From left to right, an argument starting with '-' (a lone "-" too) goes to
// `handler`; "--" makes every later argument a file name; the first two other
// arguments are the input and the output. With `rest_ignored` the loop ends
// at the second file name and what follows it is not looked at; otherwise a
// third file name sets too_many and ends the loop. Returns 1 to go on; 0 on
// a usage error, after naming an unknown switch on standard error (the
// caller prints its usage).
[[nodiscard]] int command_line_files(const char *program, int argc, char **argv, CommandLineSwitchHandler handler,
                                     void *context, bool rest_ignored, CommandLineFiles &files);

// The start of a converter that takes switches and exactly two file names
// and prints its usage on standard output: answers --help and --version, runs
// command_line_files, and prints the usage when that refuses or a file name
// is missing or one too many. Returns -1 to go on, else the status to end
// with (0 when it answered, 1 for a usage error).
[[nodiscard]] int command_line_two_files(const char *program, const char *usage, int argc, char **argv,
                                         CommandLineSwitchHandler handler, void *context, CommandLineFiles &files);

// The value of the option argv[index] (the next argument), moving `index` on
// to it. Null, after "<program>: <option> takes <what>" on standard error,
// when there is none or `valid` (may be null) refuses it.
[[nodiscard]] const char *command_line_value(const char *program, int argc, char **argv, int &index,
                                             bool (*valid)(const char *value), const char *what);

// Why an input could not be read, on standard error:
// "<program>: <path>: <text>", and ": <reason>" when there is a system's
// reason (module_error_reason). The program's own failure line, where its
// texts fix one, stays where it is.
void command_line_unreadable(const char *program, const char *path, const char *text, const char *reason);

// A value an option takes as a positive number: all of `text` a number, finite,
// above 0 and at most 1e6 (frames a second, a scale).
bool command_line_positive_number(const char *text);

// The folder part of a path with its '/', or "" for a bare name.
std::string command_line_folder(const std::string &path);
// A path's file name without its folder and its last extension (a leading
// dot is not one): what names the files a converter writes beside its output.
std::string command_line_stem(const std::string &path);
