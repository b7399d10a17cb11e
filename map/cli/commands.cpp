// The dispatch table from command names to report commands.
#include "map/cli/commands.h"

#include "map/commands/arch.h"
#include "map/commands/datadump.h"
#include "map/commands/disassemble.h"
#include "map/commands/memusage.h"
#include "map/commands/symlist.h"
#include "map/commands/versions.h"

namespace {

struct command_entry {
    const char *name;
    std::unique_ptr<Command> (*make)(bfd *abfd);
};

template <typename T> std::unique_ptr<Command> make(bfd *abfd) {
    return std::make_unique<T>(abfd);
}

constexpr command_entry command_table[] = {
    {"arch", make<Arch>},
    {"datadump", make<DataDump>},
    {"disasm", make<DisasmInfo>},
    {"symlist", make<SymList>},
    {"memusage", make<MemUsage>},
    {"versions", make<Versions>},
};

} // namespace

std::unique_ptr<Command> make_command(std::string_view name, bfd *abfd) {
    for (const command_entry &e : command_table)
        if (e.make && name == e.name)
            return e.make(abfd);
    return nullptr;
}
