// Veltro DSP variants and architecture versions: constant tables and lookups.
//
// A file's machine number (low byte of the ELF header flags) is a DSP revision
// number; it selects a variant row, whose architecture version selects the word
// geometry of data memory (DM) and program memory (PM).  The tables are
// constexpr data; every lookup is a scan in table order so that ties (chip
// versions shared by several rows) resolve to the lowest row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sextant {

enum EnumDSPRev : uint32_t {
    DSP_REVISION_UNKNOWN = 0,
    DSP_REVISION_FIRST = 1,
    DSP_REV_OSTREL = 1,
    DSP_REV_PELLAN = 2,
    DSP_REV_QUARRO = 3,
    DSP_REV_PELLAN_LP = 4, // never taped out: no row
    DSP_REV_RINDLE = 5,
    DSP_REV_RINDLE_B = 6, // no row
    DSP_REV_RINDLE_C = 7, // no row
    DSP_REV_CORVANE = 8,
    DSP_REV_DELLITH = 9,
    DSP_REV_SEVRIN = 10,
    DSP_REV_ESMIRE = 11,
    DSP_REV_FALWICK = 13,
    DSP_REV_HARLUNE = 14,
    DSP_REV_ISTREL = 16,
    DSP_REV_JORVANE = 17,
    DSP_REV_GARNOCK = 19,
    DSP_REV_TAMSK = 20,
    DSP_REV_KESTRIN = 21,
    DSP_REV_WENLOW_AUDIO = 22,
    DSP_REV_WENLOW_APP = 23,
    DSP_REV_LOMVAR = 24,
    DSP_REV_ULVAR = 25,
    DSP_REV_YARRICK_AUDIO = 26,
    DSP_REV_YARRICK_APP = 27,
    DSP_REV_MIRROW = 28,
    DSP_REV_NALDEN_AUDIO = 29,
    DSP_REV_NALDEN_APP = 30,
    DSP_REV_NALDEN = 30, // older spelling of the application subsystem
    DSP_REV_ZORREL_AUDIO = 31,
    DSP_REV_ZORREL_APP = 32,
    DSP_REV_ZORREL = 32, // older spelling of the application subsystem
    DSP_REV_PROSSA_APP = 33,
    DSP_REV_PROSSA_AUDIO = 34,
    DSP_REVISION_LAST = 34,
};

enum VeltroArch : uint32_t {
    VELTRO_ARCH_UNKNOWN = 0,
    VELTRO_ARCH_1 = 1,
    VELTRO_ARCH_2 = 2,
    VELTRO_ARCH_3 = 3,
    VELTRO_ARCH_4 = 4,
    VELTRO_ARCH_5 = 5,
};

struct DspInfo {
    EnumDSPRev master_version;
    uint32_t global_chip_version;
    uint32_t dsp_version; // 0xFFFFFFFF: the variant has none
    const char *internal_name;
    const char *external_name;
    VeltroArch vel_arch;
    bool secret;
    bool unified_dm;
    bool brevo;
    bool is_tessera;      // one processor subsystem of a multi-subsystem chip
    int32_t subsystem_id; // 3 audio, 4 application, -1 single subsystem
    uint32_t processor_count;
    const char *whole_chip_name;
};

struct DspInfoSynonyms {
    EnumDSPRev master_version;
    const char *alternate_name;
};

struct VelArchInfo {
    VeltroArch vel_arch;
    bool dm_octet_addressing;
    bool pm_octet_addressing;
    bool dm_big_endian;
    bool pm_big_endian;
    int32_t address_width;
    int32_t dm_data_width;
    int32_t pm_data_width;
};

struct EfuseInfo {
    EnumDSPRev chip;
    uint32_t product_code_bit_pos;
    uint8_t first_minor_version_efuse_applicable;
    uint8_t last_minor_version_efuse_applicable;
    const char *efuse_zero_fallback_dspinfo_name;
    const char *efuse_zero_fallback_whole_chip_name;
};

enum ChipLookupResult : uint32_t {
    DspInfoLookupOK = 0,
    DspInfoChipVersionUnknown = 1,
    DspInfoSubsysOrProcessorInvalid = 2,
};

constexpr uint32_t DSP_VERSION_NONE = 0xFFFFFFFF;

// Versions 1-3 are word-addressed with 24-bit data and 32-bit instruction
// words; 4 is octet-addressed and little-endian throughout; 5 keeps 24-bit
// word-addressed DM but fetches code from octet-addressed PM.
inline constexpr VelArchInfo velarch_info_table[] = {
    {VELTRO_ARCH_1, false, false, true, true, 16, 24, 32},
    {VELTRO_ARCH_2, false, false, true, true, 16, 24, 32},
    {VELTRO_ARCH_3, false, false, true, true, 24, 24, 32},
    {VELTRO_ARCH_4, true, true, false, false, 32, 32, 32},
    {VELTRO_ARCH_5, false, true, true, false, 24, 24, 32},
};
inline constexpr size_t velarch_info_table_size =
    sizeof velarch_info_table / sizeof velarch_info_table[0];

// Two-subsystem chips have one row per subsystem sharing global_chip_version
// and whole_chip_name (application subsystem first).
inline constexpr DspInfo dsp_info_table[] = {
    // clang-format off
    {DSP_REV_OSTREL,        0x05, 0x63,  "ostrel",        "VLR110",  VELTRO_ARCH_1, false, false, false, false, -1, 1, "VC110"},
    {DSP_REV_PELLAN,        0x10, 0x64,  "pellan",        "VLR210",  VELTRO_ARCH_2, false, false, false, false, -1, 1, "VC210"},
    {DSP_REV_QUARRO,        0x12, 0x65,  "quarro",        "VLR220",  VELTRO_ARCH_2, false, false, false, false, -1, 1, "VC220"},
    {DSP_REV_RINDLE,        0x18, 0x68,  "rindle",        "VLR250",  VELTRO_ARCH_2, true,  false, false, false, -1, 1, "VC250"},
    {DSP_REV_SEVRIN,        0x28, 0xC9,  "sevrin",        "VLR310",  VELTRO_ARCH_3, false, false, false, false, -1, 1, "VC310"},
    {DSP_REV_TAMSK,         0x35, 0xCE,  "tamsk",         "VLR510",  VELTRO_ARCH_5, false, false, false, false, -1, 1, "VC510"},
    {DSP_REV_ULVAR,         0x60, DSP_VERSION_NONE, "ulvar", "VLR530", VELTRO_ARCH_5, false, false, true, false, -1, 1, "VC530"},
    {DSP_REV_WENLOW_APP,    0x46, DSP_VERSION_NONE, "wenlow_app",    "VLR460A", VELTRO_ARCH_4, false, true, true, true, 4, 2, "VC460"},
    {DSP_REV_WENLOW_AUDIO,  0x46, DSP_VERSION_NONE, "wenlow_audio",  "VLR460S", VELTRO_ARCH_4, false, true, true, true, 3, 2, "VC460"},
    {DSP_REV_YARRICK_APP,   0x49, DSP_VERSION_NONE, "yarrick_app",   "VLR490A", VELTRO_ARCH_4, false, true, true, true, 4, 2, "VC490"},
    {DSP_REV_YARRICK_AUDIO, 0x49, DSP_VERSION_NONE, "yarrick_audio", "VLR490S", VELTRO_ARCH_4, false, true, true, true, 3, 2, "VC490"},
    {DSP_REV_ZORREL_APP,    0x49, DSP_VERSION_NONE, "zorrel_app",    "VLR495A", VELTRO_ARCH_4, false, true, true, true, 4, 2, "VC495"},
    {DSP_REV_ZORREL_AUDIO,  0x49, DSP_VERSION_NONE, "zorrel_audio",  "VLR495S", VELTRO_ARCH_4, false, true, true, true, 3, 2, "VC495"},
    {DSP_REV_CORVANE,       0x17, 0x67,  "corvane",       "VLR230",  VELTRO_ARCH_2, true,  false, false, false, -1, 1, "VC230"},
    {DSP_REV_DELLITH,       0x29, 0xCA,  "dellith",       "VLR320",  VELTRO_ARCH_3, false, false, false, false, -1, 1, "VC320"},
    {DSP_REV_ESMIRE,        0x30, 0xCB,  "esmire",        "VLR330",  VELTRO_ARCH_3, true,  false, false, false, -1, 1, "VC330"},
    {DSP_REV_FALWICK,       0x32, 0xCC,  "falwick",       "VLR340",  VELTRO_ARCH_3, false, false, false, false, -1, 1, "VC340"},
    {DSP_REV_GARNOCK,       0x33, 0xCD,  "Garnock",       "Garnock", VELTRO_ARCH_3, true,  false, false, false, -1, 1, "VC350"},
    {DSP_REV_HARLUNE,       0x41, 0x190, "harlune",       "VLR410",  VELTRO_ARCH_4, true,  true,  true,  false, -1, 1, "VC410"},
    {DSP_REV_ISTREL,        0x0A, 0x257, "Istrel",        "Istrel",  VELTRO_ARCH_5, true,  true,  true,  false, -1, 1, "VC520"},
    {DSP_REV_JORVANE,       0x44, 0x1F5, "Jorvane",       "Jorvane", VELTRO_ARCH_5, true,  true,  true,  true,   3, 1, "VC440"},
    {DSP_REV_KESTRIN,       0x37, 0xCF,  "Kestrin",       "Kestrin", VELTRO_ARCH_5, true,  false, false, false, -1, 1, "VC540"},
    {DSP_REV_LOMVAR,        0x60, DSP_VERSION_NONE, "Lomvar", "Lomvar", VELTRO_ARCH_5, true, true, true, true, 3, 1, "VC600"},
    {DSP_REV_MIRROW,        0x61, DSP_VERSION_NONE, "Mirrow", "Mirrow", VELTRO_ARCH_4, true, true, true, false, -1, 2, "VC610"},
    {DSP_REV_NALDEN_APP,    0x47, DSP_VERSION_NONE, "nalden_app",    "VLR470A", VELTRO_ARCH_4, true, true, true, true, 4, 2, "VC470"},
    {DSP_REV_NALDEN_AUDIO,  0x47, DSP_VERSION_NONE, "nalden_audio",  "VLR470S", VELTRO_ARCH_4, true, true, true, true, 3, 2, "VC470"},
    {DSP_REV_PROSSA_APP,    0x4B, DSP_VERSION_NONE, "prossa_app",    "VLR4B0A", VELTRO_ARCH_4, true, true, true, true, 4, 2, "VC4B0"},
    {DSP_REV_PROSSA_AUDIO,  0x4B, DSP_VERSION_NONE, "prossa_audio",  "VLR4B0S", VELTRO_ARCH_4, true, true, true, true, 3, 2, "VC4B0"},
    // clang-format on
};
inline constexpr size_t dsp_info_table_size = sizeof dsp_info_table / sizeof dsp_info_table[0];

// Alternate spellings accepted by name lookups and by architecture selection.
inline constexpr DspInfoSynonyms dsp_info_synonym_table[] = {
    // clang-format off
    {DSP_REV_WENLOW_APP, "wenlow"},
    {DSP_REV_WENLOW_APP, "wenlow_a"},
    {DSP_REV_WENLOW_APP, "VLR460"},
    {DSP_REV_WENLOW_APP, "VLR460-APP"},
    {DSP_REV_WENLOW_APP, "VC460A"},
    {DSP_REV_WENLOW_APP, "wenlow_apps"},
    {DSP_REV_WENLOW_AUDIO, "wenlow_s"},
    {DSP_REV_WENLOW_AUDIO, "VLR460-AUD"},
    {DSP_REV_YARRICK_APP, "yarrick"},
    {DSP_REV_YARRICK_APP, "yarrick_a"},
    {DSP_REV_YARRICK_APP, "VLR490"},
    {DSP_REV_YARRICK_AUDIO, "yarrick_s"},
    {DSP_REV_YARRICK_APP, "VLR490-APP"},
    {DSP_REV_ZORREL_APP, "zorrel"},
    {DSP_REV_ZORREL_APP, "zorrel_a"},
    {DSP_REV_ZORREL_APP, "VLR495"},
    {DSP_REV_ZORREL_AUDIO, "zorrel_s"},
    {DSP_REV_ZORREL_APP, "VLR495-APP"},
    {DSP_REV_MIRROW, "mirrow_b"},
    {DSP_REV_NALDEN_APP, "nalden"},
    {DSP_REV_NALDEN_APP, "nalden_a"},
    {DSP_REV_PROSSA_AUDIO, "prossa_s"},
    {DSP_REV_PROSSA_AUDIO, "VLR4B0-AUD"},
    {DSP_REV_PROSSA_AUDIO, "prossa_dsp1"},
    {DSP_REV_PROSSA_APP, "prossa"},
    {DSP_REV_PROSSA_APP, "prossa_a"},
    {DSP_REV_PROSSA_APP, "VLR4B0"},
    {DSP_REV_PROSSA_APP, "VLR4B0-APP"},
    {DSP_REV_PROSSA_APP, "prossa_dsp0"},
    {DSP_REV_PROSSA_APP, "prossa_main"},
    {DSP_REV_PROSSA_APP, "VC4B0A"},
    {DSP_REV_PROSSA_APP, "prossa_r1"},
    // clang-format on
};
inline constexpr size_t dsp_info_synonym_table_size =
    sizeof dsp_info_synonym_table / sizeof dsp_info_synonym_table[0];

// Chips whose product code is fused: early minor revisions of the 0x49 chips
// predate the fuse, and a fuse reading zero names the unbranded part.
inline constexpr EfuseInfo efuse_info_table[] = {
    {DSP_REV_YARRICK_APP, 240, 2, 255, "VLR49xA", "VC49x"},
    {DSP_REV_YARRICK_AUDIO, 240, 2, 255, "VLR49xS", "VC49x"},
    {DSP_REV_ZORREL_APP, 240, 2, 255, "VLR49xA", "VC49x"},
    {DSP_REV_ZORREL_AUDIO, 240, 2, 255, "VLR49xS", "VC49x"},
    {DSP_REV_PROSSA_APP, 432, 0, 255, "VLR4BxA", "VC4Bx"},
    {DSP_REV_PROSSA_AUDIO, 432, 0, 255, "VLR4BxS", "VC4Bx"},
};
inline constexpr size_t efuse_info_table_size =
    sizeof efuse_info_table / sizeof efuse_info_table[0];

static_assert(dsp_info_table_size == 28);
static_assert(dsp_info_synonym_table_size == 32);
static_assert(velarch_info_table_size == 5);
static_assert(efuse_info_table_size == 6);

// Equality of two names with ASCII letters folded to lower case, so that a
// variant or architecture name never matches differently under another locale.
bool ascii_iequal(const char *a, const char *b);

// Lookups return pointers into the constant tables, or nullptr.
const DspInfo *dspinfo_from_rev(EnumDSPRev rev);
const VelArchInfo *velarchinfo_from_arch(VeltroArch vel_arch);
// Case-insensitive (ASCII) on internal then external names, then synonyms.
const DspInfo *dspinfo_from_name(const char *name);
ChipLookupResult dspinfo_from_chipver_and_subsys(uint32_t chipver, int32_t subsys_id,
                                                 uint32_t processor_id, const DspInfo **dsp_info);
// Iterates the rows of a chip version: start *search_start at 0 and call until
// nullptr; the index then reads dsp_info_table_size.
const DspInfo *dspinfo_from_chipver_next(uint32_t chipver, uint32_t *search_start);
const DspInfo *dspinfo_from_dspver(uint32_t dspver);

bool dspinfo_is_efuse_product_id_applicable(EnumDSPRev dsprev, uint16_t full_global_chip_version,
                                            const char **fallback_this_dspinfo_name,
                                            const char **fallback_whole_chip_name);
int32_t dspinfo_efuse_get_product_code_bitpos(EnumDSPRev dsprev);

// ELF addresses of PM carry bit 31; these masks give the hardware address.
uint32_t dspinfo_get_pm_address_mask(const VelArchInfo *arch_info);
uint32_t dspinfo_get_dm_address_width_mask(const VelArchInfo *arch_info);
bool dspinfo_is_address_pm(const VelArchInfo *arch_info, uint32_t addr);
uint32_t dspinfo_convert_pm_addr_elf2hw(const VelArchInfo *arch_info, uint32_t addr);
uint32_t dspinfo_convert_dm_addr_elf2hw(const VelArchInfo *arch_info, uint32_t addr);

} // namespace sextant
