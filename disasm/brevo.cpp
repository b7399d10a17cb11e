// Brevo to Ampla expansion: the form table (mask and value on the opcode
// selector, plus the builder of each form) and the bit-field helpers.
//
// Notation in the comments: u is the instruction unit, u[a:b] its bits, N the
// number of prefix units, Q1..Q3 the 12-bit prefix payloads (Q1 nearest to u),
// x:y concatenation.  W is the Ampla word, P the Ampla prefix payload.
#include "disasm/brevo.h"

#include "disasm/bitfield.h"

namespace sextant {

using velbits::bit;
using velbits::bits;
using velbits::cat;

// Returns bit bit_no of input as 0 or 1. A bit number outside 0 to 31 gives 0 instead of reaching
// the shift.
int get_bit(int input, int bit_no) {
    if (bit_no < 0 || bit_no > 31)
        return 0;
    return static_cast<int>(
        velbits::bit(static_cast<uint32_t>(input), static_cast<unsigned>(bit_no)));
}

// start is the high bit and end the low one; the result is right-aligned. A reversed or
// out-of-range pair gives 0. Example: get_bits(0xAB, 7, 4) is 0xA.
int get_bits(int input, int start, int end) {
    if (end < 0 || start > 31 || start < end)
        return 0;
    return static_cast<int>(velbits::bits(
        static_cast<uint32_t>(input), static_cast<unsigned>(start), static_cast<unsigned>(end)));
}

// When bit bit_no of input is set, returns num_bits ones at the top of a width-bit value;
// otherwise returns 0. With width 32, num_bits 26 and the bit set, the result is 0xFFFFFFC0.
// Out-of-range widths or counts give 0. The 64-bit ones allow num_bits of 32 without a 32-bit
// shift.
int s_ext(int width, int num_bits, int input, int bit_no) {
    if (width < 0 || width > 32 || num_bits < 0 || num_bits > width || !get_bit(input, bit_no))
        return 0;
    const uint64_t ones = (uint64_t{1} << num_bits) - 1;
    return static_cast<int>(static_cast<uint32_t>(ones << (width - num_bits)));
}

namespace {

// x read as an n-bit two's-complement number, extended to 32 bits.
uint32_t sext(uint32_t x, unsigned n) {
    // Bits at n and above are cleared first. The fill from s_ext then sets bits n to 31 when bit
    // n-1 is set: sext(0x3F, 6) is 0xFFFFFFFF, while sext(0x1F, 6) stays 0x1F.
    x &= velbits::low_mask(n);
    return x | static_cast<uint32_t>(s_ext(32, 32 - static_cast<int>(n), static_cast<int>(x),
                                           static_cast<int>(n) - 1));
}

} // namespace

uint32_t StackSpecialVal(uint32_t ExtraRegs, uint32_t StartReg, uint32_t Length) {
    // List indices: 0 FP, 1..12 the run, 13 the second extra register, 15 the
    // run's last step; 14 is never pushed by this form.
    uint32_t list = bit(ExtraRegs, 0) | bit(ExtraRegs, 1) << 13;
    // With a nonzero length, the run is Length ones starting at bit StartReg-1. Its bits 0..11 go
    // to list bits 1..12, and its bit 12 goes to list bit 15. StartReg 3 with Length 2 gives run
    // 0b1100, which sets list bits 3 and 4. With zero length, StartReg 2..6 sets bit StartReg+6
    // (8..12), StartReg 7 sets bit 15, and any other value adds nothing.
    if (Length != 0) {
        const uint32_t run = velbits::low_mask(Length & 31) << ((StartReg - 1) & 31);
        list |= bits(run, 11, 0) << 1 | bit(run, 12) << 15;
    } else if (StartReg >= 2 && StartReg <= 6) {
        list |= 1u << (StartReg + 6);
    } else if (StartReg == 7) {
        list |= 1u << 15;
    }
    return list;
}

// Only the unit and the prefix count decide. The answer is true for a unit whose top four bits are
// all ones, or, when there is at least one prefix, for a unit whose bits 15..4 equal 0xCFD.
bool detect_brevo_prefix(uint32_t instr, const uint32_t * /*prefixes*/, unsigned n_prefixes) {
    if ((instr & 0xF000) == 0xF000)
        return true;
    return n_prefixes > 0 && (instr & 0xFFF0) == 0xCFD0;
}

namespace {

// ---------------------------------------------------------------------------
// Form recognition.  OpcodeSelector = u[15:3] | N << 13; each row is a mask and
// value on it, with an optional excluded value (for conditions such as
// "u[5:3] not 000" or "N of 1 to 3").

struct SelCond {
    // The selector bits a row looks at, and the value those bits must have.
    uint32_t mask = 0, val = 0;
};

// u[hi:lo] == v (lo >= 3: the selector does not see u[2:0]).
constexpr SelCond U(unsigned hi, unsigned lo, uint32_t v) {
    // The selector holds u[15:3], so unit bit lo sits at selector bit lo-3. For example, U(15, 11,
    // 0b00001) gives mask 0x1F00 and value 0x0100.
    return {velbits::low_mask(hi - lo + 1) << (lo - 3), v << (lo - 3)};
}
// N sits in selector bits 13 and 14, just above the 13 bits of u[15:3].
constexpr SelCond NP(uint32_t n) {
    return {3u << 13, n << 13};
}
// Both conditions must hold. Masks and values are OR-ed, which keeps both conditions intact only
// when they name disjoint bits.
constexpr SelCond operator&(SelCond a, SelCond b) {
    return {a.mask | b.mask, a.val | b.val};
}

struct FormRow {
    SelCond match;
    SelCond exclude; // mask 0: no exclusion
    uint8_t form;
};

// Used as an exclusion, NP(0) rejects N = 0. Since selector refuses N above 3, a row with this
// exclusion fits N of 1 to 3.
constexpr SelCond any_prefix_excl = NP(0); // excluded value for "N of 1 to 3"
constexpr SelCond r53_zero = U(5, 3, 0);

// Rows are tried in order, and brevo_form_of takes the first that fits. Several forms have more
// than one row: 6, 9, 10, 17, 18, 19, 20, 21 and 22.
constexpr FormRow form_rows[] = {
    {U(15, 11, 0b00000) & NP(0), {}, 1},
    {U(15, 11, 0b00001) & U(9, 6, 0) & NP(0), {}, 2},
    {U(15, 11, 0b00001) & NP(0), U(9, 6, 0), 3},
    {U(15, 13, 0b001), {}, 4},
    {U(15, 15, 0) & U(13, 12, 0b01) & r53_zero & NP(0), {}, 5},
    {U(15, 11, 0b00010) & NP(0), r53_zero, 6},
    {U(15, 9, 0b0001100) & NP(0), r53_zero, 6},
    {U(15, 9, 0b0001101) & NP(0), r53_zero, 7},
    {U(15, 11, 0b01000) & NP(0), {}, 8},
    {U(15, 12, 0b1100) & NP(0), {}, 9},
    {U(15, 13, 0b000), any_prefix_excl, 9},
    {U(15, 6, 0b0100110000) & NP(0), {}, 10},
    {U(15, 3, 0b1110110001000), any_prefix_excl, 10},
    {U(15, 6, 0b0100110001) & NP(0), {}, 11},
    {U(15, 6, 0b0100110010) & NP(0), {}, 12},
    {U(15, 4, 0b010011001100) & NP(0), {}, 13},
    {U(15, 4, 0b010011001101) & NP(0), {}, 14},
    {U(15, 13, 0b110), any_prefix_excl, 15},
    {U(15, 12, 0b0101) & NP(0), r53_zero, 16},
    {U(15, 9, 0b0100111) & NP(0), {}, 17},
    {U(15, 12, 0b1110) & U(7, 5, 0b001), any_prefix_excl, 17},
    {U(15, 12, 0b0110) & NP(0), {}, 18},
    {U(15, 12, 0b1110) & U(7, 7, 1), any_prefix_excl, 18},
    {U(15, 12, 0b1110) & U(7, 4, 0b0101) & NP(1), {}, 19},
    {U(15, 12, 0b1110) & U(7, 4, 0b0101) & NP(2), {}, 19},
    {U(15, 10, 0b000111) & NP(0), r53_zero, 20},
    {U(15, 10, 0b010010) & NP(0), r53_zero, 20},
    {U(15, 12, 0b1110) & U(7, 4, 0b0100) & NP(1), U(11, 10, 0b11), 20},
    {U(15, 12, 0b1110) & U(7, 5, 0b011) & NP(1), {}, 20},
    {U(15, 12, 0b0111) & NP(0), {}, 21},
    {U(15, 14, 0b01) & NP(1), {}, 21},
    {U(15, 14, 0b01) & NP(2), {}, 21},
    {U(15, 12, 0b1110) & NP(0), {}, 22},
    {U(15, 12, 0b1110) & U(7, 5, 0b000) & NP(1), {}, 22},
    {U(15, 14, 0b10), {}, 23},
    {U(15, 12, 0b1101) & NP(0), {}, 24},
};

// ---------------------------------------------------------------------------
// Builders.

struct Ctx {
    // u, n and pc are taken as given. q1..q3 are cut to 12 bits when the context is built. dawth
    // is 24 or 32, checked before any builder runs.
    uint32_t u, n, q1, q2, q3, pc;
    int dawth;
};

// w is the Ampla word before the register step, and p is the prefix payload. A builder that
// returns only {w} leaves p at 0 and prefixed false.
struct Built {
    uint32_t w = 0;
    uint32_t p = 0;
    bool prefixed = false;
};

// Flags for the register fields that fill_registers overwrites for a form.
enum : uint8_t { FieldC = 1, FieldA = 2, FieldB = 4 };

// Branch and loop targets: low half in the word, the rest of the data
// address width in the prefix.
Built with_target(uint32_t w, uint32_t t, int dawth) {
    // Example with dawth 24 and target 0x123456: the word gets 0x3456 and the prefix gets 0x12,
    // from bits 23..16. The result is always prefixed.
    return {w | bits(t, 15, 0), bits(t, static_cast<unsigned>(dawth) - 1, 16), true};
}

Built form1(const Ctx &c) {
    return {0x0000000Fu | bit(c.u, 10) << 29 | bit(c.u, 9) << 26};
}

Built form2(const Ctx &c) {
    return {0xE40000EFu | bit(c.u, 10) << 4};
}

Built form3(const Ctx &c) {
    const uint32_t u = c.u;
    uint32_t w =
        0x4000000Fu | bit(u, 9) << 28 | bit(u, 7) << 27 | bit(u, 8) << 23 | bit(u, 6) << 19;
    if (bit(u, 10)) // right operand = destination register, in its bank
        w |= cat(bit(u, 8), bits(u, 2, 0), 3) << 4 | bit(u, 9) << 26;
    return {w};
}

// With N = 0, the constant is the 6-bit u[12:11]:u[9:6]. With prefixes, k is the 14-bit
// q1[9:8]:u[12:11]:u[9:0]. N = 1 sign-extends k into the low half. N = 2 adds q2[1:0] above k and
// sign-extends q2[11:2] into the prefix. N = 3 puts q3[5:0]:q2[11:2] into the prefix as is.
Built form4(const Ctx &c) {
    const uint32_t u = c.u;
    uint32_t w = 0x41000000u | bit(u, 10) << 29;
    if (c.n == 0)
        return {w | cat(bits(u, 12, 11), bits(u, 9, 6), 4)};
    w |= bits(c.q1, 11, 10) << 27;
    const uint32_t k = cat(cat(bits(c.q1, 9, 8), bits(u, 12, 11), 2), bits(u, 9, 0), 10);
    if (c.n == 1)
        return {w | (sext(k, 14) & 0xFFFF)};
    w |= bits(c.q2, 1, 0) << 14 | k;
    if (c.n == 2)
        return {w, sext(bits(c.q2, 11, 2), 10) & 0xFFFF, true};
    return {w, cat(bits(c.q3, 5, 0), bits(c.q2, 11, 2), 10), true};
}

// k is the 7-bit u[14]:u[11:6]. On 32-bit cores it is scaled by 4, so k = 5 becomes 20 there and
// stays 5 on 24-bit cores.
Built form5(const Ctx &c) {
    const uint32_t k = cat(bit(c.u, 14), bits(c.u, 11, 6), 6);
    return {0x410E0000u | (c.dawth == 24 ? k : k * 4)};
}

Built form6(const Ctx &c) {
    return {0x8000000Fu | bits(c.u, 11, 9) << 26};
}

Built form7(const Ctx &) {
    return {0x9800000Fu};
}

Built form8(const Ctx &c) {
    return {0x99000000u | bits(c.u, 10, 6)};
}

// With N = 0, the LogicalSpecialVal entry picked by u[10:6] is split: its low half goes into the
// word and its high half into the prefix. With prefixes, the word takes q1[10:8]:u[12:0], and
// q1[11] is the value's next bit. N = 1 fills the prefix with 0xFFFF or 0 according to that bit. N
// = 2 sign-extends q2:q1[11] from 13 bits. N = 3 takes q3[2:0]:q2:q1[11] whole.
Built form9(const Ctx &c) {
    const uint32_t u = c.u;
    if (c.n == 0) {
        const uint32_t m = static_cast<uint32_t>(LogicalSpecialVal[bits(u, 10, 6)]);
        return {0x81000000u | bit(u, 11) << 26 | bits(m, 15, 0), bits(m, 31, 16), true};
    }
    const uint32_t w = 0x81000000u | cat(bits(c.q1, 10, 8), bits(u, 12, 0), 13);
    const uint32_t q1_11 = bit(c.q1, 11);
    uint32_t p;
    if (c.n == 1)
        p = q1_11 ? 0xFFFF : 0;
    else if (c.n == 2)
        p = sext(cat(c.q2, q1_11, 1), 13) & 0xFFFF;
    else
        p = cat(cat(bits(c.q3, 2, 0), c.q2, 12), q1_11, 1);
    return {w, p, true};
}

// The offset d is added to pc to give the target. N = 0 gives an odd offset, 2*u[5:0]+1, so u[5:0]
// = 4 gives 9. N = 1 sign-extends q1:u[2:0] from 15 bits, and N = 2 sign-extends q2 above it from
// 27 bits. N = 3 fills all 32 bits, with q3[4:0] on top, and is not extended.
Built form10(const Ctx &c) {
    const uint32_t low = cat(c.q1, bits(c.u, 2, 0), 3);
    uint32_t d;
    switch (c.n) {
    case 0:
        d = 2 * bits(c.u, 5, 0) + 1;
        break;
    case 1:
        d = sext(low, 15);
        break;
    case 2:
        d = sext(cat(c.q2, low, 15), 27);
        break;
    default:
        d = cat(cat(bits(c.q3, 4, 0), c.q2, 12), low, 15);
        break;
    }
    return with_target(0xE5F00000u, c.pc + d, c.dawth);
}

Built form11(const Ctx &c) {
    // u[5:0] is signed: 0x3F is -1, which after the mask to 16 bits becomes 0xFFFF on 24-bit cores
    // and 0xFFFC (-4) on 32-bit ones.
    const uint32_t k = sext(bits(c.u, 5, 0), 6);
    // SP moves in data words, counted in octets on octet-addressed DM.
    return {0xF1030000u | ((c.dawth == 24 ? k : 4 * k) & 0xFFFF)};
}

Built form12(const Ctx &) {
    return {0xD9000000u};
}

Built form13(const Ctx &c) {
    return {bit(c.u, 3) ? 0xD9000002u : 0xD9000001u};
}

// u[2:0] names the register, with 0 standing for register 13. u[3] picks between the two bases.
Built form14(const Ctx &c) {
    uint32_t r = bits(c.u, 2, 0);
    if (r == 0)
        r = 13; // rLink
    return {(bit(c.u, 3) ? 0xDC00000Fu : 0xE000000Fu) | r << 16};
}

Built form15(const Ctx &c) {
    const uint32_t u = c.u, q1 = c.q1, q2 = c.q2;
    const uint32_t high = bits(u, 11, 0) << 20 | bits(q1, 11, 8) << 16;
    if (c.n == 1) {
        switch (bits(u, 5, 4)) {
        case 0:
            return {high | bits(q1, 7, 0)};
        case 1:
            return {high | (sext(cat(bits(q1, 7, 0), bit(u, 12), 1), 9) & 0xFFFF)};
        default:
            if (bit(u, 12)) // typeC with regC, regA 0: both memory accesses
                return {bits(u, 11, 4) << 24 | bits(u, 3, 0) << 12 | q1};
            return {bits(u, 11, 0) << 20 | q1 << 8};
        }
    }
    // With two or three prefixes, q2[7:0] fills bits 15..8. A prefix is made only for N = 3, or
    // for N = 2 with u[12] set. It is sign-extended from q2[11:8] (4 bits) or from q3:q2[11:8] (16
    // bits), then cut to 21 bits.
    const uint32_t w = high | bits(q2, 7, 0) << 8 | bits(q1, 7, 0);
    if (c.n == 2) {
        if (bit(u, 12))
            return {w, sext(bits(q2, 11, 8), 4) & 0x1FFFFF, true};
        return {w};
    }
    return {w, sext(cat(c.q3, bits(q2, 11, 8), 4), 16) & 0x1FFFFF, true};
}

// u[11] picks one of two bases, and the shift amount is the ShiftSpecialVal entry picked by
// u[10:6].
Built form16(const Ctx &c) {
    const uint32_t s = static_cast<uint32_t>(ShiftSpecialVal[bits(c.u, 10, 6)]);
    // The constant shift amount field is 7 bits wide on 24-bit cores, 8 on 32-bit.
    return {(bit(c.u, 11) ? 0x91000000u : 0x8D000000u) | (s & (c.dawth == 24 ? 0x7Fu : 0xFFu))};
}

// low is the 9-bit u[11:8]:u[4:0]. N = 0 builds an odd offset sign-extended from u[8:0]:1, so
// u[8:0] = 0x1FF gives -1. N = 1 sign-extends q1:low from 21 bits, and N = 2 sign-extends
// q2[11:4]:q1:low from 29 bits. N = 3 fills 32 bits with q3[2:0] on top.
Built form17(const Ctx &c) {
    const uint32_t u = c.u;
    const uint32_t low = cat(bits(u, 11, 8), bits(u, 4, 0), 5); // 9 bits
    uint32_t d;
    switch (c.n) {
    case 0:
        d = sext(cat(bits(u, 8, 0), 1, 1), 10);
        break;
    case 1:
        d = sext(cat(c.q1, low, 9), 21);
        break;
    case 2:
        d = sext(cat(cat(bits(c.q2, 11, 4), c.q1, 12), low, 9), 29);
        break;
    default:
        d = cat(cat(cat(bits(c.q3, 2, 0), bits(c.q2, 11, 4), 8), c.q1, 12), low, 9);
        break;
    }
    // The condition field is 15 for N below 2. From two prefixes up it is q2[3:0], which is why
    // only q2[11:4] enters the offset above.
    const uint32_t cond = c.n < 2 ? 15 : bits(c.q2, 3, 0);
    return with_target(0xE1000000u | cond << 20, c.pc + d, c.dawth);
}

// low is the 19-bit q1[11:4]:u[11:8]:u[6:0]. N = 0 ignores low and uses u[8:0]:1, as in form 17. N
// = 1 sign-extends low, and N = 2 sign-extends q2:low from 31 bits. N = 3 adds q3[0] on top for 32
// bits.
Built form18(const Ctx &c) {
    const uint32_t u = c.u;
    const uint32_t low =
        cat(cat(bits(c.q1, 11, 4), bits(u, 11, 8), 4), bits(u, 6, 0), 7); // 19 bits
    uint32_t d;
    switch (c.n) {
    case 0:
        d = sext(cat(bits(u, 8, 0), 1, 1), 10);
        break;
    case 1:
        d = sext(low, 19);
        break;
    case 2:
        d = sext(cat(c.q2, low, 19), 31);
        break;
    default:
        d = cat(cat(bit(c.q3, 0), c.q2, 12), low, 19);
        break;
    }
    // Without prefixes, the condition is the JumpCondSpecialVal entry picked by u[11:9]. With
    // prefixes it is q1[3:0], while q1[11:4] go into the offset.
    const uint32_t cond =
        c.n == 0 ? static_cast<uint32_t>(JumpCondSpecialVal[bits(u, 11, 9)]) : bits(c.q1, 3, 0);
    return with_target(0xDD000000u | cond << 20, c.pc + d, c.dawth);
}

// Only N = 1 or 2 reach this form. The word's low half is q1[7:0]:u[11:8]:u[3:0]. q1[11:8]
// continue the value in the prefix, sign-extended for N = 1 and with q2 on top for N = 2.
Built form19(const Ctx &c) {
    const uint32_t w =
        0xF10F0000u | cat(cat(bits(c.q1, 7, 0), bits(c.u, 11, 8), 4), bits(c.u, 3, 0), 4);
    const uint32_t p =
        c.n == 1 ? sext(bits(c.q1, 11, 8), 4) & 0xFFFF : cat(c.q2, bits(c.q1, 11, 8), 4);
    return {w, p, true};
}

// With N = 0, the register list is built by StackSpecialVal from u[7:6], u[5:3] and u[2:0]. With
// prefixes, q1 goes whole into bits 15..4, with u[3:0] below it.
Built form20(const Ctx &c) {
    const uint32_t u = c.u;
    if (c.n == 0)
        return {0xF1000000u | bit(u, 14) << 18 | bits(u, 9, 8) << 22 |
                StackSpecialVal(bits(u, 7, 6), bits(u, 5, 3), bits(u, 2, 0))};
    return {0xF1000000u | bits(u, 9, 8) << 22 | bit(u, 5) << 18 | bits(u, 11, 10) << 16 |
            c.q1 << 4 | bits(u, 3, 0)};
}

// With N = 0, the low half holds the 6-bit signed constant u[11]:u[7:3]. If u[10] is set,
// u[8]:u[2:0] also goes into bits 19..16, with u[9] at bit 27. With prefixes, the low half is
// q1[6:4]:u[13:11]:u[9:0], and q1[10:7] continue the value into the prefix the way form 19 does.
Built form21(const Ctx &c) {
    const uint32_t u = c.u;
    if (c.n == 0) {
        uint32_t w = 0x41000000u | bit(u, 9) << 28 | bit(u, 8) << 23 |
                     (sext(cat(bit(u, 11), bits(u, 7, 3), 5), 6) & 0xFFFF);
        if (bit(u, 10))
            w |= cat(bit(u, 8), bits(u, 2, 0), 3) << 16 | bit(u, 9) << 27;
        return {w};
    }
    const uint32_t q1 = c.q1;
    uint32_t w = 0x41000000u | bit(q1, 11) << 28 |
                 cat(cat(bits(q1, 6, 4), bits(u, 13, 11), 3), bits(u, 9, 0), 10);
    if (bit(u, 10))
        w |= bits(q1, 3, 0) << 16 | bit(q1, 11) << 27;
    const uint32_t p = c.n == 1 ? sext(bits(q1, 10, 7), 4) & 0xFFFF : cat(c.q2, bits(q1, 10, 7), 4);
    return {w, p, true};
}

Built form22(const Ctx &c) {
    const uint32_t u = c.u;
    const uint32_t w = 0xF400000Fu | bits(u, 11, 9) << 13;
    if (c.n == 0)
        return {w | bits(u, 8, 6) << 4};
    // Cbank, Abank, Bbank, addsub, regB.
    return {w | bit(c.q1, 11) << 12 | bit(c.q1, 10) << 11 | bit(u, 4) << 10 | bit(u, 8) << 9 |
            bits(u, 3, 0) << 4};
}

// Places a subword offset v (in access units) into the word and prefix.  On
// octet-addressed (32-bit) cores the Ampla offset counts octets, so halfword
// and word accesses shift it.
Built place_subword_offset(uint32_t w, uint32_t s, uint32_t v, int dawth) {
    // On 24-bit cores nothing is scaled: 11 bits go in the word and the next 13 in the prefix. On
    // 32-bit cores the offset is multiplied by 4 for s = 4 or 7 and by 2 for s = 2, 3 or 6. So s =
    // 4 and v = 5 put 20 in the word, and v's bits 29..9 go into the prefix. A negative offset's
    // set top bits therefore land in the prefix.
    if (dawth == 24)
        return {w | bits(v, 10, 0), bits(v, 23, 11), true};
    switch (s) {
    case 4:
    case 7:
        return {w | bits(v, 8, 0) << 2, bits(v, 29, 9), true};
    case 2:
    case 3:
    case 6:
        return {w | bits(v, 9, 0) << 1, bits(v, 30, 10), true};
    default:
        return {w | bits(v, 10, 0), bits(v, 31, 11), true};
    }
}

// s = u[11:9] goes into bits 15..13 and picks the scaling. N = 0 uses the unsigned
// u[13:12]:u[8:6]. N = 1 sign-extends the 13-bit q1[9:8]:u[13:12]:u[8:0], and N = 2 sign-extends
// q2 above it from 25 bits. N = 3 fills 32 bits with q3[6:0] on top. With any prefix, q1[11:10]
// land in bits 12 and 11.
Built form23(const Ctx &c) {
    const uint32_t u = c.u, s = bits(u, 11, 9);
    uint32_t w = 0xF5000000u | s << 13;
    if (c.n > 0)
        w |= bit(c.q1, 11) << 12 | bit(c.q1, 10) << 11;
    const uint32_t low =
        cat(cat(bits(c.q1, 9, 8), bits(u, 13, 12), 2), bits(u, 8, 0), 9); // 13 bits
    uint32_t v;
    switch (c.n) {
    case 0:
        v = cat(bits(u, 13, 12), bits(u, 8, 6), 3);
        break;
    case 1:
        v = sext(low, 13);
        break;
    case 2:
        v = sext(cat(c.q2, low, 13), 25);
        break;
    default:
        v = cat(cat(bits(c.q3, 6, 0), c.q2, 12), low, 13);
        break;
    }
    return place_subword_offset(w, s, v, c.dawth);
}

Built form24(const Ctx &c) {
    const uint32_t s = bits(c.u, 11, 9);
    uint32_t v = bits(c.u, 8, 3);
    // A u[8:3] of 61 becomes -3. It is held as a wrapped uint32_t, which place_subword_offset
    // splits like any negative offset.
    if (bits(c.u, 8, 6) == 7)
        v -= 64; // -8 to -1 below FP
    return place_subword_offset(0xF50E0000u | s << 13, s, v, c.dawth);
}

// Pairs each form's builder with its register fields. Entry 0 is never called, because
// convert_brevo_to_ampla stops when no form fits.
struct FormInfo {
    Built (*build)(const Ctx &);
    uint8_t fields;
};

// Indexed by form number; entry 0 unused.
constexpr FormInfo forms[25] = {
    {nullptr, 0},
    {form1, FieldC | FieldA | FieldB},
    {form2, FieldC | FieldA},
    {form3, FieldC | FieldA},
    {form4, FieldC | FieldA},
    {form5, FieldC},
    {form6, FieldC | FieldA | FieldB},
    {form7, FieldC | FieldA | FieldB},
    {form8, FieldC | FieldA},
    {form9, FieldC | FieldA},
    {form10, 0},
    {form11, 0},
    {form12, FieldC | FieldA},
    {form13, FieldC},
    {form14, 0},
    {form15, 0},
    {form16, FieldC | FieldA},
    {form17, 0},
    {form18, 0},
    {form19, 0},
    {form20, 0},
    {form21, FieldC},
    {form22, FieldC | FieldA},
    {form23, FieldC | FieldA},
    {form24, FieldC},
};

// The register step: fills regC (23-20), regA (19-16), regB (7-4) from the
// unit's low fields (N = 0; the top bit of each field keeps the form's value)
// or from Q1 (N > 0).
uint32_t fill_registers(uint32_t w, uint8_t fields, const Ctx &c) {
    // With no prefix, each field keeps its top bit from the builder and takes three bits from u:
    // bits 22..20 from u[2:0], 18..16 from u[5:3] and 6..4 from u[8:6]. With prefixes, C and A
    // take all four bits from q1[3:0] and q1[7:4], and regB stays as built.
    if (fields & FieldC)
        w = c.n == 0 ? (w & ~(7u << 20)) | bits(c.u, 2, 0) << 20
                     : (w & ~(15u << 20)) | bits(c.q1, 3, 0) << 20;
    if (fields & FieldA)
        w = c.n == 0 ? (w & ~(7u << 16)) | bits(c.u, 5, 3) << 16
                     : (w & ~(15u << 16)) | bits(c.q1, 7, 4) << 16;
    if ((fields & FieldB) && c.n == 0)
        w = (w & ~(7u << 4)) | bits(c.u, 8, 6) << 4;
    return w;
}

} // namespace

namespace {

// A row fits when the selector matches its mask and value and, if the row has an exclusion, does
// not match that exclusion.
bool row_fits(const FormRow &row, uint32_t sel) {
    if ((sel & row.match.mask) != row.match.val)
        return false;
    return row.exclude.mask == 0 || (sel & row.exclude.mask) != row.exclude.val;
}

// Refuses N outside 0..3 and any unit wider than 16 bits. The selector is therefore at most 15
// bits: u[15:3] in bits 0..12 and N in bits 13..14. A negative Instr cast from int becomes a large
// uint32_t and is refused here too.
bool selector(int NumPrefixes, uint32_t Instr, uint32_t *sel) {
    if (NumPrefixes < 0 || NumPrefixes > 3 || Instr > 0xFFFF)
        return false;
    *sel = (Instr >> 3) | static_cast<uint32_t>(NumPrefixes) << 13;
    return true;
}

} // namespace

// Returns the first fitting row's form in table order, or 0 when no row fits or the input is
// refused.
int brevo_form_of(int NumPrefixes, uint32_t Instr) {
    uint32_t sel;
    if (!selector(NumPrefixes, Instr, &sel))
        return 0;
    for (const FormRow &row : form_rows)
        if (row_fits(row, sel))
            return row.form;
    return 0;
}

// Counts distinct forms that fit, not rows, so a form fitting through two rows counts once. A
// result above 1 means rows of different forms overlap for this input. Form numbers up to 24 fit
// in the 32-bit set.
int brevo_forms_fitting(int NumPrefixes, uint32_t Instr) {
    uint32_t sel;
    if (!selector(NumPrefixes, Instr, &sel))
        return 0;
    uint32_t seen = 0; // bit f: form f fits
    for (const FormRow &row : form_rows)
        if (row_fits(row, sel))
            seen |= 1u << row.form;
    return __builtin_popcount(seen);
}

bool convert_brevo_to_ampla(int NumPrefixes, int Instr, int Prefix1, int Prefix2, int Prefix3,
                            int PC, uint32_t *instr_out_ptr, uint32_t *prefix_out_ptr,
                            unsigned *is_prefixed_out_ptr, int DAWTH) {
    // The output pointers must be non-null and DAWTH must be 24 or 32 before anything is written.
    // Whenever false is returned, no output has been touched.
    if (!instr_out_ptr || !prefix_out_ptr || !is_prefixed_out_ptr || (DAWTH != 24 && DAWTH != 32))
        return false;
    const int form = brevo_form_of(NumPrefixes, static_cast<uint32_t>(Instr));
    if (form == 0)
        return false;
    // Prefix payloads are cut to 12 bits here, so the builders can use q1..q3 whole.
    const Ctx ctx{static_cast<uint32_t>(Instr),
                  static_cast<uint32_t>(NumPrefixes),
                  static_cast<uint32_t>(Prefix1) & 0xFFF,
                  static_cast<uint32_t>(Prefix2) & 0xFFF,
                  static_cast<uint32_t>(Prefix3) & 0xFFF,
                  static_cast<uint32_t>(PC),
                  DAWTH};
    // The builder runs before the register step, which overwrites its register bits. The prefix
    // output always carries 0xFD000000 with the payload, which is 0 when the form made no prefix.
    // is_prefixed reports whether the builder made one.
    const Built b = forms[form].build(ctx);
    *instr_out_ptr = fill_registers(b.w, forms[form].fields, ctx);
    *prefix_out_ptr = 0xFD000000u | b.p;
    *is_prefixed_out_ptr = b.prefixed ? 1u : 0u;
    return true;
}

} // namespace sextant
