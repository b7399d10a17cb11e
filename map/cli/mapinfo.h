// The run driver: help and version, opening the input (or walking an archive)
// and running the named commands over each object file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "image/input_file.h"
#include "json/elements.h"
#include "base/diagnostics.h"
#include "map/commands/run_context.h"

namespace sextant {

class MapInfo {
  public:
    explicit MapInfo(const std::string &prgname);
    ~MapInfo();
    MapInfo(const MapInfo &) = delete;
    MapInfo &operator=(const MapInfo &) = delete;

    void setInputFile(const std::string &input);

    // The whole run for one input.  Returns the process exit status: 1 when
    // the input could not be read, a file or archive member was not a DSP
    // object, an archive was damaged (a member running past its end, octets
    // left over that form no member), a thin archive's member named something
    // other than a regular file (reported and skipped unopened), or a command
    // stopped with an error; else 0.
    int dump();
    // Runs every named command over one object file; an Error stops the run.
    Status dump_object(const ObjectFile &file);
    // Puts the members, in order, into one object and writes it; takes
    // ownership of the members.
    void finalise_json_dump(std::vector<json::Object::Member> &jsonvec) const;

    static void show_version();
    static void show_help(const std::string &prgname);
    int dump_help() const;
    void print_help(const std::string &cmd, const std::string &desc) const;

  private:
    // A lone file or archive member: one that is not a DSP object is
    // reported and sets the failure.
    Status dump_member(Member &member);
    // Damage of an archive is reported, sets the failure, and the walk goes
    // on past it.
    Status report_damage(const ArchiveDamage &damage);

    std::string inputfile;
    // The run's warnings, BFD's included: in sextant's own frame, each as
    // worded and every time.  Installed while the driver lives.
    Diagnostics diagnostics;
    RunContext ctx;      // state shared by the commands of the run
    bool failed = false; // something happened that must not end in status 0
};

} // namespace sextant
