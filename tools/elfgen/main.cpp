// sextant-elfgen DESCRIPTION.yaml OUTPUT: builds a fixture file from its
// description ("-" reads the description from standard input).
#include "tools/elfgen/elfgen.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

// Returns 1 on a wrong argument count, an unreadable description, a build error or a failed write,
// and 0 otherwise; OUTPUT is opened only after the build has succeeded, so a bad description
// leaves any existing OUTPUT untouched.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sextant-elfgen DESCRIPTION.yaml|- OUTPUT\n");
        return 1;
    }
    const std::string in = argv[1], out_name = argv[2];
    std::string yaml;
    if (in == "-") {
        // Reads standard input to its end into one string, the same as the file branch does for a
        // named description.
        yaml.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream f(in, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "sextant-elfgen: cannot read '%s'\n", in.c_str());
            return 1;
        }
        std::ostringstream ss;
        ss << f.rdbuf();
        yaml = ss.str();
    }
    std::vector<unsigned char> bytes;
    std::string error;
    if (!elfgen::build(yaml, bytes, error)) {
        std::fprintf(stderr, "sextant-elfgen: %s: %s\n", in == "-" ? "<stdin>" : in.c_str(),
                     error.c_str());
        return 1;
    }
    // `trunc` empties an existing OUTPUT first, so a shorter fixture leaves no stale octets from
    // an earlier one.
    std::ofstream o(out_name, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    o.close();
    // The stream state is tested after close(), so a failed open, write or final flush is reported
    // here.
    if (!o) {
        std::fprintf(stderr, "sextant-elfgen: cannot write '%s'\n", out_name.c_str());
        return 1;
    }
    return 0;
}
