// Command dispatch: the report command object for a command name, with its
// options taken from the registry.
#pragma once

#include <bfd.h>

#include <memory>
#include <string_view>

#include "map/support/command.h"

class Options;

// The command object for `name` over the open file, or nullptr for names that
// have no report ("global", "help").
std::unique_ptr<Command> make_command(std::string_view name, bfd *abfd, const Options &opts);
