// A companion's command line, read the same way by each: --help and
// --version end the run at once, an option whose row in the program's table
// names a value takes the next argument, anything else that starts with '-'
// is refused, and the rest are files.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "companion/options.h"

namespace sextant::companion {

// Called for each option of the table met on the command line, with the
// argument after it when its row names a value (else empty).  Returns the
// exit status to end the run with, or nullopt to go on.
using OptionHandler =
    std::function<std::optional<int>(const std::string &option, const std::string &value)>;

// How a program's command line departs from the plain one: a program of
// several commands reads each command's options after its name, refuses
// -h/--help/--version there, names the command in a refusal, and takes
// everything after `--' as a file.
struct ArgumentRules {
    int first = 1;              // argv[first] is the first argument read
    bool help = true;           // -h, --help and --version end the run
    bool double_dash = false;   // `--' ends the options
    std::string refusal_prefix; // before "unknown option `...'"
};

// Reads argv[rules.first..] into `files` through `handle`.  nullopt: read to
// the end; else the exit status (0 after --help or --version, 1 after a
// usage error).
std::optional<int> read_arguments(int argc, char **argv, const ProgramWords &words,
                                  std::span<const OptionHelp> table, const OptionHandler &handle,
                                  std::vector<std::string> &files, const ArgumentRules &rules = {});

// An option naming the one file of its kind a run reads: a second one would
// silently replace the first, and an empty name is no file.  `per_run` ends
// the message about a second one.  nullopt: `path` is set.
std::optional<int> one_file(const ProgramWords &words, const std::string &option,
                            const std::string &value, std::string &path,
                            const char *per_run = "one file per run");

// A decimal count no larger than 10^9 (no sign, nothing after the digits).
bool whole_number(const std::string &text, std::size_t &n);

} // namespace sextant::companion
