// The Stack tab's data.  Functions are rows of scalars (the table may hold
// tens of thousands); roots and their deepest paths refer to them by index.
#include "report/stack_data.h"

#include <map>

#include "stack/analysis.h"
#include "stack/read.h"
#include "stack/summary.h"

namespace sextant::report {
namespace {

using sextant::Expected;

// Flag bits of a function row and a root.
enum : int {
    // Flags combine by OR, so one int carries any mix; a function that is both dynamic and
    // unbounded gets 1 | 4 = 5.
    kDynamic = 1,
    kUnbalanced = 2,
    kUnbounded = 4,
    kIncomplete = 8,
    kInterrupt = 16,
};

// Both incomplete and undecodable set kIncomplete, so the page cannot tell those two cases apart.
int flags_of(const stack::Function &f) {
    return (f.dynamic ? kDynamic : 0) | (f.unbalanced ? kUnbalanced : 0) |
           (f.unbounded ? kUnbounded : 0) | (f.incomplete || f.undecodable ? kIncomplete : 0) |
           (f.interrupt_handler ? kInterrupt : 0);
}

json::Element number_or_null(const std::optional<uint64_t> &v) {
    return v ? json::Element(json::Number(*v)) : json::Element(json::Null());
}

json::Array indexes(const std::vector<uint32_t> &v) {
    json::Array a;
    for (uint32_t i : v)
        a.insert(json::Number(i));
    return a;
}

// The same depth goes out both in the analysis's units and in words converted by a.words, with
// whether it is known.
json::Object depth(const stack::Analysis &a, int64_t units, bool known) {
    json::Object o;
    o.emplace("units", json::Number(units));
    o.emplace("words", json::Number(a.words(units)));
    o.emplace("known", json::Boolean(known));
    return o;
}

// A read failure passes through unchanged; otherwise the analysis runs in place with the notes,
// and its error replaces the result, so callers check one Expected for both steps.
Expected<stack::Analysis> analysed(Expected<stack::Analysis> a, const stack::Annotations &notes) {
    if (!a)
        return a.error();
    if (sextant::Status s = stack::analyse(*a, notes, {}); !s)
        return s.error();
    return a;
}

// Emits one positional row per function in a.functions order, so a row's position is the index
// used by callers, callees, roots and path steps: [name, start, frame, worst, worst_known, flags,
// callers, callees, why].
json::Array function_rows(const stack::Analysis &a) {
    json::Array rows;
    for (const stack::Function &f : a.functions) {
        json::Array r;
        r.insert(json::String(f.name));
        r.insert(json::Number(f.start));
        r.insert(json::Number(f.frame));
        r.insert(json::Number(f.worst));
        r.insert(json::Boolean(f.worst_known));
        r.insert(json::Number(flags_of(f)));
        r.insert(indexes(f.callers));
        r.insert(indexes(f.callees));
        std::string why;
        // Reasons are gathered only for flagged functions and joined with "; ", so reasons "a" and
        // "b" give "a; b", and an unflagged row gets "".
        if (f.flagged())
            for (const std::string &s : stack::own_reasons(a, f))
                why += (why.empty() ? "" : "; ") + s;
        r.insert(json::String(why));
        rows.insert(std::move(r));
    }
    return rows;
}

// Each step becomes [function index, depth, call address or null, tail, frames or null], and
// frames is written only for a step marked as recursion.
json::Array path_of(const stack::Root &root) {
    json::Array path;
    for (const stack::PathStep &p : root.path) {
        json::Array s;
        s.insert(json::Number(p.function));
        s.insert(json::Number(p.depth));
        s.insert(p.call_address ? json::Element(json::Number(*p.call_address))
                                : json::Element(json::Null()));
        s.insert(json::Boolean(p.tail));
        s.insert(number_or_null(p.recursion ? std::optional<uint64_t>(p.frames) : std::nullopt));
        path.insert(std::move(s));
    }
    return path;
}

} // namespace

StackPart stack_part(const sextant::ObjectFile &image, const std::string &name,
                     const std::optional<std::string> &old, const stack::Annotations &notes,
                     std::vector<std::string> &warnings) {
    StackPart part;
    json::Object o;
    Expected<stack::Analysis> now = analysed(stack::read_image(image, name), notes);
    // If the current image cannot be analysed, the part holds only "error", and worked_out is not
    // set.
    if (!now) {
        warnings.push_back("stack not worked out: " + now.error().text());
        o.emplace("error", json::String(now.error().text()));
        part.json = std::move(o);
        return part;
    }
    const stack::Analysis &a = *now;
    for (const std::string &n : a.notes)
        warnings.push_back(n);

    // The build before, by root as sextant-diff pairs them.
    std::map<std::string, stack::RootDepth> before;
    std::optional<std::string> old_error;
    if (old) {
        // The old image is read without the name and with the same notes. If it fails, that is
        // only a warning: old_error then keeps every root at "old": null and "same".
        Expected<stack::Analysis> was = analysed(stack::read_image(*old), notes);
        if (was) {
            for (stack::RootDepth &d : stack::root_depths(*was))
                before.emplace(d.key, std::move(d));
        } else {
            old_error = was.error().text();
            warnings.push_back("stack depths not compared: " + *old_error);
        }
    }

    const std::vector<stack::RootDepth> depths = stack::root_depths(a);
    json::Array roots;
    for (size_t i = 0; i < a.roots.size(); ++i) {
        const stack::Root &r = a.roots[i];
        const stack::Function &f = a.functions[r.function];
        // depths[i] is read as the depth of a.roots[i], so the two must stay in the same order.
        const stack::RootDepth &d = depths[i];
        part.roots.push_back({d.key, static_cast<uint64_t>(d.words), d.known, d.unknown, d.name});
        json::Object e;
        e.emplace("function", json::Number(r.function));
        json::Array why;
        for (const std::string &w : r.why)
            why.insert(json::String(w));
        e.emplace("why", std::move(why));
        e.emplace("units", json::Number(f.worst));
        e.emplace("words", json::Number(d.words));
        e.emplace("known", json::Boolean(d.known));
        e.emplace("unknown",
                  d.known ? json::Element(json::Null()) : json::Element(json::String(d.unknown)));
        // The root's own flags and those of the function that leaves it unknown.
        int flags = flags_of(f);
        // Borrows the flags of the function that makes the depth unknown, except kInterrupt, which
        // can come only from the root itself.
        if (f.unknown_via != stack::no_function)
            flags |= flags_of(a.functions[f.unknown_via]) & ~kInterrupt;
        e.emplace("flags", json::Number(flags));
        e.emplace("path", path_of(r));
        // The status stays "same" when there is no usable old build. Only a change in words or in
        // known gives "changed"; a change in units alone does not.
        const char *status = "same";
        if (old && !old_error) {
            auto it = before.find(d.key);
            if (it == before.end()) {
                e.emplace("old", json::Null());
                status = "added";
            } else {
                const stack::RootDepth &w = it->second;
                json::Object was;
                was.emplace("units", json::Number(w.units));
                was.emplace("words", json::Number(w.words));
                was.emplace("known", json::Boolean(w.known));
                e.emplace("old", std::move(was));
                if (w.words != d.words || w.known != d.known)
                    status = "changed";
                // Erasing matched roots leaves in before only the roots that the old build alone
                // has.
                before.erase(it);
            }
        } else {
            e.emplace("old", json::Null());
        }
        e.emplace("status", json::String(status));
        roots.insert(std::move(e));
    }
    // Roots only the build before has.
    json::Array removed;
    // The leftovers become removed_roots, in key order because std::map sorts them.
    for (const auto &[name, w] : before) {
        json::Object e;
        e.emplace("name", json::String(name));
        e.emplace("units", json::Number(w.units));
        e.emplace("words", json::Number(w.words));
        e.emplace("known", json::Boolean(w.known));
        removed.insert(std::move(e));
    }

    // A null "error" tells the page that the stack was worked out.
    o.emplace("error", json::Null());
    o.emplace("old_error",
              old_error ? json::Element(json::String(*old_error)) : json::Element(json::Null()));
    o.emplace("units_per_word", json::Number(a.units_per_word));
    // The whole system's depth carries the list of what keeps it unknown.
    json::Object sys = depth(a, a.system.depth, a.system.known);
    json::Array unknown;
    for (const std::string &u : a.system.unknown)
        unknown.insert(json::String(u));
    sys.emplace("unknown", std::move(unknown));
    o.emplace("system", std::move(sys));
    o.emplace("roots", std::move(roots));
    o.emplace("removed_roots", std::move(removed));
    o.emplace("functions", function_rows(a));
    part.json = std::move(o);
    // worked_out is set only on this path, after the whole document is built.
    part.worked_out = true;
    return part;
}

} // namespace sextant::report
