// Reading a linked DSP image into the facts of its functions: their extent
// from the symbol table, and per function its frame, its calls and the sites
// it cannot resolve, from the decoder's effects.
#pragma once

#include <string>

#include "base/expected.h"
#include "stack/model.h"

namespace sstack {

// Once per process, before the first read: BFD and its messages.
void init_reading(const char *program_name);

// Opens `path` (one object file; an archive is refused) and fills the
// functions and their own facts.  Errors name the file.
sextant::Expected<Analysis> read_image(const std::string &path);

} // namespace sstack
