// Ampla multiply-accumulate, control-flow, stack and subword classes
// (opcodes 40 to 51 and 55 to 61), with the register-multiply forms that
// versions 3 to 5 place in the typeC slots of several opcodes.
#include "disasm/velstate.h"

namespace sextant::disasm {

using velbits::bit;
using velbits::bits;

namespace {

// Indexed by the low two bits of minor, with bit 2 picking the sign from plus_minus; e.g. minor 6
// (binary 110) prints "(SU)" with the second plus_minus entry.
constexpr ShortText mac_suffix[4] = {"(UU)", "(US)", "(SU)", "(SS)"};
// Indexed directly by regB in misc_typeA, which reaches only the nonempty entries: 4 to 9, 10 on
// version 3, and 14 and 15 on versions 4 and 5.
constexpr const char *unary_ops[16] = {
    "",     "", "", "", "ABS", "MIN", "MAX", "TWOBITCOUNT", "MOD24", "ONEBITCOUNT",
    "MOD3", "", "", "", "SE8", "SE16"};
// Indexed by rw_data_sel: subword_insn treats 0 to 4 as loads and 5 to 7 as stores.
constexpr const char *subword_specifiers[8] = {"MBS", "MBU", "MHS", "MHU", "M", "MB", "MH", "M"};

// The Ck variant counts as typeC, so it follows the same paths.
bool is_typeC(const Insn &t) {
    return t.type == typeC || t.type == typeCk;
}

// Multiply-accumulate as on versions 1 and 2: one accumulator, rMAC.
bool mac_single(DecoderState &d) {
    const Insn &t = d.insn;
    const ShortText *s = &mac_suffix[t.minor & 3];
    const ShortText *op = &plus_minus[bit(t.minor, 2)];
    // Opcodes 40 to 47 add or subtract the product into rMAC; 48 to 51 overwrite rMAC with it.
    const bool accumulate = t.opcode <= 47;
    switch (t.type) {
    case typeA:
        cond(d);
        if (accumulate)
            velprintf(d, "rMAC = rMAC %s %s * %s %s", op, rA(d), rB(d), s);
        else
            velprintf(d, "rMAC = %s * %s %s", rA(d), rB(d), s);
        mem(d, 0);
        return true;
    case typeB: {
        // The immediate form accepts only regC zero; any other value rejects the word.
        if (t.regC != 0)
            return false;
        const char *k = frac_k16(d, bit(t.minor, 0));
        if (accumulate)
            velprintf(d, "rMAC = rMAC %s %s * %s %s", op, rA(d), k, s);
        else
            velprintf(d, "rMAC = %s * %s %s", rA(d), k, s);
        return true;
    }
    default:
        // typeC multiplies rC by rA and prints both memory slots instead of a condition.
        if (accumulate)
            velprintf(d, "rMAC = rMAC %s %s * %s %s", op, rC(d), rA(d), s);
        else
            velprintf(d, "rMAC = %s * %s %s", rC(d), rA(d), s);
        both_slots(d);
        return true;
    }
}

// Accumulator of the versions 3 to 5 typeA/typeB forms, from regC.  With
// bit 3 set the instruction also adds or subtracts a register pair into r0.
const ShortText *mac_accumulator(const DecoderState &d) {
    const uint32_t c = d.insn.regC;
    // With bit 3 set, bits 1 and 0 pick from the fixed four, e.g. regC 9 (1001) gives rMAC and
    // regC 14 (1110) gives r2; bit 2 is then read by mac_dual for its side operation.
    if (bit(c, 3)) {
        static constexpr ShortText sel[4] = {"rMACB", "rMAC", "r1", "r2"};
        return &sel[bits(c, 1, 0)];
    }
    // Without bit 3 the low three bits name the accumulator: 0 means rMACB, 1 to 7 go through
    // reg1.
    return (c & 7) == 0 ? &name_rMACB : reg1(d, c & 7);
}

bool mac_dual(DecoderState &d) {
    const Insn &t = d.insn;
    const ShortText *acc = mac_accumulator(d);
    const bool side_op = bit(t.regC, 3);
    const char *m;
    if (t.type == typeA) {
        cond(d);
        m = rB(d)->text;
    } else {
        // With the side operation the flag passed to frac_k16 is true whatever bit 0 of minor
        // holds.
        m = frac_k16(d, side_op || bit(t.minor, 0));
    }
    // Opcodes 40 to 43 add the product, 44 to 47 subtract it, 48 to 51 replace the accumulator.
    if (t.opcode <= 43)
        velprintf(d, "%s = %s + %s * %s", acc, acc, rA(d), m);
    else if (t.opcode <= 47)
        velprintf(d, "%s = %s - %s * %s", acc, acc, rA(d), m);
    else
        velprintf(d, "%s = %s * %s", acc, rA(d), m);
    // Opcode bit 1 picks r2 over r1, bit 0 subtraction, regC bit 2 rMACB over rMAC; e.g. opcode 45
    // (101101) with regC 12 (1100) prints "rMACB = rMACB - ... , r0 = r1 - rMACB", and no
    // signedness suffix.
    if (side_op)
        velprintf(d, ", r0 = %s %s %s", bit(t.opcode, 1) ? "r2" : "r1",
                  bit(t.opcode, 0) ? "-" : "+", bit(t.regC, 2) ? "rMACB" : "rMAC");
    else
        velprintf(d, " %s", &mac_suffix[t.minor & 3]);
    // Only the register form prints a memory slot; the immediate form prints none.
    if (t.type == typeA)
        mem(d, 0);
    return true;
}

} // namespace

bool mac_insn(DecoderState &d) {
    // Versions 1 and 2, and typeC on every version, use the single-accumulator format, so mac_dual
    // sees only typeA and typeB on versions 3 to 5.
    if (v12(d) || is_typeC(d.insn))
        return mac_single(d);
    return mac_dual(d);
}

// Reached from the typeC branch of opcodes 55 to 59 on versions 3 to 5.
bool rmac_typeC_insn(DecoderState &d) {
    const Insn &t = d.insn;
    using Format = TextFormat<const ShortText *, const ShortText *, const char *, const char *>;
    static constexpr Format forms[] = {"rMAC = rMAC + %s * %s, r0 = %s %s rMACB",  // 53
                                       "rMAC = rMAC - %s * %s, r0 = %s %s rMACB",  // 55
                                       "rMAC = %s * %s, r0 = %s %s rMACB",         // 56
                                       "rMACB = rMACB + %s * %s, r0 = %s %s rMAC", // 57
                                       "rMACB = rMACB - %s * %s, r0 = %s %s rMAC", // 58
                                       "rMACB = %s * %s, r0 = %s %s rMAC"};        // 59
    // Opcode 54 and anything outside 53 to 59 has no entry, so the six forms cover exactly 53 and
    // 55 to 59.
    if (t.opcode < 53 || t.opcode == 54 || t.opcode > 59)
        return false;
    // Opcode 53 maps to index 0, the rest to opcode - 54; e.g. opcode 57 gives 3, the rMACB
    // accumulate form.
    const Format &fmt = forms[t.opcode == 53 ? 0 : t.opcode - 54];
    // Same multiplicand rule as mac_accumulator without bit 3: low three bits zero mean rMACB.
    const ShortText *x = (t.regC & 7) == 0 ? &name_rMACB : reg1(d, t.regC & 7);
    // regC bit 3 picks r2 over r1 for the r0 side operation, and typeCk turns its "+" into "-".
    velprintf(d, fmt, x, rA(d), bit(t.regC, 3) ? "r2" : "r1", t.type == typeCk ? "-" : "+");
    // In this form the Ck bit selects the sign, so both accesses use registers.
    mem_for_type(d, 0, typeC);
    mem_for_type(d, 1, typeC);
    return true;
}

void branch_k16(DecoderState &d) {
    int64_t v = arith_k16(d);
    // Versions 1 and 2, and any prefixed instruction, take the immediate as an absolute target.
    if (v12(d) || d.is_prefixed) {
        // Absolute.  PM of versions 4 and 5 is octet-addressed with 4-octet
        // alignment, so bit 0 of a target is free and marks a jump into
        // Brevo code: "(m) ".
        const char *marker = "";
        if (v45(d) && (v & 1)) {
            // E.g. v = 0x1001 on version 4 prints "(m) " and then the symbol or address for
            // 0x1000.
            v &= ~int64_t{1};
            marker = "(m) ";
        }
        // The target is cut to word_mask before the symbol lookup, so a negative immediate yields
        // an address inside that width.
        velprintf(
            d, "%s%s", marker,
            symbol_or_address(d, veldisasm_code_region, static_cast<uint32_t>(v) & word_mask(d)));
        return;
    }
    // Relative, in instructions; PM of versions 4 and 5 counts octets.
    if (v45(d))
        v *= 4;
    // With a known address the target wraps as unsigned arithmetic; e.g. address 0x100 on version
    // 4 with immediate -2 gives offset -8 and target 0xF8.
    if (d.address != veldisasm_no_address) {
        velputs(d,
                symbol_or_address(d, veldisasm_code_region, d.address + static_cast<uint32_t>(v)));
    } else if (v < 0) {
        velprintf(d, ". - 0x%x", static_cast<unsigned>(-v));
    } else {
        velprintf(d, ". + 0x%x", static_cast<unsigned>(v));
    }
}

bool jump_insn(DecoderState &d) {
    const Insn &t = d.insn;
    switch (t.type) {
    case typeA:
        // An indirect jump needs regB and regC zero; anything else rejects the word.
        if (t.regC != 0 || t.regB != 0)
            return false;
        cond(d);
        // Only versions 3 to 5 print rLink of bank 1 as rts and register 14 as rti; versions 1 and
        // 2 print every register as a plain jump.
        if (!v12(d) && t.regA == bank1_rLink)
            velputs(d, "rts");
        else if (!v12(d) && t.regA == 14)
            velputs(d, "rti");
        else
            velprintf(d, "jump %s", rA(d));
        mem(d, 0);
        return true;
    case typeB:
        // A direct jump needs regA zero; regC indexes conditions, so the condition text comes
        // before "jump".
        if (t.regA != 0)
            return false;
        velprintf(d, "%sjump ", &conditions[t.regC]);
        branch_k16(d);
        return true;
    default:
        // On versions 3 to 5 this typeC slot holds a register-multiply form; versions 1 and 2 use
        // it for a conditional rts that prints both memory slots.
        if (!v12(d))
            return rmac_typeC_insn(d);
        velprintf(d, "%srts", &conditions[t.regC]);
        both_slots(d);
        return true;
    }
}

bool call_insn(DecoderState &d) {
    const Insn &t = d.insn;
    switch (t.type) {
    case typeA:
        if (t.regC != 0 || t.regB != 0)
            return false;
        cond(d);
        velprintf(d, "call %s", rA(d));
        mem(d, 0);
        return true;
    case typeB:
        if (t.regA != 0)
            return false;
        velprintf(d, "%scall ", &conditions[t.regC]);
        branch_k16(d);
        return true;
    default:
        // Versions 1 and 2 use this typeC slot for a conditional rti, the others for a
        // register-multiply form.
        if (!v12(d))
            return rmac_typeC_insn(d);
        velprintf(d, "%srti", &conditions[t.regC]);
        both_slots(d);
        return true;
    }
}

namespace {

// typeA of opcode 57 on versions 3 to 5: sleep/break, increments and the
// unary operations.
bool misc_typeA(DecoderState &d) {
    const Insn &t = d.insn;
    const bool v3 = d.variant == VELTRO_ARCH_3;
    // regB 1 with regC zero is break on versions 3 to 5; regB 0 is sleep only on version 3.
    if (t.regC == 0 && (t.regB == 1 || (v3 && t.regB == 0))) {
        cond(d);
        velputs(d, t.regB == 0 ? "sleep" : "break");
        mem(d, 0);
        return true;
    }
    const uint32_t b = t.regB;
    // regB 2 adds and 3 subtracts one; on versions 4 and 5, 10 to 13 step a pointer with bit 1
    // choosing "+" and bit 0 choosing 4, e.g. 11 gives "+ 4" and 12 gives "- 2", with no condition
    // printed.
    if (b == 2 || b == 3) {
        cond(d);
        velprintf(d, "%s = %s %s 1", rC(d), rA(d), b == 2 ? "+" : "-");
    } else if (!v3 && b >= 10 && b <= 13) {
        // Pointer steps by a halfword or word.
        velprintf(d, "%s = %s %s %s", rC(d), rA(d), bit(b, 1) ? "+" : "-", bit(b, 0) ? "4" : "2");
    } else if ((b >= 4 && b <= 9) || (v3 && b == 10) || (!v3 && b >= 14)) {
        // Unary forms: 4 to 9 on every version, 10 (MOD3) only on version 3, 14 and 15 (SE8, SE16)
        // only on versions 4 and 5.
        cond(d);
        velprintf(d, "%s = %s %s", rC(d), unary_ops[b], rA(d));
    } else {
        // Rejected: regB 0 or 1 with nonzero regC, regB 0 off version 3, and 11 to 15 on version
        // 3.
        return false;
    }
    mem(d, 0);
    return true;
}

} // namespace

bool misc_insn(DecoderState &d) {
    const Insn &t = d.insn;
    switch (t.type) {
    case typeA:
        // Versions 1 and 2 print sleep for every typeA encoding of this opcode without checking
        // its fields.
        if (v12(d)) {
            cond(d);
            velputs(d, "sleep");
            mem(d, 0);
            return true;
        }
        return misc_typeA(d);
    case typeB:
        // The loop form needs regA 0 and regC 15; its end address is printed like a branch target.
        if (t.regA != 0 || t.regC != 15)
            return false;
        velputs(d, "do ");
        branch_k16(d);
        return true;
    default:
        if (!v12(d))
            return rmac_typeC_insn(d);
        // Versions 1 and 2 print this typeC slot as break with both memory slots.
        velputs(d, "break");
        both_slots(d);
        return true;
    }
}

bool const_shift_insn(DecoderState &d) {
    const Insn &t = d.insn;
    switch (t.type) {
    case typeA:
        // Opcodes 58 and 59 have no register-register form.
        return false;
    case typeB:
        // Opcode 58 takes the first shift_ops entry and 59 the second; the immediate shift count
        // is printed in hex before the operator, rA after it.
        velprintf(d, "%s = %s %s %s", shift_regC(d), hex(d, arith_k16(d)),
                  &shift_ops[t.opcode - 58], rA(d));
        // On versions 3 to 5 a shift into rMAC or rMACB of bank 1 is marked as 56-bit.
        if (!v12(d) && (t.regC == bank1_rMAC || t.regC == bank1_rMACB))
            velputs(d, " (56bit)");
        return true;
    default:
        if (v12(d))
            return false;
        return rmac_typeC_insn(d);
    }
}

namespace {

// Stack instructions of versions 1 and 2: regA gives bank (regA / 2) and
// direction (odd: push).
bool stack_v12(DecoderState &d) {
    const Insn &t = d.insn;
    // E.g. regA 5 is bank 2 push and regA 4 bank 2 pop; regA above 5 and bank 2 registers above 6
    // are rejected.
    const uint32_t h = t.regA, b = h / 2;
    const bool push = h & 1;
    if (h > 5 || (b == 2 && t.regC > 6))
        return false;
    // Popping bank3_rMAC1 from bank 2 shows the whole upper accumulator as rMAC12; a push names
    // the single register.
    const ShortText *n =
        (!push && b == 2 && t.regC == bank3_rMAC1) ? &name_rMAC12 : bank_reg(d, b, t.regC);
    switch (t.type) {
    case typeA:
        cond(d);
        velprintf(d, "%s %s", push ? "push" : "pop", n);
        mem(d, 0);
        return true;
    // The push adds an immediate to the pushed value; the other direction is a plook read at the
    // immediate.
    case typeB:
        if (push)
            velprintf(d, "push %s + %s", n, dec(d, arith_k16(d)));
        else
            velprintf(d, "%s = plook %s", n, dec(d, arith_k16(d)));
        return true;
    default:
        velprintf(d, "%s %s", push ? "push" : "pop", n);
        both_slots(d);
        return true;
    }
}

// Register `regC` of bank `banksel`; a pop (or load) of bank 3 index 1 or 8
// restores both upper parts of an accumulator.
const ShortText *stack_reg(const DecoderState &d, bool whole_accumulator) {
    const Insn &t = d.insn;
    // Pop and load callers pass true; push and store keep the single register name.
    if (whole_accumulator && t.banksel == 2) {
        if (t.regC == bank3_rMAC1)
            return &name_rMAC12;
        if (t.regC == bank3_rMACB1)
            return &name_rMACB12;
    }
    return bank_reg(d, t.banksel, t.regC);
}

bool stack_v345_reg_forms(DecoderState &d) {
    const Insn &t = d.insn;
    // banksel 3 is SP/FP arithmetic: only typeA with pushpop 0 (SP) or 1 (FP); regC 0 writes back
    // into the base, e.g. pushpop 1 with regC 0 prints "FP = FP + rB".
    if (t.banksel == 3) {
        if (t.type != typeA || t.pushpop > 1)
            return false;
        const ShortText *base = t.pushpop == 0 ? &name_SP : &name_FP;
        cond(d);
        velprintf(d, "%s = %s + %s", t.regC == 0 ? base : rC(d), base, rB(d));
        mem(d, 0);
        return true;
    }
    // pushpop 1 (pop) and 2 (load) restore a whole accumulator pair.
    const ShortText *n = stack_reg(d, t.pushpop == 1 || t.pushpop == 2);
    if (t.type == typeA)
        cond(d);
    // pushpop 0 pushes, 1 pops, 2 loads and 3 stores at FP plus rB.
    switch (t.pushpop) {
    case 0:
        velprintf(d, "push %s", n);
        break;
    case 1:
        velprintf(d, "pop %s", n);
        break;
    case 2:
        velprintf(d, "%s = M[FP + %s]", n, rB(d));
        break;
    default:
        velprintf(d, "M[FP + %s] = %s", rB(d), n);
        break;
    }
    mem(d, 0);
    // Forms other than typeA print the second memory slot as well.
    if (t.type != typeA)
        mem(d, 1);
    return true;
}

void registerlist(DecoderState &d, bool pop) {
    const Insn &t = d.insn;
    velputs(d, "<");
    const char *sep = "";
    // Walks k16 from bit 0 up, so names appear in register order with ", " between them; an empty
    // mask prints "<>".
    for (uint32_t i = 0; i < 16; ++i) {
        if (!bit(t.k16, i))
            continue;
        static constexpr ShortText frame_pointer = "FP(=SP)", rmac1 = "rMAC1", rmacb1 = "rMACB1";
        const ShortText *name;
        // Bit 0 of bank 0 is FP, shown as "FP(=SP)" on a push; the bank 2 accumulator halves print
        // as pairs only when popping.
        if (i == 0 && t.banksel == 0)
            name = pop ? &name_FP : &frame_pointer;
        else if (i == bank3_rMAC1 && t.banksel == 2)
            name = pop ? &name_rMAC12 : &rmac1;
        else if (i == bank3_rMACB1 && t.banksel == 2)
            name = pop ? &name_rMACB12 : &rmacb1;
        else
            name = bank_reg(d, t.banksel, i);
        velprintf(d, "%s%s", sep, name);
        sep = ", ";
    }
    velputs(d, ">");
}

void stackadjust(DecoderState &d) {
    // regC counts words and is scaled to address units; e.g. regC 3 gives 0xc on version 4 and 0x3
    // on versions 3 and 5.
    const unsigned amount = d.insn.regC * static_cast<unsigned>(d.bytes_per_word);
    velprintf(d, "SP = SP %s 0x%x", d.insn.pushpop == 1 ? "-" : "+", amount);
}

bool stack_v345_typeB(DecoderState &d) {
    const Insn &t = d.insn;
    // banksel 3: pushpop 0 and 1 add the immediate to SP or FP, 3 pushes rC plus the immediate,
    // and 2 is rejected.
    if (t.banksel == 3) {
        switch (t.pushpop) {
        case 0:
        case 1: {
            const ShortText *base = t.pushpop == 0 ? &name_SP : &name_FP;
            velprintf(d, "%s = %s + %s", t.regC == 0 ? base : rC(d), base, dec(d, arith_k16(d)));
            return true;
        }
        case 3:
            velprintf(d, "push %s + %s", rC(d), dec(d, arith_k16(d)));
            return true;
        default:
            return false;
        }
    }
    switch (t.pushpop) {
    case 0:
        // pushm prints the list first and the SP adjustment after; popm prints the adjustment
        // first; regC 0 omits it in both.
        velputs(d, "pushm ");
        registerlist(d, false);
        if (t.regC != 0) {
            velputs(d, ", ");
            stackadjust(d);
        }
        return true;
    case 1:
        if (t.regC != 0) {
            stackadjust(d);
            velputs(d, ", ");
        }
        velputs(d, "popm ");
        registerlist(d, true);
        return true;
    default: {
        // Bit 15 of the raw word picks SP over FP; the offset comes from the 15-bit k15 field
        // through arith_immediate and is shown in hex.
        const char *base = bit(t.insn, 15) ? "SP" : "FP";
        const ShortText *n = stack_reg(d, t.pushpop == 2);
        const char *offset = hex(d, arith_immediate(d, t.k15, 15));
        if (t.pushpop == 2)
            velprintf(d, "%s = M[%s + %s]", n, base, offset);
        else
            velprintf(d, "M[%s + %s] = %s", base, offset, n);
        return true;
    }
    }
}

} // namespace

bool stack_insn(DecoderState &d) {
    // Versions 1 and 2 have their own layout; on versions 3 to 5 typeB carries the immediate and
    // register-list forms.
    if (v12(d))
        return stack_v12(d);
    if (d.insn.type == typeB)
        return stack_v345_typeB(d);
    return stack_v345_reg_forms(d);
}

bool subword_insn(DecoderState &d) {
    const Insn &t = d.insn;
    // Subword accesses exist only on versions 4 and 5, and never in typeC.
    if (!v45(d) || is_typeC(t))
        return false;
    // Version 5 has only whole-word subword accesses.
    if (d.variant == VELTRO_ARCH_5 && t.rw_data_sel != 4 && t.rw_data_sel != 7)
        return false;
    const ShortText *c = bank_reg(d, t.Cbank, t.regC);
    // Register 14 of bank 0 prints as FP in the base and index positions.
    const ShortText *a = (t.Abank == 0 && t.regA == 14) ? &name_FP : bank_reg(d, t.Abank, t.regA);
    const char *kind = subword_specifiers[t.rw_data_sel];
    // Codes 5 to 7 store and 0 to 4 load; on version 5 only 4 (load M) and 7 (store M) get this
    // far.
    const bool store = t.rw_data_sel >= 5;
    if (t.type == typeA) {
        const ShortText *b =
            (t.Bbank == 0 && t.regB == 14) ? &name_FP : bank_reg(d, t.Bbank, t.regB);
        // addsub set subtracts the index register.
        const char *sign = t.addsub ? "-" : "+";
        cond(d);
        if (store)
            velprintf(d, "%s[%s %s %s] = %s", kind, a, sign, b, c);
        else
            velprintf(d, "%s = %s[%s %s %s]", c, kind, a, sign, b);
        return true;
    }
    const int64_t v = arith_immediate(d, t.k11, 11);
    // With register 0 of bank 0 as base the offset goes through data_address; other bases print it
    // in decimal.
    const char *offset = (t.Abank == 0 && t.regA == 0) ? data_address(d, v) : dec(d, v);
    if (store)
        velprintf(d, "%s[%s + %s] = %s", kind, a, offset, c);
    else
        velprintf(d, "%s = %s[%s + %s]", c, kind, a, offset);
    return true;
}

} // namespace sextant::disasm
