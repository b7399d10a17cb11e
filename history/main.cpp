// sextant-history: memory of a DSP image across builds, in SQLite or
// PostgreSQL.  Exit status: 0 done, 1 trouble (a message says which).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "companion/arguments.h"
#include "companion/option_tables.h"
#include "diff/compare.h"
#include "diff/image.h"
#include "diff/render.h"
#include "history/history.h"
#include "stack/summary.h"

namespace sextant {

namespace {

// The program's name, passed as the prefix of diagnostics and to the image reader.
constexpr const char *kProgram = "sextant-history";

// The per-command synopsis that kWords shows with usage errors and help.
const char *const kUsage =
    "Usage: sextant-history record  [--db DB] --build ID [--branch NAME] [--time ISO8601]\n"
    "                               [--symbols] [--replace] [--unmeasured]\n"
    "                               [--stack-annotations FILE] IMAGE\n"
    "       sextant-history trend   [--db DB] [--branch NAME] [--region R]... [--file GLOB]...\n"
    "                               [--last N] [--stack] [--json]\n"
    "       sextant-history compare [--db DB] [--top N] [--json] BUILD_A BUILD_B\n"
    "       sextant-history builds  [--db DB] [--branch NAME] [--json]\n";

// The long help that follows the usage text on -h, --help or help.
const char *const kHelp =
    "Keeps the memory figures of each build of a Veltro DSP image (variant,\n"
    "tool-chain versions, every region, memory per source file and region, and\n"
    "with --symbols every symbol's region, address and size) and shows how they\n"
    "move.\n"
    "\n"
    "  record   stores one build, with each stack root's worst case (with what\n"
    "           --stack-annotations tells beyond the code); the same ID again\n"
    "           needs --replace\n"
    "  trend    per region (and per file matching --file, and with --stack per\n"
    "           stack root) the figures over the last N builds (default 20, 0 for\n"
    "           all), in build order, with the change from the build before and\n"
    "           the largest changes\n"
    "  compare  sextant-diff's region and file tables for two builds, and its\n"
    "           symbol table when both were recorded with --symbols\n"
    "  builds   what is recorded\n"
    "\n"
    "DB is a SQLite file (sqlite:PATH or a plain path; not in memory) or a\n"
    "PostgreSQL connection string (postgresql:// or postgres://, or libpq's\n"
    "key=value form); default $SEXTANT_HISTORY_DB, else sextant-history.db in the\n"
    "current directory, created on first use.  A build with a region that cannot\n"
    "be measured is refused unless --unmeasured.  `--' ends the options.\n"
    "Build order is the --time of each build (default: when it was recorded),\n"
    "then the order of recording.  --json writes one document.\n";

// Bundles the name, usage and help so that every companion helper (trouble, usage_error, help,
// version, one_file) words its messages alike.
constexpr companion::ProgramWords kWords{kProgram, kUsage, kHelp};

// The parsed command line; parse fills it and one of record, compare or the report code in main
// reads it.
struct Args {
    std::string command, db, build, time, stack_notes;
    // Optional so that an absent --branch differs from an empty one: record stores "" when absent,
    // while builds and trend are handed the optional itself.
    std::optional<std::string> branch;
    std::vector<std::string> regions, files, operands;
    bool json = false, symbols = false, replace = false, allow_unmeasured = false, stack = false;
    // Defaults for --last and --top when neither is given.
    size_t last = 20, top = 20;
};

// The rows of history_options that `command` (one of history_commands)
// takes.
std::vector<companion::OptionHelp> options_of(size_t command) {
    // Padding both the list and each name with spaces makes the match whole-word: " stack " is not
    // found inside " stack-annotations ", so --stack is not offered to a command that takes only
    // --stack-annotations.
    const std::string names = std::string(" ") + companion::history_command_options[command] + " ";
    std::vector<companion::OptionHelp> rows;
    for (const companion::OptionHelp &r : companion::history_options)
        if (*r.name && names.find(std::string(" ") + r.name + " ") != std::string::npos)
            rows.push_back(r);
    return rows;
}

// Sets what option `o` (a row of the command's table) says.  nullopt: go on;
// else the exit status.
std::optional<int> take(Args &a, const std::string &o, const std::string &v) {
    // Flags ignore `v`; the chained conditional picks the one field to set.
    if (o == "--json" || o == "--symbols" || o == "--replace" || o == "--unmeasured" ||
        o == "--stack") {
        (o == "--json"      ? a.json
         : o == "--symbols" ? a.symbols
         : o == "--replace" ? a.replace
         : o == "--stack"   ? a.stack
                            : a.allow_unmeasured) = true;
    } else if (o == "--db") {
        a.db = v;
    } else if (o == "--build") {
        a.build = v;
    } else if (o == "--branch") {
        a.branch = v;
    } else if (o == "--time") {
        a.time = v;
    } else if (o == "--stack-annotations") {
        // companion::one_file fills a.stack_notes from the named file and yields its own exit
        // status when that fails.
        return companion::one_file(kWords, o, v, a.stack_notes);
    } else if (o == "--region") {
        a.regions.push_back(v);
    } else if (o == "--file") {
        a.files.push_back(v);
    } else if (!companion::whole_number(v, o == "--last" ? a.last : a.top)) {
        return kWords.trouble(o + " takes a whole number, not `" + v + "'");
    }
    return std::nullopt;
}

// nullopt: parsed; else the exit status.
std::optional<int> parse(int argc, char **argv, Args &a) {
    // argv[1] is the command, so nothing after the program name is a usage error.
    if (argc < 2)
        return kWords.usage_error("no command");
    a.command = argv[1];
    // Help and version are taken only in the command's place, before any command is looked up.
    if (a.command == "-h" || a.command == "--help" || a.command == "help") {
        kWords.help({});
        return 0;
    }
    if (a.command == "--version") {
        kWords.version();
        return 0;
    }
    // The command's index in history_commands selects its entry in history_command_options, so the
    // two tables must stay in the same order.
    const auto *named = std::find(std::begin(companion::history_commands),
                                  std::end(companion::history_commands), a.command);
    if (named == std::end(companion::history_commands))
        return kWords.usage_error("unknown command `" + a.command + "'");
    const std::vector<companion::OptionHelp> rows =
        options_of(static_cast<size_t>(named - std::begin(companion::history_commands)));
    // Options start at argv[2]; `--' ends them, each option goes through take, and operands are
    // collected into a.operands; a refusal is prefixed with the command, e.g. "record: ".
    if (std::optional<int> done = companion::read_arguments(
            argc, argv, kWords, rows,
            [&](const std::string &o, const std::string &v) { return take(a, o, v); }, a.operands,
            {.first = 2, .help = false, .double_dash = true, .refusal_prefix = a.command + ": "}))
        return done;
    // record takes one image, compare two build IDs, trend and builds none.
    const size_t operands = a.command == "record" ? 1 : a.command == "compare" ? 2 : 0;
    if (a.operands.size() != operands)
        return kWords.usage_error(a.command + ": " +
                           (operands == 0   ? "takes no operands"
                            : operands == 1 ? "needs one image"
                                            : "needs two build IDs"));
    // Only record needs an ID; the other commands ignore --build.
    if (a.command == "record" && a.build.empty())
        return kWords.usage_error("record: --build ID is required");
    // Names that every later listing prints: no control characters (a
    // terminal would act on an escape sequence).
    for (const auto &[what, text] : {std::pair{"--build", &a.build},
                                     std::pair{"--branch", a.branch ? &*a.branch : nullptr}})
        if (text && std::any_of(text->begin(), text->end(), [](char c) {
                // Bytes below 0x20 and DEL count as control characters; bytes from 0x80 up pass,
                // so UTF-8 names are kept.
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            }))
            return kWords.trouble(std::string(what) + " must not hold control characters");
    if (a.db.empty()) {
        const char *env = getenv("SEXTANT_HISTORY_DB");
        // An empty $SEXTANT_HISTORY_DB counts as unset.
        a.db = env && *env ? env : "sextant-history.db";
    }
    return std::nullopt;
}

// Every report goes out through here as one string; a failed write shows up as a flush failure or
// the stream's error flag, and the run then ends with status 1.
int write_out(const std::string &out) {
    fwrite(out.data(), 1, out.size(), stdout);
    if (fflush(stdout) != 0 || ferror(stdout))
        return kWords.trouble("cannot write the report");
    return 0;
}

// Reads the image, measures it and works out the stack, and only then opens (and if need be
// creates) the database and stores the build in one call.
int record(const Args &a) {
    // The recording time defaults to now; --time replaces it below only after it has been
    // normalised.
    history::RecordOptions opt{a.build,     a.branch.value_or(""), history::now_time(),
                               a.symbols,   a.replace,             a.allow_unmeasured};
    if (!a.time.empty()) {
        Expected<std::string> t = history::normalise_time(a.time);
        if (!t)
            return kWords.trouble(t.error().text());
        opt.time = *t;
    }
    // The image first: a build that cannot be read leaves no database behind.
    Diagnostics diagnostics(kProgram);
    // Warnings and errors raised while the image is read go through these diagnostics.
    diagnostics.install();
    diff::init_reading(kProgram);
    // The code for the stack is read while the file is open, and its errors
    // reported after the figures', as the annotations' come before them.
    std::optional<Expected<stack::Code>> code;
    // The callback runs for each object read; only a lone file (empty member name) has its code
    // loaded for the stack analysis.
    Expected<diff::Input> in = diff::read_input(
        a.operands[0], diagnostics,
        [&](const ObjectFile &file, const std::string &member, const std::string &name) -> Status {
            if (member.empty()) // a lone file; an archive is refused below
                code = stack::load_code(file, name);
            return {};
        });
    // An unreadable image ends the run before any database is opened.
    if (!in)
        return kWords.trouble(in.error().text());
    // An archive's members are not one linked image, so it is refused even though it was read.
    if (in->archive)
        return kWords.trouble(in->path + ": an archive: record the linked image");
    // With no archive, the single member is the image itself.
    const diff::Image &img = in->members[0].second;
    for (const std::string &w : img.warnings)
        diagnostics.warning(w);
    // Refused before the database is opened, so that nothing is created.
    if (!a.allow_unmeasured)
        if (std::string why = history::unmeasured_regions(img); !why.empty())
            return kWords.trouble(why + "\n(nothing recorded; --unmeasured records the "
                                        "build with those regions marked unmeasured)");
    // Each root's worst case as the code (and the annotations) tell it: an
    // unknown one is kept as the lower bound it is, marked so.
    if (!code) // a lone file is always visited once
        return kWords.trouble(in->path + ": no object read");
    // The code is moved into the analysis; the annotations (possibly none) add what the code
    // cannot show, e.g. calls it does not reveal.
    Expected<std::vector<stack::RootDepth>> depths =
        stack::root_depths_of(std::move(*code), a.stack_notes);
    if (!depths)
        return kWords.trouble(depths.error().text());
    for (const stack::RootDepth &d : *depths)
        opt.stack.push_back({d.key, static_cast<uint64_t>(d.words), d.known});
    // true lets the database be created; the reporting commands pass false.
    auto db = history::open_database(a.db, true);
    if (!db)
        return kWords.trouble(db.error().text());
    if (Status s = history::record(**db, img, opt); !s)
        return kWords.trouble(s.error().text());
    return 0;
}

// Rebuilds both images from the database and hands them to the same comparison and rendering as an
// image diff, with the build IDs in place of paths.
int compare(const Args &a, history::Database &db) {
    // Set by load_build to whether each build was recorded with --symbols.
    bool old_symbols = false, new_symbols = false;
    Expected<diff::Image> old = history::load_build(db, a.operands[0], old_symbols);
    if (!old)
        return kWords.trouble(old.error().text());
    Expected<diff::Image> now = history::load_build(db, a.operands[1], new_symbols);
    if (!now)
        return kWords.trouble(now.error().text());
    diff::Report report;
    report.program = kProgram;
    report.old_path = a.operands[0];
    report.new_path = a.operands[1];
    // Symbols when both builds were recorded with them; constants never.
    report.tables = {old_symbols && new_symbols, false, false};
    // One unnamed member holds the whole comparison, as for a single linked image.
    report.members.push_back(
        {"", diff::MemberComparison::Status::compared, diff::compare(&*old, *now)});
    // --top limits the rows per text table; the JSON form ignores it.
    return write_out(a.json ? diff::render_json(report) : diff::render_text(report, a.top));
}

} // namespace

// Everything but record shares one database opened without creation and one read transaction;
// trend is the last case because parse has already refused any other command.
int main(int argc, char **argv) {
    Args a;
    if (std::optional<int> done = parse(argc, argv, a))
        return *done;
    // record opens the database itself, and only after the image has been read.
    if (a.command == "record")
        return record(a);
    auto db = history::open_database(a.db, false);
    if (!db)
        return kWords.trouble(db.error().text());
    // Every query of a report sees the same builds (closing ends it).
    if (Status s = (*db)->begin_read(); !s)
        return kWords.trouble(s.error().text());
    if (a.command == "compare")
        return compare(a, **db);
    if (a.command == "builds") {
        auto builds = history::list_builds(**db, a.branch);
        if (!builds)
            return kWords.trouble(builds.error().text());
        return write_out(a.json ? history::builds_json(*builds) : history::builds_text(*builds));
    }
    auto t = history::trend(**db, {a.branch, a.regions, a.files, a.last, a.stack});
    if (!t)
        return kWords.trouble(t.error().text());
    return write_out(a.json ? history::trend_json(*t) : history::trend_text(*t));
}

} // namespace sextant

// Forwards to the namespaced main, whose return value becomes the exit status.
int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
