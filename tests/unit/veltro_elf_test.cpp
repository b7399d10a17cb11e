// The DSP's ELF rules: header recognition, section flags, octets per address
// unit, local labels, and the side record over BFD on real (generated) files,
// hostile ones included.
#include "dsp/veltro_elf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/veltro_archinfo.h"
#include "veltro_fixture.h"

namespace sextant {

namespace {

// Each case feeds e_machine and e_flags straight to the header check. From the rows, the low byte
// names the machine, with 0 falling back to 2. The next byte is a writer version: 0, 1 and 2 pass,
// while 3 and 0xFF fail. Any bit in 16-19 rejects the header, and bits 20-31 are ignored, so
// 0xFFF00205 still yields machine 5.
TEST(VeltroHeaderRule, MachineAndFlags) {
    // One header to judge. The mach column is read only when accepted is true, so rejected rows
    // carry 0.
    struct Case {
        uint16_t machine;
        uint32_t flags;
        bool accepted;
        unsigned long mach;
    };
    const Case cases[] = {
        {EM_VELTRO, 0x00000200, true, 2}, // machine 0 selects the default
        {EM_VELTRO, 0x00000000, true, 2},
        {EM_VELTRO, 0x00000300, false, 0}, // writer version 3 is unknown
        {EM_VELTRO, 0x0000FF05, false, 0},
        {EM_VELTRO, 0x00010005, false, 0}, // bits 16-19 reserved
        {EM_VELTRO, 0x00080205, false, 0},
        {EM_VELTRO, 0xFFF00205, true, 5},  // bits 20-31 not examined
        {EM_VELTRO, 0x00000001, false, 0}, // machine 1: no architecture record
        {EM_VELTRO, 0x00000204, false, 0}, // enumerated, no row
        {EM_VELTRO, 0x0000020C, false, 0}, // never used
        {EM_VELTRO, 0x00000223, false, 0}, // past the last revision
        {EM_VELTRO, 0x00000021, true, 33},
        {EM_VELTRO, 0x00000122, true, 34},
        {EM_VELTRO_ALT, 0x00000221, true, 33}, // alternative e_machine
        {EM_VELTRO_ALT, 0x00000300, false, 0},
        {3, 0x00000202, false, 0}, // another processor
        {0, 0x00000202, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.machine << " " << c.flags);
        // Seeded with 999, a value no row expects, so an accepted case proves the check wrote the
        // machine rather than leaving it untouched.
        unsigned long mach = 999;
        EXPECT_EQ(veltro_check_header(c.machine, c.flags, &mach), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(mach, c.mach);
        }
    }
    // Every machine with a variant row except machine 1 is accepted as itself.
    for (const DspInfo &row : dsp_info_table) {
        unsigned long mach = 0;
        // Writer version 2 (0x200) is combined with each row's version, so every machine in
        // dsp_info_table is tried exactly once.
        bool ok = veltro_check_header(EM_VELTRO, 0x200 | row.master_version, &mach);
        // DSP_REV_OSTREL is the one row expected to fail. Every other row must pass and report its
        // own version back.
        EXPECT_EQ(ok, row.master_version != DSP_REV_OSTREL) << row.master_version;
        if (ok) {
            EXPECT_EQ(mach, row.master_version);
        }
    }
}

// Only bits 28-31 of sh_flags carry DSP meaning: bit 31 gives SEC_BREVO, 29 SEC_PRIVATE, 30 the
// Ampla-only flag and 28 its own bit. All four together give SEC_VELTRO_MASK, and the low 28 bits
// map to nothing, as 0x80000006 shows.
TEST(VeltroSectionRule, ProcessorBitsToSectionFlags) {
    EXPECT_EQ(elf32_veltro_section_flags(0x80000006), SEC_BREVO);
    EXPECT_EQ(elf32_veltro_section_flags(0x20000003), SEC_PRIVATE);
    EXPECT_EQ(elf32_veltro_section_flags(0x40000000), SEC_VELTRO_AMPLA_ONLY);
    EXPECT_EQ(elf32_veltro_section_flags(0x10000000), SEC_VELTRO_BIT28);
    EXPECT_EQ(elf32_veltro_section_flags(0xF0000000), SEC_VELTRO_MASK);
    EXPECT_EQ(elf32_veltro_section_flags(0x0FFFFFFF), 0u);
}

// The rule takes BFD section flags and a machine number. Debugging sections get 1 octet per unit
// on every machine listed, even when also marked code. Machine 5 gives 4 for code and data;
// machine 20 addresses code by octet and data by 4-octet word; machine 33 is 1 throughout.
TEST(VeltroSectionRule, OctetsPerAddressUnit) {
    struct Case {
        unsigned long mach;
        flagword flags;
        unsigned expected;
    };
    // Machine 10 with no flags gives 4. A Brevo code section on machine 2 still counts 4, so the
    // Brevo flag alone does not switch a machine to octet addressing.
    const Case cases[] = {
        {5, SEC_CODE | SEC_ALLOC, 4},
        {5, SEC_DATA | SEC_ALLOC, 4},
        {5, SEC_DEBUGGING, 1},
        {20, SEC_CODE | SEC_ALLOC, 1},
        {20, SEC_DATA | SEC_ALLOC, 4},
        {20, SEC_DEBUGGING | SEC_CODE, 1},
        {33, SEC_CODE, 1},
        {33, SEC_DATA, 1},
        {10, 0, 4},
        {2, SEC_CODE | SEC_BREVO, 4},
    };
    // The failure message prints the machine and the flags in hex, so a failing row can be found
    // in the table.
    for (const Case &c : cases)
        EXPECT_EQ(veltro_octets_per_byte_rule(c.flags, c.mach), c.expected)
            << c.mach << " " << std::hex << c.flags;
}

// A name is local when it starts with ".L" or ".def?", and case matters. ".L" alone and ".def?"
// alone count, while ".lx", ".Def?x" and ".def" without the question mark do not.
TEST(VeltroLocalLabels, Names) {
    const std::pair<const char *, bool> cases[] = {
        {".L12", true},  {".Lx", true},   {".L", true},    {".def?x", true},
        {".def?", true}, {".def", false}, {"def?", false}, {".lx", false},
        {"L1", false},   {".de", false},  {"", false},     {".Def?x", false},
    };
    // The BFD handle is passed as nullptr, so the rule must decide from the name alone.
    for (const auto &[name, local] : cases)
        EXPECT_EQ(elf32_veltro_is_local_label_name(nullptr, name), local) << name;
    // A null name must be answered false.
    EXPECT_FALSE(elf32_veltro_is_local_label_name(nullptr, nullptr));
}

#ifdef SEXTANT_HAVE_ELFGEN

using veltro_test::BfdPtr;
using veltro_test::build_file;
using veltro_test::open_dsp;
using veltro_test::open_path;
using veltro_test::recognise;
using veltro_test::section;

// Wraps a header fragment in a fixed file description: a two-word code section at 0x80000000, a
// one-word data section with word_size 3, and a FUNC symbol main at the start of the code. The raw
// string starts with a newline, so "sections:" begins its own line.
std::string with_header(const std::string &header) {
    return "header: " + header + R"(
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x80000000, words: [1, 2]}
  - {name: "dm|2", flags: [ALLOC, WRITE], addr: 0x100, word_size: 3, words: [3]}
symbols: [{name: main, value: 0x80000000, type: FUNC, section: "code|1"}]
)";
}

// Builds each header into a real file. It then checks that recognition, the machine and
// architecture getters and the attached file record all agree.
TEST(VeltroRecognition, HeadersOnRealFiles) {
    struct Case {
        const char *header;
        bool accepted;
        unsigned long mach;
    };
    // An empty header is accepted as machine 2, and VELTRO_ALT and REL headers are accepted like
    // the main ones. The 386 and 64-bit headers are rejected even where their flags would suit the
    // DSP.
    const Case cases[] = {
        {"{}", true, 2},
        {"{data: little, flags: 0x221}", true, 33},
        {"{data: big, flags: 0x205}", true, 5},
        {"{machine: VELTRO_ALT, flags: 0x214}", true, 20},
        {"{machine: VELTRO_ALT, data: little, flags: 0x200}", true, 2},
        {"{type: REL, flags: 0x20A}", true, 10},
        {"{flags: 0x300}", false, 0},
        {"{flags: 0x00010005}", false, 0},
        {"{flags: 0x201}", false, 0},
        {"{machine: 386, data: little, flags: 0}", false, 0},
        {"{machine: 386, data: little, flags: 0x202}", false, 0},
        {"{class: 64, flags: 0x202}", false, 0},
        {"{class: 64, data: little, machine: X86_64, flags: 0}", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        BfdPtr b = open_path(build_file(with_header(c.header)));
        // The handle must open even for a rejected file, so each rejection comes from recognise
        // and not from a failed open.
        ASSERT_TRUE(b);
        EXPECT_EQ(recognise(b.get()), c.accepted);
        // On rejection, both the machine and architecture getters must report 0.
        EXPECT_EQ(veltro_get_mach(b.get()), c.mach);
        EXPECT_EQ(veltro_get_arch(b.get()), c.accepted ? bfd_arch_veltro : 0);
        if (c.accepted) {
            const VeltroFileInfo *info = veltro_file(b.get());
            ASSERT_NE(info, nullptr);
            // With no byte order named, the record must be big-endian; only the headers mentioning
            // little are little-endian.
            EXPECT_EQ(info->big_endian, std::string(c.header).find("little") == std::string::npos);
            EXPECT_EQ(info->mach, c.mach);
        }
    }
}

// Inputs that are not ELF must be refused and leave no DSP record on the handle. This includes a
// bare 7-byte ELF ident.
TEST(VeltroRecognition, NonElfInputsAreRejected) {
    const char *inputs[] = {
        "text: \"S00600004844521B\\nS1070000112233449E\\nS9030000FC\\n\"\n", // S-records
        "text: \"hello world\\n\"\n",
        "content: \"7f 45 4c 46 01 02 01\"\n", // an ELF ident and nothing more
    };
    for (const char *yaml : inputs) {
        SCOPED_TRACE(yaml);
        BfdPtr b = open_path(build_file(yaml));
        ASSERT_TRUE(b);
        EXPECT_FALSE(recognise(b.get()));
        EXPECT_EQ(veltro_file(b.get()), nullptr);
    }
}

// For three machines in both byte orders, checks octets per unit by section kind, the file-wide
// value, the instruction set and bits per word. Debug sections are 1 octet per unit on all three
// machines.
TEST(VeltroRecognition, GeometryFlagsAndInstructionSetPerMachine) {
    struct Case {
        const char *flags;
        unsigned code, data, debug, file;
        VeltroArch iset;
        int bits;
    };
    // Columns are code, data, debug and file octets per unit. The brevo section must match code,
    // and .bss must match data.
    const Case cases[] = {
        {"0x205", 4, 4, 1, 4, VELTRO_ARCH_2, 24}, // word-addressed: 4 file octets per unit
        {"0x214", 1, 4, 1, 4, VELTRO_ARCH_5, 24}, // octet-addressed code only
        {"0x221", 1, 1, 1, 1, VELTRO_ARCH_4, 32}, // octet-addressed throughout
    };
    for (const Case &c : cases) {
        for (const char *order : {"big", "little"}) {
            SCOPED_TRACE(std::string(c.flags) + " " + order);
            BfdPtr b =
                open_dsp(std::string("header: {data: ") + order + ", flags: " + c.flags + R"(}
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x80000000, words: [1, 2]}
  - {name: "brevo", flags: [ALLOC, EXECINSTR, BREVO], addr: 0x80001000, word_size: 2, words: [1, 2]}
  - {name: "dm|2", flags: [ALLOC, WRITE, PRIVATE], addr: 0x100, words: [3]}
  - {name: "tagged", flags: 0x50000003, words: [4]}
  - {name: .bss, type: NOBITS, flags: [ALLOC, WRITE], addr: 0x200, size: 0x10}
  - {name: .debug_comment, strings: ["as 1.0"]}
  - {name: .debug_info, content: "00 01 02 03"}
)");
            ASSERT_TRUE(b);
            bfd *f = b.get();
            EXPECT_EQ(veltro_octets_per_byte(section(f, "code|1")), c.code);
            EXPECT_EQ(veltro_octets_per_byte(section(f, "brevo")), c.code);
            EXPECT_EQ(veltro_octets_per_byte(section(f, "dm|2")), c.data);
            EXPECT_EQ(veltro_octets_per_byte(section(f, ".bss")), c.data);
            EXPECT_EQ(veltro_octets_per_byte(section(f, ".debug_comment")), c.debug);
            EXPECT_EQ(veltro_octets_per_byte(section(f, ".debug_info")), c.debug);
            EXPECT_EQ(veltro_file_octets_per_byte(f), c.file);
            EXPECT_EQ(veltro_get_instruction_set(f), c.iset);
            EXPECT_EQ(real_bits_per_word(f), c.bits);

            flagword brevo = veltro_section_flags(section(f, "brevo"));
            // The BREVO flag on the brevo section must give both SEC_BREVO and SEC_CODE in our
            // flags.
            EXPECT_TRUE(brevo & SEC_BREVO);
            EXPECT_TRUE(brevo & SEC_CODE);
            // BFD reads the Brevo bit as its exclude flag; we must not.
            EXPECT_TRUE(section(f, "brevo")->flags & SEC_EXCLUDE);
            EXPECT_FALSE(brevo & SEC_EXCLUDE);
            // Bit 31 must not also set SEC_PRIVATE.
            EXPECT_FALSE(brevo & SEC_PRIVATE);

            flagword dm = veltro_section_flags(section(f, "dm|2"));
            EXPECT_TRUE(dm & SEC_PRIVATE);
            EXPECT_FALSE(dm & SEC_BREVO);
            // Flags 0x50000003 set bits 30 and 28, so both the Ampla-only flag and the bit-28 flag
            // must appear.
            EXPECT_EQ(veltro_section_flags(section(f, "tagged")) & SEC_VELTRO_MASK,
                      SEC_VELTRO_AMPLA_ONLY | SEC_VELTRO_BIT28);
            // BFD marks debugging sections with a bit that is our private flag.
            flagword debug = veltro_section_flags(section(f, ".debug_comment"));
            EXPECT_TRUE(debug & SEC_DEBUGGING);
            EXPECT_EQ(debug & SEC_VELTRO_MASK, 0u);
            // A plain code section carries no DSP bits.
            EXPECT_EQ(veltro_section_flags(section(f, "code|1")) & SEC_VELTRO_MASK, 0u);
        }
    }
}

// BFD skips headers (symbol and string tables, relocations) and creates a
// relocation's target section when it meets the relocation; every section
// must still get the flags of its own header.
TEST(VeltroRecognition, SectionsMatchTheirOwnHeaders) {
    // The relocation section comes before the code it refers to, and two sections share the name
    // "same". Flags therefore cannot be matched to headers by name or by creation order alone.
    BfdPtr b = open_dsp(R"(
header: {type: REL, flags: 0x221}
sections:
  - {name: dm, flags: [ALLOC, WRITE], words: [1]}
  - {name: .rel.code, type: REL, link: .symtab, info: code, entsize: 8, content: "00 00 00 00 00 00 01 01"}
  - {name: same, flags: [ALLOC, EXECINSTR, BREVO]}
  - {name: same, flags: [ALLOC, PRIVATE]}
  - {name: code, flags: [ALLOC, EXECINSTR, 0x10000000], words: [2, 3]}
  - {name: tail, flags: 0x40000002, words: [4]}
symbols:
  - {name: f, section: code, type: FUNC}
)");
    ASSERT_TRUE(b);
    bfd *f = b.get();
    struct Expect {
        const char *name;
        flagword dsp;
    };
    // Sections in BFD's list order; the two called "same" are told apart by
    // their order, which follows their headers.
    std::vector<std::pair<std::string, flagword>> seen;
    // Every section in BFD's list must carry a side record with a nonzero header index, since
    // index 0 is ELF's null header.
    for (asection *s = f->sections; s; s = s->next) {
        const VeltroSectionInfo *si = veltro_section(s);
        ASSERT_NE(si, nullptr) << s->name;
        seen.emplace_back(s->name, veltro_section_flags(s) & SEC_VELTRO_MASK);
        EXPECT_GT(si->sh_index, 0u);
    }
    const std::vector<std::pair<std::string, flagword>> expected_by_name = {
        {"code", SEC_VELTRO_BIT28}, {"dm", 0}, {"tail", SEC_VELTRO_AMPLA_ONLY}};
    for (const auto &[name, dsp] : expected_by_name)
        EXPECT_EQ(veltro_section_flags(section(f, name.c_str())) & SEC_VELTRO_MASK, dsp) << name;
    // The two "same" sections are compared in list order: the Brevo one first, then the private
    // one, as their headers appear.
    std::vector<flagword> same;
    for (const auto &[name, dsp] : seen)
        if (name == "same")
            same.push_back(dsp);
    EXPECT_EQ(same, (std::vector<flagword>{SEC_BREVO, SEC_PRIVATE}));
}

// Each damage line is appended to an otherwise valid description. The damage covers offsets, sizes
// and counts past the end of the file, a wrong entry size, a name table cut short of its
// terminator, and files truncated at 40 or 60 octets. Every one must be rejected with no record
// left behind.
TEST(VeltroRecognition, HostileHeadersAreRejectedWithoutReadingOutside) {
    const std::string base = R"(
header: {flags: 0x205}
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x80000000, words: [1, 2]}
  - {name: "dm|2", flags: [ALLOC, WRITE], addr: 0x100, words: [3]}
symbols: [{name: main, value: 0x80000000, section: "code|1"}]
)";
    const char *damage[] = {
        "override: {sections: [{section: \"code|1\", sh_offset: 0xffff0000}]}",
        "override: {sections: [{section: \"dm|2\", sh_size: 0x7fffffff}]}",
        "override: {header: {e_shoff: 0x7fffffff}}",
        "override: {header: {e_shnum: 0xffff}}",
        "override: {header: {e_shentsize: 8}}",
        "override: {header: {e_shstrndx: 0x7fff}}",
        "override: {sections: [{section: \"code|1\", sh_name: 0x7fffffff}]}",
        "override: {sections: [{section: .shstrtab, sh_size: 9}]}", // no terminator
        "truncate: 40",
        "truncate: 60",
    };
    for (const char *d : damage) {
        SCOPED_TRACE(d);
        // The base string already ends with a newline, and another is added so the damage stands
        // as its own top-level key.
        BfdPtr b = open_path(build_file(base + d + "\n"));
        ASSERT_TRUE(b);
        EXPECT_FALSE(recognise(b.get()));
        EXPECT_EQ(veltro_file(b.get()), nullptr);
    }
    // The undamaged description is accepted, so each rejection is the damage's.
    BfdPtr ok = open_path(build_file(base));
    EXPECT_TRUE(recognise(ok.get()));
    // Without BFD's object check the handle has no sections to trust.
    BfdPtr unchecked = open_path(build_file(base));
    EXPECT_FALSE(elf32_veltro_object_p(unchecked.get()));
}

// A NOBITS section claiming 0xF0000000 keeps that size in BFD, but it must be reported as not in
// the file. A section with contents must be reported as in the file.
TEST(VeltroRecognition, HugeNobitsSectionIsNeverInTheFile) {
    BfdPtr b = open_dsp(R"(
header: {flags: 0x221}
sections:
  - {name: "dm|1", flags: [ALLOC, WRITE], words: [1]}
  - {name: .bss, type: NOBITS, flags: [ALLOC, WRITE], addr: 0x1000, size: 0xF0000000}
)");
    ASSERT_TRUE(b);
    asection *bss = section(b.get(), ".bss");
    EXPECT_EQ(bss->size, 0xF0000000u);
    EXPECT_FALSE(veltro_section_in_file(bss));
    EXPECT_TRUE(veltro_section_in_file(section(b.get(), "dm|1")));
}

// The middle member of three is an x86 object. The DSP decision and geometry must be made per
// member: the rejected member neither spoils its neighbours nor borrows their machine.
TEST(VeltroRecognition, ArchiveMembersAreJudgedOneByOne) {
    std::string path = build_file(R"(
archive:
  members:
    - name: a.o
      header: {type: REL, flags: 0x205}
      sections: [{name: code, flags: [ALLOC, EXECINSTR], words: [1, 2]}]
      symbols: [{name: fa, section: code, type: FUNC}]
    - name: x86.o
      header: {type: REL, machine: 386, data: little, flags: 0}
      sections: [{name: .text, flags: [ALLOC, EXECINSTR], words: [1]}]
    - name: b.o
      header: {type: REL, data: little, flags: 0x214}
      sections: [{name: code, flags: [ALLOC, EXECINSTR], words: [3]}, {name: dm, flags: [ALLOC, WRITE], words: [4]}]
      symbols: [{name: fb, section: code, type: FUNC}]
)");
    BfdPtr archive = open_path(path);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(bfd_check_format(archive.get(), bfd_archive));
    struct Seen {
        bool recognised;
        unsigned long mach;
        unsigned code_opb;
        bool in_file;
    };
    std::vector<Seen> seen;
    bfd *prev = nullptr;
    std::vector<BfdPtr> members;
    // bfd_openr_next_archived_file takes the previous member, or nullptr for the first, and
    // returns nullptr after the last.
    while (bfd *m = bfd_openr_next_archived_file(archive.get(), prev)) {
        // Each member is wrapped in a BfdPtr at once, so it is closed even when an assertion
        // leaves the loop early.
        members.emplace_back(m);
        bool ok = recognise(m);
        // The rejected x86 member is looked up by its own .text section. A missing section would
        // give 0 octets and not in file.
        asection *code = bfd_get_section_by_name(m, ok ? "code" : ".text");
        seen.push_back({ok, veltro_get_mach(m), code ? veltro_octets_per_byte(code) : 0,
                        code && veltro_section_in_file(code)});
        prev = m;
        // Stops the loop if iteration never ends, rather than letting it grow without bound.
        ASSERT_LE(members.size(), 3u);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].recognised);
    EXPECT_EQ(seen[0].mach, 5u);
    EXPECT_EQ(seen[0].code_opb, 4u);
    EXPECT_TRUE(seen[0].in_file);
    EXPECT_FALSE(seen[1].recognised);
    EXPECT_EQ(seen[1].mach, 0u);
    EXPECT_TRUE(seen[2].recognised);
    EXPECT_EQ(seen[2].mach, 20u);
    EXPECT_EQ(seen[2].code_opb, 1u);
    // b.o is machine 20, so its data section stays at 4 octets per unit while its code is 1.
    EXPECT_EQ(veltro_octets_per_byte(bfd_get_section_by_name(members[2].get(), "dm")), 4u);
    // Members must be closed before their archive.
    members.clear();
}

// Release must do nothing on a handle with no record and may be called repeatedly. Afterwards the
// getters fall back to machine 0 and 1 octet per unit.
TEST(VeltroRecognition, ReleaseIsSafeOnAnyHandle) {
    BfdPtr b = open_path(build_file(with_header("{flags: 0x205}")));
    ASSERT_TRUE(b);
    veltro_release(b.get()); // nothing attached yet
    ASSERT_TRUE(recognise(b.get()));
    EXPECT_TRUE(elf32_veltro_object_p(b.get())); // a second check replaces the record
    EXPECT_EQ(veltro_get_mach(b.get()), 5u);
    veltro_release(b.get());
    // The second release finds no record and must leave the handle as it is.
    veltro_release(b.get());
    EXPECT_EQ(veltro_get_mach(b.get()), 0u);
    // After release, the code section of this machine-5 file reports 1 octet per unit instead of
    // 4.
    EXPECT_EQ(veltro_octets_per_byte(section(b.get(), "code|1")), 1u);

    // Somebody else's user data is neither read as ours nor freed.
    int other = 0;
    // User data set by other code is not a DSP record. The getter must return null, and release
    // must leave the pointer in place.
    bfd_set_usrdata(b.get(), &other);
    EXPECT_EQ(veltro_file(b.get()), nullptr);
    veltro_release(b.get());
    EXPECT_EQ(bfd_usrdata(b.get()), &other);
    // Cleared again so no pointer to this stack variable stays on the handle when it closes.
    bfd_set_usrdata(b.get(), nullptr);
    // Null section arguments give no flags and 1 octet per unit.
    EXPECT_EQ(veltro_section_flags(nullptr), 0u);
    EXPECT_EQ(veltro_octets_per_byte(nullptr), 1u);
}

// The committed demo images must be what their recipes build, and DSP files.
TEST(VeltroDemo, CommittedImageMatchesItsRecipe) {
    // A file that cannot be opened reads as an empty string; the assertion below catches that for
    // the recipe.
    auto slurp = [](const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    for (const char *name : {"demo", "demo-new"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(SEXTANT_SOURCE_DIR) + "/examples/" + name;
        std::string yaml = slurp(base + ".yaml");
        std::string elf = slurp(base + ".elf");
        ASSERT_FALSE(yaml.empty());
        elfgen::Bytes built;
        std::string error;
        // elfgen::build turns the YAML recipe into bytes and fills error when it fails.
        ASSERT_TRUE(elfgen::build(yaml, built, error)) << error;
        // Compared byte for byte, so any change to the generator or the recipe fails here until
        // the committed image is rebuilt.
        EXPECT_TRUE(std::string(built.begin(), built.end()) == elf)
            << "examples/" << name << ".elf is stale: rebuild it as examples/README.md says";
    }

    // demo.elf must also be recognised, as machine 25, with its Brevo and private sections
    // flagged.
    BfdPtr b = open_path(std::string(SEXTANT_SOURCE_DIR) + "/examples/demo.elf");
    ASSERT_TRUE(b && recognise(b.get()));
    EXPECT_EQ(veltro_get_mach(b.get()), 25u);
    EXPECT_TRUE(veltro_section_flags(section(b.get(), "PM_RAM|2")) & SEC_BREVO);
    EXPECT_TRUE(veltro_section_flags(section(b.get(), "DM2|3")) & SEC_PRIVATE);
}

#endif // SEXTANT_HAVE_ELFGEN

} // namespace

} // namespace sextant
