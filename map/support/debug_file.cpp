// The debug file shared by the front end and the commands' internal dumps.
#include "map/support/debug_file.h"

#include "map/support/options.h"

FILE *open_debug_file() {
    const std::string &name = Options::Instance()->get_global_debug_file();
    FILE *f = fopen(name.c_str(), "w");
    if (!f)
        fprintf(stderr, "warning: cannot open debug file %s\n", name.c_str());
    return f;
}

void append_debug_note(const std::string &line) {
    const std::string &name = Options::Instance()->get_global_debug_file();
    if (FILE *f = fopen(name.c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}
