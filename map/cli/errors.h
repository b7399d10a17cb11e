// The driver's error frame "<program>: <message>\n".  Warnings go through the
// program's Diagnostics sink; what ends a run travels up as a sextant::Error
// and the driver prints it with report().
#pragma once

#include <string>

#include "base/expected.h"

namespace sextant::errors {

// The program name exactly as typed on the command line; every diagnostic
// starts with it.
extern std::string program_name;

// Prints an Error the way every diagnostic of the program looks (standard
// output flushed first, so that report text and diagnostics keep their
// order).
void report(const Error &error);

} // namespace sextant::errors
