// Internal interface of the Ampla decoder: the decoded instruction fields, the
// per-call decoder state, the register tables and the operand renderers that
// the instruction-class decoders share.  Not used outside disasm/ (and tests).
#pragma once

#include <cstdint>

#include "disasm/bitfield.h"
#include "disasm/veldisasm.h"
#include "disasm/velformat.h"

namespace sextant::disasm {

enum InsnType : uint32_t { typeA = 0, typeB = 1, typeC = 2, typeCk = 3 };

// Fields of an Ampla instruction word.  Fields overlap: which ones mean
// anything depends on the opcode and the form (`type`).
struct Insn {
    uint32_t insn;
    uint32_t opcode;      // 31-26
    uint32_t major;       // 31-29
    uint32_t am;          // 28-27 addressing mode of add/subtract
    uint32_t minor;       // 28-26
    uint32_t b2rs;        // 28-26 read as register-bank selectors
    uint32_t carry;       // 26
    uint32_t type;        // 25-24 InsnType
    uint32_t regC;        // 23-20 (also the condition of constant jumps and calls)
    uint32_t regA;        // 19-16
    uint32_t banksel;     // 17-16 stack register bank
    uint32_t pushpop;     // 19-18 stack direction and kind
    uint32_t mem1;        // 15-8 first parallel memory access
    uint32_t mem2;        // 7-0 second parallel memory access
    uint32_t regB;        // 7-4
    uint32_t cond;        // 3-0
    uint32_t k16;         // 15-0
    uint32_t k15;         // 14-0
    uint32_t shiftempty;  // 15-10 (version 4: 15-11)
    uint32_t shiftby;     // 6-0 (version 4: 7-0)
    uint32_t destsel;     // 9-7 (version 4: 10-8)
    uint32_t divempty;    // 15-2
    uint32_t div;         // 1-0
    uint32_t rw_data_sel; // 15-13 subword access kind
    uint32_t Cbank;       // 12
    uint32_t Abank;       // 11
    uint32_t Bbank;       // 10
    uint32_t addsub;      // 9
    uint32_t k11;         // 10-0
};

void decode_fields(Insn &t, uint32_t word, VeltroArch variant);

inline constexpr uint32_t ampla_prefix_byte = 0xFD;
bool is_ampla_prefix(uint32_t word);
// Brevo: arranges the n collected prefix units c and expands the unit to an
// Ampla word and an Ampla prefix word (0 when there is none).
VeldisasmResult expand_brevo(VeltroArch variant, uint32_t address, const uint32_t *c, uint32_t n,
                             uint32_t unit, uint32_t *word, uint32_t *prefix_word);

inline constexpr int tmp_size = 256;

// Decoder state of one call.
struct DecoderState {
    Insn insn;
    int is_prefixed;
    uint32_t prefix; // low 24 bits of the prefix word, or 0xDEADBEEF
    char *buf;       // output position
    char *end;       // one past the caller's buffer
    VeldisasmResult status;
    VeltroArch variant;
    int word_bits;      // data word width: 32 on VELTRO_ARCH_4, else 24
    int bytes_per_word; // address units per data word
    SymLookup getsym;
    void *getsym_data;
    uint32_t address;
    const ShortText *const *banks; // bank1, bank2, bank3 of the variant
    // Operand scratch for numbers and fractions (one at a time).
    char tmp[tmp_size];
};

// Register banks; names are short texts.
enum : uint32_t {
    bank1_Null = 0,
    bank1_rMAC = 1,
    bank1_rLink = 13,
    bank1_rFlags = 14,
    bank1_rMACB = 15,
    bank2_I0 = 0,
    bank2_I4 = 4,
    bank2_M0 = 8,
    bank3_rMAC1 = 1,
    bank3_rMACB1 = 8,
};

// Names that some forms print in place of a bank's entry.
inline constexpr ShortText name_FP = "FP";
inline constexpr ShortText name_rMAC = "rMAC";
inline constexpr ShortText name_rMACB = "rMACB";
inline constexpr ShortText name_rMAC12 = "rMAC12";
inline constexpr ShortText name_rMACB12 = "rMACB12";
inline constexpr ShortText name_SP = "SP";

// The three banks of an architecture version (index 1..5), or null.
const ShortText *const *bank123(VeltroArch variant);

inline const ShortText *bank_reg(const DecoderState &d, uint32_t bank, uint32_t idx) {
    return &d.banks[bank][idx & 15];
}
inline const ShortText *reg1(const DecoderState &d, uint32_t idx) {
    return bank_reg(d, 0, idx);
}
inline const ShortText *rC(const DecoderState &d) {
    return reg1(d, d.insn.regC);
}
inline const ShortText *rA(const DecoderState &d) {
    return reg1(d, d.insn.regA);
}
inline const ShortText *rB(const DecoderState &d) {
    return reg1(d, d.insn.regB);
}

extern const ShortText conditions[16];
// Operator texts of the shift opcodes (35-36 and 58-59), in opcode order.
inline constexpr ShortText shift_ops[2] = {"LSHIFT", "ASHIFT"};
inline constexpr ShortText plus_minus[2] = {"+", "-"};

// The architecture versions whose forms the class decoders tell apart.
inline bool v12(const DecoderState &d) {
    return d.variant <= VELTRO_ARCH_2;
}
inline bool v45(const DecoderState &d) {
    return d.variant == VELTRO_ARCH_4 || d.variant == VELTRO_ARCH_5;
}

// Output.  velprintf appends the text of a format (checked when compiled);
// velputs appends text as it is.  Text that does not fit sets the status to
// veldisasm_buffer_too_short and fills the buffer.
[[gnu::always_inline]] inline void write_text(DecoderState &d, const TextFormatBase &f,
                                              const FormatArg *args) {
    if (char *p = write_format(d.buf, d.end, f, args)) {
        d.buf = p;
    } else {
        // Nothing more is written; the caller enlarges the buffer and retries.
        d.status = veldisasm_buffer_too_short;
        d.buf = d.end;
    }
}
template <typename... Args>
[[gnu::always_inline]] inline void velprintf(DecoderState &d, const TextFormatFor<Args...> &f,
                                             Args... args) {
    const FormatArg a[] = {format_arg(args)..., {}};
    write_text(d, f, a);
}
void velputs(DecoderState &d, const char *text);
inline void velputs(DecoderState &d, const ShortText *text) {
    if (d.end - d.buf >= static_cast<ptrdiff_t>(sizeof *text)) {
        std::memcpy(d.buf, text, sizeof *text); // zero fill: the terminator
        d.buf += text->len;
    } else {
        velputs(d, text->text);
    }
}

// Operands.
const ShortText *b2rs_reg(const DecoderState &d, unsigned b2rs_bit, uint32_t reg, bool fp);
const ShortText *shift_regC(const DecoderState &d);
int64_t arith_k16(const DecoderState &d);
int64_t arith_immediate(const DecoderState &d, uint32_t n, unsigned width);
const char *dec(DecoderState &d, int64_t v);
const char *hex(DecoderState &d, int64_t v);
const char *frac_k16(DecoderState &d, bool is_signed);
const char *symbol_or_address(DecoderState &d, VeldisasmMemoryRegion region, uint32_t address);
// A data address: value masked to the data word width, looked up in DM.
const char *data_address(DecoderState &d, int64_t value);
inline uint32_t word_mask(const DecoderState &d) {
    return velbits::low_mask(static_cast<unsigned>(d.word_bits));
}

// Pieces of instruction text.
void cond(DecoderState &d);
void mem_for_type(DecoderState &d, unsigned slot, uint32_t form);
inline void mem(DecoderState &d, unsigned slot) {
    mem_for_type(d, slot, d.insn.type);
}
inline void both_slots(DecoderState &d) {
    mem(d, 0);
    mem(d, 1);
}
void velcode(DecoderState &d);

// Instruction classes.  Each prints its text and returns true, or returns
// false, having printed nothing, when the word fits none of its forms.
using ClassDecoder = bool (*)(DecoderState &d);
bool addsub_insn(DecoderState &d);        // opcodes 0-15
bool banked_addsub_insn(DecoderState &d); // 16-31
bool logic_insn(DecoderState &d);         // 32-34
bool shift_insn(DecoderState &d);         // 35-36
bool multiply_insn(DecoderState &d);      // 37-39
bool mac_insn(DecoderState &d);           // 40-51
bool load_insn(DecoderState &d);          // 52
bool store_insn(DecoderState &d);         // 53
bool divide_insn(DecoderState &d);        // 54
bool jump_insn(DecoderState &d);          // 55
bool call_insn(DecoderState &d);          // 56
bool misc_insn(DecoderState &d);          // 57
bool const_shift_insn(DecoderState &d);   // 58-59
bool stack_insn(DecoderState &d);         // 60
bool subword_insn(DecoderState &d);       // 61
bool rmac_typeC_insn(DecoderState &d);    // typeC slots of 53, 55-59 on versions 3-5
void branch_k16(DecoderState &d);

} // namespace sextant::disasm
