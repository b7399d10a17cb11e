// The compact symbol table, read from the ELF32 section headers, the symbol
// table and its string table.  The string table becomes the name buffer as
// it is; the symbol table is read in pieces and never held whole.  What BFD
// would make of each symbol is reproduced here: the section by BFD's own
// index, the value made relative to the section in an executable, and the
// BSF flags of the binding and type.
#include "image/compact_symbols.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dsp/veltro_elf.h"
#include "image/bfd_diagnostics.h"
#include "image/symbols.h"

namespace sextant {

// Outside the file's anonymous namespace: the reader, a friend of the
// table, holds them.
struct ElfSectionHeader {
    uint32_t name, type, offset, size, link, entsize;
};

// A walk's window by section header, with the section's start address.
struct CompactHeaderWindow {
    uint64_t lo = 0, hi = 0;
    uint32_t vma = 0;
};

namespace {

constexpr uint32_t elf_header_size = 52;
constexpr uint32_t section_header_size = 40;
constexpr uint32_t symbol_size = 16;
constexpr uint32_t sht_symtab = 2, sht_strtab = 3;
constexpr uint32_t shn_undef = 0, shn_loreserve = 0xFF00, shn_abs = 0xFFF1, shn_common = 0xFFF2,
                   shn_xindex = 0xFFFF;
// Symbols read per piece of the table.
constexpr size_t piece_symbols = 4096;

// What BFD makes of a symbol's binding and type.
uint32_t bsf_flags(unsigned char info, uint32_t shndx) {
    uint32_t flags = 0;
    switch (info >> 4) {
    case 0: // STB_LOCAL
        flags |= BSF_LOCAL;
        break;
    case 1: // STB_GLOBAL
        if (shndx != shn_undef && shndx != shn_common)
            flags |= BSF_GLOBAL;
        break;
    case 2: // STB_WEAK
        flags |= BSF_WEAK;
        break;
    case 10: // STB_GNU_UNIQUE
        flags |= BSF_GNU_UNIQUE;
        break;
    default:
        break;
    }
    switch (info & 0xF) {
    case 3: // STT_SECTION
        flags |= BSF_SECTION_SYM | BSF_DEBUGGING | BSF_SECTION_SYM_USED;
        break;
    case 4: // STT_FILE
        flags |= BSF_FILE | BSF_DEBUGGING;
        break;
    case 2: // STT_FUNC
        flags |= BSF_FUNCTION;
        break;
    case 5: // STT_COMMON
        flags |= BSF_ELF_COMMON | BSF_OBJECT;
        break;
    case 1: // STT_OBJECT
        flags |= BSF_OBJECT;
        break;
    case 6: // STT_TLS
        flags |= BSF_THREAD_LOCAL;
        break;
    case 8: // STT_RELC
        flags |= BSF_RELC;
        break;
    case 9: // STT_SRELC
        flags |= BSF_SRELC;
        break;
    case 10: // STT_GNU_IFUNC
        flags |= BSF_GNU_INDIRECT_FUNCTION;
        break;
    default:
        break;
    }
    return flags;
}

} // namespace

asection *CompactSymbols::section(const CompactSymbol &s) const {
    if (s.section < sections_.size())
        return sections_[s.section];
    if (s.section == common)
        return bfd_com_section_ptr;
    if (s.section == undefined)
        return bfd_und_section_ptr;
    return bfd_abs_section_ptr;
}

// The file opened again by its own descriptor, so that a block is one
// positioned read rather than a seek and reads through BFD's 4 KiB stdio
// buffer.  Only for a file of its own on disk, the same one BFD has open;
// an archive member or a file in memory is read through BFD.
struct PositionedFile {
    int fd = -1;
    PositionedFile() = default;
    PositionedFile(const PositionedFile &) = delete;
    PositionedFile &operator=(const PositionedFile &) = delete;
    ~PositionedFile() {
        if (fd >= 0)
            close(fd);
    }
    void open_for(bfd *abfd, uint64_t file_size) {
        if (abfd->my_archive != nullptr || (abfd->flags & BFD_IN_MEMORY) != 0 ||
            abfd->origin != 0 || bfd_get_filename(abfd) == nullptr)
            return;
        struct stat held {
        }, opened{};
        if (bfd_stat(abfd, &held) != 0)
            return;
        // Non-blocking: the name may have come to name a FIFO meanwhile,
        // whose open would wait for a writer (the checks below refuse it).
        const int f = ::open(bfd_get_filename(abfd), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (f < 0)
            return;
        if (fstat(f, &opened) != 0 || opened.st_dev != held.st_dev ||
            opened.st_ino != held.st_ino || static_cast<uint64_t>(opened.st_size) != file_size) {
            close(f);
            return;
        }
        fd = f;
    }
    // Exactly `size` octets at `offset` (checked against the file's size by
    // the caller).
    bool read(uint64_t offset, uint64_t size, void *buf) const {
        auto *out = static_cast<char *>(buf);
        while (size > 0) {
            const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            out += n;
            offset += static_cast<uint64_t>(n);
            size -= static_cast<uint64_t>(n);
        }
        return true;
    }
};

struct CompactReader {
    ElfFileReader file;
    CompactSymbols table;
    std::vector<ElfSectionHeader> headers;
    std::unique_ptr<PositionedFile> positioned; // a walk's, where the file allows

    bool read(uint64_t offset, uint64_t size, void *buf) const {
        if (positioned == nullptr || positioned->fd < 0)
            return file.read(offset, size, buf);
        if (offset > file.file_size || size > file.file_size - offset)
            return false;
        return positioned->read(offset, size, buf);
    }
    std::vector<asection *> &sections() { return table.sections_; }
    uint32_t field(const unsigned char *p, unsigned size) const { return file.field(p, size); }

    // The section headers; false where this reader does not follow the file.
    bool read_headers() {
        unsigned char ehdr[elf_header_size];
        if (!read(0, elf_header_size, ehdr) || ehdr[4] != 1 /* ELFCLASS32 */)
            return false;
        const uint32_t shoff = field(ehdr + 32, 4);
        const uint32_t shentsize = field(ehdr + 46, 2);
        uint32_t shnum = field(ehdr + 48, 2);
        if (shoff == 0 || shentsize < section_header_size)
            return false;
        unsigned char raw[section_header_size];
        if (shnum == 0) { // extended numbering: the count is in header 0
            if (!read(shoff, section_header_size, raw))
                return false;
            shnum = field(raw + 20, 4);
        }
        // Extended section indices in symbols are left to BFD.
        if (shnum == 0 || shnum >= shn_loreserve ||
            uint64_t{shnum} * shentsize >
                file.file_size - std::min<uint64_t>(shoff, file.file_size))
            return false;
        headers.resize(shnum);
        for (uint32_t i = 0; i < shnum; ++i) {
            if (!read(shoff + uint64_t{i} * shentsize, section_header_size, raw))
                return false;
            ElfSectionHeader &h = headers[i];
            h.name = field(raw, 4);
            h.type = field(raw + 4, 4);
            h.offset = field(raw + 16, 4);
            h.size = field(raw + 20, 4);
            h.link = field(raw + 24, 4);
            h.entsize = field(raw + 36, 4);
        }
        return true;
    }

    // The file's one symbol table; 0 when there is none, or more than one
    // (BFD then picks by the order in which it meets them, and its table is
    // read instead).
    uint32_t symtab_index() const {
        uint32_t found = 0;
        for (uint32_t i = 1; i < headers.size(); ++i)
            if (headers[i].type == sht_symtab) {
                if (found != 0)
                    return 0;
                found = i;
            }
        return found;
    }

    // The string table as names: its last octet must end the last name.
    bool read_names(const ElfSectionHeader &strtab) {
        if (strtab.type != sht_strtab || strtab.size == 0)
            return false;
        table.names_.resize(strtab.size);
        // Offset 0 is the empty name, as BFD reads it.
        return read(strtab.offset, strtab.size, table.names_.data()) &&
               table.names_.front() == '\0' && table.names_.back() == '\0';
    }

    // Names appended after the string table (section names of section
    // symbols).
    uint32_t append_name(const char *s) {
        const auto at = static_cast<uint32_t>(table.names_.size());
        table.names_.insert(table.names_.end(), s, s + strlen(s) + 1);
        return at;
    }

    // Every symbol but the null one, with sizes, decoded piece by piece
    // into `out` and handed to `emit(first, out)` after each piece (which
    // returns false to stop); false where BFD's table must be read instead,
    // or where `emit` stopped.  `bfd_index` maps a section header to BFD's
    // section index (UINT32_MAX for none); `section_name(at)` gives the name
    // offset of an unnamed section symbol whose section is named at `at` of
    // `shnames`.
    //
    // For a walk: `checks_only` checks every symbol and decodes none;
    // `wanted`, when not empty, is indexed by section header: a symbol whose
    // address lies outside its header's window, or of no header, is skipped
    // unchecked, and the table position of each symbol handed over goes to
    // `positions`.
    template <class Emit, class SectionName>
    bool read_symbols(const ElfSectionHeader &symtab, const std::vector<uint32_t> &bfd_index,
                      const std::vector<char> &shnames, uint32_t strtab_size,
                      std::vector<CompactSymbol> &out, Emit emit, SectionName section_name,
                      bool checks_only = false, std::span<const CompactHeaderWindow> wanted = {},
                      std::vector<uint32_t> *positions = nullptr) {
        const uint64_t count = symtab.size / symbol_size;
        if (count <= 1)
            return true;
        const bool linked = (file.abfd->flags & (EXEC_P | DYNAMIC)) != 0;
        // Every table is walked several times: fields are loaded whole rather
        // than octet by octet.
        const bool big = file.big;
        auto word = [big](const unsigned char *p) {
            uint32_t v;
            memcpy(&v, p, 4);
            return big == (std::endian::native == std::endian::big) ? v : __builtin_bswap32(v);
        };
        std::vector<unsigned char> piece(piece_symbols * symbol_size);
        for (uint64_t first = 1; first < count;) {
            const uint64_t n = std::min<uint64_t>(piece_symbols, count - first);
            if (!read(symtab.offset + first * symbol_size, n * symbol_size, piece.data()))
                return false;
            for (uint64_t k = 0; k < n; ++k) {
                const unsigned char *p = piece.data() + k * symbol_size;
                const uint32_t shndx =
                    big ? uint32_t{p[14]} << 8 | p[15] : uint32_t{p[15]} << 8 | p[14];
                // A walk skips the symbols of other sections at once: opening
                // the walk has checked them all.
                if (!wanted.empty()) {
                    if (shndx >= wanted.size() || wanted[shndx].hi == 0)
                        continue;
                    const CompactHeaderWindow &w = wanted[shndx];
                    // The address as CompactSymbols::address gives it, cut to
                    // 32 bits.
                    const uint32_t st_value = word(p + 4);
                    const uint64_t addr = linked ? st_value : uint32_t(w.vma + st_value);
                    if (addr < w.lo || addr >= w.hi)
                        continue;
                    positions->push_back(static_cast<uint32_t>(first - 1 + k));
                }
                const uint32_t st_name = word(p);
                const uint32_t st_value = word(p + 4);
                const uint32_t st_size = word(p + 8);
                const unsigned char st_info = p[12];
                if (shndx == shn_xindex || st_name >= strtab_size)
                    return false;
                // An unnamed section symbol is named after its section header.
                const bool section_named =
                    st_name == 0 && (st_info & 0xF) == 3 && shndx < headers.size();
                const uint32_t header_name = section_named ? headers[shndx].name : 0;
                if (header_name != 0 && (shnames.empty() || header_name >= shnames.size()))
                    return false;
                if (checks_only)
                    continue;
                CompactSymbol &s = out.emplace_back();
                s.size = st_size;
                s.flags = bsf_flags(st_info, shndx);
                s.value = st_value;
                if (shndx == shn_undef) {
                    s.section = CompactSymbols::undefined;
                } else if (shndx == shn_common) {
                    s.section = CompactSymbols::common;
                    s.value = st_size; // BFD keeps the size of a common symbol as its value
                } else if (shndx < bfd_index.size() && bfd_index[shndx] != UINT32_MAX) {
                    s.section = bfd_index[shndx];
                    if (linked)
                        s.value -= bfd_section_vma(table.sections_[s.section]);
                } else {
                    s.section = CompactSymbols::absolute;
                }
                s.name = header_name != 0 ? section_name(header_name) : st_name;
            }
            if (!emit(first - 1, out))
                return false;
            first += n;
        }
        return true;
    }

    // The section-name table, when a section symbol needs it.
    bool read_section_names(std::vector<char> &names) {
        unsigned char ehdr[elf_header_size];
        if (!read(0, elf_header_size, ehdr))
            return false;
        uint32_t shstrndx = field(ehdr + 50, 2);
        if (shstrndx == shn_xindex || shstrndx == 0 || shstrndx >= headers.size())
            return false;
        const ElfSectionHeader &h = headers[shstrndx];
        if (h.type != sht_strtab || h.size == 0)
            return false;
        names.resize(h.size);
        return read(h.offset, h.size, names.data()) && names.back() == '\0';
    }

    bool needs_section_names(const ElfSectionHeader &symtab) {
        const uint64_t count = symtab.size / symbol_size;
        std::vector<unsigned char> piece(piece_symbols * symbol_size);
        for (uint64_t first = 1; first < count;) {
            const uint64_t n = std::min<uint64_t>(piece_symbols, count - first);
            if (!read(symtab.offset + first * symbol_size, n * symbol_size, piece.data()))
                return true;
            for (uint64_t k = 0; k < n; ++k) {
                const unsigned char *p = piece.data() + k * symbol_size;
                if ((p[12] & 0xF) == 3 && field(p, 4) == 0)
                    return true;
            }
            first += n;
        }
        return false;
    }

    // The table made from BFD's canonical one, for files the direct reader
    // does not follow.
    Expected<CompactSymbols> from_bfd() {
        long count = 0;
        Expected<asymbol **> read_syms = common::slurp_symtab(file.abfd, count);
        if (!read_syms)
            return read_syms.error();
        std::unique_ptr<asymbol *[]> syms(*read_syms);
        CompactSymbols out;
        out.sections_ = std::move(table.sections_);
        out.symbols_.reserve(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i) {
            const asymbol *sym = syms[i];
            CompactSymbol &s = out.symbols_.emplace_back();
            s.value = sym->value;
            s.size = 0;
            s.flags = sym->flags;
            const asection *sec = sym->section;
            s.section = sec == nullptr            ? CompactSymbols::absolute
                        : bfd_is_und_section(sec) ? CompactSymbols::undefined
                        : bfd_is_com_section(sec) ? CompactSymbols::common
                        : sec->owner == file.abfd ? sec->index
                                                  : CompactSymbols::absolute;
            s.name = static_cast<uint32_t>(out.names_.size());
            const char *name = sym->name ? sym->name : "";
            out.names_.insert(out.names_.end(), name, name + strlen(name) + 1);
        }
        // Sizes from the file where its table can be read.
        const uint32_t at = symtab_index();
        if (at != 0 && headers[at].size / symbol_size == static_cast<uint64_t>(count) + 1) {
            unsigned char raw[symbol_size];
            for (long i = 0; i < count; ++i)
                if (read(headers[at].offset + uint64_t(i + 1) * symbol_size, symbol_size, raw))
                    out.symbols_[static_cast<size_t>(i)].size = field(raw + 8, 4);
        }
        return out;
    }
};

// How a table is read: not at all (no symbols), through BFD's table, or
// straight from the file.
enum class CompactRoute { none, bfd, direct };

// What reading the table straight from the file needs.
struct CompactPlan {
    ElfSectionHeader symtab{};
    std::vector<uint32_t> bfd_index; // by section header
    std::vector<char> shnames;       // when a section symbol needs them
};

namespace {

// The checks read() and the walk share, up to the string table: the route,
// and for the direct one what it needs.  `names` decides whether the string
// table is acceptable (and reads it where the caller holds it).
template <class Names>
Expected<CompactRoute> prepare(CompactReader &r, CompactPlan &plan, Names names) {
    bfd *abfd = r.file.abfd;
    const unsigned nsections = bfd_count_sections(abfd);
    r.sections().resize(nsections);
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
        if (sec->index < nsections)
            r.sections()[sec->index] = sec;
    if (!(bfd_get_file_flags(abfd) & HAS_SYMS))
        return CompactRoute::none;

    // The same refusals as BFD's table: a bound BFD cannot give, or a table
    // larger than the file can hold.
    const long bound = bfd_get_symtab_upper_bound(abfd);
    if (bound < 0)
        return errors::bfd_error(bfd_get_filename(abfd));
    const uint64_t entries = static_cast<uint64_t>(bound) / sizeof(asymbol *);
    if (entries > r.file.file_size / symbol_size + 2) {
        bfd_set_error(bfd_error_file_truncated);
        return errors::bfd_error(bfd_get_filename(abfd));
    }

    const VeltroFileInfo *info = veltro_file(abfd);
    if (info == nullptr || !r.read_headers())
        return CompactRoute::bfd;
    const uint32_t at = r.symtab_index();
    if (at == 0)
        return CompactRoute::bfd;
    plan.symtab = r.headers[at];
    // BFD's bound counts the table's symbols (the null one stands for the
    // terminator); anything else means BFD reads another table.
    if (plan.symtab.entsize != symbol_size ||
        entries != std::max<uint64_t>(plan.symtab.size / symbol_size, 1) ||
        plan.symtab.link >= r.headers.size() || !names(r.headers[plan.symtab.link]))
        return CompactRoute::bfd;

    plan.bfd_index.assign(r.headers.size(), UINT32_MAX);
    for (unsigned i = 0; i < info->nsections && i < nsections; ++i)
        if (info->sections[i].sh_index < plan.bfd_index.size() && r.sections()[i] != nullptr)
            plan.bfd_index[info->sections[i].sh_index] = i;
    if (r.needs_section_names(plan.symtab) && !r.read_section_names(plan.shnames))
        return CompactRoute::bfd;
    return CompactRoute::direct;
}

bool keep_going(uint64_t, const std::vector<CompactSymbol> &) {
    return true;
}

} // namespace

Expected<CompactSymbols> CompactSymbols::read(bfd *abfd) {
    CompactReader r{ElfFileReader(abfd, bfd_big_endian(abfd) != 0), {}, {}, nullptr};
    CompactPlan plan;
    const Expected<CompactRoute> route =
        prepare(r, plan, [&r](const ElfSectionHeader &h) { return r.read_names(h); });
    if (!route)
        return route.error();
    if (*route == CompactRoute::none)
        return std::move(r.table);
    if (*route == CompactRoute::bfd)
        return r.from_bfd();
    r.table.symbols_.reserve(std::max<uint64_t>(plan.symtab.size / symbol_size, 1) - 1);
    if (!r.read_symbols(plan.symtab, plan.bfd_index, plan.shnames,
                        static_cast<uint32_t>(r.table.names_.size()), r.table.symbols_, keep_going,
                        [&](uint32_t at) { return r.append_name(plan.shnames.data() + at); })) {
        r.table.symbols_ = {};
        return r.from_bfd();
    }
    r.table.symbols_.shrink_to_fit();
    return std::move(r.table);
}

// ---------------------------------------------------------------------------
// The walk.

// A region of the file (the string table, the symbol table) read in aligned
// blocks, a few of them held, the least recently used one read again.
// Names are mostly met in the order they are stored (a walk's, or a
// listing's labels, which follow a few streams at once: local and global
// symbols of a section lie apart in the table), and an operand names a
// symbol near the code being listed, so a few blocks serve nearly all.
template <size_t Count, size_t Size> class FileBlocks {
  public:
    void cover(uint64_t offset, uint64_t size) {
        region_ = offset;
        region_size_ = size;
        for (Block &b : blocks_)
            b.length = 0;
    }
    // The octets from `at` (relative to the region) to the end of the block
    // holding it; empty when the read fails.
    std::span<const char> from(const CompactReader &reader, uint64_t at) {
        Block *b = &blocks_[last_];
        if (!holds(*b, at)) {
            Block *oldest = &blocks_[0];
            b = nullptr;
            for (Block &k : blocks_) {
                if (holds(k, at)) {
                    b = &k;
                    break;
                }
                if (k.used < oldest->used)
                    oldest = &k;
            }
            if (b == nullptr) {
                b = oldest;
                b->start = at / Size * Size;
                b->length =
                    static_cast<uint32_t>(std::min<uint64_t>(Size, region_size_ - b->start));
                if (!reader.read(region_ + b->start, b->length, b->text.data())) {
                    b->length = 0;
                    return {};
                }
            }
            last_ = static_cast<size_t>(b - blocks_.data());
        }
        b->used = ++uses_;
        return {b->text.data() + (at - b->start), static_cast<size_t>(b->start + b->length - at)};
    }
    // The octet at `at` where the block used last holds it, else -1.
    int peek(uint64_t at) const {
        const Block &b = blocks_[last_];
        return holds(b, at) ? static_cast<unsigned char>(b.text[at - b.start]) : -1;
    }

  private:
    struct Block {
        uint64_t start = 0, used = 0;
        uint32_t length = 0;
        std::array<char, Size> text;
    };
    static bool holds(const Block &b, uint64_t at) {
        return at >= b.start && at - b.start < b.length;
    }
    uint64_t region_ = 0, region_size_ = 0, uses_ = 0;
    size_t last_ = 0;
    std::array<Block, Count> blocks_; // the octets untouched until read
};

struct CompactWalkState {
    explicit CompactWalkState(bfd *abfd)
        : reader{ElfFileReader(abfd, bfd_big_endian(abfd) != 0),
                 {},
                 {},
                 std::make_unique<PositionedFile>()} {
        reader.positioned->open_for(abfd, reader.file.file_size);
    }

    CompactReader reader;
    CompactPlan plan;
    bool direct = false;
    ElfSectionHeader strtab{};
    // Names past the string table are section names, at that offset less the
    // string table's size in the section-name table.
    uint32_t strtab_size = 0;
    const char *whole_names = nullptr; // BFD's route: the table's own names
    // The string table: names met in table order (a walk's, the labels'),
    // and names looked up by position, apart so that neither pushes out the
    // other's blocks.
    FileBlocks<4, 16384> names;
    FileBlocks<32, 4096> names_by_position;
    FileBlocks<32, 4096> entries; // the symbol table, for names by position
    // A name that runs past the end of its block, read on its own.
    std::vector<char> straddling;
    // The last names looked up by position, each valid for a few more
    // lookups (an operand may name two symbols before it is written).
    std::array<std::string, 4> recent;
    size_t next_recent = 0;
    bool failed = false;

    template <size_t Count, size_t Size>
    const char *name(uint32_t at, FileBlocks<Count, Size> &blocks) {
        if (whole_names != nullptr)
            return whole_names + at;
        if (at >= strtab_size)
            return plan.shnames.data() + (at - strtab_size);
        const std::span<const char> held = blocks.from(reader, at);
        if (held.empty()) {
            failed = true;
            return nullptr;
        }
        if (memchr(held.data(), 0, held.size()) != nullptr)
            return held.data();
        // The table's last octet ends every name, so the read grows at most
        // to the rest of the table.
        for (size_t want = 2 * held.size();; want *= 2) {
            const size_t n = std::min<size_t>(want, strtab_size - at);
            straddling.resize(n);
            if (!reader.read(uint64_t{strtab.offset} + at, n, straddling.data())) {
                failed = true;
                return nullptr;
            }
            if (memchr(straddling.data(), 0, n) != nullptr)
                return straddling.data();
        }
    }

    // Whether the name at `at` is not empty, from its first octet where a
    // block holds it (a walk asks this of every symbol).
    int named(uint32_t at) {
        if (whole_names != nullptr)
            return whole_names[at] != '\0';
        if (at == 0) // open() checked that the table starts with the empty name
            return 0;
        if (at < strtab_size) {
            if (const int c = names.peek(at); c >= 0)
                return c != 0;
        }
        const char *p = name(at, names);
        return p == nullptr ? -1 : p[0] != '\0';
    }
};

const char *CompactSymbolPiece::name(const CompactSymbol &s) const {
    return state->name(s.name, state->names);
}

int CompactSymbolPiece::named(const CompactSymbol &s) const {
    return state->named(s.name);
}

CompactSymbolWalk::CompactSymbolWalk() = default;
CompactSymbolWalk::CompactSymbolWalk(CompactSymbolWalk &&) noexcept = default;
CompactSymbolWalk &CompactSymbolWalk::operator=(CompactSymbolWalk &&) noexcept = default;
CompactSymbolWalk::~CompactSymbolWalk() = default;

size_t CompactSymbolWalk::size() const {
    if (!state_->direct)
        return sections_.size();
    return std::max<uint64_t>(state_->plan.symtab.size / symbol_size, 1) - 1;
}

Expected<CompactSymbols> CompactSymbolWalk::names() const {
    const CompactWalkState &st = *state_;
    CompactSymbols out;
    out.sections_ = sections_.sections_;
    if (!st.direct) {
        out.names_ = sections_.names_;
        return out;
    }
    // Section names follow the string table, at the offsets the walk gives.
    out.names_.resize(size_t{st.strtab_size} + st.plan.shnames.size());
    if (!st.reader.read(st.strtab.offset, st.strtab_size, out.names_.data()))
        return Error::format("error: %s: the symbol table can no longer be read",
                             bfd_get_filename(st.reader.file.abfd));
    std::copy(st.plan.shnames.begin(), st.plan.shnames.end(), out.names_.begin() + st.strtab_size);
    return out;
}

Expected<CompactSymbolWalk> CompactSymbolWalk::open(bfd *abfd) {
    CompactSymbolWalk out;
    out.state_ = std::make_unique<CompactWalkState>(abfd);
    CompactWalkState &st = *out.state_;
    CompactReader &r = st.reader;
    // Only the ends of the string table are read: its first octet is the
    // empty name and its last ends the last name.
    auto names = [&](const ElfSectionHeader &h) {
        if (h.type != sht_strtab || h.size == 0)
            return false;
        char first = 1, last = 1;
        st.strtab = h;
        st.strtab_size = h.size;
        return r.read(h.offset, 1, &first) && r.read(uint64_t{h.offset} + h.size - 1, 1, &last) &&
               first == '\0' && last == '\0';
    };
    const Expected<CompactRoute> route = prepare(r, st.plan, names);
    if (!route)
        return route.error();
    // The table held whole: none, or BFD's.
    auto whole = [&](bool from_bfd) -> Expected<CompactSymbolWalk> {
        Expected<CompactSymbols> table =
            from_bfd ? r.from_bfd() : Expected<CompactSymbols>(std::move(r.table));
        if (!table)
            return table.error();
        out.sections_ = std::move(*table);
        st.whole_names = out.sections_.names_.data();
        st.plan = {};
        r.headers = {};
        return std::move(out);
    };
    if (*route == CompactRoute::none)
        return whole(false);
    if (*route == CompactRoute::bfd ||
        uint64_t{st.strtab_size} + st.plan.shnames.size() > UINT32_MAX)
        return whole(true);
    // The whole table is checked once here (nothing is decoded), so that a
    // walk never meets a symbol read() would have sent to BFD's table.
    std::vector<CompactSymbol> piece;
    const bool follows = r.read_symbols(
        st.plan.symtab, st.plan.bfd_index, st.plan.shnames, st.strtab_size, piece,
        [](uint64_t, std::vector<CompactSymbol> &) { return true; },
        [&](uint32_t at) { return st.strtab_size + at; }, true);
    if (!follows)
        return whole(true);
    st.direct = true;
    st.names.cover(st.strtab.offset, st.strtab_size);
    st.names_by_position.cover(st.strtab.offset, st.strtab_size);
    st.entries.cover(st.plan.symtab.offset, st.plan.symtab.size);
    out.sections_.sections_ = r.table.sections_;
    return out;
}

bool CompactSymbolWalk::reads_file() const {
    return state_->direct;
}

CompactSymbols CompactSymbolWalk::sections() const {
    CompactSymbols out;
    out.sections_ = sections_.sections_;
    return out;
}

const char *CompactSymbolWalk::name_at(uint32_t offset) const {
    return state_->name(offset, state_->names);
}

const char *CompactSymbolWalk::symbol_name(size_t position) const {
    CompactWalkState &st = *state_;
    if (!st.direct)
        return position < sections_.symbols_.size() ? sections_.name(sections_.symbols_[position])
                                                    : nullptr;
    // The entry's name field, as the walk reads it (open() checked it).
    CompactReader &r = st.reader;
    if (position >= size())
        return nullptr;
    const std::span<const char> held = st.entries.from(r, (uint64_t{position} + 1) * symbol_size);
    if (held.size() < symbol_size) {
        st.failed = true;
        return nullptr;
    }
    const auto *raw = reinterpret_cast<const unsigned char *>(held.data());
    uint32_t at = r.field(raw, 4);
    const uint32_t shndx = r.field(raw + 14, 2);
    if (at == 0 && (raw[12] & 0xF) == 3 && shndx < r.headers.size() && r.headers[shndx].name != 0)
        at = st.strtab_size + r.headers[shndx].name;
    const char *name = st.name(at, st.names_by_position);
    if (name == nullptr)
        return nullptr;
    std::string &kept = st.recent[st.next_recent++ % st.recent.size()];
    kept.assign(name);
    return kept.c_str();
}

bool CompactSymbolWalk::failed() const {
    return state_->failed;
}

Status CompactSymbolWalk::walk(const Visitor &visit,
                               std::span<const CompactAddressWindow> windows) const {
    CompactWalkState &st = *state_;
    if (!st.direct) {
        const CompactSymbolPiece all{
            0, std::span<const CompactSymbol>(sections_.symbols_), {}, &st};
        return sections_.symbols_.empty() ? Status{} : visit(all);
    }
    // The windows by section header, as the file's symbols name them.
    std::vector<CompactHeaderWindow> wanted;
    std::vector<uint32_t> positions;
    if (!windows.empty()) {
        const std::vector<uint32_t> &bfd_index = st.plan.bfd_index;
        wanted.resize(bfd_index.size() + 1); // never empty: an empty filter wants all
        for (size_t h = 0; h < bfd_index.size(); ++h)
            if (const uint32_t s = bfd_index[h];
                s < windows.size() && s < sections_.sections_.size()) {
                wanted[h].lo = windows[s].lo;
                wanted[h].hi = windows[s].hi;
                wanted[h].vma = static_cast<uint32_t>(bfd_section_vma(sections_.sections_[s]));
            }
        positions.reserve(piece_symbols);
    }
    std::vector<CompactSymbol> piece;
    piece.reserve(piece_symbols);
    Status visited;
    const bool whole = st.reader.read_symbols(
        st.plan.symtab, st.plan.bfd_index, st.plan.shnames, st.strtab_size, piece,
        [&](uint64_t first, std::vector<CompactSymbol> &p) {
            if (!p.empty())
                visited = visit(CompactSymbolPiece{static_cast<size_t>(first), p, positions, &st});
            p.clear();
            positions.clear();
            return static_cast<bool>(visited) && !st.failed;
        },
        [&](uint32_t at) { return st.strtab_size + at; }, false, wanted,
        wanted.empty() ? nullptr : &positions);
    if (!visited)
        return visited;
    if (!whole || st.failed)
        return Error::format("error: %s: the symbol table can no longer be read",
                             bfd_get_filename(st.reader.file.abfd));
    return {};
}

} // namespace sextant
