// Routing of BFD's messages into errors::non_fatal.
//
// BFD formats its messages with directives of its own (%pA for a section, %pB
// for a file or archive member, positional arguments), which only its default
// handler understands.  We let that handler format into memory and report the
// text ourselves.
#include "image/bfd_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/diagnostics.h"

namespace sextant {

namespace {

// A damaged file can make BFD repeat one complaint per symbol, relocation or
// line lookup; each text is printed once, and after this many distinct ones
// BFD is quiet.
constexpr size_t max_distinct_messages = 64;

bfd_error_handler_type default_handler = nullptr;
std::string bfd_prefix; // "<program>: ", as BFD starts its messages
std::unordered_set<std::string> printed;

void report_once(std::string text) {
    if (printed.size() >= max_distinct_messages || !printed.insert(text).second)
        return;
    if (printed.size() == max_distinct_messages)
        text += " (further messages of the ELF reader suppressed)";
    errors::non_fatal("%s", text.c_str());
}

// Reports each line of what BFD wrote, without BFD's own prefix.
void report_lines(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.substr(0, bfd_prefix.size()) == bfd_prefix)
            line.remove_prefix(bfd_prefix.size());
        if (!line.empty())
            report_once(std::string(line));
    }
}

// Runs `step` with stderr going to memory, then reports what it wrote.
// Single-threaded: nothing else writes to stderr while it is swapped.
template <typename Step> void capture(Step step) {
    char *text = nullptr;
    size_t length = 0;
    FILE *memory = open_memstream(&text, &length);
    if (memory == nullptr) {
        step();
        return;
    }
    FILE *saved = stderr;
    stderr = memory;
    step();
    stderr = saved;
    fclose(memory);
    report_lines(std::string_view(text, length));
    free(text);
}

void route_error(const char *format, va_list args) {
    capture([&] { default_handler(format, args); });
}

void route_assertion(const char *format, const char *version, const char *file, int line) {
    // The format is BFD's own "BFD %s assertion fail %s:%d".
    char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof text, format, version, file, line);
#pragma GCC diagnostic pop
    report_once(text);
}

} // namespace

void install_bfd_diagnostics(const char *program_name) {
    bfd_set_error_program_name(program_name);
    bfd_prefix = std::string(program_name) + ": ";
    bfd_error_handler_type previous = bfd_set_error_handler(route_error);
    if (previous != route_error)
        default_handler = previous;
    bfd_set_assert_handler(route_assertion);
}

bool bfd_check_format_routed(bfd *abfd, bfd_format format, char ***matching) {
    bool ok = false;
    capture([&] { ok = bfd_check_format_matches(abfd, format, matching); });
    return ok;
}

void reset_bfd_diagnostics() {
    printed.clear();
}

namespace errors {

Error bfd_error(const char *context) {
    const char *errmsg = bfd_errmsg(bfd_get_error());
    return Error::message(context ? std::string(context) + ": " + errmsg : std::string(errmsg));
}

} // namespace errors

} // namespace sextant
