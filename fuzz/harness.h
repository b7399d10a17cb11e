// Shared pieces of the fuzz targets: one-time set-up of the process, the input
// written to a file the driver can open by name, and a run of the program's
// front end and driver that survives the program's early ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sextant::fuzz {

// BFD and the BFD message routing; standard output and the
// program's standard error go to /dev/null unless SEXTANT_FUZZ_VERBOSE is set
// (the fuzzer's and the sanitizers' reports still reach the real stderr).
// Idempotent.
void init();

// Writes the octets to the input file (a memory file, reused across runs) and
// returns its name.
const std::string &write_input(const uint8_t *data, size_t size);

// One run of the program as `sextant ARGS...`: the registry and per-run state
// are reset first.  Returns the exit status the process would have had.
int run_program(const std::vector<std::string> &args);

// Splits `text` at blanks (for argument lists given at build time).
std::vector<std::string> split_words(const char *text);

} // namespace sextant::fuzz
