// The call graph and the figures: annotations applied, cycles found, worst
// cases from the callees up, roots with their deepest paths, and the worst
// case of the whole system.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"
#include "stack/annotations.h"
#include "stack/model.h"

namespace sextant::stack {

// Fills the graph and figures of an image read by read_image.  A name in the
// annotations or among `roots` that is no function of the image (or names
// several) is an error; annotations that match nothing become notes.
Status analyse(Analysis &a, const Annotations &notes, const std::vector<std::string> &roots);

// What makes a function's own figures unknown, in words ("incomplete: call
// through r3 at 0x120"); empty when nothing does.
std::vector<std::string> own_reasons(const Analysis &a, const Function &f);

// An address as the messages and tables print it: "0x" and lower-case digits.
std::string hex(uint32_t v);

} // namespace sextant::stack
