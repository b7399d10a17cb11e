// A small assembler for fixtures: functions written as instruction lists,
// encoded by the instruction set's field tables (Ampla words on versions 1
// to 5, Brevo units on 4 and 5).  It knows only the forms the stack fixtures
// need: pushes and pops, register lists, SP adjustments, calls, jumps,
// returns and a filler.
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "tools/elfgen/elfgen.h"

namespace elfgen {
namespace {

// Thrown by the parsing and encoding helpers below; assemble() catches it in one place and hands
// `what` to its where() reporter, so a helper can abandon an instruction midway.
struct Fail {
    std::string what;
};

// Condition field value written when an instruction has no "if" prefix; condition() only ever
// returns 0 to 14, so a named condition never produces it.
constexpr uint32_t kAlways = 15;

// Packs an Ampla word: opcode in bits 31-26, type in 25-24, regC in 23-20, regA in 19-16 and the
// low 16 bits. Only the last three are masked, so callers keep opcodes below 64 and types at 0 to
// 2; W(60, A, 2, 2, 15) gives 0xF022000F.
uint32_t W(uint32_t opcode, uint32_t type, uint32_t regC, uint32_t regA, uint32_t low16) {
    return opcode << 26 | type << 24 | (regC & 15) << 20 | (regA & 15) << 16 | (low16 & 0xFFFF);
}
enum : uint32_t { A = 0, B = 1, C = 2 };

// Returns the name's index in the table, so "EQ" is 0 and "GE" is 10; matching is exact and
// case-sensitive, and any other text throws.
int condition(const std::string &t) {
    static const char *const names[] = {"EQ", "NE", "C",  "NC", "NEG", "POS", "V",      "NV",
                                        "HI", "LS", "GE", "LT", "GT",  "LE",  "USERDEF"};
    for (int i = 0; i < 15; ++i)
        if (t == names[i])
            return i;
    throw Fail{"unknown condition `" + t + "'"};
}

// bank1 register numbers; FP only in register lists (bit 0 of bank 0).
int reg(const std::string &t, unsigned version, bool fp_allowed = false) {
    // Fixed names come first; "r0" to "r10" map to 2 to 12 below, so "r3" gives 5, and number 15
    // answers to a different name depending on the version.
    if (t == "Null")
        return 0;
    if (t == "rMAC")
        return 1;
    if (t == "rLink")
        return 13;
    if (t == "rFlags")
        return 14;
    if (t == (version <= 2 ? "rIntLink" : "rMACB"))
        return 15;
    if (fp_allowed && t == "FP")
        return 0;
    // The text after 'r' must be a decimal number and nothing else: "r1x" leaves `end` on 'x' and
    // "r11" is out of range, so both reach the throw.
    if (t.size() >= 2 && t[0] == 'r' && std::isdigit(static_cast<unsigned char>(t[1]))) {
        char *end = nullptr;
        const long n = strtol(t.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 0 && n <= 10)
            return int(n) + 2;
    }
    throw Fail{"unknown register `" + t + "'"};
}

// Probes reg() without fp_allowed, so "FP" is not a register here; size() and encode() both use it
// to choose between register and immediate or label forms, which keeps their unit counts in step.
bool is_register(const std::string &t, unsigned version) {
    try {
        reg(t, version);
        return true;
    } catch (const Fail &) {
        return false;
    }
}

// Base 0 accepts decimal, "0x" hex and leading-zero octal; empty text or any trailing character,
// as in "12k", is rejected.
long long integer(const std::string &t) {
    char *end = nullptr;
    const long long v = strtoll(t.c_str(), &end, 0);
    if (t.empty() || *end)
        throw Fail{"`" + t + "' is not a number"};
    return v;
}

// A function or label position: `address` is in the section's address units, and `brevo` records
// whether the code there is Brevo, which sets bit 0 of relative Brevo and far targets and rules
// out near Ampla branches on versions 4 and 5.
struct Label {
    uint64_t address;
    bool brevo;
};

// One instruction, split into words: an optional condition, the mnemonic and
// its operands.
struct Insn {
    int cond = kAlways;
    std::string op;
    std::vector<std::string> args;
};

// Splits on whitespace: "if NE jump loop" gives cond 1, op "jump" and args {"loop"}. A lone "if"
// becomes the mnemonic, and blank text or just "if EQ" throws.
Insn split(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    Insn i;
    size_t k = 0;
    if (w.size() >= 2 && w[0] == "if") {
        i.cond = condition(w[1]);
        k = 2;
    }
    if (k >= w.size())
        throw Fail{"an empty instruction"};
    i.op = w[k];
    i.args.assign(w.begin() + long(k) + 1, w.end());
    return i;
}

// Encodes one section's code. size() and encode() must agree for every instruction, since pass 1
// lays out addresses from size() and pass 2 compares encode()'s output count against it.
class Assembler {
  public:
    explicit Assembler(const Code &code) : c_(code) {
        if (c_.version < 1 || c_.version > 5)
            throw Fail{"version must be 1 to 5"};
        if (c_.brevo && c_.version < 4)
            throw Fail{"Brevo code needs version 4 or 5"};
    }

    // Address units of one Ampla word or Brevo unit: program memory of
    // versions 4 and 5 counts octets, older versions count words.
    uint64_t step() const { return c_.brevo ? 2 : c_.version >= 4 ? 4 : 1; }

    // Instruction words or units `text` needs (the same in both passes).
    unsigned size(const std::string &text) const {
        // A word ending in ':' is a label and takes no space; split() never returns an empty op,
        // so back() always has a character to read.
        const Insn i = split(text);
        if (i.op.back() == ':')
            return 0;
        // These are exactly the Brevo forms encode() writes as one unit: nop, word, an
        // unconditional rts and an immediate SP adjustment; every other form uses a prefix unit or
        // emit_typeA.
        if (c_.brevo) {
            if (i.op == "nop" || i.op == "word" || (i.op == "rts" && i.cond == int(kAlways)) ||
                (i.op == "sp" && !i.args.empty() && !is_register(i.args[0], c_.version)))
                return 1;
            return 2; // a prefix unit and the unit
        }
        return (i.op == "call.far" || i.op == "jump.far") ? 2 : 1;
    }

    // Appends the words of one instruction placed at `at` (address units) to `out`, resolving
    // label operands through `labels`; labels themselves emit nothing.
    void encode(const std::string &text, uint64_t at, const std::map<std::string, Label> &labels,
                std::vector<uint32_t> &out) const {
        const Insn i = split(text);
        if (i.op.back() == ':')
            return;
        const unsigned v = c_.version;
        auto arg = [&](size_t k) -> const std::string & {
            if (k >= i.args.size())
                throw Fail{"`" + i.op + "' needs more operands"};
            return i.args[k];
        };
        auto no_cond = [&] {
            if (i.cond != int(kAlways))
                throw Fail{"`" + i.op + "' takes no condition"};
        };
        auto typeA = [&](uint32_t w) { emit_typeA(w, out); };
        if (i.op == "nop") {
            no_cond();
            if (c_.brevo)
                out.push_back(0x0000); // Null = Null + Null
            else
                out.push_back(W(0, A, 2, 2, kAlways)); // r0 = r0 + Null
        } else if (i.op == "word") {
            no_cond();
            // Truncated to 32 bits; in Brevo code put() then writes only the low 16 bits.
            out.push_back(uint32_t(integer(arg(0))));
        } else if (i.op == "push" || i.op == "pop") {
            // The register goes in regC and the condition in the low field, so push and pop may be
            // conditional.
            const int r = reg(arg(0), v);
            const bool push = i.op == "push";
            // Versions 1-2: regA 1 pushes, 0 pops (bank 0); later versions:
            // pushpop (bits 19-18) 0 pushes, 1 pops.
            const uint32_t regA = v <= 2 ? (push ? 1 : 0) : (push ? 0 : 4);
            typeA(W(60, A, r, regA, uint32_t(i.cond)));
        } else if (i.op == "pushm" || i.op == "popm") {
            no_cond();
            if (v <= 2)
                throw Fail{"register lists need version 3 or later"};
            // "+N" operands set the SP adjustment, the last one winning; every other operand sets
            // bit reg() of the list, FP as bit 0. "pushm r0 rLink +2" gives list 0x2004 and adjust
            // 2.
            uint32_t list = 0, adjust = 0;
            for (const std::string &t : i.args) {
                // A negative "+N" converts to a large unsigned value and so fails the range checks
                // below.
                if (t[0] == '+')
                    adjust = uint32_t(integer(t.substr(1)));
                else
                    list |= 1u << reg(t, v, true);
            }
            const bool push = i.op == "pushm";
            if (!c_.brevo) {
                if (adjust > 15)
                    throw Fail{"a register list adjusts SP by 0 to 15 words"};
                out.push_back(W(60, B, adjust, push ? 0 : 4, list));
            } else {
                // One prefix unit carries list bits 15-4; the adjustment is
                // counted in fours of words.
                if (adjust % 4 || adjust > 12)
                    throw Fail{"a Brevo register list adjusts SP by 0, 4, 8 or 12 words"};
                // Example: pushm with list 0x2004 and adjust 8 becomes the prefix 0xF200 and the
                // unit 0xE244.
                out.push_back(0xF000 | (list >> 4));
                out.push_back(0xE000 | (adjust / 4) << 8 | (push ? 0x40 : 0x60) | (list & 0xF));
            }
        } else if (i.op == "sp") {
            if (v <= 2)
                throw Fail{"SP adjustments need version 3 or later"};
            // The register form may carry a condition and returns before no_cond(): regA 3 selects
            // SP, and the low field holds the register number above the condition, so register 5
            // unconditionally gives 0x5F.
            if (is_register(arg(0), v)) {
                typeA(W(60, A, 0, 3, uint32_t(reg(arg(0), v)) << 4 | uint32_t(i.cond)));
                return;
            }
            no_cond();
            const long long k = integer(arg(0));
            if (!c_.brevo) {
                if (k < -32768 || k > 32767)
                    throw Fail{"SP adjustment out of range"};
                // A signed 16-bit count, so -4 is stored as 0xFFFC.
                out.push_back(W(60, B, 0, 3, uint32_t(k) & 0xFFFF));
            } else {
                // Six signed bits, in words of 4 units on version 4.
                const long long unit = v == 4 ? 4 : 1;
                // On version 4 the count must divide by 4: -8 becomes -2 and the unit 0x4C7E,
                // while -6 leaves a remainder and throws; version 5 stores the count itself.
                if (k % unit || k / unit < -32 || k / unit > 31)
                    throw Fail{"SP adjustment out of range for a Brevo unit"};
                out.push_back(0x4C40 | (uint32_t(k / unit) & 0x3F));
            }
        } else if (i.op == "rts" || i.op == "rti") {
            const bool rti = i.op == "rti";
            // Versions 1 and 2 use a type C word with the condition in regC; later versions build
            // a typeA word with regA 13 or 14, except the unconditional Brevo rts, which size()
            // also counts as one unit.
            if (v <= 2) {
                out.push_back(W(rti ? 56 : 55, C, uint32_t(i.cond), 0, 0));
            } else if (c_.brevo && !rti && i.cond == int(kAlways)) {
                out.push_back(0x4CD8); // jump through rLink
            } else {
                typeA(W(55, A, 0, rti ? 14 : 13, uint32_t(i.cond)));
            }
        } else if (i.op == "call" || i.op == "jump" || i.op == "call.far" || i.op == "jump.far") {
            // "call" and "jump" have four letters and their ".far" forms eight, so length alone
            // tells them apart.
            const bool call = i.op[0] == 'c';
            const bool far = i.op.size() > 5;
            const uint32_t opcode = call ? 56 : 55;
            // Only near forms accept a register; a register name given to a far form is looked up
            // as a label and fails.
            if (!far && is_register(arg(0), v)) {
                typeA(W(opcode, A, 0, uint32_t(reg(arg(0), v)), uint32_t(i.cond)));
                return;
            }
            // In pass 2 `labels` is the section's own view, in which its local functions override
            // shared names.
            auto it = labels.find(arg(0));
            if (it == labels.end())
                throw Fail{"no function or label `" + arg(0) + "'"};
            const uint64_t target = it->second.address;
            if (c_.brevo) {
                if (far)
                    throw Fail{"Brevo calls and jumps reach far already"};
                // Relative to the first unit; bit 0 marks a Brevo target.
                const int64_t d = int64_t(target) - int64_t(at) + (it->second.brevo ? 1 : 0);
                if (call) {
                    no_cond();
                    if (d < -(1 << 20) || d >= (1 << 20))
                        throw Fail{"call out of reach"};
                    // The 21-bit offset splits into bits 20-9 in the prefix, 8-5 at unit bits 11-8
                    // and 4-0 at the bottom; d = 257 gives 0xF000 and 0xE821.
                    const uint32_t x = uint32_t(d) & 0x1FFFFF;
                    out.push_back(0xF000 | (x >> 9));
                    out.push_back(0xE000 | ((x >> 5) & 0xF) << 8 | 0x20 | (x & 0x1F));
                } else {
                    // Jumps keep the condition in the prefix's low four bits, leaving 19 offset
                    // bits: 18-11 in the prefix, 10-7 and 6-0 in the unit.
                    if (d < -(1 << 18) || d >= (1 << 18))
                        throw Fail{"jump out of reach"};
                    const uint32_t x = uint32_t(d) & 0x7FFFF;
                    out.push_back(0xF000 | (x >> 11) << 4 | uint32_t(i.cond));
                    out.push_back(0xE000 | ((x >> 7) & 0xF) << 8 | 0x80 | (x & 0x7F));
                }
                return;
            }
            if (far) {
                // With a prefix word the target is absolute on every version;
                // bit 0 marks a Brevo target.
                const uint64_t t = target | (it->second.brevo ? 1 : 0);
                // The prefix carries target bits 39-16 and the word bits 15-0: target 0x12340
                // gives 0xFD000001 and a word whose low field is 0x2340, with the condition in
                // regC.
                out.push_back(0xFD000000 | (uint32_t(t >> 16) & 0xFFFFFF));
                out.push_back(W(opcode, B, uint32_t(i.cond), 0, uint32_t(t) & 0xFFFF));
                return;
            }
            uint32_t k16;
            // Versions 1 and 2 hold an absolute target below 0x8000; later versions hold a signed
            // offset from this word, counted in words on 4 and 5 because their addresses count
            // octets: at 0x100, target 0x80 gives -32, stored as 0xFFE0.
            if (v <= 2) {
                if (target >= 0x8000)
                    throw Fail{"target above 0x7fff: write " + i.op + ".far"};
                k16 = uint32_t(target);
            } else {
                int64_t d = int64_t(target) - int64_t(at);
                if (v >= 4) {
                    if (d % 4 || it->second.brevo)
                        throw Fail{"a Brevo target or one not word-aligned: write " + i.op +
                                   ".far"};
                    d /= 4;
                }
                if (d < -32768 || d > 32767)
                    throw Fail{"target out of reach: write " + i.op + ".far"};
                k16 = uint32_t(d) & 0xFFFF;
            }
            out.push_back(W(opcode, B, uint32_t(i.cond), 0, k16));
        } else {
            throw Fail{"unknown instruction `" + i.op + "'"};
        }
    }

  private:
    // A typeA Ampla word with no memory access; in Brevo code, carried by a
    // prefix unit (bits 19-16 and 7-0) and a unit (bits 31-20).
    void emit_typeA(uint32_t w, std::vector<uint32_t> &out) const {
        // Every typeA word built in encode() keeps its low field below 0x100 (a condition, or a
        // register number shifted by 4 plus a condition), so dropping bits 15-8 loses nothing;
        // push r3 on version 3, 0xF050000F, becomes 0xF00F and 0xCF05.
        if (!c_.brevo) {
            out.push_back(w);
            return;
        }
        out.push_back(0xF000 | ((w >> 16) & 0xF) << 8 | (w & 0xFF));
        out.push_back(0xC000 | (w >> 20));
    }

    const Code &c_;
};

// Writes the low `octets` octets of v: 0x1234 in two octets is 12 34 big-endian and 34 12
// little-endian.
void put(Bytes &b, uint32_t v, unsigned octets, bool big) {
    for (unsigned i = 0; i < octets; ++i) {
        const unsigned shift = 8 * (big ? octets - 1 - i : i);
        b.push_back(static_cast<unsigned char>(v >> shift));
    }
}

} // namespace

// Pass 1 gives every function and label an address from size(); pass 2 encodes with those
// addresses into each code section's content; only when both succeed are function symbols
// appended, value and size in address units.
bool assemble(ElfFile &file, std::string &error, int *error_line) {
    // `labels` is shared by all sections, `own` holds each section's local functions, and
    // `local_names` every name defined locally anywhere, which no global function or label may
    // reuse.
    std::map<std::string, Label> labels;                       // seen from every section
    std::map<const Section *, std::map<std::string, Label>> own; // local functions
    std::set<std::string> local_names;
    // Pass 1: addresses of functions and labels.
    struct Placed {
        Section *sec;
        const CodeFunction *fn;
        uint64_t start, end;
    };
    std::vector<Placed> placed;
    const CodeFunction *fn = nullptr;
    size_t insn = 0;
    // Builds the error from the current function and, when insn indexes one, its instruction and
    // source line (0 otherwise); returns false so callers can return its result.
    auto where = [&](const std::string &what) {
        error = fn ? "function '" + fn->name + "'" +
                         (insn < fn->insns.size() ? ", `" + fn->insns[insn] + "'" : "") + ": " +
                         what
                   : what;
        if (error_line)
            *error_line = fn && insn < fn->lines.size() ? fn->lines[insn] : 0;
        return false;
    };
    try {
        for (Section &s : file.sections) {
            if (!s.code)
                continue;
            Assembler as(*s.code);
            uint64_t at = s.addr;
            for (const CodeFunction &f : s.code->functions) {
                fn = &f;
                // Pointing insn past the end keeps name errors from quoting an instruction.
                insn = f.insns.size();
                // Local functions of one name in two sections are static
                // namesakes of two files: each section calls its own.
                if (f.local) {
                    // A local name seen in one section stays in the shared map so any section can
                    // call it; once a second section defines it, it is erased there and each
                    // section reaches only its own through `own`.
                    if (!own[&s].emplace(f.name, Label{at, s.code->brevo}).second)
                        return where("a second function or label of this name");
                    if (local_names.contains(f.name))
                        labels.erase(f.name);
                    else if (!labels.emplace(f.name, Label{at, s.code->brevo}).second)
                        return where("a second function or label of this name");
                    local_names.insert(f.name);
                } else if (local_names.contains(f.name) ||
                           !labels.emplace(f.name, Label{at, s.code->brevo}).second) {
                    return where("a second function or label of this name");
                }
                const uint64_t start = at;
                for (insn = 0; insn < f.insns.size(); ++insn) {
                    const Insn i = split(f.insns[insn]);
                    // A label "name:" goes into the shared map only and clashes with any earlier
                    // function, label or local name.
                    if (i.op.back() == ':' &&
                        (local_names.contains(i.op.substr(0, i.op.size() - 1)) ||
                         !labels
                              .emplace(i.op.substr(0, i.op.size() - 1), Label{at, s.code->brevo})
                              .second))
                        return where("a second function or label of this name");
                    // For example "call.far x" on Ampla version 4 advances at by 2 * 4 = 8 octets.
                    at += as.size(f.insns[insn]) * as.step();
                }
                placed.push_back({&s, &f, start, at});
            }
        }
        // Pass 2: the words.
        for (Section &s : file.sections) {
            if (!s.code)
                continue;
            Assembler as(*s.code);
            s.content.clear();
            uint64_t at = s.addr;
            // The shared map with this section's locals laid over it, restoring local names erased
            // from the shared map.
            std::map<std::string, Label> seen = labels;
            for (const auto &[name, label] : own[&s])
                seen.insert_or_assign(name, label);
            for (const CodeFunction &f : s.code->functions) {
                fn = &f;
                for (insn = 0; insn < f.insns.size(); ++insn) {
                    std::vector<uint32_t> words;
                    as.encode(f.insns[insn], at, seen, words);
                    // A mismatch would shift every later address away from what pass 1 gave the
                    // labels.
                    if (words.size() != as.size(f.insns[insn]))
                        return where("internal: size changed between passes");
                    for (uint32_t w : words)
                        put(s.content, w, s.code->brevo ? 2 : 4, file.big_endian);
                    at += words.size() * as.step();
                }
            }
        }
    } catch (const Fail &f) {
        // Also reached when an Assembler constructor or split() throws during pass 1.
        return where(f.what);
    }
    fn = nullptr;
    for (const Placed &p : placed) {
        file.symtab = true;
        file.symbols.push_back({.name = p.fn->name,
                                .value = p.start,
                                .size = p.end - p.start,
                                .type = elf::STT_FUNC,
                                .binding = p.fn->local ? elf::STB_LOCAL : elf::STB_GLOBAL,
                                .section = p.sec->name});
    }
    return true;
}

} // namespace elfgen
