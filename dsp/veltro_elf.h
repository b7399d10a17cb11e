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

#include "dsp/dspinfo.h"

// DSP section flags, carried beside BFD's flags in veltro_section_flags().
constexpr flagword SEC_BREVO = 0x80000000;   // sh_flags 0x80000000: Brevo (16-bit unit) code
constexpr flagword SEC_PRIVATE = 0x40000000; // sh_flags 0x20000000: private section
constexpr flagword SEC_VELTRO_AMPLA_ONLY = 0x20000000; // sh_flags 0x40000000: carried only
constexpr flagword SEC_VELTRO_BIT28 = 0x10000000;      // sh_flags 0x10000000: carried only

// Our architecture number; the distribution BFD reports bfd_arch_unknown.
constexpr int bfd_arch_veltro = 71;

// Recognition: true when the opened object is a file of this DSP (ELF32,
// e_machine 0xDB or 0x72EC, valid e_flags, a machine with an architecture
// record).  On success the side record is attached to the handle; it is
// released by veltro_release(), which must be called before bfd_close().
bool elf32_veltro_object_p(bfd *abfd);
void veltro_release(bfd *abfd);

// Machine number (EnumDSPRev) of a recognised file; 0 for any other handle.
unsigned long veltro_get_mach(const bfd *abfd);
// bfd_arch_veltro for a recognised file, 0 otherwise.
int veltro_get_arch(const bfd *abfd);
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
