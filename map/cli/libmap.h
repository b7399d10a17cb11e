// The front end: normalising the argument vector and grouping it into the
// option registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "map/cli/mapinfo.h"

namespace sextant {

// Rewrites the raw arguments so that every command stands alone, every option
// is a name followed by one value, and "global" comes first.  An argument
// that starts with '-' and is no option of the current command is an error
// (the run ends with status 1).
Expected<std::vector<std::string>> normalise_argument_stream(const std::string &prgname, int argc,
                                                             const char *const *argv);

// The driver for the run, or nullptr when there are no arguments or an option
// value does not convert; `rejected` (when given) tells the second case apart.
Expected<std::unique_ptr<MapInfo>> map_parse_args(const std::string &prgname, int argc,
                                                  const char *const *argv,
                                                  bool *rejected = nullptr);

// Runs the driver; returns the process exit status.
int map_dump(MapInfo *info);
// Prints the help shown when the command line gives no driver.
void map_dump_argv_help(const std::string &prgname);

} // namespace sextant
