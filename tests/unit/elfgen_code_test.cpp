// The fixture generator's assembler: each instruction it writes, read back
// by the decoder's printer, says what the instruction list said.  Expected
// texts are the printer's forms of the instructions, from the encoding
// tables (a register list's adjustment prints in address units).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disasm/veldisasm.h"
#include "tools/elfgen/elfgen.h"

namespace sextant {

namespace {

// One case of a table: the fixture version, whether the function is assembled as Brevo code, the
// instruction line, and the expected text. In the read-back test the text is the printer's output;
// in the refusal test it is the tail of the error message, and an empty text means the line must
// assemble.
struct Row {
    unsigned version;
    bool brevo;
    std::string insn;
    std::string text;
};

// Maps a fixture version, used as an index, to the decoder revision passed to veldisasm; the table
// has six entries, for versions 0 to 5.
EnumDSPRev rev_of(unsigned version) {
    static const EnumDSPRev revs[] = {EnumDSPRev(0),  EnumDSPRev(1),  EnumDSPRev(2),
                                      EnumDSPRev(10), EnumDSPRev(23), EnumDSPRev(20)};
    return revs[version];
}

// `insns` as one function at 0x100, and a function `far` at 0x9000 to call.
elfgen::ElfFile file_of(unsigned version, bool brevo, std::vector<std::string> insns) {
    elfgen::ElfFile f;
    // Versions below 4 are written big-endian and the rest little-endian; listing reads the words
    // back in the same order.
    f.big_endian = version < 4;
    elfgen::Code code;
    code.version = version;
    code.brevo = brevo;
    // The function is named main and sits at 0x100, so a row calling main gets a target at the
    // start of its own section, such as the relative call back to itself under version 3.
    code.functions.push_back({"main", insns});
    elfgen::Section sec;
    sec.name = "code";
    sec.addr = 0x100;
    sec.code = code;
    f.sections.push_back(sec);
    elfgen::Code other;
    other.version = version;
    // The target section is built without brevo, so a Brevo call to far prints without the mark
    // that a call to main gets.
    other.functions.push_back({"far", {"rts"}});
    elfgen::Section sec2;
    sec2.name = "far";
    // At 0x9000 the target lies above 0x7fff and 0x8F00 words from main under version 3, which is
    // what makes the refusal rows ask for call.far and jump.far.
    sec2.addr = 0x9000;
    sec2.code = other;
    f.sections.push_back(sec2);
    return f;
}

// Assembles the function and prints every instruction.
std::vector<std::string> listing(unsigned version, bool brevo, std::vector<std::string> insns) {
    elfgen::ElfFile f = file_of(version, brevo, std::move(insns));
    std::string error;
    EXPECT_TRUE(elfgen::assemble(f, error)) << error;
    // Only the first section, main's, is decoded; far's single rts is never printed.
    const elfgen::Bytes &b = f.sections[0].content;
    // A Brevo word is 2 octets and advances the address by 2. Otherwise a word is 4 octets: one
    // address unit before version 4, and 4 units from version 4 on, so version 4's call to far
    // spans (0x9000 - 0x100) / 4 words.
    const unsigned octets = brevo ? 2 : 4;
    const uint32_t step = brevo ? 2 : version >= 4 ? 4 : 1; // address units per word
    std::vector<std::string> out;
    std::vector<uint32_t> prefixes;
    uint32_t at = 0x100, start = at;
    // Steps a whole word at a time; octets left over at the end, fewer than a word, are not
    // decoded.
    for (size_t i = 0; i + octets <= b.size(); i += octets, at += step) {
        uint32_t w = 0;
        // Builds the word in the file's byte order: for little-endian 4-octet bytes 44 33 22 11
        // the loop takes them from the last index down and gives 0x11223344.
        for (unsigned k = 0; k < octets; ++k)
            w = w << 8 | b[i + (f.big_endian ? k : octets - 1 - k)];
        // start keeps the address of an instruction's first word while prefix words pile up, so a
        // relative target is printed from where the instruction begins, not from its last word.
        if (prefixes.empty())
            start = at;
        char buf[256];
        const VeldisasmResult r = veldisasm(start, prefixes.data(), uint32_t(prefixes.size()), w,
                                            rev_of(version), buf, sizeof buf, nullptr, nullptr,
                                            brevo ? brevomode_insn_set : amplamode_insn_set);
        // A prefix word prints nothing by itself; it is saved and handed to the decoder with the
        // following word, so each instruction yields one entry however many words it takes.
        if (r == veldisasm_prefix) {
            prefixes.push_back(w);
            continue;
        }
        prefixes.clear();
        // A word the decoder rejects still yields an entry, "error", so the count stays one per
        // instruction and the text comparison shows the failure.
        out.push_back(r == veldisasm_ok ? buf : "error");
    }
    return out;
}

// Each row is assembled alone as the whole body of main and must come back as exactly one printed
// instruction.
TEST(ElfgenCode, InstructionsReadBackAsWritten) {
    const std::vector<Row> rows = {
        {2, false, "push r1", "push r1;"},
        {2, false, "if NE pop rLink", "if NE pop rLink;"},
        {2, false, "rts", "rts;"},
        {2, false, "if EQ rti", "if EQ rti;"},
        {2, false, "call main", "call 0x100;"}, // absolute
        {2, false, "call.far far", "call 0x9000;"},
        {3, false, "push rMAC", "push rMAC;"},
        {3, false, "pop r10", "pop r10;"},
        {3, false, "pushm FP r0 rLink +2", "pushm <FP(=SP), r0, rLink>, SP = SP + 0x2;"},
        {3, false, "popm r0 +15", "SP = SP - 0xf, popm <r0>;"},
        {3, false, "sp -3", "SP = SP + -3;"},
        {3, false, "if GT sp r4", "if GT SP = SP + r4;"},
        {3, false, "call main", "call 0x100;"}, // relative, back to itself
        {3, false, "if LE jump.far far", "if LE jump 0x9000;"},
        {3, false, "call r3", "call r3;"},
        {3, false, "jump rLink", "rts;"},
        {3, false, "rti", "rti;"},
        {3, false, "nop", "r0 = r0 + Null;"},
        {4, false, "pushm r0 r1 +3", "pushm <r0, r1>, SP = SP + 0xc;"},
        {4, false, "call far", "call 0x9000;"}, // (0x9000 - 0x100) / 4 words
        {5, false, "sp 300", "SP = SP + 300;"},
        {4, true, "pushm r0 r1 rLink +4", "pushm <r0, r1, rLink>, SP = SP + 0x10;"},
        {4, true, "popm r2 +12", "SP = SP - 0x30, popm <r2>;"},
        {4, true, "sp -128", "SP = SP + -128;"},
        {5, true, "sp 31", "SP = SP + 31;"},
        {5, true, "push r2", "push r2;"},
        {5, true, "if NV pop r3", "if NV pop r3;"},
        {5, true, "rts", "rts;"},
        {5, true, "if NE rts", "if NE rts;"},
        {4, true, "rti", "rti;"},
        {5, true, "sp r1", "SP = SP + r1;"},
        {5, true, "call r5", "call r5;"},
        {5, true, "call main", "call (m) 0x100;"}, // the Brevo mark of a Brevo target
        {5, true, "if EQ jump far", "if EQ jump 0x9000;"},
        {5, true, "nop", "Null = Null + Null;"},
    };
    for (const Row &r : rows) {
        const std::vector<std::string> got = listing(r.version, r.brevo, {r.insn});
        // ASSERT stops at the first row that decodes to a different number of instructions, since
        // got[0] would not be there to compare.
        ASSERT_EQ(got.size(), 1u) << r.insn;
        EXPECT_EQ(got[0], r.text) << "version " << r.version << (r.brevo ? " Brevo" : "") << ": "
                                  << r.insn;
    }
}

// Each row must fail with its message, or, with an empty text, must assemble, as call.far does
// under version 4.
TEST(ElfgenCode, RefusesWhatTheVersionCannotSay) {
    const std::vector<Row> rows = {
        {2, false, "pushm r0 +1", "register lists need version 3 or later"},
        {2, false, "sp 4", "SP adjustments need version 3 or later"},
        {3, false, "pushm r0 +16", "a register list adjusts SP by 0 to 15 words"},
        {4, true, "pushm r0 +3", "a Brevo register list adjusts SP by 0, 4, 8 or 12 words"},
        {4, true, "sp 6", "SP adjustment out of range for a Brevo unit"},
        {5, true, "sp 32", "SP adjustment out of range for a Brevo unit"},
        {3, false, "call nowhere", "no function or label `nowhere'"},
        {3, false, "jump far", "target out of reach: write jump.far"}, // 0x8F00 words away
        {2, false, "call far", "target above 0x7fff: write call.far"},
        {3, false, "push r11", "unknown register `r11'"},
        {3, false, "if XX rts", "unknown condition `XX'"},
        {3, false, "if EQ pushm r0", "`pushm' takes no condition"},
        {5, true, "if EQ call main", "`call' takes no condition"},
        {4, false, "call.far far", ""},
        {3, false, "frob r0", "unknown instruction `frob'"},
    };
    for (const Row &r : rows) {
        elfgen::ElfFile f = file_of(r.version, r.brevo, {r.insn});
        std::string error;
        const bool ok = elfgen::assemble(f, error);
        if (r.text.empty())
            EXPECT_TRUE(ok) << r.insn << ": " << error;
        else
            EXPECT_EQ(error, "function 'main', `" + r.insn + "': " + r.text);
    }
}

} // namespace

} // namespace sextant
