// The `versions` command: the distinct tool-chain version texts recorded in a
// file's ".debug_comment" section.
#pragma once

#include <string>
#include <vector>

#include "image/object_file.h"
#include "map/commands/command.h"
#include "base/diagnostics.h"

namespace sextant {

struct VersionsModel {
    std::vector<std::string> texts; // distinct, byte-wise ordered
};

struct VersionsOptions {};

// A file without the section, or whose section has no octets in the file,
// has no texts.
Expected<VersionsModel> gather_versions(const ObjectFile &file, const VersionsOptions &options,
                                        Diagnostics &diagnostics);

class Versions : public Command {
  public:
    Versions(const ObjectFile &file, Diagnostics &diagnostics)
        : file(file), diagnostics(diagnostics) {}
    ~Versions() override = default;

    Status gather() override;
    Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override {}

    const VersionsModel &model() const { return m; }

  private:
    const ObjectFile &file;
    Diagnostics &diagnostics;
    VersionsModel m;
};

} // namespace sextant
