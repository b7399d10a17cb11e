// Each root's worst case as plain figures, for the companions that keep or
// compare them (budgets, the comparison of two builds, the history): the
// stack of an image read and analysed in one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "stack/model.h"

namespace sstack {

struct RootDepth {
    std::string name;
    int64_t units = 0, words = 0;
    bool known = true;   // false: a lower bound
    std::string unknown; // why, when not known
};

// The roots of an analysed image, in its order.
std::vector<RootDepth> root_depths(const Analysis &a);

// Reads and analyses the image at `path` with the annotations at
// `annotations_path` (none when empty).  Errors name the file.
sextant::Expected<std::vector<RootDepth>> root_depths_of(const std::string &path,
                                                          const std::string &annotations_path);

} // namespace sstack
