// The dispatch table from command names to report commands.  Commands get
// their options as small structs filled here; none reads the registry.
#include "map/cli/commands.h"

#include "map/commands/arch.h"
#include "map/commands/datadump.h"
#include "map/commands/disassemble.h"
#include "map/commands/memusage.h"
#include "map/commands/symlist.h"
#include "map/commands/versions.h"
#include "map/cli/debug_file.h"
#include "map/cli/options.h"

namespace sextant {

namespace {

// With the debug option, each dump opens the debug file named by the option,
// when it is written (a command that stops before its dump leaves the file
// as the front end wrote it).
DebugFileOpener debug_file_opener(const Options &opts) {
    // Without the global debug option the opener stays empty, and the commands then get no way to
    // open the debug file.
    if (!opts.get_global_debug())
        return {};
    // The path is held by value inside the opener, so it can be called after opts is gone; each
    // call opens the file for writing again and replaces its contents.
    return [path = opts.get_global_debug_file()] { return open_debug_file(path); };
}

// One row of the dispatch table pairs a command's enum value with the factory that builds its
// command object.
struct CommandEntry {
    OptCommand command;
    std::unique_ptr<Command> (*make)(const ObjectFile &file, const Options &opts,
                                     Diagnostics &diagnostics, RunContext &ctx);
};

// This factory serves commands without options of their own: only the file and the diagnostics
// sink reach the constructor, and the options and run context are ignored.
template <typename T>
std::unique_ptr<Command> make(const ObjectFile &file, const Options &, Diagnostics &diagnostics,
                              RunContext &) {
    return std::make_unique<T>(file, diagnostics);
}

// The datadump options are copied out of the registry into a plain struct, so DataDump never reads
// Options; it also gets no diagnostics sink.
std::unique_ptr<Command> make_datadump(const ObjectFile &file, const Options &opts, Diagnostics &,
                                       RunContext &) {
    DatadumpOptions o;
    o.code = opts.get_datadump_code();
    o.layout.words_per_line = opts.get_datadump_words_per_line();
    o.layout.elide = opts.get_datadump_elide();
    o.layout.elide_min = opts.get_datadump_elide_min();
    o.layout.ascii = opts.get_datadump_ascii();
    return std::make_unique<DataDump>(file, o);
}

// Memusage gets its options, plus the debug opener so that its dump can write the debug file when
// that option is on.
std::unique_ptr<Command> make_memusage(const ObjectFile &file, const Options &opts,
                                       Diagnostics &diagnostics, RunContext &) {
    MemusageOptions o;
    o.split_by_file = opts.get_memusage_split_by_file();
    o.source_prefix_map = opts.get_memusage_source_prefix_map();
    o.debug = debug_file_opener(opts);
    return std::make_unique<MemUsage>(file, o, diagnostics);
}

std::unique_ptr<Command> make_symlist(const ObjectFile &file, const Options &opts,
                                      Diagnostics &diagnostics, RunContext &) {
    SymlistOptions o;
    o.boring_symbols = opts.get_symlist_boring_symbols();
    o.line_numbers = opts.get_symlist_line_numbers();
    o.source_prefix_map = opts.get_symlist_source_prefix_map();
    o.debug = debug_file_opener(opts);
    return std::make_unique<SymList>(file, o, diagnostics);
}

// Disasm is the only command here that receives the run context, which carries the source-file
// budget and path mapping across members; stream is always set to true, whatever the registry
// holds.
std::unique_ptr<Command> make_disasm(const ObjectFile &file, const Options &opts,
                                     Diagnostics &diagnostics, RunContext &ctx) {
    DisasmOptions o;
    o.elide = opts.get_disasm_elide();
    o.elide_min = opts.get_disasm_elide_min();
    o.source = opts.get_disasm_source();
    o.start_address = opts.get_disasm_start_address();
    o.stop_address = opts.get_disasm_stop_address();
    o.line_numbers = opts.get_disasm_line_numbers();
    o.zeroes = opts.get_disasm_zeroes();
    o.demangle = opts.get_disasm_demangle();
    o.show_raw_insn = opts.get_disasm_show_raw_insn();
    o.split_by_function = opts.get_disasm_split_by_function();
    o.debug = debug_file_opener(opts);
    o.stream = true;
    return std::make_unique<DisasmInfo>(file, o, diagnostics, ctx);
}

// make_command scans this table in order and uses the first match; global and help have no row, so
// their names yield nullptr.
constexpr CommandEntry command_table[] = {
    {OptCommand::arch, make<Arch>},        {OptCommand::datadump, make_datadump},
    {OptCommand::disasm, make_disasm},     {OptCommand::symlist, make_symlist},
    {OptCommand::memusage, make_memusage}, {OptCommand::versions, make<Versions>},
};

} // namespace

std::unique_ptr<Command> make_command(std::string_view name, const ObjectFile &file,
                                      const Options &opts, Diagnostics &diagnostics,
                                      RunContext &ctx) {
    // An unknown name gets an index that matches no row, so it falls through to nullptr like
    // global and help.
    const int index = opt_command_index(name);
    for (const CommandEntry &e : command_table)
        if (index == static_cast<int>(e.command))
            return e.make(file, opts, diagnostics, ctx);
    // Callers treat nullptr as "no report for this name"; dump_object skips such a command after
    // printing its banner.
    return nullptr;
}

} // namespace sextant
