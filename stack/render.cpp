// Text and JSON of a stack analysis.  Every figure that is not known is
// shown as a lower bound ("at least N") next to what keeps it unknown.
#include "stack/render.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <sstream>

#include "diff/render.h"
#include "stack/analysis.h"
#include "json/elements.h"
#include "json/writer.h"

namespace sextant::stack {
namespace {

// Puts sep only between consecutive pieces, so an empty list gives an empty string and {"a", "b"}
// with the default gives "a, b".
std::string joined(const std::vector<std::string> &v, const char *sep = ", ") {
    std::string out;
    for (const std::string &s : v)
        out += (out.empty() ? "" : sep) + s;
    return out;
}

// Turns function indices into their names, kept in the given order and comma-joined. Each index
// must be valid in a.functions.
std::string names_of(const Analysis &a, const std::vector<uint32_t> &fs) {
    std::vector<std::string> v;
    for (uint32_t f : fs)
        v.push_back(a.functions[f].name);
    return joined(v);
}

// A known figure prints bare and an unknown one prints as a lower bound, so figure(40, false)
// gives "at least 40".
std::string figure(int64_t v, bool known) {
    return (known ? "" : "at least ") + std::to_string(v);
}

// The labels come in a fixed order. Incomplete and undecodable share one label, so it appears once
// even when both are set.
std::vector<std::string> flags_of(const Function &f) {
    std::vector<std::string> v;
    if (f.dynamic)
        v.push_back("dynamic");
    if (f.unbalanced)
        v.push_back("unbalanced");
    if (f.unbounded)
        v.push_back("unbounded");
    if (f.incomplete || f.undecodable)
        v.push_back("incomplete");
    if (f.interrupt_handler)
        v.push_back("interrupt handler");
    return v;
}

// Why a figure is unknown: the function it hangs on and that function's own
// reasons.
std::string unknown_text(const Analysis &a, const Function &f) {
    // Returns nothing when the worst case is known or when no function was recorded as the cause.
    if (f.worst_known || f.unknown_via == no_function)
        return "";
    const Function &via = a.functions[f.unknown_via];
    // A function that is itself the cause gets no "via" prefix. Otherwise the culprit is named
    // first, as in "via dispatch: reason one; reason two".
    std::string out = (&via == &f ? "" : "via " + via.name + ": ");
    return out + joined(own_reasons(a, via), "; ");
}

// Every kind not listed falls to the default, which names a jump to no function.
const char *kind_name(OpenSite::Kind k) {
    switch (k) {
    case OpenSite::Kind::indirect_call:
        return "indirect call";
    case OpenSite::Kind::indirect_jump:
        return "indirect jump";
    case OpenSite::Kind::call_elsewhere:
        return "call to no function";
    default:
        return "jump to no function";
    }
}

// Collects the roots whose why list holds the exact text "no direct caller", in root order, for
// the last section of each output.
std::vector<uint32_t> no_direct_caller(const Analysis &a) {
    std::vector<uint32_t> v;
    for (const Root &r : a.roots)
        for (const std::string &w : r.why)
            if (w == "no direct caller")
                v.push_back(r.function);
    return v;
}

} // namespace

// Sections come in a fixed order: header, system worst case, roots, one deepest path per root,
// functions, cycles, unresolved sites, and roots with no direct caller. Each section header states
// its count even when it is zero. The roots, functions and unresolved tables are drawn only when
// they have rows.
std::string render_text(const Analysis &a) {
    using diff::Table;
    std::string out = "sextant-stack: " + a.file + "\n";
    out += "Variant " + a.variant + "; depths in words and in address units of data memory (" +
           std::to_string(a.units_per_word) + " per word)\n";

    const System &s = a.system;
    out += "\nSystem worst case: ";
    // a.words converts address units to words. The unknown case marks both figures as lower bounds
    // with a single "at least".
    if (s.known)
        out += std::to_string(a.words(s.depth)) + " words (" + std::to_string(s.depth) + " units)";
    else
        out += "unknown (at least " + std::to_string(a.words(s.depth)) + " words, " +
               std::to_string(s.depth) + " units)";
    // no_function means no task root was chosen and prints "none". Otherwise the root's name is
    // shown with its depth, marked as a bound when it is not known.
    out += "\n  deepest task root: " + (s.deepest_task == no_function
                                            ? std::string("none")
                                            : a.functions[s.deepest_task].name + ", " +
                                                  figure(s.task_depth, s.task_known) + " units");
    out += "\n  interrupts: " + figure(s.interrupt_depth, s.interrupts_known) + " units";
    // The functions in s.nesting are listed by name in parentheses after the interrupt figure.
    if (!s.nesting.empty())
        out += " (" + names_of(a, s.nesting) + ")";
    out += "\n";
    // Each reason the system figure is unknown gets its own indented line.
    for (const std::string &u : s.unknown)
        out += "  unknown: " + u + "\n";

    out += "\nRoots (" + std::to_string(a.roots.size()) + ")\n";
    if (!a.roots.empty()) {
        Table t{{"root", "address", "worst words", "worst units", "why", "unknown"}};
        for (const Root &r : a.roots) {
            const Function &f = a.functions[r.function];
            // Words and units share one known flag, so they read as bounds together.
            t.push_back({f.name, hex(f.start), figure(a.words(f.worst), f.worst_known),
                         figure(f.worst, f.worst_known), joined(r.why), unknown_text(a, f)});
        }
        diff::put_table(out, t);
    }
    for (const Root &r : a.roots) {
        const Function &f = a.functions[r.function];
        out +=
            "\nDeepest path from " + f.name + " (" + figure(f.worst, f.worst_known) + " units)\n";
        Table t{{"function", "frame", "depth here", "call at", "how", "total"}};
        // total is a running sum of each step's depth, so the last row shows the whole path:
        // depths 4, 6 and 2 give totals 4, 10 and 12.
        int64_t total = 0;
        for (const PathStep &p : r.path) {
            const Function &g = a.functions[p.function];
            total += p.depth;
            // A step with a call address was entered by a call or a tail jump. A step without one
            // is labelled as the function's own frame.
            std::string how = p.call_address ? (p.tail ? "tail jump" : "call") : "own frame";
            // A recursion step replaces that label with the extra frames taken and the per-frame
            // bound of its cycle, so g.cycle must index a.cycles here.
            if (p.recursion)
                how = "recursion: " + std::to_string(p.frames) + " more frames of at most " +
                      std::to_string(a.cycles[g.cycle].per_frame);
            t.push_back({g.name, std::to_string(g.frame), std::to_string(p.depth),
                         p.call_address ? hex(*p.call_address) : "-", how, std::to_string(total)});
        }
        diff::put_table(out, t);
    }

    out += "\nFunctions (" + std::to_string(a.functions.size()) + ")\n";
    if (!a.functions.empty()) {
        Table t{{"function", "address", "frame", "worst", "callers", "callees", "flags"}};
        // Worst is shown as a bound when it is unknown. Callers and callees come out as name lists
        // in stored order.
        for (const Function &f : a.functions)
            t.push_back({f.name, hex(f.start), std::to_string(f.frame),
                         figure(f.worst, f.worst_known), names_of(a, f.callers),
                         names_of(a, f.callees), joined(flags_of(f))});
        diff::put_table(out, t);
    }

    out += "\nCycles (" + std::to_string(a.cycles.size()) + ")\n";
    // A bound caps how many of the cycle's frames can be live at once. A cycle without one is
    // printed as unbounded.
    for (const Cycle &c : a.cycles)
        out += "  " + names_of(a, c.functions) + ": " +
               (c.bound ? "at most " + std::to_string(*c.bound) + " frames at once"
                        : std::string("unbounded")) +
               "\n";

    // Open sites are counted first so the header can state the total before any row.
    size_t n_open = 0;
    for (const Function &f : a.functions)
        n_open += f.open.size();
    out += "\nUnresolved calls and jumps (" + std::to_string(n_open) + ")\n";
    if (n_open) {
        Table t{{"function", "at", "kind", "through / to", "callees"}};
        for (const Function &f : a.functions)
            for (const OpenSite &o : f.open) {
                std::string callees = "unknown";
                // A resolved site lists as its callees the annotated call sites at the same
                // address. A site left open shows "unknown".
                if (o.resolved) {
                    std::vector<std::string> v;
                    for (const CallSite &c : f.calls)
                        if (c.annotated && c.address == o.address)
                            v.push_back(a.functions[c.callee].name);
                    callees = joined(v) + " (annotated)";
                }
                // reg_name is a C string. A non-empty one means the transfer goes through that
                // register; otherwise the fixed target address is printed.
                t.push_back({f.name, hex(o.address), kind_name(o.kind),
                             *o.reg_name ? std::string(o.reg_name) : hex(o.target), callees});
            }
        diff::put_table(out, t);
    }

    // Roots are named on the header line itself, or the line ends after the count when there are
    // none.
    const std::vector<uint32_t> orphans = no_direct_caller(a);
    out += "\nNo direct caller (" + std::to_string(orphans.size()) + ")";
    out += orphans.empty() ? "\n" : ": " + names_of(a, orphans) + "\n";
    return out;
}

namespace {

// Maps an index to its name, with no_function written as JSON null.
json::Element name_or_null(const Analysis &a, uint32_t f) {
    return f == no_function ? json::Element(json::Null())
                            : json::Element(json::String(a.functions[f].name));
}

json::Array name_list(const Analysis &a, const std::vector<uint32_t> &fs) {
    json::Array v;
    for (uint32_t f : fs)
        v.insert(json::String(a.functions[f].name));
    return v;
}

json::Array string_list(const std::vector<std::string> &ss) {
    json::Array v;
    for (const std::string &s : ss)
        v.insert(json::String(s));
    return v;
}

// Adds known, units and words to o. Words is computed from the units via a.words, so the two
// agree.
void depth_members(json::Object &o, const Analysis &a, int64_t units, bool known) {
    o.emplace("known", json::Boolean(known));
    o.emplace("units", json::Number(units));
    o.emplace("words", json::Number(a.words(units)));
}

// Event helpers for the producers.
void put_name_or_null(json::Sink &k, const Analysis &a, uint32_t f) {
    if (f == no_function)
        k.put_null();
    else
        k.put_string(a.functions[f].name);
}

// Writes one object with known, units, words and unknown_via, the last null when no culprit was
// recorded. The caller must have emitted the member name first.
void put_worst(json::Sink &k, const Analysis &a, const Function &f) {
    k.begin_object();
    k.name("known");
    k.put_boolean(f.worst_known);
    k.name("units");
    k.put_number(f.worst);
    k.name("words");
    k.put_number(a.words(f.worst));
    k.name("unknown_via");
    put_name_or_null(k, a, f.unknown_via);
    k.end_object();
}

// Emits an array of names for function indices, in the given order.
void put_names(json::Sink &k, const Analysis &a, const std::vector<uint32_t> &fs) {
    k.begin_array();
    for (uint32_t f : fs)
        k.put_string(a.functions[f].name);
    k.end_array();
}

// Streams the roots array straight into the writer's sink instead of building elements. It holds a
// reference, so the Analysis must stay alive until the document is written.
class RootsJson : public json::Producer {
  public:
    explicit RootsJson(const Analysis &a) : a_(a) {}
    void produce(json::Sink &k) const override {
        k.begin_array();
        // Each root becomes an object of function, why, worst and path. Every k.name call must be
        // followed by exactly one value or container.
        for (const Root &r : a_.roots) {
            const Function &f = a_.functions[r.function];
            k.begin_object();
            k.name("function");
            k.put_string(f.name);
            k.name("why");
            k.begin_array();
            for (const std::string &w : r.why)
                k.put_string(w);
            k.end_array();
            k.name("worst");
            put_worst(k, a_, f);
            k.name("path");
            k.begin_array();
            for (const PathStep &p : r.path) {
                k.begin_object();
                k.name("function");
                k.put_string(a_.functions[p.function].name);
                k.name("units");
                k.put_number(p.depth);
                k.name("call_address");
                // call_address and recursion_frames are null for steps without a call site or
                // without recursion, so both fields are present in every step.
                if (p.call_address)
                    k.put_number(*p.call_address);
                else
                    k.put_null();
                k.name("tail");
                k.put_boolean(p.tail);
                k.name("recursion_frames");
                if (p.recursion)
                    k.put_number(p.frames);
                else
                    k.put_null();
                k.end_object();
            }
            k.end_array();
            k.end_object();
        }
        k.end_array();
    }

  private:
    const Analysis &a_;
};

// Streams one object per function, in the order of a.functions, with its flags, reasons,
// neighbours and call sites.
class FunctionsJson : public json::Producer {
  public:
    explicit FunctionsJson(const Analysis &a) : a_(a) {}
    void produce(json::Sink &k) const override {
        k.begin_array();
        for (const Function &f : a_.functions) {
            k.begin_object();
            k.name("name");
            k.put_string(f.name);
            k.name("address");
            k.put_number(f.start);
            k.name("end");
            k.put_number(f.end);
            k.name("section");
            k.put_string(f.section);
            k.name("frame_units");
            k.put_number(f.frame);
            k.name("worst");
            put_worst(k, a_, f);
            k.name("flags");
            k.begin_object();
            // These are the same five flags as the text output, with incomplete and undecodable
            // folded into one, but here each is written as true or false.
            const std::pair<const char *, bool> flags[] = {
                {"dynamic", f.dynamic},
                {"unbalanced", f.unbalanced},
                {"unbounded", f.unbounded},
                {"incomplete", f.incomplete || f.undecodable},
                {"interrupt_handler", f.interrupt_handler}};
            for (const auto &[name, on] : flags) {
                k.name(name);
                k.put_boolean(on);
            }
            k.end_object();
            k.name("reasons");
            k.begin_array();
            // Reasons are listed only for a flagged function; any other function gets an empty
            // array.
            if (f.flagged())
                for (const std::string &r : own_reasons(a_, f))
                    k.put_string(r);
            k.end_array();
            k.name("callers");
            put_names(k, a_, f.callers);
            k.name("callees");
            put_names(k, a_, f.callees);
            k.name("calls");
            k.begin_array();
            for (const CallSite &c : f.calls) {
                k.begin_object();
                k.name("address");
                k.put_number(c.address);
                k.name("callee");
                k.put_string(a_.functions[c.callee].name);
                k.name("depth_units");
                k.put_number(c.depth);
                k.name("tail");
                k.put_boolean(c.tail);
                k.name("annotated");
                k.put_boolean(c.annotated);
                k.end_object();
            }
            k.end_array();
            k.end_object();
        }
        k.end_array();
    }

  private:
    const Analysis &a_;
};

} // namespace

// The small sections are built as an element tree. Roots and functions are Generated entries, so
// their producers run while the writer walks the tree into s.
std::string render_json(const Analysis &a) {
    json::Object doc;
    doc.emplace("file", json::String(a.file));
    doc.emplace("variant", json::String(a.variant));
    doc.emplace("units_per_word", json::Number(a.units_per_word));
    // A missing entry address is written as null.
    doc.emplace("entry",
                a.entry ? json::Element(json::Number(*a.entry)) : json::Element(json::Null()));

    json::Object sys;
    // The system's own known, units and words sit at the top of the system object, with task and
    // interrupts as nested objects.
    depth_members(sys, a, a.system.depth, a.system.known);
    json::Object task;
    task.emplace("root", name_or_null(a, a.system.deepest_task));
    task.emplace("units", json::Number(a.system.task_depth));
    task.emplace("known", json::Boolean(a.system.task_known));
    sys.emplace("task", std::move(task));
    json::Object irq;
    irq.emplace("units", json::Number(a.system.interrupt_depth));
    irq.emplace("known", json::Boolean(a.system.interrupts_known));
    irq.emplace("nesting", name_list(a, a.system.nesting));
    sys.emplace("interrupts", std::move(irq));
    sys.emplace("unknown", string_list(a.system.unknown));
    doc.emplace("system", std::move(sys));

    // The two large tables are described to the writer as it goes rather
    // than held as trees: tens of thousands of functions on a large image.
    doc.emplace("roots", json::Generated(std::make_shared<RootsJson>(a)));
    doc.emplace("functions", json::Generated(std::make_shared<FunctionsJson>(a)));

    json::Array cycles;
    for (const Cycle &c : a.cycles) {
        json::Object o;
        o.emplace("functions", name_list(a, c.functions));
        o.emplace("bound",
                  c.bound ? json::Element(json::Number(*c.bound)) : json::Element(json::Null()));
        cycles.insert(std::move(o));
    }
    doc.emplace("cycles", std::move(cycles));

    json::Array open;
    for (const Function &f : a.functions)
        for (const OpenSite &s : f.open) {
            json::Object o;
            o.emplace("function", json::String(f.name));
            o.emplace("address", json::Number(s.address));
            o.emplace("kind", json::String(kind_name(s.kind)));
            // Exactly one of register and target is set: the register name when the transfer goes
            // through one, otherwise the target address.
            o.emplace("register", *s.reg_name ? json::Element(json::String(s.reg_name))
                                              : json::Element(json::Null()));
            o.emplace("target", *s.reg_name ? json::Element(json::Null())
                                            : json::Element(json::Number(s.target)));
            o.emplace("depth_units", json::Number(s.depth));
            // resolved is kept as a plain flag. The text table instead looks up the annotated
            // callees.
            o.emplace("resolved", json::Boolean(s.resolved));
            open.insert(std::move(o));
        }
    doc.emplace("unresolved", std::move(open));
    doc.emplace("no_direct_caller", name_list(a, no_direct_caller(a)));

    std::ostringstream s;
    json::Writer::write(doc, s);
    s << "\n";
    return s.str();
}

} // namespace sextant::stack
