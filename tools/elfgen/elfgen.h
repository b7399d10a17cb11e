// Fixture generator: builds ELF files and ar archives from a YAML description.
#pragma once

#include <string>
#include <vector>

namespace elfgen {

// Builds the file described by `yaml`.  On success returns true and fills
// `out`; on a malformed description returns false and sets `error`.
bool build(const std::string &yaml, std::vector<unsigned char> &out, std::string &error);

} // namespace elfgen
