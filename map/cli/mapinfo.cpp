// The run driver and the help and version texts.
#include "map/cli/mapinfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "dsp/veltro_elf.h"
#include "json/writer.h"
#include "map/support/bfd_diagnostics.h"
#include "map/cli/commands.h"
#include "map/support/common.h"
#include "map/support/debug_file.h"
#include "map/support/errors.h"
#include "map/support/options.h"
#include "map/support/source_files.h"

namespace {

const char *const version_string = "(GNU Binutils) 2.18 VOXT build 100-13387";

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

ufile_ptr even(ufile_ptr pos) { return pos + pos % 2; }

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

// With --json every command contributes one member named after it, and an
// object holds each name once: a command named twice cannot be written.
const char *repeated_report_command(const std::vector<std::string> &order) {
    bool seen[NUM_COMMANDS] = {};
    for (const std::string &name : order) {
        int index = opt_command_index(name);
        if (index < 0 || index == static_cast<int>(opt_command::global) ||
            index == static_cast<int>(opt_command::help))
            continue;
        if (seen[index])
            return opt_command_names[index];
        seen[index] = true;
    }
    return nullptr;
}

} // namespace

MapInfo::MapInfo(const std::string &prgname) { Common::program_name = prgname; }

MapInfo::~MapInfo() { close_bfd(abfd); }

void MapInfo::setInputFile(const std::string &input) {
    assert(!input.empty());
    inputfile = input;
}

int MapInfo::dump() {
    Options *opts = Options::Instance();
    if (opts->get_help_flag() || opts->get_global_help())
        return dump_help();
    if (opts->get_global_version()) {
        show_version();
        return 0;
    }

    if (inputfile.empty()) {
        fprintf(stderr, "Error: no input file given\n");
        return 1;
    }
    if (opts->get_global_json()) {
        if (const char *name = repeated_report_command(opts->cmd_order)) {
            Errors::non_fatal("command `%s' named twice: a JSON document holds one member per "
                              "command",
                              name);
            return 1;
        }
    }

    abfd = bfd_openr(inputfile.c_str(), nullptr);
    if (!abfd) {
        fprintf(stderr, "Error: can't open elf file: %s\n", inputfile.c_str());
        return 1;
    }
    // Never let the system BFD try compiler plugins on what may be a corrupt file.
    abfd->plugin_format = bfd_plugin_no;
    // Source files shown by disasm -S are named by the input's line tables.
    ctx.sources.set_budget(print_files_budget_for(bfd_get_size(abfd)));
    if (const sextant::Status set =
            ctx.paths.set(opts->get_disasm_source_prefix_map(), opts->get_disasm_source_dir());
        !set) {
        Errors::report(set.error());
        return 1;
    }
    ctx.sources.set_paths(&ctx.paths);

    const sextant::Status ran =
        bfd_check_format_routed(abfd, bfd_archive) ? dump_archive(abfd) : dump_bfd(abfd);
    if (!ran) {
        Errors::report(ran.error());
        return 1;
    }
    // Once per run, after every member: a map that renamed nothing is most
    // likely misspelt.
    if (opts->get_disasm_flag())
        for (const std::string &m : ctx.paths.unused())
            Errors::non_fatal("warning: --source-prefix-map %s renames no source file", m.c_str());
    return failed ? 1 : 0;
}

// Every member in turn, going on past a bad one; what goes wrong sets `failed`.
sextant::Status MapInfo::dump_archive(bfd *archive) {
    printf("In archive %s:\n", bfd_get_filename(archive));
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
        cursor.reset(bfd_create(bfd_get_filename(archive), archive));
        if (!cursor || !bfd_make_writable(cursor.get()))
            return Errors::bfd_error(bfd_get_filename(archive));
        head = archive_head(archive, file_size);
    }
    bfd *previous = nullptr;
    for (;;) {
        if (thin) {
            ufile_ptr pos = previous ? previous->proxy_origin : head.first_member;
            std::string path;
            ufile_ptr next = 0;
            while (names_irregular_file(archive, head, file_size, pos, path, next)) {
                Errors::non_fatal("%s(%s): not a regular file", bfd_get_filename(archive),
                                  path.c_str());
                failed = true;
                pos = next;
            }
            cursor->proxy_origin = pos;
        }
        bfd_set_error(bfd_error_no_error);
        bfd *member = bfd_openr_next_archived_file(archive, thin ? cursor.get() : previous);
        if (!member) {
            if (bfd_get_error() != bfd_error_no_more_archived_files) {
                Errors::bfd_nonfatal(bfd_get_filename(archive));
                failed = true;
            } else if (archive_size != 0) {
                check_archive_end(archive, previous, archive_size);
            }
            break;
        }
        if (member == previous) { // a malformed archive that points back at itself
            failed = true;
            break;
        }
        member->plugin_format = bfd_plugin_no;
        if (archive_size != 0 && runs_past_end(member, archive_size)) {
            // Reported and skipped: the ELF layer bounds its reads by the
            // member's size, which here exceeds what the file holds.
            std::string name =
                std::string(bfd_get_filename(archive)) + "(" + bfd_get_filename(member) + ")";
            bfd_set_error(bfd_error_file_truncated);
            Errors::bfd_nonfatal(name.c_str());
            failed = true;
        } else if (sextant::Status ran = dump_bfd(member); !ran) {
            close_bfd(previous);
            close_bfd(member);
            return ran;
        }
        close_bfd(previous);
        previous = member;
    }
    close_bfd(previous);
    return {};
}

void MapInfo::check_archive_end(bfd *archive, bfd *last, ufile_ptr archive_size) {
    // BFD ends the walk quietly where fewer octets than a member header
    // remain, so an archive cut inside a header would look complete.
    ufile_ptr end = 0;
    if (last == nullptr) {
        end = archive_head(archive, archive_size).first_member;
    } else {
        ufile_ptr size = 0;
        if (!member_size(last, size) || runs_past_end(last, archive_size))
            return; // reported with the member
        end = even(last->origin + size);
    }
    if (end >= archive_size)
        return;
    bfd_set_error(archive_size - end < ar_header_size ? bfd_error_file_truncated
                                                      : bfd_error_malformed_archive);
    Errors::bfd_nonfatal(bfd_get_filename(archive));
    failed = true;
}

sextant::Status MapInfo::dump_bfd(bfd *file) {
    Options *opts = Options::Instance();
    const bool json = opts->get_global_json();
    const size_t ncommands = opts->cmd_order.size();

    char **matching = nullptr;
    bool is_object = bfd_check_format_routed(file, bfd_object, &matching);
    free(matching);
    const sextant::Status recognised =
        is_object ? veltro_recognise(file) : sextant::Status(Errors::bfd_error(nullptr));
    if (!recognised) {
        fflush(stdout);
        fprintf(stderr, "Error: problem with file.\n");
        if (opts->get_global_debug())
            append_debug_note(std::string(bfd_get_filename(file)) +
                              ": refused: " + recognised.error().text());
        failed = true;
        return {};
    }

    // Owned until written: a later command may stop the run with an error.
    std::vector<json::Object::Member> members;
    bool first_banner = true;
    for (const std::string &name : opts->cmd_order) {
        if (ncommands > 2 && name != "global") {
            if (first_banner)
                printf("\n");
            Common::print_command_banner(name);
            if (first_banner) {
                printf("\n");
                first_banner = false;
            }
        }
        std::unique_ptr<Command> command = make_command(name, file, *opts, ctx);
        if (!command)
            continue;
        if (sextant::Status gathered = command->gather(); !gathered)
            return gathered;
        if (json)
            members.push_back(command->dump_json());
        else if (sextant::Status printed = command->dump_text(); !printed) {
            return printed;
        }
    }
    if (json)
        finalise_json_dump(members);
    return {};
}

void MapInfo::finalise_json_dump(std::vector<json::Object::Member> &jsonvec) const {
    json::Object root;
    for (json::Object::Member &member : jsonvec)
        root.insert(std::move(member));
    jsonvec.clear();
    fflush(stdout);
    json::Writer::write(root, std::cout);
}

void MapInfo::show_version() {
    std::string name = Common::program_name;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    } else {
        size_t backslash = name.rfind('\\');
        if (backslash != std::string::npos)
            name = name.substr(backslash + 1);
    }
    printf("%s %s\n", name.c_str(), version_string);
}

void MapInfo::show_help(const std::string &prgname) {
    MapInfo info(prgname);
    Options::Instance()->parse_command("help");
    info.dump();
}

int MapInfo::dump_help() const {
    const Options *opts = Options::Instance();
    assert(opts->get_help_flag() || opts->get_global_help());

    const bool topics[NUM_COMMANDS] = {
#define SEXTANT_X_CMD(c, ...) opts->get_help_##c(),
        SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
    };
    // The topics "global" and "help" alone leave the general help on.
    bool general = true;
    for (int i = 0; i < NUM_COMMANDS; ++i)
        if (topics[i] && i != static_cast<int>(opt_command::global) &&
            i != static_cast<int>(opt_command::help))
            general = false;
    if (general) {
        printf("usage: sextant [global_opt] ... <command> [command_opt] ... [[command] "
               "[command_opt] ...] ... <elf_file>\n");
        printf("\nexample: ");
        printf("sextant disasm datadump foo.elf\n");
    } else {
        for (int i = 0; i < NUM_COMMANDS; ++i)
            if (topics[i])
                print_help(opt_command_names[i],
                           std::string("\"") + opt_command_description[i] + "\"");
        return 0;
    }

    printf("\nglobal options:\n");
    for (const char *name : {"json", "help", "version"}) {
        for (int row = 0; row < option_table_size; ++row) {
            const option_row &r = option_table[row];
            if (r.command != opt_command::global || std::string_view(r.name) != name)
                continue;
            printf("\t--%s -%c\t%s (default: %.*s)\n", Options::unnorm_long_flag(r.name).c_str(),
                   r.letter, r.help, static_cast<int>(r.default_text.size()),
                   r.default_text.data());
        }
    }
    printf("\ncommands:\n");
    for (int i = 1; i < NUM_COMMANDS; ++i) {
        std::string name = opt_command_names[i];
        printf("\t%s%s%s\n", name.c_str(), std::string(20 - name.size(), ' ').c_str(),
               opt_command_description[i]);
    }
    printf("\nFor help on a specific command type:\n");
    printf("\tsextant help --<command>\n");
    return 0;
}

void MapInfo::print_help(const std::string &cmd, const std::string &desc) const {
    printf("command: %s\n", cmd.c_str());
    printf("\t%s\n", desc.c_str());
    printf("\noptions:\n");
    bool any = false;
    for (int row = 0; row < option_table_size; ++row) {
        const option_row &r = option_table[row];
        if (cmd != opt_command_names[static_cast<int>(r.command)])
            continue;
        printf("\t--%s  -%c\t%s (default: %.*s)\n", Options::unnorm_long_flag(r.name).c_str(),
               r.letter, r.help, static_cast<int>(r.default_text.size()), r.default_text.data());
        any = true;
    }
    if (!any)
        printf("\tno options available\n");
}
