// The run driver: help and version, opening the input (or walking an archive)
// and running the named commands over each object file.
#pragma once

#include <bfd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "json/elements.h"
#include "map/support/run_context.h"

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
    // Runs every named command over one object file.  A file that is not a
    // DSP object is reported and sets the failure; an Error stops the run.
    sextant::Status dump_bfd(bfd *file);
    // Puts the members, in order, into one object and writes it; takes
    // ownership of the members.
    void finalise_json_dump(std::vector<json::Object::Member> &jsonvec) const;

    static void show_version();
    static void show_help(const std::string &prgname);
    int dump_help() const;
    void print_help(const std::string &cmd, const std::string &desc) const;

  private:
    // Walks the members of an archive, going on past a bad one; an Error
    // from a member stops the walk.
    sextant::Status dump_archive(bfd *archive);
    // Reports octets left after the last member of an archive (or after its
    // index, when it has no member) that do not form a member.
    void check_archive_end(bfd *archive, bfd *last, ufile_ptr archive_size);

    std::string inputfile;
    run_context ctx; // state shared by the commands of the run
    bfd *abfd = nullptr;
    bool failed = false; // something happened that must not end in status 0
};
