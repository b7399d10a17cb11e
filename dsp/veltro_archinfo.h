// Architecture records of the Veltro ELF layer: one record per name by which a
// machine can be selected, as a singly linked list whose head is the default
// (machine 2).  bits_per_byte gives the file octets per address unit of the
// machine's non-code sections: 32 on word-addressed versions, where each 24- or
// 32-bit word is stored in 4 octets, and 8 on the octet-addressed VELTRO_ARCH_4.
#pragma once

#include <cstddef>

#include "dsp/dspinfo.h"

namespace sextant {

struct VeltroArchRecord {
    int bits_per_word;
    int bits_per_address;
    int bits_per_byte;
    int arch; // bfd_arch_veltro
    unsigned long mach;
    const char *arch_name;
    const char *printable_name;
    unsigned section_align_power;
    bool the_default;
    const VeltroArchRecord *(*compatible)(const VeltroArchRecord *, const VeltroArchRecord *);
    bool (*scan)(const VeltroArchRecord *, const char *);
    const VeltroArchRecord *next;
};

constexpr size_t veltro_arch_record_count = 79;

// Head of the list (the default record).
const VeltroArchRecord *veltro_arch_list();
// a when a and b are the same architecture and machine, else nullptr: code of
// one variant never links or runs on another, not even the default.
const VeltroArchRecord *veltro_arch_compatible(const VeltroArchRecord *a,
                                               const VeltroArchRecord *b);
// The standard name matcher: the name equals arch_name (ASCII case folded), or
// is the bare architecture name "veltro" on the default record.
bool veltro_arch_default_scan(const VeltroArchRecord *rec, const char *name);

// The first record of a machine; machine 0 selects the default.  nullptr for a
// machine without a record (machine 1 among them).
const VeltroArchRecord *veltro_arch_from_mach(unsigned long mach);
// The record a name selects through the records' scan functions, or nullptr.
const VeltroArchRecord *veltro_scan_arch(const char *name);
// Printable name of the first record of a machine; "unknown" when none.
const char *veltro_printable_arch_mach(unsigned long mach);

} // namespace sextant
