// Diagnostics: messages on standard error, prefixed with the program name;
// warnings return, fatal errors end the process with status 1.
#pragma once

namespace Errors {

void non_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// As above, followed by the text of the current BFD error.
void bfd_nonfatal(const char *string);
[[noreturn]] void bfd_fatal(const char *string);

// A fatal error normally ends the process.  A harness that must observe fatal
// errors without exiting (the fuzz targets) installs a hook that does not
// return (it may throw or longjmp); the hook is called after the message.
using fatal_hook = void (*)(int status);
void set_fatal_hook(fatal_hook hook);

// Ends the process with `status` (after the hook, when one is installed).
// Every path that ends the program early goes through here.
[[noreturn]] void exit_with(int status);

} // namespace Errors
