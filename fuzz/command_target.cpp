// Fuzz target for one command line over a fuzzed input file: built once per
// argument list (SEXTANT_FUZZ_ARGS, the words before the file name), so each
// command and option set is its own target.
#include <cstdlib>

#include "fuzz/harness.h"

#ifndef SEXTANT_FUZZ_ARGS
#error "SEXTANT_FUZZ_ARGS names the command and options of this target"
#endif

namespace sextant {

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::init();
    static const std::vector<std::string> words = fuzz::split_words(SEXTANT_FUZZ_ARGS);
    std::vector<std::string> args = words;
    args.push_back(fuzz::write_input(data, size));
    int status = fuzz::run_program(args);
    // The exit contract: a normal end or a reported problem, nothing else.
    if (status != 0 && status != 1)
        abort();
    return 0;
}

} // namespace sextant
