// What the image alone cannot say about its stack, written by its authors:
// the callees of indirect call sites, bounds of recursions, extra roots, and
// which interrupt handlers may preempt which.  Read strictly, like budgets:
// an unknown key, a wrong type or a bad number is an error at FILE:LINE:COL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "companion/position.h"

namespace sextant::stack {

using Position = companion::Position;

struct Named {
    std::string name;
    Position at;
};

struct IndirectCallees {
    Named function;
    std::optional<uint32_t> address; // one site; none: every site of the function
    std::vector<Named> callees;
    Position at;
};

struct RecursionBound {
    Named function;         // any function on the cycle
    uint64_t max_depth = 0; // most frames of the cycle's functions at once
};

struct InterruptHandler {
    Named handler;
    std::vector<Named> preempts; // handlers this one may interrupt
};

struct Annotations {
    std::string path;
    std::vector<IndirectCallees> indirect_calls;
    std::vector<RecursionBound> recursion;
    std::vector<Named> roots;
    bool has_interrupts = false; // the `interrupts` key was given (even empty)
    std::vector<InterruptHandler> interrupts;

    // "PATH:LINE:COL: " for messages about an entry.
    std::string where(const Position &p) const;
};

// Parses `text`, read from `path`.
Expected<Annotations> parse_annotations(const std::string &path, const std::string &text);
// Reads (at most 1 MiB) and parses the file at `path`.
Expected<Annotations> load_annotations(const std::string &path);

} // namespace sextant::stack
