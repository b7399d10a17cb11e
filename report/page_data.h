// The figures of one image (and of the build before it, and a budget's
// verdicts) as the report page's data document, gathered through the report
// commands' models.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "diff/budget.h"
#include "base/diagnostics.h"
#include "stack/annotations.h"

namespace sextant::report {

struct Request {
    std::string image;               // the file to report on
    std::optional<std::string> old;  // the build before it
    std::optional<budget::Budget> budget;
    bool disasm = false; // listings of every function, with source lines
    // Where the listing's sources are ("OLD=NEW" maps, directories), as
    // `sextant disasm` takes them.
    std::vector<std::string> source_prefix_map, source_dirs;
    // A sextant-history database (as sextant-history takes it): the figures
    // of every recorded build (of `branch`) for the trend view.
    std::optional<std::string> history;
    std::optional<std::string> branch;
    // What the code does not tell about the stack (as sextant-stack reads it).
    stack::Annotations stack_notes;
};

struct PageData {
    std::string json;                 // the data document, ready for the page
    std::vector<std::string> warnings; // for standard error
    bool budget_broken = false;
};

// Reads the image (and OLD, and the history database without ever creating
// one) and builds the page's data document.  Errors name the file or the
// database.
Expected<PageData> gather_page_data(const Request &request, Diagnostics &diagnostics);

// The page: the template with the data document in its one placeholder, every
// '<' and U+2028/U+2029 of the document escaped so that it cannot close the
// script element that holds it.
std::string assemble_page(const std::string &data_json);

} // namespace sextant::report
