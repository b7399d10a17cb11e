// The `memusage` command.  Gathering records every allocated section (and, in
// split mode, measures every symbol and finds its source file); the region
// report reads the region bounds from the "$<region>.__Base/__Size" symbols
// while printing, so the JSON section list never needs them.
#include "map/commands/memusage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "dsp/veltro_elf.h"
#include "map/support/source_lookup.h"
#include "base/text.h"
#include "map/support/source_paths.h"

namespace sextant {

namespace {

// The debug dump prints its 32-bit figures with %d.
int as_int(uint32_t v) {
    return static_cast<int>(v);
}

int64_t available(uint64_t length, uint64_t used) {
    return static_cast<int64_t>(length) - static_cast<int64_t>(used);
}

const char *type_heading(common::SectionType type) {
    return type == common::DATA ? "DATA" : "CODE";
}

// A symbol of an allocated, non-private section with what sorting and
// measuring need, computed once.
struct LocatedSymbol {
    asymbol *sym;
    uint32_t table_index; // of sym in the file's symbol table
    const MemusageSectionInfo *sec_info;
    unsigned region_rank; // position of the region name in byte-wise order
    uint32_t address;
};

// By region name, then address; equal keys keep symbol-table order.
bool sort_data_symbols_by_region(const LocatedSymbol &a, const LocatedSymbol &b) {
    if (a.region_rank != b.region_rank)
        return a.region_rank < b.region_rank;
    return a.address < b.address;
}

struct SortKey {
    uint32_t file_rank;   // of the file name, by directory and then name
    uint32_t region_rank; // of the region name, in byte-wise order
    uint32_t index;       // into symmus
    common::SectionType type;
};

// By directory of the file name, file name (both in file_rank), type (DATA
// first), region.
bool sort_symbol_memusage(const SortKey &a, const SortKey &b) {
    if (a.file_rank != b.file_rank)
        return a.file_rank < b.file_rank;
    if (a.type != b.type)
        return a.type < b.type;
    return a.region_rank < b.region_rank;
}

// Rank of every record's file name in the order of (directory, name).  A
// report holds a record per symbol but only a few hundred file names, so the
// names are ordered once instead of in every comparison.
std::vector<uint32_t> file_ranks(const std::vector<SymbolMemusage> &records) {
    std::unordered_map<std::string_view, uint32_t> id;
    std::vector<std::string_view> names;
    std::vector<uint32_t> of_record(records.size());
    for (size_t n = 0; n < records.size(); ++n) {
        auto [it, fresh] = id.try_emplace(records[n].loc.filename, names.size());
        if (fresh)
            names.push_back(records[n].loc.filename);
        of_record[n] = it->second;
    }
    struct Named {
        std::string dir;
        std::string_view name;
        uint32_t id;
    };
    std::vector<Named> order;
    order.reserve(names.size());
    for (uint32_t i = 0; i < names.size(); ++i)
        order.push_back({common::dirname(std::string(names[i])), names[i], i});
    std::sort(order.begin(), order.end(), [](const Named &a, const Named &b) {
        if (int c = a.dir.compare(b.dir))
            return c < 0;
        return a.name < b.name;
    });
    std::vector<uint32_t> rank(names.size());
    for (uint32_t r = 0; r < order.size(); ++r)
        rank[order[r].id] = r;
    for (uint32_t &r : of_record)
        r = rank[r];
    return of_record;
}

} // namespace

namespace {

// The record of an allocated section; nothing for other sections.
sextant::Status record_section(asection *sec, std::vector<MemusageSectionInfo> &list) {
    flagword flags = veltro_section_flags(sec);
    if (!(flags & SEC_ALLOC))
        return {};
    unsigned opb = veltro_octets_per_byte(sec);
    bfd_size_type size = sec->size;
    if (opb == 0 || size % opb != 0)
        return sextant::Error::format(
            "datasize `%ld' not a multiple of octets per byte `%d' in section `%s', is "
            "elf corrupt?",
            static_cast<long>(size), static_cast<int>(opb), sec->name);
    MemusageSectionInfo rec;
    rec.section_name = sec->name;
    sextant::Expected<std::string> region =
        common::demangle_section_name(rec.section_name, rec.region_id);
    if (!region)
        return region.error();
    rec.region_name = std::move(*region);
    rec.octets_per_byte = opb;
    rec.total_bytes = static_cast<uint32_t>(size / opb);
    rec.type = (flags & SEC_CODE) ? common::CODE : common::DATA;
    rec.is_private = flags & SEC_PRIVATE;
    rec.vma = static_cast<uint32_t>(sec->vma);
    list.push_back(std::move(rec));
    return {};
}

// Split by file: the memory each symbol takes, attributed to its source file,
// in report order (file, kind, region).
void attribute_symbols(const sextant::ObjectFile &file, MemusageModel &model, SourcePaths &paths,
                       Diagnostics &diagnostics);

// The per-file totals of attributed symbols in report order.
std::vector<FileMemusage> file_totals(const std::vector<SymbolMemusage> &symmus) {
    std::vector<FileMemusage> files;
    for (const SymbolMemusage &e : symmus) {
        if (files.empty() || files.back().file != e.loc.filename)
            files.push_back({e.loc.filename, {}});
        std::vector<FileMemusage::Part> &parts = files.back().parts;
        if (parts.empty() || parts.back().type != e.type)
            parts.push_back({e.type, {}, 0});
        FileMemusage::Part &part = parts.back();
        if (part.regions.empty() || part.regions.back().first != e.region_name)
            part.regions.emplace_back(e.region_name, 0);
        part.regions.back().second += e.len;
        part.total += e.len;
    }
    return files;
}

} // namespace

sextant::Expected<MemusageModel> gather_memusage(const sextant::ObjectFile &file,
                                                 const MemusageOptions &options,
                                                 Diagnostics &diagnostics) {
    const sextant::Expected<sextant::SymbolTable> table = file.symbols();
    if (!table)
        return table.error();
    bfd *abfd = file.handle();
    MemusageModel model;
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
        if (sextant::Status recorded = record_section(sec, model.sections); !recorded)
            return recorded.error();
    if (options.split_by_file) {
        SourcePaths paths;
        if (sextant::Status set = paths.set(options.source_prefix_map, {}); !set)
            return set.error();
        attribute_symbols(file, model, paths, diagnostics);
        warn_unused_maps(paths, diagnostics);
        model.files = file_totals(model.symbols);
        return model;
    }
    std::vector<const MemusageSectionInfo *> data, code;
    for (const MemusageSectionInfo &rec : model.sections)
        (rec.type == common::DATA ? data : code).push_back(&rec);
    // Built once for every region bound lookup.
    const common::SymbolIndex &index = file.symbol_index();
    // The text summary ends at the first memory that stops; every region of
    // both memories still gets its own result.
    model.memories.push_back(MemUsage::summarise_memory(data, index, model.stopped, &model.regions));
    model.memories.back().type = common::DATA;
    if (!model.stopped) {
        model.memories.push_back(
            MemUsage::summarise_memory(code, index, model.stopped, &model.regions));
        model.memories.back().type = common::CODE;
    } else {
        std::optional<sextant::Error> ignored;
        MemUsage::summarise_memory(code, index, ignored, &model.regions);
    }
    return model;
}

sextant::Status MemUsage::gather() {
    sextant::Expected<MemusageModel> gathered = gather_memusage(file, options, diagnostics);
    if (!gathered)
        return gathered.error();
    mu = std::move(*gathered);
    if (options.debug)
        internal_debug();
    return {};
}

namespace {

void attribute_symbols(const sextant::ObjectFile &file, MemusageModel &model, SourcePaths &paths,
                       Diagnostics &diagnostics) {
    bfd *abfd = file.handle();
    const sextant::SymbolTable table = *file.symbols();
    asymbol **syms = table.syms;
    const long symcount = table.count;
    const std::vector<MemusageSectionInfo> &info = model.sections;
    std::vector<SymbolMemusage> &symmus = model.symbols;
    // Section index -> its record (allocated sections only) and the rank of
    // its region name in byte-wise order, so that sorting compares numbers.
    std::map<std::string, unsigned> rank;
    for (const MemusageSectionInfo &rec : info)
        rank.emplace(rec.region_name, 0);
    unsigned r = 0;
    for (auto &[name, value] : rank)
        value = r++;
    struct SectionEntry {
        const MemusageSectionInfo *rec = nullptr;
        unsigned region_rank = 0;
    };
    std::vector<SectionEntry> by_index(bfd_count_sections(abfd));
    {
        size_t next = 0;
        for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
            if ((veltro_section_flags(sec) & SEC_ALLOC) && next < info.size() &&
                sec->index < by_index.size()) {
                by_index[sec->index] = {&info[next], rank[info[next].region_name]};
                ++next;
            }
    }

    std::vector<LocatedSymbol> located;
    located.reserve(static_cast<size_t>(std::max(symcount, 0L)));
    for (long n = 0; n < symcount; ++n) {
        asymbol *sym = syms[n];
        asection *sec = sym->section;
        if (sec == nullptr || sec->owner != abfd || sec->index >= by_index.size())
            continue;
        const SectionEntry &entry = by_index[sec->index];
        if (entry.rec == nullptr || entry.rec->is_private)
            continue;
        located.push_back({sym, static_cast<uint32_t>(n), entry.rec, entry.region_rank,
                           static_cast<uint32_t>(sym->value + sec->vma)});
    }
    std::stable_sort(located.begin(), located.end(), sort_data_symbols_by_region);

    // Each symbol runs to the next symbol of its own section.  Memories of
    // one DSP share address numbers (data and code both start at 0), and an
    // object file's sections all start at 0, so the symbol after it in
    // address order may lie in another section at the same number.
    //
    // Of several symbols at one address of a section only the last is
    // measured, but under the name of the last one that names code or data:
    // an assembler may write the section's own symbol after the variable
    // that starts it, and the figure belongs to the variable.
    constexpr size_t none = SIZE_MAX;
    std::vector<size_t> successor(located.size(), none);
    std::vector<size_t> named(located.size());
    {
        auto names_something = [](const asymbol *sym) {
            return !(sym->flags & (BSF_SECTION_SYM | BSF_FILE | BSF_DEBUGGING));
        };
        std::vector<size_t> last(by_index.size(), none);
        for (size_t n = 0; n < located.size(); ++n) {
            size_t &l = last[located[n].sym->section->index];
            named[n] = n;
            if (l != none) {
                successor[l] = n;
                if (located[l].address == located[n].address &&
                    !names_something(located[n].sym) && names_something(located[named[l]].sym))
                    named[n] = named[l];
            }
            l = n;
        }
    }

    symmus.reserve(located.size() + info.size());
    std::vector<uint32_t> region_ranks; // beside symmus
    region_ranks.reserve(located.size() + info.size());
    SourceLookup &lookup = file.source_lookup();
    for (size_t n = 0; n < located.size(); ++n) {
        const LocatedSymbol &s = located[n];
        const LocatedSymbol *next = successor[n] != none ? &located[successor[n]] : nullptr;
        if (next && next->address == s.address)
            continue;
        const asymbol *const sym = located[named[n]].sym;
        const MemusageSectionInfo &x = *s.sec_info;
        uint32_t offset = s.address - x.vma;
        uint32_t len;
        if (offset > x.total_bytes) {
            // Before the section start (the offset wrapped) or past its end:
            // no length measured from it means anything.
            diagnostics.warningf("warning: symbol `%s' at 0x%X lies outside its section `%s', "
                                 "no memory attributed to it",
                                 sym->name, s.address, x.section_name.c_str());
            len = 0;
        } else if (next) {
            // A next symbol past the section end (reported when measured)
            // does not stretch this one beyond its section.
            len = std::min(next->address - s.address, x.total_bytes - offset);
        } else {
            len = x.total_bytes - offset;
        }
        SymbolMemusage smu{sym->name ? sym->name : "",
                           located[named[n]].table_index,
                           s.address,
                           (sym->flags & BSF_LOCAL) != 0,
                           false,
                           x.region_name,
                           {},
                           x.type,
                           x.octets_per_byte,
                           len};
        lookup.find(s.sym->section, offset, smu.loc);
        // Renamed before the files are ordered, so they sort as shown.
        if (!smu.loc.unknown)
            smu.loc.filename = paths.shown(smu.loc.filename.c_str());
        symmus.push_back(std::move(smu));
        region_ranks.push_back(s.region_rank);
    }
    // Private sections come from libraries without source information: each
    // counts whole, under the unknown file.
    for (const MemusageSectionInfo &rec : info)
        if (rec.is_private) {
            symmus.push_back({"", 0, rec.vma, false, true, rec.region_name, {}, rec.type,
                              rec.octets_per_byte, rec.total_bytes});
            region_ranks.push_back(rank[rec.region_name]);
        }

    const std::vector<uint32_t> ranks = file_ranks(symmus);
    std::vector<SortKey> keys(symmus.size());
    for (size_t n = 0; n < symmus.size(); ++n)
        keys[n] = {ranks[n], region_ranks[n], static_cast<uint32_t>(n), symmus[n].type};
    std::stable_sort(keys.begin(), keys.end(), sort_symbol_memusage);
    // The records move into report order in place, cycle by cycle (a sorted
    // copy would hold every record twice), and those of no length go.
    std::vector<uint32_t> from(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        from[i] = keys[i].index;
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i] == i)
            continue;
        SymbolMemusage held = std::move(symmus[i]);
        size_t j = i;
        while (from[j] != i) {
            symmus[j] = std::move(symmus[from[j]]);
            const size_t next = from[j];
            from[j] = static_cast<uint32_t>(j);
            j = next;
        }
        symmus[j] = std::move(held);
        from[j] = static_cast<uint32_t>(j);
    }
    std::erase_if(symmus, [](const SymbolMemusage &e) { return e.len == 0; });
}

} // namespace

sextant::Expected<FreeSpace> MemUsage::num_free_blocks(const std::string &region,
                                                       const RegionMemusage &mu) {
    // Every region is created with the section that named it.
    if (mu.blocks.empty())
        return sextant::Error::format("region `%s' has no sections", region.c_str());
    // Ends are computed in 64 bits: a block or region reaching the top of the
    // 32-bit address space must not wrap to a small end.
    const uint64_t region_end = uint64_t{mu.start_vma} + mu.length;
    FreeSpace space;
    // Every gap starts below 2^32: at the base, or at a block's end below
    // the next block or the region's end.
    auto gap = [&space](uint64_t from, uint64_t to) {
        const uint32_t size = to > from ? static_cast<uint32_t>(to - from) : 0;
        space.gaps.push_back({static_cast<uint32_t>(from), size});
        space.largest = std::max(space.largest, size);
    };
    if (mu.blocks.begin()->first != mu.start_vma)
        gap(mu.start_vma, mu.blocks.begin()->first); // none wide when below the base
    for (auto it = mu.blocks.begin(); it != mu.blocks.end(); ++it) {
        const uint64_t block_end = uint64_t{it->first} + it->second;
        auto next = std::next(it);
        if (next != mu.blocks.end()) {
            if (block_end > next->first)
                return sextant::Error::format(
                    "sections at 0x%X (%u units) and 0x%X overlap in region `%s', is elf corrupt?",
                    it->first, it->second, next->first, region.c_str());
            if (block_end != next->first)
                gap(block_end, next->first);
        } else {
            if (block_end > region_end)
                return sextant::Error::format(
                    "section at 0x%X (%u units) ends past the end 0x%llX of region `%s', "
                    "is elf corrupt?",
                    it->first, it->second, static_cast<unsigned long long>(region_end),
                    region.c_str());
            if (block_end < region_end)
                gap(block_end, region_end);
        }
    }
    space.blocks = static_cast<unsigned>(space.gaps.size());
    return space;
}

MemoryUsage MemUsage::summarise_memory(const std::vector<const MemusageSectionInfo *> &list,
                                       const common::SymbolIndex &index,
                                       std::optional<sextant::Error> &error,
                                       std::vector<RegionResult> *results) {
    MemoryUsage memory;
    if (list.empty())
        return memory;
    memory.type = list.front()->type;
    memory.state = MemoryUsage::stopped;
    const unsigned opb = list.front()->octets_per_byte;
    memory.octets_per_unit = opb;

    // A region's figures, or why there are none.
    struct Pending {
        RegionMemusage mu;
        std::optional<sextant::Error> error;
        std::string missing;
    };

    // The address of a region bound symbol, or the error naming it.
    auto bound = [&](const std::string &region, const char *which,
                     Pending &p) -> std::optional<uint32_t> {
        std::string name = "$" + region + ".__" + which;
        asymbol *sym = index.find(name);
        if (sym == nullptr) {
            p.error = sextant::Error::format(
                "failed to find %s symbol `%s' for region `%s', is elf corrupt?",
                which[0] == 'S' ? "size" : "base", name.c_str(), region.c_str());
            p.missing = std::move(name);
            return std::nullopt;
        }
        return static_cast<uint32_t>(sym->value + (sym->section ? sym->section->vma : 0));
    };

    // One unit for the whole summary: the sections of a memory share its
    // addressing.  Without one, no region of the memory has figures.
    for (const MemusageSectionInfo *sec : list)
        if (sec->octets_per_byte != opb) {
            error = sextant::Error::format(
                "section `%s' of region `%s' has %u octets per address unit, "
                "section `%s' of region `%s' has %u, is elf corrupt?",
                sec->section_name.c_str(), sec->region_name.c_str(), sec->octets_per_byte,
                list.front()->section_name.c_str(), list.front()->region_name.c_str(), opb);
            if (results) {
                std::map<std::string, bool> names;
                for (const MemusageSectionInfo *s : list)
                    names.emplace(s->region_name, true);
                for (const auto &[name, unused] : names)
                    results->push_back({name, memory.type, opb, std::nullopt, error, ""});
            }
            return memory;
        }

    // Bounds are looked up in section order, so the first region the text
    // stops at is the first a reader of the file meets.
    std::map<std::string, Pending> regions;
    std::optional<sextant::Error> first_bound_error;
    for (const MemusageSectionInfo *sec : list) {
        auto [it, fresh] = regions.try_emplace(sec->region_name);
        Pending &p = it->second;
        RegionMemusage &mu = p.mu;
        if (fresh) {
            std::optional<uint32_t> size = bound(sec->region_name, "Size", p);
            std::optional<uint32_t> base = size ? bound(sec->region_name, "Base", p) : std::nullopt;
            if (size && base) {
                mu.length = *size;
                mu.start_vma = *base;
                if (uint64_t{mu.start_vma} + mu.length > uint64_t{1} << 32)
                    p.error = sextant::Error::format(
                        "region `%s' of 0x%X units at 0x%X runs past the end of the address "
                        "space, is elf corrupt?",
                        sec->region_name.c_str(), mu.length, mu.start_vma);
            }
            if (p.error && !first_bound_error)
                first_bound_error = p.error;
        }
        mu.used_bytes += sec->total_bytes;
        mu.blocks[sec->vma] = sec->total_bytes;
        mu.type = sec->type;
    }

    // Sums in 64 bits so that they cannot wrap; "free" is signed, as an
    // overfull region (sections sharing a start address) has less than none.
    // The summary stops at the first failure (a missing bound first); the
    // regions after it are still measured for `results`.
    bool stop = first_bound_error.has_value();
    if (stop)
        error = first_bound_error;
    for (auto &[name, p] : regions) {
        RegionResult r{name, memory.type, opb, std::nullopt, p.error, p.missing};
        if (!p.error) {
            sextant::Expected<FreeSpace> space = num_free_blocks(name, p.mu);
            if (!space) {
                r.error = space.error();
                if (!stop)
                    error = space.error();
                stop = true;
            } else {
                const RegionMemusage &mu = p.mu;
                r.usage = RegionUsage{name,
                                      mu.type,
                                      opb,
                                      mu.start_vma,
                                      mu.length,
                                      mu.used_bytes,
                                      available(mu.length, mu.used_bytes),
                                      space->blocks,
                                      space->largest,
                                      std::move(space->gaps)};
                if (!stop) {
                    memory.regions.push_back(*r.usage);
                    memory.used += mu.used_bytes;
                    memory.size += mu.length;
                    memory.free_blocks += space->blocks;
                }
            }
        }
        if (results)
            results->push_back(std::move(r));
    }
    if (stop)
        return memory;
    memory.free = available(memory.size, memory.used);
    memory.state = MemoryUsage::complete;
    return memory;
}

void MemUsage::dump_split_by_file() const {
    for (const FileMemusage &file : mu.files) {
        printf("\n%s:\n",
               file.file.empty() ? "<unknown> (including private libraries)" : file.file.c_str());
        for (const FileMemusage::Part &part : file.parts) {
            printf("%s:\n", type_heading(part.type));
            for (const auto &[region, units] : part.regions)
                printf("%s: %" PRIu64 "\n", region.c_str(), units);
            printf("TOTAL: %" PRIu64 "\n", part.total);
        }
    }
}

sextant::Status MemUsage::dump_text() const {
    if (options.split_by_file) {
        dump_split_by_file();
        return {};
    }
    for (const MemoryUsage &memory : mu.memories) {
        printf("%s:\n", type_heading(memory.type));
        if (memory.state == MemoryUsage::no_sections)
            continue;
        const char *unit = memory.octets_per_unit == 1 ? "bytes" : "words";
        for (const RegionUsage &r : memory.regions)
            printf("  %s: %" PRIu64 " of %u %s used, %" PRId64 " %s available in %u blocks\n",
                   r.name.c_str(), r.used, r.size, unit, r.free, unit, r.free_blocks);
        if (memory.state == MemoryUsage::stopped)
            return *mu.stopped;
        printf("TOTAL: %" PRIu64 " of %" PRIu64 " %s used, %" PRId64 " %s available in %" PRIu64
               " blocks\n\n",
               memory.used, memory.size, unit, memory.free, unit, memory.free_blocks);
    }
    return {};
}

json::Object::Member MemUsage::dump_json() const {
    json::Array sections;
    sections.reserve(mu.sections.size());
    for (const MemusageSectionInfo &rec : mu.sections) {
        json::Object o;
        o.insert(json::Object::Member("section_name", json::String(rec.section_name)));
        o.insert(json::Object::Member("region_name", json::String(rec.region_name)));
        o.insert(json::Object::Member("region_id", json::String(rec.region_id.str())));
        o.insert(json::Object::Member("octets_per_byte", json::Number(rec.octets_per_byte)));
        o.insert(json::Object::Member("total_bytes", json::Number(rec.total_bytes)));
        const char *type = rec.type == common::DATA   ? "data"
                           : rec.type == common::CODE ? "code"
                                                      : "unknown";
        o.insert(json::Object::Member("type", json::String(type)));
        o.insert(json::Object::Member("vma", json::Number(rec.vma)));
        sections.insert(std::move(o));
    }
    return json::Object::Member("memusage", std::move(sections));
}

void MemUsage::internal_debug() const {
    FILE *out = options.debug();
    if (out == nullptr)
        return;
    static const char *const type_names[] = {"UNKNOWN", "DATA", "CODE"};
    fputs("MemUsage Internal Structure Dump:\n\n", out);
    for (const MemusageSectionInfo &rec : mu.sections)
        fprintf(out, "%s %s[opw:%d]\ttotal:%d\tvma:0x%lX\n", type_names[rec.type],
                rec.section_name.c_str(), static_cast<int>(rec.octets_per_byte),
                as_int(rec.total_bytes), static_cast<unsigned long>(rec.vma));
    fputs("Symbol MemUsage Internal Structure Dump:\n\n", out);
    if (mu.symbols.empty())
        fputs("EMPTY\n\n", out);
    for (const SymbolMemusage &e : mu.symbols)
        fprintf(out, "%s[%d bytes of %s]\t%s\t%s\t%s:%d\n",
                e.whole_section ? "<artificial>" : e.name.c_str(), as_int(e.len),
                type_heading(e.type), e.region_name.c_str(), e.loc.filename.c_str(),
                e.loc.functionname.c_str(), static_cast<int>(e.loc.line));
    // Subprograms are not collected; the heading keeps the dump's layout.
    fputs("\nSubprogram List:\n\n", out);
    fputs("EMPTY\n\n", out);
    fclose(out);
}

} // namespace sextant
