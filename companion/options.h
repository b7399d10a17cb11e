// The option rows of a companion's --help, from its option table.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sdiff {

struct option_help {
    char letter; // 0: none
    const char *name, *value, *kind, *help;
};

// "  -h, --help     this help": the options in a column as wide as the
// widest, the help after it, wrapped at 79 columns under itself.
template <size_t n> std::string option_help_text(const option_help (&rows)[n]) {
    std::vector<std::string> left(n);
    size_t width = 0;
    for (size_t i = 0; i < n; ++i) {
        const option_help &r = rows[i];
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

// How a companion reports trouble: "<program>: <message>" on standard error
// (standard output flushed first), status 1; a usage error adds the usage.
struct program_words {
    const char *name;
    const char *usage;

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

} // namespace sdiff
