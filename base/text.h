// Text helpers: the banners of the report text, affixes, and source paths
// from different build hosts.
#pragma once

#include <string>
#include <string_view>

namespace sextant::common {

// A 72-column ruler of '-' above and below "Region: <name>", on standard
// output.
void print_region_banner(const std::string &name);
// The same with '=' around the command's name.
void print_command_banner(const std::string &name);

bool string_has_prefix(std::string_view text, std::string_view prefix);
bool string_has_suffix(std::string_view text, std::string_view suffix);
// The text before the last '/' or '\'; empty without either.
std::string dirname(const std::string &path);
// Source paths from different build hosts made comparable: a drive path
// "c:\..." is lower-cased with '\' separators; "c:/..." loses its drive.
std::string canonise_abspath(const std::string &path);

} // namespace sextant::common
