// Text tables and the JSON document of a comparison.
#include "diff/render.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "diff/figures_json.h"
#include "json/elements.h"
#include "json/writer.h"

namespace sextant::diff {

// Two passes. The first finds each column's width as its longest cell over every row, header
// included, and grows the width list when a row is longer than the rows before it. The second pass
// writes the rows. Rows need not all have the same number of cells.
void put_table(std::string &out, const Table &t) {
    std::vector<size_t> width;
    for (const auto &row : t)
        for (size_t i = 0; i < row.size(); ++i) {
            if (width.size() <= i)
                width.push_back(0);
            width[i] = std::max(width[i], row[i].size());
        }
    for (const auto &row : t) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Every cell but a row's last is padded to its column's width plus two blanks. With
            // widths 4 and cells "ab" and "c", the line is "ab", four blanks, then "c".
            if (i + 1 < row.size())
                line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        // A row whose last cells are empty would still end in the padding of the cell before them,
        // so trailing blanks are stripped here.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
}

// The %+ conversion always writes a sign, so zero would come out as "+0"; the return turns it into
// "0". The buffer holds the longest int64_t with its sign and terminator.
std::string signed_text(int64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "%+" PRId64, v);
    return v == 0 ? "0" : buf;
}

namespace {

// "old -> new (+d)", or the one figure when they agree or one side is missing.
std::string cell(std::optional<uint64_t> old, std::optional<uint64_t> now, bool compared) {
    // Without an old build there is nothing to compare, so only the new figure (or "-") is shown,
    // never an arrow.
    if (!compared)
        return now ? std::to_string(*now) : "-";
    if (!old && !now)
        return "-";
    if (!old)
        return std::to_string(*now) + " (new)";
    if (!now)
        return std::to_string(*old) + " (gone)";
    if (*old == *now)
        return std::to_string(*now);
    // Both sides are present and differ. Old 10 and new 12 give "10 -> 12 (+2)"; old 12 and new 10
    // give "12 -> 10 (-2)". The difference is taken in int64_t.
    return std::to_string(*old) + " -> " + std::to_string(*now) + " (" +
           signed_text(static_cast<int64_t>(*now) - static_cast<int64_t>(*old)) + ")";
}

// Reads member f through the pointer-to-member from a side that may be absent. An absent side
// yields nullopt, which cell shows as "-", "(new)" or "(gone)".
template <typename T> std::optional<uint64_t> field(const std::optional<T> &r, uint64_t T::*f) {
    return r ? std::optional<uint64_t>((*r).*f) : std::nullopt;
}

// A region's figure on both sides, where a side may have no figures at all.
std::string region_cell(const RegionRow &r, uint64_t Region::*f, bool compared) {
    // A side counts as bad only when it exists and is not measured; a missing side is not bad.
    // When neither side is bad, the usual cell with its difference is used.
    const bool old_bad = r.old && !r.old->measured(), new_bad = r.now && !r.now->measured();
    if (!old_bad && !new_bad)
        return cell(field(r.old, f), field(r.now, f), compared);
    // With an unmeasured side no difference can be taken, so each side is shown alone. An
    // unmeasured old region beside a new figure of 100 reads "unmeasured -> 100".
    auto one = [f](const std::optional<Region> &x, bool bad) {
        return bad ? std::string("unmeasured") : x ? std::to_string((*x).*f) : std::string("-");
    };
    if (!compared)
        return one(r.now, new_bad);
    return one(r.old, old_bad) + " -> " + one(r.now, new_bad);
}

std::string file_name(const std::string &f) {
    return f.empty() ? "<unknown>" : f;
}

// At most `top` rows (0: all), and a line for the rest.
template <typename Row, typename Fn>
void rows(std::string &out, Table &t, const std::vector<Row> &list, size_t top, Fn &&fn) {
    // The table already holds its header row, and list rows are appended after it. With top 20 and
    // 25 rows, 20 are shown and "... and 5 more" follows. With top 0, all 25 are shown and there
    // is no tail line.
    const size_t n = top == 0 ? list.size() : std::min(top, list.size());
    for (size_t i = 0; i < n; ++i)
        t.push_back(fn(list[i]));
    put_table(out, t);
    if (n < list.size())
        out += "... and " + std::to_string(list.size() - n) + " more\n";
}

// Upper-case hexadecimal with a 0x prefix, used for symbol addresses.
std::string hex(uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%" PRIX64, v);
    return buf;
}

void text_comparison(std::string &out, const Comparison &c, size_t top,
                     const Report::Tables &tables) {
    // An old side exists only when two builds are compared. A lone build shows just its regions,
    // because the code below returns early.
    const bool compared = c.old.has_value();
    if (compared && c.variant_differs)
        out += "Variant: " + c.old->variant + " -> " + c.now.variant + "\n\n";
    if (compared && c.versions_differ) {
        out += "Tool-chain versions:\n";
        // Versions are listed as two one-way differences. Each old version missing from the new
        // list gets "-", and each new one missing from the old list gets "+", each in its own
        // list's order. Versions present on both sides are not listed.
        for (const std::string &v : c.old->versions)
            if (std::find(c.now.versions.begin(), c.now.versions.end(), v) == c.now.versions.end())
                out += "  - " + v + "\n";
        for (const std::string &v : c.now.versions)
            if (std::find(c.old->versions.begin(), c.old->versions.end(), v) ==
                c.old->versions.end())
                out += "  + " + v + "\n";
        out += "\n";
    }

    if (c.regions.empty()) {
        out += "Regions: none (no region bound symbols)\n";
    } else {
        out += "Regions\n";
        Table t{{"region", "memory", "unit", "size", "used", "free", "free blocks",
                 "largest free"}};
        rows(out, t, c.regions, top, [&](const RegionRow &r) {
            return std::vector<std::string>{
                r.name,
                r.code ? "code" : "data",
                r.unit(),
                region_cell(r, &Region::size, compared),
                region_cell(r, &Region::used, compared),
                region_cell(r, &Region::free, compared),
                region_cell(r, &Region::free_blocks, compared),
                region_cell(r, &Region::largest_free, compared)};
        });
    }
    // Files, symbols and constants only describe change, so a lone build stops after its regions.
    if (!compared)
        return;

    out += "\n";
    if (c.files.empty()) {
        out += "Source files: no change\n";
    } else {
        out += "Source files (" + std::to_string(c.files.size()) + " changed, " +
               std::to_string(c.unchanged_files) + " unchanged)\n";
        Table t{{"file", "region", "old", "new", "change"}};
        rows(out, t, c.files, top, [](const FileRow &f) {
            return std::vector<std::string>{file_name(f.file), f.region,
                                            f.old ? std::to_string(*f.old) : "-",
                                            f.now ? std::to_string(*f.now) : "-",
                                            signed_text(f.change())};
        });
    }

    // When a table is shown but has no rows, a "no change" line replaces it rather than a header
    // with nothing under it.
    if (tables.symbols) {
        out += "\n";
        if (c.symbols.empty()) {
            out += "Symbols: no change\n";
        } else {
            out += "Symbols (" + std::to_string(c.symbols.size()) + " changed)\n";
            Table t{{"symbol", "change", "region", "old address", "old size", "new address",
                     "new size", "size change"}};
            rows(out, t, c.symbols, top, [](const SymbolRow &s) {
                return std::vector<std::string>{
                    s.name,
                    change_name(s.change),
                    s.region,
                    s.old ? hex(s.old->address) : "-",
                    s.old ? std::to_string(s.old->size) : "-",
                    s.now ? hex(s.now->address) : "-",
                    s.now ? std::to_string(s.now->size) : "-",
                    signed_text(s.size_change())};
            });
        }
    }

    if (tables.constants) {
        out += "\n";
        if (c.constants.empty()) {
            out += "Constants: no change\n";
        } else {
            out += "Constants (" + std::to_string(c.constants.size()) + " changed)\n";
            Table t{{"constant", "old", "new"}};
            rows(out, t, c.constants, top, [](const ConstantRow &k) {
                return std::vector<std::string>{k.name, k.old ? k.old->text() : "-",
                                                k.now ? k.now->text() : "-"};
            });
        }
    }
}

// JSON ----------------------------------------------------------------------

json::Element side_json(const std::optional<Side> &s) {
    if (!s)
        return json::Null();
    json::Object o;
    o.emplace("file", json::String(s->file));
    o.emplace("variant", json::String(s->variant));
    json::Array v;
    for (const std::string &t : s->versions)
        v.insert(json::String(t));
    o.emplace("versions", std::move(v));
    return o;
}

// "regions" and "files" are always written. The "symbols" and "constants" keys are left out
// entirely, not emptied, when their table is off, matching the text output.
void comparison_json(json::Object &o, const Comparison &c, const Report::Tables &tables) {
    o.emplace("old", side_json(c.old));
    o.emplace("new", side_json(c.now));
    json::Array regions;
    for (const RegionRow &r : c.regions)
        regions.insert(json_of(r));
    o.emplace("regions", std::move(regions));
    json::Array files;
    for (const FileRow &f : c.files)
        files.insert(json_of(f));
    o.emplace("files", std::move(files));
    if (tables.symbols) {
        json::Array symbols;
        for (const SymbolRow &s : c.symbols)
            symbols.insert(json_of(s));
        o.emplace("symbols", std::move(symbols));
    }
    if (tables.constants) {
        json::Array constants;
        for (const ConstantRow &k : c.constants)
            constants.insert(json_of(k));
        o.emplace("constants", std::move(constants));
    }
}

// Anything other than added or removed, that is compared, falls to the default.
const char *status_name(MemberComparison::Status s) {
    switch (s) {
    case MemberComparison::Status::added:
        return "added";
    case MemberComparison::Status::removed:
        return "removed";
    default:
        return "compared";
    }
}

// The whole document is written at once, followed by one newline.
std::string finish(const json::Object &doc) {
    std::ostringstream s;
    json::Writer::write(doc, s);
    s << "\n";
    return s.str();
}

} // namespace

std::string render_text(const Report &r, size_t top) {
    std::string out;
    if (r.old_path.empty())
        out += r.program + ": " + r.new_path + "\n";
    else
        out += r.program + ": " + r.old_path + " -> " + r.new_path + "\n";
    std::vector<std::string> added, removed;
    // Added and removed members are only collected here and named after all compared members, one
    // line per list. Only compared members get tables, headed by "== Member" when archives are
    // compared.
    for (const MemberComparison &m : r.members) {
        if (m.status == MemberComparison::Status::added) {
            added.push_back(m.member);
            continue;
        }
        if (m.status == MemberComparison::Status::removed) {
            removed.push_back(m.member);
            continue;
        }
        out += "\n";
        if (r.archives)
            out += "== Member " + m.member + "\n\n";
        text_comparison(out, m.comparison, top, r.tables);
    }
    // An empty list prints nothing; otherwise the names follow on one line, such as "Members
    // added: a.o b.o".
    auto list = [&](const char *what, const std::vector<std::string> &names) {
        if (names.empty())
            return;
        out += std::string("\nMembers ") + what + ":";
        for (const std::string &n : names)
            out += " " + n;
        out += "\n";
    };
    list("added", added);
    list("removed", removed);
    if (!r.stack.empty()) {
        out += "\nStack worst case (" + std::to_string(r.stack.size()) +
               (r.stack.size() == 1 ? " root changed, words)\n" : " roots changed, words)\n");
        // A missing side is shown as "-". A worst case that is not known is a lower bound and
        // reads "at least 40".
        auto depth = [](const std::optional<int64_t> &w, bool known) {
            return !w ? std::string("-") : (known ? "" : "at least ") + std::to_string(*w);
        };
        Table t{{"root", "old", "new", "change"}};
        for (const StackRow &row : r.stack) {
            std::string change = "-";
            // The change is a number only when both sides exist and both are known: old 40 and new
            // 52 give "+12". Both present with either side a lower bound gives "unknown". A root
            // on only one side is "added" or "removed".
            if (row.old_words && row.new_words && row.old_known && row.new_known)
                change = signed_text(*row.new_words - *row.old_words);
            else if (row.old_words && row.new_words)
                change = "unknown";
            else
                change = row.old_words ? "removed" : "added";
            t.push_back({row.root, depth(row.old_words, row.old_known),
                         depth(row.new_words, row.new_known), change});
        }
        put_table(out, t);
    }
    // The budget section appears only when a budget was checked. Each broken rule is listed with
    // its message.
    if (r.budget) {
        out += "\nBudget " + r.budget_path + ": ";
        if (r.budget->broken.empty()) {
            out += "every rule holds\n";
        } else {
            out += std::to_string(r.budget->broken.size()) +
                   (r.budget->broken.size() == 1 ? " rule broken\n" : " rules broken\n");
            for (const budget::Violation &v : r.budget->broken)
                out += "  " + v.rule + ": " + v.message + "\n";
        }
    }
    return out;
}

std::string render_json(const Report &r) {
    json::Object doc;
    // A single plain file keeps its comparison's keys at the document's top level.
    if (!r.archives && r.members.size() == 1) {
        comparison_json(doc, r.members[0].comparison, r.tables);
    } else {
        // Two archives: the files at the top, each member's comparison below.
        json::Object old_side, new_side;
        // For archives, the top-level "old" and "new" carry only the archive paths, with an empty
        // variant and no versions. "old" is null without an OLD. The four table keys are present
        // as empty arrays. The figures sit under "members", one object per member with its name
        // and status.
        doc.emplace("old", r.old_path.empty() ? json::Element(json::Null())
                                              : side_json(Side{r.old_path, "", {}}));
        doc.emplace("new", side_json(Side{r.new_path, "", {}}));
        for (const char *empty : {"regions", "files", "symbols", "constants"})
            doc.emplace(empty, json::Array());
        json::Array members;
        for (const MemberComparison &m : r.members) {
            json::Object e;
            e.emplace("member", json::String(m.member));
            e.emplace("status", json::String(status_name(m.status)));
            comparison_json(e, m.comparison, r.tables);
            members.insert(std::move(e));
        }
        doc.emplace("members", std::move(members));
    }
    if (!r.stack.empty()) {
        json::Array roots;
        auto side = [](const std::optional<int64_t> &w, bool known) -> json::Element {
            if (!w)
                return json::Null();
            json::Object o;
            o.emplace("words", json::Number(*w));
            o.emplace("known", json::Boolean(known));
            return o;
        };
        for (const StackRow &row : r.stack) {
            json::Object e;
            e.emplace("root", json::String(row.root));
            e.emplace("old", side(row.old_words, row.old_known));
            e.emplace("new", side(row.new_words, row.new_known));
            roots.insert(std::move(e));
        }
        doc.emplace("stack", std::move(roots));
    }
    // The "budget" key is left out only when the budget table is off and no budget was checked.
    // Otherwise it is an array of the broken rules, empty when every rule holds or when no budget
    // outcome exists.
    if (!r.tables.budget && !r.budget)
        return finish(doc);
    json::Array rules;
    if (r.budget)
        for (const budget::Violation &v : r.budget->broken) {
            json::Object e;
            e.emplace("rule", json::String(v.rule));
            e.emplace("limit", json::String(v.limit));
            e.emplace("value", json::String(v.value));
            e.emplace("message", json::String(v.message));
            rules.insert(std::move(e));
        }
    doc.emplace("budget", std::move(rules));
    return finish(doc);
}

} // namespace sextant::diff
