// What every program's command line answers the same way: `--help` prints the
// usage on standard output and ends with status 0, `--version` prints
// "<program> (Kestrin tool chain) <version>" and ends with status 0, both
// before the program's own argument rules look at anything. An option the
// program does not know is named on standard error before the usage.
#pragma once

// The tool chain's version ("1.0.0"), the build's project version.
const char *command_line_version();

// Looks for `--help` or `--version` among the arguments before a "--" and
// answers the first one found. Returns the status the program ends with (0)
// when it answered, -1 when the program goes on with its own rules.
int command_line_common(const char *program, const char *usage, int argc, char **argv);

// "<program>: unknown option <option>" and then the usage, on standard error.
// Returns 1, the usage error status.
int command_line_unknown(const char *program, const char *usage, const char *option);
