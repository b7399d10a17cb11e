// Helpers shared by every command: symbol tables and their address order,
// section classes and word geometry, address text, banners, region suffixes of
// section names, string and path helpers.
#include "map/support/common.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"
#include "map/support/errors.h"

namespace Common {

std::string program_name;

namespace {

const velarchinfo *arch_of(const bfd *abfd) { return veltro_get_variant(abfd).arch; }

// An ELF32 symbol takes 16 octets of the file.
constexpr uint64_t elf32_symbol_size = 16;

sextant::Expected<asymbol **> canonicalize(bfd *abfd, long bound, long &count, bool dynamic) {
    count = 0;
    if (bound == 0)
        return static_cast<asymbol **>(nullptr);
    // BFD derives the bound from the table's header; a table that claims more
    // symbols than the file can hold is damage, not a size to allocate.
    const uint64_t entries = static_cast<uint64_t>(bound) / sizeof(asymbol *);
    if (entries > bfd_get_file_size(abfd) / elf32_symbol_size + 2) {
        bfd_set_error(bfd_error_file_truncated);
        return Errors::bfd_error(bfd_get_filename(abfd));
    }
    // The bound is in octets and counts the terminating null entry.
    auto *symbols = new asymbol *[static_cast<size_t>(bound) / sizeof(asymbol *) + 1];
    long n = dynamic ? bfd_canonicalize_dynamic_symtab(abfd, symbols)
                     : bfd_canonicalize_symtab(abfd, symbols);
    if (n < 0) {
        delete[] symbols;
        return Errors::bfd_error(bfd_get_filename(abfd));
    }
    count = n;
    return symbols;
}

bool is_file_symbol(const asymbol *sym, size_t len) {
    if (sym->flags & BSF_FILE)
        return true;
    // Object and archive names left by some assemblers as plain symbols.
    return len >= 2 && sym->name[len - 2] == '.' &&
           (sym->name[len - 1] == 'o' || sym->name[len - 1] == 'a');
}

// Position of a section in the file's list; BFD's shared absolute, undefined
// and common sections belong to no file and sort after every file section.
uint64_t section_rank(const asection *sec) {
    if (sec == nullptr)
        return UINT64_MAX;
    if (sec->owner == nullptr) {
        if (bfd_is_abs_section(sec))
            return uint64_t{1} << 33;
        if (bfd_is_com_section(sec))
            return (uint64_t{1} << 33) + 1;
        if (bfd_is_und_section(sec))
            return (uint64_t{1} << 33) + 2;
        return (uint64_t{1} << 33) + 3;
    }
    return sec->index;
}

// One step of compare_symbols: orders `a` after `b` when only `a` has the
// property (returns 1), before when only `b` has it (-1).
int after_if(bool a, bool b) {
    return a == b ? 0 : (a ? 1 : -1);
}

// strtoul with base 0 over the whole text; an empty text is 0.
bool parse_region_number(const std::string &text, uint32_t &value) {
    if (text.empty()) {
        value = 0;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (end != text.c_str() + text.size())
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Printed as it always was: no program name and no final newline.
sextant::Error bad_region_number(const std::string &part, const std::string &name) {
    return sextant::Error::verbatim("error: expected number in region id, found `" + part +
                                    "' while demangling `" + name + "'");
}

} // namespace

// ---------------------------------------------------------------------------
// Region identifiers.

std::string region_id::str() const {
    assert(!sset || fset);
    if (!fset)
        return std::string();
    std::string text = std::to_string(f);
    if (sset) {
        // Appended in two steps: GCC 12 at -O3 reports a false -Wrestrict
        // for a concatenated temporary here.
        text += '.';
        text += std::to_string(s);
    }
    return text;
}

sextant::Expected<std::string> demangle_section_name(const std::string &name, region_id &region) {
    size_t bar = name.find('|');
    if (bar == std::string::npos)
        return name;
    std::string suffix = name.substr(bar + 1);
    size_t dot = suffix.find('.');
    std::string first_part = suffix.substr(0, dot);
    uint32_t first = 0, second = 0;
    if (!parse_region_number(first_part, first))
        return bad_region_number(first_part, name);
    if (dot != std::string::npos) {
        std::string second_part = suffix.substr(dot + 1);
        if (!parse_region_number(second_part, second))
            return bad_region_number(second_part, name);
    }
    region.set(first, second);
    return name.substr(0, bar);
}

// ---------------------------------------------------------------------------
// Symbol tables.

sextant::Expected<asymbol **> slurp_symtab(bfd *abfd, long &count) {
    count = 0;
    if (!(bfd_get_file_flags(abfd) & HAS_SYMS))
        return static_cast<asymbol **>(nullptr);
    long bound = bfd_get_symtab_upper_bound(abfd);
    if (bound < 0)
        return Errors::bfd_error(bfd_get_filename(abfd));
    return canonicalize(abfd, bound, count, false);
}

sextant::Expected<asymbol **> slurp_dynamic_symtab(bfd *abfd, long &count) {
    count = 0;
    long bound = bfd_get_dynamic_symtab_upper_bound(abfd);
    if (bound < 0) {
        if (!(bfd_get_file_flags(abfd) & DYNAMIC)) {
            Errors::non_fatal("%s: not a dynamic object", bfd_get_filename(abfd));
            return static_cast<asymbol **>(nullptr);
        }
        return Errors::bfd_error(bfd_get_filename(abfd));
    }
    return canonicalize(abfd, bound, count, true);
}

long remove_useless_symbols(asymbol **symbols, long count) {
    long kept = 0;
    for (long i = 0; i < count; ++i) {
        asymbol *sym = symbols[i];
        if (sym->name == nullptr || sym->name[0] == '\0')
            continue;
        if (sym->flags & (BSF_DEBUGGING | BSF_SECTION_SYM))
            continue;
        if (sym->section == nullptr || bfd_is_und_section(sym->section) ||
            bfd_is_com_section(sym->section))
            continue;
        symbols[kept++] = sym;
    }
    return kept;
}

int compare_symbols(const void *ap, const void *bp) {
    const asymbol *a = *static_cast<const asymbol *const *>(ap);
    const asymbol *b = *static_cast<const asymbol *const *>(bp);

    // Address is the section's vma plus the value, both in address units.
    bfd_vma va = (a->section ? a->section->vma : 0) + a->value;
    bfd_vma vb = (b->section ? b->section->vma : 0) + b->value;
    if (va != vb)
        return va < vb ? -1 : 1;

    uint64_t ra = section_rank(a->section), rb = section_rank(b->section);
    if (ra != rb)
        return ra < rb ? -1 : 1;

    const char *an = a->name ? a->name : "";
    const char *bn = b->name ? b->name : "";
    size_t alen = strlen(an), blen = strlen(bn);

    // Compiler marker symbols sort last among symbols at one address.
    auto compiled = [](const char *n) {
        return strstr(n, "gnu_compiled") != nullptr || strstr(n, "gcc2_compiled") != nullptr;
    };
    if (int c = after_if(compiled(an), compiled(bn)))
        return c;
    if (int c = after_if(is_file_symbol(a, alen), is_file_symbol(b, blen)))
        return c;
    if (int c = after_if(a->flags & BSF_DEBUGGING, b->flags & BSF_DEBUGGING))
        return c;
    if (int c = after_if(!(a->flags & BSF_FUNCTION), !(b->flags & BSF_FUNCTION)))
        return c;
    if (int c = after_if(a->flags & BSF_LOCAL, b->flags & BSF_LOCAL))
        return c;
    if (int c = after_if(!(a->flags & BSF_GLOBAL), !(b->flags & BSF_GLOBAL)))
        return c;
    if (int c = after_if(an[0] == '.', bn[0] == '.'))
        return c;
    return strcmp(an, bn);
}

asymbol **sort_symbol_table(asymbol **symbols, long count) {
    if (count <= 0)
        return new asymbol *[1] { nullptr };
    auto *sorted = new asymbol *[static_cast<size_t>(count)];
    std::copy(symbols, symbols + count, sorted);
    qsort(sorted, static_cast<size_t>(count), sizeof(asymbol *), compare_symbols);
    return sorted;
}

asymbol *find_symbol_by_name(const char *name, asymbol **symbols, long count) {
    if (name == nullptr)
        return nullptr;
    for (long i = 0; i < count; ++i)
        if (symbols[i]->name != nullptr && strcmp(symbols[i]->name, name) == 0)
            return symbols[i];
    return nullptr;
}

symbol_index::symbol_index(asymbol **symbols, long count) {
    by_name.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (long i = 0; i < count; ++i)
        if (symbols[i]->name != nullptr)
            by_name.try_emplace(symbols[i]->name, symbols[i]); // keeps the first
}

asymbol *symbol_index::find(std::string_view name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Sections and word geometry.

bool sec_is_code(const asection *sec) {
    assert(sec != 0);
    return veltro_section_flags(sec) & SEC_CODE;
}

bool sec_has_machine_code(const asection *sec) {
    assert(sec != 0);
    flagword flags = veltro_section_flags(sec);
    return (flags & SEC_CODE) && (flags & SEC_HAS_CONTENTS);
}

unsigned bytes_per_word(bfd *abfd, section_type type) {
    const auto [row, arch] = veltro_get_variant(abfd);
    if (arch == nullptr) {
        Errors::non_fatal("unknown arch value `%d', assuming word-addressable architecture",
                          row ? static_cast<int>(row->vel_arch) : 0);
        return 1;
    }
    // Octet-addressed memories have several address units per word.
    if (type == CODE)
        return arch->pm_octet_addressing ? static_cast<unsigned>(arch->pm_data_width / 8) : 1;
    return arch->dm_octet_addressing ? static_cast<unsigned>(arch->dm_data_width / 8) : 1;
}

unsigned bytes_per_word(bfd *abfd, const asection *sec) {
    return bytes_per_word(abfd, sec_is_code(sec) ? CODE : DATA);
}

unsigned octets_per_byte(bfd *abfd, const asection *sec) {
    const velarchinfo *arch = arch_of(abfd);
    if (arch == nullptr)
        return veltro_octets_per_byte(sec);
    if (sec_is_code(sec))
        return arch->pm_octet_addressing ? 1 : static_cast<unsigned>(arch->pm_data_width / 8);
    return arch->dm_octet_addressing ? 1 : static_cast<unsigned>(arch->dm_data_width / 8);
}

unsigned octets_per_word(bfd *abfd, const asection *sec) {
    // Brevo code is read in 16-bit units.
    if (veltro_section_flags(sec) & SEC_BREVO)
        return 2;
    return octets_per_byte(abfd, sec) * bytes_per_word(abfd, sec);
}

unsigned reported_octets_per_word(bfd *abfd, const asection *sec) {
    if (veltro_section_flags(sec) & SEC_BREVO)
        return 2;
    return veltro_octets_per_byte(sec) * bytes_per_word(abfd, sec);
}

bool section_contents_in_file(const asection *sec) {
    return sec != nullptr && veltro_section_in_file(sec);
}

// ---------------------------------------------------------------------------
// Addresses and text.

uint32_t filter_addr(bfd *abfd, uint32_t address) {
    const velarchinfo *arch = arch_of(abfd);
    if (arch == nullptr || arch->address_width >= 32 || arch->address_width <= 0)
        return address;
    return address & ((uint32_t{1} << arch->address_width) - 1);
}

void format_address(char *buffer, uint32_t address, bfd *abfd) {
    const velarchinfo *arch = arch_of(abfd);
    unsigned long value = filter_addr(abfd, address);
    switch (arch ? arch->address_width : 0) {
    case 24:
        *hex::put_address(buffer, static_cast<uint32_t>(value & 0xFFFFFFul), 6) = '\0';
        break;
    case 32:
        *hex::put_address(buffer, static_cast<uint32_t>(value & 0xFFFFFFFFul), 8) = '\0';
        break;
    case 16:
        *hex::put_address(buffer, static_cast<uint32_t>(value & 0xFFFFul), 4) = '\0';
        break;
    default:
        Errors::non_fatal(
            "warning: can't determine address width. Assuming 32bits and continuing.");
        snprintf(buffer, 11, "0x%08lX", value);
        break;
    }
}

void print_region_banner(const std::string &name) {
    const std::string ruler(72, '-');
    printf("%s\nRegion: %s\n%s\n", ruler.c_str(), name.c_str(), ruler.c_str());
}

void print_command_banner(const std::string &name) {
    const std::string ruler(72, '=');
    printf("%s\n%s\n%s\n", ruler.c_str(), name.c_str(), ruler.c_str());
}

bool string_has_prefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool string_has_suffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string dirname(const std::string &path) {
    size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string canonise_abspath(const std::string &path) {
    // Windows drive path: case-insensitive, so fold case and separators.
    if (path.size() > 2 && path[1] == ':' && path[2] == '\\') {
        std::string out = path;
        for (char &c : out) {
            if (c == '/')
                c = '\\';
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // A drive letter before forward slashes (from a POSIX-style build of a
    // Windows path) is dropped.
    size_t p = path.find(":/");
    if (p != std::string::npos && path.find('/') >= p && path.find('\\') > p)
        return path.substr(p + 1);
    return path;
}

} // namespace Common
