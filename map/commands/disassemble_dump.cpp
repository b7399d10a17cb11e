// Output of the `disasm` command: the aligned text listing (two passes: every
// line is measured, then printed with its instruction text in one column),
// the JSON member and the debug dump.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/hex.h"
#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"
#include "map/support/debug_file.h"
#include "map/commands/disassemble.h"
#include "map/support/errors.h"
#include "map/support/source_files.h"


namespace {

// Listing text is written to standard output in blocks of about this size.
constexpr size_t output_block = 1 << 20;

// Blanks between the address and the raw words, and the least gap between
// the raw words and the instruction text.
constexpr unsigned column_gap = 8;

bool all_zero(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

bool same_words(const disasm_section_info &si, const disasm_map &a, const disasm_map &b) {
    return a.raw_len == b.raw_len && memcmp(si.raw(a), si.raw(b), a.raw_len) == 0;
}

// For every line, how many lines from it on have the same raw words.
std::vector<uint32_t> equal_runs(const disasm_section_info &si) {
    const auto &lines = si.linemap;
    std::vector<uint32_t> run(lines.size(), 1);
    for (size_t i = lines.size(); i-- > 1;)
        if (same_words(si, lines[i - 1], lines[i]))
            run[i - 1] = run[i] + 1;
    return run;
}

void append_raw(std::string &out, const disasm_section_info &si, const disasm_map &lm) {
    const size_t opw = std::max(1u, si.octets_per_word);
    const unsigned char *p = si.raw(lm);
    const bool big = si.endian == ENDIAN_BIG;
    for (size_t w = 0; w < lm.raw_len; w += opw) {
        if (w)
            out += ' ';
        const size_t k = std::min<size_t>(opw, lm.raw_len - w);
        const size_t at = out.size();
        out.resize(at + 2 * k);
        hex::put_word(out.data() + at, p + w, k, big);
    }
}

} // namespace

sextant::Status DisasmInfo::resolve_address_width() {
    // A variant without an architecture record ends the run as soon as there
    // is a line to describe.
    bool any_lines = false;
    for (const auto &si : info)
        any_lines |= !si->linemap.empty();
    if (!any_lines)
        return {};
    const auto [row, arch] = veltro_get_variant(abfd);
    if (!arch)
        return sextant::Error::format("unknown arch value `%d', is elf corrupt?",
                                      row ? static_cast<int>(row->vel_arch) : 0);
    addr_width = arch->address_width;
    addr_digits = addr_width == 16 ? 4 : addr_width == 24 ? 6 : 8;
    return {};
}

void DisasmInfo::flush_output() const {
    if (!out.empty())
        fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}

void DisasmInfo::dump_linemap(const disasm_section_info &si, const disasm_map &lm,
                              bfd_vma section_vma, unsigned /*opw*/, dump_mode mode) const {
    if (mode == DUMP) {
        if (options.line_numbers && lm.loc != disasm_map::no_index) {
            const line_location &l = locations[lm.loc];
            out += "\n";
            out += names[l.function];
            out += "()\n";
            out += names[l.file];
            out += ':';
            out += std::to_string(static_cast<int>(l.line));
            out += '\n';
        }
        if (options.source && lm.context != disasm_map::no_index) {
            const source_context &c = contexts[lm.context];
            for (uint32_t i = 0; i < c.count; ++i) {
                out += c.file->line_text(c.first + i);
                out += '\n';
            }
        }
    }

    const unsigned digits = address_digits();
    const size_t size = digits + si.raw_text_size(lm) + column_gap;
    if (mode == TRIAL_DUMP) {
        ctx->widest_line = std::max<unsigned>(ctx->widest_line, static_cast<unsigned>(size));
        return;
    }

    const uint32_t address = static_cast<uint32_t>(section_vma + lm.offset);
    if (addr_width == 16 || addr_width == 24 || addr_width == 32) {
        const uint32_t shown =
            addr_width == 32 ? address : address & ((uint32_t{1} << addr_width) - 1);
        char text[10];
        out.append(text, static_cast<size_t>(hex::put_address(text, shown, digits) - text));
    } else {
        char text[Common::ADDRESS_BUFFER_SIZE];
        Common::format_address(text, address, abfd);
        out += text;
    }
    out.append(column_gap, ' ');
    append_raw(out, si, lm);
    const size_t width = size_t{ctx->widest_line} + column_gap;
    out.append(width > size ? width - size : 0, ' ');
    out += si.disasm(lm);
    out += '\n';
    if (out.size() >= output_block)
        flush_output();
}

sextant::Status DisasmInfo::dump_text() const {
    for (const auto &si : info)
        for (const disasm_map &lm : si->linemap)
            dump_linemap(*si, lm, si->section_vma, si->octets_per_word, TRIAL_DUMP);
    const bool zeroes = options.zeroes;
    const bool elide = options.elide;
    const int64_t elide_min = options.elide_min;

    out.reserve(output_block + 4096);
    std::string banner_region;
    for (const auto &sip : info) {
        const disasm_section_info &si = *sip;
        if (banner_region.empty() || si.region_name != banner_region) {
            flush_output();
            Common::print_region_banner(si.region_name);
            banner_region = si.region_name;
        }
        if (si.is_private) {
            out += "...\n";
            continue;
        }

        const auto &lines = si.linemap;
        std::vector<uint32_t> run;
        if (elide)
            run = equal_runs(si);
        auto label = si.symmap.begin();
        size_t i = 0;
        while (i < lines.size()) {
            const disasm_map &lm = lines[i];
            if (!zeroes && all_zero(si.raw(lm), lm.raw_len)) {
                ++i;
                continue;
            }
            const bfd_vma address = si.section_vma + lm.offset;
            while (label != si.symmap.end() && label->first < address)
                ++label;
            if (label != si.symmap.end() && label->first == address) {
                out += "\n ";
                out += label->second;
                out += '\n';
            }
            // A run of at least elide_min equal lines prints as its first
            // line and "...".
            if (elide && (elide_min <= 1 || run[i] >= elide_min)) {
                dump_linemap(si, lm, si.section_vma, si.octets_per_word, DUMP);
                out += "...\n";
                i += run[i];
                continue;
            }
            dump_linemap(si, lm, si.section_vma, si.octets_per_word, DUMP);
            ++i;
        }
    }
    flush_output();
    fflush(stdout);
    return {};
}

namespace {

// The JSON member's value, described from the gathered listing when the
// document is written: a listing of a million lines never becomes a tree.
//
// One member per region name, in the order the names first come; each holds
// "content", the symbol and instruction objects of every section of that
// region in list order.  Sections of one region follow one another, except
// those with an empty region name, which all share the member "".
class ListingJson : public json::Producer {
  public:
    ListingJson(std::shared_ptr<const disasm_listing> listing, int address_width)
        : listing(std::move(listing)), address_width(address_width) {}

    void produce(json::Sink &sink) const override {
        std::vector<std::pair<std::string_view, std::vector<const disasm_section_info *>>> groups;
        for (const auto &si : listing->sections) {
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto &g) { return g.first == si->region_name; });
            if (group == groups.end())
                group = groups.insert(groups.end(), {si->region_name, {}});
            group->second.push_back(si.get());
        }
        std::string raw;
        sink.begin_object();
        for (const auto &[region, sections] : groups) {
            sink.name(region);
            sink.begin_object();
            sink.name("content");
            sink.begin_array();
            for (const disasm_section_info *si : sections)
                produce_lines(sink, *si, raw);
            sink.end_array();
            sink.end_object();
        }
        sink.end_object();
    }

  private:
    void produce_lines(json::Sink &sink, const disasm_section_info &si, std::string &raw) const {
        auto label = si.symmap.begin();
        for (const disasm_map &lm : si.linemap) {
            const bfd_vma a = si.section_vma + lm.offset;
            uint32_t shown = static_cast<uint32_t>(a);
            if (address_width > 0 && address_width < 32)
                shown &= (uint32_t{1} << address_width) - 1;
            while (label != si.symmap.end() && label->first < a)
                ++label;
            if (label != si.symmap.end() && label->first == a) {
                sink.begin_object();
                sink.name("type");
                sink.put_string("symbol");
                sink.name("address");
                sink.put_number(shown);
                sink.name("name");
                sink.put_string(label->second);
                sink.end_object();
            }
            sink.begin_object();
            sink.name("type");
            sink.put_string("insn");
            sink.name("address");
            sink.put_number(shown);
            sink.name("address_width");
            sink.put_number(address_width);
            raw.resize(si.raw_text_size(lm));
            si.raw_text(lm, raw.data());
            sink.name("raw");
            sink.put_string(raw);
            sink.name("disasm");
            sink.put_string(si.disasm(lm));
            sink.name("location");
            if (lm.loc != disasm_map::no_index) {
                const line_location &l = listing->locations[lm.loc];
                sink.begin_array();
                sink.put_string(listing->names[l.file]);
                sink.put_string(listing->names[l.function]);
                sink.put_number(l.line);
                sink.end_array();
                sink.name("context");
                sink.begin_array();
                if (lm.context != disasm_map::no_index) {
                    const source_context &c = listing->contexts[lm.context];
                    for (uint32_t i = 0; i < c.count; ++i)
                        sink.put_string(c.file->line_text(c.first + i));
                }
                sink.end_array();
            } else {
                sink.put_null();
            }
            sink.end_object();
        }
    }

    std::shared_ptr<const disasm_listing> listing;
    int address_width;
};

} // namespace

json::Object::Member *DisasmInfo::dump_json() const {
    return new json::Object::Member(
        "disasm", json::Generated(std::make_shared<ListingJson>(listing, addr_width)));
}

void DisasmInfo::internal_debug() const {
    FILE *f = open_debug_file();
    if (!f)
        return;
    fprintf(f, "Disassemble Internal Structure Dump:\n\n");
    for (const auto &sip : info) {
        const disasm_section_info &si = *sip;
        fprintf(f, "section name: %s\n", si.section_name.c_str());
        fprintf(f, "region name: %s\n", si.region_name.c_str());
        fprintf(f, "region id: %s\n", si.region_id.str().c_str());
        fprintf(f, "symbol map:\n");
        for (const auto &[address, label] : si.symmap)
            fprintf(f, "\t0x%08lX -> %s\n", static_cast<unsigned long>(address), label.c_str());
        fprintf(f, "is private: %s\n", si.is_private ? "true" : "false");
        fprintf(f, "octets per word: %d\n", static_cast<int>(si.octets_per_word));
        fprintf(f, "section vma: 0x%08lX\n", static_cast<unsigned long>(si.section_vma));
        fprintf(f, "line map:\n");
        for (const disasm_map &lm : si.linemap) {
            const Common::source_location loc = location(lm);
            fprintf(f, "\toffset: 0x%08lX\n", static_cast<unsigned long>(lm.offset));
            fprintf(f, "\tword string: %s\n", si.raw_text(lm).c_str());
            fprintf(f, "\tdisasm: %s\n", std::string(si.disasm(lm)).c_str());
            fprintf(f, "\tloc: %s[%s]:%d\n", loc.filename.c_str(), loc.functionname.c_str(),
                    static_cast<int>(loc.line));
            fprintf(f, "\tcontext:\n");
            for (std::string_view text : context(lm))
                fprintf(f, "\t\t%.*s\n", static_cast<int>(text.size()), text.data());
        }
        fprintf(f, "\n");
    }
    fclose(f);
}
