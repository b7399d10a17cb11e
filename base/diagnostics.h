// The warning sink a program owns.  Library code reports the damage it
// survives through errors::non_fatal, which hands the text to the installed
// sink; library code never writes to standard error itself.  The sink
// prefixes the program's name; a companion's says each distinct warning
// once per input, however many gathers of that input meet it, while
// sextant's keeps its historical frame (each warning as worded, every time).
// Tests collect them.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sextant {

class Diagnostics {
  public:
    enum Frame {
        once_each,  // "<program>: warning: <text>", once per input
        as_written, // "<program>: <text>", every time (sextant's own frame)
    };
    explicit Diagnostics(std::string program, Frame frame = once_each, FILE *out = stderr)
        : program_(std::move(program)), frame_(frame), out_(out) {}
    ~Diagnostics();
    Diagnostics(const Diagnostics &) = delete;
    Diagnostics &operator=(const Diagnostics &) = delete;

    // Routes the library's warnings here until uninstalled or destroyed.
    void install();
    void uninstall();
    // The sink routing library warnings now, if any.
    static Diagnostics *installed();

    // A new input: its warnings are told once each again.
    void begin_input();
    // once_each: "<program>: warning: <text>", unless said already for this
    // input; a leading "warning: " of the text is not repeated.
    // as_written: "<program>: <text>".
    void warning(std::string_view text);
    // warning() with printf formatting.
    void warningf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Keeps warnings (as printed, without the newline) instead of printing.
    void collect() { collecting_ = true; }
    const std::vector<std::string> &collected() const { return collected_; }

  private:
    std::string program_;
    Frame frame_;
    FILE *out_;
    std::set<std::string, std::less<>> said_;
    bool collecting_ = false;
    std::vector<std::string> collected_;
};

namespace errors {

// A warning, to the program's Diagnostics sink.  Every program installs one
// before it reads a file; with none installed the warning is lost, so a
// harness that wants them installs one too.
void non_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace errors

} // namespace sextant
