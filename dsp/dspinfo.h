// Veltro DSP variants and architecture versions: constant tables and lookups.
//
// A file's machine number (low byte of the ELF header flags) is a DSP revision
// number; it selects a variant row, whose architecture version selects the word
// geometry of data memory (DM) and program memory (PM).
#pragma once

#include <cstdint>

enum EnumDSPRev : uint32_t {
    DSP_REVISION_UNKNOWN = 0,
    DSP_REVISION_FIRST = 1,
    // One enumerator per known revision is defined with the table.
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

struct dspinfo {
    EnumDSPRev master_version;
    uint32_t global_chip_version;
    uint32_t dsp_version;
    const char *internal_name;
    const char *external_name;
    VeltroArch vel_arch;
    bool secret;
    bool unified_dm;
    bool brevo;
    bool is_tessera;
    int32_t subsystem_id;
    uint32_t processor_count;
    const char *whole_chip_name;
};

struct velarchinfo {
    VeltroArch vel_arch;
    bool dm_octet_addressing;
    bool pm_octet_addressing;
    bool dm_big_endian;
    bool pm_big_endian;
    int32_t address_width;
    int32_t dm_data_width;
    int32_t pm_data_width;
};

// Lookups return pointers into the constant tables, or nullptr.
const dspinfo *dspinfo_from_rev(EnumDSPRev rev);
const velarchinfo *velarchinfo_from_arch(VeltroArch vel_arch);
