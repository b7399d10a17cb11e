// The `arch` command: the DSP variant a file was built for and the word
// geometry of its architecture version.
#pragma once

#include <bfd.h>

#include "dsp/dspinfo.h"
#include "map/support/command.h"

class Arch : public Command {
  public:
    explicit Arch(bfd *abfd) : abfd(abfd) {}
    ~Arch() override = default;

    // The file's rows of the variant and architecture tables.
    sextant::Status gather() override;
    sextant::Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override {}

    const dspinfo *variant() const { return dsp; }
    const velarchinfo *architecture() const { return arch; }

  private:
    bfd *abfd; // not owned
    const dspinfo *dsp = nullptr;
    const velarchinfo *arch = nullptr;
};
