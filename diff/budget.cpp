// Budget files: strict YAML reading with positions in every message, and the
// check of each rule against a build's figures.
#include "diff/budget.h"

#include <yaml-cpp/yaml.h>

#include <fnmatch.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string_view>

#include "companion/strict_yaml.h"

namespace sextant::budget {
namespace {

using companion::Bad;
using companion::entries;
using companion::position;
using companion::quoted;

// Percentages are kept as integers in millionths of a percent, so "87.5%" is stored as 87500000
// and 100% as 100000000; no floating point ever enters a limit or its resolution.
constexpr uint64_t kPercentScale = 1000000; // millionths of a percent
constexpr uint64_t kHundredPercent = 100 * kPercentScale;

// "512", or "90%" / "87.5%" where a percentage is allowed.
Limit limit(const YAML::Node &n, const std::string &name, bool percent_allowed) {
    // Refusing an empty scalar here also keeps t[0] and t.back() below in range.
    if (!n.IsScalar() || n.Scalar().empty())
        throw Bad(n.Mark(), name + ": a limit must be a number" +
                                (percent_allowed ? std::string(" or a percentage") : ""));
    const std::string t = n.Scalar();
    Limit l;
    l.text = t;
    // A leading minus is refused on its own, so the message names the sign instead of calling the
    // limit malformed.
    if (t[0] == '-')
        throw Bad(n.Mark(), name + ": a limit cannot be negative (" + t + ")");
    std::string digits = t;
    // The `%` is stripped before the digits are split; it is accepted only where the caller allows
    // percentages, which is for region limits and per-region file limits.
    if (t.back() == '%') {
        if (!percent_allowed)
            throw Bad(n.Mark(), name + ": a percentage needs a region here (" + t + ")");
        l.percent = true;
        digits.pop_back();
    }
    // Splits at the first dot only, so a second dot stays in `frac` and fails the digit test:
    // "87.5" gives "87" and "5", while "1.2.3" gives "1" and "2.3", which is refused.
    const size_t dot = digits.find('.');
    const std::string whole = digits.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    auto all_digits = [](const std::string &s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Refuses an empty whole part (".5%"), any non-digit, a dot with nothing after it ("5.%") and
    // any decimal in a plain number ("5.5"), since only percentages may have decimals.
    if (whole.empty() || !all_digits(whole) || !all_digits(frac) ||
        (dot != std::string::npos && (frac.empty() || !l.percent)))
        throw Bad(n.Mark(), name + ": " + quoted(t) + " is not " +
                                (l.percent ? "a percentage" : "a whole number") +
                                (percent_allowed && !l.percent ? " or a percentage" : ""));
    // Six decimals is the resolution of kPercentScale; a seventh could not be stored.
    if (frac.size() > 6)
        throw Bad(n.Mark(), name + ": " + quoted(t) + " has more than six decimals");
    // Eighteen digits stay below 2^64, so std::stoull cannot overflow on `whole`.
    if (whole.size() > 18)
        throw Bad(n.Mark(), name + ": " + quoted(t) + " is too large");
    uint64_t v = std::stoull(whole);
    if (l.percent) {
        // Pads the decimals to exactly six digits: for "87.5%", `frac` "5" becomes "500000" and v
        // = 87 * 1000000 + 500000 = 87500000.
        std::string f = frac + std::string(6 - frac.size(), '0');
        v = v * kPercentScale + std::stoull(f);
        // Anything over 100%, such as "100.000001%", is refused.
        if (v > kHundredPercent)
            throw Bad(n.Mark(), name + ": " + quoted(t) + " is more than 100%");
    }
    l.amount = v;
    return l;
}

// An empty pattern key is refused at the key's position.
std::string pattern_key(const YAML::Node &k, const char *what) {
    const std::string p = k.Scalar();
    if (p.empty())
        throw Bad(k.Mark(), std::string("an empty ") + what + " pattern");
    return p;
}

// A null root (an empty file or document) gives an empty Budget that still carries `path`;
// otherwise each of the four top-level keys may appear once, and a key with a null value such as
// "files:" alone is skipped.
Budget read(const std::string &path, const YAML::Node &root) {
    Budget b;
    b.path = path;
    if (root.IsNull())
        return b;
    for (auto &[k, v] : entries(root, "the budget", {"regions", "files", "symbols", "stack"})) {
        const std::string key = k.Scalar();
        if (v.IsNull())
            continue;
        if (key == "regions") {
            // An empty `known` list accepts any region name; the body of each region must still be
            // a mapping holding only the four limit keys.
            for (auto &[rk, rv] : entries(v, "regions", {})) {
                RegionRule r;
                r.region = rk.Scalar();
                r.at = position(rk);
                const std::string what = "region " + quoted(r.region);
                for (auto &[lk, lv] : entries(rv, what.c_str(),
                                              {"max_used", "min_free", "min_largest_free",
                                               "max_growth"})) {
                    const std::string name = lk.Scalar();
                    // Percentages are allowed here because the region's size is known when the
                    // rule is checked; the chained conditional picks which optional field receives
                    // the limit.
                    Limit l = limit(lv, name, true);
                    (name == "max_used"     ? r.max_used
                     : name == "min_free"   ? r.min_free
                     : name == "max_growth" ? r.max_growth
                                            : r.min_largest_free) = l;
                }
                // A region written with an empty mapping is refused, so a rule that would check
                // nothing cannot pass silently.
                if (!r.max_used && !r.min_free && !r.min_largest_free && !r.max_growth)
                    throw Bad(rk.Mark(), what + ": no limit given");
                b.regions.push_back(std::move(r));
            }
        } else if (key == "files") {
            for (auto &[fk, fv] : entries(v, "files", {})) {
                FileRule f;
                f.pattern = pattern_key(fk, "file");
                f.at = position(fk);
                const std::string what = "file pattern " + quoted(f.pattern);
                // An empty mapping would pass entries() and leave both `max` and `max_in_region`
                // unset, so it is refused before the loop.
                if (fv.IsMap() && fv.size() == 0)
                    throw Bad(fk.Mark(), what + ": no limit given (max)");
                for (auto &[lk, lv] : entries(fv, what.c_str(), {"max"})) {
                    // `max` takes two shapes: a mapping of region names to limits, where
                    // percentages are allowed because each has a region, or a plain whole number
                    // summed over all regions, where no percentage makes sense.
                    if (lv.IsMap()) {
                        for (auto &[rk, rv] : entries(lv, "max", {}))
                            f.max_in_region.emplace(rk.Scalar(),
                                                    limit(rv, "max of " + rk.Scalar(), true));
                        // A `max` mapping with no entries is refused at its own position.
                        if (f.max_in_region.empty())
                            throw Bad(lv.Mark(), "max: no region given");
                    } else {
                        f.max = limit(lv, lk.Scalar(), false);
                    }
                }
                b.files.push_back(std::move(f));
            }
        } else if (key == "stack") {
            // The body must be a mapping whose only key is max_depth; `has` catches an empty
            // mapping, which entries() would accept.
            for (auto &[sk, sv] : entries(v, "stack", {})) {
                StackRule s;
                s.pattern = pattern_key(sk, "root");
                s.at = position(sk);
                const std::string what = "root pattern " + quoted(s.pattern);
                bool has = false;
                for (auto &[lk, lv] : entries(sv, what.c_str(), {"max_depth"})) {
                    s.max_depth = limit(lv, lk.Scalar(), false);
                    has = true;
                }
                if (!has)
                    throw Bad(sk.Mark(), what + ": no limit given (max_depth)");
                b.stacks.push_back(std::move(s));
            }
        } else {
            // This branch handles "symbols", the only key left after entries() limited the
            // top-level keys to four.
            for (auto &[sk, sv] : entries(v, "symbols", {})) {
                SymbolRule s;
                s.pattern = pattern_key(sk, "symbol");
                s.at = position(sk);
                const std::string what = "symbol pattern " + quoted(s.pattern);
                bool has = false;
                // As with stack rules, max_size is the only key accepted and `has` catches an
                // empty mapping.
                for (auto &[lk, lv] : entries(sv, what.c_str(), {"max_size"})) {
                    s.max_size = limit(lv, lk.Scalar(), false);
                    has = true;
                }
                if (!has)
                    throw Bad(sk.Mark(), what + ": no limit given (max_size)");
                b.symbols.push_back(std::move(s));
            }
        }
    }
    return b;
}

// With no flags, `*` and `?` also match `/`, so "*.c" matches "dir/f.c".
bool matches(const std::string &pattern, const std::string &name) {
    return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

std::string with_unit(uint64_t v, const std::string &unit) {
    return std::to_string(v) + " " + unit;
}

} // namespace

// Reads one byte more than the limit, which is how a file over 1 MiB is told apart from one of
// exactly 1 MiB.
bool load(const std::string &path, Budget &out, std::string &error) {
    constexpr size_t kMaxSize = 1 << 20; // far more than any budget needs
    if (path.empty()) {
        error = "an empty budget file name";
        return false;
    }
    // Binary mode keeps the bytes unchanged, so the line and column positions reported refer to
    // the file as it is on disk.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        // errno from the failed open gives the system's reason, such as a missing file or a denied
        // permission.
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string text(kMaxSize + 1, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as a failure: a file shorter than the buffer sets eof and fail, which is
    // the normal case here.
    if (f.bad()) {
        error = path + ": cannot read";
        return false;
    }
    // gcount() is the number of bytes actually read, so `text` shrinks to the file's length.
    text.resize(static_cast<size_t>(f.gcount()));
    if (text.size() > kMaxSize) {
        error = path + ": larger than a budget file can be (1 MiB)";
        return false;
    }
    return parse(path, text, out, error);
}

// For a percentage, size times amount is formed in 128 bits because a 64-bit size times up to
// 100000000 can overflow 64 bits; then it is divided by 100000000 and rounded down for a maximum,
// up for a minimum. Size 1001 at "87.5%": p = 87587500000, q = 875 with remainder 87500000, so a
// maximum is 875 and a minimum 876.
uint64_t Limit::resolve(uint64_t size, bool is_maximum) const {
    if (!percent)
        return amount;
    const unsigned __int128 p = static_cast<unsigned __int128>(size) * amount;
    unsigned __int128 q = p / kHundredPercent;
    if (!is_maximum && p % kHundredPercent)
        ++q;
    // Since `amount` never exceeds 100%, q is at most `size` and fits the 64-bit result.
    return static_cast<uint64_t>(q);
}

bool parse(const std::string &path, const std::string &text, Budget &out, std::string &error) {
    // Builds the "PATH:LINE:COLUMN: " prefix every parse error starts with.
    auto at = [&](int line, int column) {
        return path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
    };
    try {
        // A budget is one document: rules after a second `---' would be
        // read by nobody.
        std::vector<YAML::Node> docs = YAML::LoadAll(text);
        // LoadAll parses every document, so a second one is reported at its own position instead
        // of being ignored.
        if (docs.size() > 1) {
            YAML::Mark m = docs[1].Mark();
            // A negative line marks a node without a position, which is what an empty document
            // yields.
            if (m.line < 0) {
                // An empty document has no position: the second one starts at
                // the first `---' after some content.
                m = YAML::Mark();
                m.line = 0;
                bool content = false;
                // Scans the text line by line; `content` is set by a line that has a non-blank
                // character, does not start with `#` and is not a `---` line, and the first `---`
                // after content is taken as the second document's start. Inside the loop `at` is a
                // byte offset that shadows the message lambda.
                for (size_t at = 0; at < text.size(); ++m.line) {
                    const size_t nl = std::min(text.find('\n', at), text.size());
                    const std::string_view l(text.data() + at, nl - at);
                    if (content && l.substr(0, 3) == "---")
                        break;
                    if (l.find_first_not_of(" \t\r") != std::string_view::npos && l[0] != '#' &&
                        l.substr(0, 3) != "---")
                        content = true;
                    at = nl + 1;
                }
                // Column 0 prints as column 1, the start of that `---` line.
                m.column = 0;
            }
            error = at(m.line + 1, m.column + 1) +
                    "a second YAML document: a budget file holds one";
            return false;
        }
        // Text with no document at all gives a null node, which read() turns into an empty budget.
        out = read(path, docs.empty() ? YAML::Node() : docs[0]);
        return true;
    } catch (const Bad &b) {
        error = at(b.mark.line + 1, b.mark.column + 1) + b.what();
    } catch (const YAML::ParserException &e) {
        error = at(e.mark.line + 1, e.mark.column + 1) + e.msg;
    } catch (const YAML::Exception &e) {
        error = at(e.mark.line + 1, e.mark.column + 1) + e.msg;
    }
    return false;
}

namespace {

// The region a rule names in `f`: by its name, or as NAME.data / NAME.code,
// which tells apart a data and a code region of one name.  A plain name that
// fits both is ambiguous and chooses neither.
struct Found {
    // The region the name resolved to, or null when nothing fits.
    const RegionFigures *region = nullptr;
    const RegionFigures *other = nullptr; // set when the name is ambiguous
};

// Exact names are tried first; a second exact match returns both regions so the caller can report
// the ambiguity. Only when nothing matches exactly is a ".data" or ".code" suffix stripped and a
// region of that kind sought, so "DM1.code" finds the code region named DM1. Null figures give an
// empty result.
Found find_region(const Figures *f, const std::string &name) {
    Found found;
    if (f == nullptr)
        return found;
    for (const RegionFigures &r : f->regions)
        if (r.name == name) {
            if (found.region)
                return {found.region, &r};
            found.region = &r;
        }
    if (found.region)
        return found;
    // A name can end in only one of the two suffixes, so at most one pass of this loop can match.
    for (const auto &[suffix, code] : {std::pair{".data", false}, std::pair{".code", true}}) {
        const size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
            for (const RegionFigures &r : f->regions)
                if (r.code == code && r.name.size() == name.size() - n &&
                    name.compare(0, r.name.size(), r.name) == 0)
                    return {&r, nullptr};
    }
    return found;
}

} // namespace

namespace {

// The rules of one budget against the figures of a build (and of the build
// before it, or null), into one outcome.
class Checker {
  public:
    // Only references and a pointer are kept, so the budget and both figure sets must outlive the
    // Checker.
    Checker(const Budget &b, const Figures &now, const Figures *before)
        : b(b), now(now), before(before) {}

    // Callable only on a temporary, because it moves `out` away. Rules run by kind (regions,
    // files, symbols, stacks) and within each kind in file order, which is the order of every
    // Outcome list.
    Outcome run() && {
        for (const RegionRule &rule : b.regions)
            region_rule(rule);
        for (const FileRule &rule : b.files)
            file_rule(rule);
        for (const SymbolRule &rule : b.symbols)
            symbol_rule(rule);
        for (const StackRule &rule : b.stacks)
            stack_rule(rule);
        return std::move(out);
    }

  private:
    const Budget &b;
    const Figures &now;
    const Figures *before;
    Outcome out;

    // Same prefix format as parse errors, so rule messages point back into the budget file.
    std::string where(const Position &p) const {
        return b.path + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": ";
    }

    // Ignores ambiguity and returns the first exact match; used for existence tests and for units,
    // while usable() reports the ambiguity.
    static const RegionFigures *region_in(const Figures *f, const std::string &name) {
        return find_region(f, name).region;
    }

    // The region of a rule in one build, or null after recording why a rule
    // on it cannot be decided (ambiguous name, or no figures).
    const RegionFigures *usable(const Figures *f, const std::string &name, const Position &at,
                                const char *build) {
        // A region that is absent returns null without recording anything, so callers test
        // existence with region_in() first.
        const Found found = find_region(f, name);
        if (found.other) {
            out.errors.push_back(where(at) + "region " + quoted(name) + " is both the " +
                                 (found.region->code ? "code" : "data") + " region " +
                                 quoted(found.region->name) + " and the " +
                                 (found.other->code ? "code" : "data") + " region " +
                                 quoted(found.other->name) + " of the " + build +
                                 " build: write " + quoted(name + ".data") + " or " +
                                 quoted(name + ".code"));
            return nullptr;
        }
        if (found.region && !found.region->error.empty()) {
            out.errors.push_back(where(at) + "region " + quoted(name) + " has no figures in the " +
                                 build + " build: " + found.region->error);
            return nullptr;
        }
        return found.region;
    }

    // A region absent from the new build is an error when the old build lacks it too (or there is
    // no old build), but only a warning when it existed before and was removed.
    void region_rule(const RegionRule &rule) {
        if (region_in(&now, rule.region) == nullptr) {
            if (region_in(before, rule.region) == nullptr)
                out.errors.push_back(where(rule.at) + "no region " + quoted(rule.region) +
                                     " in the build");
            else
                out.warnings.push_back(where(rule.at) + "region " + quoted(rule.region) +
                                       " is gone from the new build");
            return;
        }
        // An ambiguous name or a region without figures ends the rule after usable() has recorded
        // why.
        const RegionFigures *r = usable(&now, rule.region, rule.at, "new");
        if (r == nullptr)
            return;
        const std::string base = "regions." + rule.region + ".";
        // A percentage limit shows its source, e.g. "875 words (87.5% of 1000)".
        auto describe = [&](const Limit &l, uint64_t resolved) {
            std::string s = with_unit(resolved, r->unit);
            if (l.percent)
                s += " (" + l.text + " of " + std::to_string(r->size) + ")";
            return s;
        };
        // A value equal to the resolved limit holds; only a value above it breaks the rule.
        auto maximum = [&](const std::optional<Limit> &l, const char *name, uint64_t value,
                           const char *what) {
            if (!l)
                return;
            const uint64_t lim = l->resolve(r->size, true);
            (value > lim ? out.broken : out.held)
                .push_back({base + name, describe(*l, lim), with_unit(value, r->unit),
                            rule.region + ": " + what + " " + with_unit(value, r->unit) +
                                (value > lim ? ", more than " : ", within ") + name + " " +
                                describe(*l, lim)});
        };
        // The mirror of `maximum`: the limit is rounded up, and only a value below it breaks the
        // rule.
        auto minimum = [&](const std::optional<Limit> &l, const char *name, uint64_t value,
                           const char *what) {
            if (!l)
                return;
            const uint64_t lim = l->resolve(r->size, false);
            (value < lim ? out.broken : out.held)
                .push_back({base + name, describe(*l, lim), with_unit(value, r->unit),
                            rule.region + ": " + what + " " + with_unit(value, r->unit) +
                                (value < lim ? ", less than " : ", at least ") + name + " " +
                                describe(*l, lim)});
        };
        maximum(rule.max_used, "max_used", r->used, "used");
        minimum(rule.min_free, "min_free", r->free, "free");
        minimum(rule.min_largest_free, "min_largest_free", r->largest_free, "largest free block");
        // Growth is new use minus old use. Without an old build the rule is only noted; a region
        // new to this build counts as grown by all its use; a shrink counts as growth 0. A
        // percentage is taken of the new region's size.
        if (rule.max_growth) {
            if (before == nullptr) {
                out.notes.push_back(where(rule.at) + "max_growth of " + quoted(rule.region) +
                                    " not checked: no old build to compare with");
            } else {
                const RegionFigures *old = region_in(before, rule.region);
                // When the region exists in the old build but has no usable figures there, the
                // error is recorded and the growth rule is dropped; the other limits have already
                // been recorded.
                if (old && !usable(before, rule.region, rule.at, "old"))
                    return;
                const uint64_t was = old ? old->used : 0;
                maximum(rule.max_growth, "max_growth", r->used > was ? r->used - was : 0,
                        "grew by");
            }
        }
    }

    // Several figures for one file and region are added together, and the sum is kept per file and
    // per region.
    void file_rule(const FileRule &rule) {
        // Each matching file's memory, summed over regions and per region.
        std::map<std::string, std::map<std::string, uint64_t>> by_file;
        for (const FileFigure &f : now.files)
            if (matches(rule.pattern, f.file))
                by_file[f.file][f.region] += f.amount;
        if (by_file.empty())
            out.warnings.push_back(where(rule.at) + "file pattern " + quoted(rule.pattern) +
                                   " matches no source file");
        // Gives rule names such as files."*.c".max; per-region entries append ".REGION".
        const std::string base = "files.\"" + rule.pattern + "\".max";
        const size_t broken_before = out.broken.size();
        for (const auto &[region, l] : rule.max_in_region) {
            // Unlike a region rule, a region known only to the old build is skipped without a
            // warning.
            if (region_in(&now, region) == nullptr) {
                if (region_in(before, region) == nullptr)
                    out.errors.push_back(where(rule.at) + "no region " + quoted(region) +
                                         " in the build");
                continue;
            }
            const RegionFigures *r = usable(&now, region, rule.at, "new");
            if (r == nullptr)
                continue;
            // A file's memory is kept per region name, not per kind: a limit
            // on one of two namesake regions could not be told apart.
            if (r->name != region) {
                out.errors.push_back(where(rule.at) + "max of " + quoted(region) +
                                     ": a file limit names a region by its plain name only");
                continue;
            }
            const uint64_t lim = l.resolve(r->size, true);
            for (const auto &[file, regions] : by_file) {
                auto it = regions.find(region);
                // A matching file with no memory in this region counts as 0 and cannot break the
                // limit.
                const uint64_t v = it == regions.end() ? 0 : it->second;
                if (v > lim)
                    out.broken.push_back({base + "." + region, with_unit(lim, r->unit),
                                          with_unit(v, r->unit),
                                          file + ": " + with_unit(v, r->unit) + " in " + region +
                                              ", more than max " + with_unit(lim, r->unit)});
            }
        }
        // The summed limit is compared as raw units, because read() refuses a percentage for it;
        // the sum adds regions' amounts whatever their unit.
        if (rule.max)
            for (const auto &[file, regions] : by_file) {
                uint64_t total = 0;
                for (const auto &[region, v] : regions)
                    total += v;
                if (total > rule.max->amount)
                    out.broken.push_back({base, std::to_string(rule.max->amount),
                                          std::to_string(total),
                                          file + ": " + std::to_string(total) +
                                              " units in all regions, more than max " +
                                              std::to_string(rule.max->amount)});
            }
        // Held only when this rule added no broken entry and matched at least one file; the
        // message counts the matching files.
        if (out.broken.size() == broken_before && !by_file.empty())
            out.held.push_back(
                {base, "", "",
                 std::to_string(by_file.size()) + " matching files within their limits"});
    }

    // The unit comes from the symbol's region, falling back to "units" when that region is not
    // among the figures.
    void symbol_rule(const SymbolRule &rule) {
        bool any = false;
        const std::string base = "symbols.\"" + rule.pattern + "\".max_size";
        for (const SymbolFigure &s : now.symbols) {
            if (!matches(rule.pattern, s.name))
                continue;
            any = true;
            const RegionFigures *r = region_in(&now, s.region);
            const std::string unit = r ? r->unit : "units";
            if (s.size > rule.max_size.amount)
                out.broken.push_back(
                    {base, with_unit(rule.max_size.amount, unit), with_unit(s.size, unit),
                     s.name + ": " + with_unit(s.size, unit) + " in " + s.region +
                         ", more than max_size " + with_unit(rule.max_size.amount, unit)});
        }
        // Held is decided by the last broken entry: when it does not carry this rule's name, no
        // matching symbol broke the limit.
        if (!any)
            out.warnings.push_back(where(rule.at) + "symbol pattern " + quoted(rule.pattern) +
                                   " matches no symbol");
        else if (out.broken.empty() || out.broken.back().rule != base)
            out.held.push_back(
                {base, std::to_string(rule.max_size.amount), "",
                 "every matching symbol within max_size " + std::to_string(rule.max_size.amount)});
    }

    // A depth that is only a lower bound cannot show the rule holds: the
    // root breaks it, with what is unknown, unless the bound alone already
    // exceeds the limit.
    void stack_rule(const StackRule &rule) {
        // Without worked-out stack figures every stack rule becomes an error rather than a silent
        // pass.
        if (!now.stacks_worked_out) {
            out.errors.push_back(where(rule.at) + "stack rule " + quoted(rule.pattern) +
                                 " not checked: no stack figures were worked out here");
            return;
        }
        bool any = false;
        const std::string base = "stack.\"" + rule.pattern + "\".max_depth";
        const uint64_t lim = rule.max_depth.amount;
        const size_t broken_before = out.broken.size();
        for (const StackFigure &s : now.stacks) {
            // Patterns match `name`, falling back to `root` when `name` is empty.
            if (!matches(rule.pattern, s.name.empty() ? s.root : s.name))
                continue;
            any = true;
            const std::string depth = with_unit(s.words, "words");
            // A depth above the limit breaks the rule, marked "at least" when it is only a lower
            // bound; a lower bound within the limit still breaks it, with the value "unknown".
            if (s.words > lim)
                out.broken.push_back(
                    {base, with_unit(lim, "words"), (s.known ? "" : "at least ") + depth,
                     s.root + ": worst-case stack " + (s.known ? "" : "at least ") + depth +
                         ", more than max_depth " + with_unit(lim, "words")});
            else if (!s.known)
                out.broken.push_back({base, with_unit(lim, "words"), "unknown",
                                      s.root + ": worst-case stack unknown (at least " + depth +
                                          "; " + s.unknown + "), max_depth " +
                                          with_unit(lim, "words") + " cannot be shown to hold"});
        }
        if (!any)
            out.warnings.push_back(where(rule.at) + "root pattern " + quoted(rule.pattern) +
                                   " matches no root");
        else if (out.broken.size() == broken_before)
            out.held.push_back({base, with_unit(lim, "words"), "",
                                "every matching root within max_depth " + with_unit(lim, "words")});
    }
};

} // namespace

// Builds a Checker on a temporary and runs it once.
Outcome check(const Budget &b, const Figures &now, const Figures *before) {
    return Checker(b, now, before).run();
}

} // namespace sextant::budget
