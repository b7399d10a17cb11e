// The program's warning sink.
#include "base/diagnostics.h"

#include <cstdarg>
#include <cstdlib>

namespace sextant {

namespace {

Diagnostics *current = nullptr;

} // namespace

// Uninstalls only if this sink is the installed one, so no dangling pointer is left and another
// installed sink stays in place.
Diagnostics::~Diagnostics() {
    uninstall();
}

void Diagnostics::install() {
    // Replaces whatever sink was installed; uninstalling later leaves none rather than restoring
    // the earlier one.
    current = this;
}

void Diagnostics::uninstall() {
    if (current == this)
        current = nullptr;
}

Diagnostics *Diagnostics::installed() {
    return current;
}

void Diagnostics::begin_input() {
    said_.clear();
}

void Diagnostics::warningf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    // On failure the warning is dropped, and text is not freed since its contents are then
    // undefined.
    const int n = vasprintf(&text, format, args);
    va_end(args);
    if (n < 0)
        return;
    warning(text);
    free(text);
}

void Diagnostics::warning(std::string_view text) {
    std::string line = program_ + ": ";
    if (frame_ == once_each) {
        // Both leads are stripped in turn, so "warning: bad size" and "bad size" are the same
        // warning here and only the first prints.
        for (std::string_view lead : {"warning: ", "Warning: "})
            if (text.substr(0, lead.size()) == lead)
                text.remove_prefix(lead.size());
        if (!said_.emplace(text).second)
            return;
        line += "warning: ";
    }
    line += text;
    // Collected lines skip the stdout flush and are kept exactly as they would print.
    if (collecting_) {
        collected_.push_back(std::move(line));
        return;
    }
    fflush(stdout); // keep report text and warnings in the order they were made
    fprintf(out_, "%s\n", line.c_str());
}

namespace errors {

void non_fatal(const char *format, ...) {
    Diagnostics *sink = Diagnostics::installed();
    // With no sink, the format is never expanded.
    if (!sink)
        return;
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    const int n = vasprintf(&text, format, args);
    va_end(args);
    if (n >= 0) {
        sink->warning(text);
        free(text);
    }
}

} // namespace errors

} // namespace sextant
