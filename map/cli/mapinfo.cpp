// The run driver and the help and version texts.
#include "map/cli/mapinfo.h"

#include <cassert>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>

#include "image/input_file.h"
#include "image/object_file.h"
#include "json/writer.h"
#include "map/cli/commands.h"
#include "base/text.h"
#include "map/cli/debug_file.h"
#include "base/diagnostics.h"
#include "map/cli/errors.h"
#include "map/cli/options.h"
#include "map/support/source_files.h"

namespace sextant {

namespace {

const char *const version_string = "(GNU Binutils) 2.18 VOXT build 100-13387";

// With --json every command contributes one member named after it, and an
// object holds each name once: a command named twice cannot be written.
const char *repeated_report_command(const std::vector<std::string> &order) {
    // The array is indexed by command enum; the first name met a second time is returned. For
    // example, {global, disasm, symlist, disasm} returns disasm's name.
    bool seen[NUM_COMMANDS] = {};
    for (const std::string &name : order) {
        int index = opt_command_index(name);
        // Unknown names, global and help add no member to the document, so they are never counted.
        if (index < 0 || index == static_cast<int>(OptCommand::global) ||
            index == static_cast<int>(OptCommand::help))
            continue;
        if (seen[index])
            return opt_command_names[index];
        seen[index] = true;
    }
    return nullptr;
}

} // namespace

// The constructor sets the program name that errors::report prints and installs this driver's
// diagnostics sink.
MapInfo::MapInfo(const std::string &prgname) : diagnostics(prgname, Diagnostics::as_written) {
    errors::program_name = prgname;
    diagnostics.install();
}

MapInfo::~MapInfo() = default;

void MapInfo::setInputFile(const std::string &input) {
    // map_parse_args drops empty arguments, so the last argument it hands here is never empty.
    assert(!input.empty());
    inputfile = input;
}

int MapInfo::dump() {
    Options *opts = Options::Instance();
    // Help is checked before version, and neither needs an input file.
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
    // The duplicate check runs before the input is opened, so a rejected command line produces no
    // report output.
    if (opts->get_global_json()) {
        if (const char *name = repeated_report_command(opts->cmd_order)) {
            errors::non_fatal("command `%s' named twice: a JSON document holds one member per "
                              "command",
                              name);
            return 1;
        }
    }

    Expected<InputFile> input = InputFile::open(inputfile);
    if (!input) {
        fprintf(stderr, "Error: can't open elf file: %s\n", inputfile.c_str());
        return 1;
    }
    // Source files shown by disasm -S are named by the input's line tables.
    ctx.sources.set_budget(print_files_budget_for(input->size()));
    // A bad source prefix map or source directory ends the run before any member is dumped.
    if (const Status set =
            ctx.paths.set(opts->get_disasm_source_prefix_map(), opts->get_disasm_source_dir());
        !set) {
        errors::report(set.error());
        return 1;
    }
    // The sources hold a pointer to ctx.paths, a member of this driver, so the pointer stays valid
    // for the whole run.
    ctx.sources.set_paths(&ctx.paths);

    // For an archive, the heading is printed once, before any member.
    if (input->is_archive())
        printf("In archive %s:\n", input->path().c_str());
    // Both callbacks record problems in failed and return success; only an error returned by
    // for_each_object itself ends the run here.
    const Status ran = for_each_object(
        *input, {.object = [this](Member &m) { return dump_member(m); },
                 .damage = [this](const ArchiveDamage &d) { return report_damage(d); }});
    if (!ran) {
        errors::report(ran.error());
        return 1;
    }
    // Once per run, after every member: a map that renamed nothing is most
    // likely misspelt.
    if (opts->get_disasm_flag())
        for (const std::string &m : ctx.paths.unused())
            errors::non_fatal("warning: --source-prefix-map %s renames no source file", m.c_str());
    // Any refused member or archive damage gives exit status 1, even though the remaining members
    // were still dumped.
    return failed ? 1 : 0;
}

// A loop in the archive is reported with no message, and an irregular member only gets a non-fatal
// line; every other kind is reported as an error.
Status MapInfo::report_damage(const ArchiveDamage &damage) {
    // A member that leads back is where the walk ends, with no more to say.
    if (damage.kind == ArchiveDamage::irregular_member)
        errors::non_fatal("%s", damage.error.text().c_str());
    else if (damage.kind != ArchiveDamage::loop)
        errors::report(damage.error);
    // Every damage kind, including a loop, makes the run end with status 1.
    failed = true;
    return {};
}

// A member that is not recognised gets a generic message, and with the debug option its reason is
// appended to the debug file rather than replacing it; success is returned so the walk goes on.
Status MapInfo::dump_member(Member &member) {
    Options *opts = Options::Instance();
    Expected<ObjectFile> object = member.recognise();
    if (!object) {
        fflush(stdout);
        fprintf(stderr, "Error: problem with file.\n");
        if (opts->get_global_debug())
            append_debug_note(opts->get_global_debug_file(),
                              std::string(bfd_get_filename(member.handle())) +
                              ": refused: " + object.error().text());
        failed = true;
        return {};
    }
    return dump_object(*object);
}

// The commands are run in the order given on the command line, against the one recognised object.
Status MapInfo::dump_object(const ObjectFile &file) {
    Options *opts = Options::Instance();
    const bool json = opts->get_global_json();
    const size_t ncommands = opts->cmd_order.size();

    // Owned until written: a later command may stop the run with an error.
    std::vector<json::Object::Member> members;
    // What generated members met while the document was written.
    std::vector<std::function<Status()>> checks;
    bool first_banner = true;
    for (const std::string &name : opts->cmd_order) {
        // Banners appear only when cmd_order has more than two entries, and never for global. For
        // example, {global, disasm} prints none, while {global, disasm, symlist} prints one before
        // each command, with blank lines around the first.
        if (ncommands > 2 && name != "global") {
            if (first_banner)
                printf("\n");
            common::print_command_banner(name);
            if (first_banner) {
                printf("\n");
                first_banner = false;
            }
        }
        // A name without a report (global, help) gives no command, and nothing is run for it.
        std::unique_ptr<Command> command = make_command(name, file, *opts, diagnostics, ctx);
        if (!command)
            continue;
        // A gather error ends this object: in text mode the earlier commands' text is already out,
        // while in JSON mode nothing of the document has been written yet.
        if (Status gathered = command->gather(); !gathered)
            return gathered;
        if (json) {
            members.push_back(command->dump_json());
            if (std::function<Status()> check = command->json_check())
                checks.push_back(std::move(check));
        } else if (Status printed = command->dump_text(); !printed) {
            return printed;
        }
    }
    // The document is written once per object, only after every command has gathered without
    // error.
    if (json) {
        finalise_json_dump(members);
        // The checks run after writing because generated members meet their problems while they
        // are written; the first failure is returned.
        for (const auto &check : checks)
            if (Status status = check(); !status)
                return status;
    }
    return {};
}

// The members are moved into the root, leaving jsonvec empty. Stdout is flushed first so that
// banners printed through C stdio stay ahead of the document, which ends with no newline.
void MapInfo::finalise_json_dump(std::vector<json::Object::Member> &jsonvec) const {
    json::Object root;
    for (json::Object::Member &member : jsonvec)
        root.insert(std::move(member));
    jsonvec.clear();
    fflush(stdout);
    json::Writer::write(root, std::cout);
}

// Only the base name is kept: "/usr/bin/sextant" gives "sextant"; backslashes are looked at only
// when the name has no slash.
void MapInfo::show_version() {
    std::string name = errors::program_name;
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

// The help command is registered in the registry, then a fresh driver's dump() prints the help
// text.
void MapInfo::show_help(const std::string &prgname) {
    MapInfo info(prgname);
    Options::Instance()->parse_command("help");
    info.dump();
}

int MapInfo::dump_help() const {
    const Options *opts = Options::Instance();
    assert(opts->get_help_flag() || opts->get_global_help());

    // The X-macro builds one flag per command, in table order, so index i matches
    // opt_command_names[i].
    const bool topics[NUM_COMMANDS] = {
#define SEXTANT_X_CMD(c, ...) opts->get_help_##c(),
        SEXTANT_COMMAND_TABLE(SEXTANT_X_CMD)
#undef SEXTANT_X_CMD
    };
    // The topics "global" and "help" alone leave the general help on.
    bool general = true;
    // For example, "help --disasm" sets disasm's topic, which turns the general text off, and only
    // disasm's help is printed.
    for (int i = 0; i < NUM_COMMANDS; ++i)
        if (topics[i] && i != static_cast<int>(OptCommand::global) &&
            i != static_cast<int>(OptCommand::help))
            general = false;
    if (general) {
        printf("usage: sextant [global_opt] ... <command> [command_opt] ... [[command] "
               "[command_opt] ...] ... <elf_file>\n");
        printf("\nexample: ");
        printf("sextant disasm datadump foo.elf\n");
    } else {
        // Once any specific topic is chosen, each chosen topic is printed, global and help
        // included, and the general listing is skipped.
        for (int i = 0; i < NUM_COMMANDS; ++i)
            if (topics[i])
                print_help(opt_command_names[i],
                           std::string("\"") + opt_command_description[i] + "\"");
        return 0;
    }

    printf("\nglobal options:\n");
    // Only these three global options are listed, in this order.
    for (const char *name : {"json", "help", "version"}) {
        for (int row = 0; row < option_table_size; ++row) {
            const OptionRow &r = option_table[row];
            if (r.command != OptCommand::global || std::string_view(r.name) != name)
                continue;
            printf("\t--%s -%c\t%s (default: %.*s)\n", Options::unnorm_long_flag(r.name).c_str(),
                   r.letter, r.help, static_cast<int>(r.default_text.size()),
                   r.default_text.data());
        }
    }
    printf("\ncommands:\n");
    for (int i = 1; i < NUM_COMMANDS; ++i) {
        std::string name = opt_command_names[i];
        // Each name is padded with spaces to a 20-column field before its description.
        printf("\t%s%s%s\n", name.c_str(), std::string(20 - name.size(), ' ').c_str(),
               opt_command_description[i]);
    }
    printf("\nFor help on a specific command type:\n");
    printf("\tsextant help --<command>\n");
    return 0;
}

// Every option-table row of the command is listed; "no options available" is printed when it has
// none.
void MapInfo::print_help(const std::string &cmd, const std::string &desc) const {
    printf("command: %s\n", cmd.c_str());
    printf("\t%s\n", desc.c_str());
    printf("\noptions:\n");
    bool any = false;
    for (int row = 0; row < option_table_size; ++row) {
        const OptionRow &r = option_table[row];
        if (cmd != opt_command_names[static_cast<int>(r.command)])
            continue;
        printf("\t--%s  -%c\t%s (default: %.*s)\n", Options::unnorm_long_flag(r.name).c_str(),
               r.letter, r.help, static_cast<int>(r.default_text.size()), r.default_text.data());
        any = true;
    }
    if (!any)
        printf("\tno options available\n");
}

} // namespace sextant
