// Fuzz target for instruction decoding on raw words: the decoder and printer
// word by word with its prefix protocol, and the disassembler entry reading
// the same octets through the opcodes framework's record.
//
// Input: octet 0 picks the variant (machine number), octet 1 the mode bits
// below, octets 2-5 the start address; the rest are the instruction octets.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/print_insn_veltro.h"
#include "disasm/veldisasm.h"
#include "dsp/veltro_elf.h"
#include "fuzz/harness.h"

namespace sextant {

namespace {

constexpr uint8_t mode_brevo = 1, mode_little = 2, mode_octet_units = 4, mode_getsym = 8,
                  mode_no_address = 16;
constexpr size_t header_size = 6;

void check(bool condition) {
    if (!condition)
        abort();
}

const char *fake_symbol(veldisasm_memory_region, uint32_t address, void *) {
    // Some addresses have names, long enough to stress the buffer protocol.
    return (address & 3) == 0 ? "$a_rather_long_symbol_name_for_the_decoder_buffer" : nullptr;
}

// One instruction with the decoder's retry protocol on a short buffer.
veldisasm_result decode(uint32_t address, const uint32_t *prefixes, uint32_t n, uint32_t insn,
                        EnumDSPRev rev, uint8_t mode) {
    std::vector<char> buf(16);
    for (;;) {
        veldisasm_result r =
            veldisasm(address, prefixes, n, insn, rev, buf.data(), uint32_t(buf.size()),
                      (mode & mode_getsym) ? fake_symbol : nullptr, nullptr,
                      (mode & mode_brevo) ? brevomode_insn_set : amplamode_insn_set);
        if (r != veldisasm_buffer_too_short) {
            if (r == veldisasm_ok || r == veldisasm_prefix)
                check(memchr(buf.data(), '\0', buf.size()) != nullptr);
            return r;
        }
        check(buf.size() < 65536); // the text of one instruction is never this long
        buf.resize(buf.size() * 2);
    }
}

void run_decoder(const uint8_t *words, size_t size, EnumDSPRev rev, uint8_t mode,
                 uint32_t address) {
    const size_t unit = (mode & mode_brevo) ? 2 : 4;
    uint32_t prefixes[veldisasm_max_prefixes];
    uint32_t n = 0;
    for (size_t at = 0; at + unit <= size; at += unit) {
        uint32_t insn = 0;
        for (size_t i = 0; i < unit; ++i)
            insn = (insn << 8) | words[at + i];
        uint32_t where = (mode & mode_no_address) ? veldisasm_no_address : address + uint32_t(at);
        veldisasm_result r = decode(where, prefixes, n, insn, rev, mode);
        if (r == veldisasm_prefix && n < veldisasm_max_prefixes)
            prefixes[n++] = insn;
        else
            n = 0;
    }
}

int discard(void *, const char *, ...) {
    return 0;
}
int discard_styled(void *, enum disassembler_style, const char *, ...) {
    return 0;
}

void run_entry(const uint8_t *octets, size_t size, unsigned long mach, uint8_t mode,
               uint32_t address) {
    disassemble_info info;
    init_disassemble_info(&info, nullptr, discard, discard_styled);
    asection sec{};
    sec.name = "code";
    sec.vma = address;
    sec.flags = SEC_ALLOC | SEC_CODE | SEC_HAS_CONTENTS | ((mode & mode_brevo) ? SEC_BREVO : 0);
    info.section = &sec;
    info.mach = mach;
    info.arch = static_cast<enum bfd_architecture>(bfd_arch_veltro);
    info.endian = (mode & mode_little) ? BFD_ENDIAN_LITTLE : BFD_ENDIAN_BIG;
    info.octets_per_byte = (mode & mode_octet_units) ? 1 : 4;
    info.buffer = const_cast<bfd_byte *>(octets);
    info.buffer_length = size;
    info.buffer_vma = address;

    const bfd_vma units = size / info.octets_per_byte;
    for (bfd_vma at = 0; at < units;) {
        int consumed = print_insn_veltro(address + at, &info);
        if (consumed <= 0) {
            ++at;
            continue;
        }
        check(size_t(consumed) <= size);
        at += (unsigned(consumed) + info.octets_per_byte - 1) / info.octets_per_byte;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::init();
    if (size < header_size)
        return 0;
    const unsigned long mach = data[0] % 40; // every machine number and a few past the last
    const uint8_t mode = data[1];
    const uint32_t address =
        uint32_t(data[2]) << 24 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 8 | data[5];
    run_decoder(data + header_size, size - header_size, static_cast<EnumDSPRev>(mach), mode,
                address);
    run_entry(data + header_size, size - header_size, mach, mode, address);
    return 0;
}

} // namespace sextant
