// The command-line companion: argument parsing and the batch conversion.
#pragma once

#include <cstdio>

namespace sintesi {

// Exit codes of sintesi-cli.
inline constexpr int cli_all_converted = 0;
inline constexpr int cli_some_failed = 1;
inline constexpr int cli_usage_error = 2;

// Runs sintesi-cli with the given arguments (argv[0] is the program name).
// `in` is read for the source "-", per-file lines and a copy made from `in`
// go to `out`, errors, usage and progress to `err`. Returns the exit code.
int run_cli(int argc, char **argv, FILE *in, FILE *out, FILE *err);

}  // namespace sintesi
