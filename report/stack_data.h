// The page's "stack" part: the call graph's figures of the image (and of the
// build before it) as sextant-stack works them out, for the Stack tab and
// for a budget's stack rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diff/budget.h"
#include "stack/annotations.h"
#include "json/elements.h"

namespace sextant {
class ObjectFile;
}

namespace sextant::report {

struct StackPart {
    json::Element json;                     // the page's "stack" member
    std::vector<budget::StackFigure> roots; // this build's roots, for a budget
    bool worked_out = false;                // false: `json` names why not
};

// Works out the stack of `image`, the open file named `name` (and of the
// file `old`, to show each root's change) with `notes`.  What cannot be
// worked out is named in the part and among `warnings`, never an error: only
// a budget's stack rule needs the figures.
StackPart stack_part(const sextant::ObjectFile &image, const std::string &name,
                     const std::optional<std::string> &old, const stack::Annotations &notes,
                     std::vector<std::string> &warnings);

} // namespace sextant::report
