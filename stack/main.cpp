// sextant-stack: the call graph of a linked DSP image and the worst-case
// stack depth of each root and of the whole system.  Exit status: 0, or 1
// for trouble (an unreadable image or annotations file, a name that is no
// function).
#include <cstdio>
#include <string>
#include <vector>

#include "base/heap.h"
#include "stack/analysis.h"
#include "stack/annotations.h"
#include "stack/options.h"
#include "stack/read.h"
#include "stack/render.h"

namespace {

constexpr const char *kProgram = "sextant-stack";

const char *const kUsage =
    "Usage: sextant-stack [--json] [--annotations FILE] [--root NAME]... IMAGE\n";

const char *const kAbout =
    "Builds the call graph of a linked Veltro DSP image from its code and works out\n"
    "the worst-case stack depth of every function, of every root (the entry,\n"
    "functions without a direct caller, interrupt handlers, annotated roots) with\n"
    "its deepest call path, and of the whole system.  A figure that depends on\n"
    "something the code does not tell (an indirect call, a recursion, a run-time\n"
    "stack adjustment) is shown as a lower bound with the reason.\n";

const char *const kExit = "Exit status: 0, or 1 for trouble.\n";

constexpr sdiff::program_words kWords{kProgram, kUsage};

// Address space for the heap on huge pages, as sextant takes it: the symbol
// table, the functions and the document of a large image fill tens of
// megabytes; untouched pages cost nothing.
constexpr std::size_t kHeapReserve = std::size_t{1} << 30;

} // namespace

int main(int argc, char **argv) {
    heap::prefer_huge_pages(kHeapReserve);
    bool json_out = false;
    std::string annotations_path;
    std::vector<std::string> roots, files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            fputs("\n", stdout);
            fputs(kAbout, stdout);
            fputs("\n", stdout);
            fputs(sdiff::option_help_text(sstack::stack_options).c_str(), stdout);
            fputs("\n", stdout);
            fputs(kExit, stdout);
            return 0;
        }
        if (a == "--version") {
            printf("%s 1.0\n", kProgram);
            return 0;
        }
        if (a == "--json") {
            json_out = true;
        } else if (a == "--annotations" || a == "--root") {
            if (i + 1 >= argc)
                return kWords.usage_error(a + " needs a value");
            (a == "--root" ? roots.emplace_back() : annotations_path) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return kWords.usage_error("unknown option `" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 1)
        return kWords.usage_error(files.empty() ? "no input file" : "one image at a time");

    sstack::Annotations notes;
    if (!annotations_path.empty()) {
        sextant::Expected<sstack::Annotations> loaded = sstack::load_annotations(annotations_path);
        if (!loaded)
            return kWords.trouble(loaded.error().text());
        notes = std::move(*loaded);
    }

    sstack::init_reading(kProgram);
    sextant::Expected<sstack::Analysis> image = sstack::read_image(files[0]);
    if (!image)
        return kWords.trouble(image.error().text());
    if (sextant::Status s = sstack::analyse(*image, notes, roots); !s)
        return kWords.trouble(s.error().text());

    for (const std::string &n : image->notes)
        fprintf(stderr, "%s: warning: %s\n", kProgram, n.c_str());
    const std::string out = json_out ? sstack::render_json(*image) : sstack::render_text(*image);
    fwrite(out.data(), 1, out.size(), stdout);
    if (fflush(stdout) != 0 || ferror(stdout))
        return kWords.trouble("cannot write the report");
    return 0;
}
