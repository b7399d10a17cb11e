// The Veltro DSP's ELF rules, applied over the distribution's GNU BFD.
//
// That BFD opens DSP files as generic elf32-big/elf32-little with machine 0 and
// keeps none of the processor bits of sh_flags, so this layer reads e_machine,
// e_flags and every sh_flags from the file itself, recognises the file, and
// keeps a side record (attached through the handle's usrdata) with the machine
// number and, per section, the DSP flags and octets per address unit.  BFD's own
// records are never modified.  Every offset and size read from the file is
// checked against the file before use.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <vector>

#include "base/expected.h"
#include "dsp/dspinfo.h"

namespace sextant {

struct VeltroArchRecord;

// DSP section flags, carried beside BFD's flags in veltro_section_flags().
constexpr flagword SEC_BREVO = 0x80000000;   // sh_flags 0x80000000: Brevo (16-bit unit) code
constexpr flagword SEC_PRIVATE = 0x40000000; // sh_flags 0x20000000: private section
constexpr flagword SEC_VELTRO_AMPLA_ONLY = 0x20000000; // sh_flags 0x40000000: carried only
constexpr flagword SEC_VELTRO_BIT28 = 0x10000000;      // sh_flags 0x10000000: carried only

// Our architecture number; the distribution BFD reports bfd_arch_unknown.
constexpr int bfd_arch_veltro = 71;

// Recognition: true when the opened object is a file of this DSP (ELF32,
// e_machine 0xDB or 0x72EC, valid e_flags, a machine with an architecture
// record).  On success the side record is attached to the handle.  It lives
// in the handle's own memory, so bfd_close() frees it on every path (also for
// archive members closed with their archive); veltro_release() detaches it
// early.
bool elf32_veltro_object_p(bfd *abfd);
// The same recognition, keeping the reason a file is refused.
Status veltro_recognise(bfd *abfd);
void veltro_release(bfd *abfd);

// Machine number (EnumDSPRev) of a recognised file; 0 for any other handle.
unsigned long veltro_get_mach(const bfd *abfd);
// bfd_arch_veltro for a recognised file, 0 otherwise.
int veltro_get_arch(const bfd *abfd);
// The file's rows of the variant and architecture tables (by its machine
// number); either is nullptr when the tables have none.
struct VeltroVariant {
    const DspInfo *dsp;
    const VelArchInfo *arch;
};
VeltroVariant veltro_get_variant(const bfd *abfd);
// vel_arch of the file's variant row.
VeltroArch veltro_get_instruction_set(const bfd *abfd);
// 32 on VELTRO_ARCH_4, otherwise 24.
int real_bits_per_word(const bfd *abfd);

// BFD's flags of the section with the DSP bits ORed in (the section's owner
// must be a recognised file; for any other section, BFD's flags alone).
flagword veltro_section_flags(const asection *sec);
// File octets per address unit of the section (1 for a section of a file that
// is not recognised).
unsigned veltro_octets_per_byte(const asection *sec);

// ".L..." and names starting ".def?" are local labels.
bool elf32_veltro_is_local_label_name(const bfd *abfd, const char *name);

// Bounded reads of a file's octets through its BFD handle, for the readers of
// the ELF structures BFD does not keep (this layer's, the compact symbol
// table's): every offset and size is checked against the file first.
struct ElfFileReader {
    bfd *abfd;
    uint64_t file_size;
    bool big = true; // the file's byte order, for field()

    ElfFileReader(bfd *handle, bool big_endian)
        : abfd(handle), file_size(bfd_get_file_size(handle)), big(big_endian) {}
    // Reads exactly `size` octets at `offset`; false if any lies past the end
    // or the read fails.
    bool read(uint64_t offset, uint64_t size, void *buf) const;
    // An unsigned field of `size` octets (at most 4) in the file's byte order.
    uint32_t field(const unsigned char *p, unsigned size) const {
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= uint32_t{p[i]} << (8 * (big ? size - 1 - i : i));
        return v;
    }
    uint32_t u16(const unsigned char *p) const { return field(p, 2); }
    uint32_t u32(const unsigned char *p) const { return field(p, 4); }
};

// ---------------------------------------------------------------------------
// Side record and the pure rules behind the functions above.

// e_machine values of the DSP.
constexpr uint16_t EM_VELTRO = 0xDB;
constexpr uint16_t EM_VELTRO_ALT = 0x72EC;

// Processor bits of an ELF section header's sh_flags.
constexpr uint32_t SHF_VELTRO_BREVO = 0x80000000;
constexpr uint32_t SHF_VELTRO_AMPLA_ONLY = 0x40000000;
constexpr uint32_t SHF_VELTRO_PRIVATE = 0x20000000;
constexpr uint32_t SHF_VELTRO_BIT28 = 0x10000000;
constexpr uint32_t SHF_VELTRO_MASK = 0xF0000000;
// The section-flag bits this layer owns; BFD's own meanings of these bits
// (octets, exclude, other processors' flags) never apply to this DSP.
constexpr flagword SEC_VELTRO_MASK =
    SEC_BREVO | SEC_PRIVATE | SEC_VELTRO_AMPLA_ONLY | SEC_VELTRO_BIT28;

struct VeltroSectionInfo {
    uint32_t sh_index; // index of the section header in the file
    uint32_t sh_type;
    uint32_t sh_flags;
    flagword dsp_flags;       // elf32_veltro_section_flags(sh_flags)
    unsigned octets_per_byte; // file octets per address unit
};

struct VeltroFileInfo {
    uint32_t magic;
    unsigned long mach;
    uint16_t e_machine;
    uint32_t e_flags;
    bool big_endian;
    const VeltroArchRecord *arch;
    // Indexed by asection::index, nsections entries; in the handle's memory.
    VeltroSectionInfo *sections;
    unsigned nsections;
};

// The side record of a recognised file, or nullptr.
const VeltroFileInfo *veltro_file(const bfd *abfd);
// The side record of one section of a recognised file, or nullptr.
const VeltroSectionInfo *veltro_section(const asection *sec);

// Recognition rule on the header alone: true with the machine number (0 reads
// as the default, 2) when e_machine and e_flags are those of a DSP file whose
// machine has an architecture record.
bool veltro_check_header(uint16_t e_machine, uint32_t e_flags, unsigned long *mach);
// The DSP section-flag bits for a header's sh_flags.
flagword elf32_veltro_section_flags(uint32_t sh_flags);
// Octets per address unit of a section with these (final) flags on a machine.
unsigned veltro_octets_per_byte_rule(flagword flags, unsigned long mach);
// File octets per address unit of the machine's architecture record (bits per
// byte / 8): 4 on word-addressed machines, 1 on VELTRO_ARCH_4; 1 for a handle
// that is not recognised.
unsigned veltro_file_octets_per_byte(const bfd *abfd);

// True when the section's stored octets lie wholly inside the file (always
// false for a section without contents, e.g. NOBITS).
bool veltro_section_in_file(const asection *sec);

} // namespace sextant
