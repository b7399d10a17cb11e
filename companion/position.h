// Where something was written in a companion's input file, for messages.
#pragma once

namespace sextant::companion {

struct Position {
    int line = 0, column = 0; // 1-based
};

} // namespace sextant::companion
