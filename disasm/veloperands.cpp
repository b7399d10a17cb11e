// Register tables, instruction-field extraction and operand rendering of the
// Ampla decoder: constants, fractions, addresses, conditions and the parallel
// memory accesses that ride along with most instructions.
#include <array>
#include <cstring>

#include "disasm/velformat.h"
#include "disasm/velstate.h"

namespace sextant::disasm {

using velbits::bit;
using velbits::bits;

namespace {

// clang-format off
// General registers.  Index 15 was the interrupt link on the first two
// versions and became the second accumulator afterwards.
constexpr ShortText bank1_v12[16] = {
    "Null", "rMAC", "r0", "r1", "r2", "r3", "r4", "r5",
    "r6", "r7", "r8", "r9", "r10", "rLink", "rFlags", "rIntLink"};
constexpr ShortText bank1_v345[16] = {
    "Null", "rMAC", "r0", "r1", "r2", "r3", "r4", "r5",
    "r6", "r7", "r8", "r9", "r10", "rLink", "rFlags", "rMACB"};
// Address registers: index, modifier, length.
constexpr ShortText bank2_all[16] = {
    "I0", "I1", "I2", "I3", "I4", "I5", "I6", "I7",
    "M0", "M1", "M2", "M3", "L0", "L1", "L4", "L5"};
// Special registers; the accumulator parts swapped order from version 3 on.
constexpr ShortText bank3_v12[16] = {
    "rMAC0", "rMAC1", "rMAC2", "DoLoopStart", "DoLoopEnd", "DivResult", "DivRemainder", "",
    "", "", "", "", "", "", "", ""};
constexpr ShortText bank3_v345[16] = {
    "rMAC2", "rMAC1", "rMAC0", "DoLoopStart", "DoLoopEnd", "DivResult", "DivRemainder", "rMACB2",
    "rMACB1", "rMACB0", "B0", "B1", "B4", "B5", "FP", "SP"};
// clang-format on

constexpr const ShortText *banks_v12[3] = {bank1_v12, bank2_all, bank3_v12};
constexpr const ShortText *banks_v345[3] = {bank1_v345, bank2_all, bank3_v345};

constexpr const char *idxregs[2][4] = {{"I0", "I1", "I2", "I3"}, {"I4", "I5", "I6", "I7"}};
constexpr const char *modregs[4] = {"M0", "M1", "M2", "M3"};
// Constant modifiers of typeCk accesses, in data words.
constexpr int ck_modifier[4] = {0, 1, 2, -1};

// The text of each parallel memory access, made when the program is
// compiled: by slot, modifier kind (registers M0-M3, or constant steps in
// words of one octet or of four) and access byte (7: write, 6-4: register,
// none for 0, else rMAC and r0-r5; 3-2: index register; 1-0: modifier).
// Texts sit in fixed-size slots, so that appending one is a single
// fixed-size move whatever its length: no loop and no branch on the text.
struct AccessText {
    char text[23]; // zero-filled after the text
    uint8_t len;

    constexpr void append(const char *s) {
        while (*s)
            text[len++] = *s++;
    }
    constexpr void append(int v) {
        if (v < 0) {
            text[len++] = '-';
            v = -v;
        }
        text[len++] = static_cast<char>('0' + v); // steps are single digits
    }
};

constexpr auto access_texts = [] {
    std::array<AccessText, 2 * 3 * 256> table{};
    for (unsigned slot = 0; slot < 2; ++slot)
        for (unsigned kind = 0; kind < 3; ++kind)
            for (uint32_t access = 0; access < 256; ++access) {
                const uint32_t r = bits(access, 6, 4);
                if (r == 0)
                    continue;
                AccessText &t = table[(slot * 3 + kind) * 256 + access];
                const uint32_t i = bits(access, 3, 2), m = bits(access, 1, 0);
                const char *reg = bank1_v345[r].text;
                const char *idx = idxregs[slot][i];
                const bool write = bit(access, 7);
                t.append(", ");
                if (!write) {
                    t.append(reg);
                    t.append(" = ");
                }
                t.append("M[");
                t.append(idx);
                t.append(",");
                if (kind == 0)
                    t.append(modregs[m]);
                else
                    t.append(ck_modifier[m] * (kind == 1 ? 1 : 4));
                t.append("]");
                if (write) {
                    t.append(" = ");
                    t.append(reg);
                }
            }
    return table;
}();

// The registers of accesses (1-7) are the same on every version.
constexpr bool same_access_registers() {
    for (int r = 1; r < 8; ++r)
        for (int k = 0; k < 15; ++k)
            if (bank1_v12[r].text[k] != bank1_v345[r].text[k])
                return false;
    return true;
}
static_assert(same_access_registers());

} // namespace

constexpr ShortText conditions[16] = {
    "if EQ ", "if NE ", "if C ",  "if NC ", "if NEG ", "if POS ", "if V ",       "if NV ",
    "if HI ", "if LS ", "if GE ", "if LT ", "if GT ",  "if LE ",  "if USERDEF ", ""};

const ShortText *const *bank123(VeltroArch variant) {
    switch (variant) {
    case VELTRO_ARCH_1:
    case VELTRO_ARCH_2:
        return banks_v12;
    case VELTRO_ARCH_3:
    case VELTRO_ARCH_4:
    case VELTRO_ARCH_5:
        return banks_v345;
    default:
        return nullptr;
    }
}

void decode_fields(Insn &t, uint32_t w, VeltroArch variant) {
    const bool v4 = variant == VELTRO_ARCH_4;
    t.insn = w;
    t.opcode = bits(w, 31, 26);
    t.major = bits(w, 31, 29);
    t.am = bits(w, 28, 27);
    t.minor = bits(w, 28, 26);
    t.b2rs = t.minor;
    t.carry = bit(w, 26);
    t.type = bits(w, 25, 24);
    t.regC = bits(w, 23, 20);
    t.regA = bits(w, 19, 16);
    t.banksel = bits(w, 17, 16);
    t.pushpop = bits(w, 19, 18);
    t.mem1 = bits(w, 15, 8);
    t.mem2 = bits(w, 7, 0);
    t.regB = bits(w, 7, 4);
    t.cond = bits(w, 3, 0);
    t.k16 = bits(w, 15, 0);
    t.k15 = bits(w, 14, 0);
    // Version 4 widened the constant shift amount to 8 bits for 32-bit data.
    t.shiftempty = v4 ? bits(w, 15, 11) : bits(w, 15, 10);
    t.shiftby = v4 ? bits(w, 7, 0) : bits(w, 6, 0);
    t.destsel = v4 ? bits(w, 10, 8) : bits(w, 9, 7);
    t.divempty = bits(w, 15, 2);
    t.div = bits(w, 1, 0);
    t.rw_data_sel = bits(w, 15, 13);
    t.Cbank = bit(w, 12);
    t.Abank = bit(w, 11);
    t.Bbank = bit(w, 10);
    t.addsub = bit(w, 9);
    t.k11 = bits(w, 10, 0);
}

void velputs(DecoderState &d, const char *text) {
    // Most pieces of instruction text are fixed strings: copy without parsing.
    char *p = d.buf, *const last = d.end - 1;
    for (; *text; ++text) {
        if (p >= last) {
            if (p == last)
                *p = '\0'; // keep what was written a terminated text
            d.status = veldisasm_buffer_too_short;
            d.buf = d.end;
            return;
        }
        *p++ = *text;
    }
    if (p < d.end) {
        *p = '\0';
        d.buf = p;
    }
}

const ShortText *b2rs_reg(const DecoderState &d, unsigned b2rs_bit, uint32_t reg, bool fp) {
    const uint32_t bank = bit(d.insn.b2rs, b2rs_bit);
    // From version 4 on, general register 14 read as an operand is the frame pointer.
    if (fp && d.variant > VELTRO_ARCH_3 && bank == 0 && reg == 14)
        return &name_FP;
    return bank_reg(d, bank, reg);
}

const ShortText *shift_regC(const DecoderState &d) {
    // On versions 3 to 5 a shift into register 14 writes the middle of rMAC.
    if (d.variant >= VELTRO_ARCH_3 && d.insn.regC == 14)
        return &name_rMAC;
    return rC(d);
}

int64_t arith_k16(const DecoderState &d) {
    if (d.is_prefixed)
        return velbits::signex(d.prefix << 16 | d.insn.k16, static_cast<unsigned>(d.word_bits));
    return velbits::signex(d.insn.k16, 16);
}

int64_t arith_immediate(const DecoderState &d, uint32_t n, unsigned width) {
    if (d.is_prefixed) {
        const uint32_t wide = width >= 32 ? n : d.prefix << width | n;
        return velbits::signex(wide, static_cast<unsigned>(d.word_bits));
    }
    return velbits::signex(n, width);
}

const char *dec(DecoderState &d, int64_t v) {
    *write_decimal(d.tmp, v) = '\0';
    return d.tmp;
}

const char *hex(DecoderState &d, int64_t v) {
    if (v == 0)
        return "0"; // leaves the scratch to another operand
    *write_hex(d.tmp, v) = '\0';
    return d.tmp;
}

const char *frac_k16(DecoderState &d, bool is_signed) {
    // The constant holds the top bits of a fraction of the data word width;
    // a prefix supplies the bits below.
    const unsigned wb = static_cast<unsigned>(d.word_bits);
    const uint64_t x = d.is_prefixed ? uint64_t{static_cast<uint32_t>(d.prefix << 16 | d.insn.k16)}
                                     : uint64_t{d.insn.k16} << (wb - 16);
    const unsigned p = is_signed ? wb - 1 : wb;
    const uint64_t one = uint64_t{1} << p;
    uint64_t mag = x & (one - 1);
    bool negative = false;
    if (is_signed && ((x >> p) & 1)) {
        mag = one - mag; // value - 1 = -(2^p - mag) / 2^p
        negative = true;
    }
    static_assert(vel_fraction_text_max <= tmp_size);
    vel_format_fraction(d.tmp, mag, p, negative);
    return d.tmp;
}

const char *symbol_or_address(DecoderState &d, VeldisasmMemoryRegion region, uint32_t address) {
    if (d.getsym) {
        if (const char *name = d.getsym(region, address, d.getsym_data))
            return name;
    }
    return hex(d, address);
}

const char *data_address(DecoderState &d, int64_t value) {
    return symbol_or_address(d, veldisasm_data_region, static_cast<uint32_t>(value) & word_mask(d));
}

void cond(DecoderState &d) {
    velputs(d, &conditions[d.insn.cond]);
}

void mem_for_type(DecoderState &d, unsigned slot, uint32_t form) {
    const uint32_t access = slot == 0 ? d.insn.mem1 : d.insn.mem2;
    const unsigned kind = form != typeCk ? 0 : d.bytes_per_word == 1 ? 1 : 2;
    const AccessText &a = access_texts[((slot & 1) * 3 + kind) * 256 + access];
    // The slot's zero fill carries the terminator.
    if (static_cast<size_t>(d.end - d.buf) >= sizeof a.text) {
        std::memcpy(d.buf, a.text, sizeof a.text);
        d.buf += a.len;
    } else {
        velputs(d, a.text);
    }
}

void velcode(DecoderState &d) {
    if (d.is_prefixed)
        velprintf(d, "velcode(%02x,%08x)", d.prefix & 0xFF, d.insn.insn);
    else
        velprintf(d, "velcode(%08x)", d.insn.insn);
}

} // namespace sextant::disasm
