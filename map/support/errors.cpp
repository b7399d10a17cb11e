// Diagnostics in the program's one frame: "<program>: <message>\n".
#include "map/support/errors.h"

#include <bfd.h>

#include <cstdarg>
#include <cstdio>

#include "map/support/common.h"

// From libiberty; its header clashes with the C++ declaration of basename().
extern "C" [[noreturn]] void xexit(int status);

namespace Errors {
namespace {

fatal_hook g_fatal_hook = nullptr;

void report(const char *format, va_list args) {
    fflush(stdout); // keep report text and diagnostics in the order they were made
    fprintf(stderr, "%s: ", Common::program_name.c_str());
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

void bfd_report(const char *string) {
    fflush(stdout);
    const char *errmsg = bfd_errmsg(bfd_get_error());
    if (string)
        fprintf(stderr, "%s: %s: %s\n", Common::program_name.c_str(), string, errmsg);
    else
        fprintf(stderr, "%s: %s\n", Common::program_name.c_str(), errmsg);
}

} // namespace

void non_fatal(const char *format, ...) {
    va_list args;
    va_start(args, format);
    report(format, args);
    va_end(args);
}

void fatal(const char *format, ...) {
    va_list args;
    va_start(args, format);
    report(format, args);
    va_end(args);
    exit_with(1);
}

void bfd_nonfatal(const char *string) { bfd_report(string); }

void bfd_fatal(const char *string) {
    bfd_report(string);
    exit_with(1);
}

void set_fatal_hook(fatal_hook hook) { g_fatal_hook = hook; }

void exit_with(int status) {
    if (g_fatal_hook)
        g_fatal_hook(status);
    xexit(status);
}

} // namespace Errors
