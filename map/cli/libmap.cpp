// Argument normalisation and grouping.
#include "map/cli/libmap.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "map/cli/debug_file.h"
#include "map/cli/mapinfo.h"
#include "map/cli/options.h"

namespace sextant {

// For example, argv {disasm, -x, foo.elf}, where -x is a boolean short flag of disasm, becomes
// {global, disasm, <long form of -x>, true, foo.elf}.
Expected<std::vector<std::string>> normalise_argument_stream(const std::string &prgname, int argc,
                                                             const char *const *argv) {
    std::vector<std::string> args;
    // Each argument grows to at most two entries (a flag plus its inserted value), plus the
    // leading global, so the vector never regrows.
    args.reserve(static_cast<size_t>(argc) * 2 + 1);
    // global is put first unless it is already there, so that grouping in map_parse_args always
    // starts at a command.
    if (argc == 0 || std::string_view(argv[0]) != "global")
        args.emplace_back("global");
    // Flags are looked up among the options of the most recent command, starting with global's.
    std::string last_command = "global";

    for (int i = 0; i < argc; ++i) {
        std::string carg = argv[i];
        // Empty arguments are dropped, which also keeps carg[0] below in range.
        if (carg.empty())
            continue;
        if (Options::valid_command(carg)) {
            last_command = carg;
            args.push_back(std::move(carg));
            continue;
        }
        // A short flag becomes its long form; a boolean one gets an explicit "true", so that every
        // option is a name followed by a value.
        if (Options::valid_short_flag(last_command, carg)) {
            args.push_back(Options::short_to_long_flag(last_command, carg));
            if (Options::bool_flag(last_command, carg))
                args.emplace_back("true");
            continue;
        }
        // --noNAME negates a boolean option; for other options the shortened
        // argument goes on as an ordinary long flag.
        if (carg.compare(0, 4, "--no") == 0 &&
            Options::recognized_long_flag(last_command, carg.substr(4))) {
            // Removing the two octets after the dashes turns "--nofoo" into "--foo"; if foo is not
            // boolean, the shortened argument falls through to the long-flag test below.
            carg.erase(2, 2);
            if (Options::bool_flag(last_command, carg)) {
                args.push_back(std::move(carg));
                args.emplace_back("false");
                continue;
            }
        }
        if (Options::valid_long_flag(last_command, carg)) {
            // This is read before carg is moved into the vector.
            bool is_bool = Options::bool_flag(last_command, carg);
            args.push_back(std::move(carg));
            if (is_bool)
                args.emplace_back("true");
            continue;
        }
        // Any other argument not starting with '-' is kept unchanged, as an option value or as the
        // input file.
        if (carg[0] == '-')
            return Error::verbatim(prgname + ": unexpected value in argument stream: " + carg +
                                   "\n");
        args.push_back(std::move(carg));
    }
    return args;
}

namespace {

// The debug file is replaced with both streams, each argument followed by one space.
void write_debug_streams(int argc, const char *const *argv, const std::vector<std::string> &args) {
    FILE *f = open_debug_file(Options::Instance()->get_global_debug_file());
    if (!f)
        return;
    fprintf(f, "Original argument stream:\n");
    for (int i = 0; i < argc; ++i)
        fprintf(f, "%s ", argv[i]);
    fprintf(f, "\n");
    fprintf(f, "Normalised argument stream:\n");
    for (const std::string &a : args)
        fprintf(f, "%s ", a.c_str());
    fprintf(f, "\n");
    fclose(f);
}

} // namespace

Expected<std::unique_ptr<MapInfo>> map_parse_args(const std::string &prgname, int argc,
                                                  const char *const *argv, bool *rejected) {
    if (rejected)
        *rejected = false;
    // The driver is built first, because its constructor sets the program name and installs the
    // diagnostics before anything is reported.
    auto info = std::make_unique<MapInfo>(prgname);
    if (argc == 0)
        return std::unique_ptr<MapInfo>();
    Expected<std::vector<std::string>> normalised = normalise_argument_stream(prgname, argc, argv);
    if (!normalised)
        return normalised.error();
    const std::vector<std::string> &args = *normalised;
    Options *opts = Options::Instance();
    const size_t nargs = args.size();
    size_t i = 0;
    bool option_error = false;

    // Each group is a command followed by name/value pairs; the very last argument of the stream
    // is taken as the input file.
    while (i < nargs) {
        if (!Options::valid_command(args[i]))
            break;
        const std::string &cmd = args[i];
        std::vector<std::pair<std::string, std::string>> subargs;
        size_t j = i + 1;
        while (j < nargs) {
            if (Options::valid_command(args[j]))
                break;
            // For example, with {global, disasm, --source, true, foo.elf}, the loop reaches j == 4
            // == nargs - 1 and foo.elf becomes the input file.
            if (j == nargs - 1) {
                info->setInputFile(args[j]);
                ++j;
                break;
            }
            // The value position is never tested for a command name: a stray
            // value shifts the pairing.
            subargs.emplace_back(Options::norm_long_flag(Options::remove_flag_prefix(args[j])),
                                 args[j + 1]);
            j += 2;
        }
        // Errors from the command and from each of its flags are summed; a nonzero count stops
        // grouping, and i records where it stopped.
        int errors = opts->parse_command(cmd);
        for (const auto &[name, value] : subargs)
            errors += opts->parse_flag(cmd, name, value, true);
        if (errors != 0) {
            option_error = true;
            i = j;
            break;
        }
        i = j;
    }

    // On an option error the caller gets nullptr, and *rejected tells this apart from an empty
    // command line.
    if (option_error) {
        info.reset();
        if (rejected)
            *rejected = true;
        // When arguments remain after the failing group, their count is printed as well.
        if (i < nargs) {
            fflush(stdout);
            fprintf(stderr, "%s: expected a single input file as last argument, found %zu\n",
                    prgname.c_str(), nargs - i);
        }
    }

    // The debug streams are written even when the options were rejected.
    if (opts->get_global_debug())
        write_debug_streams(argc, argv, args);
    return info;
}

int map_dump(MapInfo *info) { return info->dump(); }

// The help text is printed by a throwaway driver that runs the help command.
void map_dump_argv_help(const std::string &prgname) { MapInfo::show_help(prgname); }

} // namespace sextant
