// What the companion programs share on their command lines: the rows of an
// option table (from which --help, the manual pages and the shell completion
// are made), and the words of a program: its help, its version, its trouble.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace sextant::companion {

struct OptionHelp {
    char letter; // 0: none
    const char *name, *value, *kind, *help;
};

// "  -h, --help     this help": the options in a column as wide as the
// widest, the help after it, wrapped at 79 columns under itself.
inline std::string option_help_text(std::span<const OptionHelp> rows) {
    const size_t n = rows.size();
    std::vector<std::string> left(n);
    size_t width = 0;
    for (size_t i = 0; i < n; ++i) {
        const OptionHelp &r = rows[i];
        left[i] = r.letter ? std::string("-") + r.letter : "  ";
        if (*r.name)
            left[i] += std::string(r.letter ? ", --" : "  --") + r.name;
        if (*r.value)
            left[i] += std::string(" ") + r.value;
        width = std::max(width, left[i].size());
    }
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        std::string line = "  " + left[i] + std::string(width - left[i].size() + 2, ' ');
        const size_t indent = line.size();
        for (const char *p = rows[i].help; *p;) {
            const size_t word = strcspn(p, " ");
            if (line.size() > indent && line.size() + 1 + word > 79) {
                out += line + "\n";
                line = std::string(indent, ' ');
            }
            line += (line.size() > indent ? " " : "") + std::string(p, word);
            p += word;
            p += strspn(p, " ");
        }
        out += line + "\n";
    }
    return out;
}

// What a companion says about itself, and how it reports trouble:
// "<program>: <message>" on standard error (standard output flushed first),
// status 1; a usage error adds the usage.
struct ProgramWords {
    const char *name;
    const char *usage;
    const char *about = "";     // after the usage in --help
    const char *exit = nullptr; // after the options in --help, when given

    // --help: the usage, the about text, the option rows (when any) and the
    // exit statuses, a blank line between.
    void help(std::span<const OptionHelp> options) const {
        fputs(usage, stdout);
        fputs("\n", stdout);
        fputs(about, stdout);
        if (!options.empty()) {
            fputs("\n", stdout);
            fputs(option_help_text(options).c_str(), stdout);
        }
        if (exit) {
            fputs("\n", stdout);
            fputs(exit, stdout);
        }
    }
    void version() const { printf("%s 1.0\n", name); }

    int trouble(const std::string &message) const {
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", name, message.c_str());
        return 1;
    }
    int usage_error(const std::string &message) const {
        trouble(message);
        fputs(usage, stderr);
        return 1;
    }
};

} // namespace sextant::companion
