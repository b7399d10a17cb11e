// Warnings handed to the program's sink, and the driver's error frame
// "<program>: <message>\n".
#include "map/support/errors.h"

#include <bfd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "map/support/common.h"
#include "map/support/diagnostics.h"

namespace Errors {
namespace {

// The current BFD error message, with "context: " before it when a context is given and the
// message alone when it is null.
std::string bfd_text(const char *string) {
    const char *errmsg = bfd_errmsg(bfd_get_error());
    return string ? std::string(string) + ": " + errmsg : std::string(errmsg);
}

} // namespace

void non_fatal(const char *format, ...) {
    Diagnostics *sink = Diagnostics::installed();
    // With no sink installed, the warning is dropped before any formatting is done.
    if (!sink)
        return;
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    const int n = vasprintf(&text, format, args);
    va_end(args);
    // A negative count means vasprintf failed and `text` is unspecified, so nothing is sent or
    // freed.
    if (n >= 0) {
        sink->warning(text);
        free(text);
    }
}

sextant::Error bfd_error(const char *context) {
    return sextant::Error::message(bfd_text(context));
}

void report(const sextant::Error &error) {
    fflush(stdout);
    // Verbatim text goes out exactly as it is, with no program-name prefix and no added newline.
    if (error.is_verbatim()) {
        fputs(error.text().c_str(), stderr);
        fflush(stderr);
        return;
    }
    fprintf(stderr, "%s: %s\n", Common::program_name.c_str(), error.text().c_str());
}

} // namespace Errors
