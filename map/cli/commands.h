// Command dispatch: the report command object for a command name, with its
// options taken from the registry.
#pragma once

#include <memory>
#include <string_view>

#include "image/object_file.h"
#include "map/commands/command.h"

namespace sextant {

class Diagnostics;
class Options;
struct RunContext;

// The command object for `name` over the open file, or nullptr for names that
// have no report ("global", "help").  Its options come from `opts`, its
// warnings go to `diagnostics`; commands that keep state across the run get
// `ctx`.
std::unique_ptr<Command> make_command(std::string_view name, const ObjectFile &file,
                                      const Options &opts, Diagnostics &diagnostics,
                                      RunContext &ctx);

} // namespace sextant
