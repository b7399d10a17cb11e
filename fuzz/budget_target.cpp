// Fuzz target for budget files: any octets are read as a budget; a budget
// that reads is checked against fixed figures of two builds.  Every outcome
// is a value: a message with a position, or the rules' verdicts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diff/budget.h"

namespace sextant {

namespace {

budget::Figures figures(uint64_t used) {
    budget::Figures f;
    f.regions.push_back({"DM1", "words", 768, used, 768 - used, 2, 300, false, ""});
    f.regions.push_back({"PM_RAM", "octets", 4096, 3000, 1096, 1, 1096, true, ""});
    f.files.push_back({"/p/filters/fir.c", "DM1", 300});
    f.files.push_back({"", "PM_RAM", 250});
    f.symbols.push_back({"$_coeffs", "DM1", 80});
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    budget::Budget b;
    std::string error;
    if (!budget::parse("fuzz.yaml", text, b, error)) {
        // Every refusal says where.
        if (error.rfind("fuzz.yaml:", 0) != 0)
            abort();
        return 0;
    }
    const budget::Figures old = figures(600), now = figures(700);
    budget::Outcome o = budget::check(b, now, &old);
    for (const budget::Violation &v : o.broken)
        if (v.rule.empty() || v.message.empty())
            abort();
    return 0;
}

} // namespace sextant
