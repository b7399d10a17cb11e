// Fuzz target for sextant-stack's annotations: any octets are read as an
// annotations file; annotations that read are applied to a fixed call graph
// (a task, a recursion, an indirect call, two handlers).  Every outcome is a
// value: a message with a position, or figures.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stack/analysis.h"
#include "stack/annotations.h"

namespace sextant {

namespace {

stack::Analysis graph() {
    using stack::Function;
    stack::Analysis a;
    a.file = "fuzz.elf";
    a.entry = 0x10;
    a.entry_function = 0;
    auto fn = [&](const char *name, uint32_t start, int64_t frame) {
        Function f;
        f.name = name;
        f.start = start;
        f.end = start + 0x10;
        f.frame = frame;
        a.functions.push_back(f);
        return &a.functions.back();
    };
    fn("main", 0x10, 3)->calls.push_back({0x12, 1, 3, false, false});
    fn("walk", 0x20, 2)->calls.push_back({0x22, 1, 2, false, false});
    a.functions[1].open.push_back({0x24, 2, stack::OpenSite::Kind::indirect_call, "r3", 0, false});
    fn("isr", 0x30, 1)->interrupt_handler = true;
    fn("timer", 0x40, 4)->interrupt_handler = true;
    fn("main", 0x50, 1); // a static namesake: names are ambiguous
    return a;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    Expected<stack::Annotations> notes = stack::parse_annotations("fuzz.yaml", text);
    if (!notes) {
        if (notes.error().text().rfind("fuzz.yaml:", 0) != 0)
            abort();
        return 0;
    }
    stack::Analysis a = graph();
    Status s = stack::analyse(a, *notes, {});
    if (!s) {
        if (s.error().text().rfind("fuzz.yaml:", 0) != 0)
            abort();
        return 0;
    }
    // A figure is known only when nothing it depends on is unknown.
    if (a.system.known && !a.system.unknown.empty())
        abort();
    for (const stack::Function &f : a.functions)
        if (f.worst_known && (f.incomplete || f.unbounded))
            abort();
    return 0;
}

} // namespace sextant
