// The `datadump` command: static variables from the symbol table, grouped by
// storage, ordered by region and address, with their initial contents read
// from the file and the padding of narrow DSP words dropped.
//
// Word geometry: on the 24-bit data memories each word is stored in 4 octets
// of the file (reported_opw) of which 3 are real (opw); the padding octet is
// the most significant one, so it comes first in a big-endian file and last
// in a little-endian one.
//
// The command streams: gathering plans the dump (the variables in listing
// order, each with its symbols and the extent of its octets in its section)
// and checks the padding; printing reads a section's contents at its first
// variable and drops them after its last, so no octets of a variable outlive
// its section.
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

sextant::Status learn(bfd *abfd, asection *sec, DataDump::SectionFacts &f) {
    f.known = true;
    sextant::Expected<std::string> region =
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

// A kept symbol with its sort key: the region's rank in listing order stands
// for (region name, region number), so that sorting compares integers only.
struct Candidate {
    uint64_t spot;  // region rank, then address
    uint64_t entry; // section index, then position in the symbol table
    uint64_t value; // as BFD gives it: relative to the section
    uint32_t name;  // in the batch's names

    uint32_t region() const { return static_cast<uint32_t>(spot >> 32); }
    uint32_t addr() const { return static_cast<uint32_t>(spot); }
    uint32_t section() const { return static_cast<uint32_t>(entry >> 32); }
    uint32_t sym() const { return static_cast<uint32_t>(entry); }
};

// Kept symbols a batch holds at most, unless one region has more: about
// 80 octets each with the candidates, the names and the variables.
constexpr size_t batch_symbols = size_t{1} << 15;

const asection *section_of(const DatadumpSymbolInfo &r) {
    return r.syms.front()->section;
}

const DatadumpSectionFacts &facts_of(const DatadumpPlan &plan, const DatadumpVariable &v) {
    return plan.sections[v.section];
}

const char *name_of(const DatadumpBatch &batch, uint32_t k) {
    return batch.names.data() + batch.grouped[k].name;
}

unsigned padding_of(const DatadumpSectionFacts &f) {
    return f.reported_opw - f.opw;
}

// Real octets of an uninitialised variable of raw stored octets: only whole
// stored words are known to hold padding.
uint32_t uninitialised_length(const DatadumpSectionFacts &f, uint32_t raw) {
    return raw - (raw / f.reported_opw) * padding_of(f);
}

// Section contents for a walk over the variables in listing order: read at
// the first variable that needs them, dropped after the section's last
// variable.  Sections of one region mostly follow one another, so one or two
// are held at a time; a dropped buffer is reused for the next section.
class ContentsReader {
  public:
    ContentsReader(bfd *abfd, const DatadumpPlan &plan, const DatadumpBatch &batch)
        : abfd(abfd), plan(plan), batch(batch), held(plan.sections.size()),
          state(plan.sections.size(), 0) {}

    // The stored octets of the variable's section; nullptr when they cannot
    // be read.
    const std::vector<unsigned char> *contents(const DatadumpVariable &v) {
        const uint32_t index = v.section;
        asection *sec = plan.by_index[index];
        uint8_t &s = state[index];
        if (s == untried) {
            std::vector<unsigned char> &bytes = held[index];
            bytes.swap(spare);
            s = common::read_section_contents(abfd, sec, bytes) ? readable : unreadable;
        }
        return s == readable ? &held[index] : nullptr;
    }

    // Variable i has been dealt with.
    void done(size_t i) {
        const uint32_t index = batch.variables[i].section;
        if (batch.last_variable[index] != i || state[index] != readable)
            return;
        // The larger of the two buffers is kept for the next section.
        std::vector<unsigned char> &bytes = held[index];
        if (bytes.capacity() > spare.capacity())
            bytes.swap(spare);
        bytes = std::vector<unsigned char>();
        state[index] = untried;
    }

  private:
    static constexpr uint8_t untried = 0, readable = 1, unreadable = 2;

    bfd *abfd;
    const DatadumpPlan &plan;
    const DatadumpBatch &batch;
    std::vector<std::vector<unsigned char>> held; // by section index
    std::vector<uint8_t> state;                   // by section index
    std::vector<unsigned char> spare;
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
    const std::vector<unsigned char> *bytes = reader.contents(v);
    if (bytes == nullptr || v.raw == 0)
        return {};
    const DatadumpSectionFacts &f = facts_of(plan, v);
    const uint8_t *p = bytes->data() + v.offset;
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

// Warns about each non-zero padding octet of the batch's variables, in
// listing order.
void check_padding(bfd *abfd, const DatadumpPlan &plan, const DatadumpBatch &batch) {
    ContentsReader reader(abfd, plan, batch);
    const bool big = bfd_big_endian(abfd);
    for (size_t i = 0; i < batch.variables.size(); ++i) {
        const DatadumpVariable &v = batch.variables[i];
        const DatadumpSectionFacts &f = facts_of(plan, v);
        const unsigned pad = padding_of(f);
        if (f.initialised && pad > 0 && v.raw > 0)
            if (const std::vector<unsigned char> *bytes = reader.contents(v)) {
                const uint8_t *p = bytes->data() + v.offset;
                const uint8_t *end = p + v.raw;
                // Where the padding of each stored word lies, and how much of
                // it a last word cut short still holds.
                const size_t at = big ? 0 : f.opw;
                // Mostly all zero: the whole words are looked at in one pass
                // first.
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
        reader.done(i);
    }
}

// A symbol the dump keeps, once its section is known to hold variables:
// named, and no region bound or local label.
bool named_variable(const char *name) {
    return name != nullptr && name[0] != '\0' && !DataDump::symbol_is_bad(name);
}

// The sections that hold variables, the listing order of their regions and
// the batches: one walk over the symbol table.
sextant::Status make_plan(const sextant::ObjectFile &file, bool with_code, DatadumpPlan &plan) {
    bfd *abfd = file.handle();
    sextant::Expected<sextant::CompactSymbolWalk> opened = sextant::CompactSymbolWalk::open(abfd);
    if (!opened)
        return opened.error();
    plan.symbols = std::make_shared<const sextant::CompactSymbolWalk>(std::move(*opened));
    const sextant::CompactSymbolWalk &table = *plan.symbols;

    std::vector<DatadumpSectionFacts> &sections = plan.sections;
    sections.assign(bfd_count_sections(abfd), DatadumpSectionFacts());
    plan.by_index.assign(sections.size(), nullptr);
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
        if (sec->index < sections.size())
            plan.by_index[sec->index] = sec;

    // 1. The variables: named symbols that are neither debugging nor section
    // symbols, in allocated, non-private sections, code only on request.
    // BFD's shared absolute, common and undefined sections are not memory.
    std::vector<size_t> per_section(sections.size());
    sextant::Status walked = table.walk([&](const sextant::CompactSymbolPiece &piece) {
        for (const sextant::CompactSymbol &sym : piece.symbols) {
            if ((sym.flags & (BSF_DEBUGGING | BSF_SECTION_SYM)) || !table.in_file(sym) ||
                sym.section >= sections.size())
                continue;
            const char *name = piece.name(sym);
            if (name == nullptr || name[0] == '\0')
                continue;
            asection *sec = table.section(sym);
            flagword flags = veltro_section_flags(sec);
            if (!(flags & SEC_ALLOC) || ((flags & SEC_CODE) && !with_code) ||
                (flags & SEC_PRIVATE) || DataDump::symbol_is_bad(name))
                continue;
            DatadumpSectionFacts &f = sections[sym.section];
            if (!f.known)
                if (sextant::Status learned = learn(abfd, sec, f); !learned)
                    return learned;
            ++per_section[sym.section];
        }
        return sextant::Status{};
    });
    if (!walked)
        return walked;

    // 2. Regions are ranked once over the sections; sections of one region
    // name and number share a rank.
    std::vector<uint32_t> used;
    for (uint32_t s = 0; s < sections.size(); ++s)
        if (sections[s].known)
            used.push_back(s);
    auto region_less = [&sections](uint32_t a, uint32_t b) {
        const DatadumpSectionFacts &x = sections[a], &y = sections[b];
        if (int c = x.region_name.compare(y.region_name))
            return c < 0;
        return x.region_id < y.region_id;
    };
    std::sort(used.begin(), used.end(), region_less);
    plan.rank.assign(sections.size(), 0);
    std::vector<size_t> per_rank;
    for (size_t k = 0; k < used.size(); ++k) {
        const bool next = k > 0 && region_less(used[k - 1], used[k]);
        plan.rank[used[k]] = k == 0 ? 0 : plan.rank[used[k - 1]] + (next ? 1 : 0);
        if (k == 0 || next)
            per_rank.push_back(0);
        per_rank.back() += per_section[used[k]];
        plan.kept += per_section[used[k]];
    }
    // 3. Runs of whole regions, each of at most batch_symbols kept symbols
    // unless a region alone has more.
    size_t held = 0;
    for (uint32_t r = 0; r < per_rank.size(); ++r) {
        if (held > 0 && held + per_rank[r] > batch_symbols) {
            plan.batch_end.push_back(r);
            plan.batch_kept.push_back(held);
            held = 0;
        }
        held += per_rank[r];
    }
    if (!per_rank.empty()) {
        plan.batch_end.push_back(static_cast<uint32_t>(per_rank.size()));
        plan.batch_kept.push_back(held);
    }
    return {};
}

// The variables of batch k in listing order, their symbols and extents.  A
// symbol outside its section ends the batch with an error; the variables
// before it are kept.
sextant::Status make_batch(const DatadumpPlan &plan, size_t k, DatadumpBatch &batch) {
    const uint32_t first_rank = k == 0 ? 0 : plan.batch_end[k - 1];
    const uint32_t end_rank = plan.batch_end[k];
    const sextant::CompactSymbolWalk &table = *plan.symbols;
    const std::vector<DatadumpSectionFacts> &sections = plan.sections;
    batch.grouped.clear();
    batch.names.clear();
    batch.variables.clear();
    batch.last_variable.assign(sections.size(), 0);

    std::vector<Candidate> cands;
    cands.reserve(plan.batch_kept[k]);
    sextant::Status walked = table.walk([&](const sextant::CompactSymbolPiece &piece) {
        for (size_t i = 0; i < piece.symbols.size(); ++i) {
            const sextant::CompactSymbol &sym = piece.symbols[i];
            // A known section passed the section tests of the plan.
            if ((sym.flags & (BSF_DEBUGGING | BSF_SECTION_SYM)) || !table.in_file(sym) ||
                sym.section >= sections.size() || !sections[sym.section].known ||
                plan.rank[sym.section] < first_rank || plan.rank[sym.section] >= end_rank)
                continue;
            const char *name = piece.name(sym);
            if (!named_variable(name))
                continue;
            const auto at = static_cast<uint32_t>(batch.names.size());
            batch.names.insert(batch.names.end(), name, name + strlen(name) + 1);
            const auto addr = static_cast<uint32_t>(table.address(sym));
            cands.push_back({uint64_t{plan.rank[sym.section]} << 32 | addr,
                             uint64_t{sym.section} << 32 | static_cast<uint32_t>(piece.first + i),
                             sym.value, at});
        }
        return sextant::Status{};
    });
    if (!walked)
        return walked;

    // Order by region and address.  Equal keys: the records of one section
    // side by side for grouping, and the symbol table's order within a group.
    std::sort(cands.begin(), cands.end(), [](const Candidate &a, const Candidate &b) {
        return a.spot != b.spot ? a.spot < b.spot : a.entry < b.entry;
    });

    // Symbols of one address, region and section name one variable.  A
    // record of the same address and region in another section (a region
    // spread over sections) stays a variable of its own.
    auto same_spot = [](const Candidate &a, const Candidate &b) { return a.spot == b.spot; };
    auto same_storage = [&](const Candidate &a, const Candidate &b) {
        return same_spot(a, b) && a.section() == b.section();
    };
    size_t groups = 0;
    for (size_t i = 0; i < cands.size(); ++i)
        groups += i == 0 || !same_storage(cands[i - 1], cands[i]);
    std::vector<DatadumpSymbol> &grouped = batch.grouped;
    std::vector<DatadumpVariable> &variables = batch.variables;
    grouped.reserve(cands.size());
    variables.reserve(groups);
    // The candidates from cands[i] up to spot_end share its region and
    // address; the next variable of the region at a higher address, the
    // first after them, bounds each of those variables.
    size_t spot_end = 0;
    for (size_t i = 0; i < cands.size();) {
        if (i >= spot_end)
            for (spot_end = i + 1; spot_end < cands.size() && same_spot(cands[i], cands[spot_end]);)
                ++spot_end;
        size_t j = i;
        for (; j < cands.size() && same_storage(cands[i], cands[j]); ++j)
            grouped.push_back({cands[j].name, cands[j].sym()});

        const uint32_t index = cands[i].section();
        const asection *sec = plan.by_index[index];
        const DatadumpSectionFacts &f = sections[index];
        const uint64_t size = bfd_section_size(sec);
        const uint64_t unit = f.octets_per_unit;
        // BFD keeps symbol values relative to their section, negative for a
        // symbol below the section's start.  All symbols of a group share it.
        const int64_t units = static_cast<int64_t>(cands[i].value);
        const uint64_t offset = static_cast<uint64_t>(units) * unit; // wraps only for the message
        if (units < 0 || static_cast<uint64_t>(units) > size || offset > size)
            return sextant::Error::format(
                "error: found corrupt elf. symbol `%s' in section `%s' of size %lX "
                "octets has offset %ld",
                batch.names.data() + cands[i].name, bfd_section_name(sec),
                static_cast<unsigned long>(size), static_cast<long>(offset));
        // Nothing outside the variable's own section is read: when the next
        // variable of the region lies in another section further on, the
        // variable ends with its section.
        uint64_t raw = size - offset;
        if (spot_end < cands.size() && cands[spot_end].region() == cands[i].region())
            raw = std::min(raw, uint64_t{cands[spot_end].addr() - cands[i].addr()} * unit);

        DatadumpVariable &v = variables.emplace_back();
        v.first = static_cast<uint32_t>(grouped.size() - (j - i));
        v.symbols = static_cast<uint32_t>(j - i);
        v.addr = cands[i].addr();
        v.raw = static_cast<uint32_t>(raw);
        v.section = index;
        v.offset = static_cast<uint32_t>(offset);
        batch.last_variable[index] = static_cast<uint32_t>(variables.size() - 1);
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
    return common::string_has_suffix(name, ".__Base") ||
           common::string_has_suffix(name, ".__Size") ||
           common::string_has_suffix(name, ".__Limit") || common::string_has_prefix(name, ".L0");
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
    return section_of(a)->index < section_of(b)->index;
}

sextant::Status DataDump::gather() {
    auto made = std::make_shared<DatadumpPlan>();
    if (sextant::Status planned = make_plan(file, options.code, *made); !planned)
        return planned;
    // The padding warnings come before the listing: each batch is made once
    // here for them, and again when it is printed.  A symbol outside its
    // section ends the dump after the warnings of the variables before it.
    DatadumpBatch batch;
    for (size_t k = 0; k < made->batch_end.size(); ++k) {
        sextant::Status made_batch = make_batch(*made, k, batch);
        check_padding(abfd, *made, batch);
        if (!made_batch)
            return made_batch;
    }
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

sextant::Status DataDump::dump_text() const {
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
    DatadumpBatch batch;
    for (size_t b = 0; b < plan->batch_end.size(); ++b) {
        if (sextant::Status made = make_batch(*plan, b, batch); !made) {
            out.flush();
            return made;
        }
        ContentsReader reader(abfd, *plan, batch);
        for (size_t i = 0; i < batch.variables.size(); ++i) {
            const DatadumpVariable &v = batch.variables[i];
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
                    address,
                    static_cast<size_t>(hex::put_address(address, v.addr, digits) - address));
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
                const RealOctets data =
                    read_variable(reader, *plan, v, endian == ENDIAN_BIG, scratch);
                format_words(out, data.data, data.n, endian, f.opw, layout);
                out.put('\n');
            }
            reader.done(i);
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
        DatadumpBatch batch;
        // The batches were all made once when the command gathered; one
        // that cannot be made again (the file changed) ends the member.
        for (size_t b = 0; b < plan->batch_end.size() && make_batch(*plan, b, batch); ++b) {
            ContentsReader reader(abfd, *plan, batch);
            for (size_t i = 0; i < batch.variables.size(); ++i) {
                const DatadumpVariable &v = batch.variables[i];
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
                sink.put_number(f.initialised
                                    ? static_cast<unsigned>(data.n)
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
                reader.done(i);
            }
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

sextant::Expected<DatadumpModel> gather_datadump(const sextant::ObjectFile &file,
                                                 const DatadumpOptions &options, Diagnostics &) {
    bfd *abfd = file.handle();
    DatadumpPlan plan;
    if (sextant::Status planned = make_plan(file, options.code, plan); !planned)
        return planned.error();
    // Library callers get BFD's symbols: entry i of the walked table is
    // entry i of BFD's.
    const sextant::Expected<sextant::SymbolTable> bfd_symbols = file.symbols();
    if (!bfd_symbols)
        return bfd_symbols.error();
    const Endianness endian = bfd_big_endian(abfd) ? ENDIAN_BIG : ENDIAN_LITTLE;
    DatadumpModel model;
    // Reserved whole: the records' spans point into it.
    model.grouped.reserve(plan.kept);
    std::vector<uint8_t> scratch;
    DatadumpBatch batch;
    for (size_t b = 0; b < plan.batch_end.size(); ++b) {
        sextant::Status made = make_batch(plan, b, batch);
        check_padding(abfd, plan, batch);
        if (!made)
            return made.error();
        const size_t base = model.grouped.size();
        for (const DatadumpSymbol &sym : batch.grouped)
            model.grouped.push_back(bfd_symbols->syms[sym.index]);
        ContentsReader reader(abfd, plan, batch);
        for (size_t i = 0; i < batch.variables.size(); ++i) {
            const DatadumpVariable &v = batch.variables[i];
            const DatadumpSectionFacts &f = facts_of(plan, v);
            DatadumpSymbolInfo &r = model.symbols.emplace_back(endian);
            r.syms = std::span<asymbol *const>(model.grouped.data() + base + v.first, v.symbols);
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
            reader.done(i);
        }
    }
    // The records point into the model's arrays, which a move keeps in place.
    model.sections = std::move(plan.sections);
    for (DatadumpSymbolInfo &r : model.symbols)
        r.region_name = model.sections[r.syms.front()->section->index].region_name;
    assert(std::is_sorted(model.symbols.begin(), model.symbols.end(),
                          DataDump::sort_datadump_symbol_info_by_region));
    return model;
}

} // namespace sextant
