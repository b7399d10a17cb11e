// The state one run of the program keeps across its commands and archive
// members.  The driver owns it and passes it to the commands that need it; a
// harness that runs the program several times makes a fresh one per input.
#pragma once

#include "map/support/source_files.h"
#include "map/support/source_paths.h"

namespace sextant {

struct RunContext {
    // Source files shown by disasm -S, shared by every listing of the run
    // (each keeps the last line it showed).
    SourceFiles sources;
    // Where those sources are when not where the image names them.
    SourcePaths paths;
    // The widest listing line so far (address and raw words): every listing
    // of the run aligns its instruction text to it.
    unsigned widest_line = 0;
};

} // namespace sextant
