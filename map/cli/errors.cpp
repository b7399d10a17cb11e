// The driver's error frame "<program>: <message>\n".
#include "map/cli/errors.h"

#include <cstdio>

namespace sextant::errors {

std::string program_name;

void report(const Error &error) {
    fflush(stdout);
    if (error.is_verbatim()) {
        fputs(error.text().c_str(), stderr);
        fflush(stderr);
        return;
    }
    fprintf(stderr, "%s: %s\n", program_name.c_str(), error.text().c_str());
}

} // namespace sextant::errors
