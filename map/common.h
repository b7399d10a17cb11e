// Helpers shared by every command: symbol tables, section classes, word
// geometry, address formatting, banners, region identifiers, string helpers.
#pragma once

#include <string>

namespace Common {

// The program name exactly as typed on the command line; every diagnostic
// starts with it.
extern std::string program_name;

} // namespace Common
