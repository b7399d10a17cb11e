// A text buffer that printf-style callbacks append to, growing as needed: the
// disassembler hands each instruction's text over piece by piece.  The
// buffer is malloc'ed (libiberty's xrealloc, which ends the program when
// memory runs out) and owned by whoever holds the struct.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sextant {

extern "C" void *xrealloc(void *ptr, size_t size);

struct GrowableText {
    char *buffer = nullptr;
    size_t pos = 0; // length of the text; buffer[pos] is its NUL
    size_t alloc = 0;
};

// Room for `need` more characters and the NUL.
inline void growable_reserve(GrowableText &t, size_t need) {
    if (t.buffer != nullptr && t.alloc - t.pos > need)
        return;
    t.alloc = (need + t.alloc) * 2 + 1;
    t.buffer = static_cast<char *>(xrealloc(t.buffer, t.alloc));
}

// Appends `n` characters; returns n.
inline int growable_append(GrowableText &t, const char *s, size_t n) {
    growable_reserve(t, n);
    if (n)
        memcpy(t.buffer + t.pos, s, n);
    t.pos += n;
    t.buffer[t.pos] = '\0';
    return static_cast<int>(n);
}

// vprintf onto the end; returns the length written, or vsnprintf's error.
inline int growable_vprintf(GrowableText &t, const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    if (t.buffer == nullptr)
        growable_reserve(t, 7);
    int n = vsnprintf(t.buffer + t.pos, t.alloc - t.pos, format, ap);
    if (n >= 0 && static_cast<size_t>(n) >= t.alloc - t.pos) {
        growable_reserve(t, static_cast<size_t>(n));
        n = vsnprintf(t.buffer + t.pos, t.alloc - t.pos, format, again);
    }
    va_end(again);
    if (n > 0)
        t.pos += static_cast<size_t>(n);
    return n;
}

} // namespace sextant
