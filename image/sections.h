// Sections of a DSP file: their classes, word geometry, stored contents,
// region identifiers in their names, and the text of their addresses.
//
// Everything that depends on the DSP variant goes through the machine number
// of the file (veltro_get_mach; BFD's own is 0 for these files) and the
// variant and architecture tables.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"

namespace sextant::common {

enum SectionType { UNKNOWN = 0, DATA = 1, CODE = 2 };

// The memory region a section is placed in, carried in its name after "|":
// "name|first" or "name|first.second".
class RegionId {
  public:
    RegionId() = default;
    RegionId(uint32_t first, uint32_t second) { set(first, second); }

    void set(uint32_t first, uint32_t second) {
        fset = sset = true;
        f = first;
        s = second;
    }
    void set_first(uint32_t first) {
        fset = true;
        f = first;
    }
    void set_second(uint32_t second) {
        sset = true;
        s = second;
    }
    uint32_t first() const { return f; }
    uint32_t second() const { return s; }
    bool first_set() const { return fset; }
    bool second_set() const { return sset; }

    // "", "f" or "f.s" by which numbers are set.
    std::string str() const;
    // Order and equality look at the numbers only, not at the flags.
    bool operator<(const RegionId &other) const { return f != other.f ? f < other.f : s < other.s; }
    bool operator==(const RegionId &other) const { return f == other.f && s == other.s; }

  private:
    bool fset = false;
    bool sset = false; // implies fset
    uint32_t f = 0;
    uint32_t s = 0;
};

// ---- Sections and word geometry.

bool sec_is_code(const asection *sec);
bool sec_has_machine_code(const asection *sec);
// Address units per word of the memory.
unsigned bytes_per_word(bfd *abfd, SectionType type);
unsigned bytes_per_word(bfd *abfd, const asection *sec);
// Octets per address unit and per word by the architecture: a 24-bit DM word
// is 3 octets, though the file stores it in 4 (reported_octets_per_word).
unsigned octets_per_byte(bfd *abfd, const asection *sec);
unsigned octets_per_word(bfd *abfd, const asection *sec);
unsigned reported_octets_per_word(bfd *abfd, const asection *sec);

// True when a section has stored octets that lie inside the file (NOBITS
// sections have none).
bool section_contents_in_file(const asection *sec);
// Reads a section's stored octets into `out` when section_contents_in_file;
// false otherwise, and when the read fails (`out` is then empty).
template <typename Alloc>
bool read_section_contents(bfd *abfd, asection *sec, std::vector<unsigned char, Alloc> &out) {
    out.clear();
    if (!section_contents_in_file(sec))
        return false;
    out.resize(sec->size);
    if (sec->size == 0)
        return true;
    if (!bfd_get_section_contents(abfd, sec, out.data(), 0, sec->size)) {
        out.clear();
        return false;
    }
    return true;
}

// ---- Addresses.

// The address masked to the variant's address width.
uint32_t filter_addr(bfd *abfd, uint32_t address);
constexpr size_t ADDRESS_BUFFER_SIZE = 11; // "0x" + 8 digits + NUL
// "0x" and 4, 6 or 8 upper-case digits by the variant's address width.
void format_address(char *buffer, uint32_t address, bfd *abfd);
// The section name without its region suffix; a suffix sets `region`.  A
// malformed region number is an error.
Expected<std::string> demangle_section_name(const std::string &name, RegionId &region);

} // namespace sextant::common
