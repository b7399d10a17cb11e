// The warning sink a program owns.  Library code reports the damage it
// survives through Errors::non_fatal; while a sink is installed, those
// warnings come here instead of going straight to standard error.  The sink
// prefixes the program's name and says each distinct warning once per
// input, however many gathers of that input meet it.  Tests collect them.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class Diagnostics {
  public:
    explicit Diagnostics(std::string program, FILE *out = stderr)
        : program_(std::move(program)), out_(out) {}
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
    // "<program>: warning: <text>", unless said already for this input.  A
    // leading "warning: " of the text is not repeated.
    void warning(std::string_view text);

    // Keeps warnings (as printed, without the newline) instead of printing.
    void collect() { collecting_ = true; }
    const std::vector<std::string> &collected() const { return collected_; }

  private:
    std::string program_;
    FILE *out_;
    std::set<std::string, std::less<>> said_;
    bool collecting_ = false;
    std::vector<std::string> collected_;
};
