// The one way into a file: open it, tell an archive from a lone object, and
// walk an archive's members with the checks a damaged or hostile archive
// needs.  sextant and every companion read their inputs through here; nothing
// else in the tree opens a file with BFD or asks it for a file's format.
#pragma once

#include <bfd.h>

#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"

namespace sextant {

class ObjectFile;

// An input named on the command line; owns the BFD handle.
class InputFile {
  public:
    // The error is BFD's reason, without the path.
    static Expected<InputFile> open(const std::string &path);
    InputFile(InputFile &&other) noexcept;
    InputFile &operator=(InputFile &&) = delete;
    ~InputFile();

    const std::string &path() const { return path_; }
    bfd *handle() const { return abfd_; }
    // Octets in the file.
    ufile_ptr size() const;
    // Whether the file is an archive (asked of BFD once).
    bool is_archive();
    bool is_thin_archive();

  private:
    InputFile(bfd *abfd, std::string path) : abfd_(abfd), path_(std::move(path)) {}
    bfd *abfd_;
    std::string path_;
    std::optional<bool> archive_;
};

// A lone file or an archive member, handed to the walk's visitor before it
// is recognised.  Valid only during the visit.
class Member {
  public:
    Member(bfd *abfd, std::string name, std::string member)
        : abfd_(abfd), name_(std::move(name)), member_(std::move(member)) {}
    bfd *handle() const { return abfd_; }
    // The file, or "archive(member)".
    const std::string &name() const { return name_; }
    // The member's own name; empty for a lone file.
    const std::string &member() const { return member_; }
    // Whether BFD reads it as an object file (asked once).
    bool is_object();
    // An ObjectFile when it is an object file of the DSP.  The Error is BFD's
    // reason when it is no object file, else why the DSP layer refused it.
    Expected<ObjectFile> recognise();

  private:
    bfd *abfd_;
    std::string name_, member_;
    std::optional<bool> object_;
};

// Damage met in an archive.  The walk reports it and goes on where it can.
struct ArchiveDamage {
    enum Kind {
        irregular_member, // a thin member names a FIFO, device or directory (skipped unopened)
        unreadable,       // BFD could not give the next member
        truncated_member, // a member's data runs past the archive's end (skipped)
        trailing_octets,  // octets after the last member that form no member
        loop,             // the archive leads back to a member already walked
    } kind;
    Error error; // names the archive (and member)
};

struct ObjectVisitor {
    // Each lone file or member in order; an Error stops the walk and is returned.
    std::function<Status(Member &)> object;
    // Damage of the archive; an Error stops the walk, success goes on.  The
    // walk ends after a loop or an unreadable member whatever is returned.
    std::function<Status(const ArchiveDamage &)> damage;
};

// Visits the input itself, or every member of an archive in order.  Members
// are closed after their visit.
Status for_each_object(InputFile &input, const ObjectVisitor &visit);

} // namespace sextant
