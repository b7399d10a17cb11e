// sextant-stack: the call graph of a linked DSP image and the worst-case
// stack depth of each root and of the whole system.  Exit status: 0, or 1
// for trouble (an unreadable image or annotations file, a name that is no
// function).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/heap.h"
#include "companion/arguments.h"
#include "companion/option_tables.h"
#include "stack/analysis.h"
#include "stack/annotations.h"
#include "stack/read.h"
#include "stack/render.h"

namespace sextant {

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

constexpr companion::ProgramWords kWords{kProgram, kUsage, kAbout, kExit};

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
    const auto option = [&](const std::string &a, const std::string &v) -> std::optional<int> {
        if (a == "--json")
            json_out = true;
        else
            (a == "--root" ? roots.emplace_back() : annotations_path) = v;
        return std::nullopt;
    };
    if (std::optional<int> done =
            companion::read_arguments(argc, argv, kWords, companion::stack_options, option, files))
        return *done;
    if (files.size() != 1)
        return kWords.usage_error(files.empty() ? "no input file" : "one image at a time");

    stack::Annotations notes;
    if (!annotations_path.empty()) {
        Expected<stack::Annotations> loaded = stack::load_annotations(annotations_path);
        if (!loaded)
            return kWords.trouble(loaded.error().text());
        notes = std::move(*loaded);
    }

    stack::init_reading(kProgram);
    Expected<stack::Analysis> image = stack::read_image(files[0]);
    if (!image)
        return kWords.trouble(image.error().text());
    if (Status s = stack::analyse(*image, notes, roots); !s)
        return kWords.trouble(s.error().text());

    for (const std::string &n : image->notes)
        fprintf(stderr, "%s: warning: %s\n", kProgram, n.c_str());
    const std::string out = json_out ? stack::render_json(*image) : stack::render_text(*image);
    fwrite(out.data(), 1, out.size(), stdout);
    if (fflush(stdout) != 0 || ferror(stdout))
        return kWords.trouble("cannot write the report");
    return 0;
}

} // namespace sextant

int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
