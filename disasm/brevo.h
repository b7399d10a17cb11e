// Brevo to Ampla expansion.
//
// Brevo is the compact code of VELTRO_ARCH_4 and VELTRO_ARCH_5 cores: 16-bit
// units, each instruction unit preceded by up to three prefix units (0xFxxx,
// 12-bit payloads) that widen its constants and register fields.  Every Brevo
// instruction is rewritten here into the Ampla word (and optional Ampla prefix
// word) that performs the same operation, so one Ampla printer serves both.
#pragma once

#include <cstdint>

namespace sextant {

// Bit `bit` of input.
int get_bit(int input, int bit);
// Bits start down to end of input, right-aligned.
int get_bits(int input, int start, int end);
// Sign-extension mask: when bit `bit` of input is set, num_bits one-bits
// ending just below bit `width`; otherwise 0.  ORed into a value to extend it.
int s_ext(int width, int num_bits, int input, int bit);

// Register list (bit i selects list index i) of the push/pop-list form.
uint32_t StackSpecialVal(uint32_t ExtraRegs, uint32_t StartReg, uint32_t Length);

// Special-value tables used by the short forms.
inline constexpr int32_t JumpCondSpecialVal[8] = {0, 1, 3, 10, 11, 12, 13, 15};
inline constexpr int32_t ShiftSpecialVal[32] = {-1,  -2,  -3,  -4,  -5,  -6, -7, -8, -12, -14, -16,
                                                -20, -22, -24, -31, -32, 1,  2,  3,  4,   5,   6,
                                                7,   8,   12,  14,  16,  20, 22, 24, 31,  32};
inline constexpr int32_t LogicalSpecialVal[32] = {
    0x1,     0x2,        0x3,        0x4,
    0x7,     0x8,        0xF,        0x10,
    0x1F,    0x20,       0x3F,       0x40,
    0x7F,    0x80,       0xFF,       0x100,
    0x1FF,   0x200,      0x3FF,      0x400,
    0x7FF,   0x800,      0xFFF,      0x1000,
    0x7FFF,  0x8000,     0xFFFF,     0x10000,
    0xFFFFF, 0x7FF00000, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)};

// True if instr is a prefix unit: 0xFxxx always, the link unit 0xCFDx of the
// chained form only when another prefix unit precedes it.  prefixes is unused.
bool detect_brevo_prefix(uint32_t instr, const uint32_t *prefixes, unsigned n_prefixes);

// Number of the Brevo form (1 to 24) that fits the unit with NumPrefixes prefix
// units, or 0 when none fits; convert_brevo_to_ampla uses the same table.
int brevo_form_of(int NumPrefixes, uint32_t Instr);
// How many different forms fit the unit: the forms must not overlap, so this
// is 0 or 1 for every unit (checked by the tests over the whole unit space).
int brevo_forms_fitting(int NumPrefixes, uint32_t Instr);

// Expands one instruction unit.  Prefix1 is the prefix unit nearest to Instr;
// only the low 12 bits of each prefix are used.  PC is the octet address of
// the instruction's first unit and DAWTH the data address width (32 or 24).
// On success stores the Ampla word, 0xFD000000 | prefix payload and whether
// that prefix word is present, and returns true; otherwise stores nothing.
bool convert_brevo_to_ampla(int NumPrefixes, int Instr, int Prefix1, int Prefix2, int Prefix3,
                            int PC, uint32_t *instr_out_ptr, uint32_t *prefix_out_ptr,
                            unsigned *is_prefixed_out_ptr, int DAWTH);

} // namespace sextant
