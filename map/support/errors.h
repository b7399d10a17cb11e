// Diagnostics: messages on standard error, prefixed with the program name.
// Warnings are printed where they arise and the run goes on; what ends a run
// travels up as a sextant::Error and the driver prints it with report().
#pragma once

#include "base/expected.h"

namespace Errors {

// A warning, to the program's Diagnostics sink.  Every program installs one
// before it reads a file; with none installed the warning is lost, so a
// harness that wants them installs one too.
void non_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The current BFD error as an Error, after `context` when given.
sextant::Error bfd_error(const char *context);

// The driver's: prints an Error the way every diagnostic of the program
// looks (standard output flushed first, so that report text and diagnostics
// keep their order).
void report(const sextant::Error &error);

} // namespace Errors
