// The debug file shared by the front end and the commands' internal dumps.
#include "map/cli/debug_file.h"

namespace sextant {

FILE *open_debug_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        fprintf(stderr, "warning: cannot open debug file %s\n", path.c_str());
    return f;
}

void append_debug_note(const std::string &path, const std::string &line) {
    if (FILE *f = fopen(path.c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

} // namespace sextant
