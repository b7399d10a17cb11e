// Lookups over the Veltro variant, synonym, fuse and architecture tables.
#include "dsp/dspinfo.h"

#include <array>

namespace sextant {

namespace {

// Scans efuse_info_table in order and returns the first row whose chip equals rev, or nullptr when
// the revision has no fused product code.
const EfuseInfo *efuse_from_rev(EnumDSPRev rev) {
    for (const EfuseInfo &row : efuse_info_table)
        if (row.chip == rev)
            return &row;
    return nullptr;
}

// Position in dsp_info_table of the first row of each revision number below
// the bound, or -1: the table scan done once at compile time, because every
// address a listing prints asks for the file's variant.
constexpr unsigned kRevIndexBound = 64;
// The table is walked from its last row down, so for a revision number that appears in several
// rows the lowest position is written last and kept. Revisions with no row (4, 6 and 7) keep -1.
constexpr auto kRevIndex = [] {
    std::array<int, kRevIndexBound> index{};
    index.fill(-1);
    for (size_t i = dsp_info_table_size; i-- > 0;)
        if (static_cast<unsigned>(dsp_info_table[i].master_version) < kRevIndexBound)
            index[dsp_info_table[i].master_version] = static_cast<int>(i);
    return index;
}();

} // namespace

// Only A to Z are folded, so other bytes must match exactly. The loop stops at the first
// difference; a string that ends early differs there by its terminator, and reaching a shared
// terminator means equal. For example, "VLR460" and "vlr460" compare equal.
bool ascii_iequal(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

// Every enumerator is below kRevIndexBound, so the scan after the index only serves values cast in
// from outside the enumeration. For example, rev 4 finds -1 and yields nullptr.
const DspInfo *dspinfo_from_rev(EnumDSPRev rev) {
    const unsigned key = static_cast<unsigned>(rev);
    if (key < kRevIndexBound)
        return kRevIndex[key] < 0 ? nullptr : &dsp_info_table[kRevIndex[key]];
    for (const DspInfo &row : dsp_info_table)
        if (row.master_version == rev)
            return &row;
    return nullptr;
}

const VelArchInfo *velarchinfo_from_arch(VeltroArch vel_arch) {
    for (const VelArchInfo &row : velarch_info_table)
        if (row.vel_arch == vel_arch)
            return &row;
    return nullptr;
}

// A synonym resolves through dspinfo_from_rev, so "WENLOW" finds the wenlow_app row by way of its
// "wenlow" synonym.
const DspInfo *dspinfo_from_name(const char *name) {
    if (name == nullptr)
        return nullptr;
    for (const DspInfo &row : dsp_info_table)
        if (ascii_iequal(name, row.internal_name) || ascii_iequal(name, row.external_name))
            return &row;
    for (const DspInfoSynonyms &syn : dsp_info_synonym_table)
        if (ascii_iequal(name, syn.alternate_name))
            return dspinfo_from_rev(syn.master_version);
    return nullptr;
}

// With chipver 0x49, subsystem 3 and processor 0, the yarrick_app row fails on its subsystem and
// sets the invalid result. The yarrick_audio row then matches, since 0 < 2, so the zorrel rows
// sharing 0x49 are never reached.
ChipLookupResult dspinfo_from_chipver_and_subsys(uint32_t chipver, int32_t subsys_id,
                                                 uint32_t processor_id, const DspInfo **dsp_info) {
    if (dsp_info != nullptr)
        *dsp_info = nullptr;
    // A known chip with no matching subsystem or processor is a different
    // failure from an unknown chip.
    ChipLookupResult result = DspInfoChipVersionUnknown;
    for (const DspInfo &row : dsp_info_table) {
        if (row.global_chip_version != chipver)
            continue;
        if (row.subsystem_id == subsys_id && processor_id < row.processor_count) {
            if (dsp_info != nullptr)
                *dsp_info = &row;
            return DspInfoLookupOK;
        }
        result = DspInfoSubsysOrProcessorInvalid;
    }
    return result;
}

// A start at or past the end skips the loop and also leaves the index at dsp_info_table_size.
const DspInfo *dspinfo_from_chipver_next(uint32_t chipver, uint32_t *search_start) {
    if (search_start == nullptr)
        return nullptr;
    for (uint32_t i = *search_start; i < dsp_info_table_size; ++i) {
        if (dsp_info_table[i].global_chip_version == chipver) {
            *search_start = i + 1;
            return &dsp_info_table[i];
        }
    }
    *search_start = static_cast<uint32_t>(dsp_info_table_size);
    return nullptr;
}

// Asking for DSP_VERSION_NONE returns the first row that has no DSP version.
const DspInfo *dspinfo_from_dspver(uint32_t dspver) {
    for (const DspInfo &row : dsp_info_table)
        if (row.dsp_version == dspver)
            return &row;
    return nullptr;
}

// Both out-pointers are required. The names come from the fuse row when one exists, otherwise from
// the variant row, and the result is false whenever there is no fuse row.
bool dspinfo_is_efuse_product_id_applicable(EnumDSPRev dsprev, uint16_t full_global_chip_version,
                                            const char **fallback_this_dspinfo_name,
                                            const char **fallback_whole_chip_name) {
    if (fallback_this_dspinfo_name == nullptr || fallback_whole_chip_name == nullptr)
        return false;
    *fallback_this_dspinfo_name = nullptr;
    *fallback_whole_chip_name = nullptr;
    if (const EfuseInfo *fuse = efuse_from_rev(dsprev)) {
        *fallback_this_dspinfo_name = fuse->efuse_zero_fallback_dspinfo_name;
        *fallback_whole_chip_name = fuse->efuse_zero_fallback_whole_chip_name;
        // The minor chip revision sits in bits 12-15 of the full chip version.
        unsigned minor = (full_global_chip_version >> 12) & 0xFu;
        return fuse->first_minor_version_efuse_applicable <= minor &&
               minor <= fuse->last_minor_version_efuse_applicable;
    }
    if (const DspInfo *row = dspinfo_from_rev(dsprev)) {
        *fallback_this_dspinfo_name = row->external_name;
        *fallback_whole_chip_name = row->whole_chip_name;
    }
    return false;
}

// A revision with no fuse row gets -1.
int32_t dspinfo_efuse_get_product_code_bitpos(EnumDSPRev dsprev) {
    const EfuseInfo *fuse = efuse_from_rev(dsprev);
    return fuse ? static_cast<int32_t>(fuse->product_code_bit_pos) : -1;
}

// arch_info must not be null. Widths 24 (versions 3 and 5) take the default and give 0xFFFFFF;
// widths 16 give 0xFFFF.
uint32_t dspinfo_get_pm_address_mask(const VelArchInfo *arch_info) {
    switch (arch_info->address_width) {
    case 16:
        return 0xFFFF;
    case 32:
        return 0x7FFFFFFF; // bit 31 only marks PM in the ELF address
    default:
        return 0xFFFFFF;
    }
}

// A width of 32 or more is handled on its own, because shifting a 32-bit one by 32 is undefined; a
// width of 24 gives 0xFFFFFF.
uint32_t dspinfo_get_dm_address_width_mask(const VelArchInfo *arch_info) {
    int32_t width = arch_info->address_width;
    if (width >= 32)
        return 0xFFFFFFFF;
    if (width <= 0)
        return 0;
    return (uint32_t{1} << width) - 1;
}

// On version 4 the top two bits must read 10, which admits 0x80000000 to 0xBFFFFFFF; other
// versions accept up to 0xFF7FFFFF.
bool dspinfo_is_address_pm(const VelArchInfo *arch_info, uint32_t addr) {
    if (arch_info->vel_arch == VELTRO_ARCH_4)
        return (addr & 0xC0000000u) == 0x80000000u;
    return addr >= 0x80000000u && addr <= 0xFF7FFFFFu;
}

// The mask depends only on the address width, so the result is the same whether or not addr
// carries bit 31.
uint32_t dspinfo_convert_pm_addr_elf2hw(const VelArchInfo *arch_info, uint32_t addr) {
    return addr & dspinfo_get_pm_address_mask(arch_info);
}

uint32_t dspinfo_convert_dm_addr_elf2hw(const VelArchInfo *arch_info, uint32_t addr) {
    return addr & dspinfo_get_dm_address_width_mask(arch_info);
}

} // namespace sextant
