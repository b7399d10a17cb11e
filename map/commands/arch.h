// The `arch` command: the DSP variant a file was built for and the word
// geometry of its architecture version.
#pragma once

#include <bfd.h>

#include "map/support/command.h"

class Arch : public Command {
  public:
    explicit Arch(bfd *abfd) : abfd(abfd) {}
    ~Arch() override = default;

    // Nothing to gather: both dumps look the tables up afresh.
    int gather() override { return 0; }
    int dump_text() const override;
    json::Object::Member *dump_json() const override;
    void internal_debug() const override {}

  private:
    bfd *abfd; // not owned
};
