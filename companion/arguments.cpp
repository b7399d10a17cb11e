// A companion's command line.
#include "companion/arguments.h"

#include <cerrno>
#include <cstdlib>

namespace sextant::companion {

namespace {

// The row of `table` that `arg` names: "--name", or "-x" for a row with a
// letter.
const OptionHelp *row_of(std::span<const OptionHelp> table, const std::string &arg) {
    // Within each row the long form is tried before the letter, and the first row that matches
    // wins. The whole rest after "--" must equal the name, so "--top" matches the row named "top"
    // but "--top=5" matches nothing. A row with an empty name never matches a long form.
    for (const OptionHelp &r : table) {
        if (*r.name && arg.size() > 2 && arg.compare(0, 2, "--") == 0 &&
            arg.compare(2, std::string::npos, r.name) == 0)
            return &r;
        // Only a bare two-character "-x" matches a letter, so bundled letters such as "-oh" fall
        // through to the refusal of unknown options.
        if (r.letter && arg.size() == 2 && arg[0] == '-' && arg[1] == r.letter)
            return &r;
    }
    return nullptr;
}

} // namespace

// Each argument is checked in a fixed order: files after "--", then "--" itself, help, version, a
// table row, a stray dash, and finally a file. Help is checked before the table, so while
// rules.help holds, the table's "help" row never reaches `handle`.
std::optional<int> read_arguments(int argc, char **argv, const ProgramWords &words,
                                  std::span<const OptionHelp> table, const OptionHandler &handle,
                                  std::vector<std::string> &files, const ArgumentRules &rules) {
    bool options_end = false;
    for (int i = rules.first; i < argc; ++i) {
        const std::string a = argv[i];
        if (options_end) {
            files.push_back(a);
            continue;
        }
        if (rules.double_dash && a == "--") { // what follows are files, even "-x"
            options_end = true;
            continue;
        }
        if (rules.help && (a == "-h" || a == "--help")) {
            words.help(table);
            return 0;
        }
        if (rules.help && a == "--version") {
            words.version();
            return 0;
        }
        if (const OptionHelp *r = row_of(table, a)) {
            std::string value;
            if (*r->value) {
                if (i + 1 >= argc)
                    return words.usage_error(a + " needs a value");
                // The value is the next argument exactly as written, even when it starts with '-',
                // so "--top -3" hands "-3" to `handle`.
                value = argv[++i];
            }
            if (std::optional<int> done = handle(a, value))
                return done;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" has size 1, so it is never refused here and is kept as a file.
            return words.usage_error(rules.refusal_prefix + "unknown option `" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    return std::nullopt;
}

std::optional<int> one_file(const ProgramWords &words, const std::string &option,
                            const std::string &value, std::string &path, const char *per_run) {
    if (!path.empty())
        return words.usage_error(option + " given twice: " + per_run);
    if (value.empty())
        return words.usage_error(option + " needs a file name, not an empty one");
    path = value;
    return std::nullopt;
}

bool whole_number(const std::string &text, std::size_t &n) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long x = strtoull(text.c_str(), &end, 10);
    // The checks on `end` reject a trailing letter ("12x"), and the checks on `x` reject values
    // over 10^9 ("1000000001"). The leading '-' is checked separately because strtoull accepts a
    // minus sign and negates the result.
    if (text.empty() || *end || errno || text[0] == '-' || x > 1000000000)
        return false;
    n = static_cast<std::size_t>(x);
    return true;
}

} // namespace sextant::companion
