// Diagnostics: messages on standard error, prefixed with the program name.
// Warnings are printed where they arise and the run goes on; what ends a run
// travels up as a sextant::Error and the driver prints it with report().
#pragma once

#include "base/expected.h"

namespace Errors {

// A warning: to the program's Diagnostics sink when one is installed, else
// "<program>: <message>" on standard error (sextant's own frame).
void non_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// As above, followed by the text of the current BFD error.
void bfd_nonfatal(const char *string);

// The current BFD error as an Error, after `context` when given.
sextant::Error bfd_error(const char *context);

// Prints an Error the way every diagnostic of the program looks (standard
// output flushed first, so that report text and diagnostics keep their order).
void report(const sextant::Error &error);

} // namespace Errors
