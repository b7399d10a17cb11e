// Where in the source a piece of code or data comes from, as the line table
// and the symbols tell it.
#pragma once

#include <cstdint>
#include <string>

namespace sextant::common {

struct SourceLocation {
    bool unknown = true;
    std::string filename;
    std::string functionname;
    uint32_t line = 0;

    bool operator==(const SourceLocation &other) const = default;
};

} // namespace sextant::common
