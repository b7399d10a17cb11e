// Ampla decoder and printer: instruction texts of every class on every
// architecture version, operands, prefixes, branch targets, Brevo input, the
// output-buffer and scratch limits, and a pseudo-random sweep.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/brevo.h"
#include "disasm/veldisasm.h"
#include "disasm/velstate.h"

namespace sextant {

namespace {

// A variant of each architecture version.
EnumDSPRev rev_of(int arch) {
    // Indexed directly by the architecture version, so callers must pass 0 to 5. The tests use 1
    // to 5, and each entry is the one variant they decode for that version.
    static const EnumDSPRev revs[] = {EnumDSPRev(0),  EnumDSPRev(1),  EnumDSPRev(2),
                                      EnumDSPRev(10), EnumDSPRev(23), EnumDSPRev(20)};
    return revs[arch];
}

// The values are the two-bit type field that W places at bits 24 and 25. The names match the
// "typeA", "typeC" and "typeCk" wording in the case comments.
enum Form : uint32_t { A = 0, B = 1, C = 2, Ck = 3 };

// An Ampla word from its common fields; low16 holds mem1/mem2, regB/cond or k16.
constexpr uint32_t W(uint32_t opcode, uint32_t type, uint32_t regC, uint32_t regA, uint32_t low16) {
    // Fields are shifted into place and never masked: opcode from bit 26, type at 24, regC at 20,
    // regA at 16, low16 in bits 0 to 15. A value wider than its slot spills into the next field.
    // Example: W(36, B, 2, 3, 0x00FF) is 0x90000000 + 0x01000000 + 0x00200000 + 0x00030000 + 0xFF
    // = 0x912300FF, which is the word printed in that case's expected "velcode(912300ff);".
    return opcode << 26 | type << 24 | regC << 20 | regA << 16 | low16;
}

// One decoder call's outcome: the result code, plus the text the decoder left in its buffer.
struct Decoded {
    VeldisasmResult result;
    std::string text;
};

// Decodes one word for version `arch`, with the prefixes collected before it, into an n_buf-byte
// buffer. The 512-byte default fits every expected text, so only the limit tests pass a smaller
// size.
Decoded decode(int arch, std::vector<uint32_t> prefixes, uint32_t word, uint32_t address = 0,
               VeldisasmInstructionSet set = amplamode_insn_set, SymLookup getsym = nullptr,
               void *data = nullptr, uint32_t n_buf = 512) {
    // The buffer starts full of '@', so any byte the decoder leaves untouched is visible. When
    // n_buf is 0 one byte is still allocated, so data() points at real storage.
    std::vector<char> buf(n_buf ? n_buf : 1, '@');
    // The decoder is told n_buf, not the vector's size, so n_buf 0 really means a zero-length
    // buffer. prefixes is a local copy, and an empty one passes a count of 0.
    const VeldisasmResult r = veldisasm(address, prefixes.data(), uint32_t(prefixes.size()), word,
                                        rev_of(arch), buf.data(), n_buf, getsym, data, set);
    // The text is read up to its terminator. With n_buf 0 nothing is read, because the decoder
    // could not have written a terminator.
    return {r, n_buf ? std::string(buf.data()) : std::string()};
}

// One expected decode. result defaults to veldisasm_ok, so most rows give only the text.
struct Case {
    int arch;
    std::vector<uint32_t> prefixes;
    uint32_t word;
    uint32_t address;
    const char *text;
    VeldisasmResult result = veldisasm_ok;
};

// Eight lowercase hex digits, the same form the decoder prints inside "velcode(...)". It labels
// failures and builds expected velcode texts.
std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// For each case, decodes with the default buffer and compares text and result. For an ok,
// non-empty text it decodes twice more at the exact size boundary. Example: "r0 = r1 + 2;" is 12
// characters, so a 13-byte buffer must give veldisasm_ok and a 12-byte buffer
// veldisasm_buffer_too_short.
void run_cases(const std::vector<Case> &cases, VeldisasmInstructionSet set = amplamode_insn_set) {
    for (const Case &c : cases) {
        const Decoded d = decode(c.arch, c.prefixes, c.word, c.address, set);
        EXPECT_EQ(d.text, c.text) << "version " << c.arch << " word " << hex32(c.word);
        EXPECT_EQ(d.result, c.result) << "version " << c.arch << " word " << hex32(c.word);
        // The text fits exactly in its length plus the terminator, and not in one less.
        if (c.result == veldisasm_ok && !d.text.empty()) {
            // Length without the terminator. Every expected text is far below 2^32, so the
            // narrowing cast loses nothing.
            const uint32_t len = uint32_t(d.text.size());
            EXPECT_EQ(decode(c.arch, c.prefixes, c.word, c.address, set, nullptr, nullptr, len + 1)
                          .result,
                      veldisasm_ok);
            EXPECT_EQ(
                decode(c.arch, c.prefixes, c.word, c.address, set, nullptr, nullptr, len).result,
                veldisasm_buffer_too_short);
        }
    }
}

// The no-address value. Branch rows decoded with it print targets relative to ".", as in "jump . +
// 0x10;", instead of as absolute addresses.
constexpr uint32_t none = veldisasm_no_address;

// ---------------------------------------------------------------------------
// Worked examples given with the instruction set.

TEST(Veldisasm, WorkedExamples) {
    // A prefix's low bits sit above the 16-bit field: prefix 1 over field 2 gives 0x10002, printed
    // 65538. The same Ck word prints modifier 4 on version 4 and 1 on versions 3 and 5. The same
    // branch word at 0x100 reaches 0xfe on version 3 (0x100 - 2) and 0xf8 on version 4 (0x100 -
    // 8), so version 4 scales the offset by four. The prefix word alone returns veldisasm_prefix
    // with the text "prefix".
    run_cases({
        {3, {}, 0x00123456, 0, "if V rMAC = r0 + r3, r1 = M[I1,M0];"},
        {3, {}, 0xFD000001, 0, "prefix", veldisasm_prefix},
        {3, {0xFD000001}, 0x01230002, 0, "r0 = r1 + 65538;"},
        {3, {}, 0x01230002, 0, "r0 = r1 + 2;"},
        {3, {}, 0x0123FFFF, 0, "r0 = r1 + -1;"},
        {3, {}, W(32, B, 2, 3, 0x0000), 0, "r0 = r1 AND 0;"},
        {3, {}, W(32, B, 2, 3, 0x00FF), 0, "r0 = r1 AND 0xff;"},
        {4, {}, W(0, Ck, 2, 3, 0x2500), 0, "r0 = r0 + r1, r0 = M[I1,4];"},
        {3, {}, W(0, Ck, 2, 3, 0x2500), 0, "r0 = r0 + r1, r0 = M[I1,1];"},
        {5, {}, W(0, Ck, 2, 3, 0x2500), 0, "r0 = r0 + r1, r0 = M[I1,1];"},
        {3, {}, W(0, C, 2, 3, 0x00A7), 0, "r0 = r0 + r1, M[I5,M3] = r0;"},
        {3, {}, 0xF8000000, 0, "velcode(f8000000);"},
        // Control flow, stack and subword.
        {3, {}, 0xDDD0FFFE, 0x100, "if LE jump 0xfe;"},
        {3, {}, 0xDDD0FFFE, none, "if LE jump . - 0x2;"},
        {4, {}, 0xDDD0FFFE, 0x100, "if LE jump 0xf8;"},
        {2, {}, W(55, B, 15, 0, 0x0040), 0x100, "jump 0x40;"},
        {4, {0xFD000001}, W(55, B, 15, 0, 0x0011), 0x100, "jump (m) 0x10010;"},
        {3, {}, W(60, B, 2, 0, 0x0005), 0, "pushm <FP(=SP), r0>, SP = SP + 0x2;"},
        {3, {}, W(60, B, 2, 4, 0x0005), 0, "SP = SP - 0x2, popm <FP, r0>;"},
        {4, {}, W(41, A, 9, 2, 0x003F), 0, "rMAC = rMAC + r0 * r1, r0 = r1 - rMAC;"},
        {4, {}, W(61, A, 2, 14, 0x003F), 0, "r0 = MBS[FP + r1];"},
        {5, {}, W(61, A, 2, 14, 0x003F), 0, "velcode(f42e003f);"},
    });
}

// ---------------------------------------------------------------------------
// Registers and conditions.

std::vector<std::string> first_operands(int arch, uint32_t (*word_of)(uint32_t), uint32_t count,
                                        const char *cut) {
    // Decodes word_of(0) to word_of(count - 1) and keeps each text up to the first `cut`, which is
    // the first operand.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string t = decode(arch, {}, word_of(i)).text;
        const size_t at = t.find(cut);
        // A text without `cut` is kept whole inside angle brackets, so a failed comparison shows
        // what was actually printed instead of an empty name.
        names.push_back(at == std::string::npos ? "<" + t + ">" : t.substr(0, at));
    }
    return names;
}

// Each bank is read back through an instruction whose first operand is that bank's register
// number, so the lists below are the names in register-number order.
TEST(Veldisasm, RegisterBanksPerVersion) {
    const std::vector<std::string> bank1_old = {"Null", "rMAC",  "r0",     "r1",      "r2", "r3",
                                                "r4",   "r5",    "r6",     "r7",      "r8", "r9",
                                                "r10",  "rLink", "rFlags", "rIntLink"};
    // From version 3 on, register 15 of the first bank prints as rMACB instead of rIntLink. The
    // other fifteen names are the same.
    std::vector<std::string> bank1_new = bank1_old;
    bank1_new[15] = "rMACB";
    const std::vector<std::string> bank2 = {"I0", "I1", "I2", "I3", "I4", "I5", "I6", "I7",
                                            "M0", "M1", "M2", "M3", "L0", "L1", "L4", "L5"};
    const std::vector<std::string> bank3_old = {
        "rMAC0", "rMAC1", "rMAC2", "DoLoopStart", "DoLoopEnd", "DivResult", "DivRemainder"};
    const std::vector<std::string> bank3_new = {
        "rMAC2",        "rMAC1",  "rMAC0",  "DoLoopStart", "DoLoopEnd", "DivResult",
        "DivRemainder", "rMACB2", "rMACB1", "rMACB0",      "B0",        "B1",
        "B4",           "B5",     "FP",     "SP"};
    // Destination of an add; destination in bank 2 of a banked add; a push of
    // the special bank (regA 5 on versions 1 and 2, banksel 2 later).
    auto add_dest = [](uint32_t i) { return W(0, A, i, 0, 0x000F); };
    // Opcode 20 takes its destination from the index and modifier bank, and that bank's names are
    // the same on every version.
    auto banked_dest = [](uint32_t i) { return W(20, A, i, 0, 0x000F); };
    // On versions 1 and 2 a regA of 5 selects the special bank, and only seven of its registers
    // have names.
    auto push_old = [](uint32_t i) { return W(60, A, i, 5, 0x000F); };
    // From version 3 on a regA of 2 selects the special bank, which now has sixteen names, in a
    // different order from the old one.
    auto push_new = [](uint32_t i) { return W(60, A, i, 2, 0x000F); };
    for (int arch = 1; arch <= 5; ++arch) {
        EXPECT_EQ(first_operands(arch, add_dest, 16, " = "), arch <= 2 ? bank1_old : bank1_new)
            << arch;
        EXPECT_EQ(first_operands(arch, banked_dest, 16, " = "), bank2) << arch;
    }
    for (int arch = 1; arch <= 2; ++arch) {
        std::vector<std::string> pushed;
        // The first five characters, "push ", are cut off so that only the register name is
        // compared.
        for (const std::string &t : first_operands(arch, push_old, 7, ";"))
            pushed.push_back(t.substr(5)); // after "push "
        EXPECT_EQ(pushed, bank3_old) << arch;
        // Register 7 lies past the seven old special names, so on versions 1 and 2 the whole word
        // falls back to its velcode text.
        EXPECT_EQ(decode(arch, {}, push_old(7)).text, "velcode(" + hex32(push_old(7)) + ");");
    }
    for (int arch = 3; arch <= 5; ++arch) {
        std::vector<std::string> pushed;
        for (const std::string &t : first_operands(arch, push_new, 16, ";"))
            pushed.push_back(t.substr(5));
        EXPECT_EQ(pushed, bank3_new) << arch;
    }
}

// The low four bits carry the condition while the rest of the field stays fixed. Condition 15
// prints no "if", which is why most other cases end their field in F for an unconditional
// instruction.
TEST(Veldisasm, Conditions) {
    const char *expected[16] = {"if EQ ", "if NE ", "if C ",       "if NC ", "if NEG ", "if POS ",
                                "if V ",  "if NV ", "if HI ",      "if LS ", "if GE ",  "if LT ",
                                "if GT ", "if LE ", "if USERDEF ", ""};
    // Same add on version 3 for all sixteen codes, so only the condition prefix varies.
    for (uint32_t c = 0; c < 16; ++c)
        EXPECT_EQ(decode(3, {}, W(0, A, 2, 3, 0x0040 | c)).text,
                  std::string(expected[c]) + "r0 = r1 + r2;")
            << c;
}

// Slot 0 uses I0 to I3 and slot 1 uses I4 to I7. On versions 3 and 5 the Ck constant modifiers
// print as 0, 1, 2 and -1; version 4 prints them four times larger (-4, 8).
TEST(Veldisasm, ParallelMemoryAccesses) {
    run_cases({
        // Read and write in slot 0 of typeA; index register bank by slot.
        {3, {}, W(0, A, 2, 3, 0x7F4F), 0, "r0 = r1 + r2, r5 = M[I3,M3];"},
        {3, {}, W(0, A, 2, 3, 0x904F), 0, "r0 = r1 + r2, M[I0,M0] = rMAC;"},
        {3, {}, W(0, A, 2, 3, 0x804F), 0, "r0 = r1 + r2;"}, // register 0: no access, write bit
                                                            // alone
        // typeC: both slots, slot 1 with I4-I7.
        {3, {}, W(8, C, 2, 3, 0x25A7), 0, "r0 = r0 - r1, r0 = M[I1,M1], M[I5,M3] = r0;"},
        {3, {}, W(8, C, 2, 3, 0x0016), 0, "r0 = r0 - r1, rMAC = M[I5,M2];"},
        // typeCk: constant modifiers 0, 1, 2, -1 data words.
        {4, {}, W(0, Ck, 2, 3, 0x001F), 0, "r0 = r0 + r1, rMAC = M[I7,-4];"},
        {3, {}, W(0, Ck, 2, 3, 0x001F), 0, "r0 = r0 + r1, rMAC = M[I7,-1];"},
        {3, {}, W(0, Ck, 2, 3, 0x36B0), 0, "r0 = r0 + r1, r1 = M[I1,2], M[I4,0] = r1;"},
        {4, {}, W(0, Ck, 2, 3, 0x36B0), 0, "r0 = r0 + r1, r1 = M[I1,8], M[I4,0] = r1;"},
    });
}

// ---------------------------------------------------------------------------
// Classes built from the shared operand machinery: arithmetic,
// logic, shifts, multiplies, loads and stores, divides.

TEST(Veldisasm, AddSubtract) {
    // A prefix of 0xFF over 0xFFFF makes 0xFFFFFF, all 24 bits set: -1 on version 3 but 16777215
    // on version 4. A prefix of 0xFF8000 over 0 shifts to 0x80000000 within 32 bits, which is
    // -2147483648. Data addresses are cut the same way: 0xffffff on version 3, 0xfffffffc on
    // version 4.
    run_cases({
        {3, {}, W(3, A, 2, 3, 0x004F), 0, "r0 = r1 + M[r2] + Carry;"},
        {3, {}, W(13, A, 2, 3, 0x0040), 0, "if EQ r0 = M[r1] - r2 - Borrow;"},
        {3, {}, W(14, A, 2, 3, 0x004F), 0, "M[r0] = r1 - r2;"},
        {3, {}, W(2, B, 2, 3, 0x0010), 0, "r0 = r1 + M[0x10];"},
        {3, {}, W(4, B, 2, 3, 0xFFFE), 0, "r0 = M[r1] + -2;"},
        {3, {}, W(6, B, 2, 3, 0x0020), 0, "M[0x20] = r0 + r1;"},
        {3, {}, W(9, B, 2, 3, 0x0020), 0, "r0 = r1 - 32 - Borrow;"},
        // Data addresses are masked to the data word width.
        {3, {0xFDFFFFFF}, W(6, B, 2, 3, 0xFFFF), 0, "M[0xffffff] = r0 + r1;"},
        {4, {0xFD00FFFF}, W(6, B, 2, 3, 0xFFFC), 0, "M[0xfffffffc] = r0 + r1;"},
        // 24-bit constants sign-extend from bit 23, 32-bit ones from bit 31.
        {3, {0xFD0000FF}, W(0, B, 2, 3, 0xFFFF), 0, "r0 = r1 + -1;"},
        {4, {0xFD0000FF}, W(0, B, 2, 3, 0xFFFF), 0, "r0 = r1 + 16777215;"},
        {4, {0xFDFF8000}, W(0, B, 2, 3, 0x0000), 0, "r0 = r1 + -2147483648;"},
        {3, {}, W(1, C, 2, 3, 0x0000), 0, "r0 = r0 + r1 + Carry;"},
        {3, {}, W(4, C, 2, 3, 0x0000), 0, "velcode(12230000);"},
        {3, {}, W(14, Ck, 2, 3, 0x0000), 0, "velcode(3b230000);"},
    });
}

// Register 14 of the source bank prints as FP on versions 4 and 5 but as rFlags on version 3, so
// the same word gives different texts by version.
TEST(Veldisasm, BankedAddSubtract) {
    run_cases({
        {4, {}, W(23, A, 4, 10, 0x004F), 0, "I4 = M2 + I4;"},
        {4, {}, W(16, A, 14, 14, 0x00EF), 0, "rFlags = FP + FP;"},
        {3, {}, W(16, A, 14, 14, 0x00EF), 0, "rFlags = rFlags + rFlags;"},
        {4, {}, W(16, B, 3, 14, 0x0104), 0, "r1 = FP + 260;"},
        {4, {}, W(20, B, 3, 14, 0xFFF0), 0, "I3 = FP + -16;"},
        {4, {}, W(17, B, 3, 4, 0x0005), 0, "velcode(45340005);"},
        {4, {}, W(25, B, 3, 4, 0x0005), 0, "r1 = 5 - r2;"},
        {4, {}, W(27, B, 3, 4, 0x0005), 0, "r1 = 5 - I4;"},
        {5, {}, W(25, B, 3, 14, 0x0005), 0, "r1 = 5 - FP;"},
        {4, {}, W(18, C, 1, 1, 0x0000), 0, "velcode(4a110000);"},
        {4, {}, W(21, Ck, 1, 1, 0x0000), 0, "velcode(57110000);"},
        {4, {}, W(22, C, 1, 2, 0x0000), 0, "I1 = I1 + r0;"},
        {4, {}, W(25, C, 14, 14, 0x0000), 0, "rFlags = FP - L4;"},
        {3, {}, W(25, C, 14, 14, 0x0000), 0, "rFlags = rFlags - L4;"},
    });
}

// Logic constants print in hex. Only the low 16 bits of a prefix land in a 32-bit result, so
// 0xFFFFFF over 0x1234 prints 0xffff1234.
TEST(Veldisasm, Logic) {
    run_cases({
        {3, {}, W(33, A, 2, 3, 0x354A), 0, "if GE r0 = r1 OR r2, r1 = M[I1,M1];"},
        {3, {0xFD00ABCD}, W(34, B, 2, 3, 0x1234), 0, "r0 = r1 XOR 0xabcd1234;"},
        {3, {0xFDFFFFFF}, W(34, B, 2, 3, 0x1234), 0, "r0 = r1 XOR 0xffff1234;"},
        {3, {}, W(32, C, 2, 3, 0x0000), 0, "r0 = r0 AND r1;"},
        {3, {}, W(34, Ck, 2, 3, 0x2500), 0, "r0 = r0 XOR r1, r0 = M[I1,1];"},
    });
}

// The cases show that shift amounts by constant are narrower on version 3 than on version 4. 0x7F
// is -1 on version 3 and 127 on version 4, while 0xFF is -1 on version 4 and undecodable on
// version 3. Destination selectors 3 and 7 and a non-empty shift field also fall back to velcode.
TEST(Veldisasm, Shifts) {
    run_cases({
        // By register; the 56-bit mark on versions 3 to 5 for rMAC and rMACB.
        {3, {}, W(35, A, 1, 2, 0x003F), 0, "rMAC = r0 LSHIFT r1 (56bit);"},
        {2, {}, W(35, A, 1, 2, 0x003F), 0, "rMAC = r0 LSHIFT r1;"},
        {3, {}, W(36, A, 14, 2, 0x003F), 0, "rMAC = r0 ASHIFT r1;"},
        {2, {}, W(36, A, 14, 2, 0x003F), 0, "rFlags = r0 ASHIFT r1;"},
        {4, {}, W(36, A, 15, 2, 0x003F), 0, "rMACB = r0 ASHIFT r1 (56bit);"},
        {3, {}, W(35, C, 14, 2, 0x0000), 0, "velcode(8ee20000);"},
        {4, {}, W(35, C, 14, 2, 0x0000), 0, "rMAC = rMAC LSHIFT r0;"},
        {3, {}, W(36, C, 14, 2, 0x0000), 0, "rMAC = rMAC ASHIFT r0;"},
        {5, {}, W(36, Ck, 1, 2, 0x2500), 0, "rMAC = rMAC ASHIFT r0 (56bit), r0 = M[I1,1];"},
        // By constant: amount width and destination parts.
        {3, {}, W(35, B, 2, 3, 0x0005), 0, "r0 = r1 LSHIFT 5;"},
        {3, {}, W(36, B, 2, 3, 0x007F), 0, "r0 = r1 ASHIFT -1;"},
        {4, {}, W(36, B, 2, 3, 0x007F), 0, "r0 = r1 ASHIFT 127;"},
        {4, {}, W(36, B, 2, 3, 0x00FF), 0, "r0 = r1 ASHIFT -1;"},
        {3, {}, W(36, B, 2, 3, 0x00FF), 0, "velcode(912300ff);"},
        {2, {}, W(35, B, 1, 2, 0x0083), 0, "rMAC = r0 LSHIFT 3 (LO);"},
        {3, {}, W(35, B, 1, 2, 0x0083), 0, "velcode(8d120083);"},
        {3, {}, W(35, B, 14, 2, 0x0203), 0, "rMAC12 = r0 LSHIFT 3;"},
        {3, {}, W(36, B, 15, 2, 0x0282), 0, "rMACB0 = r0 ASHIFT 2;"},
        {3, {}, W(36, B, 15, 2, 0x0302), 0, "rMACB2 = r0 ASHIFT 2;"},
        {3, {}, W(35, B, 15, 2, 0x0103), 0, "rMACB = r0 LSHIFT 3 (HI);"},
        {3, {}, W(35, B, 14, 2, 0x0003), 0, "rMAC = r0 LSHIFT 3 (MI);"},
        {3, {}, W(35, B, 1, 2, 0x0003), 0, "rMAC = r0 LSHIFT 3 (56bit);"},
        {5, {}, W(35, B, 15, 2, 0x0003), 0, "rMACB = r0 LSHIFT 3 (56bit);"},
        {2, {}, W(35, B, 1, 2, 0x0003), 0, "rMAC = r0 LSHIFT 3 (MI);"},
        {1, {}, W(35, B, 1, 2, 0x0203), 0, "rMAC12 = r0 LSHIFT 3;"},
        {2, {}, W(35, B, 2, 2, 0x0003), 0, "r0 = r0 LSHIFT 3;"},
        {2, {}, W(35, B, 14, 2, 0x0203), 0, "velcode(8de20203);"},
        {4, {}, W(35, B, 15, 2, 0x04FE), 0, "rMACB12 = r0 LSHIFT -2;"},
        {3, {}, W(35, B, 15, 2, 0x04FE), 0, "velcode(8df204fe);"},
        {3, {}, W(35, B, 1, 2, 0x0180), 0, "velcode(8d120180);"},  // destsel 3
        {3, {}, W(35, B, 15, 2, 0x0380), 0, "velcode(8df20380);"}, // destsel 7
        {3, {}, W(35, B, 2, 3, 0x8005), 0, "velcode(8d238005);"},  // shiftempty
        // Constant shifted by a register.
        {3, {}, W(58, A, 2, 3, 0x000F), 0, "velcode(e823000f);"},
        {3, {}, W(58, B, 2, 3, 0xFFFF), 0, "r0 = -0x1 LSHIFT r1;"},
        {3, {}, W(59, B, 1, 3, 0x0010), 0, "rMAC = 0x10 ASHIFT r1 (56bit);"},
        {2, {}, W(59, B, 1, 3, 0x0010), 0, "rMAC = 0x10 ASHIFT r1;"},
        {3, {}, W(58, B, 14, 3, 0x0000), 0, "rMAC = 0 LSHIFT r1;"},
        {4, {0xFD001234}, W(58, B, 2, 3, 0x5678), 0, "r0 = 0x12345678 LSHIFT r1;"},
        {2, {}, W(58, C, 2, 3, 0x0000), 0, "velcode(ea230000);"},
    });
}

// A 16-bit fractional constant is a signed value over 2^15: 0x4000 is 0.5, 0x8000 is -1 and 0x0001
// is 2^-15 = 3.0517578125e-05, printed with every digit. With a prefix the fraction widens:
// version 3 over 2^23 (0x10000 gives 0.0078125), version 4 over 2^31 (1 gives
// 4.656612873077392578125e-10).
TEST(Veldisasm, MultiplyAndFractions) {
    run_cases({
        {3, {}, W(38, A, 2, 3, 0x004F), 0, "r0 = r1 * r2 (int);"},
        {3, {}, W(39, A, 2, 3, 0x0041), 0, "if NE r0 = r1 * r2 (int) (sat);"},
        {3, {}, W(38, B, 2, 3, 0xFFF6), 0, "r0 = r1 * -10 (int);"},
        {3, {}, W(37, C, 2, 3, 0x0000), 0, "r0 = r0 * r1 (frac);"},
        {3, {}, W(37, B, 2, 3, 0x4000), 0, "r0 = r1 * 0.5 (frac);"},
        {3, {}, W(37, B, 2, 3, 0x8000), 0, "r0 = r1 * -1 (frac);"},
        {3, {}, W(37, B, 2, 3, 0xC000), 0, "r0 = r1 * -0.5 (frac);"},
        {3, {}, W(37, B, 2, 3, 0x0000), 0, "r0 = r1 * 0 (frac);"},
        {3, {}, W(37, B, 2, 3, 0x0001), 0, "r0 = r1 * 3.0517578125e-05 (frac);"},
        {4, {}, W(37, B, 2, 3, 0x0001), 0, "r0 = r1 * 3.0517578125e-05 (frac);"},
        {3, {}, W(37, B, 2, 3, 0x7FFF), 0, "r0 = r1 * 0.999969482421875 (frac);"},
        {3, {0xFD000001}, W(37, B, 2, 3, 0x0000), 0, "r0 = r1 * 0.0078125 (frac);"},
        {4,
         {0xFD000000},
         W(37, B, 2, 3, 0x0001),
         0,
         "r0 = r1 * 4.656612873077392578125e-10 (frac);"},
        {4,
         {0xFD00FFFF},
         W(37, B, 2, 3, 0xFFFF),
         0,
         "r0 = r1 * -4.656612873077392578125e-10 (frac);"},
        {3, {0xFD00007F}, W(37, B, 2, 3, 0xFFFF), 0, "r0 = r1 * 0.99999988079071044921875 (frac);"},
        {4, {}, W(37, B, 2, 3, 0x0002), 0, "r0 = r1 * 6.103515625e-05 (frac);"},
        {4, {}, W(37, B, 2, 3, 0x0004), 0, "r0 = r1 * 0.0001220703125 (frac);"},
    });
}

// Division forms depend on the version: "Div = r0 / r1" exists on versions 4 and 5 but is velcode
// on version 3. Reading DivResult and DivRemainder needs regA 0, and any other regA falls back to
// velcode.
TEST(Veldisasm, LoadStoreDivide) {
    run_cases({
        {3, {}, W(52, A, 2, 3, 0x004B), 0, "if LT r0 = M[r1 + r2];"},
        {3, {}, W(53, A, 2, 3, 0x004F), 0, "M[r1 + r2] = r0;"},
        {3, {}, W(52, B, 2, 0, 0x0100), 0, "r0 = M[Null + 0x100];"},
        {3, {}, W(52, B, 2, 3, 0xFFFF), 0, "r0 = M[r1 + -1];"},
        {3, {}, W(53, B, 2, 0, 0x0000), 0, "M[Null + 0] = r0;"},
        {3, {}, W(53, B, 2, 3, 0x0010), 0, "M[r1 + 16] = r0;"},
        {3, {}, W(52, C, 2, 3, 0x2500), 0, "r0 = M[r0 + r1], r0 = M[I1,M1];"},
        {2, {}, W(53, C, 2, 3, 0x0000), 0, "velcode(d6230000);"},
        {3, {}, W(53, C, 2, 3, 0x0000), 0, "rMAC = rMAC + r0 * r1, r0 = r1 + rMACB;"},
        {3,
         {},
         W(53, Ck, 8, 3, 0x2500),
         0,
         "rMAC = rMAC + rMACB * r1, r0 = r2 - rMACB, r0 = M[I1,M1];"},
        {3, {}, W(54, A, 2, 3, 0x000F), 0, "r0 = SIGNDET r1;"},
        {3, {}, W(54, C, 2, 3, 0x0000), 0, "r0 = BLKSIGNDET r1;"},
        {4, {}, W(54, B, 2, 3, 0x0000), 0, "Div = r0 / r1;"},
        {5, {}, W(54, B, 2, 3, 0x0000), 0, "Div = r0 / r1;"},
        {3, {}, W(54, B, 0, 3, 0x0000), 0, "Div = rMAC / r1;"},
        {3, {}, W(54, B, 2, 3, 0x0000), 0, "velcode(d9230000);"},
        {3, {}, W(54, B, 2, 0, 0x0001), 0, "r0 = DivResult;"},
        {3, {}, W(54, B, 2, 3, 0x0001), 0, "velcode(d9230001);"},
        {4, {}, W(54, B, 2, 0, 0x0002), 0, "r0 = DivRemainder;"},
        {2, {}, W(54, B, 0, 3, 0x0003), 0, "Div = rMACB / r1;"},
        {4, {}, W(54, B, 0, 3, 0x0003), 0, "velcode(d9030003);"},
        {3, {}, W(54, B, 2, 3, 0x0004), 0, "velcode(d9230004);"}, // divempty
    });
}

// ---------------------------------------------------------------------------
// Multiply-accumulate, control flow, stack, subword.

TEST(Veldisasm, MultiplyAccumulate) {
    // Version 2 rows print signedness marks such as (UU) and (SS). From version 3 the same opcodes
    // can print a second, parallel add into another register, as in the rMACB and r3 rows.
    run_cases({
        {2, {}, W(40, A, 0, 2, 0x003F), 0, "rMAC = rMAC + r0 * r1 (UU);"},
        {2, {}, W(45, A, 0, 2, 0x0030), 0, "if EQ rMAC = rMAC - r0 * r1 (US);"},
        {2, {}, W(48, A, 0, 2, 0x003F), 0, "rMAC = r0 * r1 (UU);"},
        {1, {}, W(51, A, 0, 2, 0x003F), 0, "rMAC = r0 * r1 (SS);"},
        {2, {}, W(41, B, 0, 2, 0x4000), 0, "rMAC = rMAC + r0 * 0.5 (US);"},
        {2, {}, W(40, B, 0, 2, 0x8000), 0, "rMAC = rMAC + r0 * 0.5 (UU);"},
        {2, {}, W(41, B, 1, 2, 0x4000), 0, "velcode(a5124000);"},
        {3, {}, W(46, C, 2, 3, 0x0000), 0, "rMAC = rMAC - r0 * r1 (SU);"},
        {3, {}, W(50, Ck, 2, 3, 0x2500), 0, "rMAC = r0 * r1 (SU), r0 = M[I1,1];"},
        {3, {}, W(40, A, 0, 2, 0x003F), 0, "rMACB = rMACB + r0 * r1 (UU);"},
        {3, {}, W(43, A, 5, 2, 0x0031), 0, "if NE r3 = r3 + r0 * r1 (SS);"},
        {3, {}, W(46, A, 14, 2, 0x003F), 0, "r1 = r1 - r0 * r1, r0 = r2 + rMACB;"},
        {5, {}, W(47, A, 11, 2, 0x253F), 0, "r2 = r2 - r0 * r1, r0 = r2 - rMAC, r0 = M[I1,M1];"},
        {3, {}, W(48, B, 1, 2, 0x8000), 0, "rMAC = r0 * 0.5 (UU);"},
        {3, {}, W(49, B, 1, 2, 0x8000), 0, "rMAC = r0 * -1 (US);"},
        {3, {}, W(48, B, 9, 2, 0x8000), 0, "rMAC = r0 * -1, r0 = r1 + rMAC;"},
        {4, {}, W(44, B, 8, 2, 0x4000), 0, "rMACB = rMACB - r0 * 0.5, r0 = r1 + rMAC;"},
    });
}

// The same branch word prints differently with and without an address and across versions. At
// address 0, an offset of -1 on version 3 wraps to 0xffffffff. Version 1 at 0x100 prints 0xffffff,
// and version 5's prefixed "(m)" targets drop the lowest bit (0x10011 becomes 0x10010).
TEST(Veldisasm, JumpsCallsLoops) {
    run_cases({
        {2, {}, W(55, A, 0, 13, 0x000F), 0, "jump rLink;"},
        {3, {}, W(55, A, 0, 13, 0x000F), 0, "rts;"},
        {3, {}, W(55, A, 0, 14, 0x0004), 0, "if NEG rti;"},
        {3, {}, W(55, A, 0, 5, 0x250F), 0, "jump r3, r0 = M[I1,M1];"},
        {3, {}, W(55, A, 0, 2, 0x001F), 0, "velcode(dc02001f);"},
        {3, {}, W(55, A, 1, 2, 0x000F), 0, "velcode(dc12000f);"},
        {3, {}, W(55, B, 15, 1, 0x0000), 0, "velcode(ddf10000);"},
        {3, {}, W(55, B, 15, 0, 0x0010), none, "jump . + 0x10;"},
        {4, {}, 0xDDD0FFFE, none, "if LE jump . - 0x8;"},
        {3, {}, W(55, B, 15, 0, 0xFFFF), 0, "jump 0xffffffff;"}, // 32-bit wrap below address 0
        {3, {0xFD000001}, W(55, B, 15, 0, 0x0011), 0x100, "jump 0x10011;"},
        {5, {0xFD000001}, W(55, B, 15, 0, 0x0011), 0x100, "jump (m) 0x10010;"},
        {5, {0xFDFFFFFF}, W(55, B, 15, 0, 0xFFFF), 0x100, "jump (m) 0xfffffe;"},
        {1, {}, W(55, B, 15, 0, 0xFFFF), 0x100, "jump 0xffffff;"},
        {2, {}, W(55, C, 0, 0, 0x2500), 0, "if EQ rts, r0 = M[I1,M1];"},
        {3, {}, W(55, C, 9, 3, 0x0000), 0, "rMAC = rMAC - rMAC * r1, r0 = r2 + rMACB;"},
        {3, {}, W(56, A, 0, 13, 0x000F), 0, "call rLink;"},
        {3, {}, W(56, A, 2, 13, 0x000F), 0, "velcode(e02d000f);"},
        {3, {}, W(56, B, 15, 0, 0x0020), 0x100, "call 0x120;"},
        {3, {}, W(56, B, 1, 0, 0x0020), 0x100, "if NE call 0x120;"},
        {3, {}, W(56, B, 1, 2, 0x0020), 0x100, "velcode(e1120020);"},
        {1, {}, W(56, C, 6, 0, 0x0000), 0, "if V rti;"},
        {4, {}, W(56, Ck, 3, 4, 0x2500), 0, "rMAC = r1 * r2, r0 = r1 - rMACB, r0 = M[I1,M1];"},
        {3, {}, W(57, B, 15, 0, 0x0010), 0x100, "do 0x110;"},
        {3, {}, W(57, B, 14, 0, 0x0010), 0x100, "velcode(e5e00010);"},
        {3, {}, W(57, B, 15, 1, 0x0010), 0x100, "velcode(e5f10010);"},
    });
}

// Opcode 57 in type A shares its encoding between sleep, break, increments and unary operations,
// and which one is printed depends on both the version and the low field. A value version 3 prints
// as MOD3 is a pointer step on version 4.
TEST(Veldisasm, SleepBreakIncrementUnary) {
    run_cases({
        {1, {}, W(57, A, 5, 5, 0x35F3), 0, "if NC sleep, r1 = M[I1,M1];"},
        {2, {}, W(57, C, 0, 0, 0x0000), 0, "break;"},
        {3, {}, W(57, A, 0, 0, 0x000F), 0, "sleep;"},
        {3, {}, W(57, A, 0, 0, 0x001F), 0, "break;"},
        {3, {}, W(57, A, 2, 0, 0x000F), 0, "velcode(e420000f);"},
        {4, {}, W(57, A, 0, 0, 0x000F), 0, "velcode(e400000f);"},
        {4, {}, W(57, A, 0, 0, 0x0010), 0, "if EQ break;"},
        {5, {}, W(57, A, 2, 0, 0x001F), 0, "velcode(e420001f);"},
        {3, {}, W(57, A, 2, 3, 0x002F), 0, "r0 = r1 + 1;"},
        {3, {}, W(57, A, 2, 3, 0x0030), 0, "if EQ r0 = r1 - 1;"},
        // Pointer steps on versions 4 and 5 print no condition.
        {4, {}, W(57, A, 2, 3, 0x00A0), 0, "r0 = r1 + 2;"},
        {4, {}, W(57, A, 2, 3, 0x00B0), 0, "r0 = r1 + 4;"},
        {5, {}, W(57, A, 2, 3, 0x00C0), 0, "r0 = r1 - 2;"},
        {5, {}, W(57, A, 2, 3, 0x25DF), 0, "r0 = r1 - 4, r0 = M[I1,M1];"},
        {3, {}, W(57, A, 2, 3, 0x00A0), 0, "if EQ r0 = MOD3 r1;"},
        {3, {}, W(57, A, 2, 3, 0x00B0), 0, "velcode(e42300b0);"},
        {3, {}, W(57, A, 2, 3, 0x0041), 0, "if NE r0 = ABS r1;"},
        {3, {}, W(57, A, 2, 3, 0x009F), 0, "r0 = ONEBITCOUNT r1;"},
        {4, {}, W(57, A, 2, 3, 0x00EF), 0, "r0 = SE8 r1;"},
        {5, {}, W(57, A, 2, 3, 0x00FF), 0, "r0 = SE16 r1;"},
        {3, {}, W(57, A, 2, 3, 0x00EF), 0, "velcode(e42300ef);"},
        {3, {}, W(57, C, 2, 3, 0x0000), 0, "rMACB = rMACB + r0 * r1, r0 = r1 + rMAC;"},
        {3, {}, W(58, C, 2, 3, 0x0000), 0, "rMACB = rMACB - r0 * r1, r0 = r1 + rMAC;"},
        {5, {}, W(59, Ck, 10, 3, 0x00A7), 0, "rMACB = r0 * r1, r0 = r2 - rMAC, M[I5,M3] = r0;"},
    });
}

// On versions 1 and 2, regA picks push, pop or a bank, and type B gives "push I2 + 5" or a plook.
// regA 6 falls back to velcode.
TEST(Veldisasm, StackOldVersions) {
    run_cases({
        {2, {}, W(60, A, 2, 1, 0x000F), 0, "push r0;"},
        {2, {}, W(60, A, 1, 4, 0x000F), 0, "pop rMAC12;"},
        {2, {}, W(60, A, 1, 5, 0x000F), 0, "push rMAC1;"},
        {1, {}, W(60, A, 3, 2, 0x0004), 0, "if NEG pop I3;"},
        {2, {}, W(60, A, 1, 6, 0x000F), 0, "velcode(f016000f);"},
        {2, {}, W(60, B, 2, 3, 0x0005), 0, "push I2 + 5;"},
        {2, {}, W(60, B, 2, 2, 0xFFFF), 0, "I2 = plook -1;"},
        {2, {}, W(60, C, 2, 0, 0x2500), 0, "pop r0, r0 = M[I1,M1];"},
    });
}

// From version 3, regA selects among pushes, frame-relative loads and stores, SP and FP
// arithmetic, and register lists. Bit 15 of a type B field chooses SP over FP for relative
// addressing (0x8004 gives SP + 0x4, 0x7FFC gives FP + -0x4). The pushm SP step scales by four on
// version 4 (5 gives 0xc).
TEST(Veldisasm, StackLaterVersions) {
    run_cases({
        {3, {}, W(60, A, 3, 1, 0x000F), 0, "push I3;"},
        {3, {}, W(60, A, 1, 6, 0x000F), 0, "pop rMAC12;"},
        {4, {}, W(60, A, 8, 2, 0x000F), 0, "push rMACB1;"},
        {4, {}, W(60, A, 8, 10, 0x004F), 0, "rMACB12 = M[FP + r2];"},
        {4, {}, W(60, A, 8, 14, 0x004F), 0, "M[FP + r2] = rMACB1;"},
        {3, {}, W(60, A, 2, 12, 0x0040), 0, "if EQ M[FP + r2] = r0;"},
        {3, {}, W(60, C, 2, 0, 0x2536), 0, "push r0, r0 = M[I1,M1], r1 = M[I5,M2];"},
        {3, {}, W(60, A, 0, 3, 0x004F), 0, "SP = SP + r2;"},
        {3, {}, W(60, A, 2, 3, 0x004F), 0, "r0 = SP + r2;"},
        {5, {}, W(60, A, 0, 7, 0x0041), 0, "if NE FP = FP + r2;"},
        {3, {}, W(60, A, 0, 11, 0x004F), 0, "velcode(f00b004f);"},
        {3, {}, W(60, C, 0, 3, 0x004F), 0, "velcode(f203004f);"},
        // Register lists.
        {4, {}, W(60, B, 0, 2, 0x0102), 0, "pushm <rMAC1, rMACB1>;"},
        {4, {}, W(60, B, 0, 6, 0x0102), 0, "popm <rMAC12, rMACB12>;"},
        {4, {}, W(60, B, 3, 0, 0x0005), 0, "pushm <FP(=SP), r0>, SP = SP + 0xc;"},
        {4, {}, W(60, B, 0, 1, 0x8001), 0, "pushm <I0, L5>;"},
        {4, {}, W(60, B, 0, 0, 0x0000), 0, "pushm <>;"},
        {5, {}, W(60, B, 15, 4, 0xE000), 0, "SP = SP - 0xf, popm <rLink, rFlags, rMACB>;"},
        // Frame and stack relative loads and stores.
        {3, {}, W(60, B, 2, 8, 0x8004), 0, "r0 = M[SP + 0x4];"},
        {3, {}, W(60, B, 2, 8, 0x7FFC), 0, "r0 = M[FP + -0x4];"},
        {3, {}, W(60, B, 2, 12, 0x0010), 0, "M[FP + 0x10] = r0;"},
        {3, {}, W(60, B, 1, 10, 0x0000), 0, "rMAC12 = M[FP + 0];"},
        {3, {}, W(60, B, 1, 14, 0x0000), 0, "M[FP + 0] = rMAC1;"},
        {3, {0xFD000001}, W(60, B, 2, 8, 0x0000), 0, "r0 = M[FP + 0x8000];"},
        // Bank 3: SP and FP arithmetic, push of a constant.
        {3, {}, W(60, B, 0, 3, 0xFFFC), 0, "SP = SP + -4;"},
        {3, {}, W(60, B, 2, 7, 0x0008), 0, "r0 = FP + 8;"},
        {3, {}, W(60, B, 2, 15, 0x0010), 0, "push r0 + 16;"},
        {3, {}, W(60, B, 2, 11, 0x0010), 0, "velcode(f12b0010);"},
    });
}

// Subword loads and stores exist only on versions 4 and 5, and they split the access sizes
// differently. MB stores on version 5 and any subword access on version 3 fall back to velcode.
// Opcodes 62 and 63 always print as velcode.
TEST(Veldisasm, Subword) {
    run_cases({
        {3, {}, W(61, A, 2, 3, 0x804F), 0, "velcode(f423804f);"},
        {4, {}, W(61, A, 2, 3, 0xA04F), 0, "MB[r1 + r2] = r0;"},
        {4, {}, W(61, A, 2, 3, 0xBE4F), 0, "MB[I3 - I4] = I2;"},
        {4, {}, W(61, A, 2, 14, 0x00E0), 0, "if EQ r0 = MBS[FP + FP];"},
        {4, {}, W(61, A, 2, 14, 0x08E0), 0, "if EQ r0 = MBS[L4 + FP];"},
        {4, {}, W(61, A, 2, 3, 0x604F), 0, "r0 = MHU[r1 + r2];"},
        {5, {}, W(61, A, 2, 3, 0x8041), 0, "if NE r0 = M[r1 + r2];"},
        {5, {}, W(61, A, 2, 3, 0xE04F), 0, "M[r1 + r2] = r0;"},
        {5, {}, W(61, A, 2, 3, 0xA04F), 0, "velcode(f423a04f);"},
        {4, {}, W(61, B, 2, 3, 0x8010), 0, "r0 = M[r1 + 16];"},
        {4, {}, W(61, B, 2, 0, 0x8010), 0, "r0 = M[Null + 0x10];"},
        {4, {}, W(61, B, 2, 0, 0x8810), 0, "r0 = M[I0 + 16];"},
        {4, {}, W(61, B, 2, 3, 0x87FF), 0, "r0 = M[r1 + -1];"},
        {4, {}, W(61, B, 2, 0, 0x87FF), 0, "r0 = M[Null + 0xffffffff];"},
        {5, {}, W(61, B, 2, 0, 0x87FF), 0, "r0 = M[Null + 0xffffff];"},
        {4, {}, W(61, B, 2, 3, 0xE004), 0, "M[r1 + 4] = r0;"},
        {4, {0xFD000002}, W(61, B, 2, 3, 0xC004), 0, "MH[r1 + 4100] = r0;"},
        {4, {}, W(61, C, 2, 3, 0x8010), 0, "velcode(f6238010);"},
        {4, {}, W(62, A, 0, 0, 0x0000), 0, "velcode(f8000000);"},
        {4, {}, W(63, A, 0, 0, 0x0000), 0, "velcode(fc000000);"},
        {4, {}, W(63, C, 0, 0, 0x0000), 0, "velcode(fe000000);"},
    });
}

// ---------------------------------------------------------------------------
// Prefixes, undecodable words and result codes.

TEST(Veldisasm, PrefixesAndResultCodes) {
    // Two prefix words before one instruction are refused with empty text. An undecodable word
    // after a prefix shows the prefix's low byte inside its velcode text.
    run_cases({
        {3, {0xFD1234AB}, 0xF8000000, 0, "velcode(ab,f8000000);"},
        {3, {0xFD000001, 0xFD000002}, 0x01230002, 0, "", veldisasm_too_many_prefixes},
        // A collected word whose top byte is not 0xFD is no prefix.
        {3, {0x12000001}, 0x01230002, 0, "r0 = r1 + 2;"},
        {3, {0x12000001}, 0xF8000000, 0, "velcode(f8000000);"},
        {4, {}, 0xFDFFFFFF, 0, "prefix", veldisasm_prefix},
    });
    // Unknown variant: nothing but the empty text.
    char buf[32];
    // The buffer is pre-filled with '@', so the empty-string check below proves the decoder wrote
    // the terminator itself.
    std::memset(buf, '@', sizeof buf);
    // A variant value that rev_of never gives is refused as an unknown chip, with no text.
    EXPECT_EQ(veldisasm(0, nullptr, 0, 0x00123456, EnumDSPRev(4), buf, sizeof buf, nullptr, nullptr,
                        amplamode_insn_set),
              veldisasm_unknown_chip);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(veldisasm(0, nullptr, 0, 0x00123456, EnumDSPRev(35), buf, sizeof buf, nullptr,
                        nullptr, amplamode_insn_set),
              veldisasm_unknown_chip);
    // Buffers too small for anything.
    for (uint32_t word : {0x00123456u, 0xFD000000u, 0xF8000000u}) {
        // With zero bytes the decoder can write nothing. With one byte it still refuses the decode
        // but writes the terminator, which the check below sees.
        EXPECT_EQ(
            veldisasm(0, nullptr, 0, word, rev_of(3), buf, 0, nullptr, nullptr, amplamode_insn_set),
            veldisasm_buffer_too_short);
        EXPECT_EQ(
            veldisasm(0, nullptr, 0, word, rev_of(3), buf, 1, nullptr, nullptr, amplamode_insn_set),
            veldisasm_buffer_too_short);
        EXPECT_STREQ(buf, "");
    }
    // "prefix" needs seven characters.
    EXPECT_EQ(decode(3, {}, 0xFD000000, 0, amplamode_insn_set, nullptr, nullptr, 6).result,
              veldisasm_buffer_too_short);
    EXPECT_EQ(decode(3, {}, 0xFD000000, 0, amplamode_insn_set, nullptr, nullptr, 7).result,
              veldisasm_prefix);
}

// Decodes one long text into every buffer size from 1 up to one past its length, then checks the
// bytes beyond the size given and the terminator.
TEST(Veldisasm, TextAfterOverflowStaysWithinBuffer) {
    // Whatever the size, the decoder never writes past n_buf.
    const uint32_t word = W(60, B, 15, 4, 0xFFFF); // a long register list
    // The full-size text is decoded first, so its length fixes the one size expected to succeed.
    const std::string full = decode(4, {}, word).text;
    // The text is longer than 80 characters, so the loop crosses many cut points inside register
    // names and separators.
    ASSERT_GT(full.size(), 80u);
    for (uint32_t n = 1; n <= full.size() + 1; ++n) {
        // Sixteen guard bytes of '@' after the n that the decoder is told about. Any write past n
        // changes one of them.
        std::vector<char> buf(n + 16, '@');
        const VeldisasmResult r = veldisasm(0, nullptr, 0, word, rev_of(4), buf.data(), n, nullptr,
                                            nullptr, amplamode_insn_set);
        EXPECT_EQ(r, n == full.size() + 1 ? veldisasm_ok : veldisasm_buffer_too_short) << n;
        for (size_t i = n; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], '@') << "wrote past " << n;
        // Whether or not the text fits, a terminator is written within the first n bytes.
        EXPECT_LT(std::strlen(buf.data()), n);
    }
}

// ---------------------------------------------------------------------------
// Symbol names for operands.

struct Lookup {
    // The one region and address the lookup answers, with `name`. `asked` records every request in
    // order, so tests can count lookups and check what each asked for.
    VeldisasmMemoryRegion region;
    uint32_t address;
    const char *name;
    std::vector<std::pair<VeldisasmMemoryRegion, uint32_t>> asked;
};

// The callback the decoder is given. It returns the name only for the matching region and address,
// and null for any other request, after recording the request.
const char *lookup_fn(VeldisasmMemoryRegion region, uint32_t address, void *data) {
    auto *l = static_cast<Lookup *>(data);
    l->asked.emplace_back(region, address);
    return region == l->region && address == l->address ? l->name : nullptr;
}

// Each row must trigger exactly one lookup, in the given region, for the address the decoder
// computed. The code targets are the same as in earlier rows: 0x100 - 2 = 0xFE for the branch, and
// 0x100 + 0x10 = 0x110 for the do loop.
TEST(Veldisasm, SymbolsForAddressOperands) {
    struct {
        int arch;
        std::vector<uint32_t> prefixes;
        uint32_t word, address;
        VeldisasmMemoryRegion region;
        uint32_t target;
        const char *text;
    } const cases[] = {
        {3, {}, W(2, B, 2, 3, 0x0010), 0, veldisasm_data_region, 0x10, "r0 = r1 + M[var];"},
        {3, {}, W(52, B, 2, 0, 0x0100), 0, veldisasm_data_region, 0x100, "r0 = M[Null + var];"},
        {4,
         {},
         W(61, B, 2, 0, 0x87FF),
         0,
         veldisasm_data_region,
         0xFFFFFFFF,
         "r0 = M[Null + var];"},
        {2, {}, W(55, B, 15, 0, 0x0040), 0, veldisasm_code_region, 0x40, "jump var;"},
        {3, {}, 0xDDD0FFFE, 0x100, veldisasm_code_region, 0xFE, "if LE jump var;"},
        {4,
         {0xFD000001},
         W(56, B, 15, 0, 0x0011),
         0,
         veldisasm_code_region,
         0x10010,
         "call (m) var;"},
        {3, {}, W(57, B, 15, 0, 0x0010), 0x100, veldisasm_code_region, 0x110, "do var;"},
    };
    for (const auto &c : cases) {
        // A fresh Lookup per row, so `asked` holds only this decode's requests.
        Lookup l{c.region, c.target, "var", {}};
        EXPECT_EQ(
            decode(c.arch, c.prefixes, c.word, c.address, amplamode_insn_set, lookup_fn, &l).text,
            c.text);
        // Exactly one request, so the decoder looks up the address operand once and nothing else.
        ASSERT_EQ(l.asked.size(), 1u) << c.text;
        EXPECT_EQ(l.asked[0].first, c.region) << c.text;
        EXPECT_EQ(l.asked[0].second, c.target) << c.text;
    }
    // Constants that are not addresses are never looked up.
    Lookup l{veldisasm_data_region, 2, "var", {}};
    // This word's constant is a plain value, not an address, so the callback must not be called,
    // even though its value 2 matches what the Lookup answers.
    EXPECT_EQ(decode(3, {}, 0x01230002, 0, amplamode_insn_set, lookup_fn, &l).text, "r0 = r1 + 2;");
    EXPECT_TRUE(l.asked.empty());
}

TEST(Veldisasm, LongSymbolNeedsLargerBuffer) {
    // The name is static so that the lambda below needs no capture and can convert to the
    // SymLookup function pointer.
    static const std::string name(400, 'x');
    const SymLookup long_name = [](VeldisasmMemoryRegion, uint32_t, void *) {
        return name.c_str();
    };
    const uint32_t word = W(2, B, 2, 3, 0x0010);
    // The full text is "r0 = r1 + M[" (12 characters) plus 400 plus "];" (2), so 414 characters
    // and a terminator. That exceeds 256 bytes and fits in 512.
    EXPECT_EQ(decode(3, {}, word, 0, amplamode_insn_set, long_name, nullptr, 256).result,
              veldisasm_buffer_too_short);
    const Decoded d = decode(3, {}, word, 0, amplamode_insn_set, long_name, nullptr, 512);
    EXPECT_EQ(d.result, veldisasm_ok);
    EXPECT_EQ(d.text, "r0 = r1 + M[" + name + "];");
}

// ---------------------------------------------------------------------------
// Brevo code.

TEST(Veldisasm, BrevoInstructions) {
    // Brevo units are 16-bit, so 0x10123, or a prefix of 0x1F001, is refused as an internal error.
    // Brevo on version 3 is refused too, while a lone prefix unit on version 2 still reports
    // veldisasm_prefix. The same stack unit gives SP + 20 on version 4 and SP + 5 on version 5, so
    // version 4 scales by four. Four or more plain prefix units are too many, but a five-unit
    // chain whose third unit is of the 0xCFD0 form is accepted.
    run_cases(
        {
            {4, {}, 0xF001, 0, "prefix", veldisasm_prefix},
            {4, {0xF001}, 0xCFD0, 0, "prefix", veldisasm_prefix},
            {4, {}, 0xCFD3, 0, "r1 = r0 OR 0x80000000;"},
            {4, {}, 0x0123, 0, "r1 = r2 + r2;"},
            {4, {}, 0x6005, 0x100, "if EQ jump (m) 0x10a;"},
            {5, {}, 0x6005, 0x100, "if EQ jump (m) 0x10a;"},
            {4, {}, 0x4E05, 0x200, "call (m) 0x20a;"},
            {4, {}, 0x4CD8, 0, "rts;"},
            {4, {}, 0x4CD0, 0, "call rLink;"},
            {4, {}, 0x4C45, 0, "SP = SP + 20;"},
            {5, {}, 0x4C45, 0, "SP = SP + 5;"},
            {4, {}, 0x5043, 0, "r1 = FP + 260;"},
            {4, {}, 0x1C4A, 0, "pushm <FP(=SP), rMAC, r0>;"},
            {4, {}, 0xD1C1, 0, "rMAC = MBS[FP + -8];"},
            {5, {}, 0xD1C1, 0, "velcode(ff,f51e07f8);"}, // byte loads do not exist on version 5
            {4, {0xF923}, 0xE05A, 0, "push Null + -449782;"},
            {4, {0xF123}, 0x2005, 0, "r1 = r0 + 4101;"},
            {4, {0xF001, 0xF002}, 0x2001, 0, "r0 = Null + 16385;"},
            // Chained form: the link unit's expansion is the Ampla prefix word.
            {4, {0xF0AB, 0xF123, 0xCFD5, 0xF001, 0xF002}, 0x2001, 0, "r0 = Null + -1423753215;"},
            {5, {0xF0AB, 0xF123, 0xCFD5, 0xF001, 0xF002}, 0x2001, 0, "r0 = Null + 2310145;"},
            {4,
             {0xF0AB, 0xF123, 0xF124, 0xF001, 0xF002},
             0x2001,
             0,
             "",
             veldisasm_too_many_prefixes},
            {4, {0xF001, 0xF001, 0xF001, 0xF001}, 0x2001, 0, "", veldisasm_too_many_prefixes},
            {4,
             {0xF001, 0xF001, 0xF001, 0xF001, 0xF001, 0xF001},
             0x2001,
             0,
             "",
             veldisasm_too_many_prefixes},
            // Units of no form, and bad values.
            {4, {}, 0x4800, 0, "", veldisasm_internal_error},
            {4, {0xF001, 0xF001, 0xF001}, 0x4000, 0, "", veldisasm_internal_error},
            {4, {}, 0x10123, 0, "", veldisasm_internal_error},
            {4, {0x1F001}, 0x0123, 0, "", veldisasm_internal_error},
            {3, {}, 0x0123, 0, "", veldisasm_internal_error},
            {2, {}, 0xF001, 0, "prefix", veldisasm_prefix},
        },
        brevomode_insn_set);
}

// ---------------------------------------------------------------------------
// Pseudo-random sweep: every word decodes to a finished line or a stated
// result, on every version, with and without a prefix word.

uint64_t next_random(uint64_t &s) {
    // A xorshift step with shifts 13, 7 and 17, which keeps any non-zero state non-zero. The fixed
    // seeds below are non-zero, so each sweep runs the same sequence on every run.
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

TEST(Veldisasm, RandomWordsAlwaysDecode) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    char buf[256], small[256];
    for (int arch = 1; arch <= 5; ++arch) {
        // 200000 words per version, each decoded once into the large buffer.
        for (int i = 0; i < 200000; ++i) {
            const uint32_t word = uint32_t(next_random(seed));
            const uint64_t r = next_random(seed);
            // The candidate prefix always has top byte 0xFD and random low 24 bits.
            const uint32_t prefix = 0xFD000000u | uint32_t(r & 0xFFFFFF);
            // About one draw in four passes the prefix and the rest pass none, so both paths are
            // swept.
            const uint32_t n_prefixes = (r >> 32) % 4 == 0 ? 1 : 0;
            // About one draw in eight has no address, giving relative targets. The rest take bits
            // 24 to 55 of the draw as the address.
            const uint32_t address = (r >> 40) % 8 == 0 ? veldisasm_no_address : uint32_t(r >> 24);
            const VeldisasmResult res =
                veldisasm(address, &prefix, n_prefixes, word, rev_of(arch), buf, sizeof buf,
                          nullptr, nullptr, amplamode_insn_set);
            // A word whose own top byte is 0xFD is a prefix on every version, whether or not a
            // prefix came before it.
            if ((word >> 24) == 0xFD) {
                ASSERT_EQ(res, veldisasm_prefix);
                continue;
            }
            ASSERT_EQ(res, veldisasm_ok) << arch << " " << hex32(word);
            const size_t len = std::strlen(buf);
            // Every other word must end as a finished line of at least two characters ending in
            // ';', never as a stated failure.
            ASSERT_GT(len, 1u);
            ASSERT_EQ(buf[len - 1], ';') << buf;
            // Every sixteenth word is checked at the size boundary in a second buffer, so buf
            // keeps the full text to compare against.
            if (i % 16 == 0) {
                // A buffer one short must be refused; the exact size must fit.
                ASSERT_EQ(veldisasm(address, &prefix, n_prefixes, word, rev_of(arch), small,
                                    uint32_t(len), nullptr, nullptr, amplamode_insn_set),
                          veldisasm_buffer_too_short);
                ASSERT_EQ(veldisasm(address, &prefix, n_prefixes, word, rev_of(arch), small,
                                    uint32_t(len + 1), nullptr, nullptr, amplamode_insn_set),
                          veldisasm_ok);
                // The exact-size decode must give the same text as the large buffer.
                ASSERT_STREQ(small, buf);
            }
        }
    }
}

TEST(Veldisasm, RandomBrevoSequencesAlwaysDecode) {
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    char buf[256];
    for (int arch = 4; arch <= 5; ++arch) {
        for (int i = 0; i < 100000; ++i) {
            uint32_t units[6];
            const uint64_t r = next_random(seed);
            // Zero to five prefix units, drawn from the same step as the address.
            const uint32_t n = uint32_t(r % 6);
            for (uint32_t k = 0; k < n; ++k) {
                const uint64_t q = next_random(seed);
                // About one unit in eight takes the 0xCFD0 form with a random low nibble, and the
                // rest are 0xF000 units with random low 12 bits. This makes five-unit chains with
                // a 0xCFD0 third unit common enough to reach.
                units[k] = (q & 7) == 0 ? 0xCFD0u | uint32_t(q >> 8 & 15)
                                        : 0xF000u | uint32_t(q >> 8 & 0xFFF);
            }
            const uint32_t unit = uint32_t(next_random(seed) & 0xFFFF);
            const VeldisasmResult res =
                veldisasm(uint32_t(r >> 16), units, n, unit, rev_of(arch), buf, sizeof buf, nullptr,
                          nullptr, brevomode_insn_set);
            // Being a prefix itself is checked first: such a unit must report veldisasm_prefix
            // however many units came before it.
            if (detect_brevo_prefix(unit, units, n)) {
                ASSERT_EQ(res, veldisasm_prefix);
            } else if (n == 4 || (n == 5 && (units[2] & 0xFFF0) != 0xCFD0)) {
                ASSERT_EQ(res, veldisasm_too_many_prefixes);
            } else if (brevo_form_of(n == 5 ? 2 : int(n), unit) == 0) {
                ASSERT_EQ(res, veldisasm_internal_error) << hex32(unit) << " " << n;
            } else {
                // Every other sequence must decode into a finished line ending in ';' that fits
                // the 256-byte buffer.
                ASSERT_EQ(res, veldisasm_ok) << hex32(unit) << " " << n;
                const size_t len = std::strlen(buf);
                ASSERT_GT(len, 1u);
                ASSERT_EQ(buf[len - 1], ';') << buf;
            }
        }
    }
}

} // namespace

} // namespace sextant
