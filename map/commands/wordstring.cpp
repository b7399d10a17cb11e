// WordString: fixed-width words stored back to back.  The assertions guard
// the callers' use of the interface (programming errors), not the input.
#include "map/commands/wordstring.h"

#include <algorithm>
#include <cassert>

namespace sextant {

// An empty string: words come later through push_back or +=, and the per-word endianness table
// stays empty until a word of another endianness arrives.
WordString::WordString(size_t opw, Endianness e) : octets(e), opw(opw), endian(e) {
    assert(opw >= 1);
    assert(class_invariant());
}

WordString::WordString(const std::vector<OctetString> &data, size_t opw, Endianness e)
    : octets(e), opw(opw), endian(e) {
    assert(opw >= 1);
    // Reserving data.size() * opw octets first lets the loop append without reallocating; each
    // word goes through push_back, so one of another endianness starts the per-word table.
    octets.reserve(data.size() * opw);
    for (size_t i = 0; i < data.size(); ++i) {
        assert(data[i].size() == opw);
        push_back(data[i]);
    }
    assert(class_invariant());
}

WordString::WordString(const uint8_t *p, size_t sz, size_t opw, Endianness e)
    : octets(e), opw(opw), endian(e) {
    assert(opw >= 1);
    push_back(p, sz);
    assert(class_invariant());
}

WordString::WordString(const OctetString &os, size_t opw, Endianness e)
    : octets(e), opw(opw), endian(e) {
    assert(opw >= 1);
    size_t _sz = os.size();
    size_t _opw = opw;
    assert(_sz % _opw == 0);
    // Only whole words are copied: 7 octets with opw 2 gives 7 - 7 % 2 = 6 octets, three words, so
    // the invariant holds even with assertions compiled out.
    octets.append(os.data(), _sz - _sz % _opw);
    nwords = _sz / _opw;
    assert(class_invariant());
}

OctetString WordString::operator[](size_t i) const {
    // The copy carries word i's own endianness, so a word pushed with another endianness prints as
    // it did when pushed.
    return OctetString(word_data(i), opw, word_endianess(i));
}

void WordString::split_endianness() {
    // Runs once: while the table is empty every word so far has `endian`, so nwords copies of
    // `endian` keep every existing word's meaning.
    if (word_endian.empty())
        word_endian.assign(nwords, endian);
}

void WordString::push_back(const OctetString &os) {
    assert(os.size() == opw);
    if (os.word_endianess() != endian)
        split_endianness();
    // Should a caller break the precondition in a build without assertions,
    // the word is still exactly opw octets and nothing is read past os.
    size_t n = std::min(os.size(), opw);
    octets.append(os.data(), n);
    for (; n < opw; ++n)
        octets.push_back(0);
    if (!word_endian.empty())
        word_endian.push_back(os.word_endianess());
    ++nwords;
    assert(class_invariant());
}

void WordString::push_back(const uint8_t *p, size_t sz) {
    assert(sz % opw == 0);
    size_t n = sz / opw;
    octets.append(p, n * opw);
    // Raw octets always take the string's own endianness; if the table exists it gets n entries,
    // so its size stays nwords.
    if (!word_endian.empty())
        word_endian.insert(word_endian.end(), n, endian);
    nwords += n;
    assert(class_invariant());
}

WordString WordString::substr(size_t pos, size_t n) const {
    assert(pos <= size());
    // n is clamped to what remains: size 5, pos 3, n 10 gives words 3 and 4.
    size_t npos = std::min(n, size() - pos);
    WordString ws(opw, endian);
    ws.octets.append(word_data(pos), npos * opw);
    if (!word_endian.empty())
        ws.word_endian.assign(word_endian.begin() + pos, word_endian.begin() + pos + npos);
    ws.nwords = npos;
    assert(ws.size() == npos);
    return ws;
}

bool WordString::operator==(const WordString &ws) const {
    bool equal = nwords == ws.nwords && opw == ws.opw && octets == ws.octets;
    assert(class_invariant());
    return equal;
}

WordString &WordString::operator+=(const WordString &ws) {
    assert(ws.octets_per_word() == octets_per_word());
    // Words of another endianness, or words that carry their own table, need the per-word table
    // here so each appended word keeps its entry.
    if (ws.endian != endian || !ws.word_endian.empty())
        split_endianness();
    if (!word_endian.empty()) {
        for (size_t i = 0; i < ws.nwords; ++i)
            word_endian.push_back(ws.word_endianess(i));
    }
    // ws may be *this: take its size before appending.
    size_t n = ws.nwords;
    octets.append(ws.octets.data(), n * opw);
    nwords += n;
    assert(class_invariant());
    return *this;
}

WordString WordString::operator+(const WordString &ws) const {
    WordString out(*this);
    out += ws;
    return out;
}

std::string WordString::hex_stringify(const std::string &sep) const {
    std::string out;
    if (nwords == 0)
        return out;
    // Exact size: three 2-octet words with sep ", " need 3 * 4 digits plus 2 * 2 separator
    // characters, 16 in all; the early return keeps nwords - 1 from wrapping at zero.
    out.reserve(nwords * 2 * opw + (nwords - 1) * sep.size());
    for (size_t i = 0; i < nwords; ++i) {
        if (i)
            out.append(sep);
        OctetString(word_data(i), opw, word_endianess(i)).hex_append(out, "");
    }
    return out;
}

std::string WordString::asciify(const std::string &sep) const {
    std::string out;
    for (size_t i = 0; i < nwords; ++i) {
        if (i)
            out.append(sep);
        OctetString(word_data(i), opw, word_endianess(i)).asciify_append(out, "", '.');
    }
    return out;
}

bool WordString::class_invariant() const {
    return octets.size() == nwords * opw && (word_endian.empty() || word_endian.size() == nwords);
}

} // namespace sextant
