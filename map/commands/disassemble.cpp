// Gathering for the `disasm` command: the callback record that drives the
// DSP's disassembler entry, the nearest-symbol search that labels blocks, and
// the walk that cuts each code section into blocks and lines.
//
// Addresses are in the section's address units: one unit is 4 octets of the
// file on word-addressed program memory and 1 octet on octet-addressed memory,
// so octet positions in the contents are offset * octets_per_byte.
#include "map/commands/disassemble.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "disasm/print_insn_veltro.h"
#include "dsp/veltro_elf.h"
#include "map/support/source_files.h"

namespace sextant {

// From libiberty: ends the program when memory runs out.
extern "C" [[noreturn]] void xmalloc_failed(size_t size);

namespace {

// libiberty's DMGL_PARAMS | DMGL_ANSI: parameters and ANSI qualifiers.
constexpr int demangle_options = 1 | 2;
// Source lines shown before a line that is not the first use of its file.
constexpr unsigned preceding_context_lines = 5;
// The instruction buffer's capacity at the start.
constexpr size_t sfile_initial_alloc = 120;
// Address space reserved for the instruction texts, per word of code.  A
// typical text is 20 to 60 characters; the reservation is generous because
// outgrowing it copies the whole buffer, while reserved but unwritten pages
// of the listing's mapped arrays cost nothing.
constexpr size_t expected_text_per_line = 96;
// Data lines hold 16 octets.
constexpr size_t data_line_octets = 16;
// A streamed section is read and decoded in pieces (DisasmOptions), each
// read with this margin past its end for the line that starts in it: a line
// holds at most DisasmMap::max_raw_len octets, so the decoder never meets the
// end of a piece, only that of the section.
constexpr size_t piece_margin = 256;
static_assert(piece_margin > DisasmMap::max_raw_len);

// Empties a container and gives its memory back (`c = {}` would assign an
// empty list and keep the capacity).
template <typename Container> void drop_storage(Container &c) {
    Container().swap(c);
}

MapDisasmInfo *aux_of(const disassemble_info *info) {
    return static_cast<MapDisasmInfo *>(info->application_data);
}

bool symbol_valid(asymbol *sym, disassemble_info *info) {
    return info->symbol_is_valid == nullptr || info->symbol_is_valid(sym, info);
}

// Compiler marker symbols: like data objects, they never start code.
bool compiler_marker(const char *name) {
    return name && (strstr(name, "gnu_compiled") || strstr(name, "gcc2_compiled"));
}

// The record's print functions before the first instruction is decoded.
int stdout_printf(void *, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stdout, format, ap);
    va_end(ap);
    return n;
}

int stdout_styled_printf(void *, enum disassembler_style, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stdout, format, ap);
    va_end(ap);
    return n;
}

int sfile_styled_printf(void *stream, enum disassembler_style, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = growable_vprintf(*static_cast<SFILE *>(stream), format, ap);
    va_end(ap);
    return n;
}

// True when common::read_section_contents would read the section: it is
// read piece by piece, so that planning holds none of it (the walk reads it
// whole when its lines are decoded).
bool section_reads(bfd *abfd, asection *sec) {
    if (!common::section_contents_in_file(sec))
        return false;
    unsigned char piece[16 << 10];
    for (bfd_size_type at = 0; at < sec->size; at += sizeof piece)
        if (!bfd_get_section_contents(abfd, sec, piece, at,
                                      std::min<bfd_size_type>(sizeof piece, sec->size - at)))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The callback record's helpers.

int disasminfo_sprintf(void *stream, const char *format, ...) {
    auto *f = static_cast<SFILE *>(stream);
    if (f->buffer == nullptr)
        growable_reserve(*f, sfile_initial_alloc);
    va_list ap;
    va_start(ap, format);
    int n;
    // The decoder hands over each instruction's whole text as "%s".
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        const char *s = va_arg(ap, const char *);
        n = growable_append(*f, s ? s : "", s ? strlen(s) : 0);
    } else {
        n = growable_vprintf(*f, format, ap);
    }
    va_end(ap);
    return n;
}

std::string get_value(bfd_vma value, bfd *abfd) {
    char buf[64];
    bfd_sprintf_vma(abfd, buf, value);
    const char *p = buf;
    while (p[0] == '0' && p[1] != '\0')
        ++p;
    return p;
}

void append_label(std::string &out, std::string_view name, bfd_vma here, bfd_vma reference,
                  bfd *abfd) {
    out += '<';
    out += name;
    if (here < reference) {
        out += "-0x";
        out += get_value(reference - here, abfd);
    } else if (here > reference) {
        out += "+0x";
        out += get_value(here - reference, abfd);
    }
    out += '>';
}

const std::string *LabelCursor::find(bfd_vma address) {
    const bool kept = si.label_names != nullptr || si.label_source != nullptr;
    const size_t count = kept ? si.labels.size() : si.symmap.size();
    auto label_address = [&](size_t i) {
        return kept ? si.section_vma + si.labels[i].offset : si.symmap[i].first;
    };
    while (next < count && label_address(next) < address)
        ++next;
    if (next == count) {
        next_address = ~bfd_vma{0};
        return nullptr;
    }
    next_address = label_address(next);
    if (next_address != address)
        return nullptr;
    if (!kept)
        return &si.symmap[next].second;
    const DisasmLabel &l = si.labels[next];
    text.clear();
    std::string_view name = si.section_name;
    if (l.name != DisasmLabel::section_name) {
        // A name that can no longer be read is reported after the section
        // (DisasmWalker::read_status).
        const char *read =
            si.label_source ? si.label_source->name_at(l.name) : si.label_names + l.name;
        name = read ? read : "";
    }
    append_label(text, name, address, l.reference, si.section->owner);
    return &text;
}

void MapDisasmInfo::index_symbols(disassemble_info *info) {
    const size_t n = sorted_symcount > 0 ? static_cast<size_t>(sorted_symcount) : 0;
    valid_all.clear();
    valid_by_section.clear();
    only_section = nullptr;
    // Counted first, so that each list is allocated once at its size (a
    // quarter of a million symbols grown by doubling would hold twice that).
    std::unordered_map<const asection *, uint32_t> per_section;
    size_t valid = 0;
    for (size_t i = 0; i < n; ++i) {
        asymbol *sym = sorted_syms[i];
        if (symbol_valid(sym, info)) {
            ++valid;
            ++per_section[sym->section];
        }
    }
    valid_all.reserve(valid);
    for (const auto &[section, count] : per_section)
        valid_by_section[section].reserve(count);
    for (size_t i = 0; i < n; ++i) {
        asymbol *sym = sorted_syms[i];
        if (!symbol_valid(sym, info))
            continue;
        valid_all.push_back(static_cast<uint32_t>(i));
        valid_by_section[sym->section].push_back(static_cast<uint32_t>(i));
    }
}

asymbol *find_symbol_for_address(bfd_vma vma, disassemble_info *info, long *place) {
    MapDisasmInfo *aux = aux_of(info);
    const long n = aux->sorted_symcount;
    if (n < 1)
        return nullptr;
    asymbol **sorted = aux->sorted_syms;
    const MapDisasmInfo::SortedAddresses addr = aux->sorted_addr;

    // The last symbol at or below vma (the first one when all lie above).
    long lo = 0, hi = n;
    while (lo + 1 < hi) {
        const long mid = (lo + hi) / 2;
        if (addr[mid] > vma) {
            hi = mid;
        } else if (addr[mid] < vma) {
            lo = mid;
        } else {
            lo = mid;
            break;
        }
    }
    long thisplace = lo;
    while (thisplace > 0 && addr[thisplace - 1] == addr[thisplace])
        --thisplace;

    // In a relocatable file every section starts at 0, so a symbol of another
    // section at the same address would be wrong.
    asection *sec = aux->sec;
    bool want_section = aux->require_sec;
    if (!want_section && sec && (bfd_get_file_flags(aux->abfd) & HAS_RELOC)) {
        const unsigned opb = std::max(1u, veltro_octets_per_byte(sec));
        want_section = vma >= sec->vma && vma < sec->vma + bfd_section_size(sec) / opb;
    }
    auto acceptable = [&](long i) {
        return (sorted[i]->section == sec || !want_section) && symbol_valid(sorted[i], info);
    };

    if (!acceptable(thisplace)) {
        // The acceptable symbols, in table order.
        const std::vector<uint32_t> *list = want_section ? &aux->valid_in(sec) : &aux->valid_all;
        long top = thisplace;
        while (top + 1 < n && addr[top + 1] == addr[thisplace])
            ++top;
        // Downward from the candidate's address: the lowest-placed acceptable
        // symbol of the nearest address; failing that, upward.
        auto it = std::upper_bound(list->begin(), list->end(), static_cast<uint32_t>(top));
        if (it != list->begin()) {
            --it;
            const bfd_vma value = addr[*it];
            while (it != list->begin() && addr[*(it - 1)] == value)
                --it;
            thisplace = *it;
        } else if (!list->empty()) {
            thisplace = list->front();
        }
        if (!acceptable(thisplace))
            return nullptr;
    }
    if (place)
        *place = thisplace;
    return sorted[thisplace];
}

int symbol_at_address(bfd_vma vma, disassemble_info *info) {
    long place = 0;
    asymbol *sym = find_symbol_for_address(vma, info, &place);
    return sym && aux_of(info)->sorted_addr[place] == vma ? 1 : 0;
}

namespace {

// The opcodes framework of this binutils wants the symbol itself from the
// hook; non-null exactly when symbol_at_address answers 1.
asymbol *symbol_at_address_hook(bfd_vma vma, disassemble_info *info) {
    long place = 0;
    asymbol *sym = find_symbol_for_address(vma, info, &place);
    return sym && aux_of(info)->sorted_addr[place] == vma ? sym : nullptr;
}

} // namespace

bool sort_disasm_section_info_by_region(const std::unique_ptr<DisasmSectionInfo> &a,
                                        const std::unique_ptr<DisasmSectionInfo> &b) {
    // std::string compares as unsigned octets, a proper prefix first.
    if (a->region_name == b->region_name)
        return a->region_id < b->region_id;
    return a->region_name < b->region_name;
}

// ---------------------------------------------------------------------------
// Raw words of a line.

WordString DisasmSectionInfo::insn(const DisasmMap &lm) const {
    const size_t opw = std::max(1u, octets_per_word);
    WordString ws(opw, endian);
    ws.push_back(raw(lm), lm.raw_len / opw * opw);
    return ws;
}

size_t DisasmSectionInfo::raw_text_size(size_t raw_len) const {
    if (raw_len == 0)
        return 0;
    const size_t opw = std::max(1u, octets_per_word);
    const size_t words = (raw_len + opw - 1) / opw;
    return 2 * raw_len + words - 1;
}

void DisasmSectionInfo::raw_text(const unsigned char *p, size_t raw_len, char *out) const {
    const size_t opw = std::max(1u, octets_per_word);
    for (size_t w = 0; w < raw_len; w += opw) {
        if (w)
            *out++ = ' ';
        out = hex::put_word(out, p + w, std::min<size_t>(opw, raw_len - w), endian == ENDIAN_BIG);
    }
}

std::string DisasmSectionInfo::raw_text(const DisasmMap &lm) const {
    std::string text(raw_text_size(lm), '\0');
    raw_text(lm, text.data());
    return text;
}

// ---------------------------------------------------------------------------
// DisasmWalker: planning.

DisasmWalker::DisasmWalker(const ObjectFile &file, const DisasmOptions &options,
                           Diagnostics &diagnostics, RunContext &ctx, DisasmListing &listing)
    : file(file), diagnostics(diagnostics), abfd(file.handle()), options(options), ctx(&ctx),
      listing(&listing) {
    assert(abfd != NULL);
}

DisasmWalker::~DisasmWalker() {
    finish();
    free(sfile.buffer);
}

Status DisasmWalker::plan() {
    // BFD's line lookup wants BFD's symbols; a listing without source lines
    // takes the few it can use from the compact table instead.
    bool have_table = false;
    if (options.line_numbers || options.source || options.split_by_function) {
        const Expected<SymbolTable> table = file.symbols();
        if (!table)
            return table.error();
        syms = table->syms;
        symcount = table->count;
        // The listing looks up its lines in address order, each section
        // once: the line tables of a few dozen thousand lines are held at a
        // time (for a large image a few megabytes, where all of them would
        // take about 70 octets a line).
        constexpr size_t lookups_per_handle = size_t{1} << 16;
        nearest_line = std::make_unique<NearestLine>(abfd, syms, symcount, lookups_per_handle);
        have_table = symcount > 0;
    } else if (options.stream && !options.debug) {
        // The program's own listing reads a table of its own, so that the
        // entries can go once planning has taken what it needs from them
        // (the file's table would hold them until the file is closed).
        // Its entries are walked in pieces and never held whole, nor are
        // its names: a label's name is read from the file when its line is
        // printed, an operand's when the decoder finds its symbol (few
        // operands name one).
        Expected<CompactSymbolWalk> walk = CompactSymbolWalk::open(abfd);
        if (!walk)
            return walk.error();
        own_walk = std::make_unique<CompactSymbolWalk>(std::move(*walk));
        own_table = std::make_unique<CompactSymbols>(own_walk->sections());
        compact = own_table.get();
        have_table = own_walk->size() > 0;
        per_section = have_table;
        // Labels are kept as name offsets in the table (made into text as
        // they are printed) unless they are demangled.
        compact_labels = per_section && !options.demangle;
        // Walked again for each code section's labels.
        if (per_section)
            if (Status made = make_symbols(*own_walk); !made)
                return made;
    } else {
        const Expected<const CompactSymbols *> compact = file.compact_symbols();
        if (!compact)
            return compact.error();
        this->compact = *compact;
        have_table = (*compact)->size() > 0;
        per_section = have_table;
        if (per_section)
            make_symbols(**compact);
    }
    const Expected<SymbolTable> dynamic = file.dynamic_symbols();
    if (!dynamic)
        return dynamic.error();
    dynsyms = dynamic->syms;
    dynsymcount = dynamic->count;

    if (!per_section) {
        asymbol **source = have_table ? syms : dynsyms;
        const long count = have_table ? symcount : dynsymcount;
        // Positions in the table are sorted rather than the symbols, so that
        // each label knows its symbol's index.  The sort is stable: symbols
        // that compare equal keep the table's order.
        std::vector<uint32_t> order;
        order.reserve(static_cast<size_t>(std::max(count, 0L)));
        for (long i = 0; i < count; ++i) {
            asymbol *one = source[i];
            if (common::remove_useless_symbols(&one, 1) == 1)
                order.push_back(static_cast<uint32_t>(i));
        }
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return common::compare_symbols(&source[a], &source[b]) < 0;
        });
        sorted_syms = new asymbol *[order.empty() ? 1 : order.size()];
        for (size_t k = 0; k < order.size(); ++k)
            sorted_syms[k] = source[order[k]];
        sorted_symcount = static_cast<long>(order.size());
        if (have_table)
            sorted_index = std::move(order);
    }
    init_disassemble_info(&disasm_info, stdout, stdout_printf, stdout_styled_printf);
    disasm_info.application_data = &auxinfo;
    auxinfo.abfd = abfd;
    auxinfo.require_sec = false;
    auxinfo.syms = syms;
    auxinfo.symcount = symcount;
    auxinfo.sorted_syms = sorted_syms;
    auxinfo.sorted_symcount = sorted_symcount;
    auxinfo.dynsyms = dynsyms;
    auxinfo.dynsymcount = dynsymcount;
    auxinfo.start_address = options.start_address;
    auxinfo.stop_address = options.stop_address;
    auxinfo.sec_info = &listing->sections;
    auxinfo.owner = this;

    disasm_info.print_address_func = nullptr;
    disasm_info.symbol_at_address_func = symbol_at_address_hook;

    auxinfo.disassemble_fn = veltro_disassembler(abfd);
    if (!auxinfo.disassemble_fn) {
        diagnostics.warningf(
            "Can't disassemble for architecture %s\n",
            bfd_printable_arch_mach(static_cast<bfd_architecture>(veltro_get_arch(abfd)), 0));
        finish();
        return {};
    }
    can_decode = true;

    disasm_info.flavour = bfd_get_flavour(abfd);
    disasm_info.arch = static_cast<bfd_architecture>(veltro_get_arch(abfd));
    disasm_info.mach = veltro_get_mach(abfd);
    disasm_info.disassembler_options = nullptr;
    disasm_info.octets_per_byte = veltro_file_octets_per_byte(abfd);
    disasm_info.skip_zeroes = DisasmInfo::DEFAULT_SKIP_ZEROES;
    disasm_info.skip_zeroes_at_end = DisasmInfo::DEFAULT_SKIP_ZEROES_AT_END;
    if (bfd_big_endian(abfd))
        disasm_info.display_endian = disasm_info.endian = BFD_ENDIAN_BIG;
    else if (bfd_little_endian(abfd))
        disasm_info.display_endian = disasm_info.endian = BFD_ENDIAN_LITTLE;
    else
        diagnostics.warning("unable to determine endianness");

    veltro_set_decoder_context(&disasm_info, &decoder);
    veltro_disassemble_init_for_target(&disasm_info);
    disasm_info.symtab = sorted_syms;
    disasm_info.symtab_size = static_cast<int>(std::min<long>(sorted_symcount, INT32_MAX));
    if (per_section && own_table) {
        // Built by make_symbols(walk); the decoder's set-up above clears it.
        decoder.symbol_index = std::move(walked_index);
    } else if (per_section) {
        // The decoder names operands from its own index over every symbol
        // a listing can use, in sorted order; once built, the index holds
        // name offsets, and needs neither the order nor the entries.
        decoder.symbol_index.build(listing_symbol_at, this,
                                   static_cast<uint32_t>(listing_order.size()));
        for (uint32_t &at : listing_order)
            at = (*compact)[at].name;
        decoder.symbol_index.keep_names(compact->name_at(0), listing_order.data());
        drop_storage(listing_order);
    } else {
        auxinfo.index_symbols(&disasm_info);
    }

    // A plain walk rather than bfd_map_over_sections: an error must return
    // through our own frames, never unwind through BFD's.
    Status walked;
    for (asection *sec = abfd->sections; sec != nullptr && walked; sec = sec->next)
        walked = plan_section(abfd, sec, &disasm_info);
    if (!walked) {
        finish();
        return walked;
    }
    // The labels are made: what they were made from can go (a streamed
    // listing keeps its walk, which names labels and operands).
    drop_storage(code_symbols);
    drop_storage(code_first);
    // Stable: sections of one region keep their file order.
    std::stable_sort(listing->sections.begin(), listing->sections.end(),
                     sort_disasm_section_info_by_region);
    return {};
}

void DisasmWalker::make_symbols(const CompactSymbols &table) {
    // Named, defined, neither debugging nor section symbols: the ones
    // common::remove_useless_symbols keeps.
    auto useful = [&](const CompactSymbol &s) {
        return table.name(s)[0] != '\0' && !(s.flags & (BSF_DEBUGGING | BSF_SECTION_SYM)) &&
               s.section != CompactSymbols::undefined && s.section != CompactSymbols::common &&
               table.section(s) != nullptr;
    };
    size_t count = 0;
    for (const CompactSymbol &s : table)
        count += useful(s);
    listing_order.clear();
    listing_order.reserve(count);
    for (size_t i = 0; i < table.size(); ++i)
        if (useful(table[i]))
            listing_order.push_back(static_cast<uint32_t>(i));
    // In the order of BFD's symbols sorted by common::compare_symbols (the
    // table is in the file's order, and the sort is stable, as the C
    // library's is): compared through stand-ins made on the spot.
    std::stable_sort(listing_order.begin(), listing_order.end(), [&](uint32_t a, uint32_t b) {
        // The address decides most comparisons, without the stand-ins.
        const bfd_vma va = table.address(table[a]), vb = table.address(table[b]);
        if (va != vb)
            return va < vb;
        const asymbol sa = stand_in(table[a], table.name(table[a])),
                      sb = stand_in(table[b], table.name(table[b]));
        const asymbol *pa = &sa, *pb = &sb;
        return common::compare_symbols(&pa, &pb) < 0;
    });

    // Labels come only from the symbols of the section being planned: the
    // symbols of code sections are grouped by section, each group in the
    // sorted order, and made into BFD-style symbols one section at a time.
    const size_t nsections = bfd_count_sections(abfd);
    auto code_section = [&](uint32_t i) -> size_t {
        const CompactSymbol &s = table[i];
        return table.in_file(s) && s.section < nsections &&
                       common::sec_has_machine_code(table.section(s))
                   ? s.section
                   : nsections;
    };
    // Counted at k + 2, summed, then filled at k + 1: code_first[k] ends up
    // where section k's symbols start.
    code_first.assign(nsections + 2, 0);
    for (uint32_t i : listing_order)
        if (const size_t sec = code_section(i); sec < nsections)
            ++code_first[sec + 2];
    for (size_t k = 2; k < code_first.size(); ++k)
        code_first[k] += code_first[k - 1];
    code_symbols.resize(code_first[nsections + 1]);
    for (uint32_t i : listing_order) {
        const size_t sec = code_section(i);
        if (sec < nsections)
            code_symbols[code_first[sec + 1]++] = i;
    }
    // code_first[k] .. code_first[k + 1] are now section k's.
    code_first.pop_back();
}

Status DisasmWalker::make_symbols(const CompactSymbolWalk &walk) {
    const CompactSymbols &table = *compact; // names and sections only
    const size_t nsections = bfd_count_sections(abfd);
    auto code_section = [&](const CompactSymbol &s) -> size_t {
        return table.in_file(s) && s.section < nsections &&
                       common::sec_has_machine_code(table.section(s))
                   ? s.section
                   : nsections;
    };
    if (walk.size() > IndexCandidate::position_mask)
        return Error::format("error: %s: too many symbols", bfd_get_filename(abfd));

    // First walk: the symbols the decoder may name (those of allocated
    // sections), and how many symbols each code section has.
    auto &candidates = index_candidates;
    candidates.reserve(walk.size());
    code_first.assign(nsections + 2, 0);
    Status walked = walk.walk([&](const CompactSymbolPiece &piece) -> Status {
        for (size_t i = 0; i < piece.symbols.size(); ++i) {
            const CompactSymbol &s = piece.symbols[i];
            if (!listable(s, piece.named(s) > 0))
                continue;
            const flagword flags = table.section(s)->flags;
            if (flags & SEC_ALLOC) {
                const uint64_t address = table.address(s);
                if (address >> 33)
                    return Error::format("error: %s: a symbol lies outside the address space",
                                         bfd_get_filename(abfd));
                const auto at = static_cast<uint32_t>(piece.position(i));
                candidates.push_back(IndexCandidate::key(address, at, flags & SEC_CODE));
            }
            if (const size_t sec = code_section(s); sec < nsections)
                ++code_first[sec + 2];
        }
        return {};
    });
    if (walked && walk.failed())
        walked = unreadable_table();
    if (!walked)
        return walked;

    // In the listing's order: by address, then as common::compare_symbols
    // orders BFD's symbols, then by table position (the sort is stable).
    // The address decides all but the symbols that share one; only their
    // entries are kept, from a second walk, to be compared whole.
    const auto position = IndexCandidate::position;
    const auto address = IndexCandidate::address;
    sort_by_address(candidates);
    std::vector<uint32_t> tied;
    for (size_t i = 0; i + 1 < candidates.size(); ++i)
        if (address(candidates[i]) == address(candidates[i + 1])) {
            if (tied.empty() || tied.back() != position(candidates[i]))
                tied.push_back(position(candidates[i]));
            tied.push_back(position(candidates[i + 1]));
        }
    std::sort(tied.begin(), tied.end());

    // Second walk, where symbols share an address: their entries, to be
    // compared whole.
    std::vector<CompactSymbol> tied_entries(tied.size());
    std::vector<std::string> tied_names(tied.size());
    if (!tied.empty()) {
        walked = walk.walk([&](const CompactSymbolPiece &piece) -> Status {
            for (size_t i = 0; i < piece.symbols.size(); ++i)
                if (const auto t = std::lower_bound(tied.begin(), tied.end(),
                                                    static_cast<uint32_t>(piece.position(i)));
                    t != tied.end() && *t == piece.position(i)) {
                    const auto k = static_cast<size_t>(t - tied.begin());
                    tied_entries[k] = piece.symbols[i];
                    const char *name = piece.name(piece.symbols[i]);
                    tied_names[k] = name ? name : "";
                }
            return {};
        });
        if (walked && walk.failed())
            walked = unreadable_table();
        if (!walked)
            return walked;
    }
    auto tied_at = [&](uint64_t c) {
        return static_cast<size_t>(std::lower_bound(tied.begin(), tied.end(), position(c)) -
                                   tied.begin());
    };
    for (size_t first = 0; first < candidates.size();) {
        size_t last = first + 1;
        while (last < candidates.size() && address(candidates[last]) == address(candidates[first]))
            ++last;
        if (last - first > 1)
            std::stable_sort(
                candidates.begin() + static_cast<ptrdiff_t>(first),
                candidates.begin() + static_cast<ptrdiff_t>(last), [&](uint64_t a, uint64_t b) {
                    const size_t ta = tied_at(a), tb = tied_at(b);
                    const asymbol sa = stand_in(tied_entries[ta], tied_names[ta].c_str()),
                                  sb = stand_in(tied_entries[tb], tied_names[tb].c_str());
                    const asymbol *pa = &sa, *pb = &sb;
                    return common::compare_symbols(&pa, &pb) < 0;
                });
        first = last;
    }
    drop_storage(tied_entries);
    drop_storage(tied_names);
    drop_storage(tied);
    walked_index.build(candidate_at, this, static_cast<uint32_t>(candidates.size()));
    // The index keeps table positions; a symbol's name is read when an
    // operand is found to name it.
    walked_index.name_on_demand(
        [](const void *walker, uint32_t i) {
            return IndexCandidate::position(
                static_cast<const DisasmWalker *>(walker)->index_candidates[i]);
        },
        [](const void *walk, uint32_t position) {
            return static_cast<const CompactSymbolWalk *>(walk)->symbol_name(position);
        },
        &walk);
    drop_storage(candidates);

    // code_first[k] .. code_first[k + 1] count section k's symbols.
    for (size_t k = 2; k < code_first.size(); ++k)
        code_first[k] += code_first[k - 1];
    code_first.erase(code_first.begin());
    return {};
}

void DisasmWalker::sort_by_address(listing_memory::ApartVector<uint64_t> &keys) {
    // The keys come in table order, so a stable sort on the address bits
    // alone (a radix sort, 11 bits a pass, over the bits that differ)
    // orders them by address, then position.
    if (std::is_sorted(keys.begin(), keys.end()))
        return;
    uint64_t differ = 0;
    for (const uint64_t k : keys)
        differ |= IndexCandidate::address(k ^ keys.front());
    listing_memory::ApartVector<uint64_t> spare(keys.size());
    constexpr unsigned digit_bits = 11;
    constexpr uint64_t digit_mask = (uint64_t{1} << digit_bits) - 1;
    for (unsigned shift = 0; shift < 64 && (differ >> shift) != 0; shift += digit_bits) {
        if (((differ >> shift) & digit_mask) == 0)
            continue;
        auto digit = [shift](uint64_t k) {
            return (IndexCandidate::address(k) >> shift) & digit_mask;
        };
        std::array<size_t, digit_mask + 2> at{};
        for (const uint64_t k : keys)
            ++at[digit(k) + 1];
        for (size_t d = 1; d < at.size(); ++d)
            at[d] += at[d - 1];
        for (const uint64_t k : keys)
            spare[at[digit(k)]++] = k;
        keys.swap(spare);
    }
}

IndexedSymbol DisasmWalker::candidate_at(const void *walker, uint32_t i) {
    const auto &self = *static_cast<const DisasmWalker *>(walker);
    const uint64_t c = self.index_candidates[i];
    // Only the region and address build the index; names come later.
    return {static_cast<flagword>(SEC_ALLOC | (IndexCandidate::code(c) ? SEC_CODE : 0)),
            IndexCandidate::address(c), nullptr};
}

Status DisasmWalker::unreadable_table() const {
    return Error::format("error: %s: the symbol table can no longer be read",
                         bfd_get_filename(abfd));
}

Status DisasmWalker::read_status() const {
    if (contents_failed)
        return Error::format("error: %s: a code section can no longer be read",
                             bfd_get_filename(abfd));
    return own_walk && own_walk->failed() ? unreadable_table() : Status{};
}

asymbol DisasmWalker::stand_in(const CompactSymbol &s, const char *name) const {
    asymbol sym{};
    sym.the_bfd = abfd;
    sym.name = name;
    sym.value = s.value;
    sym.flags = s.flags;
    sym.section = compact->section(s);
    return sym;
}

bool DisasmWalker::listable(const CompactSymbol &s, bool named) const {
    // Named, defined, neither debugging nor section symbols: the ones
    // common::remove_useless_symbols keeps.
    return named && !(s.flags & (BSF_DEBUGGING | BSF_SECTION_SYM)) &&
           s.section != CompactSymbols::undefined && s.section != CompactSymbols::common &&
           compact->section(s) != nullptr;
}

Status DisasmWalker::load_symbols(const asection *section) {
    const size_t k = section->index;
    const uint32_t first = k + 1 < code_first.size() ? code_first[k] : 0;
    const uint32_t last = k + 1 < code_first.size() ? code_first[k + 1] : 0;
    // The section's symbols as BFD-style symbols, in the walk's order (the
    // grouped table's is already the listing's), with the table position and
    // name offset of each beside: no other record of them is held, as a
    // section may have most of the file's symbols.
    const size_t count = last - first;
    own_symbols = std::make_unique<asymbol[]>(count);
    std::vector<uint32_t> positions, names;
    positions.reserve(count);
    if (compact_labels)
        names.reserve(count);
    section_symbol_names.clear();
    auto add = [&](const CompactSymbol &s, uint32_t position, const char *name) {
        own_symbols[positions.size()] = stand_in(s, name);
        positions.push_back(position);
        if (compact_labels)
            names.push_back(s.name);
    };
    if (own_walk) {
        // Offsets into section_symbol_names, made pointers once it is whole.
        std::vector<uint32_t> held;
        held.reserve(count);
        std::vector<CompactAddressWindow> window(k + 1);
        window[k] = {0, uint64_t{1} << 32};
        const Status walked = own_walk->walk(
            [&](const CompactSymbolPiece &piece) -> Status {
                for (size_t i = 0; i < piece.symbols.size(); ++i) {
                    const CompactSymbol &s = piece.symbols[i];
                    if (s.section != k)
                        continue;
                    const char *name = piece.name(s);
                    if (!listable(s, name != nullptr && name[0] != '\0'))
                        continue;
                    if (positions.size() >= count)
                        return unreadable_table();
                    held.push_back(static_cast<uint32_t>(section_symbol_names.size()));
                    add(s, static_cast<uint32_t>(piece.position(i)), nullptr);
                    // The names are held for this section's planning only.
                    section_symbol_names.insert(section_symbol_names.end(), name,
                                                name + strlen(name) + 1);
                }
                return {};
            },
            window);
        if (walked && own_walk->failed())
            return unreadable_table();
        if (!walked)
            return walked;
        for (size_t i = 0; i < held.size(); ++i)
            own_symbols[i].name = section_symbol_names.data() + held[i];
    } else {
        for (uint32_t at = first; at < last; ++at) {
            const CompactSymbol &s = (*compact)[code_symbols[at]];
            add(s, code_symbols[at], compact->name(s));
        }
    }
    const size_t walked = positions.size();
    symbol_pointers = std::make_unique<asymbol *[]>(walked + 1);
    for (size_t i = 0; i < walked; ++i)
        symbol_pointers[i] = &own_symbols[i];
    if (own_walk) {
        // In the listing's order: by address, then as common::compare_symbols
        // orders BFD's symbols, then by table position (the walk's order,
        // which is the symbols' order in own_symbols).
        const auto address = [](const asymbol *s) { return s->section->vma + s->value; };
        asymbol **const sorted = symbol_pointers.get();
        std::sort(sorted, sorted + walked, [&](const asymbol *a, const asymbol *b) {
            const bfd_vma aa = address(a), ab = address(b);
            return aa != ab ? aa < ab : a < b;
        });
        for (size_t first = 0; first < walked;) {
            const bfd_vma at = address(sorted[first]);
            size_t last = first + 1;
            while (last < walked && address(sorted[last]) == at)
                ++last;
            if (last - first > 1)
                std::stable_sort(sorted + first, sorted + last,
                                 [](const asymbol *a, const asymbol *b) {
                                     return common::compare_symbols(&a, &b) < 0;
                                 });
            first = last;
        }
    }
    sorted_index.clear();
    sorted_index.reserve(walked);
    sorted_names.clear();
    if (compact_labels)
        sorted_names.reserve(walked);
    // Only the symbols the decoder's filter accepts: the nearest-symbol
    // search then finds in this section's list what it finds in the sorted
    // table of all symbols when it must keep to the section.
    size_t n = 0;
    for (size_t i = 0; i < walked; ++i) {
        asymbol *const sym = symbol_pointers[i];
        if (!symbol_valid(sym, &disasm_info))
            continue;
        const auto at = static_cast<size_t>(sym - own_symbols.get());
        symbol_pointers[n++] = sym;
        sorted_index.push_back(positions[at]); // entry i is the i-th symbol of BFD's table
        if (compact_labels)
            sorted_names.push_back(names[at]);
    }
    drop_storage(positions);
    drop_storage(names);
    sorted_syms = symbol_pointers.get();
    sorted_symcount = static_cast<long>(n);
    auxinfo.sorted_syms = sorted_syms;
    auxinfo.sorted_symcount = sorted_symcount;
    auxinfo.valid_all.resize(n);
    for (size_t i = 0; i < n; ++i)
        auxinfo.valid_all[i] = static_cast<uint32_t>(i);
    drop_storage(auxinfo.valid_by_section);
    auxinfo.only_section = section;
    return {};
}

void DisasmWalker::unload_symbols() {
    auxinfo.sorted_syms = nullptr;
    auxinfo.sorted_symcount = 0;
    drop_storage(auxinfo.valid_all);
    drop_storage(auxinfo.valid_by_section);
    auxinfo.only_section = nullptr;
    sorted_syms = nullptr;
    sorted_symcount = 0;
    symbol_pointers.reset();
    own_symbols.reset();
    drop_storage(sorted_index);
    drop_storage(sorted_names);
    drop_storage(section_symbol_names);
}

IndexedSymbol DisasmWalker::listing_symbol_at(const void *walker, uint32_t i) {
    const auto &self = *static_cast<const DisasmWalker *>(walker);
    const CompactSymbol &s = (*self.compact)[self.listing_order[i]];
    const asection *sec = self.compact->section(s);
    return {sec->flags, sec->vma + s.value, self.compact->name(s)};
}

void DisasmWalker::finish() {
    disasm_info.symtab = nullptr;
    disasm_info.symtab_size = 0;
    disasm_info.symbols = nullptr;
    disasm_info.num_symbols = 0;
    decoder.symbol_index.build(nullptr, 0);
    if (per_section) {
        unload_symbols();
    } else {
        auxinfo.sorted_syms = nullptr;
        auxinfo.sorted_symcount = 0;
        drop_storage(auxinfo.valid_all);
        drop_storage(auxinfo.valid_by_section);
        delete[] sorted_syms;
        sorted_syms = nullptr;
        sorted_symcount = 0;
        drop_storage(sorted_index);
    }
    syms = nullptr;
    symcount = 0;
    drop_storage(listing_order);
    drop_storage(index_candidates);
    walked_index.build(nullptr, 0);
    drop_storage(code_symbols);
    drop_storage(code_first);
    compact = nullptr;
    compact_labels = false;
    own_walk.reset();
    own_table.reset();
    per_section = false;
    can_decode = false;
}

Status DisasmWalker::plan_section(bfd *abfd, asection *section, void *inf) {
    auto *dinfo = static_cast<disassemble_info *>(inf);
    MapDisasmInfo *aux = aux_of(dinfo);
    DisasmWalker &self = *aux->owner;

    if (!common::sec_has_machine_code(section) || bfd_section_size(section) == 0)
        return {};

    auto record = std::make_unique<DisasmSectionInfo>();
    DisasmSectionInfo &si = *record;
    si.section = section;
    si.section_name = section->name ? section->name : "";
    Expected<std::string> region = common::demangle_section_name(si.section_name, si.region_id);
    if (!region)
        return region.error();
    si.region_name = std::move(*region);
    si.is_private = (veltro_section_flags(section) & SEC_PRIVATE) != 0;
    si.octets_per_word = common::octets_per_word(abfd, section);
    si.endian = bfd_big_endian(abfd) ? ENDIAN_BIG : ENDIAN_LITTLE;
    si.section_vma = section->vma;
    aux->sec_info->push_back(std::move(record));
    if (si.is_private)
        return {};

    const unsigned opb = std::max(1u, veltro_octets_per_byte(section));
    si.octets_per_byte = opb;
    // An unreadable section lists nothing: its lines would have no octets.
    // Whether it reads is found out now, so that the plan holds for the walk.
    const size_t stored = section_reads(abfd, section) ? section->size : 0;
    // A 32-bit ELF section cannot be larger; the line records rely on it.
    si.units = static_cast<uint32_t>(std::min<size_t>(stored / opb, UINT32_MAX));
    return self.plan_blocks(si);
}

Status DisasmWalker::plan_blocks(DisasmSectionInfo &si) {
    asection *const section = si.section;
    disassemble_info *const dinfo = &disasm_info;
    MapDisasmInfo *const aux = &auxinfo;
    if (per_section)
        if (Status loaded = load_symbols(section); !loaded)
            return loaded;
    aux->sec = section;
    si.symmap.clear();
    si.label_symbols.clear();
    si.labels.clear();
    si.label_names = nullptr;
    si.label_source = compact_labels ? own_walk.get() : nullptr;
    si.blocks.clear();
    si.longest_raw = 0;

    const unsigned opb = si.octets_per_byte;
    const bfd_vma vma = section->vma;
    const bfd_vma units = si.units;
    const long start_address = aux->start_address, stop_address = aux->stop_address;
    bfd_vma start_offset = 0, stop_offset = units;
    if (start_address >= 0 && static_cast<bfd_vma>(start_address) >= vma)
        start_offset = static_cast<bfd_vma>(start_address) - vma;
    if (stop_address >= 0)
        stop_offset = static_cast<bfd_vma>(stop_address) < vma
                          ? 0
                          : std::min(static_cast<bfd_vma>(stop_address) - vma, units);

    aux->require_sec = true;
    long place = 0;
    asymbol *sym = find_symbol_for_address(vma + start_offset, dinfo, &place);
    aux->require_sec = false;

    const MapDisasmInfo::SortedAddresses addr = aux->sorted_addr;
    const std::vector<uint32_t> &in_section = aux->valid_in(section);
    const bool demangle = options.demangle;
    // A block starts at the first line and at each further address of a
    // symbol of the section: room for them all at once, since growing by
    // doubling would hold up to three times the labels while it copies.
    if (compact_labels) {
        si.labels.reserve(in_section.size() + 1);
    } else {
        si.symmap.reserve(in_section.size() + 1);
        si.label_symbols.reserve(in_section.size() + 1);
    }
    si.blocks.reserve(in_section.size() + 1);

    bfd_vma offset = start_offset;
    while (offset < stop_offset) {
        const bfd_vma here = vma + offset;
        const bfd_vma sym_addr = sym ? addr[place] : 0;
        DisasmBlock block;
        block.start = static_cast<uint32_t>(offset);

        // The block's label: its symbol (or the section) and the distance.
        const bfd_vma reference = sym ? sym_addr : vma;
        if (compact_labels) {
            // Its text is made when it is printed, from the names kept.
            const DisasmLabel planned{static_cast<uint32_t>(offset),
                                      sym ? sorted_names[static_cast<size_t>(place)]
                                          : DisasmLabel::section_name,
                                      reference};
            if (!si.labels.empty() && si.labels.back().offset == planned.offset)
                si.labels.back() = planned;
            else
                si.labels.push_back(planned);
        } else {
            std::string label;
            if (sym) {
                char *demangled = nullptr;
                if (demangle && sym->name[0] != '\0')
                    demangled = bfd_demangle(abfd, sym->name, demangle_options);
                append_label(label, demangled ? demangled : sym->name, here, reference, abfd);
                free(demangled);
            } else {
                append_label(label, si.section_name, here, reference, abfd);
            }
            const uint32_t symbol =
                sym && here == reference && static_cast<size_t>(place) < sorted_index.size()
                    ? sorted_index[static_cast<size_t>(place)]
                    : DisasmMap::no_index;
            if (!si.symmap.empty() && si.symmap.back().first == here) {
                si.symmap.back().second = std::move(label);
                si.label_symbols.back() = symbol;
            } else {
                si.symmap.emplace_back(here, std::move(label));
                si.label_symbols.push_back(symbol);
            }
        }

        // The next symbol of this section ends the block.
        asymbol *nextsym = nullptr;
        long nextplace = place;
        bfd_vma block_end = stop_offset;
        if (sym && sym_addr > here) {
            nextsym = sym;
            block_end = sym_addr - vma;
        } else if (sym) {
            auto it = std::partition_point(in_section.begin(), in_section.end(),
                                           [&](uint32_t i) { return addr[i] <= sym_addr; });
            if (it != in_section.end()) {
                nextplace = *it;
                nextsym = aux->sorted_syms[nextplace];
                // A symbol of the section below its start (a wrapped value)
                // cannot end a block behind the walk.
                block_end = addr[nextplace] > vma ? addr[nextplace] - vma : 0;
            }
        }
        block_end = std::clamp(block_end, offset, stop_offset);
        block.end = static_cast<uint32_t>(block_end);

        // Data objects in code are shown as raw data, not decoded.
        if (sym && sym_addr <= here && ((sym->flags & BSF_OBJECT) || compiler_marker(sym->name)))
            block.insns = (sym->flags & BSF_FUNCTION) != 0;
        // A data block's first line is its longest: 16 octets at most.
        if (!block.insns && block_end > offset)
            si.longest_raw = static_cast<unsigned>(std::max<bfd_vma>(
                si.longest_raw, std::min<bfd_vma>(data_line_octets, (block_end - offset) * opb)));
        if (block_end > offset)
            si.blocks.push_back(block);

        if (block_end == stop_offset)
            break;
        offset = block_end;
        sym = nextsym;
        place = nextplace;
    }
    if (per_section)
        unload_symbols();
    // The plan outlives planning; much slack need not (a shrink copies).
    auto trim = [](auto &v) {
        if (v.capacity() - v.size() > v.size() / 8)
            v.shrink_to_fit();
    };
    trim(si.symmap);
    trim(si.label_symbols);
    trim(si.labels);
    trim(si.blocks);
    return {};
}

// ---------------------------------------------------------------------------
// DisasmWalker: decoding.

void DisasmWalker::set_section(DisasmSectionInfo &si) {
    disasm_info.octets_per_byte = si.octets_per_byte;
    auxinfo.sec = si.section;
    disasm_info.buffer = si.contents.data();
    disasm_info.buffer_vma = si.section_vma;
    disasm_info.buffer_length = si.contents.size();
    disasm_info.section = si.section;
    // The section's instructions are read from its contents directly where
    // the decoder is this DSP's over the record's own buffer reader.
    section_decoder.set_up(auxinfo.disassemble_fn == print_insn_veltro ? &disasm_info : nullptr);
    section_octets = si.contents.size();
    piece_start = 0;
    piece_end = section_octets;
}

bool DisasmWalker::read_piece(DisasmSectionInfo &si, uint32_t offset) {
    const size_t start = size_t{offset} * si.octets_per_byte;
    const size_t size = si.section->size;
    const size_t octets = std::max<size_t>(1, options.piece_octets);
    const size_t n = start < size ? std::min(octets + piece_margin, size - start) : 0;
    piece.resize(n);
    if (n > 0 && !bfd_get_section_contents(abfd, si.section, piece.data(), start, n)) {
        contents_failed = true;
        return false;
    }
    disasm_info.buffer = piece.data();
    disasm_info.buffer_vma = si.section_vma + offset;
    disasm_info.buffer_length = n;
    section_decoder.set_up(auxinfo.disassemble_fn == print_insn_veltro ? &disasm_info : nullptr);
    piece_start = start;
    // The last piece reaches the section's end; any other serves the lines
    // that start in its first piece_octets.
    piece_end = start + n == size ? size : start + octets;
    return true;
}

template <typename Consume>
void DisasmWalker::walk_pieces(DisasmSectionInfo &si, Consume &&consume, bool insns_only) {
    disasm_info.octets_per_byte = si.octets_per_byte;
    auxinfo.sec = si.section;
    disasm_info.section = si.section;
    section_octets = si.section->size;
    const unsigned opb = si.octets_per_byte;
    bool stop = false;
    for (const DisasmBlock &block : si.blocks) {
        if (stop)
            break;
        if (insns_only && !block.insns)
            continue;
        if (size_t{block.start} * opb < piece_start || size_t{block.start} * opb >= piece_end ||
            piece.empty())
            if (!read_piece(si, block.start))
                return;
        decode_block(si, block, [&](uint32_t offset, uint32_t raw_len, std::string_view text) {
            const unsigned char *raw = piece.data() + (size_t{offset} * opb - piece_start);
            if (!consume(offset, raw_len, raw, text)) {
                stop = true;
                return false;
            }
            // The next line starts past this piece: the next is read first.
            const uint32_t next = offset + std::max<uint32_t>(1, raw_len / opb);
            if (next < block.end && size_t{next} * opb >= piece_end && !read_piece(si, next)) {
                stop = true;
                return false;
            }
            return true;
        });
    }
    piece.clear();
}

template <typename Emit>
void DisasmWalker::decode_block(DisasmSectionInfo &si, const DisasmBlock &block, Emit &&emit) {
    // The decoder names operands through its symbol index, never from the
    // record's list of the symbols at the block.
    disasm_info.symbols = nullptr;
    disasm_info.num_symbols = 0;
    disasm_info.symtab_pos = -1;
    const unsigned opb = si.octets_per_byte;
    const size_t size = section_octets;
    const size_t opw = std::max(1u, si.octets_per_word);
    const bool direct = section_decoder.usable();

    if (block.insns) {
        if (sfile.buffer == nullptr)
            growable_reserve(sfile, sfile_initial_alloc);
        disasm_info.fprintf_func = disasminfo_sprintf;
        disasm_info.fprintf_styled_func = sfile_styled_printf;
        disasm_info.stream = &sfile;
        disasm_info.bytes_per_line = 0;
        disasm_info.flags = 0;
    }

    bfd_vma offset = block.start;
    while (offset < block.end) {
        const size_t available = size - offset * opb;
        size_t octets;
        // Empty but never null: writers copy it with memcpy.
        std::string_view text("", 0);
        if (block.insns) {
            int consumed;
            if (direct) {
                consumed = section_decoder.decode(si.section_vma + offset, &text);
            } else {
                sfile.pos = 0;
                consumed = auxinfo.disassemble_fn(si.section_vma + offset, &disasm_info);
                text = std::string_view(sfile.buffer, sfile.pos);
            }
            if (consumed > 0) {
                octets = std::min(static_cast<size_t>(consumed), available);
                text = text.substr(0, DisasmMap::max_text_len);
            } else {
                text = std::string_view("", 0);
                // The decoder could not read or decode the instruction: show
                // one word of raw octets and go on with the next word.
                octets = std::min(opw, available);
            }
        } else {
            octets = std::min<size_t>(data_line_octets, (block.end - offset) * opb);
        }
        // At most 16 octets of data, or an instruction and its prefixes.
        assert(octets <= DisasmMap::max_raw_len);
        if (!emit(static_cast<uint32_t>(offset), static_cast<uint32_t>(octets), text))
            return;
        // Never stand still, even where a unit is wider than what was read.
        offset += std::max<bfd_vma>(1, octets / opb);
    }
}

void DisasmWalker::walk(DisasmSectionInfo &si, ListingConsumer &out, bool keep) {
    if (si.is_private || !can_decode)
        return;
    const bool want_location = nearest_line != nullptr;
    ListingLine line;
    auto hand_over = [&](uint32_t offset, uint32_t raw_len, const unsigned char *raw,
                         std::string_view text) {
        line = ListingLine{offset, raw_len, raw, text, nullptr, nullptr};
        if (want_location)
            show_line(si.section, offset, line);
        out.line(si, line);
        return true;
    };
    // Lines are handed over one at a time: unless they are kept, or the
    // text printer holds a run of them to elide (it points into the
    // contents), the section is read in pieces.
    if (!keep && !options.elide && si.contents.empty()) {
        walk_pieces(si, hand_over);
        return;
    }
    if (si.contents.empty()) {
        si.contents.swap(spare);
        common::read_section_contents(abfd, si.section, si.contents);
    }
    set_section(si);
    for (const DisasmBlock &block : si.blocks)
        decode_block(si, block, [&](uint32_t offset, uint32_t raw_len, std::string_view text) {
            return hand_over(offset, raw_len,
                             si.contents.data() + size_t{offset} * si.octets_per_byte, text);
        });
    if (!keep) {
        spare.swap(si.contents);
        si.contents.clear();
        si.contents.shrink_to_fit();
    }
}

unsigned DisasmWalker::longest_instruction(DisasmSectionInfo &si, unsigned most) {
    if (si.is_private || !can_decode)
        return 0;
    bool any = false;
    for (const DisasmBlock &block : si.blocks)
        any |= block.insns;
    if (!any)
        return 0;
    unsigned longest = 0;
    auto measure = [&](uint32_t raw_len) {
        longest = std::max(longest, raw_len);
        return longest < most;
    };
    // Data lines were measured when the section was planned.
    if (si.contents.empty()) {
        walk_pieces(
            si,
            [&](uint32_t, uint32_t raw_len, const unsigned char *, std::string_view) {
                return measure(raw_len);
            },
            true);
        return longest;
    }
    set_section(si);
    for (const DisasmBlock &block : si.blocks)
        if (block.insns && longest < most)
            decode_block(si, block, [&](uint32_t, uint32_t raw_len, std::string_view) {
                return measure(raw_len);
            });
    return longest;
}

uint32_t DisasmWalker::intern_name(const char *name) {
    auto it = name_index.find(name);
    if (it != name_index.end())
        return it->second;
    std::deque<std::string> &names = listing->names;
    const auto id = static_cast<uint32_t>(names.size());
    names.emplace_back(name);
    name_index.emplace(names.back(), id);
    return id;
}

void DisasmWalker::show_line(asection *section, uint32_t offset, ListingLine &out) {
    const char *filename = nullptr;
    const char *functionname = nullptr;
    unsigned int line = 0;
    if (!nearest_line->find(section, offset, &filename, &functionname, &line))
        return;
    // Shown (and opened) as the prefix maps rename it.
    filename = ctx->paths.shown(filename ? filename : "");
    if (!functionname)
        functionname = "";
    if (filename[0] == '\0' && functionname[0] == '\0' && line == 0)
        return;

    // Neighbouring lines mostly share one location, and nearly always the
    // file and function: those are compared before any name is looked up.
    const std::deque<std::string> &names = listing->names;
    const bool same_file = last_loc_valid && names[last_loc.file] == filename;
    const bool same_function = last_loc_valid && names[last_loc.function] == functionname;
    loc_now.file = same_file ? last_loc.file : intern_name(filename);
    loc_now.function = same_function ? last_loc.function : intern_name(functionname);
    loc_now.line = line;
    last_loc = loc_now;
    last_loc_valid = true;
    out.loc = &loc_now;

    if (!options.source || filename[0] == '\0' || line == 0)
        return;
    // Neighbouring lines mostly come from one file too.
    if (!last_source_valid || last_source_name != filename) {
        last_source_name = filename;
        last_source_file = ctx->sources.lookup(last_source_name);
        last_source_valid = true;
    }
    PrintFileList *file = last_source_file;
    if (!file || line == file->last_line)
        return;
    unsigned first = 1;
    if (!file->first) {
        first = line > preceding_context_lines ? line - preceding_context_lines : 1;
        // Lines already shown are not repeated.
        if (file->last_line >= first && file->last_line <= line)
            first = file->last_line + 1;
    }
    const unsigned last_shown = std::min(line, file->maxline);
    if (first <= last_shown) {
        context_now = {file, first, last_shown - first + 1};
        out.context = &context_now;
    }
    file->last_line = line;
    file->first = false;
}

Status DisasmWalker::resolve_address_width() {
    // A variant without an architecture record ends the run as soon as there
    // is a line to describe.
    bool any_lines = false;
    for (const auto &si : listing->sections)
        any_lines |= !si->blocks.empty();
    if (!any_lines)
        return {};
    const auto [row, arch] = veltro_get_variant(abfd);
    if (!arch)
        return Error::format("unknown arch value `%d', is elf corrupt?",
                             row ? static_cast<int>(row->vel_arch) : 0);
    addr_width = arch->address_width;
    addr_digits = addr_width == 16 ? 4 : addr_width == 24 ? 6 : 8;
    return {};
}

// ---------------------------------------------------------------------------
// DisasmInfo: gathering the whole listing, or planning a streamed one.

namespace {

// Keeps every line in the listing's compact records.
class ListingGatherer : public ListingConsumer {
  public:
    explicit ListingGatherer(DisasmListing &listing) : listing(listing) {}

    void line(const DisasmSectionInfo &csi, const ListingLine &l) override {
        // The walker hands over the listing's own section record.
        auto &si = const_cast<DisasmSectionInfo &>(csi);
        DisasmMap lm;
        lm.offset = l.offset;
        lm.raw_len = l.raw_len;
        if (!l.text.empty()) {
            // Texts of more than 4 GiB would need a section of hundreds of
            // megabytes and far more memory than that: treat them as the
            // allocation failure they would end in.
            if (si.text.size() + l.text.size() > UINT32_MAX)
                xmalloc_failed(si.text.size() + l.text.size());
            lm.text_pos = static_cast<uint32_t>(si.text.size());
            lm.text_len = static_cast<uint32_t>(l.text.size());
            si.text.insert(si.text.end(), l.text.begin(), l.text.end());
        } else {
            lm.text_pos = static_cast<uint32_t>(si.text.size());
        }
        if (l.loc) {
            auto &locations = listing.locations;
            const LineLocation *last = locations.empty() ? nullptr : &locations.back();
            if (!last || last->file != l.loc->file || last->function != l.loc->function ||
                last->line != l.loc->line)
                locations.push_back(*l.loc);
            lm.loc = static_cast<uint32_t>(locations.size() - 1);
        }
        if (l.context) {
            listing.contexts.push_back(*l.context);
            lm.context = static_cast<uint32_t>(listing.contexts.size() - 1);
        }
        si.linemap.push_back(lm);
    }

  private:
    DisasmListing &listing;
};

} // namespace

Expected<DisasmModel> decode_disasm(const ObjectFile &file, const DisasmOptions &options,
                                    Diagnostics &diagnostics, RunContext &ctx) {
    DisasmModel model;
    model.file = &file;
    model.options = options;
    DisasmListing *listing = model.listing.get();
    model.walker = std::make_shared<DisasmWalker>(file, options, diagnostics, ctx, *listing);
    DisasmWalker *walker = model.walker.get();
    if (Status planned = walker->plan(); !planned)
        return planned.error();
    if (!model.streams()) {
        // Room for a location (and a context) per line, reserved once: a
        // line takes at least two octets of code.  Growing by doubling would
        // copy the tables and touch twice the memory.
        size_t most_lines = 0;
        for (const auto &si : listing->sections)
            for (const DisasmBlock &b : si->blocks)
                most_lines += (size_t{b.end} - b.start) * si->octets_per_byte / 2 + 1;
        if (walker->has_location_table()) {
            listing_memory::reserve_hint(listing->locations, most_lines);
            if (options.source)
                listing_memory::reserve_hint(listing->contexts, most_lines);
        }
        ListingGatherer gatherer(*listing);
        for (const auto &si : listing->sections) {
            // At most one line per word; growing by doubling instead would
            // copy and fault in the whole listing several times over.
            if (!si->blocks.empty()) {
                const size_t words = (size_t{si->blocks.back().end} - si->blocks.front().start) *
                                         si->octets_per_byte / std::max(1u, si->octets_per_word) +
                                     1;
                listing_memory::reserve_hint(si->linemap, words);
                listing_memory::reserve_hint(si->text, words * expected_text_per_line);
            }
            walker->walk(*si, gatherer, true);
        }
        walker->finish();
    }
    return model;
}

Expected<DisasmModel> gather_disasm(const ObjectFile &file, const DisasmOptions &options,
                                    Diagnostics &diagnostics, RunContext &ctx) {
    Expected<DisasmModel> model = decode_disasm(file, options, diagnostics, ctx);
    if (!model)
        return model;
    if (Status resolved = model->walker->resolve_address_width(); !resolved)
        return resolved.error();
    return model;
}

common::SourceLocation DisasmListing::location(const DisasmMap &lm) const {
    common::SourceLocation loc;
    if (lm.loc == DisasmMap::no_index)
        return loc;
    const LineLocation &l = locations[lm.loc];
    loc.unknown = false;
    loc.filename = names[l.file];
    loc.functionname = names[l.function];
    loc.line = l.line;
    return loc;
}

std::vector<std::string_view> DisasmListing::context(const DisasmMap &lm) const {
    std::vector<std::string_view> lines;
    if (lm.context == DisasmMap::no_index)
        return lines;
    const SourceContext &c = contexts[lm.context];
    lines.reserve(c.count);
    for (uint32_t i = 0; i < c.count; ++i)
        lines.push_back(c.file->line_text(c.first + i));
    return lines;
}

} // namespace sextant
