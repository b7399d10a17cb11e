// Opening inputs and walking archives.  BFD walks an archive member by
// member, but trusts what a header says: a member may claim more octets than
// the file holds, a thin archive may name a FIFO that would block the read,
// a damaged archive may lead back to a member already read, and octets cut
// inside a header end the walk as if the archive were complete.  Each of
// those is found here and reported as damage.
#include "image/input_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "dsp/veltro_elf.h"
#include "image/bfd_diagnostics.h"
#include "image/object_file.h"

namespace sextant {
namespace {

void close_bfd(bfd *file) {
    if (!file)
        return;
    veltro_release(file);
    bfd_close(file);
}

// The layout of an ar archive: an 8-octet magic, then members, each a 60-octet
// header (name, dates, ids, mode, decimal size, "`\n") followed by its data,
// padded to an even offset.
constexpr ufile_ptr ar_magic_size = 8;
constexpr ufile_ptr ar_header_size = 60;
constexpr size_t ar_size_field = 48; // offset and width of the size field
constexpr size_t ar_size_width = 10;

ufile_ptr even(ufile_ptr pos) {
    return pos + pos % 2;
}

// The size of a member's data as its header gives it.
bool member_size(bfd *member, ufile_ptr &size) {
    struct stat st;
    if (bfd_stat_arch_elt(member, &st) != 0 || st.st_size < 0)
        return false;
    size = static_cast<ufile_ptr>(st.st_size);
    return true;
}

// A member of an archive that holds its members' data (not a thin one) whose
// data runs past the archive's end: its header claims more than the file
// holds, so nothing sized from it can be trusted.
bool runs_past_end(bfd *member, ufile_ptr archive_size) {
    ufile_ptr size = 0;
    if (!member_size(member, size))
        return false;
    return member->origin > archive_size || size > archive_size - member->origin;
}

// The leading entries of an archive that are not members: the symbol index
// and the table of long names.  BFD keeps their positions to itself.
struct ArchiveHead {
    ufile_ptr first_member = ar_magic_size; // where the first member header starts
    ufile_ptr names = 0;                    // the data of the long-name table ("//")
    ufile_ptr names_size = 0;               // 0: there is none
};

// Where the first member of `archive` starts and where its table of long
// names lies.  Needed to tell an empty archive from one cut inside its first
// member header, and to read a thin archive's member names.
ArchiveHead archive_head(bfd *archive, ufile_ptr archive_size) {
    static const char *const special[] = {"/ ",          "/SYM64/ ", "__.SYMDEF ",
                                          "__.SYMDEF/ ", "// ",      "ARFILENAMES/ "};
    ArchiveHead head;
    ufile_ptr &pos = head.first_member;
    while (pos <= archive_size && archive_size - pos >= ar_header_size) {
        char header[ar_header_size];
        if (bfd_seek(archive, static_cast<file_ptr>(pos), SEEK_SET) != 0 ||
            bfd_bread(header, ar_header_size, archive) != ar_header_size)
            break;
        bool is_special = false;
        for (const char *name : special)
            is_special = is_special || strncmp(header, name, strlen(name)) == 0;
        if (!is_special)
            break;
        ufile_ptr size = 0;
        size_t i = ar_size_field;
        for (; i < ar_size_field + ar_size_width && header[i] >= '0' && header[i] <= '9'; ++i)
            size = size * 10 + static_cast<ufile_ptr>(header[i] - '0');
        if (i == ar_size_field || size > archive_size - pos - ar_header_size)
            break;
        const bool is_names =
            strncmp(header, "// ", 3) == 0 || strncmp(header, "ARFILENAMES/ ", 13) == 0;
        if (is_names && head.names_size == 0) {
            head.names = pos + ar_header_size;
            head.names_size = size;
        }
        pos = even(pos + ar_header_size + size);
    }
    return head;
}

// Whether the member header at `pos` of the thin archive `archive` names a
// file that exists and is not a regular file.  BFD opens the file a thin
// member names and reads it: a FIFO or a terminal would block the run, so such
// a member must be found before BFD is asked for it.  The name is read as BFD
// reads it (from the header, from the long-name table for "/N", or after the
// header for "#1/N") and resolved as BFD resolves it: relative to the
// archive's directory unless absolute.  `path` gets the resolved name and
// `next` the position of the following header.  A name that cannot be read
// is left to BFD, which reports it; so is a file that does not exist.
bool names_irregular_file(bfd *archive, const ArchiveHead &head, ufile_ptr archive_size,
                          ufile_ptr pos, std::string &path, ufile_ptr &next) {
    constexpr size_t name_width = 16;
    constexpr ufile_ptr longest_path = 4096; // no longer name can be opened
    char header[ar_header_size + 1] = {};
    if (pos > archive_size || archive_size - pos < ar_header_size ||
        bfd_seek(archive, static_cast<file_ptr>(pos), SEEK_SET) != 0 ||
        bfd_bread(header, ar_header_size, archive) != ar_header_size)
        return false;
    next = pos + ar_header_size;

    // Reads up to `limit` octets at `at` and keeps them up to the first NUL.
    auto read_name = [&](ufile_ptr at, ufile_ptr limit, std::string &out) {
        out.assign(static_cast<size_t>(limit), '\0');
        if (bfd_seek(archive, static_cast<file_ptr>(at), SEEK_SET) != 0 ||
            bfd_bread(out.data(), limit, archive) != limit)
            return false;
        out.resize(strnlen(out.data(), out.size()));
        return true;
    };
    std::string name;
    const bool in_table =
        header[0] == '/' || (header[0] == ' ' && memchr(header, '/', name_width) == nullptr);
    if (in_table && head.names_size != 0) {
        // "/N" (the number may run on into the next fields, as BFD reads it):
        // the name at offset N of the table, ended by "/\n" or "\n", with
        // backslashes read as slashes.
        errno = 0;
        const unsigned long offset = strtoul(header + 1, nullptr, 10);
        if (errno != 0 || offset >= head.names_size)
            return false;
        const ufile_ptr rest = head.names_size - offset;
        const ufile_ptr window = std::min(rest, longest_path + 1);
        if (!read_name(head.names + offset, window, name))
            return false;
        const size_t newline = name.find('\n');
        if (newline != std::string::npos) {
            name.resize(newline);
            if (!name.empty() && name.back() == '/')
                name.pop_back();
        } else if (name.size() == window && window < rest) {
            return false; // too long a name to open
        }
        std::replace(name.begin(), name.end(), '\\', '/'); // as BFD reads the table
    } else if (strncmp(header, "#1/", 3) == 0 && header[3] >= '0' && header[3] <= '9') {
        // "#1/N": the name is the N octets after the header.
        const unsigned long length = strtoul(header + 3, nullptr, 10);
        if (length > archive_size - next || length > longest_path)
            return false;
        if (!read_name(next, length, name))
            return false;
        next += length;
    } else {
        // The name field, ended by NUL, else by '/', else by a blank.
        size_t length = strnlen(header, name_width);
        if (length == name_width) {
            const void *end = memchr(header, '/', name_width);
            if (!end)
                end = memchr(header, ' ', name_width);
            if (end)
                length = static_cast<size_t>(static_cast<const char *>(end) - header);
        }
        name.assign(header, length);
    }

    path = name;
    if (name.empty() || name[0] != '/') {
        const std::string archive_name = bfd_get_filename(archive);
        const size_t slash = archive_name.rfind('/');
        if (slash != std::string::npos)
            path = archive_name.substr(0, slash + 1) + name;
    }
    // Decided by name, without opening: the file may change before BFD opens
    // it, which no check made here can prevent.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Octets left after the last member of an archive (or after its index,
// when it has no member) that do not form a member.  BFD ends the walk
// quietly where fewer octets than a member header remain, so an archive cut
// inside a header would look complete.
std::optional<Error> check_archive_end(bfd *archive, bfd *last, ufile_ptr archive_size) {
    ufile_ptr end = 0;
    if (last == nullptr) {
        end = archive_head(archive, archive_size).first_member;
    } else {
        ufile_ptr size = 0;
        if (!member_size(last, size) || runs_past_end(last, archive_size))
            return std::nullopt; // reported with the member
        end = even(last->origin + size);
    }
    if (end >= archive_size)
        return std::nullopt;
    bfd_set_error(archive_size - end < ar_header_size ? bfd_error_file_truncated
                                                      : bfd_error_malformed_archive);
    return errors::bfd_error(bfd_get_filename(archive));
}

Status walk_archive(bfd *archive, const ObjectVisitor &visit) {
    const std::string archive_name = bfd_get_filename(archive);
    // Member sizes are checked against the file only where the archive
    // holds the data itself; a thin archive names other files.
    const bool thin = bfd_is_thin_archive(archive);
    const ufile_ptr file_size = bfd_get_size(archive);
    const ufile_ptr archive_size = thin ? 0 : file_size;
    // A thin archive's members are opened through a cursor: BFD takes the
    // next member header of a thin archive to start where the previous
    // member's header ended (its proxy_origin), so a handle carrying only
    // that position asks for exactly the header that was checked, also
    // past one that was skipped.
    std::unique_ptr<bfd, bool (*)(bfd *)> cursor(nullptr, bfd_close_all_done);
    ArchiveHead head;
    if (thin) {
        // In memory, so that it holds no file and can be closed.
        cursor.reset(bfd_create(archive_name.c_str(), archive));
        if (!cursor || !bfd_make_writable(cursor.get()))
            return errors::bfd_error(archive_name.c_str());
        head = archive_head(archive, file_size);
    }
    // Where each member header started: BFD hands a member it reached
    // before again when a damaged archive points back.
    std::set<ufile_ptr> seen;
    bfd *previous = nullptr;
    auto stop = [&](Status s) {
        close_bfd(previous);
        return s;
    };
    for (;;) {
        if (thin) {
            ufile_ptr pos = previous ? previous->proxy_origin : head.first_member;
            std::string path;
            ufile_ptr next = 0;
            while (names_irregular_file(archive, head, file_size, pos, path, next)) {
                const ArchiveDamage d{
                    ArchiveDamage::irregular_member,
                    Error::message(archive_name + "(" + path + "): not a regular file")};
                if (Status s = visit.damage(d); !s)
                    return stop(s);
                pos = next;
            }
            cursor->proxy_origin = pos;
        }
        bfd_set_error(bfd_error_no_error);
        bfd *member = bfd_openr_next_archived_file(archive, thin ? cursor.get() : previous);
        if (!member) {
            if (bfd_get_error() != bfd_error_no_more_archived_files) {
                const ArchiveDamage d{ArchiveDamage::unreadable,
                                      errors::bfd_error(archive_name.c_str())};
                return stop(visit.damage(d));
            }
            if (archive_size != 0)
                if (std::optional<Error> e = check_archive_end(archive, previous, archive_size))
                    return stop(visit.damage({ArchiveDamage::trailing_octets, *e}));
            return stop({});
        }
        if (member == previous || !seen.insert(member->proxy_origin).second) {
            if (member != previous)
                close_bfd(member);
            return stop(visit.damage(
                {ArchiveDamage::loop,
                 Error::message(archive_name + ": the archive leads back to a member already "
                                               "read")}));
        }
        member->plugin_format = bfd_plugin_no;
        const std::string member_name = bfd_get_filename(member);
        const std::string name = archive_name + "(" + member_name + ")";
        Status visited;
        if (archive_size != 0 && runs_past_end(member, archive_size)) {
            // Skipped: the ELF layer bounds its reads by the member's size,
            // which here exceeds what the file holds.
            bfd_set_error(bfd_error_file_truncated);
            visited =
                visit.damage({ArchiveDamage::truncated_member, errors::bfd_error(name.c_str())});
        } else {
            Member m(member, name, member_name);
            visited = visit.object(m);
        }
        if (!visited) {
            close_bfd(member);
            return stop(visited);
        }
        close_bfd(previous);
        previous = member;
    }
}

} // namespace

Expected<InputFile> InputFile::open(const std::string &path) {
    bfd *abfd = bfd_openr(path.c_str(), nullptr);
    if (!abfd)
        return Error::message(bfd_errmsg(bfd_get_error()));
    // Never let the system BFD try compiler plugins on what may be a corrupt file.
    abfd->plugin_format = bfd_plugin_no;
    return InputFile(abfd, path);
}

InputFile::InputFile(InputFile &&other) noexcept
    : abfd_(std::exchange(other.abfd_, nullptr)), path_(std::move(other.path_)),
      archive_(other.archive_) {}

InputFile::~InputFile() {
    close_bfd(abfd_);
}

ufile_ptr InputFile::size() const {
    return bfd_get_size(abfd_);
}

bool InputFile::is_archive() {
    if (!archive_)
        archive_ = bfd_check_format_routed(abfd_, bfd_archive);
    return *archive_;
}

bool InputFile::is_thin_archive() {
    return is_archive() && bfd_is_thin_archive(abfd_);
}

bool Member::is_object() {
    if (!object_) {
        char **matching = nullptr;
        object_ = bfd_check_format_routed(abfd_, bfd_object, &matching);
        free(matching);
    }
    return *object_;
}

Expected<ObjectFile> Member::recognise() {
    if (!is_object())
        return errors::bfd_error(nullptr);
    if (Status s = veltro_recognise(abfd_); !s)
        return s.error();
    return ObjectFile(abfd_, name_);
}

Status for_each_object(InputFile &input, const ObjectVisitor &visit) {
    if (input.is_archive())
        return walk_archive(input.handle(), visit);
    Member m(input.handle(), input.path(), "");
    return visit.object(m);
}

} // namespace sextant
