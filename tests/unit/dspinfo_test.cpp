// Variant, synonym, fuse and architecture-record tables and their lookups.
#include "dsp/dspinfo.h"
#include "dsp/veltro_archinfo.h"
#include "dsp/veltro_elf.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sextant {

namespace {

// Lowercases ASCII letters only and leaves every other byte as it is, so name sets built with it
// compare names regardless of case, the way the name lookups below are expected to.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Turns a row pointer from a lookup back into its position in dsp_info_table so that results can
// be checked against row numbers; it only makes sense for pointers into that table.
size_t row_index(const DspInfo *row) {
    return static_cast<size_t>(row - dsp_info_table);
}

// The numeric columns of every variant row, in table order, as the hardware
// documentation lists them.
TEST(DspInfoTable, NumericColumnsOfEveryRow) {
    struct Row {
        uint32_t rev, chip, dspver, arch;
        bool secret, unified, brevo, tessera;
        int32_t subsys;
        uint32_t procs;
    };
    // Short alias for DSP_VERSION_NONE, which marks rows that have no DSP version, so that the
    // table below stays readable.
    constexpr uint32_t N = DSP_VERSION_NONE;
    // Listed in table order, which is not sorted by revision: row 6 holds revision 25 and row 13
    // holds revision 8. Rows 7 to 12 and 24 to 27 come in pairs that share a chip version, with
    // subsystem 4 first and then 3.
    const Row expected[] = {
        {1, 0x05, 0x63, 1, 0, 0, 0, 0, -1, 1},   {2, 0x10, 0x64, 2, 0, 0, 0, 0, -1, 1},
        {3, 0x12, 0x65, 2, 0, 0, 0, 0, -1, 1},   {5, 0x18, 0x68, 2, 1, 0, 0, 0, -1, 1},
        {10, 0x28, 0xC9, 3, 0, 0, 0, 0, -1, 1},  {20, 0x35, 0xCE, 5, 0, 0, 0, 0, -1, 1},
        {25, 0x60, N, 5, 0, 0, 1, 0, -1, 1},     {23, 0x46, N, 4, 0, 1, 1, 1, 4, 2},
        {22, 0x46, N, 4, 0, 1, 1, 1, 3, 2},      {27, 0x49, N, 4, 0, 1, 1, 1, 4, 2},
        {26, 0x49, N, 4, 0, 1, 1, 1, 3, 2},      {32, 0x49, N, 4, 0, 1, 1, 1, 4, 2},
        {31, 0x49, N, 4, 0, 1, 1, 1, 3, 2},      {8, 0x17, 0x67, 2, 1, 0, 0, 0, -1, 1},
        {9, 0x29, 0xCA, 3, 0, 0, 0, 0, -1, 1},   {11, 0x30, 0xCB, 3, 1, 0, 0, 0, -1, 1},
        {13, 0x32, 0xCC, 3, 0, 0, 0, 0, -1, 1},  {19, 0x33, 0xCD, 3, 1, 0, 0, 0, -1, 1},
        {14, 0x41, 0x190, 4, 1, 1, 1, 0, -1, 1}, {16, 0x0A, 0x257, 5, 1, 1, 1, 0, -1, 1},
        {17, 0x44, 0x1F5, 5, 1, 1, 1, 1, 3, 1},  {21, 0x37, 0xCF, 5, 1, 0, 0, 0, -1, 1},
        {24, 0x60, N, 5, 1, 1, 1, 1, 3, 1},      {28, 0x61, N, 4, 1, 1, 1, 0, -1, 2},
        {30, 0x47, N, 4, 1, 1, 1, 1, 4, 2},      {29, 0x47, N, 4, 1, 1, 1, 1, 3, 2},
        {33, 0x4B, N, 4, 1, 1, 1, 1, 4, 2},      {34, 0x4B, N, 4, 1, 1, 1, 1, 3, 2},
    };
    // Asserted before the loop so that expected[i] stays in bounds; adding or removing a row stops
    // the test here instead of comparing against the wrong entries.
    ASSERT_EQ(std::size(expected), dsp_info_table_size);
    for (size_t i = 0; i < dsp_info_table_size; ++i) {
        SCOPED_TRACE(i);
        const DspInfo &r = dsp_info_table[i];
        const Row &e = expected[i];
        EXPECT_EQ(r.master_version, e.rev);
        EXPECT_EQ(r.global_chip_version, e.chip);
        EXPECT_EQ(r.dsp_version, e.dspver);
        EXPECT_EQ(r.vel_arch, e.arch);
        EXPECT_EQ(r.secret, e.secret);
        EXPECT_EQ(r.unified_dm, e.unified);
        EXPECT_EQ(r.brevo, e.brevo);
        EXPECT_EQ(r.is_tessera, e.tessera);
        EXPECT_EQ(r.subsystem_id, e.subsys);
        EXPECT_EQ(r.processor_count, e.procs);
    }
}

TEST(DspInfoTable, NamesAreDistinctAndConsistent) {
    std::set<std::string> internal, external, all_row_names;
    for (size_t i = 0; i < dsp_info_table_size; ++i) {
        const DspInfo &r = dsp_info_table[i];
        SCOPED_TRACE(r.internal_name);
        // insert().second is false for a duplicate, so each column must hold distinct names even
        // when case is ignored.
        EXPECT_TRUE(internal.insert(lower(r.internal_name)).second);
        EXPECT_TRUE(external.insert(lower(r.external_name)).second);
        // Both columns go into one set, so the synonym check below can reject an alternate that
        // clashes with any row's own name.
        all_row_names.insert(lower(r.internal_name));
        all_row_names.insert(lower(r.external_name));
        // Rows 17 and 19 to 23 carry one name for both.
        bool same = i == 17 || (i >= 19 && i <= 23);
        // Exact, case-sensitive comparison: for the listed rows the two names must be identical,
        // and for every other row they must differ.
        EXPECT_EQ(std::string(r.internal_name) == r.external_name, same);
        // Asserted rather than expected because the next loop builds a std::string from this
        // pointer.
        ASSERT_NE(r.whole_chip_name, nullptr);
    }
    // The two subsystems of one chip share its name; no other rows do.
    std::map<std::string, std::set<size_t>> chips;
    for (size_t i = 0; i < dsp_info_table_size; ++i)
        chips[dsp_info_table[i].whole_chip_name].insert(i);
    // Each pair is two subsystems of one chip, e.g. rows 7 and 8 (chip 0x46, subsystems 4 and 3).
    const std::set<std::set<size_t>> pairs = {{7, 8}, {9, 10}, {11, 12}, {24, 25}, {26, 27}};
    for (const auto &[name, rows] : chips) {
        if (rows.size() > 1) {
            // Any name shared by several rows must be exactly one of the listed pairs, not a
            // larger group or a different combination.
            EXPECT_EQ(pairs.count(rows), 1u) << name;
        }
    }
    // 28 rows minus 5 pairs gives 23 distinct names, so this also fails if a listed pair stops
    // sharing its name.
    EXPECT_EQ(chips.size(), dsp_info_table_size - pairs.size());

    // The revision each synonym must point to, in synonym-table order, e.g. the first six
    // alternates all name revision 23.
    const uint32_t synonym_targets[] = {23, 23, 23, 23, 23, 23, 22, 22, 27, 27, 27,
                                        26, 27, 32, 32, 32, 31, 32, 28, 30, 30, 34,
                                        34, 34, 33, 33, 33, 33, 33, 33, 33, 33};
    std::set<std::string> alternates;
    for (size_t i = 0; i < dsp_info_synonym_table_size; ++i) {
        const DspInfoSynonyms &s = dsp_info_synonym_table[i];
        SCOPED_TRACE(s.alternate_name);
        EXPECT_EQ(s.master_version, synonym_targets[i]);
        // No alternate may equal a row's own name in any case, so a name lookup can never be
        // ambiguous between the two tables.
        EXPECT_EQ(all_row_names.count(lower(s.alternate_name)), 0u);
        EXPECT_TRUE(alternates.insert(lower(s.alternate_name)).second);
    }
}

TEST(DspInfoLookup, FromRevFindsEveryRowAndNothingElse) {
    EXPECT_EQ(dspinfo_from_rev(DSP_REVISION_UNKNOWN), nullptr);
    EXPECT_EQ(dspinfo_from_rev(DSP_REV_PELLAN_LP), nullptr);
    EXPECT_EQ(dspinfo_from_rev(DSP_REV_RINDLE_B), nullptr);
    // 12 and 35 are revisions with no row: 12 is a gap in the numbering and 35 lies above the
    // highest revision, 34.
    EXPECT_EQ(dspinfo_from_rev(static_cast<EnumDSPRev>(12)), nullptr);
    EXPECT_EQ(dspinfo_from_rev(static_cast<EnumDSPRev>(35)), nullptr);
    EXPECT_EQ(dspinfo_from_rev(static_cast<EnumDSPRev>(0xFFFFFFFF)), nullptr);
    EXPECT_EQ(dspinfo_from_rev(DSP_REVISION_FIRST), &dsp_info_table[0]);
    // Each row is found through its own revision, which also requires that no two rows share a
    // master_version.
    for (const DspInfo &r : dsp_info_table)
        EXPECT_EQ(dspinfo_from_rev(r.master_version), &r);
    // Both spellings of a shared revision reach the same row.
    EXPECT_EQ(dspinfo_from_rev(DSP_REV_NALDEN), dspinfo_from_rev(DSP_REV_NALDEN_APP));
    // Pins a named revision to a fixed position, so reordering the table is caught here.
    EXPECT_EQ(row_index(dspinfo_from_rev(DSP_REV_ZORREL)), 11u);
}

TEST(DspInfoLookup, ArchitectureRowsAndGeometry) {
    EXPECT_EQ(velarchinfo_from_arch(VELTRO_ARCH_UNKNOWN), nullptr);
    // 6 lies past the five architectures listed below.
    EXPECT_EQ(velarchinfo_from_arch(static_cast<VeltroArch>(6)), nullptr);
    // Every variant row names an architecture that has a record, so callers can dereference the
    // result for any row.
    for (const DspInfo &r : dsp_info_table)
        EXPECT_NE(velarchinfo_from_arch(r.vel_arch), nullptr) << r.internal_name;

    struct Geometry {
        VeltroArch arch;
        bool dm_octet, pm_octet, dm_big, pm_big;
        int addr, dm, pm;
    };
    // Only architecture 4 is octet-addressed and little-endian in both memories. Architecture 5
    // mixes them: data memory is word-addressed and big-endian, program memory is octet-addressed
    // and little-endian.
    const Geometry expected[] = {
        {VELTRO_ARCH_1, false, false, true, true, 16, 24, 32},
        {VELTRO_ARCH_2, false, false, true, true, 16, 24, 32},
        {VELTRO_ARCH_3, false, false, true, true, 24, 24, 32},
        {VELTRO_ARCH_4, true, true, false, false, 32, 32, 32},
        {VELTRO_ARCH_5, false, true, true, false, 24, 24, 32},
    };
    for (const Geometry &g : expected) {
        SCOPED_TRACE(g.arch);
        const VelArchInfo *a = velarchinfo_from_arch(g.arch);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->vel_arch, g.arch);
        EXPECT_EQ(a->dm_octet_addressing, g.dm_octet);
        EXPECT_EQ(a->pm_octet_addressing, g.pm_octet);
        EXPECT_EQ(a->dm_big_endian, g.dm_big);
        EXPECT_EQ(a->pm_big_endian, g.pm_big);
        EXPECT_EQ(a->address_width, g.addr);
        EXPECT_EQ(a->dm_data_width, g.dm);
        EXPECT_EQ(a->pm_data_width, g.pm);
    }
}

TEST(DspInfoLookup, FromNameIgnoresCaseAndFollowsSynonyms) {
    for (const DspInfo &r : dsp_info_table) {
        SCOPED_TRACE(r.internal_name);
        // Uppercases a copy by hand, while the external name is lowercased, so both columns are
        // checked case-insensitively.
        std::string upper = r.internal_name;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(dspinfo_from_name(upper.c_str()), &r);
        EXPECT_EQ(dspinfo_from_name(lower(r.external_name).c_str()), &r);
    }
    // Each alternate must reach the same row as a lookup by its target revision.
    for (const DspInfoSynonyms &s : dsp_info_synonym_table)
        EXPECT_EQ(dspinfo_from_name(s.alternate_name), dspinfo_from_rev(s.master_version))
            << s.alternate_name;
    // An alternate name and the variant's own name give the same row.
    EXPECT_EQ(dspinfo_from_name("Prossa"), dspinfo_from_name("prossa_app"));
    // A prefix of a valid name does not match; the lookup needs the whole name.
    EXPECT_EQ(dspinfo_from_name("prossa_ap"), nullptr);
    EXPECT_EQ(dspinfo_from_name(""), nullptr);
    // Both the empty string and a null pointer must give no row and must not crash.
    EXPECT_EQ(dspinfo_from_name(nullptr), nullptr);
}

TEST(DspInfoLookup, ChipVersionAndSubsystem) {
    struct Case {
        uint32_t chip;
        int32_t subsys;
        uint32_t proc;
        ChipLookupResult result;
        int row; // -1: no row
    };
    // Traces: chip 0x46, subsystem 4 is row 7 with processor_count 2, so processor 1 is valid and
    // processor 2 is not. Subsystem 5 of a known chip is reported as a bad subsystem, not an
    // unknown chip. For 0x49 with subsystem 3, rows 10 and 12 both match and the first one wins.
    // For 0x60, the subsystem picks row 22 over row 6, whose subsystem is -1.
    const Case cases[] = {
        {0x46, 4, 1, DspInfoLookupOK, 7},
        {0x46, 4, 2, DspInfoSubsysOrProcessorInvalid, -1},
        {0x46, 5, 0, DspInfoSubsysOrProcessorInvalid, -1},
        {0x99, 4, 0, DspInfoChipVersionUnknown, -1},
        {0x49, 3, 0, DspInfoLookupOK, 10}, // first of two chips sharing 0x49
        {0x49, 4, 1, DspInfoLookupOK, 9},
        {0x05, -1, 0, DspInfoLookupOK, 0},
        {0x05, -1, 0xFFFFFFFF, DspInfoSubsysOrProcessorInvalid, -1}, // unsigned compare
        {0x60, 3, 0, DspInfoLookupOK, 22}, // row 6 shares the chip version
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.chip << " " << c.subsys << " " << c.proc);
        // Starts out non-null so a failing path that left the output unwritten would show; every
        // failure case expects nullptr to be written.
        const DspInfo *out = &dsp_info_table[5]; // must be overwritten
        EXPECT_EQ(dspinfo_from_chipver_and_subsys(c.chip, c.subsys, c.proc, &out), c.result);
        EXPECT_EQ(out, c.row < 0 ? nullptr : &dsp_info_table[c.row]);
    }
}

TEST(DspInfoLookup, ChipVersionIteration) {
    // The index is a cursor: each call returns the next matching row at or after it and moves it
    // past that row. Once nothing is left it is set to the table size, 28.
    uint32_t index = 0;
    std::vector<size_t> rows;
    while (const DspInfo *r = dspinfo_from_chipver_next(0x49, &index))
        rows.push_back(row_index(r));
    EXPECT_EQ(rows, (std::vector<size_t>{9, 10, 11, 12}));
    // After row 12 the cursor is at 13; the final call finds no more 0x49 rows and parks it at 28.
    EXPECT_EQ(index, 28u);

    index = 0;
    EXPECT_EQ(dspinfo_from_chipver_next(0x99, &index), nullptr);
    EXPECT_EQ(index, 28u);
    // Row 27, the last row, is chip 0x4B, so starting on it returns that row and moves the cursor
    // to one past the end.
    index = 27;
    EXPECT_EQ(dspinfo_from_chipver_next(0x4B, &index), &dsp_info_table[27]);
    EXPECT_EQ(index, 28u);
    // A cursor beyond the table is pulled back to 28 and nothing is returned.
    index = 500;
    EXPECT_EQ(dspinfo_from_chipver_next(0x4B, &index), nullptr);
    EXPECT_EQ(index, 28u);
    // A null cursor returns no row instead of being dereferenced.
    EXPECT_EQ(dspinfo_from_chipver_next(0x4B, nullptr), nullptr);
}

TEST(DspInfoLookup, DspVersion) {
    EXPECT_EQ(dspinfo_from_dspver(0x63), &dsp_info_table[0]);
    EXPECT_EQ(dspinfo_from_dspver(0x1F5), &dsp_info_table[20]);
    // The "no version" marker resolves to the first row that has none.
    EXPECT_EQ(dspinfo_from_dspver(DSP_VERSION_NONE), &dsp_info_table[6]);
    // 0x66 lies between the versions of rows 2 and 13 but belongs to no row, so it is not matched.
    EXPECT_EQ(dspinfo_from_dspver(0x66), nullptr);
}

TEST(DspInfoFuse, ApplicabilityAndFallbackNames) {
    // Sentinel values reveal whether the function writes its outputs.
    const char *name = "untouched", *chip = "untouched";
    // Minor revision 1 predates the fuse, but the fallback names are given.
    EXPECT_FALSE(dspinfo_is_efuse_product_id_applicable(DSP_REV_YARRICK_APP, 0x1000, &name, &chip));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(chip, nullptr);
    EXPECT_STREQ(name, efuse_info_table[0].efuse_zero_fallback_dspinfo_name);
    EXPECT_STREQ(chip, efuse_info_table[0].efuse_zero_fallback_whole_chip_name);
    // The minor revision comes from bits 12 to 15: 0x2000 gives 2 and 0xF049 gives 15, and both
    // pass.
    EXPECT_TRUE(dspinfo_is_efuse_product_id_applicable(DSP_REV_YARRICK_APP, 0x2000, &name, &chip));
    EXPECT_TRUE(dspinfo_is_efuse_product_id_applicable(DSP_REV_YARRICK_APP, 0xF049, &name, &chip));
    // Bits outside 12-15 do not count as the minor revision.
    EXPECT_FALSE(
        dspinfo_is_efuse_product_id_applicable(DSP_REV_ZORREL_AUDIO, 0x0FFF, &name, &chip));
    // Minor revision 0 qualifies here but not for the revision above, so the threshold depends on
    // the fuse entry. The fallback names are written on success too.
    EXPECT_TRUE(dspinfo_is_efuse_product_id_applicable(DSP_REV_PROSSA_AUDIO, 0x0000, &name, &chip));
    EXPECT_STREQ(name, efuse_info_table[5].efuse_zero_fallback_dspinfo_name);

    // A variant without fuse data falls back to its own names.
    EXPECT_FALSE(dspinfo_is_efuse_product_id_applicable(DSP_REV_TAMSK, 0x2000, &name, &chip));
    EXPECT_STREQ(name, dspinfo_from_rev(DSP_REV_TAMSK)->external_name);
    EXPECT_STREQ(chip, dspinfo_from_rev(DSP_REV_TAMSK)->whole_chip_name);
    // An unknown revision clears both.
    EXPECT_FALSE(dspinfo_is_efuse_product_id_applicable(DSP_REV_PELLAN_LP, 0x2000, &name, &chip));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(chip, nullptr);
    // A missing output leaves the other alone.
    name = "untouched";
    EXPECT_FALSE(
        dspinfo_is_efuse_product_id_applicable(DSP_REV_YARRICK_APP, 0x2000, &name, nullptr));
    EXPECT_STREQ(name, "untouched");

    // Subsystems of one chip generation share their fallback names.
    EXPECT_STREQ(efuse_info_table[0].efuse_zero_fallback_dspinfo_name,
                 efuse_info_table[2].efuse_zero_fallback_dspinfo_name);
    EXPECT_STREQ(efuse_info_table[1].efuse_zero_fallback_whole_chip_name,
                 efuse_info_table[3].efuse_zero_fallback_whole_chip_name);

    EXPECT_EQ(dspinfo_efuse_get_product_code_bitpos(DSP_REV_ZORREL_APP), 240);
    EXPECT_EQ(dspinfo_efuse_get_product_code_bitpos(DSP_REV_PROSSA_APP), 432);
    // A variant with no fuse entry reports -1 instead of a bit position.
    EXPECT_EQ(dspinfo_efuse_get_product_code_bitpos(DSP_REV_PELLAN), -1);
}

TEST(DspInfoAddress, MasksAndProgramMemoryRange) {
    const VelArchInfo *a2 = velarchinfo_from_arch(VELTRO_ARCH_2);
    const VelArchInfo *a3 = velarchinfo_from_arch(VELTRO_ARCH_3);
    const VelArchInfo *a4 = velarchinfo_from_arch(VELTRO_ARCH_4);
    // The masks follow the address widths: 16 bits gives 0xFFFF and 24 bits gives 0xFFFFFF.
    // Architecture 4's program memory mask keeps only 31 bits, while its data memory mask keeps
    // all 32.
    EXPECT_EQ(dspinfo_get_pm_address_mask(a2), 0xFFFFu);
    EXPECT_EQ(dspinfo_get_pm_address_mask(a3), 0xFFFFFFu);
    EXPECT_EQ(dspinfo_get_pm_address_mask(a4), 0x7FFFFFFFu);
    EXPECT_EQ(dspinfo_get_dm_address_width_mask(a2), 0xFFFFu);
    EXPECT_EQ(dspinfo_get_dm_address_width_mask(a3), 0xFFFFFFu);
    EXPECT_EQ(dspinfo_get_dm_address_width_mask(a4), 0xFFFFFFFFu);

    struct Case {
        const VelArchInfo *arch;
        uint32_t addr;
        bool pm;
    };
    // Architecture 4 treats only 0x80000000 to 0xBFFFFFFF as program memory. Architecture 3
    // accepts 0x80000000 up to 0xFF7FFFFF, so 0xC0000000 is program memory there and not on
    // architecture 4. Both architectures reject everything below 0x80000000.
    const Case cases[] = {
        {a4, 0x80000000, true},  {a4, 0xBFFFFFFF, true},  {a4, 0xC0000000, false},
        {a4, 0x7FFFFFFF, false}, {a3, 0x80000000, true},  {a3, 0xFF7FFFFF, true},
        {a3, 0xFF800000, false}, {a3, 0x7FFFFFFF, false}, {a3, 0xC0000000, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dspinfo_is_address_pm(c.arch, c.addr), c.pm)
            << c.arch->vel_arch << " " << std::hex << c.addr;

    // The result is the address ANDed with the program memory mask: 0x80123456 becomes 0x123456
    // with 24 bits, 0x00123456 with 31 bits and 0x3456 with 16 bits.
    EXPECT_EQ(dspinfo_convert_pm_addr_elf2hw(a3, 0x80123456), 0x123456u);
    EXPECT_EQ(dspinfo_convert_pm_addr_elf2hw(a4, 0x80123456), 0x00123456u);
    EXPECT_EQ(dspinfo_convert_pm_addr_elf2hw(a2, 0x80123456), 0x3456u);
    EXPECT_EQ(dspinfo_convert_dm_addr_elf2hw(a3, 0xFF123456), 0x123456u);
    // Architecture 4's data memory mask is all ones, so the address comes back unchanged.
    EXPECT_EQ(dspinfo_convert_dm_addr_elf2hw(a4, 0xFF123456), 0xFF123456u);
}

// ---------------------------------------------------------------------------
// Architecture records of the ELF layer.

TEST(ArchRecords, ListShapeAndPerMachineNames) {
    std::vector<const VeltroArchRecord *> list;
    // Walks the singly linked record list from its head through next.
    for (const VeltroArchRecord *r = veltro_arch_list(); r != nullptr; r = r->next) {
        list.push_back(r);
        // Bounded by the record count, so a list with a cycle fails the test instead of looping
        // forever.
        ASSERT_LE(list.size(), veltro_arch_record_count) << "list does not end";
    }
    ASSERT_EQ(list.size(), 79u);
    // The head is the default record, and it is the only record for machine 2.
    EXPECT_EQ(list[0]->mach, 2u);

    // Machines in list order after the default, with their record counts.
    const std::pair<unsigned long, int> groups[] = {
        {3, 2},  {5, 2},  {10, 2}, {20, 2}, {25, 2}, {23, 8}, {22, 4},  {27, 6}, {26, 3},
        {32, 6}, {31, 3}, {8, 2},  {9, 2},  {11, 2}, {13, 2}, {19, 1},  {14, 2}, {16, 1},
        {17, 1}, {21, 1}, {24, 1}, {28, 2}, {30, 4}, {29, 2}, {33, 10}, {34, 5}};
    // Counting starts at 1, just past the default record. The groups follow variant-table order
    // without revisions 1 and 2 and add up to 78, plus the default.
    size_t at = 1;
    for (const auto &[mach, count] : groups)
        for (int i = 0; i < count; ++i, ++at)
            ASSERT_EQ(list.at(at)->mach, mach) << at;
    EXPECT_EQ(at, list.size());

    std::set<std::string> names;
    for (size_t i = 0; i < list.size(); ++i) {
        const VeltroArchRecord &r = *list[i];
        SCOPED_TRACE(r.arch_name);
        EXPECT_EQ(r.the_default, i == 0);
        EXPECT_EQ(r.bits_per_word, 32);
        EXPECT_EQ(r.bits_per_address, 32);
        EXPECT_EQ(r.arch, bfd_arch_veltro);
        EXPECT_EQ(r.section_align_power, 1u);
        EXPECT_STREQ(r.arch_name, r.printable_name);
        EXPECT_TRUE(names.insert(lower(r.arch_name)).second);
        // Each record is named by one of its machine's own names.
        const DspInfo *row = dspinfo_from_name(r.arch_name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->master_version, r.mach);
        // Octet-addressed machines store one address unit per octet.
        EXPECT_EQ(r.bits_per_byte, row->vel_arch == VELTRO_ARCH_4 ? 8 : 32);
    }
}

TEST(ArchRecords, MachineSelectionCompatibilityAndScan) {
    // Machine 0 selects the default record at the head of the list.
    EXPECT_EQ(veltro_arch_from_mach(0), veltro_arch_list());
    EXPECT_EQ(veltro_arch_from_mach(1), nullptr); // variant row, but no record
    EXPECT_EQ(veltro_arch_from_mach(4), nullptr);
    EXPECT_EQ(veltro_arch_from_mach(35), nullptr);
    // Every variant except the skipped one must have a record whose mach equals its revision.
    for (const DspInfo &r : dsp_info_table) {
        if (r.master_version == DSP_REV_OSTREL)
            continue;
        const VeltroArchRecord *rec = veltro_arch_from_mach(r.master_version);
        ASSERT_NE(rec, nullptr) << r.internal_name;
        EXPECT_EQ(rec->mach, r.master_version);
    }

    const VeltroArchRecord *a = veltro_arch_from_mach(33);
    // Machine 33 has ten records in a row, so the next record is another name for the same
    // machine.
    const VeltroArchRecord *a2 = a->next; // another name of machine 33
    ASSERT_EQ(a2->mach, 33u);
    // Two records for the same machine are compatible, and the result is the first argument, so
    // argument order decides which one is returned.
    EXPECT_EQ(a->compatible(a, a2), a);
    EXPECT_EQ(a->compatible(a2, a), a2);
    EXPECT_EQ(a->compatible(a, veltro_arch_from_mach(34)), nullptr);
    // Records for different machines are incompatible, even when one is the default, and a null
    // second argument gives null.
    EXPECT_EQ(a->compatible(a, veltro_arch_list()), nullptr); // not even the default
    EXPECT_EQ(a->compatible(a, nullptr), nullptr);

    EXPECT_EQ(veltro_scan_arch("PROSSA_DSP0")->mach, 33u);
    EXPECT_EQ(veltro_scan_arch("VLR220")->mach, 3u);
    // The generic name selects the default record. A partial variant name, or a variant with no
    // record, selects nothing.
    EXPECT_EQ(veltro_scan_arch("veltro"), veltro_arch_list());
    EXPECT_EQ(veltro_scan_arch("prossa_dsp"), nullptr);
    EXPECT_EQ(veltro_scan_arch("ostrel"), nullptr);
    EXPECT_STREQ(veltro_printable_arch_mach(33), "prossa_app");
    // A machine with no record prints as "unknown" instead of giving a null pointer.
    EXPECT_STREQ(veltro_printable_arch_mach(1), "unknown");
}

} // namespace

} // namespace sextant
