// OctetString: octets in storage order with small-buffer storage, and their
// hexadecimal and character texts.
#include "map/commands/octetstring.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/hex.h"

namespace sextant {

namespace {

// Printable ASCII runs from space (0x20) to tilde (0x7E); asciify swaps every other octet,
// including tab and newline, for the replacement character.
bool printable(uint8_t o) {
    return o >= 0x20 && o <= 0x7E;
}

} // namespace

OctetString::OctetString(const std::vector<uint8_t> &v, Endianness e) : endian(e) {
    append(v.data(), v.size());
}

OctetString::OctetString(const uint8_t *p, size_t n, Endianness e) : endian(e) {
    append(p, n);
}

// The new object starts inline, because cap defaults to inline_capacity, so a copy of up to 8
// octets never allocates, even when `other` had grown onto the heap.
OctetString::OctetString(const OctetString &other) : endian(other.endian) {
    append(other.buf(), other.len);
}

// Takes over the heap pointer rather than copying it. Setting other.cap back to inline_capacity
// makes other.on_heap() false, so the source's destructor does not free the buffer it no longer
// owns. Inline octets cannot be shared and are copied instead.
OctetString::OctetString(OctetString &&other) noexcept : endian(other.endian), len(other.len) {
    if (other.on_heap()) {
        heap = other.heap;
        cap = other.cap;
        other.cap = inline_capacity;
    } else {
        memcpy(small, other.small, len);
    }
    other.len = 0;
}

// Keeps this object's own buffer and capacity: len is set to 0 and append refills the buffer,
// allocating only when other.len exceeds the current capacity.
OctetString &OctetString::operator=(const OctetString &other) {
    if (this != &other) {
        endian = other.endian;
        len = 0;
        append(other.buf(), other.len);
    }
    return *this;
}

OctetString &OctetString::operator=(OctetString &&other) noexcept {
    if (this != &other) {
        // Frees any heap buffer before adopting the source's storage. release also resets cap, so
        // the inline branch below leaves this object inline.
        release();
        endian = other.endian;
        len = other.len;
        if (other.on_heap()) {
            heap = other.heap;
            cap = other.cap;
            other.cap = inline_capacity;
        } else {
            memcpy(small, other.small, len);
        }
        other.len = 0;
    }
    return *this;
}

void OctetString::release() {
    if (on_heap())
        delete[] heap;
    cap = inline_capacity;
    len = 0;
}

// Capacity at least doubles, so repeated push_back calls cost amortised constant time. For
// example, cap 8 and need 9 give 16. Once on the heap a string stays there, because cap only grows
// until release.
void OctetString::grow(size_t need) {
    if (need <= cap)
        return;
    size_t ncap = std::max(need, cap * 2);
    auto *nbuf = new uint8_t[ncap];
    if (len)
        memcpy(nbuf, buf(), len);
    if (on_heap())
        delete[] heap;
    heap = nbuf;
    cap = ncap;
}

void OctetString::reserve(size_t n) {
    grow(n);
}

void OctetString::push_back(uint8_t o) {
    if (len == cap)
        grow(len + 1);
    buf()[len++] = o;
}

void OctetString::append(const uint8_t *p, size_t n) {
    if (n == 0)
        return;
    if (len + n > cap) {
        // p may point into our own buffer, which grow() frees.
        const uint8_t *own = buf();
        if (p >= own && p < own + len) {
            size_t off = static_cast<size_t>(p - own);
            grow(len + n);
            p = buf() + off;
        } else {
            grow(len + n);
        }
    }
    memmove(buf() + len, p, n);
    len += n;
}

bool OctetString::zero() const {
    const uint8_t *p = buf();
    for (size_t i = 0; i < len; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

bool OctetString::operator==(const OctetString &other) const {
    return len == other.len && (len == 0 || memcmp(buf(), other.buf(), len) == 0);
}

// Both bounds are clamped rather than rejected. For a 6-octet string, substr(4, 10) gives octets
// 4..5, and substr(7, 10) gives an empty string.
OctetString OctetString::substr(size_t first, size_t last) const {
    size_t e = std::min(last, len);
    size_t s = std::min(first, e);
    return OctetString(buf() + s, e - s, endian);
}

OctetString OctetString::substring(size_t pos, size_t n) const {
    // pos + n saturates: a length running past the end means "to the end".
    size_t last = n > SIZE_MAX - pos ? SIZE_MAX : pos + n;
    return substr(pos, last);
}

// When index * opw would overflow, the result is an empty string with the same endianness. An opw
// of 0 also yields an empty string. For example, index 2 and opw 3 give octets 6..8.
OctetString OctetString::subword(size_t index, size_t opw) const {
    if (opw != 0 && index > SIZE_MAX / opw)
        return OctetString(endian);
    return substring(index * opw, opw);
}

std::vector<OctetString> OctetString::partition(size_t n) const {
    assert(n >= 1);
    std::vector<OctetString> pieces;
    // Reserves the ceiling of len / n. For example, 10 octets with n = 4 give three pieces of 4, 4
    // and 2 octets.
    pieces.reserve(len / n + (len % n != 0));
    for (size_t pos = 0; pos < len; pos += std::min(n, len - pos))
        pieces.emplace_back(buf() + pos, std::min(n, len - pos), endian);
    return pieces;
}

void OctetString::hex_append(std::string &out, std::string_view sep) const {
    if (len == 0)
        return;
    const uint8_t *p = buf();
    size_t at = out.size();
    // Sized exactly once. Three octets with sep ":" take 3*2 + 2*1 = 8 characters, as in
    // "AA:BB:CC". The early return for len 0 keeps len - 1 from wrapping.
    out.resize(at + 2 * len + (len - 1) * sep.size());
    char *w = out.data() + at;
    for (size_t k = 0; k < len; ++k) {
        if (k && !sep.empty()) {
            memcpy(w, sep.data(), sep.size());
            w += sep.size();
        }
        // Most significant octet first: storage order is reversed when the
        // first stored octet is the least significant.
        w = hex::put_octet(w, endian == ENDIAN_BIG ? p[k] : p[len - 1 - k]);
    }
}

void OctetString::asciify_append(std::string &out, std::string_view sep, char repl) const {
    const uint8_t *p = buf();
    out.reserve(out.size() + len + (len ? (len - 1) * sep.size() : 0));
    for (size_t k = 0; k < len; ++k) {
        if (k)
            out.append(sep);
        out.push_back(printable(p[k]) ? static_cast<char>(p[k]) : repl);
    }
}

std::string OctetString::hex_stringify(const std::string &sep) const {
    if (len == 0)
        return "(empty)";
    std::string out;
    hex_append(out, sep);
    return out;
}

std::string OctetString::asciify(const std::string &sep, char repl) const {
    std::string out;
    asciify_append(out, sep, repl);
    return out;
}

OctetString &OctetString::operator+=(const OctetString &other) {
    append(other.buf(), other.len);
    return *this;
}

OctetString OctetString::operator+(const OctetString &other) const {
    // The result takes this string's endianness; the endianness of `other` is dropped.
    OctetString out(endian);
    out.reserve(len + other.len);
    out.append(buf(), len);
    out.append(other.buf(), other.len);
    return out;
}

} // namespace sextant
