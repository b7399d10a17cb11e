// The `arch` command: the DSP variant a file was built for and the word
// geometry of its architecture version.
#pragma once

#include "dsp/dspinfo.h"
#include "image/object_file.h"
#include "map/commands/command.h"
#include "base/diagnostics.h"

// The file's rows of the variant and architecture tables (constant tables:
// the model owns nothing).
struct arch_model {
    const dspinfo *variant = nullptr;
    const velarchinfo *architecture = nullptr;
};

struct arch_options {};

// Both rows exist for every recognised file; a missing one is an Error.
sextant::Expected<arch_model> gather_arch(const sextant::ObjectFile &file,
                                          const arch_options &options, Diagnostics &diagnostics);

class Arch : public Command {
  public:
    Arch(const sextant::ObjectFile &file, Diagnostics &diagnostics)
        : file(file), diagnostics(diagnostics) {}
    ~Arch() override = default;

    sextant::Status gather() override;
    sextant::Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override {}

    const arch_model &model() const { return m; }

  private:
    const sextant::ObjectFile &file;
    Diagnostics &diagnostics;
    arch_model m;
};
