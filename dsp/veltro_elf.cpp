// Recognition of Veltro ELF files over a generic BFD and the side record that
// carries the DSP's machine number and per-section flags and geometry.
//
// BFD has already parsed the file as a generic ELF32 object; here the ELF
// header and section headers are read again from the file (bounds-checked
// against the file, which for an archive member is the member) to recover what
// the generic target drops: e_machine, e_flags and the processor bits of
// sh_flags.
#include "dsp/veltro_elf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "dsp/veltro_archinfo.h"

namespace sextant {

bool ElfFileReader::read(uint64_t offset, uint64_t size, void *buf) const {
    if (offset > file_size || size > file_size - offset)
        return false;
    if (size == 0)
        return true;
    if (bfd_seek(abfd, static_cast<file_ptr>(offset), SEEK_SET) != 0)
        return false;
    return bfd_bread(buf, size, abfd) == size;
}

namespace {

constexpr uint32_t RECORD_MAGIC = 0x56454C54; // tags our usrdata among others'

// ELF32 layout (only what is read here).
constexpr size_t EHDR_SIZE = 52;
constexpr size_t SHDR_SIZE = 40;
constexpr unsigned char ELFCLASS32 = 1;
constexpr unsigned char ELFDATA2LSB = 1, ELFDATA2MSB = 2;
constexpr uint32_t SHT_NULL = 0, SHT_NOBITS = 8;
constexpr uint16_t SHN_XINDEX = 0xFFFF;

// e_flags fields.
constexpr uint32_t EF_MACH_MASK = 0xFF;
constexpr unsigned EF_ABI_SHIFT = 8; // bits 8-15: ELF writer version, at most 2
constexpr uint32_t EF_ABI_MAX = 2;
constexpr uint32_t EF_RESERVED_MASK = 0x000F0000;

struct SectionHeader {
    uint32_t name, type, flags, offset, size, link;
};

struct HeaderKey {
    std::string_view name;
    uint32_t offset, size;
    bool operator==(const HeaderKey &) const = default;
};
struct HeaderKeyHash {
    size_t operator()(const HeaderKey &k) const {
        size_t h = std::hash<std::string_view>()(k.name);
        h ^= (uint64_t{k.offset} << 32 | k.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

VeltroFileInfo *record_of(const bfd *abfd) {
    if (abfd == nullptr)
        return nullptr;
    auto *info = static_cast<VeltroFileInfo *>(bfd_usrdata(const_cast<bfd *>(abfd)));
    return (info != nullptr && info->magic == RECORD_MAGIC) ? info : nullptr;
}

// Final flags of a section as the DSP sees them, from BFD's flags and the
// section's header.
flagword dsp_view_flags(flagword bfd_flags, const VeltroSectionInfo &si) {
    flagword flags = bfd_flags & ~SEC_VELTRO_MASK;
    // BFD reads sh_flags 0x80000000 as its exclude flag; here it marks Brevo
    // code, which must stay visible to every command.
    if (si.sh_flags & SHF_VELTRO_BREVO)
        flags &= ~static_cast<flagword>(SEC_EXCLUDE);
    return flags | si.dsp_flags;
}

Error refused(const char *reason) {
    return Error::message(std::string("not a Veltro DSP object: ") + reason);
}

// Reads the section header table and the section-name string table; the
// reason when a header or extent does not fit the file.
Status read_section_headers(const ElfFileReader &rd, const unsigned char *ehdr,
                            std::vector<SectionHeader> &headers, std::vector<char> &names) {
    uint32_t shoff = rd.u32(ehdr + 32);
    uint32_t shentsize = rd.u16(ehdr + 46);
    uint32_t shnum = rd.u16(ehdr + 48);
    uint32_t shstrndx = rd.u16(ehdr + 50);
    if (shoff == 0)
        return {}; // no section headers at all
    if (shentsize < SHDR_SIZE)
        return refused("section header entries smaller than a section header");

    unsigned char first[SHDR_SIZE];
    if (!rd.read(shoff, SHDR_SIZE, first))
        return refused("first section header outside the file");
    // Extended numbering: counts that do not fit the ELF header live in
    // section header 0.
    if (shnum == 0)
        shnum = rd.u32(first + 20);
    if (shstrndx == SHN_XINDEX)
        shstrndx = rd.u32(first + 24);
    if (shnum == 0)
        return {};
    if (shstrndx >= shnum)
        return refused("section name table index past the section headers");

    uint64_t table_size = uint64_t{shnum} * shentsize;
    if (shoff > rd.file_size || table_size > rd.file_size - shoff)
        return refused("section header table outside the file"); // bounds the allocation
    std::vector<unsigned char> raw(table_size);
    if (!rd.read(shoff, table_size, raw.data()))
        return refused("section header table unreadable");

    headers.resize(shnum);
    for (uint32_t i = 0; i < shnum; ++i) {
        const unsigned char *p = raw.data() + uint64_t{i} * shentsize;
        SectionHeader &h = headers[i];
        h.name = rd.u32(p);
        h.type = rd.u32(p + 4);
        h.flags = rd.u32(p + 8);
        h.offset = rd.u32(p + 16);
        h.size = rd.u32(p + 20);
        h.link = rd.u32(p + 24);
        if (i != 0 && h.type != SHT_NULL && h.type != SHT_NOBITS &&
            (h.offset > rd.file_size || h.size > rd.file_size - h.offset))
            return refused("section contents outside the file");
    }

    if (shstrndx != 0 && shstrndx < shnum && headers[shstrndx].type != SHT_NOBITS) {
        const SectionHeader &st = headers[shstrndx];
        // A name table of type SHT_NULL escaped the extent check above; its
        // size must not be trusted before it is allocated.
        if (st.offset > rd.file_size || st.size > rd.file_size - st.offset)
            return refused("section name table outside the file");
        names.resize(uint64_t{st.size} + 1, 0); // the extra 0 terminates a bad table
        if (!rd.read(st.offset, st.size, names.data()))
            return refused("section name table unreadable");
    }
    return {};
}

std::string_view header_name(const std::vector<char> &names, uint32_t offset) {
    if (offset >= names.size())
        return {};
    const char *s = names.data() + offset;
    return std::string_view(s, strnlen(s, names.size() - offset));
}

} // namespace

namespace {

// Why a header is not that of a DSP file, or nullptr when it is.
const char *header_refusal(uint16_t e_machine, uint32_t e_flags, unsigned long *mach) {
    if ((e_flags & EF_RESERVED_MASK) != 0)
        return "reserved e_flags bits set";
    if (((e_flags >> EF_ABI_SHIFT) & 0xFF) > EF_ABI_MAX)
        return "unknown ABI version in e_flags";
    if (e_machine != EM_VELTRO && e_machine != EM_VELTRO_ALT)
        return "e_machine is not the DSP's";
    const VeltroArchRecord *rec = veltro_arch_from_mach(e_flags & EF_MACH_MASK);
    if (rec == nullptr)
        return "machine in e_flags has no architecture record";
    if (mach != nullptr)
        *mach = rec->mach;
    return nullptr;
}

} // namespace

bool veltro_check_header(uint16_t e_machine, uint32_t e_flags, unsigned long *mach) {
    return header_refusal(e_machine, e_flags, mach) == nullptr;
}

flagword elf32_veltro_section_flags(uint32_t sh_flags) {
    flagword flags = 0;
    if (sh_flags & SHF_VELTRO_BREVO)
        flags |= SEC_BREVO;
    if (sh_flags & SHF_VELTRO_PRIVATE)
        flags |= SEC_PRIVATE;
    if (sh_flags & SHF_VELTRO_BIT28)
        flags |= SEC_VELTRO_BIT28;
    if (sh_flags & SHF_VELTRO_AMPLA_ONLY)
        flags |= SEC_VELTRO_AMPLA_ONLY;
    return flags;
}

unsigned veltro_octets_per_byte_rule(flagword flags, unsigned long mach) {
    // DWARF is written in octets whatever the memory geometry.
    if (flags & SEC_DEBUGGING)
        return 1;
    const DspInfo *row = dspinfo_from_rev(static_cast<EnumDSPRev>(mach));
    // Version 5 fetches code from octet-addressed PM.
    if ((flags & SEC_CODE) && row != nullptr && row->vel_arch == VELTRO_ARCH_5)
        return 1;
    const VeltroArchRecord *rec = veltro_arch_from_mach(mach);
    return rec ? static_cast<unsigned>(rec->bits_per_byte / 8) : 1;
}

bool elf32_veltro_object_p(bfd *abfd) {
    return static_cast<bool>(veltro_recognise(abfd));
}

Status veltro_recognise(bfd *abfd) {
    if (abfd == nullptr)
        return refused("no file");
    veltro_release(abfd);
    // Only a handle BFD has accepted as an ELF object has sections to map.
    if (bfd_get_format(abfd) != bfd_object || bfd_get_flavour(abfd) != bfd_target_elf_flavour)
        return refused("not an ELF object");

    ElfFileReader rd(abfd, true);
    unsigned char ehdr[EHDR_SIZE];
    if (!rd.read(0, EHDR_SIZE, ehdr))
        return refused("ELF header unreadable");
    if (memcmp(ehdr, "\177ELF", 4) != 0 || ehdr[4] != ELFCLASS32)
        return refused("not a 32-bit ELF file");
    if (ehdr[5] != ELFDATA2LSB && ehdr[5] != ELFDATA2MSB)
        return refused("unknown ELF data encoding");
    rd.big = ehdr[5] == ELFDATA2MSB;

    uint16_t e_machine = static_cast<uint16_t>(rd.u16(ehdr + 18));
    uint32_t e_flags = rd.u32(ehdr + 36);
    unsigned long mach = 0;
    if (const char *reason = header_refusal(e_machine, e_flags, &mach))
        return refused(reason);

    std::vector<SectionHeader> headers;
    std::vector<char> names;
    if (Status read = read_section_headers(rd, ehdr, headers, names); !read)
        return read;

    // BFD makes sections from most headers in header order, but skips some
    // (symbol and string tables, relocations) and may create a relocation's
    // target early; match each section to the first unused header with the
    // same name, offset and size.
    std::unordered_map<HeaderKey, std::vector<uint32_t>, HeaderKeyHash> by_key;
    for (uint32_t i = 1; i < headers.size(); ++i)
        by_key[{header_name(names, headers[i].name), headers[i].offset, headers[i].size}].push_back(
            i);
    std::unordered_map<HeaderKey, size_t, HeaderKeyHash> used;

    // Allocated from the handle: freed by bfd_close() whatever path ends the
    // run.  The record is trivially destructible for that reason.
    static_assert(std::is_trivially_destructible_v<VeltroFileInfo>);
    auto *info = static_cast<VeltroFileInfo *>(bfd_zalloc(abfd, sizeof(VeltroFileInfo)));
    if (info == nullptr)
        return refused("out of memory for the side record");
    info->magic = RECORD_MAGIC;
    info->mach = mach;
    info->e_machine = e_machine;
    info->e_flags = e_flags;
    info->big_endian = rd.big;
    info->arch = veltro_arch_from_mach(mach);

    unsigned max_index = 0;
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
        max_index = std::max(max_index, sec->index + 1);
    info->sections = static_cast<VeltroSectionInfo *>(
        bfd_zalloc(abfd, uint64_t{max_index} * sizeof(VeltroSectionInfo) + 1));
    if (info->sections == nullptr)
        return refused("out of memory for the side record");
    info->nsections = max_index;
    std::fill_n(info->sections, max_index, VeltroSectionInfo{0, 0, 0, 0, 1});

    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
        if (sec->filepos < 0 || static_cast<uint64_t>(sec->filepos) > UINT32_MAX ||
            sec->size > UINT32_MAX || sec->name == nullptr)
            return refused("a section BFD made lies beyond 32-bit offsets or has no name");
        HeaderKey key{sec->name, static_cast<uint32_t>(sec->filepos),
                      static_cast<uint32_t>(sec->size)};
        auto it = by_key.find(key);
        size_t &next = used[key];
        if (it == by_key.end() || next >= it->second.size())
            return refused("a section that no section header explains");
        uint32_t shndx = it->second[next++];
        VeltroSectionInfo &si = info->sections[sec->index];
        si.sh_index = shndx;
        si.sh_type = headers[shndx].type;
        si.sh_flags = headers[shndx].flags;
        si.dsp_flags = elf32_veltro_section_flags(si.sh_flags);
        si.octets_per_byte = veltro_octets_per_byte_rule(dsp_view_flags(sec->flags, si), mach);
    }

    bfd_set_usrdata(abfd, info);
    return {};
}

void veltro_release(bfd *abfd) {
    VeltroFileInfo *info = record_of(abfd);
    if (info == nullptr)
        return;
    // The memory goes with the handle; the tag goes now, so that a stale
    // record is never read through another pointer to it.
    info->magic = 0;
    bfd_set_usrdata(abfd, nullptr);
}

const VeltroFileInfo *veltro_file(const bfd *abfd) {
    return record_of(abfd);
}

const VeltroSectionInfo *veltro_section(const asection *sec) {
    if (sec == nullptr)
        return nullptr;
    const VeltroFileInfo *info = record_of(sec->owner);
    if (info == nullptr || sec->index >= info->nsections)
        return nullptr;
    return &info->sections[sec->index];
}

unsigned long veltro_get_mach(const bfd *abfd) {
    const VeltroFileInfo *info = record_of(abfd);
    return info ? info->mach : 0;
}

VeltroVariant veltro_get_variant(const bfd *abfd) {
    const DspInfo *dsp = dspinfo_from_rev(static_cast<EnumDSPRev>(veltro_get_mach(abfd)));
    return {dsp, dsp ? velarchinfo_from_arch(dsp->vel_arch) : nullptr};
}

int veltro_get_arch(const bfd *abfd) {
    return record_of(abfd) ? bfd_arch_veltro : 0;
}

VeltroArch veltro_get_instruction_set(const bfd *abfd) {
    const DspInfo *row = veltro_get_variant(abfd).dsp;
    return row ? row->vel_arch : VELTRO_ARCH_UNKNOWN;
}

int real_bits_per_word(const bfd *abfd) {
    return veltro_get_instruction_set(abfd) == VELTRO_ARCH_4 ? 32 : 24;
}

flagword veltro_section_flags(const asection *sec) {
    if (sec == nullptr)
        return 0;
    const VeltroSectionInfo *si = veltro_section(sec);
    return si ? dsp_view_flags(sec->flags, *si) : sec->flags;
}

unsigned veltro_octets_per_byte(const asection *sec) {
    const VeltroSectionInfo *si = veltro_section(sec);
    return si ? si->octets_per_byte : 1;
}

unsigned veltro_file_octets_per_byte(const bfd *abfd) {
    const VeltroFileInfo *info = record_of(abfd);
    return (info && info->arch) ? static_cast<unsigned>(info->arch->bits_per_byte / 8) : 1;
}

bool veltro_section_in_file(const asection *sec) {
    if (sec == nullptr || sec->owner == nullptr || !(sec->flags & SEC_HAS_CONTENTS))
        return false;
    if (const VeltroSectionInfo *si = veltro_section(sec); si && si->sh_type == SHT_NOBITS)
        return false;
    uint64_t file_size = bfd_get_file_size(sec->owner);
    if (sec->filepos < 0)
        return false;
    uint64_t pos = static_cast<uint64_t>(sec->filepos);
    return pos <= file_size && sec->size <= file_size - pos;
}

bool elf32_veltro_is_local_label_name(const bfd *, const char *name) {
    if (name == nullptr)
        return false;
    // Compiler-generated ".L" labels and the assembler's ".def?" scope markers.
    return strncmp(name, ".L", 2) == 0 || strncmp(name, ".def?", 5) == 0;
}

} // namespace sextant
