// Each root's worst case as plain figures, for the companions that keep or
// compare them (budgets, the comparison of two builds, the history): the
// stack of an image read and analysed in one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "stack/model.h"
#include "stack/read.h"

namespace sextant::stack {

struct RootDepth {
    std::string name;
    // Names the root among the image's roots: its name, with "@0xADDR" when
    // another root has the same name (static functions of one name in two
    // files).  Comparisons and records key on it.
    std::string key;
    int64_t units = 0, words = 0;
    bool known = true;   // false: a lower bound
    std::string unknown; // why, when not known
};

// The roots of an analysed image, in its order.
std::vector<RootDepth> root_depths(const Analysis &a);

// Analyses the code of an image (read by load_code while the file was open)
// with the annotations at `annotations_path` (none when empty).  An error of
// the annotations comes before one of the code.  Errors name the file.
Expected<std::vector<RootDepth>> root_depths_of(Expected<Code> code,
                                                const std::string &annotations_path);

// The roots of two builds for their comparison, with the same annotations.
// When the two images' code and functions are the same, no root's worst case
// can differ: `same_code` is set and neither image is walked, unless the new
// build's roots are asked for (`need_new`: a budget's stack rules) or there
// are annotations (their names are checked against the new build, which may
// fail as before).  Errors name the file: the annotations', then the old
// build's, then the new one's.
struct DepthPair {
    bool same_code = false;
    std::optional<std::vector<RootDepth>> old, now;
};
Expected<DepthPair> root_depths_of_pair(Expected<Code> old_code, Expected<Code> new_code,
                                        const std::string &annotations_path, bool need_new);

} // namespace sextant::stack
