// Octet emitters shared by the ELF, DWARF and archive writers: fixed-width
// integers in either byte order, LEB128 and NUL-terminated strings.
#pragma once

#include "tools/elfgen/elfgen.h"

#include <string_view>

namespace elfgen::detail {

// Stores the low `size` octets of `value` at `at` (which must be in range).
inline void put_at(unsigned char *at, uint64_t value, unsigned size, bool big) {
    for (unsigned i = 0; i < size; ++i) {
        unsigned shift = 8 * (big ? size - 1 - i : i);
        at[i] = static_cast<unsigned char>(value >> shift);
    }
}

inline bool fits(uint64_t value, unsigned size) {
    return size >= 8 || value >> (8 * size) == 0;
}

class Emitter {
  public:
    Emitter(Bytes &bytes, bool big) : b_(bytes), big_(big) {}

    void u8(uint64_t v) { b_.push_back(static_cast<unsigned char>(v)); }
    void uint(uint64_t v, unsigned size) {
        size_t at = b_.size();
        b_.resize(at + size);
        put_at(b_.data() + at, v, size, big_);
    }
    void u16(uint64_t v) { uint(v, 2); }
    void u32(uint64_t v) { uint(v, 4); }
    void uleb(uint64_t v) {
        do {
            unsigned char c = v & 0x7f;
            v >>= 7;
            b_.push_back(v ? c | 0x80 : c);
        } while (v);
    }
    void sleb(int64_t v) {
        for (;;) {
            unsigned char c = v & 0x7f;
            v >>= 7; // arithmetic shift keeps the sign
            bool done = (v == 0 && !(c & 0x40)) || (v == -1 && (c & 0x40));
            b_.push_back(done ? c : c | 0x80);
            if (done)
                return;
        }
    }
    void str(std::string_view s) {
        b_.insert(b_.end(), s.begin(), s.end());
        b_.push_back(0);
    }
    // Patches a fixed-width field written earlier (a length filled in later).
    void patch(size_t at, uint64_t v, unsigned size) { put_at(b_.data() + at, v, size, big_); }
    size_t size() const { return b_.size(); }

  private:
    Bytes &b_;
    bool big_;
};

// An address field of a DWARF section to relocate against a section symbol.
struct DwarfReloc {
    uint64_t offset = 0; // of the field inside its DWARF section
    std::string section{};
    uint64_t addend = 0;
};

struct DwarfSections {
    Bytes abbrev, info, line, aranges;
    std::vector<DwarfReloc> info_relocs, line_relocs, aranges_relocs;
};

bool build_dwarf(const Dwarf &dwarf, unsigned addr_size, bool big, DwarfSections &out,
                 std::string &error);

} // namespace elfgen::detail

namespace elfgen::detail {
// Applies octet patches and then truncation to a finished file.
bool apply_patches(const std::vector<Patch> &patches, const std::optional<uint64_t> &truncate,
                   Bytes &out, std::string &error);
} // namespace elfgen::detail

namespace elfgen::detail {
// Whether `name` is an overridable field of the ELF header ('h'), a section
// header ('s') or a symbol ('y'); on false `known` lists the valid names.
bool known_field(char table, std::string_view name, std::string &known);
} // namespace elfgen::detail
