// Control-flow and stack-pointer effects of Ampla words (Brevo units are
// expanded first), read from the decoded fields.  The validity checks mirror
// those of the class decoders of opcodes 55, 56 and 60, so that a word the
// printer shows as raw code has no effect here either.
#include "disasm/veleffect.h"

#include <bit>

#include "disasm/brevo.h"
#include "disasm/velstate.h"

namespace sextant {

namespace {

using namespace disasm;
using velbits::bit;

constexpr uint32_t cond_always = 15;
constexpr uint32_t bank3_SP = 15;

// The address a typeB jump, call or loop goes to, as the printer works it
// out; false for a relative branch whose own address is unknown.
bool branch_target(const DecoderState &d, uint32_t &target) {
    int64_t v = arith_k16(d);
    if (v12(d) || d.is_prefixed) {
        if (v45(d))
            v &= ~int64_t{1}; // bit 0 marks a jump into Brevo code
        target = static_cast<uint32_t>(v) & word_mask(d);
        return true;
    }
    if (v45(d))
        v *= 4;
    if (d.address == veldisasm_no_address)
        return false;
    target = d.address + static_cast<uint32_t>(v);
    return true;
}

void direct(const DecoderState &d, VeldisasmEffect &e, VeldisasmEffectKind kind,
            uint32_t condition) {
    e.kind = kind;
    e.conditional = condition != cond_always;
    e.has_target = branch_target(d, e.target);
}

void words(VeldisasmEffect &e, int32_t n, bool conditional) {
    e.kind = effect_stack_adjust;
    e.sp_words = n;
    e.conditional = conditional;
}

void jump_effect(const DecoderState &d, VeldisasmEffect &e) {
    const Insn &t = d.insn;
    switch (t.type) {
    case typeA:
        if (t.regC != 0 || t.regB != 0)
            return;
        e.conditional = t.cond != cond_always;
        // A jump through rLink is a return on every version (versions 3 to 5
        // print it so); rti has its own register number there.
        if (t.regA == bank1_rLink)
            e.kind = effect_return;
        else if (!v12(d) && t.regA == 14)
            e.kind = effect_interrupt_return;
        else {
            e.kind = effect_indirect_jump;
            e.reg = static_cast<uint8_t>(t.regA);
        }
        return;
    case typeB:
        if (t.regA == 0)
            direct(d, e, effect_jump, t.regC);
        return;
    default:
        if (v12(d)) {
            e.kind = effect_return;
            e.conditional = t.regC != cond_always;
        }
        return;
    }
}

void call_effect(const DecoderState &d, VeldisasmEffect &e) {
    const Insn &t = d.insn;
    switch (t.type) {
    case typeA:
        if (t.regC != 0 || t.regB != 0)
            return;
        e.kind = effect_indirect_call;
        e.conditional = t.cond != cond_always;
        e.reg = static_cast<uint8_t>(t.regA);
        return;
    case typeB:
        if (t.regA == 0)
            direct(d, e, effect_call, t.regC);
        return;
    default:
        if (v12(d)) {
            e.kind = effect_interrupt_return;
            e.conditional = t.regC != cond_always;
        }
        return;
    }
}

// Versions 1 and 2: regA gives the bank (regA / 2) and the direction (odd:
// push).  The typeB pop form is `plook`, a read that leaves SP alone.  These
// versions have no SP register to load.
void stack_effect_v12(const DecoderState &d, VeldisasmEffect &e) {
    const Insn &t = d.insn;
    const uint32_t h = t.regA, b = h / 2;
    const bool push = h & 1;
    if (h > 5 || (b == 2 && t.regC > 6))
        return;
    switch (t.type) {
    case typeA:
        words(e, push ? 1 : -1, t.cond != cond_always);
        return;
    case typeB:
        if (push)
            words(e, 1, false);
        return;
    default:
        words(e, push ? 1 : -1, false);
        return;
    }
}

bool names_sp(const Insn &t) {
    return t.banksel == 2 && t.regC == bank3_SP;
}

void dynamic(VeldisasmEffect &e, bool conditional) {
    e.kind = effect_dynamic_adjust;
    e.conditional = conditional;
}

void stack_effect_v345_reg_forms(const DecoderState &d, VeldisasmEffect &e) {
    const Insn &t = d.insn;
    const bool conditional = t.type == typeA && t.cond != cond_always;
    if (t.banksel == 3) {
        // "SP = SP + rB" when regC is 0 and the base is SP; anything else
        // writes another register.
        if (t.type == typeA && t.pushpop == 0 && t.regC == 0)
            dynamic(e, conditional);
        return;
    }
    switch (t.pushpop) {
    case 0:
        words(e, 1, conditional);
        return;
    case 1:
        if (names_sp(t))
            dynamic(e, conditional); // pop SP
        else
            words(e, -1, conditional);
        return;
    case 2:
        if (names_sp(t))
            dynamic(e, conditional); // SP = M[FP + rB]
        return;
    default:
        return;
    }
}

void stack_effect_v345_typeB(const DecoderState &d, VeldisasmEffect &e) {
    const Insn &t = d.insn;
    if (t.banksel == 3) {
        if (t.pushpop == 0 && t.regC == 0) { // SP = SP + k
            e.kind = effect_stack_adjust;
            e.sp_units = static_cast<int32_t>(arith_k16(d));
        } else if (t.pushpop == 3) { // push rC + k
            words(e, 1, false);
        }
        return;
    }
    const int32_t listed = std::popcount(t.k16);
    // regC counts the adjustment in data words; the text shows address units.
    const int32_t adjust = static_cast<int32_t>(t.regC) * d.bytes_per_word;
    switch (t.pushpop) {
    case 0: // pushm <list>, SP = SP + adjust
        words(e, listed, false);
        e.sp_units = adjust;
        return;
    case 1: // SP = SP - adjust, popm <list>
        if (t.banksel == 2 && bit(t.k16, bank3_SP)) {
            dynamic(e, false);
            return;
        }
        words(e, -listed, false);
        e.sp_units = -adjust;
        return;
    case 2:
        if (names_sp(t))
            dynamic(e, false); // SP = M[base + offset]
        return;
    default:
        return;
    }
}

void stack_effect(const DecoderState &d, VeldisasmEffect &e) {
    if (v12(d))
        stack_effect_v12(d, e);
    else if (d.insn.type == typeB)
        stack_effect_v345_typeB(d, e);
    else
        stack_effect_v345_reg_forms(d, e);
}

} // namespace

VeldisasmResult veldisasm_effect_of(uint32_t address, const uint32_t *prefixes, uint32_t n_prefixes,
                                    uint32_t insn, EnumDSPRev dsp_rev,
                                    VeldisasmInstructionSet insn_set, VeldisasmEffect *effect) {
    if (!effect)
        return veldisasm_internal_error;
    *effect = VeldisasmEffect{};
    // An analysis reads one variant from start to end: remember the last row.
    static thread_local EnumDSPRev last_rev = DSP_REVISION_UNKNOWN;
    static thread_local const DspInfo *last_info = nullptr;
    if (dsp_rev != last_rev || !last_info) {
        last_info = dspinfo_from_rev(dsp_rev);
        last_rev = dsp_rev;
    }
    const DspInfo *info = last_info;
    if (!info)
        return veldisasm_unknown_chip;
    const VeltroArch variant = info->vel_arch;
    if (!bank123(variant) || (n_prefixes > 0 && prefixes == nullptr))
        return veldisasm_internal_error;

    uint32_t word = insn, prefix_word = 0;
    if (insn_set == brevomode_insn_set) {
        if (detect_brevo_prefix(insn, prefixes, n_prefixes))
            return veldisasm_prefix;
        if (const VeldisasmResult r =
                expand_brevo(variant, address, prefixes, n_prefixes, insn, &word, &prefix_word);
            r != veldisasm_ok)
            return r;
    } else if (insn_set == amplamode_insn_set) {
        if (is_ampla_prefix(insn))
            return veldisasm_prefix;
        if (n_prefixes > 1)
            return veldisasm_too_many_prefixes;
        prefix_word = n_prefixes ? prefixes[0] : 0;
    } else {
        return veldisasm_internal_error;
    }

    DecoderState d;
    decode_fields(d.insn, word, variant);
    d.variant = variant;
    d.word_bits = variant == VELTRO_ARCH_4 ? 32 : 24;
    d.bytes_per_word = variant == VELTRO_ARCH_4 ? 4 : 1;
    d.is_prefixed = is_ampla_prefix(prefix_word) ? 1 : 0;
    d.prefix = d.is_prefixed ? prefix_word & 0xFFFFFF : 0xDEADBEEF;
    d.address = address;
    effect->units_per_word = static_cast<uint8_t>(d.bytes_per_word);
    switch (d.insn.opcode) {
    case 55:
        jump_effect(d, *effect);
        break;
    case 56:
        call_effect(d, *effect);
        break;
    case 60:
        stack_effect(d, *effect);
        break;
    default:
        break;
    }
    return veldisasm_ok;
}

} // namespace sextant
