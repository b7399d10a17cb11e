// Nearest-line lookups with a per-lookup symbol table cut down to what the ELF
// layer's fallback reads, and the form with canonical file names that the
// symbol list and the memory report use.
#include "map/support/source_lookup.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "image/compact_symbols.h"
#include "image/same_object.h"
#include "image/sections.h"

namespace sextant {

// The ELF layer's search of the symbol table for the function around an
// offset, the one its line lookup falls back on.  Exported by the library
// though not declared in its public header.
extern "C" asymbol *_bfd_elf_find_function(bfd *, asymbol **, asection *, bfd_vma, const char **,
                                           const char **);

namespace {

// Whether a .debug_abbrev section declares a DW_TAG_variable entry; true too
// when the section cannot be read through (the slow, exact path then serves).
bool abbrevs_declare_variables(const std::vector<unsigned char> &d) {
    constexpr uint64_t DW_TAG_variable = 0x34, DW_FORM_implicit_const = 0x21;
    size_t at = 0;
    bool ok = true;
    // Only the length of each number matters, not its sign.
    auto leb = [&]() {
        uint64_t v = 0;
        unsigned shift = 0;
        for (;;) {
            if (at >= d.size()) {
                ok = false;
                return v;
            }
            const unsigned char c = d[at++];
            if (shift < 64)
                v |= uint64_t{c & 0x7fu} << shift;
            shift += 7;
            if (!(c & 0x80))
                break;
        }
        return v;
    };
    while (at < d.size()) {
        if (leb() == 0) // end of one unit's table
            continue;
        const uint64_t tag = leb();
        if (!ok)
            return true;
        if (tag == DW_TAG_variable)
            return true;
        ++at; // children flag
        for (;;) {
            const uint64_t attr = leb(), form = leb();
            if (!ok)
                return true;
            if (form == DW_FORM_implicit_const)
                leb();
            if (attr == 0 && form == 0)
                break;
        }
    }
    return !ok;
}

// Symbols the fallback never takes as the enclosing function.
constexpr flagword NOT_FUNCTION_LIKE =
    BSF_SECTION_SYM | BSF_FILE | BSF_OBJECT | BSF_THREAD_LOCAL | BSF_RELC | BSF_SRELC;

// Each symbol's ELF size by its position in BFD's table, from a walk over
// the file's own table (BFD's symbols do not carry it).  False where the walk
// cannot vouch for every entry: a table read through BFD's, or one whose
// values or flags disagree with BFD's.
bool file_sizes(bfd *abfd, const asymbol *const *all, long count, std::vector<uint32_t> &sizes) {
    Expected<CompactSymbolWalk> walk = CompactSymbolWalk::open(abfd);
    if (!walk || !walk->reads_file() || walk->size() != static_cast<size_t>(count))
        return false;
    sizes.assign(static_cast<size_t>(count), 0);
    bool agree = true;
    const Status walked = walk->walk([&](const CompactSymbolPiece &piece) {
        for (size_t k = 0; k < piece.symbols.size() && agree; ++k) {
            const size_t at = piece.position(k);
            const CompactSymbol &s = piece.symbols[k];
            agree = at < sizes.size() && s.value == all[at]->value && s.flags == all[at]->flags;
            if (agree)
                sizes[at] = s.size;
        }
        return Status{};
    });
    return walked && agree;
}

} // namespace

uint32_t NearestLine::cached_extent(const asymbol *sym, uint32_t size) {
    if (bfd_asymbol_flavour(sym) != bfd_target_elf_flavour || (sym->flags & BSF_SYNTHETIC))
        return unbounded_extent;
    // The ELF layer takes a function without a size as one unit long.
    if (size >= unbounded_extent)
        return unbounded_extent;
    return size == 0 ? 1 : size;
}

NearestLine::NearestLine(bfd *abfd, asymbol **syms, long count, size_t lookups_per_handle)
    : abfd(abfd) {
    if (syms == nullptr || count <= 0)
        return;
    this->count = count;
    all = static_cast<asymbol **>(
        bfd_alloc(abfd, (static_cast<bfd_size_type>(count) + 1) * sizeof(asymbol *)));
    if (all == nullptr) {
        this->count = 0;
        return;
    }
    std::copy(syms, syms + count, all);
    all[count] = nullptr;

    // Stabs and first-version DWARF read the table given to each lookup.
    reduce = bfd_get_section_by_name(abfd, ".stab") == nullptr &&
             bfd_get_section_by_name(abfd, ".debug") == nullptr &&
             count <= std::numeric_limits<int32_t>::max();
    if (!reduce)
        return;
    // A handle of its own sees the same file only where it is one on disk,
    // and places sections and relocates debugging information the same
    // way only in a linked image.
    if (lookups_per_handle > 0 && abfd->my_archive == nullptr &&
        !(abfd->flags & BFD_IN_MEMORY) && (abfd->flags & (EXEC_P | DYNAMIC)))
        per_handle = lookups_per_handle;
    std::vector<uint32_t> sizes;
    if (per_handle > 0 && !file_sizes(abfd, all, count, sizes))
        per_handle = 0;

    file_before.resize(static_cast<size_t>(count));
    int32_t last_file = -1;
    for (long i = 0; i < count; ++i) {
        const asymbol *sym = all[i];
        file_before[i] = last_file;
        if (sym->flags & BSF_FILE) {
            last_file = static_cast<int32_t>(i);
            continue;
        }
        if (first_non_file < 0)
            first_non_file = i;
        if ((sym->flags & NOT_FUNCTION_LIKE) || sym->section == nullptr)
            continue;
        const bool always =
            !(sym->flags & BSF_LOCAL) || (sym->flags & (BSF_FUNCTION | BSF_GNU_INDIRECT_FUNCTION));
        candidates[sym->section].push_back(
            {sym->value, static_cast<uint32_t>(i),
             per_handle ? cached_extent(sym, sizes[i]) : unbounded_extent, always});
    }
    for (auto &[sec, list] : candidates)
        std::stable_sort(list.begin(), list.end(),
                         [](const Candidate &a, const Candidate &b) { return a.value < b.value; });
}

long NearestLine::symbol_at(const asection *sec, bfd_vma offset) {
    if (sec == nullptr || (sec->flags & SEC_CODE))
        return -1;
    // Built at the first lookup outside code: listings never need it.
    if (!exact_built) {
        exact_built = true;
        for (long i = 0; i < count; ++i) {
            const asymbol *sym = all[i];
            if (sym->section != nullptr && !(sym->flags & BSF_SECTION_SYM) &&
                !(sym->section->flags & SEC_CODE))
                exact[sym->section].emplace_back(sym->value, i);
        }
        for (auto &[s, list] : exact)
            std::sort(list.begin(), list.end());
    }
    auto it = exact.find(sec);
    if (it == exact.end())
        return -1;
    const auto &list = it->second;
    auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(offset, 0L));
    long last = -1;
    for (; at != list.end() && at->first == offset; ++at) {
        last = at->second;
        if (all[last]->flags & BSF_GLOBAL)
            break;
    }
    return last;
}

// The symbols the fallback search can pick for `offset` in `sec`: the nearest
// preceding group of candidates at one value, and lower groups as long as
// every candidate seen may be a skipped hidden label; each with the file
// symbol before it, and the table's first non-file symbol, which decides
// whether a file symbol may name a global; in a section that is not code, the
// symbol the exact-address search picks.  Then the candidates above
// `offset` that may cut the extent of the function found short: groups
// upwards until one holds a candidate behind every picked one in table order
// (a candidate further up would cut less).  In table order.
asymbol **NearestLine::table_for(const asection *sec, bfd_vma offset) {
    auto it = candidates.find(sec);
    // The table depends only on the section and on where `offset` falls
    // among the candidates' values; the lines of one function share it.
    size_t above_pos = 0;
    if (it != candidates.end())
        above_pos = static_cast<size_t>(
            std::upper_bound(it->second.begin(), it->second.end(), offset,
                             [](bfd_vma v, const Candidate &c) { return v < c.value; }) -
            it->second.begin());
    const long at = symbol_at(sec, offset);
    if (!scratch.empty() && sec == scratch_sec && above_pos == scratch_above &&
        at == scratch_exact)
        return scratch.data();
    scratch_sec = sec;
    scratch_above = above_pos;
    scratch_exact = at;

    picked.clear();
    if (at >= 0)
        picked.push_back(at);
    if (it != candidates.end()) {
        const std::vector<Candidate> &list = it->second;
        const auto above = list.begin() + static_cast<std::ptrdiff_t>(above_pos);
        auto end = above;
        bool settled = false;
        long last_picked = -1;
        while (end != list.begin() && !settled) {
            bfd_vma value = std::prev(end)->value;
            auto group = end;
            while (group != list.begin() && std::prev(group)->value == value) {
                --group;
                settled |= group->always_counts;
                picked.push_back(group->index);
                last_picked = std::max<long>(last_picked, group->index);
                if (file_before[group->index] >= 0)
                    picked.push_back(file_before[group->index]);
            }
            end = group;
        }
        if (last_picked >= 0) {
            bool behind = false;
            for (auto c = above; c != list.end() && !behind;) {
                const bfd_vma value = c->value;
                for (; c != list.end() && c->value == value; ++c) {
                    picked.push_back(c->index);
                    behind |= c->always_counts && static_cast<long>(c->index) > last_picked;
                }
            }
        }
    }
    if (!picked.empty() && first_non_file >= 0)
        picked.push_back(first_non_file);
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    scratch.clear();
    for (long i : picked)
        scratch.push_back(all[i]);
    scratch.push_back(nullptr);
    return scratch.data();
}

bool NearestLine::may_describe_variables() {
    if (variables < 0) {
        // Debugging information in another file is out of sight here.
        variables = 1;
        asection *abbrev = bfd_get_section_by_name(abfd, ".debug_abbrev");
        std::vector<unsigned char> d;
        if (bfd_get_section_by_name(abfd, ".gnu_debuglink") == nullptr &&
            bfd_get_section_by_name(abfd, ".gnu_debugaltlink") == nullptr &&
            bfd_get_section_by_name(abfd, ".zdebug_abbrev") == nullptr &&
            (abbrev == nullptr || (!bfd_is_section_compressed(abfd, abbrev) &&
                                   common::read_section_contents(abfd, abbrev, d))))
            variables = abbrevs_declare_variables(d);
    }
    return variables != 0;
}

NearestLine::~NearestLine() {
    close_same_object(own);
}

bool NearestLine::may_switch_handle(const asection *sec, bfd_vma offset) {
    if (sec != walk_sec) {
        // A section seen before may meet the function an old handle
        // remembers there: no handle is opened again.
        if (!walked.insert(sec).second) {
            per_handle = 0;
            return false;
        }
        walk_sec = sec;
        walk_next = 0;
        walk_reach = 0;
    } else if (offset < walk_last) {
        per_handle = 0;
        return false;
    }
    walk_last = offset;
    auto it = candidates.find(sec);
    if (it != candidates.end()) {
        const std::vector<Candidate> &list = it->second;
        for (; walk_next < list.size() && list[walk_next].value < offset; ++walk_next) {
            const Candidate &c = list[walk_next];
            walk_reach = std::max<bfd_vma>(walk_reach, c.extent == unbounded_extent
                                                           ? std::numeric_limits<bfd_vma>::max()
                                                           : c.value + c.extent);
        }
    }
    return walk_reach <= offset;
}

bool NearestLine::open_own_handle() {
    bfd *next = open_same_object(abfd);
    if (next == nullptr)
        return false;
    close_same_object(own);
    own = next;
    ++opened;
    since_open = 0;
    primed = false;
    return true;
}

bool NearestLine::find(asection *sec, bfd_vma offset, const char **file, const char **function,
                       unsigned int *line) {
    if (sec == nullptr)
        return false;
    if (per_handle > 0) {
        // The first handle is taken at once: nothing is remembered yet.
        const bool fresh_start = own == nullptr && since_open == 0;
        const bool may_switch = may_switch_handle(sec, offset);
        if (per_handle > 0 && (fresh_start || (may_switch && since_open >= per_handle)) &&
            !open_own_handle())
            per_handle = 0; // the handle in use serves to the end
    }
    ++since_open;
    bfd *handle = lookup_handle();
    asymbol **table = all;
    if (primed && reduce && all != nullptr) {
        table = table_for(sec, offset);
        // With a symbol at the offset and no variable to find, the answer
        // is the symbol-table search's: no line, the file symbol's name.
        if (scratch_exact >= 0 && !may_describe_variables()) {
            *file = nullptr;
            *function = nullptr;
            *line = 0;
            return _bfd_elf_find_function(handle, table, sec, offset, file, function) != nullptr;
        }
    }
    primed = true;
    return bfd_find_nearest_line(handle, sec, table, offset, file, function, line);
}

const std::string &SourceLookup::canonical_file(const char *file) {
    auto [it, fresh] = canonical.try_emplace(file);
    if (fresh)
        it->second = common::canonise_abspath(it->first);
    return it->second;
}

bool SourceLookup::find(asection *sec, bfd_vma offset, common::SourceLocation &loc) {
    const char *file = nullptr;
    const char *function = nullptr;
    unsigned int line = 0;
    if (!lines.find(sec, offset, &file, &function, &line))
        return false;
    loc.unknown = false;
    loc.filename.clear();
    loc.functionname.clear();
    if (file != nullptr) {
        loc.filename = canonical_file(file);
        // A function name is reported only with the file it is in.
        if (function != nullptr)
            loc.functionname = function;
    }
    loc.line = line;
    return true;
}

} // namespace sextant
