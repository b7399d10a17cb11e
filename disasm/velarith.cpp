// Ampla arithmetic, logic, shift, multiply, load/store and divide classes
// (opcodes 0 to 39 and 52 to 54).
#include "disasm/velstate.h"

namespace sextant::disasm {

using velbits::bit;
using velbits::signex;

namespace {

// Prints the Ampla arithmetic, logic, shift, multiply, load/store and divide classes into the
// decoder's text from the fields already decoded into d.insn. Each *_insn function switches on
// t.type. typeA prints a conditional three-register form and then its memory part through cond and
// mem(d, 0). typeB replaces the last operand with a constant. The remaining types print a
// two-register form, with regC as both destination and first operand, and then call both_slots. A
// function returns false for field combinations that have no form; d.variant selects the
// version-specific rules.
constexpr ShortText carryborrow[2][2] = {{"", " + Carry"}, {"", " - Borrow"}};
// Where the memory operand sits, by addressing mode `am`: the forms of three
// registers.
constexpr TextFormat<const ShortText *, const ShortText *, const ShortText *, const ShortText *,
                     const ShortText *>
    am_format[4] = {"%s = %s %s %s%s", "%s = %s %s M[%s]%s", "%s = M[%s] %s %s%s",
                    "M[%s] = %s %s %s%s"};
// Indexed by t.minor in logic_insn.
constexpr ShortText logic_ops[3] = {"AND", "OR", "XOR"};
// Indexed by opcode - 37: 37 is the fractional multiply, 38 the integer one and 39 the saturating
// integer one.
constexpr ShortText multiply_marks[3] = {" (frac)", " (int)", " (int) (sat)"};

// Compares enum order, so every variant from VELTRO_ARCH_3 upward counts.
bool v345(const DecoderState &d) {
    return d.variant >= VELTRO_ARCH_3;
}
// The 56-bit mark of register shifts: on versions 3 to 5 a shift into rMAC or
// rMACB works on the whole 56-bit accumulator.
void mark_56bit(DecoderState &d) {
    if (v345(d) && (d.insn.regC == bank1_rMAC || d.insn.regC == bank1_rMACB))
        velputs(d, " (56bit)");
}

} // namespace

bool addsub_insn(DecoderState &d) {
    const Insn &t = d.insn;
    // Bit 0 of major picks the operator and the carryborrow row together, so odd majors subtract
    // and print " - Borrow" when t.carry is set; even majors add and print " + Carry".
    const ShortText *op = &plus_minus[t.major & 1];
    const ShortText *cy = &carryborrow[t.major & 1][t.carry];
    // t.am picks which operand is the memory access; typeA and the short types share these
    // formats.
    const auto &fmt = am_format[t.am];
    switch (t.type) {
    case typeA:
        cond(d);
        velprintf(d, fmt, rC(d), rA(d), op, rB(d), cy);
        mem(d, 0);
        return true;
    case typeB:
        // With a constant in place of regB, modes 1 and 3 print it as a memory address through
        // data_address, and modes 0 and 2 print it in decimal.
        switch (t.am) {
        case 0:
            velprintf(d, "%s = %s %s %s%s", rC(d), rA(d), op, dec(d, arith_k16(d)), cy);
            break;
        case 1:
            velprintf(d, "%s = %s %s M[%s]%s", rC(d), rA(d), op, data_address(d, arith_k16(d)), cy);
            break;
        case 2:
            velprintf(d, "%s = M[%s] %s %s%s", rC(d), rA(d), op, dec(d, arith_k16(d)), cy);
            break;
        default:
            velprintf(d, "M[%s] = %s %s %s%s", data_address(d, arith_k16(d)), rC(d), op, rA(d), cy);
            break;
        }
        return true;
    default:
        // Modes 2 and 3 have no short form; modes 0 and 1 reuse am_format with regC repeated.
        if (t.am >= 2)
            return false;
        velprintf(d, fmt, rC(d), rC(d), op, rA(d), cy);
        both_slots(d);
        return true;
    }
}

bool banked_addsub_insn(DecoderState &d) {
    const Insn &t = d.insn;
    // Only major 3 subtracts; every other major routed here adds.
    const bool subtract = t.major == 3;
    const char *op = subtract ? "-" : "+";
    switch (t.type) {
    case typeA:
        cond(d);
        velprintf(d, "%s = %s %s %s", b2rs_reg(d, 2, t.regC, false), b2rs_reg(d, 1, t.regA, true),
                  op, b2rs_reg(d, 0, t.regB, true));
        mem(d, 0);
        return true;
    case typeB:
        // With b2rs bit 0 clear, the constant is the right operand. With it set, only subtraction
        // has a form, and the operands swap to constant minus register; an add with bit 0 set is
        // rejected.
        if (!bit(t.b2rs, 0)) {
            velprintf(d, "%s = %s %s %s", b2rs_reg(d, 2, t.regC, false),
                      b2rs_reg(d, 1, t.regA, true), op, dec(d, arith_k16(d)));
            return true;
        }
        if (!subtract)
            return false;
        // Constant minus register.
        velprintf(d, "%s = %s - %s", b2rs_reg(d, 2, t.regC, false), dec(d, arith_k16(d)),
                  b2rs_reg(d, 1, t.regA, true));
        return true;
    default:
        // b2rs values 2 to 5 have no short form. Otherwise regC is both destination (position 2)
        // and first operand, and regA sits at position 0.
        if (t.b2rs >= 2 && t.b2rs <= 5)
            return false;
        velprintf(d, "%s = %s %s %s", b2rs_reg(d, 2, t.regC, false), b2rs_reg(d, 2, t.regC, true),
                  op, b2rs_reg(d, 0, t.regA, true));
        both_slots(d);
        return true;
    }
}

bool logic_insn(DecoderState &d) {
    const Insn &t = d.insn;
    const ShortText *op = &logic_ops[t.minor];
    switch (t.type) {
    case typeA:
        cond(d);
        velprintf(d, "%s = %s %s %s", rC(d), rA(d), op, rB(d));
        mem(d, 0);
        return true;
    case typeB: {
        // Logic constants are bit masks: unsigned, in hexadecimal.
        const uint32_t k = d.is_prefixed ? d.prefix << 16 | t.k16 : t.k16;
        velprintf(d, "%s = %s %s %s", rC(d), rA(d), op, hex(d, k));
        return true;
    }
    default:
        velprintf(d, "%s = %s %s %s", rC(d), rC(d), op, rA(d));
        both_slots(d);
        return true;
    }
}

namespace {

// Destination of a shift by a constant, by `destsel`: 4 to 6 name parts of an
// accumulator (rMAC for c = 1, rMACB otherwise).
const ShortText *shift_dest(const DecoderState &d, uint32_t c) {
    static constexpr ShortText parts[3][2] = {
        {"rMACB12", "rMAC12"}, {"rMACB0", "rMAC0"}, {"rMACB2", "rMAC2"}};
    // Column 1 of parts names rMAC, and column 0 names rMACB for any other c.
    const bool mac = c == bank1_rMAC;
    switch (d.insn.destsel) {
    case 4:
    case 5:
    case 6:
        return &parts[d.insn.destsel - 4][mac];
    default:
        return reg1(d, c);
    }
}

bool const_shift_valid(const DecoderState &d) {
    const Insn &t = d.insn;
    // A non-zero shiftempty and destsel 3 or 7 have no form. Before VELTRO_ARCH_3, only destsel 0
    // or an rMAC destination is valid; from it, destsel 0, register 14 or rMACB is valid.
    if (t.shiftempty != 0 || t.destsel == 3 || t.destsel == 7)
        return false;
    if (!v345(d))
        return t.regC == bank1_rMAC || t.destsel == 0;
    return t.destsel == 0 || t.regC == 14 || t.regC == bank1_rMACB;
}

const char *const_shift_suffix(const DecoderState &d) {
    const Insn &t = d.insn;
    switch (t.destsel) {
    case 1:
        return " (LO)";
    case 2:
        return " (HI)";
    case 0:
        // With destsel 0, a whole accumulator gets the 56-bit mark, and register 14 (the middle
        // part of rMAC) gets " (MI)".
        if (v345(d)) {
            if (t.regC == bank1_rMAC || t.regC == bank1_rMACB)
                return " (56bit)";
            return t.regC == 14 ? " (MI)" : "";
        }
        return t.regC == bank1_rMAC ? " (MI)" : "";
    default:
        return "";
    }
}

} // namespace

bool shift_insn(DecoderState &d) {
    const Insn &t = d.insn;
    // shift_ops is indexed by opcode - 35, so this class covers opcodes 35 and 36.
    const ShortText *op = &shift_ops[t.opcode - 35];
    switch (t.type) {
    case typeA:
        cond(d);
        velprintf(d, "%s = %s %s %s", shift_regC(d), rA(d), op, rB(d));
        mark_56bit(d);
        mem(d, 0);
        return true;
    case typeB: {
        if (!const_shift_valid(d))
            return false;
        // The width of the shift-amount field handed to signex is 8 bits on VELTRO_ARCH_4 and 7
        // bits otherwise.
        const unsigned amount_bits = d.variant == VELTRO_ARCH_4 ? 8 : 7;
        // Register 14 as a constant-shift destination is the middle of rMAC.
        const uint32_t c = v345(d) && t.regC == 14 ? bank1_rMAC : t.regC;
        velprintf(d, "%s = %s %s %s", shift_dest(d, c), rA(d), op,
                  dec(d, signex(t.shiftby, amount_bits)));
        velputs(d, const_shift_suffix(d));
        return true;
    }
    default:
        // On VELTRO_ARCH_3, the short form of opcode 35 into register 14 has no form.
        if (d.variant == VELTRO_ARCH_3 && t.regC == 14 && t.opcode == 35)
            return false;
        velprintf(d, "%s = %s %s %s", shift_regC(d), shift_regC(d), op, rA(d));
        mark_56bit(d);
        both_slots(d);
        return true;
    }
}

bool multiply_insn(DecoderState &d) {
    const Insn &t = d.insn;
    const ShortText *mark = &multiply_marks[t.opcode - 37];
    switch (t.type) {
    case typeA:
        cond(d);
        velprintf(d, "%s = %s * %s%s", rC(d), rA(d), rB(d), mark);
        mem(d, 0);
        return true;
    case typeB: {
        // The fractional multiply (opcode 37) prints its constant through frac_k16; the integer
        // multiplies print it in decimal.
        const char *k = t.opcode == 37 ? frac_k16(d, true) : dec(d, arith_k16(d));
        velprintf(d, "%s = %s * %s%s", rC(d), rA(d), k, mark);
        return true;
    }
    default:
        velprintf(d, "%s = %s * %s%s", rC(d), rC(d), rA(d), mark);
        both_slots(d);
        return true;
    }
}

namespace {

// Offset of a typeB load/store: with no base register it is an absolute data
// address.
const char *memory_offset(DecoderState &d) {
    if (d.insn.regA == 0)
        return data_address(d, arith_k16(d));
    return dec(d, arith_k16(d));
}

} // namespace

bool load_insn(DecoderState &d) {
    switch (d.insn.type) {
    case typeA:
        cond(d);
        velprintf(d, "%s = M[%s + %s]", rC(d), rA(d), rB(d));
        mem(d, 0);
        return true;
    case typeB:
        velprintf(d, "%s = M[%s + %s]", rC(d), rA(d), memory_offset(d));
        return true;
    default:
        velprintf(d, "%s = M[%s + %s]", rC(d), rC(d), rA(d));
        both_slots(d);
        return true;
    }
}

bool store_insn(DecoderState &d) {
    switch (d.insn.type) {
    case typeA:
        cond(d);
        velprintf(d, "M[%s + %s] = %s", rA(d), rB(d), rC(d));
        mem(d, 0);
        return true;
    case typeB:
        velprintf(d, "M[%s + %s] = %s", rA(d), memory_offset(d), rC(d));
        return true;
    default:
        // Before VELTRO_ARCH_3 the short store has no form; from it, the word is decoded by
        // rmac_typeC_insn, which gives the result.
        if (!v345(d))
            return false;
        return rmac_typeC_insn(d);
    }
}

bool divide_insn(DecoderState &d) {
    const Insn &t = d.insn;
    // typeA and the short types are sign detection whatever t.div holds; only the other types fall
    // through to the divider forms.
    switch (t.type) {
    case typeA:
        cond(d);
        velprintf(d, "%s = SIGNDET %s", rC(d), rA(d));
        mem(d, 0);
        return true;
    case typeC:
    case typeCk:
        velprintf(d, "%s = BLKSIGNDET %s", rC(d), rA(d));
        both_slots(d);
        return true;
    default:
        break;
    }
    // A non-zero divempty has no form.
    if (t.divempty != 0)
        return false;
    // Versions 4 and 5 divide any register pair; older cores divide an
    // accumulator (rMAC, or rMACB with div 3) and need regC 0.
    const bool new_divider = d.variant == VELTRO_ARCH_4 || d.variant == VELTRO_ARCH_5;
    switch (t.div) {
    case 0:
        if (new_divider) {
            velprintf(d, "Div = %s / %s", rC(d), rA(d));
            return true;
        }
        if (t.regC != 0)
            return false;
        velprintf(d, "Div = rMAC / %s", rA(d));
        return true;
    // Reading the quotient (div 1) or remainder (div 2) takes no source register, so regA must be
    // 0.
    case 1:
        if (t.regA != 0)
            return false;
        velprintf(d, "%s = DivResult", rC(d));
        return true;
    case 2:
        if (t.regA != 0)
            return false;
        velprintf(d, "%s = DivRemainder", rC(d));
        return true;
    // Div 3 (dividing rMACB) exists only on the older dividers and, like div 0 there, needs regC
    // 0.
    default:
        if (new_divider || t.regC != 0)
            return false;
        velprintf(d, "Div = rMACB / %s", rA(d));
        return true;
    }
}

} // namespace sextant::disasm
