// The run driver and the help and version texts.
#include "map/mapinfo.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "dsp/veltro_elf.h"
#include "json/writer.h"
#include "map/commands.h"
#include "map/common.h"
#include "map/errors.h"
#include "map/options.h"

namespace {

const char *const version_string = "(GNU Binutils) 2.18 VOXT build 100-13387";

// A null handle does nothing; veltro_release is called on the handle before bfd_close.
void close_bfd(bfd *file) {
    if (!file)
        return;
    veltro_release(file);
    bfd_close(file);
}

// With --json every command contributes one member named after it, and an
// object holds each name once: a command named twice cannot be written.
const char *repeated_report_command(const std::vector<std::string> &order) {
    // Indexed by command number; unknown names and the global and help entries are skipped, and
    // the first name met twice is returned, e.g. disasm, symlist, disasm returns disasm at the
    // third name.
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

// The name set here heads every diagnostic and is what show_version strips to its base name.
MapInfo::MapInfo(const std::string &prgname) { Common::program_name = prgname; }

// abfd stays null when dump returned before opening, or never ran.
MapInfo::~MapInfo() { close_bfd(abfd); }

void MapInfo::setInputFile(const std::string &input) {
    assert(!input.empty());
    inputfile = input;
}

int MapInfo::dump() {
    Options *opts = Options::Instance();
    if (opts->get_help_flag() || opts->get_global_help())
        return dump_help();
    // show_version ends the process through Errors::exit_with, so nothing after this line runs
    // when the version flag is set.
    if (opts->get_global_version())
        show_version();

    if (inputfile.empty()) {
        fprintf(stderr, "Error: no input file given\n");
        return 1;
    }
    if (opts->get_global_json()) {
        // Checked before the file is opened, so no command runs when its JSON could not be
        // written.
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

    if (bfd_check_format(abfd, bfd_archive)) {
        printf("In archive %s:\n", bfd_get_filename(abfd));
        bfd *previous = nullptr;
        for (;;) {
            // The error is cleared first so that a null result can be told apart:
            // no_more_archived_files is the normal end, anything else is reported.
            bfd_set_error(bfd_error_no_error);
            bfd *member = bfd_openr_next_archived_file(abfd, previous);
            if (!member) {
                if (bfd_get_error() != bfd_error_no_more_archived_files) {
                    fflush(stdout);
                    Errors::bfd_nonfatal(bfd_get_filename(abfd));
                    failed = true;
                }
                break;
            }
            // Without this check a member that points back at itself would loop for ever.
            if (member == previous) { // a malformed archive that points back at itself
                failed = true;
                break;
            }
            member->plugin_format = bfd_plugin_no;
            dump_bfd(member);
            // The previous member is closed only after the next is opened, because
            // bfd_openr_next_archived_file takes it as its position in the archive.
            close_bfd(previous);
            previous = member;
        }
        // Closes the last member; the archive handle itself is closed by the destructor.
        close_bfd(previous);
        return failed ? 1 : 0;
    }

    dump_bfd(abfd);
    return failed ? 1 : 0;
}

int MapInfo::dump_bfd(bfd *file) {
    Options *opts = Options::Instance();
    const bool json = opts->get_global_json();
    const size_t ncommands = opts->cmd_order.size();

    char **matching = nullptr;
    // The list of matching targets is freed at once; only the yes or no answer is used, and
    // elf32_veltro_object_p must also accept the file.
    bool is_object = bfd_check_format_matches(file, bfd_object, &matching);
    free(matching);
    if (!is_object || !elf32_veltro_object_p(file)) {
        fflush(stdout);
        fprintf(stderr, "Error: problem with file.\n");
        failed = true;
        return 1;
    }

    int errors = 0;
    // Owned until written: a later command may end the run with a fatal error.
    std::vector<std::unique_ptr<json::Object::Member>> members;
    // Banners appear only with more than two command names, never for global, and only the first
    // gets blank lines around it; e.g. global, disasm, symlist gives banners for disasm and
    // symlist.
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
        // A name make_command builds nothing for is skipped, after its banner.
        std::unique_ptr<Command> command = make_command(name, file);
        if (!command)
            continue;
        errors += command->gather();
        if (json) {
            // dump_json hands over an owned pointer; a null one counts as an error and marks the
            // run failed.
            std::unique_ptr<json::Object::Member> member(command->dump_json());
            if (member) {
                members.push_back(std::move(member));
            } else {
                ++errors;
                failed = true;
            }
        } else {
            errors += command->dump_text();
        }
    }
    if (json)
        finalise_json_dump(members);
    return errors;
}

void MapInfo::finalise_json_dump(
    std::vector<std::unique_ptr<json::Object::Member>> &jsonvec) const {
    // Members are moved into one object only after every command has run, so the JSON is written
    // once per file.
    json::Object root;
    for (std::unique_ptr<json::Object::Member> &member : jsonvec)
        root.Insert(std::move(*member));
    jsonvec.clear();
    // printf output such as banners is flushed first so it precedes the JSON written through
    // std::cout.
    fflush(stdout);
    json::Writer::Write(root, std::cout);
}

void MapInfo::show_version() {
    std::string name = Common::program_name;
    // Only the text after the last '/' is kept, or, when there is none, after the last backslash:
    // "bin/sextant" gives "sextant".
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    } else {
        size_t backslash = name.rfind('\\');
        if (backslash != std::string::npos)
            name = name.substr(backslash + 1);
    }
    printf("%s %s\n", name.c_str(), version_string);
    Errors::exit_with(0);
}

void MapInfo::show_help(const std::string &prgname) {
    // A fresh MapInfo runs dump as if the help command had been given.
    MapInfo info(prgname);
    Options::Instance()->parse_command("help");
    info.dump();
}

int MapInfo::dump_help() const {
    const Options *opts = Options::Instance();
    assert(opts->get_help_flag() || opts->get_global_help());

    // The topics "global" and "help" alone leave the general help on.
    const bool general = !(opts->get_help_arch() || opts->get_help_datadump() ||
                           opts->get_help_disasm() || opts->get_help_memusage() ||
                           opts->get_help_symlist() || opts->get_help_versions());
    if (general) {
        printf("usage: sextant [global_opt] ... <command> [command_opt] ... [[command] "
               "[command_opt] ...] ... <elf_file>\n");
        printf("\nexample: ");
        printf("sextant disasm datadump foo.elf\n");
    } else {
        // The order must match opt_command_names: help --symlist sets only entry 6, so only the
        // symlist help is printed.
        const bool topics[NUM_COMMANDS] = {
            opts->get_help_global(),   opts->get_help_arch(),     opts->get_help_datadump(),
            opts->get_help_disasm(),   opts->get_help_help(),     opts->get_help_memusage(),
            opts->get_help_symlist(),  opts->get_help_versions(),
        };
        for (int i = 0; i < NUM_COMMANDS; ++i)
            if (topics[i])
                print_help(opt_command_names[i],
                           std::string("\"") + opt_command_description[i] + "\"");
        return 0;
    }

    printf("\nglobal options:\n");
    // Global options are listed in this fixed order, each found by scanning the option table for
    // the global row of that name.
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
    // Index 0, global, is left out of the command list; names are padded to 20 columns.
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
    // Rows are matched by the name of their command; when no row matches, the command is said to
    // have no options.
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

// Prints every option setting through Options' stream operator.
void MapInfo::dump_options(std::ostream &os) const { os << *Options::Instance(); }
