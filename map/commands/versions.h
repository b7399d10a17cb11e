// The `versions` command: the distinct tool-chain version texts recorded in a
// file's ".debug_comment" section.
#pragma once

#include <bfd.h>

#include <set>
#include <string>

#include "map/support/command.h"

class Versions : public Command {
  public:
    explicit Versions(bfd *abfd) : abfd(abfd) {}
    ~Versions() override = default;

    sextant::Status gather() override;
    sextant::Status dump_text() const override;

    // The distinct version texts, byte-wise ordered.
    const std::set<std::string> &texts() const { return strs; }
    json::Object::Member dump_json() const override;
    void internal_debug() const override {}

  private:
    std::set<std::string> strs; // byte-wise order, no duplicates
    bfd *abfd;                  // not owned
};
