// The comparison as text (aligned tables, largest changes first) and as one
// JSON document.  Rendering touches no file and cannot fail halfway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diff/budget.h"
#include "diff/compare.h"

namespace sextant::diff {

// One compared image: the file, or one member of two archives.
struct MemberComparison {
    std::string member; // empty for a plain file
    enum class Status { compared, added, removed } status = Status::compared;
    Comparison comparison; // for added/removed members: that image alone
};

// A stack root whose worst case differs between the builds, in words.  A
// side without the root has no figure; an unknown worst case is a lower
// bound.
struct StackRow {
    std::string root;
    std::optional<int64_t> old_words, new_words;
    bool old_known = true, new_known = true;
};

struct Report {
    std::string program = "sextant-diff"; // opens the text
    std::string old_path, new_path; // old_path empty without OLD
    // The tables the figures can fill: a recorded build has no constants,
    // and symbols only when recorded with them.  A table left out is not
    // shown at all (rather than shown empty); so is the budget's.
    struct Tables {
        bool symbols = true, constants = true, budget = true;
    } tables;
    bool archives = false;
    std::vector<MemberComparison> members;
    std::optional<budget::Outcome> budget;
    std::string budget_path;
    // Changed roots only, largest change first; shown only when not empty.
    std::vector<StackRow> stack;
};

// Columns padded to their widest cell, two blanks apart, no trailing blanks.
using Table = std::vector<std::vector<std::string>>;
void put_table(std::string &out, const Table &t);
// A change with its sign ("+3", "-1"), or "0".
std::string signed_text(int64_t v);

// `top`: rows per table, 0 for all.
std::string render_text(const Report &r, size_t top);
std::string render_json(const Report &r);

} // namespace sextant::diff
