// The annotations reader.  yaml-cpp parses; this file refuses everything
// that is not exactly the documented shape, with the node's position.
#include "stack/annotations.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

#include "companion/strict_yaml.h"

namespace sextant::stack {
namespace {

using companion::Bad;
using companion::entries;
using companion::position;
using companion::quoted;

// Accepts only a non-empty scalar, and keeps its position for later messages such as "no
// function".
Named name(const YAML::Node &n, const std::string &what) {
    if (!n.IsScalar() || n.Scalar().empty())
        throw Bad(n.Mark(), what + " must be a function name");
    return {n.Scalar(), position(n)};
}

// Each entry's error names "an entry of" the list, with the entry's own position.
std::vector<Named> names(const YAML::Node &n, const std::string &what) {
    if (!n.IsSequence())
        throw Bad(n.Mark(), what + " must be a list of function names");
    std::vector<Named> out;
    for (const YAML::Node &e : n)
        out.push_back(name(e, "an entry of " + what));
    return out;
}

// A whole number, decimal or 0x hexadecimal, at most `most`.
uint64_t number(const YAML::Node &n, const std::string &what, uint64_t least, uint64_t most) {
    const std::string t = n.IsScalar() ? n.Scalar() : "";
    // Plain "0x" has size 2, so it is not treated as hex; it then fails as decimal digits. For
    // example, "0x1F" gives the digits "1F", read in base 16 as 31.
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    const std::string digits = hex ? t.substr(2) : t;
    // At most 16 digits. Non-scalars become empty text and are rejected.
    const bool ok =
        !digits.empty() && digits.size() <= 16 &&
        std::all_of(digits.begin(), digits.end(), [&](char c) {
            return hex ? isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
        });
    uint64_t v = 0;
    if (ok) {
        errno = 0;
        v = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    }
    // Any failure, including an out-of-range value, gives one message that quotes the text and
    // states the allowed range.
    if (!ok || errno || v < least || v > most)
        throw Bad(n.Mark(), what + ": " + quoted(t) + " is not a whole number from " +
                                std::to_string(least) + " to " + std::to_string(most));
    return v;
}

// Walks the top level and each entry with `entries`, giving the keys each mapping may have. Any
// shape error throws Bad with the node's mark.
Annotations read(const std::string &path, const YAML::Node &root) {
    Annotations a;
    a.path = path;
    if (!root.IsDefined() || root.IsNull())
        return a; // an empty file annotates nothing
    for (const auto &[k, v] :
         entries(root, "the annotations", {"indirect_calls", "recursion", "roots", "interrupts"})) {
        const std::string key = k.Scalar();
        if (key == "roots") {
            a.roots = names(v, "roots");
        } else if (key == "indirect_calls") {
            if (!v.IsSequence())
                throw Bad(v.Mark(), "indirect_calls must be a list");
            for (const YAML::Node &e : v) {
                IndirectCallees ic;
                ic.at = position(e);
                bool have_function = false, have_callees = false;
                for (const auto &[ek, ev] :
                     entries(e, "an indirect call", {"function", "address", "callees"})) {
                    const std::string f = ek.Scalar();
                    if (f == "function") {
                        ic.function = name(ev, "function");
                        have_function = true;
                    } else if (f == "address") {
                        // An optional 32-bit address. Without it, apply_indirect matches every
                        // indirect site of the function.
                        ic.address = uint32_t(number(ev, "address", 0, UINT32_MAX));
                    } else {
                        ic.callees = names(ev, "callees");
                        have_callees = true;
                    }
                }
                // When both parts are missing, the message asks for the function first.
                if (!have_function || !have_callees)
                    throw Bad(e.Mark(), std::string("an indirect call needs ") +
                                            (have_function ? "callees" : "a function"));
                a.indirect_calls.push_back(std::move(ic));
            }
        } else if (key == "recursion") {
            if (!v.IsSequence())
                throw Bad(v.Mark(), "recursion must be a list");
            for (const YAML::Node &e : v) {
                RecursionBound rb;
                bool have_function = false, have_depth = false;
                for (const auto &[ek, ev] : entries(e, "a recursion", {"function", "max_depth"})) {
                    if (ek.Scalar() == "function") {
                        rb.function = name(ev, "function");
                        have_function = true;
                    } else {
                        // The lower bound of 1 keeps bound − 1 in the analysis at zero or more.
                        rb.max_depth = number(ev, "max_depth", 1, 1000000);
                        have_depth = true;
                    }
                }
                if (!have_function || !have_depth)
                    throw Bad(e.Mark(), std::string("a recursion needs ") +
                                            (have_function ? "max_depth" : "a function"));
                a.recursion.push_back(std::move(rb));
            }
        } else {
            // Having the key, even with a null value, counts as annotated nesting. The analysis
            // then reports each unlisted handler.
            a.has_interrupts = true;
            if (v.IsNull())
                continue;
            // Each key is a handler name. Its value may only hold `preempts`, the handlers it may
            // interrupt.
            for (const auto &[hk, hv] : entries(v, "interrupts", {})) {
                InterruptHandler h;
                h.handler = name(hk, "an interrupt handler");
                for (const auto &[pk, pv] : entries(hv, "an interrupt handler", {"preempts"}))
                    h.preempts = names(pv, "preempts");
                a.interrupts.push_back(std::move(h));
            }
        }
    }
    return a;
}

} // namespace

// Produces the "path:line:column: " prefix that analysis messages put before annotation errors and
// notes.
std::string Annotations::where(const Position &p) const {
    return path + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": ";
}

Expected<Annotations> parse_annotations(const std::string &path, const std::string &text) {
    // YAML marks count from zero, so both line and column get +1 here.
    auto at = [&](const YAML::Mark &m) {
        return path + ":" + std::to_string(m.line + 1) + ":" + std::to_string(m.column + 1) + ": ";
    };
    try {
        // Shape errors from this file (Bad) and parse errors from yaml-cpp both become an Error,
        // with the position.
        return read(path, YAML::Load(text));
    } catch (const Bad &b) {
        return Error::message(at(b.mark) + b.what());
    } catch (const YAML::Exception &e) {
        return Error::message(at(e.mark) + e.msg);
    }
}

Expected<Annotations> load_annotations(const std::string &path) {
    constexpr size_t kMaxSize = 1 << 20;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return Error::message(path + ": cannot open: " + std::strerror(errno));
    // Reads at most one byte beyond the limit. Getting that extra byte shows the file is too
    // large, without reading the rest of it.
    std::string text(kMaxSize + 1, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Hitting end of file sets only failbit, which is expected here. Only bad() is a read error.
    if (f.bad())
        return Error::message(path + ": cannot read");
    text.resize(static_cast<size_t>(f.gcount()));
    if (text.size() > kMaxSize)
        return Error::message(path + ": larger than an annotations file can be (1 MiB)");
    return parse_annotations(path, text);
}

} // namespace sextant::stack
