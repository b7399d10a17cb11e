// What an instruction does to control flow and to the stack pointer, decoded
// from the same fields as its text, for analyses that must not read text.
#pragma once

#include <cstdint>

#include "disasm/veldisasm.h"

namespace sextant {

enum VeldisasmEffectKind : uint8_t {
    effect_none = 0,
    effect_call,             // call <target>
    effect_indirect_call,    // call rA
    effect_jump,             // jump <target>
    effect_indirect_jump,    // jump rA
    effect_return,           // rts
    effect_interrupt_return, // rti
    effect_stack_adjust,     // SP moves by a known amount
    effect_dynamic_adjust,   // SP takes a value known only at run time
};

// The stack grows upward.  A register pushed or popped moves SP by one data
// word (`units_per_word` address units of data memory: 4 on version 4, else
// 1); an explicit adjustment moves it by a number of address units.  The
// whole change is sp_words * units_per_word + sp_units.
struct VeldisasmEffect {
    VeldisasmEffectKind kind = effect_none;
    bool conditional = false; // taken only when a condition holds
    bool has_target = false;  // a direct branch whose address is known
    uint8_t reg = 0;          // the general register of an indirect call or jump
    uint8_t units_per_word = 1;
    uint32_t target = 0; // code address, in the units the listing prints
    int32_t sp_words = 0;
    int32_t sp_units = 0;

    int64_t sp_delta() const { return int64_t{sp_words} * units_per_word + sp_units; }
};

// Decodes the effect of insn as veldisasm decodes its text (same arguments
// but no text): veldisasm_prefix for a prefix word or unit, veldisasm_ok with
// *effect filled, or veldisasm's error results.  An undecodable word has no
// effect.
VeldisasmResult veldisasm_effect_of(uint32_t address, const uint32_t *prefixes, uint32_t n_prefixes,
                                    uint32_t insn, EnumDSPRev dsp_rev,
                                    VeldisasmInstructionSet insn_set, VeldisasmEffect *effect);

} // namespace sextant
