// The call graph of a linked DSP image and the worst-case stack depth of its
// functions and roots.  Plain data: reading fills the per-function facts
// (from the decoder's effects, never from text), analysis fills the figures,
// renderers print them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sextant::stack {

inline constexpr uint32_t no_function = UINT32_MAX;

// A call or tail jump to another function, and how deep the caller's own
// stack is when it happens (address units of data memory).
struct CallSite {
    uint32_t address = 0;
    uint32_t callee = no_function;
    int64_t depth = 0;
    bool tail = false;      // a jump to the callee's first address
    bool annotated = false; // from an annotation of an indirect site
};

// A call or jump the image alone cannot resolve: through a register, or to
// an address that is no function's first address.
struct OpenSite {
    uint32_t address = 0;
    int64_t depth = 0;
    enum class Kind { indirect_call, indirect_jump, call_elsewhere, jump_elsewhere } kind{};
    const char *reg_name = ""; // indirect: the register
    uint32_t target = 0;       // elsewhere: the address
    bool resolved = false;     // an annotation names its callees
    bool ambiguous = false;    // elsewhere: the first address of functions in several sections
};

struct Function {
    std::string name;
    uint32_t start = 0, end = 0; // [start, end) in code address units
    std::string section;
    uint32_t section_index = 0; // among the image's code sections

    // Facts of its own code.
    int64_t frame = 0;              // largest running SP sum, address units
    bool interrupt_handler = false; // returns with rti
    bool dynamic = false;           // SP moved by an amount known only at run time
    bool unbalanced = false;        // SP not back to its entry value at a return
    uint32_t unbalanced_at = 0;
    int64_t unbalanced_by = 0;
    uint32_t dynamic_at = 0;
    bool undecodable = false; // a word the decoder could not read
    uint32_t undecodable_at = 0;
    std::vector<CallSite> calls;
    std::vector<OpenSite> open;

    // Graph.
    std::vector<uint32_t> callers; // distinct, by index, in address order
    std::vector<uint32_t> callees;
    uint32_t cycle = no_function; // index into Analysis::cycles
    bool unbounded = false;       // on a recursion without a bound
    bool incomplete = false;      // an open site without annotated callees

    // Figures.  `worst` counts everything known; when `worst_known` is false
    // it is only a lower bound and `unknown_via` names a function whose own
    // flags make it unknown (itself, or one it reaches).
    int64_t worst = 0;
    bool worst_known = true;
    uint32_t unknown_via = no_function;
    int32_t worst_site = -1; // index into calls of the deepest call, -1: own frame

    bool flagged() const { return dynamic || unbalanced || unbounded || incomplete || undecodable; }
};

struct Cycle {
    std::vector<uint32_t> functions; // in address order
    std::optional<uint64_t> bound;   // most frames of the cycle at once, if annotated
    int64_t per_frame = 0;           // deepest call from one function into the cycle
    uint32_t deepest = no_function;  // member with the deepest own frame or call out
};

struct PathStep {
    uint32_t function = no_function;
    int64_t depth = 0; // this function's share: depth at its call, or its frame
    std::optional<uint32_t> call_address;
    bool tail = false;
    // A bounded recursion: `frames` more activations of the cycle, each at
    // most its per_frame deep (depth = frames * per_frame).
    bool recursion = false;
    uint64_t frames = 0;
};

struct Root {
    uint32_t function = no_function;
    std::vector<std::string>
        why; // "entry", "no direct caller", "interrupt handler", "annotated", "command line"
    std::vector<PathStep> path; // the deepest path, root first
};

struct System {
    bool known = false;
    int64_t depth = 0; // task part + interrupt part, or a lower bound
    int64_t task_depth = 0;
    uint32_t deepest_task = no_function;
    int64_t interrupt_depth = 0;
    bool task_known = true, interrupts_known = true;
    std::vector<uint32_t> nesting;    // deepest chain of handlers, outermost first
    std::vector<std::string> unknown; // what keeps it from being known
};

struct Analysis {
    std::string file;
    std::string variant;
    unsigned units_per_word = 1;   // data-memory address units in a word
    std::optional<uint32_t> entry; // entry address
    uint32_t entry_function = no_function;
    std::vector<Function> functions; // by start address
    std::vector<Cycle> cycles;
    std::vector<Root> roots;
    System system;
    std::vector<std::string> notes; // annotations that matched nothing, and the like

    // Words of a depth in address units, rounded up: a stack holds whole words.
    int64_t words(int64_t units) const {
        const int64_t u = units_per_word ? units_per_word : 1;
        return units >= 0 ? (units + u - 1) / u : -((-units + u - 1) / u);
    }
};

} // namespace sextant::stack
