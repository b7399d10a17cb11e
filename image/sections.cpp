// Sections of a DSP file: classes and word geometry by the variant, region
// suffixes of section names, address text.
#include "image/sections.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"
#include "base/diagnostics.h"

namespace sextant::common {

namespace {

// nullptr when the file's variant has no architecture row; every caller here falls back when it
// does.
const VelArchInfo *arch_of(const bfd *abfd) {
    return veltro_get_variant(abfd).arch;
}

// strtoul with base 0 over the whole text; an empty text is 0.
bool parse_region_number(const std::string &text, uint32_t &value) {
    if (text.empty()) {
        value = 0;
        return true;
    }
    char *end = nullptr;
    // With base 0, "0x1F" reads as 31 and "017" as 15.
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    // The whole text must be a number: for "12ab" strtoul stops at 'a', so the parse fails.
    if (end != text.c_str() + text.size())
        return false;
    // The value is narrowed to 32 bits.
    value = static_cast<uint32_t>(v);
    return true;
}

// Printed as it always was: no program name and no final newline.
Error bad_region_number(const std::string &part, const std::string &name) {
    return Error::verbatim("error: expected number in region id, found `" + part +
                           "' while demangling `" + name + "'");
}

} // namespace

// ---------------------------------------------------------------------------
// Region identifiers.

std::string RegionId::str() const {
    // sset implies fset; set() and set_first() keep it, but set_second() alone would not.
    assert(!sset || fset);
    if (!fset)
        return std::string();
    std::string text = std::to_string(f);
    if (sset) {
        // Appended in two steps: GCC 12 at -O3 reports a false -Wrestrict
        // for a concatenated temporary here.
        text += '.';
        text += std::to_string(s);
    }
    return text;
}

// Splits at the first '|'. "text|3.1" returns "text" with region 3.1, and "text|3" gives region
// 3.0 with both numbers marked set, because set() sets both. "a|1|2" fails because "1|2" is not a
// number. A name without '|' comes back unchanged and leaves region untouched.
Expected<std::string> demangle_section_name(const std::string &name, RegionId &region) {
    size_t bar = name.find('|');
    if (bar == std::string::npos)
        return name;
    std::string suffix = name.substr(bar + 1);
    size_t dot = suffix.find('.');
    std::string first_part = suffix.substr(0, dot);
    uint32_t first = 0, second = 0;
    if (!parse_region_number(first_part, first))
        return bad_region_number(first_part, name);
    if (dot != std::string::npos) {
        std::string second_part = suffix.substr(dot + 1);
        if (!parse_region_number(second_part, second))
            return bad_region_number(second_part, name);
    }
    // Reached only when both numbers parse, so an error leaves region as it was.
    region.set(first, second);
    return name.substr(0, bar);
}

// ---------------------------------------------------------------------------
// Sections and word geometry.

bool sec_is_code(const asection *sec) {
    assert(sec != 0);
    return veltro_section_flags(sec) & SEC_CODE;
}

bool sec_has_machine_code(const asection *sec) {
    assert(sec != 0);
    flagword flags = veltro_section_flags(sec);
    // A code section without stored contents does not count as machine code.
    return (flags & SEC_CODE) && (flags & SEC_HAS_CONTENTS);
}

unsigned bytes_per_word(bfd *abfd, SectionType type) {
    const auto [row, arch] = veltro_get_variant(abfd);
    // An unknown architecture gives a warning and is treated as word-addressable, one unit per
    // word.
    if (arch == nullptr) {
        errors::non_fatal("unknown arch value `%d', assuming word-addressable architecture",
                          row ? static_cast<int>(row->vel_arch) : 0);
        return 1;
    }
    // Octet-addressed memories have several address units per word.
    if (type == CODE)
        return arch->pm_octet_addressing ? static_cast<unsigned>(arch->pm_data_width / 8) : 1;
    return arch->dm_octet_addressing ? static_cast<unsigned>(arch->dm_data_width / 8) : 1;
}

unsigned bytes_per_word(bfd *abfd, const asection *sec) {
    return bytes_per_word(abfd, sec_is_code(sec) ? CODE : DATA);
}

// This is the converse of bytes_per_word: in octet-addressed memory a unit is one octet, and in
// word-addressed memory it is the whole word. For a word-addressed 24-bit DM this gives 3 octets
// per unit and 1 unit per word. For an octet-addressed 32-bit memory it gives 1 octet per unit and
// 4 units per word. In both cases octets_per_word is width/8.
unsigned octets_per_byte(bfd *abfd, const asection *sec) {
    const VelArchInfo *arch = arch_of(abfd);
    // Without an architecture row, asks the ELF layer for the section's own value.
    if (arch == nullptr)
        return veltro_octets_per_byte(sec);
    if (sec_is_code(sec))
        return arch->pm_octet_addressing ? 1 : static_cast<unsigned>(arch->pm_data_width / 8);
    return arch->dm_octet_addressing ? 1 : static_cast<unsigned>(arch->dm_data_width / 8);
}

unsigned octets_per_word(bfd *abfd, const asection *sec) {
    // Brevo code is read in 16-bit units.
    if (veltro_section_flags(sec) & SEC_BREVO)
        return 2;
    // Brevo sections are tested first, so the architecture is asked only for other sections.
    return octets_per_byte(abfd, sec) * bytes_per_word(abfd, sec);
}

unsigned reported_octets_per_word(bfd *abfd, const asection *sec) {
    if (veltro_section_flags(sec) & SEC_BREVO)
        return 2;
    // Uses the file's storage width instead of the architecture's, so a 24-bit DM word reports 4
    // octets, not 3.
    return veltro_octets_per_byte(sec) * bytes_per_word(abfd, sec);
}

bool section_contents_in_file(const asection *sec) {
    return sec != nullptr && veltro_section_in_file(sec);
}

// ---------------------------------------------------------------------------
// Addresses.

uint32_t filter_addr(bfd *abfd, uint32_t address) {
    const VelArchInfo *arch = arch_of(abfd);
    // A width of 32 or more needs no mask, and shifting a 32-bit value by 32 would be undefined; a
    // width of 0 or less, or an unknown architecture, also leaves the address as it is.
    if (arch == nullptr || arch->address_width >= 32 || arch->address_width <= 0)
        return address;
    return address & ((uint32_t{1} << arch->address_width) - 1);
}

void format_address(char *buffer, uint32_t address, bfd *abfd) {
    const VelArchInfo *arch = arch_of(abfd);
    unsigned long value = filter_addr(abfd, address);
    // buffer must hold ADDRESS_BUFFER_SIZE octets. For example, with width 16 the address 0x12345
    // is masked to 0x2345 and written as 4 digits.
    switch (arch ? arch->address_width : 0) {
    case 24:
        *hex::put_address(buffer, static_cast<uint32_t>(value & 0xFFFFFFul), 6) = '\0';
        break;
    case 32:
        *hex::put_address(buffer, static_cast<uint32_t>(value & 0xFFFFFFFFul), 8) = '\0';
        break;
    case 16:
        *hex::put_address(buffer, static_cast<uint32_t>(value & 0xFFFFul), 4) = '\0';
        break;
    // Reached for an unknown architecture or any other width. The value is printed with eight
    // digits; 11 is ADDRESS_BUFFER_SIZE, room for "0x", 8 digits and the NUL.
    default:
        errors::non_fatal(
            "warning: can't determine address width. Assuming 32bits and continuing.");
        snprintf(buffer, 11, "0x%08lX", value);
        break;
    }
}

} // namespace sextant::common
