// Ampla instruction decoder and printer: turns one Veltro instruction (an
// Ampla word, or a Brevo unit expanded to Ampla form) with its prefix words
// into one line of assembler text ending in ";".
#pragma once

#include <cstdint>

#include "dsp/dspinfo.h"

namespace sextant {

enum VeldisasmResult : uint32_t {
    veldisasm_ok = 0,
    veldisasm_prefix = 1,
    veldisasm_too_many_prefixes = 2,
    veldisasm_buffer_too_short = 3,
    veldisasm_unknown_chip = 4,
    veldisasm_internal_error = 5,
};

enum VeldisasmMemoryRegion : uint32_t {
    veldisasm_data_region = 0,
    veldisasm_code_region = 1,
};

enum VeldisasmInstructionSet : uint32_t {
    amplamode_insn_set = 0,
    brevomode_insn_set = 1,
};

// Instruction address when it is not known: relative branches then print
// their offset from ".".
inline constexpr uint32_t veldisasm_no_address = 0xFFFFFFFFu;
// Most prefix words/units one instruction can carry (the chained Brevo form).
inline constexpr uint32_t veldisasm_max_prefixes = 5;

// Symbol name for an address of a region, or nullptr.
using SymLookup = const char *(*)(VeldisasmMemoryRegion region, uint32_t address, void *data);

// Decodes insn (preceded by n_prefixes collected prefix words or units) of the
// variant dsp_rev at address into buf (at most n_buf characters including the
// terminator).  A prefix word itself yields "prefix" and veldisasm_prefix; the
// caller then collects it and calls again with the next word.  When the text
// does not fit, the result is veldisasm_buffer_too_short and the caller
// retries with a larger buffer.  getsym may be null.  With `length`, the
// length of a text that fits is stored there (it saves a listing a scan for
// the terminator per instruction).
VeldisasmResult veldisasm(uint32_t address, const uint32_t *prefixes, uint32_t n_prefixes,
                          uint32_t insn, EnumDSPRev dsp_rev, char *buf, uint32_t n_buf,
                          SymLookup getsym, void *getsym_data, VeldisasmInstructionSet insn_set,
                          uint32_t *length = nullptr);

} // namespace sextant
