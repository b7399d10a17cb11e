// ELF writer: lays out the model's sections, builds .symtab/.strtab/.shstrtab
// and the DWARF sections, writes headers in the file's class and byte order,
// then applies the damage hooks.  Every step is linear in the model's size.
#include "tools/elfgen/elfgen.h"
#include "tools/elfgen/emit.h"

#include <algorithm>
#include <deque>
#include <array>
#include <string_view>
#include <unordered_map>

namespace elfgen {
namespace {

using detail::Emitter;
using detail::fits;
using detail::put_at;

// Where a header field lives: offset and width in ELF32 and in ELF64.
struct FieldPos {
    // `name` is the spelling that damage overrides use; the offsets are from the start of the ELF
    // header, one section header or one symbol entry.
    std::string_view name;
    unsigned off32, size32, off64, size64;
};

// The magic octets 0-3 have no entry, so overrides cannot reach them. Because e_entry, e_phoff and
// e_shoff widen to 8 octets in ELF64, every later field moves: e_flags is at 36 in ELF32 but at 48
// in ELF64.
constexpr std::array<FieldPos, 18> kHeaderFields{{
    {"ei_class", 4, 1, 4, 1},
    {"ei_data", 5, 1, 5, 1},
    {"ei_version", 6, 1, 6, 1},
    {"ei_osabi", 7, 1, 7, 1},
    {"ei_abiversion", 8, 1, 8, 1},
    {"e_type", 16, 2, 16, 2},
    {"e_machine", 18, 2, 18, 2},
    {"e_version", 20, 4, 20, 4},
    {"e_entry", 24, 4, 24, 8},
    {"e_phoff", 28, 4, 32, 8},
    {"e_shoff", 32, 4, 40, 8},
    {"e_flags", 36, 4, 48, 4},
    {"e_ehsize", 40, 2, 52, 2},
    {"e_phentsize", 42, 2, 54, 2},
    {"e_phnum", 44, 2, 56, 2},
    {"e_shentsize", 46, 2, 58, 2},
    {"e_shnum", 48, 2, 60, 2},
    {"e_shstrndx", 50, 2, 62, 2},
}};

// These offsets are within one section header entry of 40 octets (ELF32) or 64 octets (ELF64);
// apply_damage adds shoff_ + index * entry size to reach an entry.
constexpr std::array<FieldPos, 10> kSectionFields{{
    {"sh_name", 0, 4, 0, 4},
    {"sh_type", 4, 4, 4, 4},
    {"sh_flags", 8, 4, 8, 8},
    {"sh_addr", 12, 4, 16, 8},
    {"sh_offset", 16, 4, 24, 8},
    {"sh_size", 20, 4, 32, 8},
    {"sh_link", 24, 4, 40, 4},
    {"sh_info", 28, 4, 44, 4},
    {"sh_addralign", 32, 4, 48, 8},
    {"sh_entsize", 36, 4, 56, 8},
}};

// ELF64 puts st_info, st_other and st_shndx before st_value, so the two layouts differ in order as
// well as in width; entries are 16 octets (ELF32) or 24 octets (ELF64).
constexpr std::array<FieldPos, 6> kSymbolFields{{
    {"st_name", 0, 4, 0, 4},
    {"st_value", 4, 4, 8, 8},
    {"st_size", 8, 4, 16, 8},
    {"st_info", 12, 1, 4, 1},
    {"st_other", 13, 1, 5, 1},
    {"st_shndx", 14, 2, 6, 2},
}};

// A linear scan of at most 18 entries that returns null for an unknown name; override_field checks
// for null, and emit() passes only names that are in the table.
template <size_t N>
const FieldPos *find_field(const std::array<FieldPos, N> &table, std::string_view name) {
    for (const FieldPos &f : table)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Joins the table's names with ", " in table order, for the "known:" part of error messages.
template <size_t N> std::string field_names(const std::array<FieldPos, N> &table) {
    std::string s;
    for (const FieldPos &f : table)
        s += (s.empty() ? "" : ", ") + std::string(f.name);
    return s;
}

// Formats a value in lower-case hex with a 0x prefix, for error messages.
std::string hex(uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A section as laid out in the output: the model's or a generated one.
struct OutSection {
    // A view into the model's Section::name, a string literal or a Rela's name, so the model and
    // relas_ must outlive the writer.
    std::string_view name;
    uint32_t type = 0;
    uint64_t flags = 0, addr = 0, align = 0, entsize = 0;
    uint32_t link = 0, info = 0;
    // Null only for the index-0 entry and for NOBITS sections; every generated section points at a
    // buffer the writer owns.
    const Bytes *data = nullptr; // octets written at `offset`; the rest is `fill`
    uint64_t size = 0;           // sh_size
    unsigned char fill = 0;
    uint32_t name_off = 0;
    uint64_t offset = 0;
};

// File-offset alignment honours sh_addralign up to this much, so that a huge
// alignment in a hostile fixture cannot blow up the file.
constexpr uint64_t kMaxFileAlign = 16;

// An alignment of 0 or 1 leaves `v` unchanged. Division is used, so `a` need not be a power of
// two: v=53 gives 56 for a=4 and 60 for a=12.
uint64_t align_up(uint64_t v, uint64_t a) {
    return a > 1 ? (v + a - 1) / a * a : v;
}

// A single-use writer: run() builds the whole file into `out_`, keeps internal buffers that
// generated sections point into, and reports the first failure through `error_`.
class ElfWriter {
  public:
    ElfWriter(const ElfFile &f, Bytes &out, std::string &error)
        : f_(f), out_(out), error_(error), is64_(f.elf_class == 64) {}

    // The steps must run in this order: each step needs the results of the one before. Collecting
    // builds secs_ and by_name_, links resolve through by_name_, the symbol table needs section
    // indexes, layout needs the final table sizes, emit needs the offsets, and damage patches the
    // emitted octets. `&&` stops at the first failure, so `error_` holds that step's message.
    bool run() {
        if (f_.elf_class != 32 && f_.elf_class != 64)
            return fail("ELF class must be 32 or 64");
        return collect_sections() && resolve_links() && build_symtab() && layout() && emit() &&
               apply_damage();
    }

  private:
    // Returns false so that each step can write `return fail(...)`.
    bool fail(std::string msg) {
        error_ = std::move(msg);
        return false;
    }

    // Model section i becomes secs_[i + 1], after the null entry; resolve_links and layout() rely
    // on this correspondence.
    bool collect_sections() {
        secs_.reserve(f_.sections.size() + 8);
        secs_.push_back(OutSection{}); // index 0, SHT_NULL
        for (const Section &s : f_.sections) {
            OutSection o;
            o.name = s.name;
            o.type = s.type;
            o.flags = s.flags;
            o.addr = s.addr;
            o.align = s.align;
            o.entsize = s.entsize;
            o.link = s.link;
            o.info = s.info;
            o.fill = s.fill;
            // A NOBITS section takes its sh_size from `size` (0 when absent) and has no data for
            // emit() to copy.
            if (s.type == elf::SHT_NOBITS) {
                if (!s.content.empty())
                    return fail("section '" + s.name + "': a NOBITS section has no contents");
                o.size = s.size.value_or(0);
            } else {
                o.data = &s.content;
                o.size = s.content.size();
                // Example: content of 3 octets, size 8 and fill 0xff give sh_size 8 and five 0xff
                // octets after the content.
                if (s.size) {
                    if (*s.size < s.content.size())
                        return fail("section '" + s.name + "': size " + hex(*s.size) +
                                    " is smaller than its contents (" + hex(s.content.size()) +
                                    " octets)");
                    o.size = *s.size;
                }
            }
            secs_.push_back(o);
        }
        // Addresses are 4 octets for ELF32 and 8 for ELF64. The generated debug sections point
        // into dwarf_, which lives as long as the writer.
        if (f_.dwarf) {
            if (!detail::build_dwarf(*f_.dwarf, is64_ ? 8 : 4, f_.big_endian, dwarf_, error_))
                return false;
            add_generated(".debug_abbrev", elf::SHT_PROGBITS, dwarf_.abbrev, 1);
            add_generated(".debug_info", elf::SHT_PROGBITS, dwarf_.info, 1);
            add_generated(".debug_line", elf::SHT_PROGBITS, dwarf_.line, 1);
            if (f_.dwarf->aranges)
                add_generated(".debug_aranges", elf::SHT_PROGBITS, dwarf_.aranges, 1);
            add_relocation_sections();
        }
        // The relocation sections refer to section symbols, so any of them forces a symbol table.
        // relas_ and extra_syms_ are already filled at this point. The table buffers are still
        // empty here; build_symtab fills them and layout() reads their sizes.
        if (f_.symtab || !f_.symbols.empty() || !relas_.empty()) {
            symtab_index_ = add_generated(".symtab", elf::SHT_SYMTAB, symtab_, is64_ ? 8 : 4);
            // A symbol entry is 16 octets in ELF32 and 24 in ELF64.
            secs_[symtab_index_].entsize = is64_ ? 24 : 16;
            strtab_index_ = add_generated(".strtab", elf::SHT_STRTAB, strtab_, 1);
            secs_[symtab_index_].link = strtab_index_;
            // Each relocation section's sh_link names the symbol table; its sh_info is set later,
            // in fill_relocations.
            for (const Rela &r : relas_)
                secs_[r.index].link = symtab_index_;
        }
        // .shstrtab is always added, and always as the last section.
        shstrtab_index_ = add_generated(".shstrtab", elf::SHT_STRTAB, shstrtab_, 1);
        // ELF reserves the indexes from 0xff00 up (SHN_ABS 0xfff1 and SHN_COMMON 0xfff2 among
        // them), so the last usable index is 0xfeff; this check also keeps later 16-bit casts of
        // section indexes exact.
        if (secs_.size() >= 0xff00)
            return fail("too many sections (" + std::to_string(secs_.size()) + "); at most 65279");
        // First section of each name wins, as a reader's by-name lookup would.
        by_name_.reserve(secs_.size());
        // emplace never replaces an existing key, so a model section named like a generated one
        // (".symtab", say) wins every lookup by name.
        for (size_t i = 1; i < secs_.size(); ++i)
            by_name_.emplace(secs_[i].name, static_cast<uint32_t>(i));
        return true;
    }

    // .rela.debug_* for the DWARF addresses tied to sections, against those
    // sections' symbols (made here when the description has none).
    void add_relocation_sections() {
        // Each DWARF section with a relocated address gets its own .rela section; when a list is
        // empty, no .rela section is made for it.
        const std::pair<const char *, const std::vector<detail::DwarfReloc> *> kinds[] = {
            {".debug_info", &dwarf_.info_relocs},
            {".debug_line", &dwarf_.line_relocs},
            {".debug_aranges", &dwarf_.aranges_relocs}};
        for (const auto &[target, relocs] : kinds) {
            if (relocs->empty())
                continue;
            // relas_ is a deque, so this push_back leaves earlier elements in place; the `name`
            // and `data` that secs_ refers to therefore stay valid.
            relas_.push_back({std::string(".rela") + target, target, relocs, 0, {}});
            Rela &r = relas_.back();
            r.index = add_generated(r.name, elf::SHT_RELA, r.data, is64_ ? 8 : 4);
            // SHF_INFO_LINK marks sh_info as a section index, which fill_relocations sets to the
            // target section.
            secs_[r.index].flags = 0x40; // SHF_INFO_LINK
            // An Elf32_Rela entry is 12 octets and an Elf64_Rela entry is 24.
            secs_[r.index].entsize = is64_ ? 24 : 12;
            // Ensures that exactly one local STT_SECTION symbol is available for each relocated
            // section name: a matching symbol from the description is used as it is, and otherwise
            // one is added once to extra_syms_.
            for (const detail::DwarfReloc &d : *relocs) {
                auto has_symbol = [&](const Symbol &s) {
                    return s.type == elf::STT_SECTION && s.section == d.section;
                };
                if (std::none_of(f_.symbols.begin(), f_.symbols.end(), has_symbol) &&
                    std::none_of(extra_syms_.begin(), extra_syms_.end(), has_symbol))
                    extra_syms_.push_back({.type = elf::STT_SECTION,
                                           .binding = elf::STB_LOCAL,
                                           .section = d.section});
            }
        }
    }

    // Fills the relocation sections once the symbol table's order is known.
    bool fill_relocations() {
        // Maps a section name to the symtab slot of its first STT_SECTION symbol; slots are k + 1
        // because slot 0 is the null symbol.
        std::unordered_map<std::string_view, size_t> slot;
        for (size_t k = 0; k < order_.size(); ++k) {
            const Symbol &s = symbol(order_[k]);
            if (s.type == elf::STT_SECTION)
                slot.emplace(s.section, k + 1);
        }
        for (Rela &r : relas_) {
            // section_index writes the target section's index straight into the .rela section's
            // sh_info.
            if (!section_index(r.target, secs_[r.index].info))
                return fail("no section '" + r.target + "' to relocate");
            Emitter e(r.data, f_.big_endian);
            for (const detail::DwarfReloc &d : *r.relocs) {
                uint32_t idx;
                if (!section_index(d.section, idx))
                    return fail("DWARF address relocated against unknown section '" + d.section +
                                "'");
                // This lookup cannot miss: add_relocation_sections made sure that a STT_SECTION
                // symbol exists for every relocated section name, and order_ holds every symbol.
                const uint64_t sym = slot.at(d.section);
                const uint64_t type = f_.dwarf->reloc_type;
                // In ELF64, r_info has the symbol in its high 32 bits and the type in its low 32
                // bits; in ELF32 the symbol is shifted by 8 and the type keeps only its low octet.
                // Example: symbol 5 with type 1 gives 0x501 in ELF32 and 0x500000001 in ELF64.
                if (is64_) {
                    e.uint(d.offset, 8);
                    e.uint(sym << 32 | type, 8);
                    e.uint(d.addend, 8);
                } else {
                    e.uint(d.offset, 4);
                    e.uint(sym << 8 | (type & 0xff), 4);
                    e.uint(d.addend, 4);
                }
            }
        }
        return true;
    }

    // Indexes the description's symbols first and then extra_syms_, as one sequence 0 to n-1.
    const Symbol &symbol(size_t i) const {
        return i < f_.symbols.size() ? f_.symbols[i] : extra_syms_[i - f_.symbols.size()];
    }

    // Stores a pointer to `data` rather than a copy, so the buffer may still be filled after this
    // call; layout() reads its size. Returns the new section's index.
    uint32_t add_generated(std::string_view name, uint32_t type, const Bytes &data,
                           uint64_t align) {
        OutSection o;
        o.name = name;
        o.type = type;
        o.align = align;
        o.data = &data;
        secs_.push_back(o);
        return static_cast<uint32_t>(secs_.size() - 1);
    }

    // On a miss, returns false and leaves `index` unchanged; the first section of a name is found.
    bool section_index(const std::string &name, uint32_t &index) {
        auto it = by_name_.find(name);
        if (it == by_name_.end())
            return false;
        index = it->second;
        return true;
    }

    // A non-empty link or info name replaces the numeric `link`/`info` copied in collect_sections.
    bool resolve_links() {
        for (size_t i = 0; i < f_.sections.size(); ++i) {
            const Section &s = f_.sections[i];
            OutSection &o = secs_[i + 1];
            if (!s.link_name.empty() && !section_index(s.link_name, o.link))
                return fail("section '" + s.name + "': link names unknown section '" + s.link_name +
                            "'");
            if (!s.info_name.empty() && !section_index(s.info_name, o.info))
                return fail("section '" + s.name + "': info names unknown section '" + s.info_name +
                            "'");
        }
        return true;
    }

    // Returning early is fine when no table is wanted: any relocation section forces a symbol
    // table, so fill_relocations always runs when relocations exist.
    bool build_symtab() {
        if (!symtab_index_)
            return true;
        const size_t n = f_.symbols.size() + extra_syms_.size();
        // ELF wants every local symbol before the first non-local one.
        order_.reserve(n);
        // Two passes split the symbols by binding while keeping description order within each
        // group.
        for (size_t i = 0; i < n; ++i)
            if (symbol(i).binding == elf::STB_LOCAL)
                order_.push_back(i);
        const size_t locals = order_.size();
        for (size_t i = 0; i < n; ++i)
            if (symbol(i).binding != elf::STB_LOCAL)
                order_.push_back(i);

        const unsigned entsize = is64_ ? 24 : 16;
        // Slot 0 stays all zero as the ELF null symbol.
        symtab_.assign((n + 1) * entsize, 0);
        // The leading NUL makes offset 0 the empty name, which every unnamed symbol uses.
        strtab_.push_back(0);
        for (size_t k = 0; k < n; ++k) {
            const Symbol &s = symbol(order_[k]);
            // Precedence: a raw `shndx`, then "ABS" and "COMMON", then a section name; an empty
            // section or "UND" gives SHN_UNDEF.
            uint16_t shndx = elf::SHN_UNDEF;
            if (s.shndx)
                shndx = *s.shndx;
            else if (s.section == "ABS")
                shndx = elf::SHN_ABS;
            else if (s.section == "COMMON")
                shndx = elf::SHN_COMMON;
            else if (!s.section.empty() && s.section != "UND") {
                uint32_t idx;
                if (!section_index(s.section, idx))
                    return fail("symbol '" + s.name + "': unknown section '" + s.section + "'");
                // The index is below 0xff00 (checked in collect_sections), so this cast keeps its
                // value.
                shndx = static_cast<uint16_t>(idx);
            }
            if (!is64_ && (!fits(s.value, 4) || !fits(s.size, 4)))
                return fail("symbol '" + s.name + "': value or size does not fit in 32 bits");
            uint32_t name_off = 0;
            if (!s.name.empty()) {
                // Names are appended one by one and never shared, so two symbols with the same
                // name get separate copies.
                name_off = static_cast<uint32_t>(strtab_.size());
                strtab_.insert(strtab_.end(), s.name.begin(), s.name.end());
                strtab_.push_back(0);
            }
            unsigned char *e = symtab_.data() + (k + 1) * entsize;
            const bool big = f_.big_endian;
            // The binding goes in the high nibble and the type in the low nibble: STB_GLOBAL with
            // STT_FUNC gives 0x12.
            const uint8_t st_info = static_cast<uint8_t>(s.binding << 4 | (s.type & 0xf));
            if (is64_) {
                put_at(e, name_off, 4, big);
                e[4] = st_info;
                e[5] = s.other;
                put_at(e + 6, shndx, 2, big);
                put_at(e + 8, s.value, 8, big);
                put_at(e + 16, s.size, 8, big);
            } else {
                put_at(e, name_off, 4, big);
                put_at(e + 4, s.value, 4, big);
                put_at(e + 8, s.size, 4, big);
                e[12] = st_info;
                e[13] = s.other;
                put_at(e + 14, shndx, 2, big);
            }
        }
        // sh_info is the index of the first non-local symbol, counting the null slot: with 2
        // locals and 3 globals it is 3.
        secs_[symtab_index_].info = static_cast<uint32_t>(locals + 1);
        return fill_relocations();
    }

    bool layout() {
        // .shstrtab's own name goes in before its size is taken below.
        shstrtab_.push_back(0);
        for (size_t i = 1; i < secs_.size(); ++i) {
            OutSection &o = secs_[i];
            o.name_off = static_cast<uint32_t>(shstrtab_.size());
            shstrtab_.insert(shstrtab_.end(), o.name.begin(), o.name.end());
            shstrtab_.push_back(0);
        }
        // Generated sections follow the model's and take their size from their data.
        for (size_t i = f_.sections.size() + 1; i < secs_.size(); ++i)
            secs_[i].size = secs_[i].data->size();

        // Data starts right after the ELF header (52 or 64 octets); no program headers are
        // written, so e_phoff and e_phnum stay 0.
        uint64_t off = is64_ ? 64 : 52;
        for (size_t i = 1; i < secs_.size(); ++i) {
            OutSection &o = secs_[i];
            if (!is64_ && (!fits(o.flags, 4) || !fits(o.addr, 4) || !fits(o.size, 4) ||
                           !fits(o.align, 4) || !fits(o.entsize, 4)))
                return fail("section '" + std::string(o.name) +
                            "': flags, addr, size, align or entsize does not fit in 32 bits");
            // An alignment of 0 or 1 leaves the offset unchanged. Example: offset 53 with align
            // 4096 is capped to 16 and gives 64.
            off = align_up(off, std::min(o.align, kMaxFileAlign));
            // A NOBITS section gets an offset but takes no file space, so the next section can
            // share that offset.
            o.offset = off;
            if (o.type != elf::SHT_NOBITS) {
                // Filled sections are allocated in memory, so keep them sane.
                if (o.size > (uint64_t{1} << 32))
                    return fail("section '" + std::string(o.name) + "': size " + hex(o.size) +
                                " is too large to write");
                off += o.size;
            }
        }
        // The section header table follows all section data and is aligned to 4 octets (ELF32) or
        // 8 octets (ELF64).
        shoff_ = align_up(off, is64_ ? 8 : 4);
        // Counts every section entry, including the null one at index 0.
        total_ = shoff_ + secs_.size() * (is64_ ? 64 : 40);
        if (!is64_ && !fits(shoff_, 4))
            return fail("the file is larger than 4 GiB");
        return true;
    }

    bool emit() {
        // Starting from zeros leaves alignment gaps, unwritten header fields (e_phoff, e_phnum,
        // ei_abiversion) and section header 0 at zero.
        out_.assign(total_, 0);
        unsigned char *p = out_.data();
        const bool big = f_.big_endian;
        static constexpr unsigned char kMagic[4] = {0x7f, 'E', 'L', 'F'};
        std::copy(kMagic, kMagic + 4, p);
        // ELFCLASS32 is 1 and ELFCLASS64 is 2; ELFDATA2LSB is 1 and ELFDATA2MSB is 2.
        p[4] = is64_ ? 2 : 1;
        p[5] = big ? 2 : 1;
        p[6] = 1; // EV_CURRENT
        p[7] = f_.osabi;
        auto hdr = [&](std::string_view name, uint64_t v) {
            const FieldPos *fp = find_field(kHeaderFields, name);
            put_at(p + (is64_ ? fp->off64 : fp->off32), v, is64_ ? fp->size64 : fp->size32, big);
        };
        // This check runs only here, after layout, so a too-large entry fails at the emit step.
        if (!is64_ && !fits(f_.entry, 4))
            return fail("entry " + hex(f_.entry) + " does not fit in 32 bits");
        hdr("e_type", f_.type);
        hdr("e_machine", f_.machine);
        hdr("e_version", 1);
        hdr("e_entry", f_.entry);
        hdr("e_shoff", shoff_);
        hdr("e_flags", f_.flags);
        hdr("e_ehsize", is64_ ? 64 : 52);
        hdr("e_phentsize", is64_ ? 56 : 32);
        hdr("e_shentsize", is64_ ? 64 : 40);
        // Includes the null section; below 0xff00 by the check in collect_sections, so it fits 16
        // bits.
        hdr("e_shnum", secs_.size());
        hdr("e_shstrndx", shstrtab_index_);

        const unsigned shentsize = is64_ ? 64 : 40;
        for (size_t i = 1; i < secs_.size(); ++i) {
            const OutSection &o = secs_[i];
            if (o.type != elf::SHT_NOBITS) {
                // Copies no more than sh_size octets. Since collect_sections rejected a size
                // smaller than the content, this is the whole content. The buffer is already zero,
                // so a fill of 0 needs no write.
                size_t n = std::min<uint64_t>(o.data ? o.data->size() : 0, o.size);
                if (n)
                    std::copy(o.data->begin(), o.data->begin() + n, p + o.offset);
                if (o.fill)
                    std::fill(p + o.offset + n, p + o.offset + o.size, o.fill);
            }
            unsigned char *h = p + shoff_ + i * shentsize;
            // Listed in the same order as kSectionFields, so vals[k] lands in field k.
            const uint64_t vals[10] = {o.name_off, o.type, o.flags, o.addr,  o.offset,
                                       o.size,     o.link, o.info,  o.align, o.entsize};
            for (size_t k = 0; k < kSectionFields.size(); ++k) {
                const FieldPos &fp = kSectionFields[k];
                put_at(h + (is64_ ? fp.off64 : fp.off32), vals[k], is64_ ? fp.size64 : fp.size32,
                       big);
            }
        }
        return true;
    }

    // `base` is the file offset of the header or entry being changed. A value wider than the field
    // fails: 0x10000 cannot go into the 2-octet e_shnum.
    template <size_t N>
    bool override_field(const std::array<FieldPos, N> &table, const FieldOverride &fo,
                        uint64_t base, const std::string &what) {
        const FieldPos *fp = find_field(table, fo.field);
        if (!fp)
            return fail(what + ": unknown field '" + fo.field + "' (known: " + field_names(table) +
                        ")");
        unsigned size = is64_ ? fp->size64 : fp->size32;
        if (!fits(fo.value, size))
            return fail(what + ": value " + hex(fo.value) + " does not fit in field '" + fo.field +
                        "'");
        put_at(out_.data() + base + (is64_ ? fp->off64 : fp->off32), fo.value, size, f_.big_endian);
        return true;
    }

    // Overrides are applied in this order: header, section headers, symbols, then patches and
    // truncation, so later writes win where they overlap. The overrides change only the written
    // fields: overriding sh_offset, for example, does not move any data.
    bool apply_damage() {
        const Damage &d = f_.damage;
        for (const FieldOverride &fo : d.header)
            if (!override_field(kHeaderFields, fo, 0, "header override"))
                return false;
        const unsigned shentsize = is64_ ? 64 : 40;
        for (const SectionOverride &so : d.sections) {
            // A name takes precedence over `index`; an index is accepted for any existing entry,
            // including the null section and the generated ones.
            uint32_t idx = so.index;
            if (!so.section.empty() && !section_index(so.section, idx))
                return fail("section override: unknown section '" + so.section + "'");
            if (idx >= secs_.size())
                return fail("section override: no section with index " + std::to_string(idx));
            std::string what = "section override of '" + std::string(secs_[idx].name) + "'";
            for (const FieldOverride &fo : so.fields)
                if (!override_field(kSectionFields, fo, shoff_ + uint64_t{idx} * shentsize, what))
                    return false;
        }
        if (!d.symbols.empty()) {
            if (!symtab_index_)
                return fail("symbol override: the file has no symbol table");
            // emplace keeps the first name in symbol-table order, where locals come before
            // globals, so "first" is not description order when bindings differ.
            std::unordered_map<std::string_view, size_t> sym_at;
            sym_at.reserve(order_.size());
            for (size_t k = 0; k < order_.size(); ++k)
                sym_at.emplace(symbol(order_[k]).name, k + 1);
            const unsigned entsize = is64_ ? 24 : 16;
            for (const SymbolOverride &so : d.symbols) {
                auto it = sym_at.find(so.symbol);
                if (it == sym_at.end())
                    return fail("symbol override: unknown symbol '" + so.symbol + "'");
                // The symbol's entry lies at the .symtab section's file offset plus slot times
                // entry size.
                uint64_t base = secs_[symtab_index_].offset + it->second * entsize;
                for (const FieldOverride &fo : so.fields)
                    if (!override_field(kSymbolFields, fo, base,
                                        "symbol override of '" + so.symbol + "'"))
                        return false;
            }
        }
        return apply_patches(d.patches, d.truncate, out_, error_);
    }

  public:
    // Patches are applied in their order, so later ones overwrite earlier ones. The bounds test
    // compares the length with the room left after the offset, which cannot overflow: with 100
    // octets, 2 octets at 98 fit but 3 do not. Truncation can only shrink the file; truncating to
    // its current size is allowed.
    static bool apply_patches(const std::vector<Patch> &patches,
                              const std::optional<uint64_t> &truncate, Bytes &out,
                              std::string &error) {
        for (const Patch &pt : patches) {
            if (pt.offset > out.size() || pt.bytes.size() > out.size() - pt.offset) {
                error = "patch at offset " + hex(pt.offset) + " (" +
                        std::to_string(pt.bytes.size()) +
                        " octets) goes past the end of the file (" + std::to_string(out.size()) +
                        " octets)";
                return false;
            }
            std::copy(pt.bytes.begin(), pt.bytes.end(), out.begin() + pt.offset);
        }
        if (truncate) {
            if (*truncate > out.size()) {
                error = "truncate to " + std::to_string(*truncate) + " octets: the file has only " +
                        std::to_string(out.size());
                return false;
            }
            out.resize(*truncate);
        }
        return true;
    }

  private:
    // References to the caller's model, output and error string; all must outlive run().
    const ElfFile &f_;
    Bytes &out_;
    std::string &error_;
    const bool is64_;
    std::vector<OutSection> secs_;
    // Keys view the model's names and the generated names, so a lookup needs no string copies.
    std::unordered_map<std::string_view, uint32_t> by_name_;
    // Owns the octets that the generated .debug_* sections point to.
    detail::DwarfSections dwarf_;
    Bytes symtab_, strtab_, shstrtab_;
    std::vector<size_t> order_; // symtab slot k+1 holds symbol(order_[k])
    // Appended after the description's symbols, as symbol() numbers them.
    std::vector<Symbol> extra_syms_; // section symbols the relocations need
    struct Rela {
        std::string name, target;
        const std::vector<detail::DwarfReloc> *relocs;
        uint32_t index;
        Bytes data;
    };
    std::deque<Rela> relas_; // stable: sections point at `data`
    // 0 means "not made": index 0 is always the null section, so it is never a real symbol table.
    uint32_t symtab_index_ = 0, strtab_index_ = 0, shstrtab_index_ = 0;
    uint64_t shoff_ = 0, total_ = 0;
};

} // namespace

// On failure, `out` may hold a partly written file; only the return value and `error` are
// meaningful then.
bool write_elf(const ElfFile &file, Bytes &out, std::string &error) {
    out.clear();
    return ElfWriter(file, out, error).run();
}

namespace detail {
// Any `table` other than 'h' or 's' selects the symbol fields. `known` is filled even when the
// name is found.
bool known_field(char table, std::string_view name, std::string &known) {
    switch (table) {
    case 'h':
        known = field_names(kHeaderFields);
        return find_field(kHeaderFields, name) != nullptr;
    case 's':
        known = field_names(kSectionFields);
        return find_field(kSectionFields, name) != nullptr;
    default:
        known = field_names(kSymbolFields);
        return find_field(kSymbolFields, name) != nullptr;
    }
}

// Exposes ElfWriter's patch-and-truncate step under the name declared in emit.h.
bool apply_patches(const std::vector<Patch> &patches, const std::optional<uint64_t> &truncate,
                   Bytes &out, std::string &error) {
    return ElfWriter::apply_patches(patches, truncate, out, error);
}
} // namespace detail

} // namespace elfgen
