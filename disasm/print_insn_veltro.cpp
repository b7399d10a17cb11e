// Disassembler entry for the Veltro DSP: instruction word assembly from
// octets, prefix collection, the decoder's growable output buffer, and the
// symbol lookup used for operands.
#include "disasm/print_insn_veltro.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disasm/velsymindex.h"
#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"

namespace sextant {

namespace {

// Far above any instruction text; a decoder that still asks for more is broken.
constexpr uint32_t out_buf_limit = 1u << 20;

void text_prepare(VeltroSfile &text) {
    if (!text.buffer)
        growable_reserve(text, 7);
    text.pos = 0;
    text.buffer[0] = '\0';
}

// The context of callers that hang none on their record (tests, the decoder
// fuzz target).
VeltroDecoderContext &shared_context() {
    static VeltroDecoderContext context;
    return context;
}

VeltroDecoderContext &context_of(const disassemble_info *info) {
    auto *own = static_cast<VeltroDecoderContext *>(info->private_data);
    return own ? *own : shared_context();
}

} // namespace

VeltroDecoderContext::~VeltroDecoderContext() {
    free(out_buf);
    free(operand_text.buffer);
}

void veltro_set_decoder_context(disassemble_info *info, VeltroDecoderContext *context) {
    info->private_data = context;
}

int veltro_sprintf(void *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = growable_vprintf(*static_cast<VeltroSfile *>(stream), format, ap);
    va_end(ap);
    return n;
}

const char *getsym(VeldisasmMemoryRegion region, uint32_t address, void *data) {
    auto *info = static_cast<disassemble_info *>(data);
    if (!info)
        return nullptr;
    if (info->flags & 0x80000000ul) {
        // A relocated operand: the caller's address printer names it.
        if (!info->print_address_func)
            return nullptr;
        VeltroSfile &text = context_of(info).operand_text;
        text_prepare(text);
        const fprintf_ftype saved_func = info->fprintf_func;
        void *const saved_stream = info->stream;
        info->fprintf_func = veltro_sprintf;
        info->stream = &text;
        info->print_address_func(address, info);
        info->fprintf_func = saved_func;
        info->stream = saved_stream;
        return text.buffer;
    }
    if (region == veldisasm_code_region)
        address &= 0x7FFFFFFF;
    // The index is built once per symbol table, not per operand; a table
    // changed behind our back is caught by the entry check and rebuilt.  An
    // index the caller built over a table of its own answers alone.
    VeltroSymbolIndex &symbol_index = context_of(info).symbol_index;
    if (symbol_index.external())
        return symbol_index.lookup(region, address);
    if (info->symtab_size <= 0 || !info->symtab)
        return nullptr;
    if (!symbol_index.built_for(info->symtab, info->symtab_size))
        symbol_index.build(info->symtab, info->symtab_size);
    const char *name;
    if (!symbol_index.lookup(region, address, &name)) {
        symbol_index.build(info->symtab, info->symtab_size);
        symbol_index.lookup(region, address, &name);
    }
    return name;
}

void veltro_getsym_reset() {
    shared_context().symbol_index.build(nullptr, 0);
}

namespace {

// Fills g for the record; false where info->mach has no variant row.
bool word_geometry(const disassemble_info *info, VeltroWordGeometry &g) {
    const bool brevo = info->section && (veltro_section_flags(info->section) & SEC_BREVO);
    g.insn_set = brevo ? brevomode_insn_set : amplamode_insn_set;
    g.octets_per_insn = brevo ? 2 : 4;
    if (info->mach > DSP_REVISION_LAST)
        return false;
    g.rev = static_cast<EnumDSPRev>(info->mach);
    const DspInfo *dsp = dspinfo_from_rev(g.rev);
    if (!dsp)
        return false;
    // PM addresses of version 4 keep 31 bits; the others 24.
    g.addr_mask = dsp->vel_arch == VELTRO_ARCH_4 ? 0x7FFFFFFF : 0xFFFFFF;
    const unsigned opb = info->octets_per_byte ? info->octets_per_byte : 1;
    g.addresses_per_insn = g.octets_per_insn / opb;
    g.little_endian = info->endian == BFD_ENDIAN_LITTLE;
    return true;
}

// Reads the words of the instruction at start_address through read(address,
// octets) (false on a read failure) and decodes them into the context's
// buffer.  Returns the octets consumed or -1, as print_insn_veltro does; on
// success *length is the text's length.
template <typename Read>
int decode_words(const VeltroWordGeometry &g, bfd_vma start_address, disassemble_info *info,
                 VeltroDecoderContext &context, Read &&read, uint32_t *length) {
    char *&out_buf = context.out_buf;
    uint32_t &n_buf = context.n_buf;
    if (!out_buf) {
        n_buf = 8;
        out_buf = static_cast<char *>(xrealloc(nullptr, n_buf));
    }

    bfd_vma next_insn_address = start_address;
    int n_octets_decoded = 0;
    uint32_t prefixes[veldisasm_max_prefixes];
    uint32_t n_prefixes = 0;
    const uint32_t address = static_cast<uint32_t>(start_address & g.addr_mask);
    for (;;) {
        bfd_byte octets[4];
        if (!read(next_insn_address, octets))
            return -1;
        const uint32_t word =
            g.octets_per_insn == 4
                ? (g.little_endian ? uint32_t{octets[3]} << 24 | uint32_t{octets[2]} << 16 |
                                         uint32_t{octets[1]} << 8 | octets[0]
                                   : uint32_t{octets[0]} << 24 | uint32_t{octets[1]} << 16 |
                                         uint32_t{octets[2]} << 8 | octets[3])
                : (g.little_endian ? uint32_t{octets[1]} << 8 | octets[0]
                                   : uint32_t{octets[0]} << 8 | octets[1]);
        switch (veldisasm(address, prefixes, n_prefixes, word, g.rev, out_buf, n_buf, getsym, info,
                          g.insn_set, length)) {
        case veldisasm_ok:
            n_octets_decoded += static_cast<int>(g.octets_per_insn);
            return n_octets_decoded;
        case veldisasm_prefix:
            if (n_prefixes == veldisasm_max_prefixes)
                return -1;
            n_octets_decoded += static_cast<int>(g.octets_per_insn);
            next_insn_address += g.addresses_per_insn;
            prefixes[n_prefixes++] = word;
            break;
        case veldisasm_buffer_too_short:
            if (n_buf >= out_buf_limit)
                return -1;
            n_buf *= 2;
            out_buf = static_cast<char *>(xrealloc(out_buf, n_buf));
            break;
        default:
            return -1;
        }
    }
}

} // namespace

int print_insn_veltro(bfd_vma start_address, disassemble_info *info) {
    VeltroWordGeometry g;
    if (!word_geometry(info, g))
        return 0;
    if (!info->read_memory_func)
        return -1;
    VeltroDecoderContext &context = context_of(info);
    text_prepare(context.operand_text);
    const auto read = [&](bfd_vma at, bfd_byte *octets) {
        return info->read_memory_func(at, octets, g.octets_per_insn, info) == 0;
    };
    uint32_t length = 0;
    const int consumed = decode_words(g, start_address, info, context, read, &length);
    if (consumed > 0 && info->fprintf_func)
        info->fprintf_func(info->stream, "%s", context.out_buf);
    return consumed;
}

bool VeltroSectionDecoder::set_up(disassemble_info *record) {
    info = record;
    direct = false;
    // Only the record's own buffer reader is replaced: any other reader
    // (or none) is left to print_insn_veltro.
    if (!info || info->read_memory_func != buffer_read_memory || info->octets_per_byte == 0)
        return false;
    if (!word_geometry(info, geometry))
        return false;
    // The bounds of buffer_read_memory, with its arithmetic.
    buffer = info->buffer;
    buffer_vma = info->buffer_vma;
    stop_vma = info->stop_vma;
    opb = info->octets_per_byte;
    max_addr_offset = info->buffer_length / opb;
    end_addr_offset = geometry.octets_per_insn / opb;
    direct = true;
    return true;
}

int VeltroSectionDecoder::decode(bfd_vma start_address, std::string_view *text) {
    // An instruction that runs past the buffer (or the record's stop
    // address) is a read failure, as with the record's reader.
    const auto read = [this](bfd_vma at, bfd_byte *octets) {
        if (at < buffer_vma || at - buffer_vma > max_addr_offset ||
            at - buffer_vma + end_addr_offset > max_addr_offset ||
            (stop_vma && (at >= stop_vma || at + end_addr_offset > stop_vma)))
            return false;
        // Fixed-size moves: a word is 4 or 2 octets.
        const bfd_byte *from = buffer + (at - buffer_vma) * opb;
        if (geometry.octets_per_insn == 4)
            std::memcpy(octets, from, 4);
        else
            std::memcpy(octets, from, 2);
        return true;
    };
    uint32_t length = 0;
    const int consumed =
        decode_words(geometry, start_address, info, context_of(info), read, &length);
    *text =
        consumed > 0 ? std::string_view(context_of(info).out_buf, length) : std::string_view("", 0);
    return consumed;
}

unsigned veltro_longest_insn_octets(bool brevo) {
    return brevo ? (veldisasm_max_prefixes + 1) * 2 : 2 * 4;
}

bool veltro_symbol_is_valid(asymbol *sym, disassemble_info * /*info*/) {
    return sym && sym->name && sym->name[0] != '\0' && sym->name[0] != '.';
}

disassembler_ftype veltro_disassembler(bfd *abfd) {
    return abfd && veltro_get_arch(abfd) == bfd_arch_veltro ? print_insn_veltro : nullptr;
}

void veltro_disassemble_init_for_target(disassemble_info *info) {
    if (!info || static_cast<int>(info->arch) != bfd_arch_veltro)
        return;
    info->symbol_is_valid = veltro_symbol_is_valid;
    info->disassembler_needs_relocs = true;
    // A new record: its symbol table may reuse the memory of a freed one.
    context_of(info).symbol_index.build(nullptr, 0);
}

} // namespace sextant
