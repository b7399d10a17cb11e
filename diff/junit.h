// Budget rules as test cases: one verdict per limit written in the budget
// file, and the JUnit XML document that CI systems show as test results.
#pragma once

#include <string>
#include <vector>

#include "diff/budget.h"

namespace sextant::diff {

// One limit of the budget file ("regions.DM1.max_used", the file rule
// "files."*/main.c".max", the symbol rule "symbols."$_k*".max_size").
struct RuleVerdict {
    enum class State { held, broken, unchecked } state = State::unchecked;
    std::string rule;
    std::string group;                 // "regions", "files" or "symbols"
    std::vector<std::string> messages; // what was measured, each breach, or why not checked
};

// Every rule of `plan` in file order with what `outcome` says of it.  A rule
// the outcome gives no verdict for (its region is missing, its pattern
// matches nothing, a growth limit without an old build) is unchecked, with
// the diagnostics written at its position: it never counts as held.
std::vector<RuleVerdict> rule_verdicts(const budget::Budget &plan, const budget::Outcome &outcome);

// The JUnit XML document: one test suite named after the budget file, one
// test case per rule; a broken rule is a <failure>, an unchecked one an
// <error>.
std::string render_junit(const std::string &budget_path, const std::vector<RuleVerdict> &verdicts);

// `text` as valid UTF-8 without control characters (tabs and newlines
// excepted when `keep_lines`): names from a file may hold any octets, and
// neither XML nor a markdown table can carry them.
std::string printable_utf8(const std::string &text, bool keep_lines);

} // namespace sextant::diff
