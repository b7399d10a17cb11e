// The option registry: recognisers, parser, conversions and dump, all written
// against the one option table.
#include "map/cli/options.h"

#include <cassert>
#include <cstdio>
#include <limits>

#include "map/cli/errors.h"

namespace sextant {

// Built from the command table in its order, so index i here, opt_command_description[i] and
// OptCommand(i) all name the same command; opt_command_index and the casts from OptCommand rely on
// that.
const char *const opt_command_names[NUM_COMMANDS] = {
#define SEXTANT_X_CMD(c, d) #c,
    SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
};

const char *const opt_command_description[NUM_COMMANDS] = {
#define SEXTANT_X_CMD(c, d) d,
    SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
};

namespace {

// Maps each C++ type used in the option table to its OptType; a table type with no specialisation
// here leaves option_table uncompilable.
template <typename T> constexpr OptType type_of();
template <> constexpr OptType type_of<bool>() {
    return OptType::boolean;
}
template <> constexpr OptType type_of<int32_t>() {
    return OptType::integer;
}
template <> constexpr OptType type_of<std::string>() {
    return OptType::string;
}
template <> constexpr OptType type_of<std::vector<std::string>>() {
    return OptType::list;
}

// The help prints defaults as written in the table, strings without quotes.
constexpr std::string_view default_text(std::string_view token) {
    // Defaults arrive stringified by the macro, so a string default such as "sextant.debug" keeps
    // its quotes until stripped here, while a bare 0 or 5 passes through unchanged.
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
        return token.substr(1, token.size() - 2);
    // "{}" is how a list default is stringified; the help shows it as none.
    if (token == "{}")
        return "none";
    return token;
}

} // namespace

// Rows follow SEXTANT_OPTION_TABLE order, which the array in field_of also follows, so one row
// index addresses both the row and its Options field.
const OptionRow option_table[] = {
#define SEXTANT_X_OPT(c, n, l, t, d, h) {OptCommand::c, #n, l, type_of<t>(), h, default_text(#d)},
    SEXTANT_OPTION_TABLE(SEXTANT_X_OPT)
#undef SEXTANT_X_OPT
};
const int option_table_size = sizeof(option_table) / sizeof(option_table[0]);

// Linear search over the command names; any unknown text, the empty string included, gives -1.
int opt_command_index(std::string_view cmd) {
    for (int i = 0; i < NUM_COMMANDS; ++i)
        if (cmd == opt_command_names[i])
            return i;
    return -1;
}

namespace {

// Row index of the option `name` (normalised long name) of command `cmd`, or -1.
int find_row(std::string_view cmd, std::string_view name) {
    // Both the command and the name must match because long names repeat across commands (elide
    // exists for disasm and datadump); the first matching row is returned.
    for (int i = 0; i < option_table_size; ++i)
        if (cmd == opt_command_names[static_cast<int>(option_table[i].command)] &&
            name == option_table[i].name)
            return i;
    return -1;
}

// Letters repeat across commands too ('l' under disasm, datadump and symlist; 'f' under memusage
// and global), so the command is what tells them apart.
int find_row_by_letter(std::string_view cmd, char letter) {
    for (int i = 0; i < option_table_size; ++i)
        if (cmd == opt_command_names[static_cast<int>(option_table[i].command)] &&
            letter == option_table[i].letter)
            return i;
    return -1;
}

// Integer options whose values must not fall below a minimum: a dump with no
// words per line cannot make progress.
struct IntMinimum {
    OptCommand command;
    const char *name;
    int32_t minimum;
};
// Only datadump's words_per_line has a minimum; integer options not listed here accept any value
// that converts.
constexpr IntMinimum int_minimums[] = {
    {OptCommand::datadump, "words_per_line", 1},
};

// Example: words_per_line 0 is below 1 and rejected, 1 is accepted; a row absent from int_minimums
// is never below.
bool below_minimum(const OptionRow &r, int32_t value) {
    for (const IntMinimum &m : int_minimums)
        if (m.command == r.command && std::string_view(m.name) == r.name)
            return value < m.minimum;
    return false;
}

} // namespace

// Function-local static: built on the first call and shared by every caller in the process.
Options *Options::Instance() {
    static Options instance;
    return &instance;
}

Options::Options() { init_defaults(); }

// Sets only command flags and option values; help topics and cmd_order are left alone, which is
// why reset clears those itself.
void Options::init_defaults() {
#define SEXTANT_X_CMD(c, ...) c##_flag = false;
    SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
#define SEXTANT_X_OPT(c, n, l, t, d, h) c##_##n = d;
    SEXTANT_OPTION_TABLE(SEXTANT_X_OPT)
#undef SEXTANT_X_OPT
}

// Re-applying the defaults also empties every list option, since their default is {}.
void Options::reset() {
    cmd_order.clear();
#define SEXTANT_X_CMD(c, ...) help_##c = false;
    SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
    init_defaults();
}

// Example: "start-address" becomes "start_address", the form stored in option_table.
std::string Options::norm_long_flag(std::string_view name) {
    std::string s(name);
    for (char &c : s)
        if (c == '-')
            c = '_';
    return s;
}

std::string Options::unnorm_long_flag(std::string_view name) {
    std::string s(name);
    for (char &c : s)
        if (c == '_')
            c = '-';
    return s;
}

// Strips any number of leading dashes: "--elide" gives "elide", "-E" gives "E", and a lone "-"
// gives an empty string.
std::string Options::remove_flag_prefix(std::string_view flag) {
    size_t i = 0;
    while (i < flag.size() && flag[i] == '-')
        ++i;
    return std::string(flag.substr(i));
}

std::string Options::short_to_long_flag(std::string_view cmd, std::string_view flag) {
    // Example: under disasm, "-s" finds the start_address row and yields "start-address"; an
    // unrecognised flag yields an empty string when asserts are compiled out.
    int row = valid_short_flag(cmd, flag) ? find_row_by_letter(cmd, flag[1]) : -1;
    assert(row >= 0 && "false");
    if (row < 0)
        return std::string();
    return unnorm_long_flag(option_table[row].name);
}

bool Options::valid_command(std::string_view cmd) { return opt_command_index(cmd) >= 0; }

bool Options::recognized_short_flag(std::string_view cmd, std::string_view letter) {
    return letter.size() == 1 && find_row_by_letter(cmd, letter[0]) >= 0;
}

// Exactly one dash and one letter; anything longer, such as "-sE", is not accepted here.
bool Options::valid_short_flag(std::string_view cmd, std::string_view flag) {
    return flag.size() == 2 && flag[0] == '-' && recognized_short_flag(cmd, flag.substr(1));
}

bool Options::recognized_long_flag(std::string_view cmd, std::string_view name) {
    std::string norm = norm_long_flag(name);
    // Under help the long flags are the command names themselves, so "--disasm" names a help
    // topic.
    if (cmd == "help")
        return valid_command(norm);
    return find_row(cmd, norm) >= 0;
}

bool Options::valid_long_flag(std::string_view cmd, std::string_view flag) {
    // At least four characters: two dashes and a name of two or more, so "--x" is rejected before
    // any table lookup.
    return flag.size() >= 4 && flag.substr(0, 2) == "--" &&
           recognized_long_flag(cmd, flag.substr(2));
}

bool Options::bool_flag(std::string_view cmd, std::string_view flag) {
    // Every help topic counts as boolean; the first two characters are dropped without checking
    // that they are dashes.
    if (cmd == "help")
        return flag.size() >= 2 && valid_command(flag.substr(2));
    int row = -1;
    if (valid_long_flag(cmd, flag))
        row = find_row(cmd, norm_long_flag(flag.substr(2)));
    else if (valid_short_flag(cmd, flag))
        row = find_row_by_letter(cmd, flag[1]);
    // Only boolean rows qualify; integer, string and list options are reported as non-boolean.
    return row >= 0 && option_table[row].type == OptType::boolean;
}

bool *Options::command_flag(OptCommand c) {
    // The generated switch has a case for every OptCommand, so nullptr comes back only for a value
    // outside the enum.
    switch (c) {
#define SEXTANT_X_CMD(n, ...)                                                                      \
    case OptCommand::n:                                                                            \
        return &n##_flag;
        SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
    }
    return nullptr;
}

bool *Options::help_topic_flag(OptCommand c) {
    switch (c) {
#define SEXTANT_X_CMD(n, ...)                                                                      \
    case OptCommand::n:                                                                            \
        return &help_##n;
        SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
    }
    return nullptr;
}

int Options::parse_command(const std::string &cmd) {
    // The name is recorded in cmd_order even when unknown, and 1 is returned; only a known name
    // sets its command flag.
    cmd_order.push_back(cmd);
    int index = opt_command_index(cmd);
    if (index < 0)
        return 1;
    *command_flag(static_cast<OptCommand>(index)) = true;
    return 0;
}

int Options::string2bool(const std::string &text, bool *result) {
    // Only these four spellings convert; "yes" or "TRUE" fail and leave *result untouched.
    if (text == "0" || text == "false") {
        *result = false;
        return 0;
    }
    if (text == "1" || text == "true") {
        *result = true;
        return 0;
    }
    return 1;
}

// Decimal digits only; a number that does not fit a 32-bit signed integer
// fails like any other text that does not convert.
int Options::string2int(const std::string &text, int32_t *result) {
    // Empty text, a sign or any non-digit fails, and *result is written only on success. Example:
    // "2147483648" passes INT32_MAX on its last digit and fails; checking after each digit keeps
    // the int64_t accumulator from overflowing.
    if (text.empty())
        return 1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 1;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int32_t>::max())
            return 1;
    }
    *result = static_cast<int32_t>(value);
    return 0;
}

int Options::string2string(const std::string &text, std::string *result) {
    *result = text;
    return 0;
}

// Fields are reached through member pointers generated from the same option
// table, so a row and its field cannot drift apart.
struct Options::FieldRef {
    // Exactly one pointer is set, chosen by the constructor overload that matches the field's
    // type; the rest stay null, so r.type must pick the matching pointer.
    bool Options::*b = nullptr;
    int32_t Options::*i = nullptr;
    std::string Options::*s = nullptr;
    std::vector<std::string> Options::*v = nullptr;
    constexpr FieldRef(bool Options::*p) : b(p) {}
    constexpr FieldRef(std::vector<std::string> Options::*p) : v(p) {}
    constexpr FieldRef(int32_t Options::*p) : i(p) {}
    constexpr FieldRef(std::string Options::*p) : s(p) {}
};

const Options::FieldRef &Options::field_of(int row) {
    // Built in table order, so fields[row] belongs to option_table[row]; row must lie in [0,
    // option_table_size).
    static const FieldRef fields[] = {
#define SEXTANT_X_OPT(c, n, l, t, d, h) FieldRef(&Options::c##_##n),
        SEXTANT_OPTION_TABLE(SEXTANT_X_OPT)
#undef SEXTANT_X_OPT
    };
    return fields[row];
}

int Options::parse_flag(const std::string &cmd, const std::string &flag,
                        const std::string &option_value, bool warn) {
    // Every flag reaches here with a value, booleans included.
    assert(!option_value.empty());
    int index = opt_command_index(cmd);
    // The command becomes selected whenever any flag of it is parsed, even one that matches no
    // row.
    if (index >= 0) {
        *command_flag(static_cast<OptCommand>(index)) = true;
        // The value of a help topic is not looked at: --nodisasm still selects it.
        int topic = opt_command_index(flag);
        if (cmd == "help" && topic >= 0)
            *help_topic_flag(static_cast<OptCommand>(topic)) = true;
    }
    int failed = 0;
    // flag is compared with the normalised name as is, so a long flag must arrive without dashes
    // and with '_'; a single character is matched as a letter.
    for (int row = 0; row < option_table_size; ++row) {
        const OptionRow &r = option_table[row];
        if (cmd != opt_command_names[static_cast<int>(r.command)])
            continue;
        if (!(flag == r.name || (flag.size() == 1 && flag[0] == r.letter)))
            continue;
        const FieldRef &f = field_of(row);
        int bad = 0;
        switch (r.type) {
        case OptType::boolean:
            bad = string2bool(option_value, &(this->*f.b));
            break;
        case OptType::integer: {
            int32_t value = 0;
            // Converted into a local first so a value below the minimum leaves the field at its
            // previous value.
            bad = string2int(option_value, &value);
            if (!bad && below_minimum(r, value))
                bad = 1;
            if (!bad)
                this->*f.i = value;
            break;
        }
        case OptType::string:
            bad = string2string(option_value, &(this->*f.s));
            break;
        case OptType::list:
            (this->*f.v).push_back(option_value);
            break;
        }
        if (bad) {
            // Counts failing rows only; a flag that matches no row returns 0.
            ++failed;
            if (warn)
                printf("warning: invalid option for flag %s on command %s: %d\n", flag.c_str(),
                       cmd.c_str(), static_cast<int>(r.command));
        }
    }
    return failed;
}

std::ostream &operator<<(std::ostream &os, const Options &opts) {
    os << "Options:\n";
    os << "program_name: " << errors::program_name << "\n";
    // Collected through the generated list so each command's flag is printed in index order.
    const bool flags[NUM_COMMANDS] = {
#define SEXTANT_X_CMD(c, ...) opts.c##_flag,
        SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
    };
    for (int i = 0; i < NUM_COMMANDS; ++i)
        os << opt_command_names[i] << ": " << (flags[i] ? 1 : 0) << "\n";
    // One line per row, e.g. "datadump[words_per_line / 'l']: 4"; list values are joined with
    // spaces, and an empty list prints nothing after the colon.
    for (int row = 0; row < option_table_size; ++row) {
        const OptionRow &r = option_table[row];
        const Options::FieldRef &f = Options::field_of(row);
        os << opt_command_names[static_cast<int>(r.command)] << "[" << r.name << " / '"
           << r.letter << "']: ";
        switch (r.type) {
        case OptType::boolean:
            os << ((opts.*f.b) ? 1 : 0);
            break;
        case OptType::integer:
            os << (opts.*f.i);
            break;
        case OptType::string:
            os << (opts.*f.s);
            break;
        case OptType::list:
            for (size_t i = 0; i < (opts.*f.v).size(); ++i)
                os << (i ? " " : "") << (opts.*f.v)[i];
            break;
        }
        os << "\n";
    }
    return os;
}

} // namespace sextant
