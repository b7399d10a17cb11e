// The `arch` command: the DSP variant a file was built for and the word
// geometry of its architecture version.
#pragma once

#include "dsp/dspinfo.h"
#include "image/object_file.h"
#include "map/commands/command.h"
#include "base/diagnostics.h"

namespace sextant {

// The file's rows of the variant and architecture tables (constant tables:
// the model owns nothing).
struct ArchModel {
    const DspInfo *variant = nullptr;
    const VelArchInfo *architecture = nullptr;
};

struct ArchOptions {};

// Both rows exist for every recognised file; a missing one is an Error.
Expected<ArchModel> gather_arch(const ObjectFile &file, const ArchOptions &options,
                                Diagnostics &diagnostics);

class Arch : public Command {
  public:
    Arch(const ObjectFile &file, Diagnostics &diagnostics) : file(file), diagnostics(diagnostics) {}
    ~Arch() override = default;

    Status gather() override;
    Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override {}

    const ArchModel &model() const { return m; }

  private:
    const ObjectFile &file;
    Diagnostics &diagnostics;
    ArchModel m;
};

} // namespace sextant
