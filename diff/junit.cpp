// Budget verdicts per rule, and their JUnit XML.
#include "diff/junit.h"

#include <cstdint>

namespace sextant::diff {

namespace {

// The diagnostics of `outcome` that begin with the rule's "PATH:LINE:COLUMN: ".
std::vector<std::string> said_at(const budget::Budget &plan, const budget::Position &at,
                                 const budget::Outcome &outcome) {
    const std::string where =
        plan.path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
    std::vector<std::string> out;
    // Errors come first, then notes, then warnings, so the result is grouped by kind rather than
    // kept in any single overall order.
    for (const auto *list : {&outcome.errors, &outcome.notes, &outcome.warnings})
        for (const std::string &m : *list)
            if (m.compare(0, where.size(), where) == 0)
                out.push_back(m.substr(where.size()));
    return out;
}

} // namespace

// Verdicts come out grouped by kind: every region limit first, then file, symbol and stack rules,
// each kind in the plan's order for it.
std::vector<RuleVerdict> rule_verdicts(const budget::Budget &plan, const budget::Outcome &outcome) {
    std::vector<RuleVerdict> out;
    // `names`: the rule names its breaches and holds are filed under.
    auto judge = [&](const char *group, const std::string &rule, const budget::Position &at,
                     const std::vector<std::string> &names) {
        // A verdict starts unchecked with no messages; only a violation filed under one of `names`
        // moves it to broken or held.
        RuleVerdict v;
        v.rule = rule;
        v.group = group;
        auto named = [&](const budget::Violation &x) {
            for (const std::string &n : names)
                if (x.rule == n)
                    return true;
            return false;
        };
        // Breaches win. If any broken violation names the rule, the held list is never consulted,
        // so a verdict is never both broken and held.
        for (const budget::Violation &x : outcome.broken)
            if (named(x))
                v.messages.push_back(x.message);
        if (!v.messages.empty()) {
            v.state = RuleVerdict::State::broken;
        } else {
            for (const budget::Violation &x : outcome.held)
                if (named(x))
                    v.messages.push_back(x.message);
            // With no violation either way, the state stays unchecked and the messages are
            // whatever the outcome wrote at the rule's position.
            if (!v.messages.empty())
                v.state = RuleVerdict::State::held;
            else
                v.messages = said_at(plan, at, outcome);
        }
        // This ensures an unchecked verdict always has a message, so the JUnit error and the
        // markdown line never come out blank.
        if (v.state == RuleVerdict::State::unchecked && v.messages.empty())
            v.messages.push_back("the comparison gave no verdict");
        out.push_back(std::move(v));
    };

    for (const budget::RegionRule &r : plan.regions) {
        // Only limits the rule sets become verdicts, in this fixed order. A region rule for DM1
        // with max_used and max_growth gives "regions.DM1.max_used" and then
        // "regions.DM1.max_growth".
        const std::pair<const char *, bool> limits[] = {
            {"max_used", r.max_used.has_value()},
            {"min_free", r.min_free.has_value()},
            {"min_largest_free", r.min_largest_free.has_value()},
            {"max_growth", r.max_growth.has_value()}};
        for (const auto &[name, present] : limits)
            if (present) {
                const std::string rule = "regions." + r.region + "." + name;
                judge("regions", rule, r.at, {rule});
            }
    }
    for (const budget::FileRule &r : plan.files) {
        // Breaches of a per-region limit carry the region's name after the rule's.
        const std::string rule = "files.\"" + r.pattern + "\".max";
        std::vector<std::string> names{rule};
        for (const auto &[region, limit] : r.max_in_region)
            names.push_back(rule + "." + region);
        judge("files", rule, r.at, names);
    }
    for (const budget::SymbolRule &r : plan.symbols) {
        const std::string rule = "symbols.\"" + r.pattern + "\".max_size";
        judge("symbols", rule, r.at, {rule});
    }
    for (const budget::StackRule &r : plan.stacks) {
        const std::string rule = "stack.\"" + r.pattern + "\".max_depth";
        judge("stack", rule, r.at, {rule});
    }
    return out;
}

std::string printable_utf8(const std::string &text, bool keep_lines) {
    static const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    // i advances by the length of each accepted sequence, or by one octet when the sequence is
    // rejected.
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            const bool line = c == '\t' || c == '\n' || c == '\r';
            // Tab, newline and carriage return pass only with keep_lines; every other C0 control
            // and DEL become U+FFFD.
            if ((c < 0x20 && !(keep_lines && line)) || c == 0x7F)
                out += kReplacement;
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of the sequence, and the bounds of its second octet
        // that rule out overlong forms, surrogates and values past U+10FFFF.
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // The octets C0, C1, F5-FF and stray continuation octets 80-BF match no branch. They keep
        // len 0 and are replaced.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // After E0 the next octet must be A0-BF, so the value is at least U+0800. After ED it
            // must be at most 9F, which excludes the surrogates U+D800-U+DFFF.
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // After F0 the next octet must be 90-BF, so the value is at least U+10000. After F4 it
            // must be at most 8F, so the value stays at or below U+10FFFF.
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        }
        // i + len <= n is tested before s[i + 1] is read. A sequence cut off at the end of the
        // text is therefore replaced, not read past.
        bool ok = len != 0 && i + len <= n && s[i + 1] >= lo && s[i + 1] <= hi;
        for (size_t k = 2; ok && k < len; ++k)
            ok = s[i + k] >= 0x80 && s[i + k] <= 0xBF;
        // C1 controls (U+0080-U+009F) are discouraged in XML: replaced too.
        if (ok && c == 0xC2 && s[i + 1] < 0xA0)
            ok = false;
        // Only the lead octet is consumed on failure, so each stray continuation octet after it
        // gets its own replacement.
        if (!ok) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

namespace {

// Text for XML; in an attribute, line ends as references so that a parser
// keeps them.
std::string xml(const std::string &text, bool attribute = false) {
    std::string out;
    // printable_utf8 with keep_lines true leaves only tab, newline and carriage return among the
    // controls, so those are the only ones handled below.
    for (char c : printable_utf8(text, true)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
        case '\t':
        case '\r':
            // std::to_string on the char gives its code, so in an attribute a newline becomes
            // "&#10;" and a tab "&#9;". In element text they stay literal.
            out += attribute ? "&#" + std::to_string(c) + ";" : std::string(1, c);
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string> &lines, const char *between) {
    std::string out;
    for (const std::string &l : lines)
        out += (out.empty() ? "" : between) + l;
    return out;
}

} // namespace

std::string render_junit(const std::string &budget_path, const std::vector<RuleVerdict> &verdicts) {
    // Each comparison adds 0 or 1. Broken rules count as failures, unchecked ones as errors, and
    // held ones as neither.
    size_t failures = 0, errors = 0;
    for (const RuleVerdict &v : verdicts) {
        failures += v.state == RuleVerdict::State::broken;
        errors += v.state == RuleVerdict::State::unchecked;
    }
    const std::string counts = " tests=\"" + std::to_string(verdicts.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"sextant-diff\"" + counts + ">\n";
    // The suite repeats the tests, failures and errors figures of the enclosing testsuites
    // element, since it is the only suite.
    out += "  <testsuite name=\"" + xml(budget_path, true) + "\"" + counts + " skipped=\"0\">\n";
    for (const RuleVerdict &v : verdicts) {
        // Jenkins reads the class name as package.class: budget, then the table.
        out +=
            "    <testcase classname=\"budget." + v.group + "\" name=\"" + xml(v.rule, true) + "\"";
        // In element text the messages go one per line; the message attribute joins them with "; "
        // so it reads as one line.
        const std::string body = xml(joined(v.messages, "\n"));
        switch (v.state) {
        case RuleVerdict::State::held:
            // A held rule is a passing test case, and its messages go to system-out.
            out += ">\n      <system-out>" + body + "</system-out>\n    </testcase>\n";
            break;
        case RuleVerdict::State::broken:
            out += ">\n      <failure type=\"budget\" message=\"" +
                   xml(joined(v.messages, "; "), true) + "\">" + body +
                   "</failure>\n    </testcase>\n";
            break;
        case RuleVerdict::State::unchecked:
            out += ">\n      <error type=\"unchecked\" message=\"not checked: " +
                   xml(joined(v.messages, "; "), true) + "\">" + body +
                   "</error>\n    </testcase>\n";
            break;
        }
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

} // namespace sextant::diff
