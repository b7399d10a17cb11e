// GNU BFD's own error and assertion messages, routed through our diagnostics
// so that they carry the program name like every other message, keep their
// order with report text, and are printed once each.
#pragma once

#include <bfd.h>

#include "base/expected.h"

namespace sextant {

// Installs the handlers; call once after bfd_init().  BFD keeps the pointer to
// the program name, so it must live as long as the process (argv[0] does).
void install_bfd_diagnostics(const char *program_name);

// bfd_check_format_matches with the messages that BFD holds back while it
// tries its targets (and then prints straight to stderr) routed like the rest.
bool bfd_check_format_routed(bfd *abfd, bfd_format format, char ***matching = nullptr);

// Forgets which messages were printed (for harnesses that run the program
// several times in one process).
void reset_bfd_diagnostics();

namespace errors {

// The current BFD error as an Error, after `context` when given.
Error bfd_error(const char *context);

} // namespace errors

} // namespace sextant
