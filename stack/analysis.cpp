// Graph and figures.  Worst cases are worked out one strongly connected
// component at a time, callees first (Tarjan's order), so the whole graph is
// one linear pass; recursion is a component with more than one function or a
// function that calls itself.
#include "stack/analysis.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

namespace sextant::stack {
namespace {

// Maps each function name to its index. A name that occurs more than once maps to `ambiguous`, so
// a lookup can tell "no such function" apart from "several functions".
class Names {
  public:
    // try_emplace keeps the first index, and any later duplicate overwrites it with `ambiguous`.
    // For example, functions f, g, f give f → ambiguous and g → 1.
    explicit Names(const Analysis &a) {
        for (uint32_t i = 0; i < a.functions.size(); ++i) {
            auto [it, fresh] = index_.try_emplace(a.functions[i].name, i);
            if (!fresh)
                it->second = ambiguous;
        }
    }
    // Lookup for a name taken from the annotations. Both errors start with the annotation's file
    // position from notes.where.
    Expected<uint32_t> find(const Annotations &notes, const Named &n) const {
        auto it = index_.find(n.name);
        if (it == index_.end())
            return Error::message(notes.where(n.at) + "no function `" + n.name + "' in the image");
        if (it->second == ambiguous)
            return Error::message(notes.where(n.at) + "several functions are called `" + n.name +
                                  "'");
        return it->second;
    }
    // Lookup for a --root name from the command line. It has the same three outcomes, but the
    // messages name the option instead of a file position.
    Expected<uint32_t> find(const std::string &name) const {
        auto it = index_.find(name);
        if (it == index_.end())
            return Error::message("--root: no function `" + name + "' in the image");
        if (it->second == ambiguous)
            return Error::message("--root: several functions are called `" + name + "'");
        return it->second;
    }

  private:
    // The marker has the same value as no_function, which the rest of this file also uses to mean
    // "no function".
    static constexpr uint32_t ambiguous = no_function;
    std::unordered_map<std::string, uint32_t> index_;
};

// Sets the fourth field of the CallSites that apply_indirect adds, which deepest_path later reads
// as `tail`.
bool is_jump(OpenSite::Kind k) {
    return k == OpenSite::Kind::indirect_jump || k == OpenSite::Kind::jump_elsewhere;
}

// For each indirect_calls entry, resolves the function and all callee names, then marks the
// matching open sites resolved and adds one CallSite per callee, at the site's address and depth.
// The first bad name returns an error for the whole analysis. An entry that matches no site only
// adds a note.
Status apply_indirect(Analysis &a, const Annotations &notes, const Names &names) {
    for (const IndirectCallees &ic : notes.indirect_calls) {
        auto f = names.find(notes, ic.function);
        if (!f)
            return f.error();
        // All callees are resolved before any site is touched, so an entry with a bad name changes
        // nothing in this function.
        std::vector<uint32_t> callees;
        for (const Named &n : ic.callees) {
            auto c = names.find(notes, n);
            if (!c)
                return c.error();
            callees.push_back(*c);
        }
        Function &fn = a.functions[*f];
        bool matched = false;
        // With an address, only the site at that address matches, whatever its kind. Without one,
        // every indirect call and indirect jump of the function matches.
        for (OpenSite &s : fn.open) {
            if (ic.address ? s.address != *ic.address
                           : s.kind != OpenSite::Kind::indirect_call &&
                                 s.kind != OpenSite::Kind::indirect_jump)
                continue;
            matched = true;
            // A resolved site is skipped when analyse sets `incomplete` and in own_reasons. For
            // example, two callees on one site give two edges with the same address and depth.
            s.resolved = true;
            for (uint32_t c : callees)
                fn.calls.push_back({s.address, c, s.depth, is_jump(s.kind), true});
        }
        if (!matched)
            a.notes.push_back(notes.where(ic.at) +
                              (ic.address ? "no call or jump at " + hex(*ic.address) + " in "
                                          : "no indirect call or jump in ") +
                              fn.name);
    }
    return {};
}

// Tarjan's algorithm without recursion (call chains of the benchmark image
// run thousands deep).  Components come out callees first.
std::vector<std::vector<uint32_t>> components(const Analysis &a) {
    const uint32_t n = uint32_t(a.functions.size());
    // index is the discovery number, where no_function means unvisited. low is the smallest
    // discovery number reachable through the current stack.
    std::vector<uint32_t> index(n, no_function), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<uint32_t> stack;
    std::vector<std::vector<uint32_t>> out;
    // An explicit frame replaces the recursive call: `next` is the position of the next out-edge
    // of `v` still to try.
    struct Frame {
        uint32_t v;
        size_t next;
    };
    std::vector<Frame> frames;
    uint32_t counter = 0;
    for (uint32_t root = 0; root < n; ++root) {
        if (index[root] != no_function)
            continue;
        frames.push_back({root, 0});
        while (!frames.empty()) {
            Frame &fr = frames.back();
            const uint32_t v = fr.v;
            // A function is numbered only on the first pass over its frame. Later passes resume at
            // fr.next.
            if (fr.next == 0 && index[v] == no_function) {
                index[v] = low[v] = counter++;
                stack.push_back(v);
                on_stack[v] = true;
            }
            const std::vector<uint32_t> &out_edges = a.functions[v].callees;
            // Takes one edge per pass. An unvisited callee gets its own frame, and this frame
            // resumes after it. A callee on the stack lowers low[v]. A callee that is already
            // finished and off the stack belongs to another component and is ignored.
            if (fr.next < out_edges.size()) {
                const uint32_t w = out_edges[fr.next++];
                if (index[w] == no_function)
                    frames.push_back({w, 0});
                else if (on_stack[w])
                    low[v] = std::min(low[v], index[w]);
                continue;
            }
            // v is the root of its component: everything above it on the stack, and v itself,
            // forms the component. For example, with f0 → f1 → f0, f1 gets low 0 from the edge
            // back, so the pop happens at f0 and gives {0, 1}.
            if (low[v] == index[v]) {
                std::vector<uint32_t> c;
                uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    c.push_back(w);
                } while (w != v);
                // Sorted, so figures_of_cycle can binary_search it and analyse can take [0] as the
                // lowest index.
                std::sort(c.begin(), c.end());
                out.push_back(std::move(c));
            }
            // This is the step after a recursive call returns: the parent's low takes the child's
            // low.
            frames.pop_back();
            if (!frames.empty())
                low[frames.back().v] = std::min(low[frames.back().v], low[v]);
        }
    }
    return out;
}

// The first unknown callee decides the result. unknown_via passes on the function where the
// unknown figure began, so a long chain still names its source.
void note_unknown(Function &f, const Function &callee) {
    if (!callee.worst_known && f.worst_known) {
        f.worst_known = false;
        f.unknown_via = callee.unknown_via;
    }
}

// Worst case of a function on no recursion: its frame, or the largest call-site depth plus that
// callee's worst, whichever is larger. Callees are already done because components arrive callees
// first. For example, frame 16 and a call at depth 24 into a callee with worst 40 give 64.
void figures_of_single(Analysis &a, uint32_t i) {
    Function &f = a.functions[i];
    f.worst = f.frame;
    // -1 means the function's own frame is the deepest, so deepest_path ends there.
    f.worst_site = -1;
    f.worst_known = !f.flagged();
    f.unknown_via = f.worst_known ? no_function : i;
    for (size_t s = 0; s < f.calls.size(); ++s) {
        const Function &c = a.functions[f.calls[s].callee];
        const int64_t v = f.calls[s].depth + c.worst;
        if (v > f.worst) {
            f.worst = v;
            f.worst_site = int32_t(s);
        }
        note_unknown(f, c);
    }
}

// A recursion.  With a bound of N frames at once, every activation but the
// last stays at most at its deepest call into the cycle (C), and the last
// reaches at most its own frame or a call out of the cycle (E):
// (N - 1) * C + E bounds every function on it.  Without a bound the figures
// are lower bounds: one activation each.
void figures_of_cycle(Analysis &a, const std::vector<uint32_t> &members, Cycle &cycle) {
    // `members` comes sorted from components, which binary_search needs.
    auto inside = [&](uint32_t f) { return std::binary_search(members.begin(), members.end(), f); };
    // c_max is the deepest call into the cycle. e_max is the largest member figure computed from
    // its frame and its calls out of the cycle only.
    int64_t c_max = 0, e_max = 0;
    uint32_t deepest = no_function;
    bool known = cycle.bound.has_value();
    // An unbounded cycle is unknown from the start, and it names its lowest-index member unless
    // something earlier already sets via.
    uint32_t via = cycle.bound ? no_function : members[0];
    for (uint32_t i : members) {
        Function &f = a.functions[i];
        f.unbounded = !cycle.bound;
        f.worst = f.frame;
        f.worst_site = -1;
        for (size_t s = 0; s < f.calls.size(); ++s) {
            const CallSite &site = f.calls[s];
            // Calls into the cycle count only toward c_max. This keeps f.worst at one activation,
            // which is the lower bound left when there is no bound.
            if (inside(site.callee)) {
                c_max = std::max(c_max, site.depth);
                continue;
            }
            const Function &c = a.functions[site.callee];
            if (site.depth + c.worst > f.worst) {
                f.worst = site.depth + c.worst;
                f.worst_site = int32_t(s);
            }
            if (!c.worst_known && via == no_function)
                via = c.unknown_via;
        }
        // The first member always sets deepest. On a tie, the earlier member is kept.
        // cycle.deepest is where deepest_path continues after the recursion step.
        if (f.worst > e_max || deepest == no_function) {
            e_max = f.worst;
            deepest = i;
        }
        // A member's own flags make the whole cycle unknown, named through that member when
        // nothing before it did so.
        const bool own = f.dynamic || f.unbalanced || f.incomplete || f.undecodable;
        if (own && via == no_function)
            via = i;
    }
    known = known && via == no_function;
    cycle.per_frame = c_max;
    cycle.deepest = deepest;
    for (uint32_t i : members) {
        Function &f = a.functions[i];
        // Every member gets the same figure. For example, bound 3, c_max 32 and e_max 100 give 2 ×
        // 32 + 100 = 164. max_depth is at least 1, so the multiplier is never negative.
        if (cycle.bound)
            f.worst = int64_t(*cycle.bound - 1) * c_max + e_max;
        f.worst_known = known;
        // All members share one unknown_via, so a report names the same source for the whole
        // cycle.
        f.unknown_via = known ? no_function : via != no_function ? via : i;
    }
}

// slot maps a function index to its place in a.roots. A function wanted for several reasons
// therefore becomes one root with each reason listed once, and roots keep the order of their first
// request.
void add_root(Analysis &a, std::vector<uint32_t> &slot, uint32_t f, const char *why) {
    if (slot[f] == no_function) {
        slot[f] = uint32_t(a.roots.size());
        a.roots.push_back({f, {}, {}});
    }
    std::vector<std::string> &w = a.roots[slot[f]].why;
    if (std::find(w.begin(), w.end(), why) == w.end())
        w.push_back(why);
}

// Follows worst_site from the root until it reaches a function whose own frame is deepest. The
// `seen` check ends the walk if a function comes back.
std::vector<PathStep> deepest_path(const Analysis &a, uint32_t root) {
    std::vector<PathStep> path;
    std::vector<uint32_t> seen, cycles_seen;
    uint32_t f = root;
    while (f != no_function) {
        if (std::find(seen.begin(), seen.end(), f) != seen.end())
            break;
        seen.push_back(f);
        const uint32_t c = a.functions[f].cycle;
        // On first entering a bounded cycle, adds one recursion step for the other bound − 1
        // activations at per_frame each, then continues at the cycle's deepest member. This
        // mirrors (N − 1) × C + E: for example, bound 3 and per_frame 32 give a step of depth 64
        // with 2 frames.
        if (c != no_function && a.cycles[c].bound &&
            std::find(cycles_seen.begin(), cycles_seen.end(), c) == cycles_seen.end()) {
            // Entering a bounded recursion: its other activations first, then
            // the member that goes deepest on its own.
            const Cycle &cy = a.cycles[c];
            cycles_seen.push_back(c);
            PathStep rec{f, int64_t(*cy.bound - 1) * cy.per_frame, std::nullopt, false};
            rec.recursion = true;
            rec.frames = *cy.bound - 1;
            path.push_back(rec);
            f = cy.deepest;
            seen.clear(); // the deepest member may be the one entered
            seen.push_back(f);
        }
        const Function &fn = a.functions[f];
        // Each step carries its function's frame. When the step leads on, it also takes the depth,
        // address and tail flag of the call chosen as the worst.
        PathStep step{f, fn.frame, std::nullopt, false};
        if (fn.worst_site >= 0) {
            const CallSite &s = fn.calls[size_t(fn.worst_site)];
            step.depth = s.depth;
            step.call_address = s.address;
            step.tail = s.tail;
            path.push_back(step);
            f = s.callee;
        } else {
            path.push_back(step);
            f = no_function;
        }
    }
    return path;
}

// "a, b, c" or "a, b, c and 40 more": a system of thousands of functions
// must not print thousands of names in one sentence.
std::string some_names(const Analysis &a, const std::vector<uint32_t> &fs) {
    // For example, 45 functions print as five names "and 40 more".
    constexpr size_t shown = 5;
    std::string out;
    for (size_t i = 0; i < fs.size() && i < shown; ++i)
        out += (i ? ", " : "") + a.functions[fs[i]].name;
    if (fs.size() > shown)
        out += " and " + std::to_string(fs.size() - shown) + " more";
    return out;
}

// A single function is named directly. Otherwise it gives a count and up to five names, for
// example "the worst cases of 3 task roots are unknown (a, b, c)".
std::string unknown_sentence(const Analysis &a, const std::vector<uint32_t> &fs, const char *what) {
    if (fs.size() == 1)
        return "the worst case of " + a.functions[fs[0]].name + " is unknown";
    return "the worst cases of " + std::to_string(fs.size()) + " " + what + "s are unknown (" +
           some_names(a, fs) + ")";
}

// The system figure is the deepest task root plus the deepest chain of nested handlers. A bad name
// in the interrupt annotations stores its error in `status` and returns at once.
void system_figures(Analysis &a, const Annotations &notes, const Names &names, Status &status) {
    System &sys = a.system;
    // A function counts as a handler if it is flagged as an interrupt handler, or is named as a
    // handler or as a preempted handler in the annotations.
    std::vector<bool> handler(a.functions.size(), false);
    for (uint32_t i = 0; i < a.functions.size(); ++i)
        handler[i] = a.functions[i].interrupt_handler;
    // Keyed by the preempted handler. The annotation entry that says "h preempts p" adds h under
    // p.
    std::unordered_map<uint32_t, std::vector<uint32_t>> preempted_by; // h -> who may preempt h
    std::vector<uint32_t> listed;
    for (const InterruptHandler &h : notes.interrupts) {
        auto hi = names.find(notes, h.handler);
        if (!hi) {
            status = hi.error();
            return;
        }
        handler[*hi] = true;
        listed.push_back(*hi);
        for (const Named &p : h.preempts) {
            auto pi = names.find(notes, p);
            if (!pi) {
                status = pi.error();
                return;
            }
            handler[*pi] = true;
            preempted_by[*pi].push_back(*hi);
        }
    }
    sys.task_depth = 0;
    std::vector<uint32_t> unknown_tasks, unknown_handlers;
    // Handler roots are left out of the task part. On a tie, the deepest task stays the earlier
    // root, because the comparison is strict.
    for (const Root &r : a.roots) {
        if (handler[r.function])
            continue;
        const Function &f = a.functions[r.function];
        if (f.worst > sys.task_depth || sys.deepest_task == no_function) {
            sys.task_depth = f.worst;
            sys.deepest_task = r.function;
        }
        if (!f.worst_known) {
            sys.task_known = false;
            unknown_tasks.push_back(r.function);
        }
    }
    if (!unknown_tasks.empty())
        sys.unknown.push_back(unknown_sentence(a, unknown_tasks, "task root"));
    bool known = true; // of the interrupt part
    std::vector<uint32_t> handlers;
    for (uint32_t i = 0; i < handler.size(); ++i)
        if (handler[i])
            handlers.push_back(i);
    // An `interrupts` key, even an empty one, sets has_interrupts. Then every handler it does not
    // list is reported below instead.
    if (!handlers.empty() && !notes.has_interrupts) {
        known = false;
        sys.unknown.push_back(
            "interrupt nesting is not annotated (handlers: " + some_names(a, handlers) + ")");
    }
    std::vector<uint32_t> unlisted;
    // Sorted for the binary_search below.
    std::sort(listed.begin(), listed.end());
    for (uint32_t h : handlers) {
        if (notes.has_interrupts && !std::binary_search(listed.begin(), listed.end(), h)) {
            known = false;
            unlisted.push_back(h);
        }
        if (!a.functions[h].worst_known) {
            known = false;
            unknown_handlers.push_back(h);
        }
    }
    if (!unlisted.empty())
        sys.unknown.push_back("the interrupt annotations do not list " + some_names(a, unlisted));
    if (!unknown_handlers.empty())
        sys.unknown.push_back(unknown_sentence(a, unknown_handlers, "interrupt handler"));
    // deep(h): h's worst case plus the deepest chain of handlers that may
    // preempt it.  Depth-first with colours; a cycle means unbounded nesting.
    std::unordered_map<uint32_t, std::pair<int64_t, uint32_t>> deep; // value, next outward
    // 0 means not yet visited (the default from operator[]), 1 means on the current path, 2 means
    // finished.
    std::unordered_map<uint32_t, int> colour;
    bool cycle = false;
    // deep(h) is h's worst case plus the largest deep() among the handlers that may preempt it.
    // Reaching a handler still coloured 1 marks a cycle and counts that branch as 0. For example,
    // A with worst 40, preempted by B (30) and C (50), gives 90 with next C.
    auto visit = [&](auto &&self, uint32_t h) -> int64_t {
        if (colour[h] == 2)
            return deep[h].first;
        if (colour[h] == 1) {
            cycle = true;
            return 0;
        }
        colour[h] = 1;
        int64_t best = 0;
        uint32_t next = no_function;
        for (uint32_t p : preempted_by[h]) {
            const int64_t v = self(self, p);
            // `next == no_function` records the first preempter even when its value is 0, so the
            // chain is not cut short.
            if (v > best || next == no_function) {
                best = v;
                next = p;
            }
        }
        colour[h] = 2;
        deep[h] = {a.functions[h].worst + best, next};
        return deep[h].first;
    };
    sys.interrupt_depth = 0;
    uint32_t first = no_function;
    // The largest deep() is the handler that interrupts a task first. The first handler always
    // sets the result, and ties keep the earlier one.
    for (uint32_t h : handlers) {
        const int64_t v = visit(visit, h);
        if (first == no_function || v > sys.interrupt_depth) {
            sys.interrupt_depth = v;
            first = h;
        }
    }
    if (cycle) {
        known = false;
        sys.unknown.push_back("the interrupt annotations let handlers preempt each other in a "
                              "cycle: nesting without end");
    }
    // The deepest chain: the first handler interrupts a task, each next one
    // preempts the one before.
    for (uint32_t h = first, n = 0; h != no_function && n < handlers.size(); ++n) {
        // n caps the walk at the number of handlers, because a preemption cycle would otherwise
        // follow `second` forever.
        sys.nesting.push_back(h);
        h = deep[h].second;
    }
    // For example, task depth 200 and interrupt depth 90 give a system depth of 290.
    sys.depth = sys.task_depth + sys.interrupt_depth;
    sys.interrupts_known = known;
    sys.known = sys.task_known && known;
}

} // namespace

std::string hex(uint32_t v) {
    char b[16];
    // "0x" plus at most eight hex digits of a 32-bit value fits in 16 bytes with the terminator.
    snprintf(b, sizeof b, "0x%" PRIx32, v);
    return b;
}

// One sentence per cause. An unbounded recursion lists its members in index order and repeats the
// first at the end, as in "a -> b -> a". Sites resolved by annotations are skipped.
std::vector<std::string> own_reasons(const Analysis &a, const Function &f) {
    std::vector<std::string> out;
    if (f.dynamic)
        out.push_back("dynamic: SP moved by a run-time amount at " + hex(f.dynamic_at));
    if (f.unbalanced)
        out.push_back("unbalanced: returns at " + hex(f.unbalanced_at) + " with SP moved by " +
                      std::to_string(f.unbalanced_by) + " units");
    if (f.undecodable)
        out.push_back("incomplete: undecodable instruction at " + hex(f.undecodable_at));
    if (f.unbounded && f.cycle != no_function) {
        std::string names;
        for (uint32_t m : a.cycles[f.cycle].functions)
            names += a.functions[m].name + " -> ";
        out.push_back("unbounded: recursion " + names +
                      a.functions[a.cycles[f.cycle].functions[0]].name);
    }
    for (const OpenSite &s : f.open) {
        if (s.resolved)
            continue;
        std::string what;
        switch (s.kind) {
        case OpenSite::Kind::indirect_call:
            what = "call through " + std::string(s.reg_name);
            break;
        case OpenSite::Kind::indirect_jump:
            what = "jump through " + std::string(s.reg_name);
            break;
        case OpenSite::Kind::call_elsewhere:
        case OpenSite::Kind::jump_elsewhere:
            // The target is either no function's start address, or the start address of functions
            // in several sections, as `ambiguous` tells.
            what = std::string(s.kind == OpenSite::Kind::call_elsewhere ? "call to " : "jump to ") +
                   hex(s.target) +
                   (s.ambiguous ? ", the first address of functions in several sections"
                                : ", no function's first address");
            break;
        }
        out.push_back("incomplete: " + what + " at " + hex(s.address));
    }
    return out;
}

// The steps run in a fixed order, each needing the one before: indirect edges, then edge lists,
// then components, then cycles and bounds, then figures callees first, then roots, then paths,
// then system. For example, the figures read the bounds, and the paths read worst_site.
Status analyse(Analysis &a, const Annotations &notes, const std::vector<std::string> &roots) {
    const Names names(a);
    if (Status s = apply_indirect(a, notes, names); !s)
        return s;
    const uint32_t n = uint32_t(a.functions.size());

    // Edges, distinct, in address order of the callee.
    for (uint32_t i = 0; i < n; ++i) {
        // callees is deduplicated, so `callers` lists each caller once per callee. `incomplete`
        // only counts sites left unresolved after apply_indirect.
        Function &f = a.functions[i];
        for (const CallSite &s : f.calls)
            f.callees.push_back(s.callee);
        std::sort(f.callees.begin(), f.callees.end());
        f.callees.erase(std::unique(f.callees.begin(), f.callees.end()), f.callees.end());
        for (uint32_t c : f.callees)
            a.functions[c].callers.push_back(i);
        f.incomplete = std::any_of(f.open.begin(), f.open.end(),
                                   [](const OpenSite &s) { return !s.resolved; });
    }

    // Cycles and their bounds.
    const std::vector<std::vector<uint32_t>> comps = components(a);
    std::vector<uint32_t> comp_cycle(comps.size(), no_function);
    for (size_t c = 0; c < comps.size(); ++c) {
        const std::vector<uint32_t> &m = comps[c];
        // A single-function component is a recursion only when the function calls itself, found by
        // binary_search on its sorted callees.
        const Function &only = a.functions[m[0]];
        if (m.size() == 1 && !std::binary_search(only.callees.begin(), only.callees.end(), m[0]))
            continue;
        comp_cycle[c] = uint32_t(c); // renumbered below
    }
    // Cycles are numbered in address order of their first function.
    std::vector<size_t> order;
    for (size_t c = 0; c < comps.size(); ++c)
        if (comp_cycle[c] != no_function)
            order.push_back(c);
    // Cycles are numbered by the lowest index among their members. comp_cycle then maps each
    // component to that number.
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return comps[x][0] < comps[y][0]; });
    for (size_t k = 0; k < order.size(); ++k) {
        comp_cycle[order[k]] = uint32_t(k);
        a.cycles.push_back({comps[order[k]], std::nullopt});
        for (uint32_t f : comps[order[k]])
            a.functions[f].cycle = uint32_t(k);
    }
    for (const RecursionBound &rb : notes.recursion) {
        auto f = names.find(notes, rb.function);
        if (!f)
            return f.error();
        const uint32_t c = a.functions[*f].cycle;
        if (c == no_function) {
            a.notes.push_back(notes.where(rb.function.at) + rb.function.name +
                              " is on no recursion");
            continue;
        }
        // Several bounds on one cycle keep the smallest. For example, 10 on one member and 4 on
        // another give 4.
        a.cycles[c].bound = std::min(a.cycles[c].bound.value_or(UINT64_MAX), rb.max_depth);
    }

    // comps is callees first, so every call reads callee figures that are already computed.
    for (size_t c = 0; c < comps.size(); ++c) {
        if (comp_cycle[c] == no_function)
            figures_of_single(a, comps[c][0]);
        else
            figures_of_cycle(a, comps[c], a.cycles[comp_cycle[c]]);
    }

    // Roots, in address order.
    std::vector<uint32_t> slot(n, no_function);
    // Pairs of a function and the reason it is a root. Duplicates are merged by add_root.
    std::vector<std::pair<uint32_t, const char *>> wanted;
    if (a.entry_function != no_function)
        wanted.push_back({a.entry_function, "entry"});
    for (uint32_t i = 0; i < n; ++i) {
        const Function &f = a.functions[i];
        // Calls to itself are ignored, so a function that only recurses on itself is still a root.
        const bool other_caller =
            std::any_of(f.callers.begin(), f.callers.end(), [&](uint32_t c) { return c != i; });
        if (!other_caller)
            wanted.push_back({i, "no direct caller"});
        if (f.interrupt_handler)
            wanted.push_back({i, "interrupt handler"});
    }
    for (const Named &r : notes.roots) {
        auto f = names.find(notes, r);
        if (!f)
            return f.error();
        wanted.push_back({*f, "annotated"});
    }
    for (const std::string &r : roots) {
        auto f = names.find(r);
        if (!f)
            return f.error();
        wanted.push_back({*f, "command line"});
    }
    // Sorting by index gives roots in address order.
    std::sort(wanted.begin(), wanted.end(),
              [](const auto &x, const auto &y) { return x.first < y.first; });
    for (const auto &[f, why] : wanted)
        add_root(a, slot, f, why);
    for (Root &r : a.roots)
        r.path = deepest_path(a, r.function);

    // `status` stays a success unless system_figures stores an error.
    Status status;
    system_figures(a, notes, names, status);
    return status;
}

} // namespace sextant::stack
