// sextant-stack's model over generated images: random call trees with known
// frames, written by the fixture generator's assembler, read back through
// the decoder and checked against what the generator wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image/input_file.h"
#include "image/object_file.h"
#include "stack/analysis.h"
#include "stack/annotations.h"
#include "stack/read.h"
#include "stack/summary.h"
#include "tools/elfgen/elfgen.h"

namespace sextant {

namespace {

namespace fs = std::filesystem;

struct Isa {
    const char *name;
    uint32_t flags; // machine number in bits 0-7
    unsigned version;
    bool brevo;
    bool little;
    int64_t units_per_word;
};

constexpr Isa kIsas[] = {
    {"v2", 0x202, 2, false, false, 1},     {"v3", 0x20A, 3, false, false, 1},
    {"v4", 0x217, 4, false, true, 4},      {"v5", 0x219, 5, false, true, 1},
    {"v4 Brevo", 0x217, 4, true, true, 4}, {"v5 Brevo", 0x219, 5, true, true, 1},
};

// What the generator knows about each function it wrote.
struct Truth {
    int64_t frame = 0;
    std::vector<std::pair<uint32_t, int64_t>> calls; // callee, depth at the call
    bool indirect = false;                           // has a call through a register
};

struct Generated {
    elfgen::ElfFile elf;
    std::vector<Truth> truth;
};

// n functions; function i calls only functions after it, so the graph has
// no cycle.  Each body moves SP by pushes, register lists and adjustments,
// calls at whatever depth it has reached, undoes its moves in reverse and
// returns or tail-jumps.
Generated generate(const Isa &isa, uint32_t n, std::mt19937 &rng, bool with_indirect) {
    Generated g;
    g.elf.big_endian = !isa.little;
    g.elf.flags = isa.flags;
    g.elf.entry = 0x100;
    elfgen::Code code;
    code.version = isa.version;
    code.brevo = isa.brevo;
    g.truth.resize(n);
    auto pick = [&](uint32_t below) { return uint32_t(rng() % below); };
    static const char *const regs[] = {"r0", "r1", "r2", "r3", "r4", "r5", "rLink"};
    const int64_t w = isa.units_per_word;
    for (uint32_t i = 0; i < n; ++i) {
        Truth &t = g.truth[i];
        std::vector<std::string> body;
        std::vector<std::string> undo; // what restores SP, innermost last
        std::vector<int64_t> undo_units;
        int64_t running = 0;
        auto move = [&](const std::string &op, const std::string &back, int64_t units) {
            body.push_back(op);
            undo.push_back(back);
            undo_units.push_back(units);
            running += units;
            t.frame = std::max(t.frame, running);
        };
        const uint32_t steps = 1 + pick(6);
        for (uint32_t s = 0; s < steps; ++s) {
            const uint32_t kind = pick(5);
            if (kind == 0 || (isa.version <= 2 && kind <= 2)) {
                const char *r = regs[pick(7)];
                move(std::string("push ") + r, std::string("pop ") + r, w);
            } else if (kind == 1) {
                // A register list and an adjustment in words (fours in Brevo).
                std::string list;
                int64_t count = 0;
                for (const char *r : regs)
                    if (pick(2)) {
                        list += std::string(" ") + r;
                        ++count;
                    }
                const int64_t adjust = isa.brevo ? 4 * int64_t(pick(4)) : int64_t(pick(16));
                const std::string tail = list + " +" + std::to_string(adjust);
                move("pushm" + tail, "popm" + tail, (count + adjust) * w);
            } else if (kind == 2) {
                // Units; a Brevo unit holds six signed bits (of words on v4).
                int64_t k = isa.brevo ? (isa.version == 4 ? 4 * (1 + pick(31)) : 1 + pick(31))
                                      : 1 + pick(300);
                move("sp " + std::to_string(k), "sp " + std::to_string(-k), k);
            } else if (kind == 3 && i + 1 < n) {
                const uint32_t callee = i + 1 + pick(std::min<uint32_t>(n - i - 1, 8));
                const bool far = !isa.brevo && pick(3) == 0;
                body.push_back(std::string(far ? "call.far f" : "call f") + std::to_string(callee));
                t.calls.push_back({callee, running});
            } else if (kind == 4 && with_indirect && pick(4) == 0) {
                body.push_back("call r3");
                t.indirect = true;
            }
            // Sometimes undo the innermost move early.
            if (!undo.empty() && pick(3) == 0) {
                body.push_back(undo.back());
                running -= undo_units.back();
                undo.pop_back();
                undo_units.pop_back();
            }
        }
        while (!undo.empty()) {
            body.push_back(undo.back());
            undo.pop_back();
        }
        if (i + 1 < n && pick(4) == 0) {
            const uint32_t callee = i + 1 + pick(n - i - 1);
            body.push_back("jump f" + std::to_string(callee)); // a tail call at depth 0
            t.calls.push_back({callee, 0});
        } else {
            body.push_back("rts");
        }
        code.functions.push_back({"f" + std::to_string(i), body, false, {}});
    }
    elfgen::Section sec;
    sec.name = "code|1";
    sec.flags = elfgen::elf::SHF_ALLOC | elfgen::elf::SHF_EXECINSTR |
                (isa.brevo ? elfgen::elf::SHF_VELTRO_BREVO : 0);
    sec.addr = 0x100;
    sec.code = code;
    g.elf.sections.push_back(sec);
    return g;
}

fs::path write(const elfgen::ElfFile &in, const std::string &stem) {
    elfgen::ElfFile f = in;
    std::string error;
    EXPECT_TRUE(elfgen::assemble(f, error)) << error;
    elfgen::Bytes bytes;
    EXPECT_TRUE(elfgen::write_elf(f, bytes, error)) << error;
    const fs::path p = fs::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + ".elf");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

// Read by path, or (`open_first`) from a file the caller has open, as the
// report page reads it.
stack::Analysis analyse(const fs::path &p, const stack::Annotations &notes = {},
                        bool open_first = false) {
    stack::init_reading("stack_test");
    sextant::Expected<stack::Analysis> a = sextant::Error::message("not read");
    if (open_first) {
        sextant::Expected<sextant::InputFile> in = sextant::InputFile::open(p.string());
        EXPECT_TRUE(bool(in)) << (in ? "" : in.error().text());
        if (!in)
            return {};
        sextant::Member m(in->handle(), p.string(), "");
        sextant::Expected<sextant::ObjectFile> object = m.recognise();
        EXPECT_TRUE(bool(object)) << (object ? "" : object.error().text());
        if (!object)
            return {};
        a = stack::read_image(*object, "opened.elf");
        EXPECT_EQ(a ? a->file : "", "opened.elf");
    } else {
        a = stack::read_image(p.string());
    }
    EXPECT_TRUE(bool(a)) << (a ? "" : a.error().text());
    if (!a)
        return {};
    sextant::Status s = stack::analyse(*a, notes, {});
    EXPECT_TRUE(bool(s)) << (s ? "" : s.error().text());
    return std::move(*a);
}

TEST(StackModel, RandomCallTreesMatchTheGeneratorsBookkeeping) {
    std::mt19937 rng(27);
    for (const Isa &isa : kIsas) {
        for (int round = 0; round < 6; ++round) {
            const bool with_indirect = round % 2 == 1;
            const uint32_t n = 4 + uint32_t(rng() % 40);
            const Generated g = generate(isa, n, rng, with_indirect);
            const fs::path p = write(g.elf, "stack-tree");
            const stack::Analysis a = analyse(p, {}, round % 3 == 0);
            fs::remove(p);
            ASSERT_EQ(a.functions.size(), n) << isa.name;
            EXPECT_EQ(int64_t(a.units_per_word), isa.units_per_word);

            // Expected worst cases and knowledge, callees first (they come later).
            std::vector<int64_t> worst(n);
            std::vector<bool> known(n);
            std::vector<std::set<uint32_t>> callers(n);
            for (uint32_t i = n; i-- > 0;) {
                const Truth &t = g.truth[i];
                worst[i] = t.frame;
                known[i] = !t.indirect;
                for (const auto &[callee, depth] : t.calls) {
                    worst[i] = std::max(worst[i], depth + worst[callee]);
                    known[i] = known[i] && known[callee];
                    callers[callee].insert(i);
                }
            }
            for (uint32_t i = 0; i < n; ++i) {
                const stack::Function &f = a.functions[i];
                const std::string where = std::string(isa.name) + " " + f.name;
                ASSERT_EQ(f.name, "f" + std::to_string(i)) << where;
                EXPECT_EQ(f.frame, g.truth[i].frame) << where;
                EXPECT_EQ(f.worst, worst[i]) << where;
                EXPECT_EQ(f.worst_known, known[i]) << where;
                EXPECT_EQ(f.incomplete, g.truth[i].indirect) << where;
                EXPECT_FALSE(f.dynamic || f.unbalanced || f.unbounded || f.undecodable) << where;
                EXPECT_EQ(std::set<uint32_t>(f.callers.begin(), f.callers.end()), callers[i])
                    << where;
            }
            // Roots: the entry (f0) and every function no other one calls.
            std::set<uint32_t> roots;
            for (const stack::Root &r : a.roots)
                roots.insert(r.function);
            std::set<uint32_t> want{0};
            for (uint32_t i = 0; i < n; ++i)
                if (callers[i].empty())
                    want.insert(i);
            EXPECT_EQ(roots, want) << isa.name;
            // Each root's deepest path adds up to its worst case.
            for (const stack::Root &r : a.roots) {
                int64_t total = 0;
                for (const stack::PathStep &s : r.path)
                    total += s.depth;
                EXPECT_EQ(total, worst[r.function]) << isa.name << " root f" << r.function;
            }
            // The system: the deepest root (no handlers here).
            int64_t deepest = 0;
            bool all_known = true;
            for (uint32_t r : want) {
                deepest = std::max(deepest, worst[r]);
                all_known = all_known && known[r];
            }
            EXPECT_EQ(a.system.depth, deepest) << isa.name;
            EXPECT_EQ(a.system.known, all_known) << isa.name;
        }
    }
}

// Annotating every indirect site with a callee turns the unknowns known and
// adds the callee's depth at the site.
TEST(StackModel, AnnotatedIndirectCallsResolve) {
    elfgen::ElfFile f;
    f.flags = 0x20A;
    f.entry = 0x10;
    elfgen::Code code;
    code.version = 3;
    code.functions = {{"main", {"push rLink", "push r0", "call r3", "pop r0", "pop rLink", "rts"}},
                      {"deep", {"sp 20", "sp -20", "rts"}},
                      {"flat", {"rts"}}};
    elfgen::Section sec;
    sec.name = "code";
    sec.flags = elfgen::elf::SHF_ALLOC | elfgen::elf::SHF_EXECINSTR;
    sec.addr = 0x10;
    sec.code = code;
    f.sections.push_back(sec);
    const fs::path p = write(f, "stack-indirect");
    // main calls through r3 at depth 2 (two pushes); deep's frame is 20.
    struct Row {
        const char *yaml;
        bool known;
        int64_t worst;
    };
    const Row rows[] = {
        {"roots: []", false, 2},
        {"indirect_calls: [{function: main, callees: [flat]}]", true, 2},
        {"indirect_calls: [{function: main, callees: [flat, deep]}]", true, 22},
        {"indirect_calls: [{function: main, address: 0x12, callees: [deep]}]", true, 22},
        {"indirect_calls: [{function: main, address: 0x13, callees: [deep]}]", false, 2},
    };
    for (const Row &r : rows) {
        sextant::Expected<stack::Annotations> notes = stack::parse_annotations("a.yaml", r.yaml);
        ASSERT_TRUE(bool(notes)) << r.yaml;
        const stack::Analysis a = analyse(p, *notes);
        ASSERT_EQ(a.functions.size(), 3u);
        EXPECT_EQ(a.functions[0].worst_known, r.known) << r.yaml;
        EXPECT_EQ(a.functions[0].worst, r.worst) << r.yaml;
    }
    fs::remove(p);
}

// The annotations reader refuses what is not exactly its shape, naming the
// line and column.
TEST(StackAnnotations, StrictWithPositions) {
    struct Row {
        const char *text, *error; // error empty: accepted
    };
    const Row rows[] = {
        {"", ""},
        {"roots: [a, b]\ninterrupts:\n  t: {preempts: [u]}\n  u: {}\n", ""},
        {"interrupts:\n", ""},
        {"roots: a", "a.yaml:1:8: roots must be a list of function names"},
        {"roots: [a]\nroots: [b]", "a.yaml:2:1: key `roots' given twice in the annotations"},
        {"recursion: [{function: f}]", "a.yaml:1:13: a recursion needs max_depth"},
        {"recursion: [{function: f, max_depth: -1}]",
         "a.yaml:1:38: max_depth: `-1' is not a whole number from 1 to 1000000"},
        {"indirect_calls: [{function: f, callees: [g], address: 0x1g}]",
         "a.yaml:1:55: address: `0x1g' is not a whole number from 0 to 4294967295"},
        {"indirect_calls: [{callees: [g]}]", "a.yaml:1:18: an indirect call needs a function"},
        {"interrupts: {t: {preempt: [u]}}",
         "a.yaml:1:18: unknown key `preempt' in an interrupt handler (known: preempts)"},
        {"interrupts: [t]", "a.yaml:1:13: interrupts must be a mapping"},
        {"[1, 2]", "a.yaml:1:1: the annotations must be a mapping"},
    };
    for (const Row &r : rows) {
        sextant::Expected<stack::Annotations> a = stack::parse_annotations("a.yaml", r.text);
        if (!*r.error)
            EXPECT_TRUE(bool(a)) << r.text << ": " << (a ? "" : a.error().text());
        else
            EXPECT_EQ(a ? std::string("accepted") : a.error().text(), r.error) << r.text;
    }
}

} // namespace

namespace {

std::vector<std::tuple<std::string, int64_t, bool>>
roots_of(const std::vector<stack::RootDepth> &d) {
    std::vector<std::tuple<std::string, int64_t, bool>> out;
    for (const stack::RootDepth &r : d)
        out.emplace_back(r.name, r.words, r.known);
    return out;
}

} // namespace

// Two builds are walked for their stack comparison only when their code can
// differ.  Each variant below changes one thing of a random tree's image: a
// data symbol and section only (the code is the same), one instruction, one
// function's name, the entry.  Whatever is skipped, the figures that are
// worked out equal those of each image alone.
TEST(StackModel, BuildsAreWalkedOnlyWhenTheirCodeDiffers) {
    std::mt19937 rng(2027);
    stack::init_reading("stack_test");
    for (const Isa &isa : kIsas) {
        const Generated g = generate(isa, 12, rng, false);
        const fs::path base = write(g.elf, "stack-same-base");
        struct Variant {
            const char *what;
            bool same;
            void (*change)(elfgen::ElfFile &);
        };
        const Variant variants[] = {
            {"data only", true,
             [](elfgen::ElfFile &f) {
                 elfgen::Section d;
                 d.name = "dm|1";
                 d.flags = elfgen::elf::SHF_ALLOC | elfgen::elf::SHF_WRITE;
                 d.addr = 0x10;
                 d.content = {1, 2, 3, 4};
                 f.sections.push_back(d);
                 f.symbols.push_back({.name = "table",
                                      .value = 0x10,
                                      .size = 1,
                                      .type = elfgen::elf::STT_OBJECT,
                                      .section = "dm|1"});
             }},
            // f0 pushes once more first (and pops before it returns).
            {"one instruction", false,
             [](elfgen::ElfFile &f) {
                 auto &insns = f.sections[0].code->functions[0].insns;
                 insns.insert(insns.begin(), "push r0");
                 insns.insert(insns.end() - 1, "pop r0");
             }},
            // f5 renamed, and every call and jump to it.
            {"a name", false,
             [](elfgen::ElfFile &f) {
                 for (elfgen::CodeFunction &fn : f.sections[0].code->functions) {
                     if (fn.name == "f5")
                         fn.name = "renamed";
                     for (std::string &i : fn.insns)
                         if (i.size() > 3 && i.compare(i.size() - 3, 3, " f5") == 0)
                             i.replace(i.size() - 2, 2, "renamed");
                 }
             }},
            {"the entry", false, [](elfgen::ElfFile &f) { f.entry = 0; }},
        };
        for (const Variant &v : variants) {
            SCOPED_TRACE(std::string(isa.name) + ", " + v.what);
            elfgen::ElfFile changed = g.elf;
            v.change(changed);
            const fs::path other = write(changed, "stack-same-other");
            sextant::Expected<stack::Code> a = stack::load_code(base.string());
            sextant::Expected<stack::Code> b = stack::load_code(other.string());
            ASSERT_TRUE(a && b);
            EXPECT_EQ(v.same, a->same_as(*b));
            sextant::Expected<std::vector<stack::RootDepth>> alone_old =
                stack::root_depths_of(base.string(), "");
            sextant::Expected<std::vector<stack::RootDepth>> alone_new =
                stack::root_depths_of(other.string(), "");
            ASSERT_TRUE(alone_old && alone_new);
            for (const bool need_new : {false, true}) {
                sextant::Expected<stack::DepthPair> p =
                    stack::root_depths_of_pair(base.string(), other.string(), "", need_new);
                ASSERT_TRUE(p) << p.error().text();
                EXPECT_EQ(v.same, p->same_code);
                EXPECT_EQ(!v.same, p->old.has_value());
                ASSERT_EQ(!v.same || need_new, p->now.has_value());
                if (p->old) {
                    EXPECT_EQ(roots_of(*alone_old), roots_of(*p->old));
                }
                if (p->now) {
                    EXPECT_EQ(roots_of(*alone_new), roots_of(*p->now));
                }
            }
            // Skipping is sound only if the same code gives the same figures.
            if (v.same) {
                EXPECT_EQ(roots_of(*alone_old), roots_of(*alone_new));
            }
            fs::remove(other);
        }
        fs::remove(base);
    }
}

} // namespace sextant
