// The markdown document of a comparison.
#include "diff/markdown.h"

#include <algorithm>

namespace sextant::diff {

// Each character that markdown, HTML or an entity could read specially becomes a numeric
// reference, so "a|b" gives "a&#124;b" and cannot split a table cell. With keep_lines false a
// newline becomes U+FFFD, which keeps a cell on one line.
std::string markdown_text(const std::string &text) {
    std::string out;
    for (char c : printable_utf8(text, false)) {
        switch (c) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '[':
        case ']':
        case '<':
        case '>':
        case '|':
        case '$':
        case '~':
        case '&':
        case '#':
        case '!':
            // The cast prints the character's code, not the character: '|' gives "&#124;".
            out += "&#" + std::to_string(static_cast<int>(c)) + ";";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// `Part` of `whole` in percent to one decimal, rounded half up
// ("14.1%"); exact for any 64-bit figures, which overflow 64 bits once
// multiplied.
std::string percent(uint64_t part, uint64_t whole) {
    // whole must not be 0; change_cell and regions_table check this before calling. Adding whole /
    // 2 before dividing rounds half up: 113 of 800 gives (113000 + 400) / 800 = 141, printed
    // "14.1%". The 128-bit product keeps part * 1000 exact for any 64-bit part.
    unsigned __int128 tenths = (static_cast<unsigned __int128>(part) * 1000 + whole / 2) / whole;
    // The lowest digit of the tenths is the single decimal, and it is taken off before the whole
    // part is printed.
    const char last = static_cast<char>('0' + static_cast<int>(tenths % 10));
    tenths /= 10;
    std::string whole_part;
    // do-while so that a zero whole part still prints one digit, as in "0.5%".
    do {
        whole_part.insert(whole_part.begin(),
                          static_cast<char>('0' + static_cast<int>(tenths % 10)));
        tenths /= 10;
    } while (tenths);
    return whole_part + "." + last + "%";
}

// "+20 (+125.0%)": a change of the used figure, and against the old figure.
std::string change_cell(uint64_t old, uint64_t now) {
    if (old == now)
        return "0";
    const bool up = now > old;
    const uint64_t d = up ? now - old : old - now;
    std::string s = (up ? "+" : "-") + std::to_string(d);
    // No percentage is shown against an old figure of 0: growth from 0 to 20 reads "+20". From 16
    // to 36, d is 20 and percent(20, 16) is (20000 + 8) / 16 = 1250 tenths, giving "+20
    // (+125.0%)".
    if (old != 0)
        s += " (" + std::string(up ? "+" : "-") + percent(d, old) + ")";
    return s;
}

void row(std::string &out, const std::vector<std::string> &cells) {
    // The cells {"a", "b"} give "| a | b |\n".
    out += "|";
    for (const std::string &c : cells)
        out += " " + c + " |";
    out += "\n";
}

void regions_table(std::string &out, const Comparison &c) {
    const bool compared = c.old.has_value();
    if (c.regions.empty()) {
        out += "No memory regions (no region bound symbols).\n";
        return;
    }
    std::vector<std::string> head{"region", "unit", "size", "used"};
    // The change column exists only when there is an old build, so the table has 7 or 8 columns.
    if (compared)
        head.push_back("change");
    for (const char *h : {"used of size", "free", "largest free"})
        head.push_back(h);
    row(out, head);
    // Region and unit are left-aligned, and resize fills every remaining column with the
    // right-aligned "--:".
    std::vector<std::string> rule{":--", ":--"};
    rule.resize(head.size(), "--:");
    row(out, rule);
    for (const RegionRow &r : c.regions) {
        // A region only the old build has is shown with its old figures; a
        // side without figures shows none, never a zero.
        const Region &shown = r.now ? *r.now : *r.old;
        const bool ok = shown.measured();
        auto figure = [&](uint64_t v) {
            return ok ? std::to_string(v) : std::string("unmeasured");
        };
        std::vector<std::string> cells{markdown_text(r.name), r.unit()};
        cells.push_back(figure(shown.size));
        // A size that changed between two measured builds reads "old -> new", for example "4096 ->
        // 8192".
        if (compared && r.old && r.now && r.old->measured() && ok && r.old->size != r.now->size)
            cells.back() = std::to_string(r.old->size) + " -> " + cells.back();
        // A region only the old build has shows "gone" for used instead of its old figure.
        cells.push_back(r.now ? figure(shown.used) : "gone");
        if (compared) {
            // The change column reads "new" for a region only in the new build, "unmeasured" if
            // either side lacks figures, and otherwise the change or, for a removed region, its
            // old use negated.
            if (!r.old)
                cells.push_back("new");
            else if (!r.old->measured() || !ok)
                cells.push_back("unmeasured");
            else
                cells.push_back(!r.now ? "-" + std::to_string(r.old->used)
                                       : change_cell(r.old->used, r.now->used));
        }
        // A zero-size region shows "-" for the share, since percent cannot divide by 0.
        cells.push_back(!ok ? "unmeasured" : shown.size ? percent(shown.used, shown.size) : "-");
        cells.push_back(figure(shown.free));
        cells.push_back(figure(shown.largest_free));
        row(out, cells);
    }
}

void symbols_table(std::string &out, const Comparison &c, size_t top) {
    if (c.symbols.empty()) {
        out += "\nSymbols: no change.\n";
        return;
    }
    // top 0 shows every row; otherwise the first top rows are shown, and the heading says how many
    // of the total.
    const size_t n = top == 0 ? c.symbols.size() : std::min(top, c.symbols.size());
    out += "\nLargest symbol changes (" + std::to_string(n) + " of " +
           std::to_string(c.symbols.size()) + "):\n\n";
    row(out, {"symbol", "change", "region", "old size", "new size", "size change"});
    row(out, {":--", ":--", ":--", "--:", "--:", "--:"});
    for (size_t i = 0; i < n; ++i) {
        const SymbolRow &s = c.symbols[i];
        row(out, {markdown_text(s.name), change_name(s.change), markdown_text(s.region),
                  s.old ? std::to_string(s.old->size) : "-",
                  s.now ? std::to_string(s.now->size) : "-", signed_text(s.size_change())});
    }
}

// Each changed root's worst case old -> new, as the text report lists them;
// a lower bound reads "at least N", a side without the root "-".
void stack_table(std::string &out, const std::vector<StackRow> &rows) {
    out += "\nStack worst case (" + std::to_string(rows.size()) +
           (rows.size() == 1 ? " root changed, words):\n\n" : " roots changed, words):\n\n");
    // A side without the root prints "-", and a lower bound prints "at least N".
    auto depth = [](const std::optional<int64_t> &w, bool known) {
        return !w ? std::string("-") : (known ? "" : "at least ") + std::to_string(*w);
    };
    row(out, {"root", "old", "new", "change"});
    row(out, {":--", "--:", "--:", "--:"});
    for (const StackRow &r : rows) {
        std::string change;
        // A numeric change needs both sides exact; if either is only a lower bound the change
        // reads "unknown". A side without the root makes it "removed" or "added".
        if (r.old_words && r.new_words)
            change =
                r.old_known && r.new_known ? signed_text(*r.new_words - *r.old_words) : "unknown";
        else
            change = r.old_words ? "removed" : "added";
        row(out, {markdown_text(r.root), depth(r.old_words, r.old_known),
                  depth(r.new_words, r.new_known), change});
    }
}

std::string verdict_line(const Report &r, const std::vector<RuleVerdict> &verdicts) {
    if (!r.budget)
        return "**No budget checked.**";
    size_t broken = 0, unchecked = 0;
    for (const RuleVerdict &v : verdicts) {
        broken += v.state == RuleVerdict::State::broken;
        unchecked += v.state == RuleVerdict::State::unchecked;
    }
    const size_t n = verdicts.size();
    const std::string rules =
        std::to_string(n) + (n == 1 ? " rule of " : " rules of ") + markdown_text(r.budget_path);
    // Only when no verdict is broken or unchecked is the budget reported kept; a single rule reads
    // "the 1 rule of … holds".
    if (broken == 0 && unchecked == 0)
        return "**Budget kept:** " + std::string(n == 1 ? "the " : "all ") + rules +
               (n == 1 ? " holds." : " hold.");
    // Broken takes precedence in the headline. Unchecked rules alone give "not checked", and with
    // breaches they are appended as a count.
    if (broken == 0)
        return "**Budget not checked:** " + std::to_string(unchecked) + " of the " + rules +
               " could not be checked.";
    std::string s = "**Budget broken:** " + std::to_string(broken) + " of the " + rules +
                    (broken == 1 ? " is broken" : " are broken");
    if (unchecked)
        s += ", " + std::to_string(unchecked) + " could not be checked";
    return s + ".";
}

} // namespace

std::string render_markdown(const Report &r, const std::vector<RuleVerdict> &verdicts, size_t top) {
    // Regions without figures come first: the run fails on them.
    std::vector<std::string> unmeasured;
    // A region is listed if either side lacks figures; in archives it is prefixed with its
    // member's name, as in "lib.o: DM1".
    for (const MemberComparison &m : r.members)
        for (const RegionRow &row : m.comparison.regions)
            if ((row.old && !row.old->measured()) || (row.now && !row.now->measured()))
                unmeasured.push_back(
                    markdown_text((r.archives ? m.member + ": " : std::string()) + row.name));
    std::string out;
    if (!unmeasured.empty()) {
        out += "**Not measured:** ";
        for (size_t i = 0; i < unmeasured.size(); ++i)
            out += (i ? ", " : "") + unmeasured[i];
        out += unmeasured.size() == 1 ? " has no figures.\n\n" : " have no figures.\n\n";
    }
    out += verdict_line(r, verdicts) + "\n\n";
    // With a single build the old path is empty, and the line shows the new path alone.
    out += r.program + ": " + (r.old_path.empty() ? "" : markdown_text(r.old_path) + " -> ") +
           markdown_text(r.new_path) + "\n";
    std::vector<std::string> added, removed;
    for (const MemberComparison &m : r.members) {
        // Added and removed members get no tables. They are collected here and listed by name
        // after the compared members.
        if (m.status != MemberComparison::Status::compared) {
            (m.status == MemberComparison::Status::added ? added : removed)
                .push_back(markdown_text(m.member));
            continue;
        }
        out += "\n";
        if (r.archives)
            out += "#### Member " + markdown_text(m.member) + "\n\n";
        regions_table(out, m.comparison);
        // The symbol table needs an old build to compare against, and tables.symbols switched on.
        if (m.comparison.old && r.tables.symbols)
            symbols_table(out, m.comparison, top);
    }
    for (const auto &[what, names] : {std::pair{"added", &added}, std::pair{"removed", &removed}})
        if (!names->empty()) {
            out += std::string("\nMembers ") + what + ":";
            for (const std::string &n : *names)
                out += " " + n;
            out += "\n";
        }
    if (!r.stack.empty())
        stack_table(out, r.stack);
    // The heading is written once, before the first verdict that is not held. If every rule holds,
    // or there are no verdicts, the section is absent.
    bool heading = false;
    for (const RuleVerdict &v : verdicts) {
        if (v.state == RuleVerdict::State::held)
            continue;
        if (!heading)
            out += "\nRules not kept:\n\n";
        heading = true;
        const bool broken = v.state == RuleVerdict::State::broken;
        out += "- " + markdown_text(v.rule) + (broken ? " broken: " : " not checked: ");
        for (size_t i = 0; i < v.messages.size(); ++i)
            out += (i ? "; " : "") + markdown_text(v.messages[i]);
        out += "\n";
    }
    return out;
}

} // namespace sextant::diff
