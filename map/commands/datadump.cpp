// The `datadump` command: static variables from the symbol table, grouped by
// storage, ordered by region and address, with their initial contents read
// from the file and the padding of narrow DSP words dropped.
//
// Word geometry: on the 24-bit data memories each word is stored in 4 octets
// of the file (reported_opw) of which 3 are real (opw); the padding octet is
// the most significant one, so it comes first in a big-endian file and last
// in a little-endian one.
//
// The command streams: gathering plans the dump (the sections that hold
// variables, the order of their regions, and batches of the listing bounded
// by their symbols) and checks the padding; printing makes one batch at a
// time from a walk over the symbol table and reads the sections' octets
// through small windows, so neither the symbol table nor a section is held
// whole.
#include "map/commands/datadump.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "base/diagnostics.h"
#include "base/hex.h"
#include "base/text.h"
#include "dsp/veltro_elf.h"
#include "json/elements.h"

namespace sextant {

namespace {

Status learn(bfd *abfd, asection *sec, DataDump::SectionFacts &f) {
    f.known = true;
    Expected<std::string> region =
        common::demangle_section_name(bfd_section_name(sec), f.region_id);
    if (!region)
        return region.error();
    f.region_name = std::move(*region);
    f.opw = std::max(1u, common::octets_per_word(abfd, sec));
    f.reported_opw = std::max(1u, common::reported_octets_per_word(abfd, sec));
    // The architecture tables never store a word in fewer octets than it
    // has; should a section claim so, it has no padding and its stored units
    // are printed as its words.
    f.opw = std::min(f.opw, f.reported_opw);
    // Symbol values count the section's own address units: on versions with
    // octet-addressed program memory a code section has 1 octet per unit
    // where data sections have 4.
    f.octets_per_unit = std::max(1u, veltro_octets_per_byte(sec));
    f.initialised = veltro_section_flags(sec) & SEC_HAS_CONTENTS;
    return {};
}

// Octets of a section read at once; a longer variable is read whole.
constexpr size_t window_octets = size_t{1} << 16;

const DatadumpSectionFacts &facts_of(const DatadumpPlan &plan, const DatadumpVariable &v) {
    return plan.sections[v.section];
}

const char *name_of(const DatadumpBatch &batch, uint32_t k) {
    return batch.names.data() + batch.entries[k].name;
}

unsigned padding_of(const DatadumpSectionFacts &f) {
    return f.reported_opw - f.opw;
}

// Real octets of an uninitialised variable of raw stored octets: only whole
// stored words are known to hold padding.
uint32_t uninitialised_length(const DatadumpSectionFacts &f, uint32_t raw) {
    return raw - (raw / f.reported_opw) * padding_of(f);
}

// Section contents for a walk over the variables in listing order, read
// through two windows: the variables of a section come in address order, and
// those of the sections of one region interleave, so a window mostly serves
// many variables.  A section that cannot be read gives no octets.
class ContentsReader {
  public:
    ContentsReader(bfd *abfd, const DatadumpPlan &plan)
        : abfd(abfd), plan(plan), state(plan.sections.size(), untried) {}

    // The variable's stored octets; nullptr when its section cannot be read.
    const uint8_t *contents(const DatadumpVariable &v) {
        uint8_t &s = state[v.section];
        asection *sec = plan.by_index[v.section];
        if (s == untried)
            s = common::section_contents_in_file(sec) ? readable : unreadable;
        if (s == unreadable)
            return nullptr;
        for (Window &w : windows)
            if (w.section == v.section && v.offset >= w.start &&
                uint64_t{v.offset} + v.raw <= w.start + w.octets.size()) {
                w.used = ++clock;
                return w.octets.data() + (v.offset - w.start);
            }
        Window &w = windows[0].used <= windows[1].used ? windows[0] : windows[1];
        const uint64_t size = bfd_section_size(sec);
        const uint64_t n =
            std::min<uint64_t>(size - v.offset, std::max<uint64_t>(v.raw, window_octets));
        w.octets.resize(n);
        w.section = v.section;
        w.start = v.offset;
        w.used = ++clock;
        if (n > 0 && !bfd_get_section_contents(abfd, sec, w.octets.data(), v.offset, n)) {
            w.section = UINT32_MAX;
            s = unreadable;
            return nullptr;
        }
        return w.octets.data();
    }

  private:
    static constexpr uint8_t untried = 0, readable = 1, unreadable = 2;
    struct Window {
        uint32_t section = UINT32_MAX;
        uint64_t start = 0;
        uint64_t used = 0;
        std::vector<unsigned char> octets;
    };

    bfd *abfd;
    const DatadumpPlan &plan;
    std::vector<uint8_t> state; // by section index
    Window windows[2];
    uint64_t clock = 0;
};

// The real octets of an initialised variable: the stored octets with the
// padding of each word dropped (into `scratch` where there is padding).  n is
// 0 when the section cannot be read.
struct RealOctets {
    const uint8_t *data = nullptr;
    size_t n = 0;
};

RealOctets read_variable(ContentsReader &reader, const DatadumpPlan &plan,
                         const DatadumpVariable &v, bool big, std::vector<uint8_t> &scratch) {
    if (v.raw == 0)
        return {};
    const uint8_t *p = reader.contents(v);
    if (p == nullptr)
        return {};
    const DatadumpSectionFacts &f = facts_of(plan, v);
    const unsigned pad = padding_of(f);
    if (pad == 0)
        return {p, v.raw};
    if (scratch.size() < v.raw)
        scratch.resize(v.raw);
    uint8_t *q = scratch.data();
    const size_t skip = big ? pad : 0; // padding octets before the real ones
    size_t left = v.raw;
    for (; left >= f.reported_opw; left -= f.reported_opw, p += f.reported_opw, q += f.opw)
        memcpy(q, p + skip, f.opw);
    if (left > 0) { // a last stored word cut short
        const size_t before = std::min<size_t>(skip, left);
        const size_t take = std::min<size_t>(f.opw, left - before);
        memcpy(q, p + before, take);
        q += take;
    }
    return {scratch.data(), static_cast<size_t>(q - scratch.data())};
}

// Warns about each non-zero padding octet of the variable.
void check_padding(ContentsReader &reader, const DatadumpPlan &plan, const DatadumpVariable &v,
                   bool big) {
    const DatadumpSectionFacts &f = facts_of(plan, v);
    const unsigned pad = padding_of(f);
    if (!f.initialised || pad == 0 || v.raw == 0)
        return;
    const uint8_t *p = reader.contents(v);
    if (p == nullptr)
        return;
    const uint8_t *end = p + v.raw;
    // Where the padding of each stored word lies, and how much of it a last
    // word cut short still holds.
    const size_t at = big ? 0 : f.opw;
    // Mostly all zero: the whole words are looked at in one pass first.
    uint8_t any = 0;
    const uint8_t *whole_end = p + (v.raw / f.reported_opw) * f.reported_opw;
    for (const uint8_t *w = p + at; w < whole_end; w += f.reported_opw)
        for (unsigned k = 0; k < pad; ++k)
            any |= w[k];
    if (any == 0)
        p = whole_end;
    for (; p < end; p += std::min<size_t>(f.reported_opw, end - p)) {
        const size_t stored = std::min<size_t>(f.reported_opw, end - p);
        const uint8_t *q = p + std::min(at, stored);
        const uint8_t *q_end = p + std::min(at + pad, stored);
        for (const uint8_t *o = q; o < q_end; ++o)
            if (*o != 0) {
                DataDump::skip_expected_zeros(q, q_end, pad);
                break;
            }
    }
}

// A symbol the dump keeps, once its section is known to hold variables:
// named, and no region bound or local label.
bool named_variable(const char *name) {
    return name != nullptr && name[0] != '\0' && !DataDump::symbol_is_bad(name);
}

// A symbol of a file section that may name a variable.
bool variable_symbol(const CompactSymbolWalk &table, const CompactSymbol &sym, size_t nsections) {
    return !(sym.flags & (BSF_DEBUGGING | BSF_SECTION_SYM)) && table.in_file(sym) &&
           sym.section < nsections;
}

constexpr CompactAddressWindow every_address{0, uint64_t{1} << 32};

bool wants(const std::vector<CompactAddressWindow> &windows, uint32_t section) {
    return windows[section].lo < windows[section].hi;
}

// Where a batch is split inside a region: the region's addresses from lo to
// hi (inclusive) fall into `buckets` equal runs counted in the planning,
// each with the lowest address a kept symbol has in it.
struct RegionSplit {
    uint64_t lo = 0, span = 1; // span: hi - lo + 1
    uint32_t buckets = 0;
    size_t first = 0; // of the region's buckets in the plan's histogram

    uint32_t bucket(uint32_t addr) const {
        if (addr <= lo)
            return 0;
        return static_cast<uint32_t>(std::min<uint64_t>(buckets - 1, (addr - lo) * buckets / span));
    }
    // The lowest address of bucket b (b >= 1).
    uint32_t start(uint32_t b) const {
        return static_cast<uint32_t>(lo + (uint64_t{b} * span + buckets - 1) / buckets);
    }
};

// Step 1 of the plan, the variables: named symbols that are neither
// debugging nor section symbols, in allocated, non-private sections, code only
// on request.  BFD's shared absolute, common and undefined sections are not
// memory.  Once a section is known to hold one, its other symbols are counted
// unread: the counts bound the batches from above.
Status find_variables(bfd *abfd, bool with_code, DatadumpPlan &plan,
                      std::vector<size_t> &per_section) {
    const CompactSymbolWalk &table = *plan.symbols;
    std::vector<DatadumpSectionFacts> &sections = plan.sections;
    const size_t nsections = sections.size();
    std::vector<CompactAddressWindow> candidate(nsections);
    for (size_t s = 0; s < nsections; ++s)
        if (asection *sec = plan.by_index[s]) {
            const flagword flags = veltro_section_flags(sec);
            if ((flags & SEC_ALLOC) && !((flags & SEC_CODE) && !with_code) &&
                !(flags & SEC_PRIVATE))
                candidate[s] = every_address;
        }
    per_section.assign(nsections, 0);
    return table.walk(
        [&](const CompactSymbolPiece &piece) {
            for (const CompactSymbol &sym : piece.symbols) {
                if (!variable_symbol(table, sym, nsections) || !wants(candidate, sym.section))
                    continue;
                DatadumpSectionFacts &f = sections[sym.section];
                if (!f.known) {
                    if (!named_variable(piece.name(sym)))
                        continue;
                    if (Status learned = learn(abfd, table.section(sym), f); !learned)
                        return learned;
                }
                ++per_section[sym.section];
                // A kept symbol outside its section (see for_each_variable).
                const auto units = static_cast<int64_t>(sym.value);
                const uint64_t size = bfd_section_size(plan.by_index[sym.section]);
                if ((units < 0 || static_cast<uint64_t>(units) > size ||
                     static_cast<uint64_t>(units) * f.octets_per_unit > size) &&
                    named_variable(piece.name(sym)))
                    plan.outside = true;
            }
            return Status{};
        },
        candidate);
}

// Step 2: regions are ranked once over the sections; sections of one region
// name and number share a rank.  Fills `used` (the sections that hold
// variables, by rank) and the kept symbols of each rank.
void rank_regions(DatadumpPlan &plan, const std::vector<size_t> &per_section,
                  std::vector<uint32_t> &used, std::vector<size_t> &per_rank) {
    const std::vector<DatadumpSectionFacts> &sections = plan.sections;
    const auto nsections = static_cast<uint32_t>(sections.size());
    for (uint32_t s = 0; s < nsections; ++s)
        if (sections[s].known)
            used.push_back(s);
    auto region_less = [&sections](uint32_t a, uint32_t b) {
        const DatadumpSectionFacts &x = sections[a], &y = sections[b];
        if (int c = x.region_name.compare(y.region_name))
            return c < 0;
        return x.region_id < y.region_id;
    };
    std::sort(used.begin(), used.end(), region_less);
    plan.rank.assign(nsections, 0);
    for (size_t k = 0; k < used.size(); ++k) {
        const bool next = k > 0 && region_less(used[k - 1], used[k]);
        plan.rank[used[k]] = k == 0 ? 0 : plan.rank[used[k - 1]] + (next ? 1 : 0);
        if (k == 0 || next)
            per_rank.push_back(0);
        per_rank.back() += per_section[used[k]];
    }
}

// The regions too large for one batch, cut by address into runs, and per run
// the kept symbols it holds and the next place a kept symbol of its region
// holds at or after its start (UINT64_MAX: none).
struct RegionRuns {
    std::vector<RegionSplit> splits; // by rank; no buckets: not split
    std::vector<size_t> count;       // by run, over all split regions
    std::vector<uint64_t> next;      // by run
};

// Step 3: a region of more symbols than a batch holds is split by address:
// its address range, over its sections, is cut into equal runs whose symbols
// are counted in a second walk.
Status split_regions(const DatadumpPlan &plan, const std::vector<uint32_t> &used,
                     const std::vector<size_t> &per_rank, size_t batch_symbols, RegionRuns &runs) {
    const CompactSymbolWalk &table = *plan.symbols;
    const size_t nsections = plan.sections.size();
    std::vector<RegionSplit> &splits = runs.splits;
    splits.assign(per_rank.size(), RegionSplit());
    std::vector<CompactAddressWindow> split_section(nsections);
    size_t buckets = 0;
    for (uint32_t s : used) {
        const uint32_t r = plan.rank[s];
        if (per_rank[r] <= batch_symbols)
            continue;
        const asection *sec = plan.by_index[s];
        const uint64_t lo = std::min<uint64_t>(UINT32_MAX, bfd_section_vma(sec));
        const uint64_t hi = std::min<uint64_t>(
            UINT32_MAX, lo + bfd_section_size(sec) / plan.sections[s].octets_per_unit);
        RegionSplit &split = splits[r];
        if (split.buckets == 0) {
            split.buckets = static_cast<uint32_t>(
                std::min<size_t>(4096, 16 * ((per_rank[r] + batch_symbols - 1) / batch_symbols)));
            split.first = buckets;
            buckets += split.buckets;
            split.lo = lo;
            split.span = hi - lo + 1;
        } else {
            const uint64_t end = std::max(split.lo + split.span - 1, hi);
            split.lo = std::min(split.lo, lo);
            split.span = end - split.lo + 1;
        }
        split_section[s] = every_address;
    }
    runs.count.assign(buckets, 0);
    runs.next.assign(buckets, UINT64_MAX);
    if (buckets == 0)
        return {};
    std::vector<uint32_t> lowest(buckets, UINT32_MAX);
    std::vector<uint8_t> any(buckets);
    Status walked = table.walk(
        [&](const CompactSymbolPiece &piece) {
            for (const CompactSymbol &sym : piece.symbols)
                if (variable_symbol(table, sym, nsections) && wants(split_section, sym.section)) {
                    const RegionSplit &split = splits[plan.rank[sym.section]];
                    const auto addr = static_cast<uint32_t>(table.address(sym));
                    const size_t b = split.first + split.bucket(addr);
                    ++runs.count[b];
                    // Mostly met in address order: the name is read only
                    // for a lower address.
                    if ((!any[b] || addr < lowest[b]) && named_variable(piece.name(sym))) {
                        lowest[b] = addr;
                        any[b] = 1;
                    }
                }
            return Status{};
        },
        split_section);
    if (!walked)
        return walked;
    // The next place at or after each run: its own lowest, else the next
    // run's, within one region.
    for (uint32_t r = 0; r < splits.size(); ++r) {
        const uint64_t region = uint64_t{r} << 32;
        uint64_t next = UINT64_MAX;
        for (uint32_t b = splits[r].buckets; b-- > 0;) {
            const size_t at = splits[r].first + b;
            if (any[at])
                next = region | lowest[at];
            runs.next[at] = next;
        }
    }
    return {};
}

// Step 4, the batches: runs of the listing of at most batch_symbols symbols
// each, unless one run of a split region alone has more.  A batch that ends
// inside a region is given the next place a kept symbol of the region holds,
// which bounds its last variables.
void cut_batches(DatadumpPlan &plan, const std::vector<size_t> &per_rank, const RegionRuns &runs,
                 size_t batch_symbols) {
    size_t held = 0;
    auto add = [&](uint64_t spot, size_t count, uint64_t next) {
        if (count > 0 && held > 0 && held + count > batch_symbols) {
            plan.batch_kept.push_back(held);
            plan.batch_next.push_back(next);
            plan.batch_start.push_back(spot);
            held = 0;
        }
        held += count;
    };
    plan.batch_start.push_back(0);
    for (uint32_t r = 0; r < per_rank.size(); ++r) {
        const uint64_t region = uint64_t{r} << 32;
        const RegionSplit &split = runs.splits[r];
        if (split.buckets == 0) {
            add(region, per_rank[r], UINT64_MAX);
            continue;
        }
        for (uint32_t b = 0; b < split.buckets; ++b)
            add(b == 0 ? region : region | split.start(b), runs.count[split.first + b],
                runs.next[split.first + b]);
    }
    plan.batch_kept.push_back(held);
    plan.batch_next.push_back(UINT64_MAX);
}

// The sections that hold variables, the listing order of their regions and
// the batches: one walk over the symbol table, and one more to split the
// regions that have too many symbols for one batch.
Status make_plan(const ObjectFile &file, const DatadumpOptions &options, DatadumpPlan &plan) {
    bfd *abfd = file.handle();
    Expected<CompactSymbolWalk> opened = CompactSymbolWalk::open(abfd);
    if (!opened)
        return opened.error();
    plan.symbols = std::make_shared<const CompactSymbolWalk>(std::move(*opened));

    const size_t nsections = bfd_count_sections(abfd);
    plan.sections.assign(nsections, DatadumpSectionFacts());
    plan.by_index.assign(nsections, nullptr);
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
        if (sec->index < nsections)
            plan.by_index[sec->index] = sec;

    std::vector<size_t> per_section;
    if (Status found = find_variables(abfd, options.code, plan, per_section); !found)
        return found;
    std::vector<uint32_t> used;
    std::vector<size_t> per_rank;
    rank_regions(plan, per_section, used, per_rank);
    if (per_rank.empty())
        return {};
    const size_t batch_symbols = std::max<size_t>(1, options.batch_symbols);
    RegionRuns runs;
    if (Status split = split_regions(plan, used, per_rank, batch_symbols, runs); !split)
        return split;
    cut_batches(plan, per_rank, runs, batch_symbols);
    return {};
}

bool entry_less(const DatadumpEntry &a, const DatadumpEntry &b) {
    if (a.spot != b.spot)
        return a.spot < b.spot;
    return a.section != b.section ? a.section < b.section : a.index < b.index;
}

// Listing order: by spot, then section, then position in the symbol table.
// Entries come in table order, so a stable radix sort on the section and
// then the spot, over the octets that differ, gives that order in a few
// linear passes.  Positions are sorted rather than the entries, which are
// then moved into place along the permutation's cycles.
void sort_entries(DatadumpBatch &batch) {
    std::vector<DatadumpEntry> &v = batch.entries;
    if (std::is_sorted(v.begin(), v.end(), entry_less))
        return;
    uint64_t spots = 0;
    uint32_t sections = 0;
    for (const DatadumpEntry &e : v) {
        spots |= e.spot ^ v.front().spot;
        sections |= e.section ^ v.front().section;
    }
    const auto n = static_cast<uint32_t>(v.size());
    std::vector<uint32_t> &order = batch.order, &next = batch.order_next;
    for (std::vector<uint32_t> *o : {&order, &next})
        if (o->capacity() < n) {
            *o = std::vector<uint32_t>();
            o->reserve(n); // exactly: no growth by doubling
        }
    order.resize(n);
    next.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    auto pass = [&](auto digit) {
        size_t at[257] = {};
        for (uint32_t i : order)
            ++at[digit(v[i]) + 1];
        for (size_t d = 1; d < 257; ++d)
            at[d] += at[d - 1];
        for (uint32_t i : order)
            next[at[digit(v[i])]++] = i;
        order.swap(next);
    };
    for (unsigned shift = 0; shift < 32; shift += 8)
        if ((sections >> shift) & 0xFF)
            pass([shift](const DatadumpEntry &e) { return (e.section >> shift) & 0xFF; });
    for (unsigned shift = 0; shift < 64; shift += 8)
        if ((spots >> shift) & 0xFF)
            pass([shift](const DatadumpEntry &e) { return (e.spot >> shift) & 0xFF; });
    // Entry i of the listing is v[order[i]]: each cycle is followed once.
    constexpr uint32_t placed = UINT32_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (order[i] == placed)
            continue;
        const DatadumpEntry first = v[i];
        uint32_t j = i;
        for (;;) {
            const uint32_t from = order[j];
            order[j] = placed;
            if (from == i) {
                v[j] = first;
                break;
            }
            v[j] = v[from];
            j = from;
        }
    }
}

// The kept symbols of batch k in listing order, with their names when
// `names` is set.
Status make_batch(const DatadumpPlan &plan, size_t k, DatadumpBatch &batch, bool names) {
    const uint64_t lo = plan.batch_start[k];
    const uint64_t hi = k + 1 < plan.batch_start.size() ? plan.batch_start[k + 1] : UINT64_MAX;
    const CompactSymbolWalk &table = *plan.symbols;
    const std::vector<DatadumpSectionFacts> &sections = plan.sections;
    const size_t nsections = sections.size();
    // The batch's addresses in each section of its regions.
    std::vector<CompactAddressWindow> wanted(nsections);
    for (size_t s = 0; s < nsections; ++s) {
        const uint64_t rank = uint64_t{plan.rank[s]} << 32;
        if (!sections[s].known || rank + (uint64_t{1} << 32) <= lo || rank >= hi)
            continue;
        wanted[s].lo = std::max(lo, rank) - rank;
        wanted[s].hi = std::min(hi - rank, uint64_t{1} << 32);
    }

    batch.entries.clear();
    batch.names.clear();
    batch.next_spot = plan.batch_next[k];
    batch.entries.reserve(plan.batch_kept[k]);
    Status walked = table.walk(
        [&](const CompactSymbolPiece &piece) {
            for (size_t i = 0; i < piece.symbols.size(); ++i) {
                const CompactSymbol &sym = piece.symbols[i];
                if (!variable_symbol(table, sym, nsections) || !wants(wanted, sym.section))
                    continue;
                const uint64_t spot = uint64_t{plan.rank[sym.section]} << 32 |
                                      static_cast<uint32_t>(table.address(sym));
                if (spot < lo || spot >= hi)
                    continue;
                const char *name = piece.name(sym);
                if (!named_variable(name))
                    continue;
                uint32_t at = 0;
                if (names) {
                    at = static_cast<uint32_t>(batch.names.size());
                    batch.names.insert(batch.names.end(), name, name + strlen(name) + 1);
                }
                batch.entries.push_back(
                    {spot, sym.value, sym.section, static_cast<uint32_t>(piece.position(i)), at});
            }
            return Status{};
        },
        wanted);
    if (!walked)
        return walked;
    sort_entries(batch);
    return {};
}

// Calls visit(variable) for the variables of a batch in listing order:
// entries of one address, region and section name one variable.  An entry
// of the same address and region in another section (a region spread over
// sections) stays a variable of its own.  A symbol outside its section ends
// the batch with an error after the variables before it.
template <class Visit>
Status for_each_variable(const DatadumpPlan &plan, const DatadumpBatch &batch, Visit visit) {
    const std::vector<DatadumpEntry> &e = batch.entries;
    // The entries from e[i] up to spot_end share its region and address; the
    // next variable of the region at a higher address, the first after them,
    // bounds each of those variables.
    size_t spot_end = 0;
    for (size_t i = 0; i < e.size();) {
        if (i >= spot_end)
            for (spot_end = i + 1; spot_end < e.size() && e[spot_end].spot == e[i].spot;)
                ++spot_end;
        size_t j = i + 1;
        while (j < spot_end && e[j].section == e[i].section)
            ++j;

        const uint32_t index = e[i].section;
        const asection *sec = plan.by_index[index];
        const DatadumpSectionFacts &f = plan.sections[index];
        const uint64_t size = bfd_section_size(sec);
        const uint64_t unit = f.octets_per_unit;
        // BFD keeps symbol values relative to their section, negative for a
        // symbol below the section's start.  All symbols of a group share it.
        const int64_t units = static_cast<int64_t>(e[i].value);
        const uint64_t offset = static_cast<uint64_t>(units) * unit; // wraps only for the message
        if (units < 0 || static_cast<uint64_t>(units) > size || offset > size)
            return Error::format(
                "error: found corrupt elf. symbol `%s' in section `%s' of size %lX "
                "octets has offset %ld",
                batch.names.data() + e[i].name, bfd_section_name(sec),
                static_cast<unsigned long>(size), static_cast<long>(offset));
        // Nothing outside the variable's own section is read: when the next
        // variable of the region lies in another section further on, the
        // variable ends with its section.
        uint64_t raw = size - offset;
        const uint64_t next = spot_end < e.size() ? e[spot_end].spot : batch.next_spot;
        const auto addr = static_cast<uint32_t>(e[i].spot);
        if (next != UINT64_MAX && next >> 32 == e[i].spot >> 32)
            raw = std::min(raw, uint64_t{static_cast<uint32_t>(next) - addr} * unit);

        DatadumpVariable v;
        v.first = static_cast<uint32_t>(i);
        v.symbols = static_cast<uint32_t>(j - i);
        v.addr = addr;
        v.raw = static_cast<uint32_t>(raw);
        v.section = index;
        v.offset = static_cast<uint32_t>(offset);
        visit(v);
        i = j;
    }
    return {};
}

// One word (or the shorter last piece) as hex, most significant octet first.
void put_hex_word(DatadumpSink &out, const uint8_t *p, size_t n, Endianness e) {
    char buf[2 * OctetString::inline_capacity];
    while (n > 0) {
        // Pieces wider than the buffer only occur with degenerate geometry.
        size_t k = std::min(n, OctetString::inline_capacity);
        for (size_t i = 0; i < k; ++i)
            hex::put_octet(buf + 2 * i, e == ENDIAN_BIG ? p[i] : p[n - 1 - i]);
        out.put(std::string_view(buf, 2 * k));
        if (e == ENDIAN_BIG)
            p += k;
        n -= k;
    }
}

void put_ascii(DatadumpSink &out, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out.put(p[i] >= 0x20 && p[i] <= 0x7E ? static_cast<char>(p[i]) : '.');
}

} // namespace

// ---------------------------------------------------------------------------
// Output buffer.

void DatadumpSink::spaces(size_t n) {
    constexpr size_t piece = 4096;
    while (n > 0) {
        size_t k = file ? std::min(n, piece) : n;
        text.append(k, ' ');
        n -= k;
        if (text.size() >= flush_size)
            flush();
    }
}

void DatadumpSink::flush() {
    if (file && !text.empty()) {
        fwrite(text.data(), 1, text.size(), file);
        text.clear();
    }
}

// ---------------------------------------------------------------------------
// Gathering.

bool DataDump::symbol_is_bad(const char *name) {
    const std::string_view n(name);
    if (n.starts_with(".L0"))
        return true;
    // Tested for every symbol of a data section: the suffixes' last letters
    // turn most names away at once.
    if (n.empty() || (n.back() != 'e' && n.back() != 't'))
        return false;
    return n.ends_with(".__Base") || n.ends_with(".__Size") || n.ends_with(".__Limit");
}

void DataDump::skip_expected_zeros(const uint8_t *&p, const uint8_t *end, unsigned n) {
    for (; n > 0 && p < end; --n, ++p)
        if (*p != 0)
            errors::non_fatal("warning: found corrupt data. Expected zero byte, found `%02X'. "
                              "Ignoring and continuing.\n",
                              *p);
}

bool DataDump::sort_datadump_symbol_info_by_region(const DatadumpSymbolInfo &a,
                                                   const DatadumpSymbolInfo &b) {
    if (int c = a.region_name.compare(b.region_name))
        return c < 0;
    if (!(a.region_id == b.region_id))
        return a.region_id < b.region_id;
    if (a.addr != b.addr)
        return a.addr < b.addr;
    return a.section < b.section;
}

namespace {

// Makes batch k and checks the padding of its variables, as the listing
// will have them, before anything is listed.  Names are kept only for a
// batch held until it is printed.  A symbol outside its section ends the
// dump after the warnings of the variables before it.
Status check_batch(bfd *abfd, const DatadumpPlan &plan, size_t k, DatadumpBatch &batch, bool names,
                   ContentsReader &reader) {
    if (Status made = make_batch(plan, k, batch, names); !made)
        return made;
    const bool big = bfd_big_endian(abfd);
    Status checked = for_each_variable(
        plan, batch, [&](const DatadumpVariable &v) { check_padding(reader, plan, v, big); });
    if (checked || names)
        return checked;
    // The message names the symbol: the batch is made again with its names.
    if (Status made = make_batch(plan, k, batch, true); !made)
        return made;
    return for_each_variable(plan, batch, [](const DatadumpVariable &) {});
}

// Batch k for printing: the one kept from gathering, or made again.
Status batch_for_printing(const DatadumpPlan &plan, size_t k, DatadumpBatch &batch,
                          const DatadumpBatch *&out) {
    if (plan.only) {
        out = plan.only.get();
        return {};
    }
    out = &batch;
    return make_batch(plan, k, batch, true);
}

} // namespace

namespace {

// True when no variable of section s can have non-zero padding: every
// padding octet of the section is zero, and its variables start on whole
// stored words, so the octets check_padding looks at are among them.
bool padding_all_zero(bfd *abfd, const DatadumpPlan &plan, uint32_t s) {
    const DatadumpSectionFacts &f = plan.sections[s];
    const unsigned pad = padding_of(f);
    if (!f.initialised || pad == 0)
        return true;
    asection *sec = plan.by_index[s];
    if (f.octets_per_unit % f.reported_opw != 0 || !common::section_contents_in_file(sec))
        return false;
    const size_t at = bfd_big_endian(abfd) ? 0 : f.opw;
    const uint64_t size = bfd_section_size(sec);
    const uint64_t step = window_octets / f.reported_opw * f.reported_opw;
    std::vector<uint8_t> octets;
    uint8_t any = 0;
    for (uint64_t from = 0; from < size && any == 0; from += step) {
        const uint64_t n = std::min(step, size - from);
        octets.resize(n);
        if (!bfd_get_section_contents(abfd, sec, octets.data(), from, n))
            return false;
        for (uint64_t w = 0; w < n; w += f.reported_opw)
            for (uint64_t k = w + at; k < std::min(n, w + at + pad); ++k)
                any |= octets[k];
    }
    return any == 0;
}

} // namespace

Status DataDump::gather() {
    auto made = std::make_shared<DatadumpPlan>();
    if (Status planned = make_plan(file, options, *made); !planned)
        return planned;
    // The padding warnings and a symbol outside its section come before the
    // listing.  Where the plan shows there can be none, nothing is checked;
    // otherwise each batch is made once here for them, and again when it is
    // printed, unless there is only one.
    bool quiet = !made->outside;
    for (uint32_t s = 0; quiet && s < made->sections.size(); ++s)
        quiet = !made->sections[s].known || padding_all_zero(abfd, *made, s);
    if (quiet && made->batch_start.size() > 1) {
        plan = std::move(made);
        return {};
    }
    const bool one = made->batch_start.size() == 1;
    auto batch = std::make_shared<DatadumpBatch>();
    ContentsReader reader(abfd, *made);
    for (size_t k = 0; k < made->batch_start.size(); ++k)
        if (Status checked = check_batch(abfd, *made, k, *batch, one, reader); !checked)
            return checked;
    if (one)
        made->only = std::move(batch);
    plan = std::move(made);
    return {};
}

// ---------------------------------------------------------------------------
// Text.

void DataDump::format_words(DatadumpSink &out, const uint8_t *d, size_t n, Endianness e,
                            unsigned opw, const DatadumpLayout &layout) {
    const size_t w = std::max(1u, opw);
    // The option registry refuses widths below 1; a caller that bypasses it
    // still gets one word per line rather than a division by zero.
    const size_t per_line = w * static_cast<size_t>(std::max<int32_t>(1, layout.words_per_line));

    if (!layout.elide && !layout.ascii) {
        // Full lines of words and a last line of what is left, each word
        // (or last, shorter piece) followed by a blank.
        for (size_t pos = 0; pos < n;) {
            const size_t line_end = std::min(n, pos + per_line);
            const size_t pieces = (line_end - pos + w - 1) / w;
            char *o = out.append_raw(8 + 2 * (line_end - pos) + pieces + 1);
            o = std::fill_n(o, 8, ' ');
            for (; pos < line_end; pos += w) {
                o = hex::put_word(o, d + pos, std::min(w, line_end - pos), e == ENDIAN_BIG);
                *o++ = ' ';
            }
            *o = '\n';
        }
        return;
    }

    size_t pos = 0, col = 0, line_start = 0;
    // Whole words [pos, run_end) are all equal to the word at pos; kept across
    // words so that a long run shorter than elide_min is compared only once.
    size_t run_end = 0;
    while (pos < n) {
        if (col == 0) {
            out.spaces(8);
            line_start = pos;
        }
        size_t elided = 0;
        if (layout.elide) {
            if (pos >= run_end) {
                run_end = pos + w;
                if (run_end <= n)
                    while (run_end + w <= n && memcmp(d + run_end, d + pos, w) == 0)
                        run_end += w;
            }
            size_t count = (run_end - pos) / w - 1;
            if (static_cast<int64_t>(count) >= layout.elide_min)
                elided = w * count;
        }
        put_hex_word(out, d + pos, std::min(w, n - pos), e);
        out.put(' ');
        col += w;
        const size_t next = pos + w;
        // A shorter last piece (a variable that ends inside a word) ends the line.
        if (elided == 0 && col % per_line != 0 && next < n) {
            pos = next;
            continue;
        }
        const bool short_line = col % per_line != 0;
        if (elided > 0 && layout.ascii && short_line)
            out.put("  ....   ");
        if (layout.ascii) {
            out.spaces(3 * (per_line - col - (elided > 0 && short_line ? 1 : 0)) + 7);
            put_ascii(out, d + line_start, std::min(next, n) - line_start);
        }
        if (elided > 0) {
            // The test is on the position in the data, not on the column.
            if (next % per_line != 0) {
                out.put(" ..  ");
            } else {
                out.put("\n  ....  ");
                out.spaces(3 * per_line + 3);
                out.put(" .. ");
            }
        }
        out.put('\n');
        col = 0;
        pos = next + elided;
    }
}

Status DataDump::dump_text() const {
    const DatadumpLayout &layout = options.layout;
    const Endianness endian = bfd_big_endian(abfd) ? ENDIAN_BIG : ENDIAN_LITTLE;

    std::vector<uint8_t> scratch;
    DatadumpSink out(stdout);
    const std::string *previous_region = nullptr;
    // Address digits by the variant's address width, looked up once; where
    // the width is unknown, common::format_address reports it per address.
    const VelArchInfo *arch = veltro_get_variant(abfd).arch;
    const int width = arch ? arch->address_width : 0;
    const unsigned digits = width == 16 ? 4 : width == 24 ? 6 : width == 32 ? 8 : 0;
    char address[common::ADDRESS_BUFFER_SIZE];
    char line[16];
    DatadumpBatch made;
    ContentsReader reader(abfd, *plan);
    auto print = [&](const DatadumpBatch &batch, const DatadumpVariable &v) {
        const DatadumpSectionFacts &f = facts_of(*plan, v);
        // Every variable without a region name gets a banner of its own.
        // Variables of one section share the name without comparing it.
        if (previous_region == nullptr || previous_region->empty() ||
            (previous_region != &f.region_name && *previous_region != f.region_name)) {
            out.put('\n');
            out.flush();
            common::print_region_banner(f.region_name);
        }
        previous_region = &f.region_name;

        std::string_view shown;
        if (digits > 0) {
            shown = std::string_view(
                address, static_cast<size_t>(hex::put_address(address, v.addr, digits) - address));
        } else {
            common::format_address(address, v.addr, abfd);
            shown = address;
        }
        for (uint32_t k = 0; k < v.symbols; ++k) {
            out.put(shown);
            out.put('\t');
            out.put(name_of(batch, v.first + k));
            out.put('\n');
        }
        if (!f.initialised) {
            // What "0x%04X" gives: at least four digits.
            const uint32_t len = uninitialised_length(f, v.raw);
            const unsigned len_digits = len > 0xFFFFFFF  ? 8
                                        : len > 0xFFFFFF ? 7
                                        : len > 0xFFFFF  ? 6
                                        : len > 0xFFFF   ? 5
                                                         : 4;
            char *o = line;
            for (int shift = 4 * static_cast<int>(len_digits - 1); shift >= 0; shift -= 4)
                *o++ = hex::digits[(len >> shift) & 0xF];
            out.put("\t-------- [0x");
            out.put(std::string_view(line, static_cast<size_t>(o - line)));
            out.put(" octets]\n\n");
        } else {
            const RealOctets data = read_variable(reader, *plan, v, endian == ENDIAN_BIG, scratch);
            format_words(out, data.data, data.n, endian, f.opw, layout);
            out.put('\n');
        }
    };
    for (size_t b = 0; b < plan->batch_start.size(); ++b) {
        const DatadumpBatch *batch = nullptr;
        Status listed = batch_for_printing(*plan, b, made, batch);
        if (listed)
            listed = for_each_variable(*plan, *batch,
                                       [&](const DatadumpVariable &v) { print(*batch, v); });
        if (!listed) {
            out.flush();
            return listed;
        }
    }
    out.flush();
    return {};
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

// The member's value, described from the plan when the document is written,
// the contents read again each time it is described.  One member per region
// name holding its variables in listing order.  Variables are sorted by
// region name, so each name is one run.  Variables without a region name
// each start a run in the text listing; an object cannot hold one name
// twice, so here they share one member.
class DatadumpJson : public json::Producer {
  public:
    DatadumpJson(bfd *abfd, std::shared_ptr<const DatadumpPlan> plan)
        : abfd(abfd), plan(std::move(plan)) {}

    void produce(json::Sink &sink) const override {
        const Endianness endian = bfd_big_endian(abfd) ? ENDIAN_BIG : ENDIAN_LITTLE;
        std::vector<uint8_t> scratch;
        std::string hex;
        const std::string *region = nullptr;
        sink.begin_object();
        DatadumpBatch made;
        ContentsReader reader(abfd, *plan);
        auto describe = [&](const DatadumpBatch &batch, const DatadumpVariable &v) {
            const DatadumpSectionFacts &f = facts_of(*plan, v);
            if (region == nullptr || *region != f.region_name) {
                if (region != nullptr)
                    sink.end_array();
                region = &f.region_name;
                sink.name(*region);
                sink.begin_array();
            }
            sink.begin_object();
            sink.name("symbols");
            sink.begin_array();
            for (uint32_t k = 0; k < v.symbols; ++k)
                sink.put_string(name_of(batch, v.first + k));
            sink.end_array();
            sink.name("address");
            sink.put_number(v.addr);
            sink.name("initialised");
            sink.put_boolean(f.initialised);
            RealOctets data;
            if (f.initialised)
                data = read_variable(reader, *plan, v, endian == ENDIAN_BIG, scratch);
            sink.name("length");
            sink.put_number(f.initialised ? static_cast<unsigned>(data.n)
                                          : static_cast<unsigned>(uninitialised_length(f, v.raw)));
            // Words of opw octets, each most significant octet first, no
            // separators.
            hex.resize(2 * data.n);
            const size_t w = f.opw;
            char *out = hex.data();
            for (size_t pos = 0; pos < data.n; pos += w)
                out = hex::put_word(out, data.data + pos, std::min(w, data.n - pos),
                                    endian == ENDIAN_BIG);
            sink.name("data");
            sink.put_string(hex);
            sink.name("location");
            sink.put_null();
            sink.end_object();
        };
        // The batches were all made once when the command gathered; one
        // that cannot be made again (the file changed) ends the member.
        for (size_t b = 0; b < plan->batch_start.size(); ++b) {
            const DatadumpBatch *batch = nullptr;
            if (!batch_for_printing(*plan, b, made, batch) ||
                !for_each_variable(*plan, *batch,
                                   [&](const DatadumpVariable &v) { describe(*batch, v); }))
                break;
        }
        if (region != nullptr)
            sink.end_array();
        sink.end_object();
    }

  private:
    bfd *abfd; // open until the document is written
    std::shared_ptr<const DatadumpPlan> plan;
};

} // namespace

json::Object::Member DataDump::dump_json() const {
    return json::Object::Member("datadump",
                                json::Generated(std::make_shared<DatadumpJson>(abfd, plan)));
}

// ---------------------------------------------------------------------------
// The whole layout, for library callers.

Expected<DatadumpModel> gather_datadump(const ObjectFile &file, const DatadumpOptions &options,
                                        Diagnostics &) {
    bfd *abfd = file.handle();
    DatadumpPlan plan;
    if (Status planned = make_plan(file, options, plan); !planned)
        return planned.error();
    const Endianness endian = bfd_big_endian(abfd) ? ENDIAN_BIG : ENDIAN_LITTLE;
    DatadumpModel model;
    std::vector<uint8_t> scratch;
    DatadumpBatch batch;
    ContentsReader reader(abfd, plan);
    for (size_t b = 0; b < plan.batch_start.size(); ++b) {
        Status made = make_batch(plan, b, batch, true);
        if (made)
            made = for_each_variable(plan, batch, [&](const DatadumpVariable &v) {
                check_padding(reader, plan, v, endian == ENDIAN_BIG);
                const DatadumpSectionFacts &f = facts_of(plan, v);
                DatadumpSymbolInfo &r = model.symbols.emplace_back(endian);
                for (uint32_t k = 0; k < v.symbols; ++k)
                    r.names.emplace_back(name_of(batch, v.first + k));
                r.section = v.section;
                r.region_id = f.region_id;
                r.addr = v.addr;
                r.initialised = f.initialised;
                r.reported_opw = f.reported_opw;
                r.opw = f.opw;
                if (f.initialised) {
                    const RealOctets data =
                        read_variable(reader, plan, v, endian == ENDIAN_BIG, scratch);
                    if (data.n > 0)
                        r.data.append(data.data, data.n);
                    r.len = static_cast<unsigned>(data.n);
                } else {
                    r.len = uninitialised_length(f, v.raw);
                }
            });
        if (!made)
            return made.error();
    }
    // The records point into the model's arrays, which a move keeps in place.
    model.sections = std::move(plan.sections);
    for (DatadumpSymbolInfo &r : model.symbols)
        r.region_name = model.sections[r.section].region_name;
    assert(std::is_sorted(model.symbols.begin(), model.symbols.end(),
                          DataDump::sort_datadump_symbol_info_by_region));
    return model;
}

} // namespace sextant
