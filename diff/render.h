// The comparison as text (aligned tables, largest changes first) and as one
// JSON document.  Rendering touches no file and cannot fail halfway.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "diff/budget.h"
#include "diff/compare.h"

namespace sdiff {

// One compared image: the file, or one member of two archives.
struct MemberComparison {
    std::string member; // empty for a plain file
    enum class Status { compared, added, removed } status = Status::compared;
    Comparison comparison; // for added/removed members: that image alone
};

struct Report {
    std::string old_path, new_path; // old_path empty without OLD
    bool archives = false;
    std::vector<MemberComparison> members;
    std::optional<budget::Outcome> budget;
    std::string budget_path;
};

// `top`: rows per table, 0 for all.
std::string render_text(const Report &r, size_t top);
std::string render_json(const Report &r);

} // namespace sdiff
