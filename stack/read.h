// Reading a linked DSP image into the facts of its functions: their extent
// from the symbol table, and per function its frame, its calls and the sites
// it cannot resolve, from the decoder's effects.
#pragma once

#include <memory>
#include <string>

#include "base/expected.h"
#include "stack/model.h"

namespace sextant {
class ObjectFile;
}

namespace sextant::stack {

// Once per process, before the first read: BFD and its messages.
void init_reading(const char *program_name);

// An image read but not yet walked: its functions' extents and the code
// they stand on.  The figures depend on nothing else (with the same
// annotations), so two builds whose code is the same cannot differ in them.
class Code {
  public:
    struct Impl;
    explicit Code(std::unique_ptr<Impl> impl);
    Code(Code &&) noexcept;
    Code &operator=(Code &&) noexcept;
    ~Code();

    // The same variant, entry, code sections and contents, and functions.
    bool same_as(const Code &other) const;

  private:
    friend Analysis walk_code(Code &&code);
    std::unique_ptr<Impl> impl_;
};

// Opens `path` (one object file; an archive is refused) and reads its code
// and functions.  Errors name the file.
sextant::Expected<Code> load_code(const std::string &path);
// The same of a file already open and recognised (read through its symbol
// table, which it reads once); errors name it `name`.
sextant::Expected<Code> load_code(const sextant::ObjectFile &file, const std::string &name);
// Each function's own facts, from its instructions.
Analysis walk_code(Code &&code);

// load_code, then walk_code.
sextant::Expected<Analysis> read_image(const std::string &path);
sextant::Expected<Analysis> read_image(const sextant::ObjectFile &file, const std::string &name);

} // namespace sextant::stack
