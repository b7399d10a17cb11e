// Output of the `disasm` command: the aligned text listing (every line is
// measured before the first is printed, so that the instruction texts form
// one column), the JSON member and the debug dump.  A streamed listing is
// decoded section by section as it is printed; a gathered one is replayed
// from its records through the same printers.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/hex.h"
#include "base/text.h"
#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"
#include "map/commands/disassemble.h"
#include "map/support/source_files.h"
#include "json/writer.h"

namespace sextant {

namespace {

// Listing text is written to standard output in blocks of about this size.
constexpr size_t output_block = 64 << 10;

// Blanks between the address and the raw words, and the least gap between
// the raw words and the instruction text.
constexpr unsigned column_gap = 8;

// The longest instruction line of a section can be: what the decoder reads
// at most, or one word where it cannot decode.
unsigned longest_possible_instruction(const DisasmSectionInfo &si) {
    const bool brevo = si.section && (veltro_section_flags(si.section) & SEC_BREVO);
    return std::max(veltro_longest_insn_octets(brevo), std::max(1u, si.octets_per_word));
}

// Hands the gathered lines of a section to a printer.
void replay(const DisasmListing &listing, const DisasmSectionInfo &si, ListingConsumer &out) {
    ListingLine line;
    for (const DisasmMap &lm : si.linemap) {
        line.offset = lm.offset;
        line.raw_len = lm.raw_len;
        line.raw = si.raw(lm);
        line.text = lm.text_len ? si.disasm(lm) : std::string_view("", 0);
        line.loc = lm.loc != DisasmMap::no_index ? &listing.locations[lm.loc] : nullptr;
        line.context = lm.context != DisasmMap::no_index ? &listing.contexts[lm.context] : nullptr;
        out.line(si, line);
    }
}

bool all_zero(const unsigned char *p, size_t n) {
    // Lines are one to sixteen octets: whole words at a time.
    uint32_t any = 0;
    for (; n >= 4; n -= 4, p += 4) {
        uint32_t w;
        memcpy(&w, p, 4);
        any |= w;
    }
    for (; n > 0; --n)
        any |= *p++;
    return any == 0;
}

// The text listing of one section after another.  Lines of all zero octets
// are left out unless asked for; with elision, a run of at least elide_min
// lines of equal raw words prints as its first line and "...".  A run is
// known only when it ends or reaches elide_min, so its lines wait (their
// octets stay in the section contents; their texts are copied).
class TextPrinter : public ListingConsumer {
  public:
    TextPrinter(const DisasmOptions &options, const DisasmListing &listing, bfd *abfd,
                int addr_width, unsigned digits, unsigned widest)
        : options(options), listing(listing), abfd(abfd), addr_width(addr_width), digits(digits),
          widest(widest), capacity(output_block + spill), out(new char[capacity]) {}
    ~TextPrinter() override { flush(); }

    void begin_section(const DisasmSectionInfo &si) {
        label.emplace(si);
        swallowing = false;
        held_used = 0;
        raw_len_now = 0;
        raw_size_now = 0;
        word_octets = std::max(1u, si.octets_per_word);
        big_endian = si.endian == ENDIAN_BIG;
    }
    void end_section(const DisasmSectionInfo &si) {
        release_held(si);
        swallowing = false;
    }

    void line(const DisasmSectionInfo &si, const ListingLine &l) override {
        if (!options.elide) {
            if (options.zeroes || !all_zero(l.raw, l.raw_len))
                print(si, l);
            return;
        }
        if (swallowing) {
            if (same_words(l, swallow_raw, swallow_len))
                return;
            swallowing = false;
        }
        if (held_used > 0) {
            if (same_words(l, held[0].line.raw, held[0].line.raw_len)) {
                hold(l);
                if (static_cast<int64_t>(held_used) >= options.elide_min)
                    print_run(si);
                return;
            }
            release_held(si);
        }
        if (!options.zeroes && all_zero(l.raw, l.raw_len))
            return;
        hold(l);
        if (options.elide_min <= 1)
            print_run(si);
    }

    void flush() {
        if (used)
            fwrite(out.get(), 1, used, stdout);
        used = 0;
    }
    void put(std::string_view s) {
        memcpy(room(s.size()), s.data(), s.size());
        used += s.size();
    }

  private:
    // Room past the block for one line and for the fixed-size moves that
    // write a little beyond what they keep.
    static constexpr size_t spill = 4096;
    static constexpr size_t overwrite = 64;

    // A waiting line, with copies of what the walk hands over only for the
    // time of the call.
    struct HeldLine {
        ListingLine line;
        std::string text;
        LineLocation loc;
        SourceContext context;

        ListingLine view() const {
            ListingLine l = line;
            l.text = text;
            l.loc = line.loc ? &loc : nullptr;
            l.context = line.context ? &context : nullptr;
            return l;
        }
    };

    static bool same_words(const ListingLine &l, const unsigned char *raw, uint32_t len) {
        return l.raw_len == len && memcmp(l.raw, raw, len) == 0;
    }

    // Where n octets (and the moves' overwrite) can be written: the block is
    // written out first when they would not fit, and the buffer grows only
    // for a piece larger than itself (a long label or source line).
    char *room(size_t n) {
        if (used + n + overwrite > capacity) {
            flush();
            if (n + overwrite > capacity) {
                capacity = n + overwrite;
                out.reset(new char[capacity]);
            }
        }
        return out.get() + used;
    }
    void append(std::string_view s) { put(s); }
    void append(char c) {
        *room(1) = c;
        ++used;
    }

    void hold(const ListingLine &l) {
        if (held.size() == held_used)
            held.emplace_back();
        HeldLine &h = held[held_used++];
        h.line = l;
        h.text.assign(l.text);
        if (l.loc)
            h.loc = *l.loc;
        if (l.context)
            h.context = *l.context;
    }

    // The run's first line and "...", and the rest of the run is skipped.
    void print_run(const DisasmSectionInfo &si) {
        print(si, held[0].view());
        append("...\n");
        swallowing = true;
        swallow_raw = held[0].line.raw;
        swallow_len = held[0].line.raw_len;
        held_used = 0;
    }

    // A run too short to elide: each of its lines prints.
    void release_held(const DisasmSectionInfo &si) {
        for (size_t i = 0; i < held_used; ++i)
            print(si, held[i].view());
        held_used = 0;
    }

    // The raw words of a line: each word most significant octet first,
    // words one blank apart (DisasmSectionInfo::raw_text's text).
    char *put_raw(char *p, const unsigned char *raw, size_t raw_len) const {
        for (size_t w = 0; w < raw_len; w += word_octets) {
            if (w)
                *p++ = ' ';
            const size_t n = std::min<size_t>(word_octets, raw_len - w);
            if (n == 4) {
                // One load, in the file's octet order turned into the value's.
                uint32_t v;
                memcpy(&v, raw + w, 4);
                if (big_endian == (std::endian::native == std::endian::little))
                    v = __builtin_bswap32(v);
                hex::put_hex32(p, v);
                p += 8;
                continue;
            }
            if (n > 4) {
                p = hex::put_word(p, raw + w, n, big_endian);
                continue;
            }
            uint32_t v = 0;
            for (size_t i = 0; i < n; ++i)
                v = v << 8 | raw[w + (big_endian ? i : n - 1 - i)];
            // The word's digits first; the rest is overwritten later.
            hex::put_hex32(p, v << (32 - 8 * n));
            p += 2 * n;
        }
        return p;
    }

    void print(const DisasmSectionInfo &si, const ListingLine &l) {
        const bfd_vma address = si.section_vma + l.offset;
        if (const std::string *text = label->at(address)) {
            append("\n ");
            append(*text);
            append('\n');
        }
        if (options.line_numbers && l.loc) {
            append('\n');
            append(listing.names[l.loc->function]);
            append("()\n");
            append(listing.names[l.loc->file]);
            append(':');
            append(std::to_string(static_cast<int>(l.loc->line)));
            append('\n');
        }
        if (options.source && l.context) {
            const SourceContext &c = *l.context;
            for (uint32_t i = 0; i < c.count; ++i) {
                append(c.file->line_text(c.first + i));
                append('\n');
            }
        }

        // Lines of a section are mostly of one length.
        if (l.raw_len != raw_len_now) {
            raw_len_now = l.raw_len;
            raw_size_now = si.raw_text_size(l.raw_len);
        }
        const size_t size = digits + raw_size_now + column_gap;
        const size_t width = size_t{widest} + column_gap;
        const size_t pad = width > size ? width - size : 0;
        char *const start = room(std::max<size_t>(common::ADDRESS_BUFFER_SIZE, 2 + digits) +
                                 column_gap + raw_size_now + pad + l.text.size() + 1);
        char *p = start;
        const uint32_t shown_address = static_cast<uint32_t>(address);
        if (addr_width == 16 || addr_width == 24 || addr_width == 32) {
            const uint32_t shown = addr_width == 32
                                       ? shown_address
                                       : shown_address & ((uint32_t{1} << addr_width) - 1);
            // "0x" and the low `digits` digits (4, 6 or 8 of them).
            p[0] = '0';
            p[1] = 'x';
            if (digits - 1 < 8) {
                hex::put_hex32(p + 2, shown << (4 * (8 - digits)));
                p += 2 + digits;
            } else {
                p = hex::put_address(p, shown, digits);
            }
        } else {
            char text[common::ADDRESS_BUFFER_SIZE];
            common::format_address(text, shown_address, abfd);
            const size_t n = strlen(text);
            memcpy(p, text, n);
            p += n;
        }
        memset(p, ' ', column_gap);
        p = put_raw(p + column_gap, l.raw, l.raw_len);
        if (pad <= overwrite)
            memcpy(p, blanks, overwrite);
        else
            memset(p, ' ', pad);
        p += pad;
        memcpy(p, l.text.data(), l.text.size());
        p += l.text.size();
        *p++ = '\n';
        used += static_cast<size_t>(p - start);
        if (used >= output_block)
            flush();
    }

    static constexpr char blanks[overwrite + 1] =
        "                                                                ";

    const DisasmOptions &options;
    const DisasmListing &listing;
    bfd *abfd;
    int addr_width;
    unsigned digits;
    unsigned widest;
    // The text not yet written out: `used` of `capacity` octets.
    size_t capacity;
    std::unique_ptr<char[]> out;
    size_t used = 0;
    std::optional<LabelCursor> label;
    // The section's word geometry, and the raw text size of the last length.
    unsigned word_octets = 1;
    bool big_endian = true;
    uint32_t raw_len_now = 0;
    size_t raw_size_now = 0;
    // Lines of a run not yet known to be long enough (held_used of held).
    std::vector<HeldLine> held;
    size_t held_used = 0;
    bool swallowing = false;
    const unsigned char *swallow_raw = nullptr;
    uint32_t swallow_len = 0;
};

} // namespace

Status DisasmInfo::gather() {
    Expected<DisasmModel> decoded = decode_disasm(file, options, diagnostics, *ctx);
    if (!decoded)
        return decoded.error();
    model = std::move(*decoded);
    // The debug dump is written before the address width is resolved, so
    // that a listing that cannot be printed is still described.
    if (options.debug)
        internal_debug();
    return model.walker->resolve_address_width();
}

Status print_disasm(const DisasmModel &model, RunContext &run) {
    const DisasmOptions &options = model.options;
    const DisasmListing *listing = model.listing.get();
    DisasmWalker *walker = model.walker.get();
    RunContext *ctx = &run;
    auto streams = [&] { return model.streams(); };
    const unsigned digits = walker->address_digits();
    // Every line of the listing is measured before the first is printed.
    unsigned widest = ctx->widest_line;
    auto raise = [&](const DisasmSectionInfo &si, size_t raw_len) {
        widest = std::max<unsigned>(
            widest, static_cast<unsigned>(digits + si.raw_text_size(raw_len) + column_gap));
    };
    if (streams()) {
        // Data lines were measured when the listing was planned.  Only where
        // an instruction could be wider than every line so far are the
        // instructions decoded to find their longest.
        for (const auto &si : listing->sections)
            if (si->longest_raw)
                raise(*si, si->longest_raw);
        for (const auto &si : listing->sections)
            if (!si->blocks.empty() &&
                digits + si->raw_text_size(longest_possible_instruction(*si)) + column_gap > widest)
                raise(*si, walker->longest_instruction(*si, longest_possible_instruction(*si)));
    } else {
        for (const auto &si : listing->sections)
            for (const DisasmMap &lm : si->linemap)
                raise(*si, lm.raw_len);
    }
    ctx->widest_line = widest;

    TextPrinter printer(options, *listing, model.file->handle(), walker->address_width(), digits,
                        widest);
    std::string banner_region;
    for (const auto &sip : listing->sections) {
        DisasmSectionInfo &si = *sip;
        if (banner_region.empty() || si.region_name != banner_region) {
            printer.flush();
            common::print_region_banner(si.region_name);
            banner_region = si.region_name;
        }
        if (si.is_private) {
            printer.put("...\n");
            continue;
        }
        printer.begin_section(si);
        if (streams())
            walker->walk(si, printer, false);
        else
            replay(*listing, si, printer);
        printer.end_section(si);
        if (Status read = walker->read_status(); !read)
            return read;
    }
    printer.flush();
    fflush(stdout);
    return {};
}

namespace {

// The JSON member's value, described from the listing when the document is
// written: a listing of a million lines never becomes a tree, and a streamed
// one is decoded again right then, section by section (so the value is meant
// to be read once).
//
// One member per region name, in the order the names first come; each holds
// "content", the symbol and instruction objects of every section of that
// region in list order.  Sections of one region follow one another, except
// those with an empty region name, which all share the member "".
class ListingJson : public json::Producer {
  public:
    ListingJson(std::shared_ptr<DisasmListing> listing, std::shared_ptr<DisasmWalker> walker,
                bool stream, int address_width)
        : listing(std::move(listing)), walker(std::move(walker)), stream(stream),
          address_width(address_width) {}

    void produce(json::Sink &sink) const override {
        std::vector<std::pair<std::string_view, std::vector<DisasmSectionInfo *>>> groups;
        for (const auto &si : listing->sections) {
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto &g) { return g.first == si->region_name; });
            if (group == groups.end())
                group = groups.insert(groups.end(), {si->region_name, {}});
            group->second.push_back(si.get());
        }
        sink.begin_object();
        for (const auto &[region, sections] : groups) {
            sink.name(region);
            sink.begin_object();
            sink.name("content");
            sink.begin_array();
            for (DisasmSectionInfo *si : sections) {
                LineWriter lines(sink, *listing, *si, address_width);
                if (stream)
                    walker->walk(*si, lines, false);
                else
                    replay(*listing, *si, lines);
            }
            sink.end_array();
            sink.end_object();
        }
        sink.end_object();
    }

  private:
    class LineWriter : public ListingConsumer {
      public:
        LineWriter(json::Sink &sink, const DisasmListing &listing, const DisasmSectionInfo &si,
                   int address_width)
            : sink(sink), writer(dynamic_cast<json::Writer *>(&sink)), listing(listing), label(si),
              address_width(address_width) {
            if (writer) {
                char digits[16];
                const auto end = std::to_chars(digits, digits + sizeof digits, address_width).ptr;
                width_and_raw.append(R"(,"address_width" : )")
                    .append(digits, end)
                    .append(R"(,"raw" : )");
            }
        }

        void line(const DisasmSectionInfo &si, const ListingLine &l) override {
            const bfd_vma a = si.section_vma + l.offset;
            uint32_t shown = static_cast<uint32_t>(a);
            if (address_width > 0 && address_width < 32)
                shown &= (uint32_t{1} << address_width) - 1;
            if (writer) {
                write_line(*writer, si, l, a, shown);
                return;
            }
            if (const std::string *text = label.at(a)) {
                sink.begin_object();
                sink.name("type");
                sink.put_string("symbol");
                sink.name("address");
                sink.put_number(shown);
                sink.name("name");
                sink.put_string(*text);
                sink.end_object();
            }
            sink.begin_object();
            sink.name("type");
            sink.put_string("insn");
            sink.name("address");
            sink.put_number(shown);
            sink.name("address_width");
            sink.put_number(address_width);
            raw.resize(si.raw_text_size(l.raw_len));
            si.raw_text(l.raw, l.raw_len, raw.data());
            sink.name("raw");
            sink.put_string(raw);
            sink.name("disasm");
            sink.put_string(l.text);
            sink.name("location");
            if (l.loc) {
                sink.begin_array();
                sink.put_string(listing.names[l.loc->file]);
                sink.put_string(listing.names[l.loc->function]);
                sink.put_number(l.loc->line);
                sink.end_array();
                sink.name("context");
                sink.begin_array();
                if (l.context) {
                    const SourceContext &c = *l.context;
                    for (uint32_t i = 0; i < c.count; ++i)
                        sink.put_string(c.file->line_text(c.first + i));
                }
                sink.end_array();
            } else {
                sink.put_null();
            }
            sink.end_object();
        }

      private:
        // The text the events of line() give, written straight into the
        // writer's buffer: member names and punctuation are fixed, and the
        // raw words are hexadecimal digits and spaces, which need no escape.
        void write_line(json::Writer &w, const DisasmSectionInfo &si, const ListingLine &l,
                        bfd_vma a, uint32_t shown) {
            if (const std::string *text = label.at(a)) {
                w.begin_value();
                w.put_text(R"({"type" : "symbol","address" : )");
                w.put_decimal(shown);
                w.put_text(R"(,"name" : )");
                w.put_quoted(*text);
                w.put_text("}");
            }
            w.begin_value();
            w.put_text(R"({"type" : "insn","address" : )");
            w.put_decimal(shown);
            w.put_text(width_and_raw);
            const size_t raw_size = si.raw_text_size(l.raw_len);
            if (raw_size + 2 <= json::Writer::kMaxReserve) {
                char *out = w.reserve(raw_size + 2);
                out[0] = '"';
                si.raw_text(l.raw, l.raw_len, out + 1);
                out[raw_size + 1] = '"';
            } else {
                raw.resize(raw_size);
                si.raw_text(l.raw, l.raw_len, raw.data());
                w.put_quoted(raw);
            }
            w.put_text(R"(,"disasm" : )");
            w.put_quoted(l.text);
            if (!l.loc) {
                w.put_text(R"(,"location" : null})");
                return;
            }
            w.put_text(R"(,"location" : [)");
            w.put_quoted(listing.names[l.loc->file]);
            w.put_text(",");
            w.put_quoted(listing.names[l.loc->function]);
            w.put_text(",");
            w.put_decimal(l.loc->line);
            w.put_text(R"(],"context" : [)");
            if (l.context) {
                const SourceContext &c = *l.context;
                for (uint32_t i = 0; i < c.count; ++i) {
                    if (i)
                        w.put_text(",");
                    w.put_quoted(c.file->line_text(c.first + i));
                }
            }
            w.put_text("]}");
        }

        json::Sink &sink;
        // The sink when it is the text writer, which takes the fast road.
        json::Writer *writer;
        const DisasmListing &listing;
        LabelCursor label;
        int address_width;
        std::string raw;
        std::string width_and_raw;
    };

    std::shared_ptr<DisasmListing> listing;
    std::shared_ptr<DisasmWalker> walker;
    bool stream;
    int address_width;
};

} // namespace

json::Object::Member disasm_json(const DisasmModel &model) {
    return json::Object::Member("disasm", json::Generated(std::make_shared<ListingJson>(
                                              model.listing, model.walker, model.streams(),
                                              model.walker->address_width())));
}

void debug_disasm(const DisasmModel &model, const DebugFileOpener &open) {
    const DisasmListing *listing = model.listing.get();
    auto location = [&](const DisasmMap &lm) { return listing->location(lm); };
    auto context = [&](const DisasmMap &lm) { return listing->context(lm); };
    FILE *f = open();
    if (!f)
        return;
    fprintf(f, "Disassemble Internal Structure Dump:\n\n");
    for (const auto &sip : listing->sections) {
        const DisasmSectionInfo &si = *sip;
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
        for (const DisasmMap &lm : si.linemap) {
            const common::SourceLocation loc = location(lm);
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

} // namespace sextant
