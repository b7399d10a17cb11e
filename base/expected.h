// Errors as values.  Every layer below the driver returns an Expected<T> (or
// a Status) instead of printing and ending the process; the driver alone
// prints the diagnostic an Error carries and picks the exit status.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

namespace sextant {

// A reason for giving up.  Most read "<program>: <text>" when printed; a few
// historic messages are printed exactly as they are kept (verbatim), some with
// no program name or no final newline.
class Error {
  public:
    // "<program>: " + text + "\n" when printed.
    static Error message(std::string text) { return Error(std::move(text), false); }
    // Printed exactly as given.
    static Error verbatim(std::string text) { return Error(std::move(text), true); }
    // message() with printf formatting.
    static Error format(const char *fmt, ...) __attribute__((format(printf, 1, 2))) {
        va_list args;
        va_start(args, fmt);
        va_list again;
        va_copy(again, args);
        const int n = vsnprintf(nullptr, 0, fmt, args);
        va_end(args);
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        vsnprintf(text.data(), text.size() + 1, fmt, again);
        va_end(again);
        return message(std::move(text));
    }

    // "<what>: <text>": an Error that names the file (or member) it is about.
    static Error about(const std::string &what, const std::string &text) {
        return message(what + ": " + text);
    }

    const std::string &text() const { return text_; }
    bool is_verbatim() const { return verbatim_; }

  private:
    Error(std::string text, bool verbatim) : text_(std::move(text)), verbatim_(verbatim) {}
    std::string text_;
    bool verbatim_;
};

// A value or the Error that prevented it.
template <typename T> class [[nodiscard]] Expected {
  public:
    Expected(T value) : v(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : v(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return v.index() == 0; }
    T &operator*() { return std::get<0>(v); }
    const T &operator*() const { return std::get<0>(v); }
    T *operator->() { return &std::get<0>(v); }
    const T *operator->() const { return &std::get<0>(v); }
    const Error &error() const { return std::get<1>(v); }

  private:
    std::variant<T, Error> v;
};

// Success, or the Error that ended the step.
template <> class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(Error error) : err(std::move(error)), failed(true) {}

    explicit operator bool() const { return !failed; }
    const Error &error() const { return err; }

  private:
    Error err = Error::message({});
    bool failed = false;
};

using Status = Expected<void>;

} // namespace sextant
