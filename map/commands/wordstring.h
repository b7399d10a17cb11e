// WordString: a sequence of words of one fixed width (opw octets each), such
// as the raw encoding of one instruction, with their hexadecimal and character
// texts.
//
// The words' octets lie back to back in one OctetString, so an instruction of
// up to OctetString::inline_capacity octets costs no heap allocation at all,
// and the invariant "every word has opw octets" is a constant-time check.
// Words normally share the string's endianness; a word appended with another
// endianness keeps its own (then, and only then, a per-word table is kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "map/commands/octetstring.h"

namespace sextant {

class WordString {
  public:
    WordString(size_t opw, Endianness e);
    // Every element of words must have opw octets.
    WordString(const std::vector<OctetString> &data, size_t opw, Endianness e);
    // sz octets at p cut into words of opw octets (sz a multiple of opw).
    WordString(const uint8_t *p, size_t sz, size_t opw, Endianness e);
    // The octets of os cut into words of opw octets (a multiple of opw).
    WordString(const OctetString &os, size_t opw, Endianness e);

    size_t size() const { return nwords; }
    size_t octets_per_word() const { return opw; }
    size_t octet_size() const { return nwords * opw; }
    bool empty() const { return nwords == 0; }
    // True when every word is zero, and when empty.
    bool zero() const { return octets.zero(); }
    Endianness word_endianess() const { return endian; }

    // The i-th word (i < size()).  Words are stored contiguously, so this is
    // a copy; for opw <= OctetString::inline_capacity it allocates nothing.
    OctetString operator[](size_t i) const;
    // The i-th word's opw octets in storage order, without a copy.
    const uint8_t *word_data(size_t i) const { return octets.data() + i * opw; }
    Endianness word_endianess(size_t i) const {
        return word_endian.empty() ? endian : word_endian[i];
    }

    // os must have opw octets; it keeps its own endianness.
    void push_back(const OctetString &os);
    // sz (a multiple of opw) octets at p, as sz / opw words of our endianness.
    void push_back(const uint8_t *p, size_t sz);

    // Words pos .. pos + min(n, size() - pos) - 1; pos <= size().
    WordString substr(size_t pos, size_t n) const;

    // Same opw and the same words; endianness is not compared.
    bool operator==(const WordString &ws) const;
    bool operator!=(const WordString &ws) const { return !(*this == ws); }
    // Both require the same opw.
    WordString &operator+=(const WordString &ws);
    WordString operator+(const WordString &ws) const;

    // Each word as 2 * opw hex digits, most significant octet first, sep
    // between words; "" when empty.
    std::string hex_stringify(const std::string &sep) const;
    // Each word's octets in storage order, '.' for unprintable ones.
    std::string asciify(const std::string &sep) const;

    bool class_invariant() const;

  private:
    // Gives every word its own endianness entry (all `endian` so far).
    void split_endianness();

    OctetString octets; // all words back to back, in storage order
    size_t opw;
    Endianness endian;
    size_t nwords = 0;
    std::vector<Endianness> word_endian; // empty while every word has `endian`
};

} // namespace sextant
