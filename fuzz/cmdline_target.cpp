// Fuzz target for the command line: normalisation, grouping, the registry's
// conversions, help and version, and the driver over a fixed sample image.
//
// Input: arguments separated by NUL or newline octets.  The run happens in a
// scratch directory holding the sample as "a.elf"; arguments with a "/" are
// refused so that no run can read or write (debug dump) outside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.h"

#ifndef SEXTANT_FUZZ_SAMPLE
#error "SEXTANT_FUZZ_SAMPLE names the sample image copied into the scratch directory"
#endif

namespace sextant {

namespace {

constexpr size_t max_arguments = 64;

void enter_scratch_directory() {
    char templ[] = "/tmp/sextant-fuzz-cmdline-XXXXXX";
    if (mkdtemp(templ) == nullptr || chdir(templ) != 0) {
        dprintf(STDERR_FILENO, "cannot make the scratch directory\n");
        abort();
    }
    std::ifstream in(SEXTANT_FUZZ_SAMPLE, std::ios::binary);
    std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (sample.empty()) {
        dprintf(STDERR_FILENO, "cannot read %s\n", SEXTANT_FUZZ_SAMPLE);
        abort();
    }
    std::ofstream("a.elf", std::ios::binary) << sample;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init();
    enter_scratch_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        char c = char(data[i]);
        if (c == '/')
            return 0;
        if (c == '\0' || c == '\n') {
            if (args.size() == max_arguments)
                return 0;
            args.emplace_back();
        } else {
            args.back() += c;
        }
    }
    if (size == 0)
        args.clear();
    int status = fuzz::run_program(args);
    if (status != 0 && status != 1)
        abort();
    return 0;
}

} // namespace sextant
