// The comparison as one compact markdown document for a pull-request
// comment or a CI job summary: the verdict first, the regions with their
// changes and fill, the largest symbol changes, the rules not kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "diff/junit.h"
#include "diff/render.h"

namespace sextant::diff {

// `verdicts`: the budget's rules (empty without a budget); `top`: symbol
// rows, 0 for all.
std::string render_markdown(const Report &r, const std::vector<RuleVerdict> &verdicts, size_t top);

// Text from a file as literal markdown: every character that markdown or its
// table, math and strikethrough extensions could read as markup becomes a
// character reference.
std::string markdown_text(const std::string &text);

} // namespace sextant::diff
