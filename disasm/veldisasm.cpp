// Entry of the Ampla decoder: prefix handling, Brevo expansion, the decoder
// state and the dispatch of an instruction word to its class by opcode.
#include "disasm/veldisasm.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "disasm/brevo.h"
#include "disasm/velformat.h"
#include "disasm/velstate.h"

namespace sextant {

namespace {

using namespace disasm;

// Class decoder by opcode (bits 31-26); null entries are undecodable.
constexpr auto opcode_table = [] {
    // Entries start null, so any opcode not assigned below is undecodable; the lambda builds the
    // table at compile time.
    struct Table {
        ClassDecoder fn[64] = {};
    } t;
    for (int op = 0; op <= 15; ++op)
        t.fn[op] = addsub_insn;
    for (int op = 16; op <= 31; ++op)
        t.fn[op] = banked_addsub_insn;
    for (int op = 32; op <= 34; ++op)
        t.fn[op] = logic_insn;
    t.fn[35] = t.fn[36] = shift_insn;
    for (int op = 37; op <= 39; ++op)
        t.fn[op] = multiply_insn;
    // Opcodes 40 to 51 all go to mac_insn; 55 to 59 reach the register-multiply typeC forms
    // through their own decoders.
    for (int op = 40; op <= 51; ++op)
        t.fn[op] = mac_insn;
    t.fn[52] = load_insn;
    t.fn[53] = store_insn;
    t.fn[54] = divide_insn;
    t.fn[55] = jump_insn;
    t.fn[56] = call_insn;
    t.fn[57] = misc_insn;
    t.fn[58] = t.fn[59] = const_shift_insn;
    t.fn[60] = stack_insn;
    t.fn[61] = subword_insn;
    return t; // 62 and 63 stay undecodable
}();

} // namespace

namespace disasm {

bool is_ampla_prefix(uint32_t word) {
    // A prefix word carries ampla_prefix_byte in bits 31 to 24.
    return (word >> 24) == ampla_prefix_byte;
}

VeldisasmResult expand_brevo(VeltroArch variant, uint32_t address, const uint32_t *c, uint32_t n,
                             uint32_t unit, uint32_t *word, uint32_t *prefix_word) {
    // Only versions 4 and 5 expand Brevo, passing 32 or 24 as the converter's width; other
    // variants are internal errors.
    int dawth;
    if (variant == VELTRO_ARCH_4)
        dawth = 32;
    else if (variant == VELTRO_ARCH_5)
        dawth = 24;
    else
        return veldisasm_internal_error;
    // The unit and every collected prefix must fit in 16 bits.
    if (unit > 0xFFFF)
        return veldisasm_internal_error;
    for (uint32_t i = 0; i < n; ++i)
        if (c[i] > 0xFFFF)
            return veldisasm_internal_error;

    const int pc = static_cast<int>(address);
    const int u = static_cast<int>(unit);
    uint32_t w = 0, p = 0;
    unsigned prefixed = 0;
    bool ok;
    // Prefixes go to the converter last collected first; e.g. n = 2 passes c[1] then c[0].
    switch (n) {
    case 0:
        ok = convert_brevo_to_ampla(0, u, 0, 0, 0, pc, &w, &p, &prefixed, dawth);
        break;
    case 1:
        ok = convert_brevo_to_ampla(1, u, int(c[0]), 0, 0, pc, &w, &p, &prefixed, dawth);
        break;
    case 2:
        ok = convert_brevo_to_ampla(2, u, int(c[1]), int(c[0]), 0, pc, &w, &p, &prefixed, dawth);
        break;
    case 3:
        ok = convert_brevo_to_ampla(3, u, int(c[2]), int(c[1]), int(c[0]), pc, &w, &p, &prefixed,
                                    dawth);
        break;
    // The link conversion uses c[2] as its unit with c[1] and c[0]; its word becomes the prefix,
    // while c[4] and c[3] go with the instruction unit.
    case 5: {
        // Chained form: two prefix units and the link unit give the Ampla
        // prefix word; two more prefix units widen the instruction unit.
        if ((c[2] & 0xFFF0) != 0xCFD0)
            return veldisasm_too_many_prefixes;
        uint32_t link_w = 0, link_p = 0, inner_p = 0;
        unsigned link_prefixed = 0, inner_prefixed = 0;
        if (!convert_brevo_to_ampla(2, int(c[2]), int(c[1]), int(c[0]), 0, pc, &link_w, &link_p,
                                    &link_prefixed, dawth) ||
            !convert_brevo_to_ampla(2, u, int(c[4]), int(c[3]), 0, pc, &w, &inner_p,
                                    &inner_prefixed, dawth))
            return veldisasm_internal_error;
        *word = w;
        *prefix_word = link_w; // the instruction unit's own prefix result is dropped
        return veldisasm_ok;
    }
    // Four prefixes, or more than five, are too many.
    default:
        return veldisasm_too_many_prefixes;
    }
    // An unprefixed result passes a zero prefix_word, as Ampla mode does when no prefix was
    // collected.
    if (!ok)
        return veldisasm_internal_error;
    *word = w;
    *prefix_word = prefixed ? p : 0;
    return veldisasm_ok;
}

} // namespace disasm

VeldisasmResult veldisasm(uint32_t address, const uint32_t *prefixes, uint32_t n_prefixes,
                          uint32_t insn, EnumDSPRev dsp_rev, char *buf, uint32_t n_buf,
                          SymLookup getsym, void *getsym_data, VeldisasmInstructionSet insn_set,
                          uint32_t *length) {
    // The buffer is terminated at once, so every early failure below leaves an empty string.
    if (n_buf == 0 || buf == nullptr)
        return veldisasm_buffer_too_short;
    buf[0] = '\0';
    // A listing decodes one variant from start to end: remember the last row.
    static EnumDSPRev last_rev = DSP_REVISION_UNKNOWN;
    static const DspInfo *last_info = nullptr;
    static const ShortText *const *last_banks = nullptr;
    // The lookup reruns only when the revision changes or the last lookup found nothing;
    // last_banks always follows last_info.
    if (dsp_rev != last_rev || !last_info) {
        last_info = dspinfo_from_rev(dsp_rev);
        last_banks = last_info ? bank123(last_info->vel_arch) : nullptr;
        last_rev = dsp_rev;
    }
    const DspInfo *info = last_info;
    if (!info)
        return veldisasm_unknown_chip;
    const VeltroArch variant = info->vel_arch;
    const ShortText *const *banks = last_banks;
    // A nonzero count with no array is an internal error.
    if (!banks || (n_prefixes > 0 && prefixes == nullptr))
        return veldisasm_internal_error;

    bool is_prefix;
    switch (insn_set) {
    case amplamode_insn_set:
        is_prefix = is_ampla_prefix(insn);
        break;
    case brevomode_insn_set:
        is_prefix = detect_brevo_prefix(insn, prefixes, n_prefixes);
        break;
    default:
        assert(!"instruction set");
        return veldisasm_internal_error;
    }
    // A prefix gives the text "prefix" without ";"; a result of n_buf or more means it was cut
    // off.
    if (is_prefix) {
        const int n = vel_format(buf, n_buf, "prefix");
        if (n < 0 || static_cast<uint32_t>(n) >= n_buf)
            return veldisasm_buffer_too_short;
        if (length)
            *length = static_cast<uint32_t>(n);
        return veldisasm_prefix;
    }

    uint32_t word = insn, prefix_word = 0;
    if (insn_set == brevomode_insn_set) {
        const VeldisasmResult r =
            expand_brevo(variant, address, prefixes, n_prefixes, insn, &word, &prefix_word);
        if (r != veldisasm_ok)
            return r;
    } else {
        // Ampla mode accepts at most one prefix word.
        if (n_prefixes > 1)
            return veldisasm_too_many_prefixes;
        prefix_word = n_prefixes ? prefixes[0] : 0;
    }

    DecoderState d;
    decode_fields(d.insn, word, variant);
    d.variant = variant;
    // Version 4 uses 32-bit words of 4 address units; versions 3 and 5 use 24-bit words of one
    // unit, which stackadjust scales by.
    d.word_bits = variant == VELTRO_ARCH_4 ? 32 : 24;
    d.bytes_per_word = variant == VELTRO_ARCH_4 ? 4 : 1;
    assert(d.word_bits <= (int)(sizeof(int) * CHAR_BIT));
    d.is_prefixed = is_ampla_prefix(prefix_word) ? 1 : 0;
    // Only the low 24 bits of a prefix word are kept as its payload.
    d.prefix = d.is_prefixed ? prefix_word & 0xFFFFFF : 0xDEADBEEF;
    d.buf = buf;
    d.end = buf + n_buf;
    d.status = veldisasm_ok;
    d.getsym = getsym;
    d.getsym_data = getsym_data;
    d.address = address;
    d.banks = banks;

    const ClassDecoder decode = opcode_table.fn[d.insn.opcode];
    // A class returns false to reject a word; opcodes 62 and 63 have no class at all.
    if (!decode || !decode(d)) {
        // Undecodable: whatever a class printed before giving up is replaced.
        d.buf = buf;
        buf[0] = '\0';
        // The status is reset because an aborted write may have recorded buffer_too_short; velcode
        // then prints the raw word from the start of buf.
        d.status = veldisasm_ok;
        velcode(d);
    }
    static constexpr ShortText semicolon = ";";
    // The terminating ";" is appended on both paths, and its own overflow is recorded in d.status.
    velputs(d, &semicolon);
    // Every writer leaves d.buf at the terminator of what it wrote.
    if (length && d.status == veldisasm_ok) {
        *length = static_cast<uint32_t>(d.buf - buf);
        assert(std::strlen(buf) == *length);
    }
    return d.status;
}

} // namespace sextant
