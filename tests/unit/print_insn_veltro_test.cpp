// Disassembler entry: instruction words read through disassemble_info in
// either byte order and word geometry, prefix collection, Brevo sections,
// failures, symbol lookup and its index, and the framework hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "disasm/print_insn_veltro.h"
#include "disasm/velsymindex.h"
#include "dsp/veltro_elf.h"

#ifdef SEXTANT_HAVE_ELFGEN
#include "tests/unit/veltro_fixture.h"
#endif

namespace sextant {

namespace {

int collect(void *stream, const char *fmt, ...) {
    char b[4096];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    static_cast<std::string *>(stream)->append(b);
    return n;
}

int collect_styled(void *stream, enum disassembler_style, const char *fmt, ...) {
    char b[4096];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    static_cast<std::string *>(stream)->append(b);
    return n;
}

// A code section in memory, as the disasm command presents it.
struct Target {
    std::string out;
    std::vector<bfd_byte> bytes;
    asection sec{};
    disassemble_info info{};

    Target(unsigned long mach, bfd_endian endian, unsigned opb, bfd_vma vma, bool brevo = false) {
        init_disassemble_info(&info, &out, collect, collect_styled);
        info.mach = mach;
        info.endian = endian;
        info.octets_per_byte = opb;
        info.buffer_vma = vma;
        sec.name = "code";
        sec.vma = vma;
        sec.flags = SEC_ALLOC | SEC_CODE | (brevo ? SEC_BREVO : 0);
        info.section = &sec;
    }
    // Appends a unit of `octets` octets in the target's byte order.
    void put(uint32_t value, unsigned octets) {
        for (unsigned i = 0; i < octets; ++i) {
            const unsigned shift = info.endian == BFD_ENDIAN_LITTLE ? 8 * i : 8 * (octets - 1 - i);
            bytes.push_back(bfd_byte(value >> shift));
        }
        info.buffer = bytes.data();
        info.buffer_length = bytes.size();
    }
    int run(bfd_vma address) {
        out.clear();
        return print_insn_veltro(address, &info);
    }
};

constexpr unsigned long v3_mach = 10, v4_mach = 23, v5_mach = 20;

TEST(PrintInsnVeltro, AmplaWordsInEitherByteOrder) {
    Target big(v3_mach, BFD_ENDIAN_BIG, 4, 0x10);
    big.put(0x00123456, 4);
    EXPECT_EQ(big.bytes[0], 0x00);
    EXPECT_EQ(big.run(0x10), 4);
    EXPECT_EQ(big.out, "if V rMAC = r0 + r3, r1 = M[I1,M0];");

    Target little(v4_mach, BFD_ENDIAN_LITTLE, 1, 0x80000000);
    little.put(0x00123456, 4);
    EXPECT_EQ(little.bytes[0], 0x56);
    EXPECT_EQ(little.run(0x80000000), 4);
    EXPECT_EQ(little.out, "if V rMAC = r0 + r3, r1 = M[I1,M0];");

    // Unknown byte order reads the first octet as the most significant.
    Target unknown(v3_mach, BFD_ENDIAN_BIG, 4, 0);
    unknown.put(0xF8000000, 4);
    unknown.info.endian = BFD_ENDIAN_UNKNOWN;
    EXPECT_EQ(unknown.run(0), 4);
    EXPECT_EQ(unknown.out, "velcode(f8000000);");
}

TEST(PrintInsnVeltro, PrefixWordAndFinalWordMakeOneLine) {
    // Word-addressed PM (4 octets per address unit): the final word is one
    // address unit after the prefix.
    Target v3(v3_mach, BFD_ENDIAN_BIG, 4, 0x100);
    v3.put(0xFD000001, 4);
    v3.put(0x01230002, 4);
    EXPECT_EQ(v3.run(0x100), 8);
    EXPECT_EQ(v3.out, "r0 = r1 + 65538;");
    // The same pair at the last address has no final word to read.
    EXPECT_EQ(v3.run(0x101), 4);
    EXPECT_EQ(v3.out, "r0 = r1 + 2;");

    // Octet-addressed PM: four address units further.
    Target v4(v4_mach, BFD_ENDIAN_LITTLE, 1, 0x80000100);
    v4.put(0xFD000001, 4);
    v4.put(0x01230002, 4);
    EXPECT_EQ(v4.run(0x80000100), 8);
    EXPECT_EQ(v4.out, "r0 = r1 + 65538;");

    // Relative branches are computed from the first word's address.
    Target jump(v3_mach, BFD_ENDIAN_BIG, 4, 0x200);
    jump.put(0xDDD0FFFE, 4);
    EXPECT_EQ(jump.run(0x200), 4);
    EXPECT_EQ(jump.out, "if LE jump 0x1fe;");
}

TEST(PrintInsnVeltro, BrevoSectionsReadSixteenBitUnits) {
    Target t(v4_mach, BFD_ENDIAN_LITTLE, 1, 0x80000100, true);
    for (uint32_t u : {0xF001u, 0xF002u, 0x2001u, 0x6005u, 0x4CD8u})
        t.put(u, 2);
    EXPECT_EQ(t.run(0x80000100), 6);
    EXPECT_EQ(t.out, "r0 = Null + 16385;");
    // The program counter seen by the expansion is the masked address.
    EXPECT_EQ(t.run(0x80000106), 2);
    EXPECT_EQ(t.out, "if EQ jump (m) 0x110;");
    EXPECT_EQ(t.run(0x80000108), 2);
    EXPECT_EQ(t.out, "rts;");

    Target v5(v5_mach, BFD_ENDIAN_LITTLE, 1, 0x80000000, true);
    v5.put(0x4C45, 2);
    EXPECT_EQ(v5.run(0x80000000), 2);
    EXPECT_EQ(v5.out, "SP = SP + 5;");
}

// The listing sizes its raw-word column from this bound before decoding, so
// no instruction may be read longer than it.  Chains of 0 to 7 prefixes
// (Ampla words 0xFD..., Brevo units 0xF..., and the chained Brevo form with
// its link unit 0xCFD0) are followed by an instruction.
TEST(PrintInsnVeltro, NothingIsReadLongerThanTheLongestInstruction) {
    for (bool brevo : {false, true}) {
        const unsigned most = veltro_longest_insn_octets(brevo);
        std::vector<std::vector<uint32_t>> chains;
        for (uint32_t k = 0; k <= 7; ++k)
            chains.emplace_back(k, brevo ? 0xF001u : 0xFD000001u);
        if (brevo)
            chains.push_back({0xF001, 0xF002, 0xCFD0, 0xF003, 0xF004});
        int longest = 0;
        for (const auto &chain : chains) {
            Target t(v4_mach, BFD_ENDIAN_LITTLE, 1, 0x80000100, brevo);
            for (uint32_t p : chain)
                t.put(p, brevo ? 2 : 4);
            t.put(brevo ? 0x2001u : 0x01230002u, brevo ? 2 : 4);
            const int consumed = t.run(0x80000100);
            EXPECT_LE(consumed, static_cast<int>(most))
                << (brevo ? "Brevo" : "Ampla") << " behind " << chain.size() << " prefixes";
            longest = std::max(longest, consumed);
        }
        // Ampla: one prefix word and the instruction reach the bound.
        if (!brevo) {
            EXPECT_EQ(longest, static_cast<int>(most));
        }
    }
}

TEST(PrintInsnVeltro, Failures) {
    // Unknown machine number: 0 and nothing printed.
    Target unknown(4, BFD_ENDIAN_BIG, 4, 0);
    unknown.put(0x00123456, 4);
    EXPECT_EQ(unknown.run(0), 0);
    EXPECT_EQ(unknown.out, "");
    unknown.info.mach = 0x10000000AUL; // not a revision, whatever its low bits
    EXPECT_EQ(unknown.run(0), 0);

    // Reads outside the section, also after a prefix word.
    Target t(v3_mach, BFD_ENDIAN_BIG, 4, 0x100);
    t.put(0xFD000001, 4);
    EXPECT_EQ(t.run(0x0FF), -1);
    EXPECT_EQ(t.run(0x100), -1);
    EXPECT_EQ(t.out, "");

    // Two Ampla prefix words.
    Target two(v3_mach, BFD_ENDIAN_BIG, 4, 0);
    for (uint32_t w : {0xFD000001u, 0xFD000002u, 0x01230002u})
        two.put(w, 4);
    EXPECT_EQ(two.run(0), -1);
    EXPECT_EQ(two.run(1), 8);

    // Brevo: four prefix units, six prefix units, and a unit of no form.
    Target b(v4_mach, BFD_ENDIAN_LITTLE, 1, 0, true);
    for (int i = 0; i < 6; ++i)
        b.put(0xF001, 2);
    b.put(0x2001, 2);
    b.put(0x4800, 2);
    EXPECT_EQ(b.run(0), -1);  // six prefix units
    EXPECT_EQ(b.run(4), -1);  // four
    EXPECT_EQ(b.run(6), 8);   // three
    EXPECT_EQ(b.run(14), -1); // 0x4800 fits no form
    EXPECT_EQ(b.out, "");

    // Brevo code on an architecture without it.
    Target v3b(v3_mach, BFD_ENDIAN_BIG, 1, 0, true);
    v3b.put(0x0123, 2);
    EXPECT_EQ(v3b.run(0), -1);
}

// The listing's direct decoder reads the section's contents itself; the
// framework's own buffer reader behind print_insn_veltro is the oracle.
// Every address of a section (and one before and past it) is decoded both
// ways.  The sections mix decodable words, prefix chains (also cut by the
// section's end), random words and a tail shorter than a word, in every
// geometry the listing meets: both byte orders, one or four octets per
// address unit, Ampla and Brevo code, and a record stop address.
TEST(PrintInsnVeltro, SectionDecoderAgreesWithTheRecordsReader) {
    struct Case {
        unsigned long mach;
        bfd_endian endian;
        unsigned opb;
        bfd_vma vma;
        bool brevo;
        bfd_vma stop; // the record's stop_vma (0: none)
    };
    const Case cases[] = {
        {v3_mach, BFD_ENDIAN_BIG, 4, 0x100, false, 0},
        {v4_mach, BFD_ENDIAN_LITTLE, 1, 0x80000000, false, 0},
        {v5_mach, BFD_ENDIAN_BIG, 1, 0x400, false, 0x440},
        {v4_mach, BFD_ENDIAN_LITTLE, 1, 0x80000100, true, 0},
        {v5_mach, BFD_ENDIAN_BIG, 1, 0x200, true, 0x230},
        {v3_mach, BFD_ENDIAN_BIG, 1, 0, true, 0}, // Brevo where it does not exist
    };
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const Case &c : cases)
        for (bool cut : {true, false}) {
            Target t(c.mach, c.endian, c.opb, c.vma, c.brevo);
            const unsigned octets = c.brevo ? 2 : 4;
            const uint32_t prefix = c.brevo ? 0xF001u : 0xFD000001u;
            const uint32_t known[] = {c.brevo ? 0x2001u : 0x01230002u,
                                      c.brevo ? 0x4C45u : 0x00123456u};
            for (int i = 0; i < 40; ++i) {
                const uint32_t r = next() >> 8;
                switch (r % 4) {
                case 0:
                    t.put(prefix, octets);
                    break;
                case 1:
                    t.put(known[r & 1], octets);
                    break;
                default:
                    t.put(c.brevo ? r & 0xFFFF : next(), octets);
                    break;
                }
            }
            if (cut) {
                t.put(prefix, octets);   // a chain that the section's end cuts
                t.bytes.push_back(0xFD); // and a tail shorter than a word
            } else {
                t.put(known[0], octets); // an instruction that ends the section
            }
            t.info.buffer = t.bytes.data();
            t.info.buffer_length = t.bytes.size();
            t.info.stop_vma = c.stop;

            VeltroSectionDecoder direct;
            ASSERT_TRUE(direct.set_up(&t.info));
            const bfd_vma units = t.bytes.size() / c.opb;
            int decoded = 0;
            for (bfd_vma a = c.vma ? c.vma - 1 : 0; a <= c.vma + units + 1; ++a) {
                const int expected = t.run(a);
                std::string_view text;
                EXPECT_EQ(direct.decode(a, &text), expected) << "at 0x" << std::hex << a;
                EXPECT_EQ(text, expected > 0 ? t.out : "") << "at 0x" << std::hex << a;
                decoded += expected > 0;
            }
            // Each section decodes somewhere and fails somewhere (Brevo code
            // of version 3 nowhere).
            if (c.brevo && c.mach == v3_mach)
                EXPECT_EQ(decoded, 0);
            else
                EXPECT_GT(decoded, 10);
            EXPECT_LT(decoded, static_cast<int>(units) + 3);
        }

    // Another reader, or none, or no address unit size: not for it.
    Target t(v3_mach, BFD_ENDIAN_BIG, 4, 0x100);
    t.put(0x00123456, 4);
    VeltroSectionDecoder direct;
    EXPECT_TRUE(direct.set_up(&t.info));
    EXPECT_TRUE(direct.usable());
    t.info.read_memory_func = nullptr;
    EXPECT_FALSE(direct.set_up(&t.info));
    EXPECT_FALSE(direct.usable());
    t.info.read_memory_func = buffer_read_memory;
    t.info.octets_per_byte = 0;
    EXPECT_FALSE(direct.set_up(&t.info));
    EXPECT_FALSE(direct.set_up(nullptr));
    // An unknown machine: print_insn_veltro's 0 is kept out of the way too.
    Target unknown(4, BFD_ENDIAN_BIG, 4, 0);
    unknown.put(0x00123456, 4);
    EXPECT_FALSE(direct.set_up(&unknown.info));
}

// ---------------------------------------------------------------------------
// Symbols.

struct SymbolTable {
    // A fresh table may sit where a freed one was; start like a new record.
    SymbolTable() { veltro_getsym_reset(); }

    std::deque<asection> sections;
    std::deque<asymbol> symbols;
    std::vector<asymbol *> table;

    asection *section(flagword flags, bfd_vma vma) {
        asection s{};
        s.name = "s";
        s.flags = flags;
        s.vma = vma;
        sections.push_back(s);
        return &sections.back();
    }
    void add(const char *name, asection *sec, bfd_vma value) {
        asymbol s{};
        s.name = name;
        s.section = sec;
        s.value = value;
        symbols.push_back(s);
        table.push_back(&symbols.back());
    }
};

TEST(Getsym, RegionsMasksAndOrder) {
    SymbolTable st;
    asection *code = st.section(SEC_ALLOC | SEC_CODE, 0x80000000);
    asection *data = st.section(SEC_ALLOC, 0x01000000);
    asection *debug = st.section(SEC_DEBUGGING, 0);
    st.add("in_debug", debug, 0x10);
    st.add("near_code", code, 0x01000010); // agrees with 0x10 in the low 24 bits
    st.add("code_sym", code, 0x10);
    st.add("data_sym", data, 0x10);
    st.add("other_data", data, 0x20);
    st.add("exact_data", st.section(SEC_ALLOC, 0), 0x20);

    disassemble_info info{};
    info.symtab = st.table.data();
    info.symtab_size = int(st.table.size());
    // Code: masked to 31 bits; the exact match wins over the earlier 24-bit one.
    EXPECT_STREQ(getsym(veldisasm_code_region, 0x10, &info), "code_sym");
    EXPECT_STREQ(getsym(veldisasm_code_region, 0x80000010, &info), "code_sym");
    EXPECT_STREQ(getsym(veldisasm_code_region, 0x02000010, &info), "near_code");
    // Data: no exact match at 0x10, so the 24-bit rule finds 0x01000010.
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x10, &info), "data_sym");
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x01000020, &info), "other_data");
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x20, &info), "exact_data");
    EXPECT_EQ(getsym(veldisasm_data_region, 0x30, &info), nullptr);
    EXPECT_EQ(getsym(VeldisasmMemoryRegion(7), 0x10, &info), nullptr);
    info.symtab_size = 0;
    EXPECT_EQ(getsym(veldisasm_code_region, 0x10, &info), nullptr);
    // Only the first symtab_size entries count.
    info.symtab_size = 2;
    EXPECT_STREQ(getsym(veldisasm_code_region, 0x10, &info), "near_code");
}

TEST(Getsym, NamesOperandsOfDecodedInstructions) {
    SymbolTable st;
    st.add("loop_top", st.section(SEC_ALLOC | SEC_CODE, 0x80000000), 0x1FE);
    st.add("counter", st.section(SEC_ALLOC, 0), 0x40);
    Target t(v3_mach, BFD_ENDIAN_BIG, 4, 0x200);
    t.put(0xDDD0FFFE, 4);                      // if LE jump . - 2
    t.put(0x01200000u | (2u << 26) | 0x40, 4); // r0 = Null + M[0x40]
    t.info.symtab = st.table.data();
    t.info.symtab_size = int(st.table.size());
    EXPECT_EQ(t.run(0x200), 4);
    EXPECT_EQ(t.out, "if LE jump loop_top;");
    EXPECT_EQ(t.run(0x201), 4);
    EXPECT_EQ(t.out, "r0 = Null + M[counter];");
}

TEST(Getsym, LongNamesGrowTheOutputBuffer) {
    static const std::string name = "sym_" + std::string(3000, 'q');
    SymbolTable st;
    st.add(name.c_str(), st.section(SEC_ALLOC, 0), 0x40);
    Target t(v3_mach, BFD_ENDIAN_BIG, 4, 0);
    t.put(0x01200000u | (2u << 26) | 0x40, 4);
    t.info.symtab = st.table.data();
    t.info.symtab_size = int(st.table.size());
    EXPECT_EQ(t.run(0), 4);
    EXPECT_EQ(t.out, "r0 = Null + M[" + name + "];");
}

void print_reloc(bfd_vma address, disassemble_info *info) {
    info->fprintf_func(info->stream, "reloc_%s", "sym");
    info->fprintf_func(info->stream, "+0x%lx", static_cast<unsigned long>(address));
}

TEST(Getsym, RelocatedOperandsUseTheAddressPrinter) {
    SymbolTable st;
    st.add("plain", st.section(SEC_ALLOC, 0), 0x40);
    Target t(v3_mach, BFD_ENDIAN_BIG, 4, 0);
    t.put(0x01200000u | (2u << 26) | 0x40, 4);
    t.info.symtab = st.table.data();
    t.info.symtab_size = int(st.table.size());
    t.info.flags = 0x80000000ul;
    // No printer: no name, the address is printed.
    t.info.print_address_func = nullptr;
    EXPECT_EQ(t.run(0), 4);
    EXPECT_EQ(t.out, "r0 = Null + M[0x40];");
    t.info.print_address_func = print_reloc;
    EXPECT_EQ(t.run(0), 4);
    EXPECT_EQ(t.out, "r0 = Null + M[reloc_sym+0x40];");
    // The record's printer is restored afterwards.
    EXPECT_EQ(t.info.fprintf_func, collect);
    EXPECT_EQ(t.info.stream, &t.out);
    // Code addresses reach the printer unmasked.
    Target j(v4_mach, BFD_ENDIAN_LITTLE, 1, 0);
    j.put(0xFD008000, 4);
    j.put(0xDDF00010, 4);
    j.info.flags = 0x80000000ul;
    j.info.print_address_func = print_reloc;
    EXPECT_EQ(j.run(0), 8);
    EXPECT_EQ(j.out, "jump reloc_sym+0x80000010;");
}

TEST(Getsym, IndexAgreesWithScanOnCollidingTables) {
    // Many symbols sharing addresses, low 24 bits, and the code/data split;
    // the index must give exactly the scan's answers.  In the second table
    // every address fits 24 bits (the code section's bit 31 is masked), so
    // its 24-bit keys are its exact keys; in the first they differ.
    for (const bool narrow : {false, true}) {
        uint64_t s = 0x853C49E6748FEA9Bull;
        auto next = [&s] {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            return s;
        };
        SymbolTable st;
        std::vector<std::string> names;
        std::vector<asection *> secs = {st.section(SEC_ALLOC | SEC_CODE, 0x80000000),
                                        st.section(SEC_ALLOC | SEC_CODE, 0x00000000),
                                        st.section(SEC_ALLOC, 0x0),
                                        st.section(SEC_ALLOC, narrow ? 0x40 : 0x03000000),
                                        st.section(SEC_ALLOC, narrow ? 0x80 : 0x100000000ull),
                                        st.section(SEC_DEBUGGING, 0)};
        names.reserve(3000);
        for (int i = 0; i < 3000; ++i) {
            names.push_back("s" + std::to_string(i));
            const uint64_t r = next();
            // Addresses from a small pool so that exact and 24-bit collisions abound.
            const bfd_vma value = (r % 64) | (narrow ? 0 : ((r >> 8) % 4) << 24);
            st.add(names.back().c_str(), secs[(r >> 16) % secs.size()], value);
        }
        st.table.push_back(nullptr); // a hole in the table is skipped
        VeltroSymbolIndex index;
        index.build(st.table.data(), int(st.table.size()));
        // The same table handed over as entries rather than BFD symbols.
        const IndexedSymbolAt entry_at = [](const void *table, uint32_t i) {
            const asymbol *sym = static_cast<const SymbolTable *>(table)->table[i];
            return sym ? IndexedSymbol{sym->section->flags, sym->section->vma + sym->value,
                                       sym->name}
                       : IndexedSymbol{};
        };
        VeltroSymbolIndex external;
        external.build(entry_at, &st, uint32_t(st.table.size()));
        // Once more, answering from a buffer of names alone (copies, so that
        // a pointer into the table cannot pass for the right name).
        std::string buffer;
        std::vector<uint32_t> offsets;
        for (const asymbol *sym : st.table) {
            offsets.push_back(uint32_t(buffer.size()));
            buffer += sym ? sym->name : "";
            buffer += '\0';
        }
        VeltroSymbolIndex by_name;
        by_name.build(entry_at, &st, uint32_t(st.table.size()));
        by_name.keep_names(buffer.data(), offsets.data());
        // And keeping only a value per entry (here 2i + 7, so that a table
        // index cannot pass for it), the name asked of its source only when
        // a lookup finds the entry.
        struct Source {
            const std::string *buffer;
            const std::vector<uint32_t> *offsets;
            int asked = 0;
        } source{&buffer, &offsets};
        VeltroSymbolIndex on_demand;
        on_demand.build(entry_at, &st, uint32_t(st.table.size()));
        on_demand.name_on_demand([](const void *, uint32_t i) { return 2 * i + 7; },
                                 [](const void *src, uint32_t value) {
                                     auto *s = static_cast<Source *>(const_cast<void *>(src));
                                     ++s->asked;
                                     return s->buffer->data() + (*s->offsets)[(value - 7) / 2];
                                 },
                                 &source);
        int named = 0;
        for (uint32_t hi : {0u, 1u, 2u, 3u, 4u, 0x80u, 0x81u, 0x83u})
            for (uint32_t lo = 0; lo < 0xD0; ++lo)
                for (auto region : {veldisasm_code_region, veldisasm_data_region}) {
                    const uint32_t a = hi << 24 | lo;
                    const char *scan =
                        veltro_symbol_scan(st.table.data(), int(st.table.size()), region, a);
                    const char *fast = index.lookup(region, a);
                    ASSERT_EQ(scan == nullptr, fast == nullptr) << narrow << " " << a;
                    ASSERT_EQ(fast, external.lookup(region, a)) << narrow << " " << a;
                    const char *from_names = by_name.lookup(region, a);
                    ASSERT_EQ(scan == nullptr, from_names == nullptr) << narrow << " " << a;
                    const char *asked = on_demand.lookup(region, a);
                    ASSERT_EQ(scan == nullptr, asked == nullptr) << narrow << " " << a;
                    if (scan) {
                        ASSERT_STREQ(scan, fast) << narrow << " " << std::hex << a;
                        ASSERT_STREQ(scan, from_names) << narrow << " " << std::hex << a;
                        ASSERT_STREQ(scan, asked) << narrow << " " << std::hex << a;
                        ++named;
                    }
                }
        EXPECT_GT(named, 500) << narrow;
        // Asked once per name found, never for a lookup that finds none.
        EXPECT_EQ(source.asked, named) << narrow;
    }
}

TEST(Getsym, IndexFollowsTheTableInUse) {
    SymbolTable a, b;
    a.add("from_a", a.section(SEC_ALLOC, 0), 0x40);
    b.add("from_b", b.section(SEC_ALLOC, 0), 0x40);
    disassemble_info info{};
    info.symtab = a.table.data();
    info.symtab_size = 1;
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x40, &info), "from_a");
    info.symtab = b.table.data();
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x40, &info), "from_b");
    // Same array, first entry replaced in place.
    a.table[0] = b.table[0];
    info.symtab = a.table.data();
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x40, &info), "from_b");

    // A symbol moved in place inside a table: the stale entry is noticed.
    SymbolTable c;
    asection *data = c.section(SEC_ALLOC, 0);
    c.add("x", data, 0x10);
    c.add("y", data, 0x40);
    c.add("z", data, 0x50);
    info.symtab = c.table.data();
    info.symtab_size = 3;
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x40, &info), "y");
    c.symbols[1].value = 0x44;
    EXPECT_EQ(getsym(veldisasm_data_region, 0x40, &info), nullptr);
    EXPECT_STREQ(getsym(veldisasm_data_region, 0x44, &info), "y");
}

// ---------------------------------------------------------------------------
// Helpers and hooks.

TEST(VeltroSprintf, GrowsAndAppends) {
    VeltroSfile f;
    const std::string long_text(100, 'x');
    EXPECT_EQ(veltro_sprintf(&f, "%s", "ab"), 2);
    EXPECT_EQ(veltro_sprintf(&f, "%s|%d", long_text.c_str(), 42), 103);
    EXPECT_EQ(f.pos, 105u);
    EXPECT_GT(f.alloc, f.pos);
    EXPECT_EQ(std::string(f.buffer), "ab" + long_text + "|42");
    std::free(f.buffer);
}

TEST(VeltroHooks, SymbolValidity) {
    asymbol s{};
    EXPECT_FALSE(veltro_symbol_is_valid(nullptr, nullptr));
    EXPECT_FALSE(veltro_symbol_is_valid(&s, nullptr));
    for (const char *bad : {"", ".L12", "."}) {
        s.name = bad;
        EXPECT_FALSE(veltro_symbol_is_valid(&s, nullptr)) << bad;
    }
    for (const char *good : {"main", "_start", "a.b", "$dm.__Base"}) {
        s.name = good;
        EXPECT_TRUE(veltro_symbol_is_valid(&s, nullptr)) << good;
    }
}

TEST(VeltroHooks, InitForTarget) {
    disassemble_info info{};
    info.arch = static_cast<enum bfd_architecture>(bfd_arch_veltro);
    veltro_disassemble_init_for_target(&info);
    EXPECT_EQ(info.symbol_is_valid, veltro_symbol_is_valid);
    EXPECT_TRUE(info.disassembler_needs_relocs);

    disassemble_info other{};
    other.arch = bfd_arch_unknown;
    veltro_disassemble_init_for_target(&other);
    EXPECT_EQ(other.symbol_is_valid, nullptr);
    EXPECT_FALSE(other.disassembler_needs_relocs);
    veltro_disassemble_init_for_target(nullptr);
    EXPECT_EQ(veltro_disassembler(nullptr), nullptr);
}

#ifdef SEXTANT_HAVE_ELFGEN

// The whole road over a real file: recognition, section flags and geometry
// from the DSP layer, contents from BFD.
TEST(VeltroHooks, DisassemblesSectionsOfARealFile) {
    using namespace veltro_test;
    BfdPtr b = open_dsp(R"(
header: {data: little, flags: 0x217}
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x80000000, words: [0xFD000001, 0x01230002, 0xF8000000]}
  - {name: "brevo", flags: [ALLOC, EXECINSTR, BREVO], addr: 0x80001000, word_size: 2, words: [0xF001, 0xF002, 0x2001, 0x4CD8]}
symbols: [{name: main, value: 0x80000000, type: FUNC, section: "code|1"}]
)");
    ASSERT_TRUE(b);
    bfd *abfd = b.get();
    const disassembler_ftype fn = veltro_disassembler(abfd);
    ASSERT_EQ(fn, print_insn_veltro);

    std::string out;
    disassemble_info info;
    init_disassemble_info(&info, &out, collect, collect_styled);
    info.arch = static_cast<enum bfd_architecture>(veltro_get_arch(abfd));
    info.mach = veltro_get_mach(abfd);
    info.endian = BFD_ENDIAN_LITTLE;
    veltro_disassemble_init_for_target(&info);
    EXPECT_EQ(info.symbol_is_valid, veltro_symbol_is_valid);

    struct Expect {
        const char *section;
        std::vector<std::pair<int, std::string>> lines;
    } const expected[] = {
        {"code|1", {{8, "r0 = r1 + 65538;"}, {4, "velcode(f8000000);"}}},
        {"brevo", {{6, "r0 = Null + 16385;"}, {2, "rts;"}}},
    };
    for (const Expect &e : expected) {
        asection *sec = section(abfd, e.section);
        ASSERT_NE(sec, nullptr);
        std::vector<bfd_byte> contents(bfd_section_size(sec));
        ASSERT_TRUE(bfd_get_section_contents(abfd, sec, contents.data(), 0, contents.size()));
        info.buffer = contents.data();
        info.buffer_length = contents.size();
        info.buffer_vma = bfd_section_vma(sec);
        info.octets_per_byte = veltro_octets_per_byte(sec);
        info.section = sec;
        bfd_vma address = bfd_section_vma(sec);
        for (const auto &[octets, text] : e.lines) {
            out.clear();
            ASSERT_EQ(fn(address, &info), octets) << e.section;
            EXPECT_EQ(out, text);
            address += octets / info.octets_per_byte;
        }
    }
}

TEST(VeltroHooks, NoEntryForOtherFiles) {
    using namespace veltro_test;
    BfdPtr b = open_path(build_file(R"(
header: {machine: 386, data: little, flags: 0}
sections:
  - {name: .text, flags: [ALLOC, EXECINSTR], words: [1]}
)"));
    ASSERT_TRUE(b);
    EXPECT_FALSE(recognise(b.get()));
    EXPECT_EQ(veltro_disassembler(b.get()), nullptr);
}

#endif

} // namespace

} // namespace sextant
