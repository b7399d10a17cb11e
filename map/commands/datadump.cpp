// The `datadump` command: static variables from the symbol table, grouped by
// storage, ordered by region and address, with their initial contents read
// from the file and the padding of narrow DSP words dropped.
//
// Word geometry: on the 24-bit data memories each word is stored in 4 octets
// of the file (reported_opw) of which 3 are real (opw); the padding octet is
// the most significant one, so it comes first in a big-endian file and last
// in a little-endian one.
#include "map/commands/datadump.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "base/hex.h"
#include "dsp/veltro_elf.h"
#include "map/support/errors.h"

namespace {

sextant::Status learn(bfd *abfd, asection *sec, DataDump::section_facts &f) {
    f.known = true;
    sextant::Expected<std::string> region =
        Common::demangle_section_name(bfd_section_name(sec), f.region_id);
    if (!region)
        return region.error();
    f.region_name = std::move(*region);
    f.opw = std::max(1u, Common::octets_per_word(abfd, sec));
    f.reported_opw = std::max(1u, Common::reported_octets_per_word(abfd, sec));
    // Symbol values count the section's own address units: on versions with
    // octet-addressed program memory a code section has 1 octet per unit
    // where data sections have 4.
    f.octets_per_unit = std::max(1u, veltro_octets_per_byte(sec));
    f.initialised = veltro_section_flags(sec) & SEC_HAS_CONTENTS;
    return {};
}

// A kept symbol with its sort key: the region's rank in listing order stands
// for (region name, region number), so that sorting compares integers only.
struct candidate {
    uint32_t region;
    uint32_t addr;
    uint32_t section;
    uint32_t order; // position in the symbol table
    asymbol *sym;
};

const asection *section_of(const datadump_symbol_info &r) {
    return r.syms.front()->section;
}

// One word (or the shorter last piece) as hex, most significant octet first.
void put_hex_word(datadump_sink &out, const uint8_t *p, size_t n, endianess e) {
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

void put_ascii(datadump_sink &out, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out.put(p[i] >= 0x20 && p[i] <= 0x7E ? static_cast<char>(p[i]) : '.');
}

} // namespace

// ---------------------------------------------------------------------------
// Output buffer.

void datadump_sink::spaces(size_t n) {
    constexpr size_t piece = 4096;
    while (n > 0) {
        size_t k = file ? std::min(n, piece) : n;
        text.append(k, ' ');
        n -= k;
        if (text.size() >= flush_size)
            flush();
    }
}

void datadump_sink::flush() {
    if (file && !text.empty()) {
        fwrite(text.data(), 1, text.size(), file);
        text.clear();
    }
}

// ---------------------------------------------------------------------------
// Gathering.

bool DataDump::symbol_is_bad(const asymbol *sym) {
    const char *name = bfd_asymbol_name(sym);
    return Common::string_has_suffix(name, ".__Base") ||
           Common::string_has_suffix(name, ".__Size") ||
           Common::string_has_suffix(name, ".__Limit") || Common::string_has_prefix(name, ".L0");
}

void DataDump::skip_expected_zeros(const uint8_t *&p, const uint8_t *end, unsigned n) {
    for (; n > 0 && p < end; --n, ++p)
        if (*p != 0)
            Errors::non_fatal("warning: found corrupt data. Expected zero byte, found `%02X'. "
                              "Ignoring and continuing.\n",
                              *p);
}

bool DataDump::sort_datadump_symbol_info_by_region(const datadump_symbol_info &a,
                                                   const datadump_symbol_info &b) {
    if (int c = a.region_name.compare(b.region_name))
        return c < 0;
    if (!(a.region_id == b.region_id))
        return a.region_id < b.region_id;
    if (a.addr != b.addr)
        return a.addr < b.addr;
    return section_of(a)->index < section_of(b)->index;
}

sextant::Status DataDump::gather() {
    long count = 0;
    sextant::Expected<asymbol **> slurped = Common::slurp_symtab(abfd, count);
    if (!slurped)
        return slurped.error();
    std::unique_ptr<asymbol *[]> table(*slurped);
    count = table ? Common::remove_useless_symbols(table.get(), count) : 0;

    const bool with_code = options.code;
    const endianess endian = bfd_big_endian(abfd) ? ENDIAN_BIG : ENDIAN_LITTLE;
    model = datadump_model();
    std::vector<section_facts> &sections = model.sections;
    std::vector<asymbol *> &grouped = model.grouped;
    std::vector<datadump_symbol_info> &symsvec = model.symbols;
    sections.assign(bfd_count_sections(abfd), section_facts());

    // 1. The variables: allocated, non-private sections, code only on request.
    // BFD's shared absolute, common and undefined sections are not memory.
    std::vector<candidate> cands;
    cands.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        asymbol *sym = table[i];
        asection *sec = sym->section;
        if (sec == nullptr || sec->owner != abfd || sec->index >= sections.size())
            continue;
        flagword flags = veltro_section_flags(sec);
        if (!(flags & SEC_ALLOC) || ((flags & SEC_CODE) && !with_code) || (flags & SEC_PRIVATE) ||
            symbol_is_bad(sym))
            continue;
        section_facts &f = sections[sec->index];
        if (!f.known)
            if (sextant::Status learned = learn(abfd, sec, f); !learned)
                return learned;
        cands.push_back({0, static_cast<uint32_t>(bfd_section_vma(sec) + sym->value), sec->index,
                         static_cast<uint32_t>(i), sym});
    }
    table.reset();

    // 2. Order by region and address.  Regions are ranked once over the
    // sections; sections of one region name and number share a rank.
    std::vector<uint32_t> used;
    for (uint32_t s = 0; s < sections.size(); ++s)
        if (sections[s].known)
            used.push_back(s);
    auto region_less = [&sections](uint32_t a, uint32_t b) {
        const section_facts &x = sections[a], &y = sections[b];
        if (int c = x.region_name.compare(y.region_name))
            return c < 0;
        return x.region_id < y.region_id;
    };
    std::sort(used.begin(), used.end(), region_less);
    std::vector<uint32_t> rank(sections.size());
    for (size_t k = 0; k < used.size(); ++k)
        rank[used[k]] =
            k == 0 ? 0 : rank[used[k - 1]] + (region_less(used[k - 1], used[k]) ? 1 : 0);
    for (candidate &c : cands)
        c.region = rank[c.section];
    // Equal keys: the records of one section side by side for grouping, and
    // the symbol table's order within a group.
    std::sort(cands.begin(), cands.end(), [](const candidate &a, const candidate &b) {
        if (a.region != b.region)
            return a.region < b.region;
        if (a.addr != b.addr)
            return a.addr < b.addr;
        if (a.section != b.section)
            return a.section < b.section;
        return a.order < b.order;
    });

    // 3a. Symbols of one address, region and section name one variable.  A
    // record of the same address and region in another section (a region
    // spread over sections) stays a variable of its own.
    auto same_storage = [](const candidate &a, const candidate &b) {
        return a.region == b.region && a.addr == b.addr && a.section == b.section;
    };
    size_t groups = 0;
    for (size_t i = 0; i < cands.size(); ++i)
        groups += i == 0 || !same_storage(cands[i - 1], cands[i]);
    grouped.reserve(cands.size()); // never reallocated: records point into it
    symsvec.reserve(groups);
    for (size_t i = 0; i < cands.size();) {
        const size_t first = grouped.size();
        size_t j = i;
        for (; j < cands.size() && same_storage(cands[i], cands[j]); ++j)
            grouped.push_back(cands[j].sym);
        const section_facts &f = sections[cands[i].section];
        datadump_symbol_info &r = symsvec.emplace_back(endian);
        r.syms = std::span<asymbol *const>(grouped.data() + first, j - i);
        r.region_name = f.region_name;
        r.region_id = f.region_id;
        r.addr = cands[i].addr;
        r.initialised = f.initialised;
        r.reported_opw = f.reported_opw;
        r.opw = f.opw;
        r.region_rank = cands[i].region;
        i = j;
    }
    assert(std::is_sorted(symsvec.begin(), symsvec.end(), sort_datadump_symbol_info_by_region));
    cands = std::vector<candidate>();

    // The next variable of the same region at a higher address bounds each
    // variable; records at the same address in other sections do not.
    const size_t n = symsvec.size();
    std::vector<size_t> next_higher(n);
    for (size_t i = n; i-- > 0;) {
        bool same_spot = i + 1 < n && symsvec[i + 1].addr == symsvec[i].addr &&
                         symsvec[i + 1].region_rank == symsvec[i].region_rank;
        next_higher[i] = same_spot ? next_higher[i + 1] : i + 1;
    }

    // Section contents, read once each on first use.
    std::vector<std::vector<unsigned char>> contents(sections.size());
    std::vector<uint8_t> read_state(sections.size(), 0); // 0 untried, 1 read, 2 unreadable

    // 3b. Lengths and contents.
    for (size_t i = 0; i < n; ++i) {
        datadump_symbol_info &r = symsvec[i];
        asection *sec = r.syms.front()->section;
        const section_facts &f = sections[sec->index];
        const uint64_t size = bfd_section_size(sec);
        const uint64_t unit = f.octets_per_unit;
        // BFD keeps symbol values relative to their section, negative for a
        // symbol below the section's start.  All symbols of a group share it.
        const int64_t units = static_cast<int64_t>(r.syms.front()->value);
        const uint64_t offset = static_cast<uint64_t>(units) * unit; // wraps only for the message
        if (units < 0 || static_cast<uint64_t>(units) > size || offset > size)
            return sextant::Error::format(
                "error: found corrupt elf. symbol `%s' in section `%s' of size %lX "
                "octets has offset %ld",
                bfd_asymbol_name(r.syms.front()), bfd_section_name(sec),
                static_cast<unsigned long>(size), static_cast<long>(offset));
        // Nothing outside the variable's own section is read: when the next
        // variable of the region lies in another section further on, the
        // variable ends with its section.
        uint64_t raw = size - offset;
        size_t nh = next_higher[i];
        if (nh < n && symsvec[nh].region_rank == r.region_rank)
            raw = std::min(raw, uint64_t{symsvec[nh].addr - r.addr} * unit);

        // Padding octets per stored word.  The architecture tables never store
        // a word in fewer octets than it has; should a section claim so, it
        // has no padding and its stored units are printed as its words.
        if (r.reported_opw < r.opw)
            r.opw = r.reported_opw;
        const unsigned pad = r.reported_opw - r.opw;

        if (!r.initialised) {
            r.len = static_cast<unsigned>(raw - (raw / r.reported_opw) * pad);
            continue;
        }
        std::vector<unsigned char> &bytes = contents[sec->index];
        if (read_state[sec->index] == 0)
            read_state[sec->index] = Common::read_section_contents(abfd, sec, bytes) ? 1 : 2;
        // Contents that cannot be read leave the variable empty, unreported.
        if (read_state[sec->index] == 1 && raw > 0) {
            const uint8_t *p = bytes.data() + offset;
            const uint8_t *end = p + raw;
            if (pad == 0) {
                r.data.append(p, raw);
            } else {
                r.data.reserve(raw - (raw / r.reported_opw) * pad);
                const bool big = r.data.word_endianess() == ENDIAN_BIG;
                while (p < end) {
                    if (big)
                        skip_expected_zeros(p, end, pad);
                    size_t take = std::min<size_t>(r.opw, static_cast<size_t>(end - p));
                    r.data.append(p, take);
                    p += take;
                    if (!big)
                        skip_expected_zeros(p, end, pad);
                }
            }
        }
        r.len = static_cast<unsigned>(r.data.size());
    }
    return {};
}

// ---------------------------------------------------------------------------
// Text.

void DataDump::format_words(datadump_sink &out, const OctetString &data, unsigned opw,
                            const datadump_layout &layout) {
    const size_t w = std::max(1u, opw);
    // The option registry refuses widths below 1; a caller that bypasses it
    // still gets one word per line rather than a division by zero.
    const size_t per_line = w * static_cast<size_t>(std::max<int32_t>(1, layout.words_per_line));
    const size_t n = data.size();
    const uint8_t *d = data.data();
    const endianess e = data.word_endianess();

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

sextant::Status DataDump::dump_text() const {
    const datadump_layout &layout = options.layout;

    datadump_sink out(stdout);
    const std::string_view *previous_region = nullptr;
    char address[Common::ADDRESS_BUFFER_SIZE];
    char line[64];
    for (size_t i = 0; i < model.symbols.size(); ++i) {
        assert(!model.symbols[i].initialised || model.symbols[i].len == model.symbols[i].data.size());
        const datadump_symbol_info &r = model.symbols[i];
        if (previous_region == nullptr || previous_region->empty() ||
            *previous_region != r.region_name) {
            out.put('\n');
            out.flush();
            Common::print_region_banner(std::string(r.region_name));
        }
        previous_region = &r.region_name;

        Common::format_address(address, r.addr, abfd);
        for (const asymbol *sym : r.syms) {
            out.put(address);
            out.put('\t');
            out.put(bfd_asymbol_name(sym));
            out.put('\n');
        }
        if (!r.initialised) {
            snprintf(line, sizeof line, "\t-------- [0x%04X octets]\n\n", r.len);
            out.put(line);
        } else {
            format_words(out, r.data, r.opw, layout);
            out.put('\n');
        }
    }
    out.flush();
    return {};
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

json::Object record_json(const datadump_symbol_info &r) {
    json::Array names;
    names.reserve(r.syms.size());
    for (const asymbol *sym : r.syms)
        names.insert(json::String(bfd_asymbol_name(sym)));

    // Words of opw octets, each most significant octet first, no separators.
    std::string hex;
    hex.reserve(2 * r.data.size());
    const size_t w = std::max(1u, r.opw);
    for (size_t pos = 0; pos < r.data.size(); pos += w)
        OctetString(r.data.data() + pos, std::min(w, r.data.size() - pos), r.data.word_endianess())
            .hex_append(hex, "");

    json::Object o;
    o.emplace("symbols", std::move(names));
    o.emplace("address", json::Number(r.addr));
    o.emplace("initialised", json::Boolean(r.initialised));
    o.emplace("length", json::Number(r.len));
    o.emplace("data", json::String(std::move(hex)));
    o.emplace("location", json::Null());
    return o;
}

} // namespace

json::Object::Member *DataDump::dump_json() const {
    json::Object regions;
    // Records are sorted by region name, so each name is one run.  Records
    // without a region name each start a run in the text listing; an object
    // cannot hold one name twice, so here they share one member.
    for (size_t i = 0; i < model.symbols.size();) {
        const std::string_view name = model.symbols[i].region_name;
        json::Array records;
        size_t j = i;
        for (; j < model.symbols.size() && model.symbols[j].region_name == name; ++j) {
            assert(!model.symbols[j].initialised || model.symbols[j].len == model.symbols[j].data.size());
            records.insert(record_json(model.symbols[j]));
        }
        regions.emplace(std::string(name), std::move(records));
        i = j;
    }
    return new json::Object::Member("datadump", std::move(regions));
}

sextant::Expected<datadump_model> gather_datadump(bfd *abfd, const datadump_options &options) {
    DataDump command(abfd, options);
    if (sextant::Status gathered = command.gather(); !gathered)
        return gathered.error();
    return command.take_model();
}
