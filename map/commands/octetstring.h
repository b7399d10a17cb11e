// OctetString: the octets of one value (a memory word, or the whole initial
// value of a variable) in storage order, with the word endianness that says
// which octet is the most significant.  Endianness never reorders storage; it
// only decides the order in which hex_stringify prints.
//
// Listings build one of these per DSP word, so strings of up to
// inline_capacity octets live inside the object and cost no heap allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sextant {

// Word endianness of the memory the octets came from.
enum Endianness {
    ENDIAN_BIG = 0,    // first octet in storage order is the most significant
    ENDIAN_LITTLE = 1, // first octet in storage order is the least significant
};

class OctetString {
  public:
    // A DSP word is at most 4 octets; two fit with room to spare.
    static constexpr size_t inline_capacity = 8;

    explicit OctetString(Endianness e = ENDIAN_BIG) : endian(e) {}
    OctetString(const std::vector<uint8_t> &v, Endianness e);
    OctetString(const uint8_t *p, size_t n, Endianness e);

    OctetString(const OctetString &other);
    OctetString(OctetString &&other) noexcept;
    OctetString &operator=(const OctetString &other);
    OctetString &operator=(OctetString &&other) noexcept;
    ~OctetString() { release(); }

    size_t size() const { return len; }
    bool empty() const { return len == 0; }
    // True when every octet is 0, and for the empty string.
    bool zero() const;
    Endianness word_endianess() const { return endian; }

    void push_back(uint8_t o);
    // Appends n octets at p (p may point into this string).
    void append(const uint8_t *p, size_t n);
    void reserve(size_t n);
    void clear() { len = 0; }

    // Octet i in storage order; no bounds check (i < size()).
    uint8_t operator[](size_t i) const { return buf()[i]; }
    const uint8_t *data() const { return buf(); }
    const uint8_t *begin() const { return buf(); }
    const uint8_t *end() const { return buf() + len; }

    // Same octets in the same storage order; endianness is not compared.
    bool operator==(const OctetString &other) const;
    bool operator!=(const OctetString &other) const { return !(*this == other); }

    // Octets [min(first, e), e) with e = min(last, size()); bounds are clamped.
    OctetString substr(size_t first, size_t last) const;
    OctetString substring(size_t pos, size_t len) const;
    // The index-th word of opw octets.
    OctetString subword(size_t index, size_t opw) const;
    // Consecutive pieces of n octets (n >= 1), the last one possibly shorter.
    std::vector<OctetString> partition(size_t n) const;

    // Two upper-case hex digits per octet, most significant first, sep between
    // octets; "(empty)" for the empty string.
    std::string hex_stringify(const std::string &sep) const;
    // Storage order; octets outside 0x20..0x7E become repl.
    std::string asciify(const std::string &sep, char repl) const;
    // The same texts appended to `out` (no "(empty)" marker), for callers that
    // build one line out of many words without a string per word.
    void hex_append(std::string &out, std::string_view sep) const;
    void asciify_append(std::string &out, std::string_view sep, char repl) const;

    OctetString &operator+=(const OctetString &other);
    OctetString operator+(const OctetString &other) const;

  private:
    bool on_heap() const { return cap > inline_capacity; }
    uint8_t *buf() { return on_heap() ? heap : small; }
    const uint8_t *buf() const { return on_heap() ? heap : small; }
    void grow(size_t need);
    void release();

    Endianness endian;
    size_t len = 0;
    size_t cap = inline_capacity;
    union {
        uint8_t small[inline_capacity];
        uint8_t *heap;
    };
};

} // namespace sextant
