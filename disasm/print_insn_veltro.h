// Disassembler entry for the Veltro DSP over the GNU opcodes framework's
// disassemble_info: reads the words of one instruction (prefix words first)
// through the record's memory reader, decodes them and prints the text
// through the record's print function.
#pragma once

#include <dis-asm.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/growable_text.h"
#include "disasm/veldisasm.h"
#include "disasm/velsymindex.h"

namespace sextant {

// Decodes the instruction at start_address (in the section's address units).
// Returns the octets consumed (prefix words included), 0 when info->mach has
// no variant row, or -1 on a read failure or an instruction that cannot be
// decoded at all (too many prefixes, a Brevo unit of no form).
int print_insn_veltro(bfd_vma start_address, disassemble_info *info);

// What decoding needs from a record, worked out once per section: the
// variant and instruction set, and how the words are read.
struct VeltroWordGeometry {
    EnumDSPRev rev = DSP_REVISION_UNKNOWN;
    VeldisasmInstructionSet insn_set = amplamode_insn_set;
    unsigned octets_per_insn = 4;
    bool little_endian = false;
    bfd_vma addr_mask = 0;
    bfd_vma addresses_per_insn = 0;
};

// print_insn_veltro for the instructions of one section in a record that
// reads the section's contents from memory (buffer_read_memory): the
// section's word geometry is worked out once, the words are read from the
// buffer directly, and the text is handed over where the decoder wrote it,
// instead of through the record's print function.  Results are those of
// print_insn_veltro with the record's reader.
class VeltroSectionDecoder {
  public:
    // For the record's current section and buffer (set up again when they
    // change); false when they are not of that kind (the caller then goes
    // through print_insn_veltro).
    bool set_up(disassemble_info *info);
    bool usable() const { return direct; }
    // Decodes the instruction at start_address: the octets consumed, or 0 or
    // -1 as print_insn_veltro returns them.  text is valid until the next
    // call (empty unless the result is positive).
    int decode(bfd_vma start_address, std::string_view *text);

  private:
    disassemble_info *info = nullptr;
    bool direct = false;
    VeltroWordGeometry geometry;
    // The record's buffer and bounds when set up (valid while it holds the
    // same section).
    const bfd_byte *buffer = nullptr;
    bfd_vma buffer_vma = 0;
    bfd_vma stop_vma = 0;
    unsigned opb = 1;
    size_t max_addr_offset = 0;
    size_t end_addr_offset = 0;
};

// The most octets print_insn_veltro returns for one instruction of a section
// (Brevo code or not): an Ampla word behind at most one prefix word (a second
// prefix makes the instruction undecodable), or a Brevo unit behind at most
// veldisasm_max_prefixes prefix units.
unsigned veltro_longest_insn_octets(bool brevo);

// Symbol lookup handed to the decoder; data is the disassemble_info.  With
// bit 31 of info->flags set (the instruction carries a relocation) the name is
// whatever info->print_address_func prints for the address.
const char *getsym(VeldisasmMemoryRegion region, uint32_t address, void *data);

// Growable text buffer that receives print_address_func's output.
using VeltroSfile = GrowableText;

// printf into a VeltroSfile (stream); returns the length written.
int veltro_sprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// True for a symbol with a name that does not start with '.'.
bool veltro_symbol_is_valid(asymbol *sym, disassemble_info *info);

// The entry for a file: print_insn_veltro for a file of this DSP, else null.
// (Named apart from the opcodes library's own disassembler().)
disassembler_ftype veltro_disassembler(bfd *abfd);
// For info->arch == bfd_arch_veltro installs the symbol filter, asks for
// relocated section contents and forgets the symbol index of the previous
// record; does nothing otherwise.
void veltro_disassemble_init_for_target(disassemble_info *info);

// What the decoder keeps while it decodes one listing: its output buffer, the
// text of a relocated operand, and the symbol index of the listing's table.
// A command owns one per listing and hangs it on its record; callers that
// hang none share one context.
class VeltroDecoderContext {
  public:
    VeltroDecoderContext() = default;
    ~VeltroDecoderContext();
    VeltroDecoderContext(const VeltroDecoderContext &) = delete;
    VeltroDecoderContext &operator=(const VeltroDecoderContext &) = delete;

    VeltroSfile operand_text;
    char *out_buf = nullptr; // malloc'ed, grows as instructions need
    uint32_t n_buf = 0;
    VeltroSymbolIndex symbol_index;
};

// Makes `context` the decoder context of the record (info->private_data).
void veltro_set_decoder_context(disassemble_info *info, VeltroDecoderContext *context);

// Forgets the symbol index of the shared context.
void veltro_getsym_reset();

} // namespace sextant
