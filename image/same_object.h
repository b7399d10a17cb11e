// A second handle on an object file already open: the same file on disk,
// recognised as the same target.  Readers that need the ELF layer's per-handle
// state dropped from time to time (the nearest-line lookups of a listing)
// work on one and close it, leaving the file's own handle as it is.
#pragma once

#include <bfd.h>

namespace sextant {

// A new handle on the object `abfd` was opened from, or nullptr when there is
// none to open: `abfd` is an archive member or lives in memory, the file
// cannot be opened again, or what is there now is no longer the same file
// (its identity, size or time of change differ) or not the same target.
bfd *open_same_object(bfd *abfd);
// Closes a handle open_same_object gave (nullptr is ignored).
void close_same_object(bfd *handle);

} // namespace sextant
