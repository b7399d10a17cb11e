// The process-wide option registry: which commands were named, in which order,
// and one value per option of each command.  Everything the program knows
// about its options lives in SEXTANT_OPTION_TABLE: the fields, getters and
// setters, the recognisers, the parser, the help rows and the dump are all
// generated from it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// X(command, description): every command the front end knows, in the order of
// the help.  The enum, the names, the descriptions, the command flags and help
// topics of the registry, and the help's topic list are all made from it.
#define SEXTANT_COMMAND_TABLE(X)                                                                   \
    X(global, "")                                                                                  \
    X(arch, "prints the Veltro architecture the ELF file is built for")                            \
    X(datadump, "prints the layout of static variables")                                           \
    X(disasm, "prints disassembly")                                                                \
    X(help, "display this message")                                                                \
    X(memusage, "prints a summary of the memory used in each region")                              \
    X(symlist, "lists static variables, labels and constants")                                     \
    X(versions, "prints the version of the tool chain used to build the specified ELF file")

namespace sextant {

enum class OptCommand : int {
#define SEXTANT_X_CMD(c, ...) c,
    SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
};
#define SEXTANT_X_CMD(c, ...) +1
constexpr int NUM_COMMANDS = 0 SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD);
#undef SEXTANT_X_CMD

extern const char *const opt_command_names[NUM_COMMANDS];
extern const char *const opt_command_description[NUM_COMMANDS];

// X(command, long name, short letter, type, default, help text)
// Long names use '_' inside the program; the command line and help use '-'.
#define SEXTANT_OPTION_TABLE(X)                                                                    \
    X(disasm, elide, 'E', bool, 0, "Elide sequences of repeated instructions")                 \
    X(disasm, elide_min, 'i', int32_t, 5,                                                          \
      "Minimum number of instructions which should be elided if equal")                            \
    X(disasm, source, 'S', bool, 0,                                                            \
      "True if you want disassembly to intersperce source with assembler code")                    \
    X(disasm, start_address, 's', int32_t, -1, "Only process data whose address is >= ADDR")       \
    X(disasm, stop_address, 'e', int32_t, -1, "Only process data whose address is <= ADDR")        \
    X(disasm, line_numbers, 'l', bool, 0,                                                      \
      "Label the display (using debugging information) with the filename and source line "         \
      "numbers corresponding to the object code or relocs shown")                                  \
    X(disasm, zeroes, 'z', bool, 0, "Do not skip blocks of zeroes when disassembling")         \
    X(disasm, demangle, 'C', bool, 0, "Decode mangled/processed symbol names")                 \
    X(disasm, show_raw_insn, 'I', bool, 0, "Display hex alongside symbolic disassembly")       \
    X(disasm, split_by_function, 'F', bool, 0, "Split disassembly by function / module")       \
    X(disasm, source_prefix_map, 'M', std::vector<std::string>, {},                                \
      "Show and open a source file whose name starts with OLD as NEW (OLD=NEW, repeatable; "      \
      "the longest OLD wins)")                                                                     \
    X(disasm, source_dir, 'R', std::vector<std::string>, {},                                       \
      "Also look for source files in DIR, under their names' last components (repeatable)")       \
    X(memusage, split_by_file, 'f', bool, 0, "Split memory usage by source file")              \
    X(memusage, source_prefix_map, 'M', std::vector<std::string>, {},                              \
      "Show a source file whose name starts with OLD as NEW (OLD=NEW, repeatable; the longest "    \
      "OLD wins)")                                                                                 \
    X(datadump, elide, 'E', bool, 0, "Elide sequences of repeated words")                      \
    X(datadump, elide_min, 'i', int32_t, 5, "Minimum number of words which should be elided if equal") \
    X(datadump, ascii, 'a', bool, 0, "Dump ascii alongside with hex")                          \
    X(datadump, words_per_line, 'l', int32_t, 4, "Number of hex words to dump per line")           \
    X(datadump, code, 'c', bool, 0, "Dump code regions")                                       \
    X(symlist, boring_symbols, 'b', bool, 0, "Dump boring symbols")                            \
    X(symlist, line_numbers, 'l', bool, 0,                                                     \
      "Label the symbols (using debugging information) with the filename and source line "         \
      "numbers where they were defined")                                                           \
    X(symlist, source_prefix_map, 'M', std::vector<std::string>, {},                               \
      "Show a source file whose name starts with OLD as NEW (OLD=NEW, repeatable; the longest "    \
      "OLD wins)")                                                                                 \
    X(global, json, 'j', bool, 0, "dump output in JSON")                                       \
    X(global, file, 'f', std::string, "", "redirect all output to file")                           \
    X(global, debug, 'd', bool, 0, "enable file debug dump")                                   \
    X(global, debug_file, 'D', std::string, "sextant.debug",                                       \
      "dump internal structures to file for debug")                                                \
    X(global, help, 'h', bool, 0, "show help, same as using command help")                     \
    X(global, version, 'v', bool, 0, "show version information")

enum class OptType { boolean, integer, string, list }; // list: repeatable, values in order

// One row of the option table, as the recognisers, parser and printers see it.
struct OptionRow {
    OptCommand command;
    const char *name; // normalised long name, with '_'
    char letter;
    OptType type;
    const char *help;
    std::string_view default_text; // what the help prints as the default
};

extern const OptionRow option_table[];
extern const int option_table_size;

class Options {
  public:
    static Options *Instance();

    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;

    std::vector<std::string> cmd_order;

    // Name functions.
    static std::string norm_long_flag(std::string_view name);
    static std::string unnorm_long_flag(std::string_view name);
    static std::string remove_flag_prefix(std::string_view flag);
    static std::string short_to_long_flag(std::string_view cmd, std::string_view flag);

    // Recognisers; the current command name comes first.
    static bool valid_command(std::string_view cmd);
    static bool recognized_short_flag(std::string_view cmd, std::string_view letter);
    static bool valid_short_flag(std::string_view cmd, std::string_view flag);
    static bool recognized_long_flag(std::string_view cmd, std::string_view name);
    static bool valid_long_flag(std::string_view cmd, std::string_view flag);
    static bool bool_flag(std::string_view cmd, std::string_view flag);

    // Parsing: each returns the number of failures (0 or 1).
    int parse_command(const std::string &cmd);
    int parse_flag(const std::string &cmd, const std::string &flag, const std::string &option_value,
                   bool warn);

    static int string2bool(const std::string &text, bool *result);
    static int string2int(const std::string &text, int32_t *result);
    static int string2string(const std::string &text, std::string *result);

    void init_defaults();
    // Back to the state of a fresh registry (for harnesses that run the front
    // end several times in one process).
    void reset();

#define SEXTANT_X_CMD(c, ...)                                                                           \
    bool get_##c##_flag() const { return c##_flag; }                                               \
    void set_##c##_flag(bool v) { c##_flag = v; }                                                  \
    bool get_help_##c() const { return help_##c; }                                                 \
    void set_help_##c(bool v) { help_##c = v; }
    SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD

#define SEXTANT_X_OPT(c, n, l, t, d, h)                                                            \
    const t &get_##c##_##n() const { return c##_##n; }                                             \
    void set_##c##_##n(const t &v) { c##_##n = v; }
    SEXTANT_OPTION_TABLE(SEXTANT_X_OPT)
#undef SEXTANT_X_OPT

    friend std::ostream &operator<<(std::ostream &os, const Options &opts);

  private:
    Options();

    bool *command_flag(OptCommand c);
    bool *help_topic_flag(OptCommand c);
    struct FieldRef;
    static const FieldRef &field_of(int row);

#define SEXTANT_X_CMD(c, ...)                                                                           \
    bool c##_flag = false;                                                                         \
    bool help_##c = false;
    SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD

#define SEXTANT_X_OPT(c, n, l, t, d, h) t c##_##n = d;
    SEXTANT_OPTION_TABLE(SEXTANT_X_OPT)
#undef SEXTANT_X_OPT
};

// Index of a command name in opt_command_names, or -1.
int opt_command_index(std::string_view cmd);

} // namespace sextant
