// sextant-report: writes one self-contained HTML page about a DSP image: its
// memory regions, source files, symbols, and with OLD the changes since that
// build.  Status 0 (a broken budget rule is shown, not a failure), 1 for trouble; on
// trouble no page is left behind.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "companion/arguments.h"
#include "companion/option_tables.h"
#include "diff/budget.h"
#include "diff/image.h"
#include "base/diagnostics.h"
#include "report/page_data.h"
#include "stack/annotations.h"

namespace sextant {

namespace {

constexpr const char *kProgram = "sextant-report";
const char *const kUsage =
    "Usage: sextant-report [-o FILE] [--budget FILE] [--stack-annotations FILE]\n"
    "                      [--disasm [--source-prefix-map OLD=NEW]... [--source-dir DIR]...]\n"
    "                      [--history DB [--branch NAME]] IMAGE [OLD]\n";
const char *const kAbout =
    "Writes one HTML page about a Veltro DSP image that a browser shows offline:\n"
    "summary, memory map, treemap of regions, files and symbols, the symbol table,\n"
    "the worst-case stack depth of every root and function;\n"
    "with OLD, what changed since that build; with --budget, the budget's rules;\n"
    "with --history, the trend of every build recorded by sextant-history.\n";

// The name, usage and about text, bundled for the companion helpers' help, usage errors and
// trouble messages.
constexpr companion::ProgramWords kWords{kProgram, kUsage, kAbout};

// Writes `page` to `path` through a temporary file beside it, renamed into
// place only when complete.
bool write_page(const std::string &path, const std::string &page, std::string &error) {
    if (path == "-") {
        // fflush is checked too, so that a write error held in stdio's buffer is still reported.
        if (fwrite(page.data(), 1, page.size(), stdout) != page.size() || fflush(stdout) != 0) {
            error = "cannot write the page to standard output";
            return false;
        }
        return true;
    }
    // A path that exists and is no regular file (a terminal, a pipe,
    // /dev/null) is written in place: renaming over it would replace the
    // device or FIFO with a plain file.
    struct stat st;
    // When stat fails, as for a path that does not exist yet, the page goes through the temporary
    // file below.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::ofstream out(path, std::ios::binary);
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        // The stream is closed before it is tested, so a failure while flushing counts.
        out.close();
        if (!out) {
            error = path + ": cannot write: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The temporary file sits beside the target so that the rename stays within one file system.
    // The process id keeps two runs writing one page from sharing a temporary file.
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            error = path + ": cannot write: " + std::strerror(errno);
            return false;
        }
    }
    // The message is built before the remove, so it shows the errno of the failed rename. The
    // temporary file is then removed, leaving no partial page behind.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string output, budget_path, stack_notes_path;
    std::optional<std::string> history, branch;
    std::vector<std::string> files;
    bool disasm = false;
    std::vector<std::string> prefix_maps, source_dirs;
    // Returns nullopt to go on reading arguments, or the exit status that one_file gives. Any
    // option the branches above do not match is stored as --history or --branch.
    const auto option = [&](const std::string &a, const std::string &v) -> std::optional<int> {
        if (a == "--disasm")
            disasm = true;
        else if (a == "-o" || a == "--budget")
            (a == "-o" ? output : budget_path) = v;
        else if (a == "--stack-annotations")
            return companion::one_file(kWords, a, v, stack_notes_path);
        else if (a == "--source-prefix-map" || a == "--source-dir")
            (a == "--source-dir" ? source_dirs : prefix_maps).push_back(v);
        else
            (a == "--history" ? history : branch) = v;
        return std::nullopt;
    };
    // A value ends the program with that status before any input is read.
    if (std::optional<int> done =
            companion::read_arguments(argc, argv, kWords, companion::report_options, option, files))
        return *done;
    // One IMAGE is required, and OLD is the optional second.
    if (files.empty() || files.size() > 2)
        return kWords.usage_error(files.empty() ? "no input file" : "too many files");
    if (branch && !history)
        return kWords.usage_error("--branch needs --history");
    // When both source options lack --disasm, the message names --source-prefix-map.
    if (!disasm && !(prefix_maps.empty() && source_dirs.empty()))
        return kWords.usage_error(
            std::string(prefix_maps.empty() ? "--source-dir" : "--source-prefix-map") +
            " needs --disasm");
    // The database as sextant-history takes it: empty means
    // $SEXTANT_HISTORY_DB, else sextant-history.db here.
    if (history && history->empty()) {
        const char *env = getenv("SEXTANT_HISTORY_DB");
        // A variable that is set but empty falls back to the default, the same as one that is
        // unset.
        history = env && *env ? env : "sextant-history.db";
    }

    report::Request req;
    req.image = files[0];
    req.disasm = disasm;
    req.source_prefix_map = prefix_maps;
    req.source_dirs = source_dirs;
    req.history = history;
    req.branch = branch;
    if (files.size() == 2)
        req.old = files[1];
    if (!budget_path.empty()) {
        budget::Budget b;
        std::string error;
        if (!budget::load(budget_path, b, error))
            return kWords.trouble(error);
        req.budget = std::move(b);
    }
    if (!stack_notes_path.empty()) {
        Expected<stack::Annotations> notes = stack::load_annotations(stack_notes_path);
        if (!notes)
            return kWords.trouble(notes.error().text());
        req.stack_notes = std::move(*notes);
    }
    // By default the page is the image's file name with ".html" added, in the current directory:
    // "out/app.elf" gives "app.elf.html".
    if (output.empty())
        output = std::filesystem::path(req.image).filename().string() + ".html";

    Diagnostics diagnostics(kProgram); // the library's warnings, once each
    // This is installed before anything is read, so the library's warnings during gathering pass
    // through it.
    diagnostics.install();
    diff::init_reading(kProgram);
    Expected<report::PageData> data = report::gather_page_data(req, diagnostics);
    // A failure here returns before write_page, so no page is created.
    if (!data)
        return kWords.trouble(data.error().text());
    for (const std::string &w : data->warnings)
        diagnostics.warning(w);
    std::string error;
    if (!write_page(output, report::assemble_page(data->json), error))
        return kWords.trouble(error);
    // The "wrote" note is skipped when the page itself went to standard output.
    if (output != "-")
        fprintf(stderr, "%s: wrote %s\n", kProgram, output.c_str());
    return 0;
}

} // namespace sextant

// The program entry forwards to sextant::main, which holds the work.
int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
