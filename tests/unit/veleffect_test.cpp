// The decoder's control-flow and stack effects: worked cases from the
// encoding tables, and every effect checked against the printed text of the
// same words (the printer is an independent reading of the same fields).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "disasm/veldisasm.h"
#include "disasm/veleffect.h"

namespace sextant {

namespace {

EnumDSPRev rev_of(int arch) {
    static const EnumDSPRev revs[] = {EnumDSPRev(0),  EnumDSPRev(1),  EnumDSPRev(2),
                                      EnumDSPRev(10), EnumDSPRev(23), EnumDSPRev(20)};
    return revs[arch];
}

enum Form : uint32_t { A = 0, B = 1, C = 2, Ck = 3 };

constexpr uint32_t W(uint32_t opcode, uint32_t type, uint32_t regC, uint32_t regA, uint32_t low16) {
    return opcode << 26 | type << 24 | regC << 20 | regA << 16 | low16;
}

VeldisasmEffect effect(int arch, std::vector<uint32_t> prefixes, uint32_t word, uint32_t address,
                       VeldisasmInstructionSet set = amplamode_insn_set,
                       VeldisasmResult *result = nullptr) {
    VeldisasmEffect e;
    const VeldisasmResult r = veldisasm_effect_of(
        address, prefixes.data(), uint32_t(prefixes.size()), word, rev_of(arch), set, &e);
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, veldisasm_ok);
    return e;
}

struct Expect {
    VeldisasmEffectKind kind = effect_none;
    bool conditional = false;
    bool has_target = false;
    uint32_t target = 0;
    int32_t words = 0, units = 0;
    uint8_t reg = 0;
};

std::string show(const VeldisasmEffect &e) {
    char b[160];
    std::snprintf(b, sizeof b, "kind %d cond %d target %d:%#x words %d units %d reg %d",
                  int(e.kind), int(e.conditional), int(e.has_target), e.target, e.sp_words,
                  e.sp_units, int(e.reg));
    return b;
}
std::string show(const Expect &x) {
    VeldisasmEffect e;
    e.kind = x.kind, e.conditional = x.conditional, e.has_target = x.has_target;
    e.target = x.target, e.sp_words = x.words, e.sp_units = x.units, e.reg = x.reg;
    return show(e);
}
bool same(const VeldisasmEffect &e, const Expect &x) {
    return e.kind == x.kind && e.conditional == x.conditional && e.has_target == x.has_target &&
           (!x.has_target || e.target == x.target) && e.sp_words == x.words &&
           e.sp_units == x.units && e.reg == x.reg;
}

constexpr uint32_t none = veldisasm_no_address;

// Each expectation is read off the field tables: opcode 55 jumps, 56 calls,
// 60 stack; typeB branch targets absolute on versions 1-2 or with a prefix,
// else relative (times 4 on versions 4-5); pushm/popm move SP by the listed
// registers (words) and regC data words (units_per_word units each).
TEST(DecoderEffect, WorkedCases) {
    struct Row {
        int arch;
        std::vector<uint32_t> prefixes;
        uint32_t word, address;
        Expect want;
        VeldisasmInstructionSet set = amplamode_insn_set;
    };
    const std::vector<Row> rows = {
        // Returns: rLink on every version, rti by register 14 on 3-5, typeC on 1-2.
        {3, {}, W(55, A, 0, 13, 0x000F), 0, {effect_return}},
        {2, {}, W(55, A, 0, 13, 0x000F), 0, {effect_return}},
        {3, {}, W(55, A, 0, 14, 0x0004), 0, {effect_interrupt_return, true}},
        {2, {}, W(55, C, 0, 0, 0x2500), 0, {effect_return, true}},
        {1, {}, W(56, C, 15, 0, 0), 0, {effect_interrupt_return}},
        {2, {}, W(55, A, 0, 14, 0x000F), 0, {.kind = effect_indirect_jump, .reg = 14}},
        // Indirect jumps and calls name their register; bad fields are raw code.
        {3, {}, W(55, A, 0, 5, 0x250F), 0, {.kind = effect_indirect_jump, .reg = 5}},
        {3, {}, W(55, A, 0, 2, 0x001F), 0, {}},
        {3, {}, W(56, A, 0, 13, 0x000F), 0, {.kind = effect_indirect_call, .reg = 13}},
        {3, {}, W(56, A, 2, 13, 0x000F), 0, {}},
        // Direct branches: relative 0x100 + 0x20; version 4 counts octets
        // (-2 * 4 from 0x100 is 0xF8); absolute on version 2; a prefixed
        // version-5 target loses its Brevo mark (bit 0).
        {3, {}, W(56, B, 15, 0, 0x0020), 0x100, {effect_call, false, true, 0x120}},
        {3, {}, W(56, B, 1, 0, 0x0020), 0x100, {effect_call, true, true, 0x120}},
        {4, {}, 0xDDD0FFFE, 0x100, {effect_jump, true, true, 0xF8}},
        {2, {}, W(55, B, 15, 0, 0x0040), 0x100, {effect_jump, false, true, 0x40}},
        {5, {0xFD000001}, W(55, B, 15, 0, 0x0011), 0x100, {effect_jump, false, true, 0x10010}},
        {3, {}, W(55, B, 15, 0, 0x0010), none, {effect_jump}},
        {3, {}, W(55, B, 15, 1, 0x0000), 0, {}},
        // Register-multiply forms in the typeC slots of 55 and 56 move nothing.
        {3, {}, W(55, C, 9, 3, 0), 0, {}},
        {4, {}, W(56, Ck, 3, 4, 0x2500), 0, {}},
        // Versions 1-2: push and pop one word; plook reads without moving SP.
        {2, {}, W(60, A, 2, 1, 0x000F), 0, {.kind = effect_stack_adjust, .words = 1}},
        {1,
         {},
         W(60, A, 3, 2, 0x0004),
         0,
         {.kind = effect_stack_adjust, .conditional = true, .words = -1}},
        {2, {}, W(60, B, 2, 3, 0x0005), 0, {.kind = effect_stack_adjust, .words = 1}},
        {2, {}, W(60, B, 2, 2, 0xFFFF), 0, {}},
        {2, {}, W(60, C, 2, 0, 0x2500), 0, {.kind = effect_stack_adjust, .words = -1}},
        {2, {}, W(60, A, 1, 6, 0x000F), 0, {}},
        // Versions 3-5, register forms.
        {3, {}, W(60, A, 3, 1, 0x000F), 0, {.kind = effect_stack_adjust, .words = 1}},
        {3, {}, W(60, C, 2, 0, 0x2536), 0, {.kind = effect_stack_adjust, .words = 1}},
        {4, {}, W(60, A, 8, 10, 0x004F), 0, {}},
        {3, {}, W(60, A, 0, 3, 0x004F), 0, {effect_dynamic_adjust}},
        {3, {}, W(60, A, 2, 3, 0x004F), 0, {}},
        {5, {}, W(60, A, 0, 7, 0x0041), 0, {}},
        {3, {}, W(60, A, 15, 6, 0x000F), 0, {effect_dynamic_adjust}},  // pop SP
        {3, {}, W(60, A, 15, 10, 0x004F), 0, {effect_dynamic_adjust}}, // SP = M[FP + r2]
        // Versions 3-5, typeB: pushm <FP(=SP), r0>, SP = SP + 0x2 and its popm;
        // on version 4 regC 2 is 8 address units.
        {3, {}, W(60, B, 2, 0, 0x0005), 0, {.kind = effect_stack_adjust, .words = 2, .units = 2}},
        {3, {}, W(60, B, 2, 4, 0x0005), 0, {.kind = effect_stack_adjust, .words = -2, .units = -2}},
        {4, {}, W(60, B, 2, 0, 0x0005), 0, {.kind = effect_stack_adjust, .words = 2, .units = 8}},
        {4, {}, W(60, B, 0, 6, 0x8000), 0, {effect_dynamic_adjust}}, // popm <SP>
        {4, {}, W(60, B, 0, 2, 0x8000), 0, {.kind = effect_stack_adjust, .words = 1}},
        {3, {}, W(60, B, 0, 3, 0xFFFC), 0, {.kind = effect_stack_adjust, .units = -4}},
        {3,
         {0xFD000001},
         W(60, B, 0, 3, 0x0000),
         0,
         {.kind = effect_stack_adjust, .units = 0x10000}},
        {3, {}, W(60, B, 2, 3, 0x0004), 0, {}}, // r0 = SP + 4
        {3,
         {},
         W(60, B, 2, 15, 0x0004),
         0,
         {.kind = effect_stack_adjust, .words = 1}},                   // push r0 + 4
        {3, {}, W(60, B, 15, 10, 0x8004), 0, {effect_dynamic_adjust}}, // SP = M[SP + 0x4]
        // Brevo: SP adjustment 0x4C45 is +5 words (20 units on version 4, 5
        // on 5); 0x1C4A pushes list indices 0-2; 0x4CD8 jumps through rLink;
        // 0x4CD0 calls through it; 0x4E05 at 0x200 calls 0x20B, mark dropped.
        {4, {}, 0x4C45, 0, {.kind = effect_stack_adjust, .units = 20}, brevomode_insn_set},
        {5, {}, 0x4C45, 0, {.kind = effect_stack_adjust, .units = 5}, brevomode_insn_set},
        {5, {}, 0x4C7F, 0, {.kind = effect_stack_adjust, .units = -1}, brevomode_insn_set},
        {4, {}, 0x1C4A, 0, {.kind = effect_stack_adjust, .words = 3}, brevomode_insn_set},
        {4, {}, 0x4CD8, 0, {effect_return}, brevomode_insn_set},
        {4, {}, 0x4CD0, 0, {.kind = effect_indirect_call, .reg = 13}, brevomode_insn_set},
        {5, {}, 0x4E05, 0x200, {effect_call, false, true, 0x20A}, brevomode_insn_set},
        {4, {}, 0x6005, 0x100, {effect_jump, true, true, 0x10A}, brevomode_insn_set},
        {4, {0xF923}, 0xE05A, 0, {.kind = effect_stack_adjust, .words = 1}, brevomode_insn_set},
    };
    for (const Row &r : rows) {
        const VeldisasmEffect e = effect(r.arch, r.prefixes, r.word, r.address, r.set);
        EXPECT_TRUE(same(e, r.want)) << "version " << r.arch << " word " << std::hex << r.word
                                     << ": got " << show(e) << ", want " << show(r.want);
    }
    VeldisasmResult res;
    effect(4, {}, 0xF0AB, 0, brevomode_insn_set, &res);
    EXPECT_EQ(res, veldisasm_prefix);
    effect(3, {}, 0xFD000001, 0, amplamode_insn_set, &res);
    EXPECT_EQ(res, veldisasm_prefix);
    effect(4, {}, 0x4800, 0, brevomode_insn_set, &res);
    EXPECT_EQ(res, veldisasm_internal_error);
    effect(3, {}, 0x4800, 0, brevomode_insn_set, &res);
    EXPECT_EQ(res, veldisasm_internal_error);
}

// ---------------------------------------------------------------------------
// Effect read back from the printed text.

bool is_register(const std::string &s) {
    static const char *const names[] = {"Null", "rMAC", "rLink", "rFlags", "rIntLink", "rMACB"};
    for (const char *n : names)
        if (s == n)
            return true;
    return s.size() >= 2 && s[0] == 'r' && isdigit(static_cast<unsigned char>(s[1]));
}

bool starts(const std::string &s, const char *p) {
    return s.rfind(p, 0) == 0;
}

// Text up to the first ", " outside <...> (parallel accesses follow it).
std::string head(const std::string &s) {
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        depth += s[i] == '<' ? 1 : s[i] == '>' ? -1 : 0;
        if (depth == 0 && s.compare(i, 2, ", ") == 0)
            return s.substr(0, i);
    }
    return s;
}

int list_count(const std::string &s, bool &names_sp) {
    const size_t a = s.find('<'), b = s.find('>');
    const std::string inner = s.substr(a + 1, b - a - 1);
    names_sp = (", " + inner + ",").find(", SP,") != std::string::npos;
    if (inner.empty())
        return 0;
    int n = 1;
    for (char c : inner)
        n += c == ',';
    return n;
}

Expect from_text(std::string t) {
    Expect x;
    if (!t.empty() && t.back() == ';')
        t.pop_back();
    if (starts(t, "if ")) {
        x.conditional = true;
        t = t.substr(t.find(' ', 3) + 1);
    }
    auto branch = [&](VeldisasmEffectKind direct, VeldisasmEffectKind indirect, size_t skip) {
        std::string op = head(t.substr(skip));
        if (op == "rLink" && direct == effect_jump) {
            x.kind = effect_return; // what versions 3-5 print as rts
            return;
        }
        if (is_register(op)) {
            x.kind = indirect;
            static const char *const bank1[] = {"Null", "rMAC",  "r0",     "r1", "r2", "r3",
                                                "r4",   "r5",    "r6",     "r7", "r8", "r9",
                                                "r10",  "rLink", "rFlags", ""};
            for (int i = 0; i < 15; ++i)
                if (op == bank1[i])
                    x.reg = uint8_t(i);
            if (op == "rIntLink" || op == "rMACB")
                x.reg = 15;
            return;
        }
        x.kind = direct;
        if (starts(op, "(m) "))
            op = op.substr(4);
        if (op[0] == '.')
            return;
        x.has_target = true;
        x.target = uint32_t(std::stoul(op, nullptr, 0));
    };
    if (starts(t, "call ")) {
        branch(effect_call, effect_indirect_call, 5);
    } else if (starts(t, "jump ")) {
        branch(effect_jump, effect_indirect_jump, 5);
    } else if (head(t) == "rts") {
        x.kind = effect_return;
    } else if (head(t) == "rti") {
        x.kind = effect_interrupt_return;
    } else if (starts(t, "pushm ")) {
        bool sp;
        x.kind = effect_stack_adjust;
        x.words = list_count(t, sp);
        const size_t at = t.find("SP = SP + 0x");
        if (at != std::string::npos)
            x.units = int32_t(std::stol(t.substr(at + 10), nullptr, 16));
    } else if (t.find("popm ") != std::string::npos) {
        bool sp;
        const int n = list_count(t, sp);
        if (sp) {
            x.kind = effect_dynamic_adjust;
            return x;
        }
        x.kind = effect_stack_adjust;
        x.words = -n;
        if (starts(t, "SP = SP - 0x"))
            x.units = -int32_t(std::stol(t.substr(10), nullptr, 16));
    } else if (starts(t, "push ")) {
        x.kind = effect_stack_adjust;
        x.words = 1;
    } else if (starts(t, "pop ")) {
        x.kind = head(t) == "pop SP" ? effect_dynamic_adjust : effect_stack_adjust;
        x.words = x.kind == effect_stack_adjust ? -1 : 0;
    } else if (starts(t, "SP = SP + ")) {
        const std::string k = head(t.substr(10));
        if (is_register(k)) {
            x.kind = effect_dynamic_adjust;
        } else {
            x.kind = effect_stack_adjust;
            x.units = int32_t(std::stol(k));
        }
    } else if (starts(t, "SP = M[")) {
        x.kind = effect_dynamic_adjust;
    }
    // Only jumps, calls, returns and SP changes carry a condition here.
    if (x.kind == effect_none)
        x.conditional = false;
    return x;
}

// Random words of every version (stack and branch opcodes favoured, a prefix
// word now and then) and random Brevo units with up to three prefix units:
// the effect must say what the text says.
TEST(DecoderEffect, AgreesWithPrintedText) {
    std::mt19937 rng(20261214);
    int checked = 0, moving = 0;
    for (int arch = 1; arch <= 5; ++arch) {
        for (int brevo = 0; brevo <= (arch >= 4 ? 1 : 0); ++brevo) {
            for (int i = 0; i < 60000; ++i) {
                std::vector<uint32_t> prefixes;
                uint32_t word = rng();
                uint32_t address = rng() & 0xFFFFFC;
                VeldisasmInstructionSet set = amplamode_insn_set;
                if (brevo) {
                    set = brevomode_insn_set;
                    word &= 0xFFFF;
                    for (uint32_t n = rng() % 4; n > 0; --n)
                        prefixes.push_back(0xF000 | (rng() & 0xFFF));
                    if (word >= 0xF000)
                        word &= 0xEFFF;
                } else {
                    static const uint32_t favoured[] = {55, 56, 60};
                    if (rng() % 4 != 0)
                        word = (word & 0x03FFFFFF) | favoured[rng() % 3] << 26;
                    if ((word >> 24) == 0xFD)
                        word ^= 0x01000000;
                    if (rng() % 5 == 0)
                        prefixes.push_back(0xFD000000 | (rng() & 0xFFFFFF));
                }
                char buf[512];
                const VeldisasmResult rt =
                    veldisasm(address, prefixes.data(), uint32_t(prefixes.size()), word,
                              rev_of(arch), buf, sizeof buf, nullptr, nullptr, set);
                VeldisasmResult re;
                const VeldisasmEffect e = effect(arch, prefixes, word, address, set, &re);
                ASSERT_EQ(rt, re) << buf;
                if (rt != veldisasm_ok)
                    continue;
                const Expect want = from_text(buf);
                ++checked;
                moving += want.kind != effect_none;
                ASSERT_TRUE(same(e, want))
                    << "version " << arch << " word " << std::hex << word << " `" << buf
                    << "': got " << show(e) << ", want " << show(want);
            }
        }
    }
    // The sample must reach the forms under test, not only raw code.
    EXPECT_GT(moving, checked / 10);
}

} // namespace

} // namespace sextant
