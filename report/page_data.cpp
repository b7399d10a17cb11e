// The report page's data document: regions with their sections and free
// blocks, memory per source file, every symbol with its size and source
// location, and with an older build the changes of sextant-diff.
#include "report/page_data.h"

#include <bfd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "diff/compare.h"
#include "diff/figures_json.h"
#include "diff/image.h"
#include "history/history.h"
#include "image/input_file.h"
#include "image/object_file.h"
#include "json/elements.h"
#include "json/writer.h"
#include "map/commands/arch.h"
#include "map/commands/disassemble.h"
#include "map/commands/memusage.h"
#include "map/commands/symlist.h"
#include "map/commands/versions.h"
#include "image/sections.h"
#include "map/commands/run_context.h"
#include "report/stack_data.h"
#include "report_template.h"

namespace sextant::report {
namespace {

using sextant::Error;
using sextant::Expected;


// Interned file and region names of the document.
class Strings {
  public:
    int64_t of(const std::string &s) {
        if (s.empty())
            return -1;
        auto [it, fresh] = index_.try_emplace(s, static_cast<int64_t>(list_.size()));
        if (fresh)
            list_.push_back(s);
        return it->second;
    }
    json::Array to_json() const {
        json::Array a;
        for (const std::string &s : list_)
            a.insert(json::String(s));
        return a;
    }

  private:
    std::unordered_map<std::string, int64_t> index_;
    std::vector<std::string> list_;
};

// A region's base is an address: 0x80000000, never its signed reading as a
// 32-bit constant.
bool is_address_constant(std::string_view name) {
    constexpr std::string_view kBase = ".__Base";
    return name.size() > kBase.size() && name.substr(name.size() - kBase.size()) == kBase;
}

std::string constant_text(const SymlistModel &list, const SymlistSymbol &s) {
    char buf[64];
    if (s.type == SymlistSymbol::FRAC)
        snprintf(buf, sizeof buf, "%f", s.value.f);
    else if (s.type == SymlistSymbol::INT && is_address_constant(list.name(s)))
        snprintf(buf, sizeof buf, "0x%08" PRIX32, s.value.address);
    else
        snprintf(buf, sizeof buf, "%" PRId64, s.integer_value());
    return buf;
}

std::string constant_text(const diff::Constant &c) {
    if (!c.fractional && is_address_constant(c.name)) {
        char buf[32];
        snprintf(buf, sizeof buf, "0x%08" PRIX32, static_cast<uint32_t>(c.integer));
        return buf;
    }
    return c.text();
}

// Changed symbols listed per build of the trend, largest change first.
constexpr size_t kBuildSymbolRows = 200;

int change_code(diff::Change c);

// Every recorded build (of a branch) in build order, with its regions and its
// memory per source file and region, names interned in `strings`.
Expected<json::Element> history_of(const Request &req, Strings &strings) {
    auto db = history::open_database(*req.history, false);
    if (!db)
        return db.error();
    // One state of the database for every query, whatever recorders commit.
    if (sextant::Status s = (*db)->begin_read(); !s)
        return s.error();
    // Every build, and every file series ("*" matches every name, and the
    // empty name of memory no source file claims).
    Expected<history::Trend> t = history::trend(**db, {req.branch, {}, {"*"}, 0});
    if (!t)
        return t.error();
    struct Figures {
        json::Array regions, files;
    };
    std::vector<Figures> per(t->builds.size());
    json::Array kinds; // each region's kind and unit, as recorded
    for (const history::RegionSeries &r : t->regions) {
        json::Array k;
        k.insert(json::Number(strings.of(r.name)));
        k.insert(json::String(r.code ? "code" : "data"));
        k.insert(json::String(r.words ? "words" : "octets"));
        kinds.insert(std::move(k));
        for (const history::RegionPoint &p : r.points) {
            json::Array row;
            row.insert(json::Number(strings.of(r.name)));
            row.insert(json::Number(p.figures.used));
            row.insert(json::Number(p.figures.size));
            row.insert(json::Number(p.figures.free));
            row.insert(json::Number(p.figures.largest_free));
            per[p.build].regions.insert(std::move(row));
        }
    }
    for (const history::FileSeries &f : t->files)
        for (const history::FilePoint &p : f.points) {
            json::Array row;
            row.insert(json::Number(strings.of(f.file)));
            row.insert(json::Number(strings.of(f.region)));
            row.insert(json::Number(p.amount));
            per[p.build].files.insert(std::move(row));
        }
    json::Array builds;
    // A build recorded with its symbols, after one that was too: the symbols
    // that changed between them, largest change first, as sextant-diff pairs
    // them.  Each build's image is read once.
    std::optional<diff::Image> before;
    for (size_t i = 0; i < t->builds.size(); ++i) {
        const history::Build &b = t->builds[i];
        json::Object o;
        o.emplace("id", json::String(b.id));
        o.emplace("branch", json::String(b.branch));
        o.emplace("time", json::String(b.time));
        o.emplace("regions", std::move(per[i].regions));
        o.emplace("files", std::move(per[i].files));
        std::optional<diff::Image> now;
        if (b.symbols) {
            bool has = false;
            Expected<diff::Image> img = history::load_build(**db, b.id, has);
            if (!img)
                return img.error();
            if (has)
                now = std::move(*img);
        }
        if (now && before && i > 0 && t->builds[i - 1].symbols) {
            const diff::Comparison c = diff::compare(&*before, *now);
            json::Array changed;
            for (size_t k = 0; k < c.symbols.size() && k < kBuildSymbolRows; ++k) {
                const diff::SymbolRow &r = c.symbols[k];
                json::Array row;
                row.insert(json::String(r.name));
                row.insert(json::Number(strings.of(r.region)));
                row.insert(json::Number(change_code(r.change)));
                row.insert(r.old ? json::Element(json::Number(r.old->size))
                                 : json::Element(json::Null()));
                row.insert(r.now ? json::Element(json::Number(r.now->size))
                                 : json::Element(json::Null()));
                changed.insert(std::move(row));
            }
            o.emplace("symbols", std::move(changed));
            o.emplace("symbols_changed", json::Number(c.symbols.size()));
        }
        before = std::move(now);
        builds.insert(std::move(o));
    }
    json::Object h;
    h.emplace("branch", req.branch ? json::Element(json::String(*req.branch))
                                   : json::Element(json::Null()));
    h.emplace("regions", std::move(kinds));
    h.emplace("builds", std::move(builds));
    return json::Element(std::move(h));
}

// Change codes of symbol rows: 0 none, then added removed grown shrunk moved
// (as sextant-diff names them), and 6 for a constant whose value changed.
constexpr int kChangeCode[] = {1, 2, 3, 4, 5};
constexpr int kConstantChanged = 6;

int change_code(diff::Change c) {
    return kChangeCode[static_cast<int>(c)];
}

// The line the page leads its changes with: what sextant-diff counts.
std::string change_summary(const diff::Comparison &cmp) {
    size_t regions = 0, counts[5] = {}, constants = 0;
    for (const diff::RegionRow &r : cmp.regions)
        if (!r.old || !r.now || r.old->used != r.now->used || r.old->size != r.now->size)
            ++regions;
    for (const diff::SymbolRow &r : cmp.symbols)
        ++counts[static_cast<int>(r.change)];
    constants = cmp.constants.size();
    std::string out = std::to_string(regions) + (regions == 1 ? " region" : " regions") +
                      " changed; " + std::to_string(cmp.files.size()) +
                      (cmp.files.size() == 1 ? " file" : " files") + " changed";
    std::string syms;
    for (int c = 0; c < 5; ++c)
        if (counts[c])
            syms += (syms.empty() ? "" : ", ") + std::to_string(counts[c]) + " " +
                    diff::change_name(static_cast<diff::Change>(c));
    out += "; symbols: " + (syms.empty() ? std::string("none changed") : syms);
    out += "; " + std::to_string(constants) + (constants == 1 ? " constant" : " constants") +
           " changed";
    return out;
}

// Appends a field of a listing chunk: tabs separate fields and newlines
// lines, so a backslash, tab or newline of the text is escaped.
void put_field(std::string &out, std::string_view text) {
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

void put_hex(std::string &out, uint64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n, 16).ptr);
}

// The symbol-list row of each label, by the index in the file's symbol table
// of the symbol the label names (constants label no code).
class LabelRows {
  public:
    explicit LabelRows(const SymlistModel &list) {
        uint32_t count = 0;
        for (const SymlistSymbol &s : list.symbols)
            count = std::max(count, s.symbol + 1);
        row_.assign(count, -1);
        for (size_t i = 0; i < list.symbols.size(); ++i)
            if (list.symbols[i].cat != SymlistSymbol::CONSTANT)
                row_[list.symbols[i].symbol] = static_cast<int64_t>(i);
    }
    // -1: no row (a label at a distance from its symbol, or a symbol the
    // list leaves out).
    int64_t row_of(uint32_t symbol) const { return symbol < row_.size() ? row_[symbol] : -1; }

  private:
    std::vector<int64_t> row_;
};

// The source lines shown before listing lines, each text once in the
// document's "sources", by the listing's context entry.
class SourceTexts {
  public:
    explicit SourceTexts(const DisasmInfo &listing) : listing_(listing) {}
    // Appends "<TAB>index" of the lines shown before `lm`, if any.
    void put(std::string &out, const DisasmMap &lm) {
        if (lm.context == DisasmMap::no_index)
            return;
        auto [it, fresh] = by_context_.try_emplace(lm.context, -1);
        if (fresh) {
            std::string text;
            for (std::string_view line : listing_.context(lm))
                text.append(text.empty() ? "" : "\n").append(line);
            if (!text.empty()) {
                auto [at, added] =
                    by_text_.try_emplace(text, static_cast<int64_t>(by_text_.size()));
                if (added)
                    sources_.insert(json::String(std::move(text)));
                it->second = at->second;
            }
        }
        if (it->second >= 0) {
            out += '\t';
            out += std::to_string(it->second);
        }
    }
    json::Array take() { return std::move(sources_); }

  private:
    const DisasmInfo &listing_;
    std::unordered_map<std::string, int64_t> by_text_;
    std::unordered_map<uint32_t, int64_t> by_context_;
    json::Array sources_;
};

// The blocks of one section of the listing, written as "functions" rows.
class SectionBlocks {
  public:
    SectionBlocks(const DisasmInfo &listing, const DisasmSectionInfo &si, const LabelRows &rows,
                  SourceTexts &sources, Strings &strings, json::Array &functions)
        : listing_(listing), si_(si), rows_(rows), sources_(sources), strings_(strings),
          functions_(functions) {}

    void write() {
        for (const DisasmMap &lm : si_.linemap) {
            const bfd_vma address = si_.section_vma + lm.offset;
            while (label_ < si_.symmap.size() && si_.symmap[label_].first <= address)
                start_block();
            if (!name_.empty())
                put_line(lm, address);
        }
        flush();
    }

  private:
    static constexpr int64_t kNoIndex = INT64_MIN;

    void start_block() {
        flush();
        start_ = si_.symmap[label_].first;
        symbol_ = si_.label_symbols[label_];
        // Labels are kept as the listing prints them: "<name>".
        name_ = si_.symmap[label_++].second;
        if (name_.size() >= 2 && name_.front() == '<' && name_.back() == '>')
            name_ = name_.substr(1, name_.size() - 2);
    }

    void flush() {
        if (!name_.empty() && !chunk_.empty()) {
            chunk_.pop_back(); // the last newline
            json::Array f;
            f.insert(json::Number(start_));
            f.insert(json::Number(end_ - start_));
            f.insert(json::String(name_));
            f.insert(json::Number(rows_.row_of(symbol_)));
            f.insert(json::String(std::move(chunk_)));
            functions_.insert(std::move(f));
        }
        chunk_.clear();
        last_here_.clear();
        last_loc_ = DisasmMap::no_index;
    }

    void put_line(const DisasmMap &lm, bfd_vma address) {
        const unsigned per_unit = si_.octets_per_byte ? si_.octets_per_byte : 1;
        end_ = address + (lm.raw_len + per_unit - 1) / per_unit;
        put_hex(chunk_, address - start_);
        chunk_ += '\t';
        const size_t at = chunk_.size();
        chunk_.resize(at + si_.raw_text_size(lm));
        si_.raw_text(lm, chunk_.data() + at);
        chunk_ += '\t';
        put_field(chunk_, si_.disasm(lm));
        // Lines of one location share its entry in the listing's table: the
        // location is looked up only where that entry changes.
        if (lm.loc != last_loc_) {
            last_loc_ = lm.loc;
            put_location(lm);
        }
        chunk_ += '\n';
    }

    void put_location(const DisasmMap &lm) {
        const common::SourceLocation loc = listing_.location(lm);
        if (loc.filename.empty() && !loc.line)
            return;
        // Consecutive lines are mostly of one file: its index is kept.
        if (loc.filename != last_file_ || last_file_index_ == kNoIndex) {
            last_file_ = loc.filename;
            last_file_index_ = strings_.of(loc.filename);
        }
        const std::string here = std::to_string(last_file_index_) + ':' + std::to_string(loc.line);
        if (here != last_here_) {
            chunk_ += '\t';
            chunk_ += here;
            last_here_ = here;
            sources_.put(chunk_, lm);
        }
    }

    const DisasmInfo &listing_;
    const DisasmSectionInfo &si_;
    const LabelRows &rows_;
    SourceTexts &sources_;
    Strings &strings_;
    json::Array &functions_;
    size_t label_ = 0;
    uint32_t symbol_ = DisasmMap::no_index;
    std::string name_, chunk_, last_here_, last_file_;
    uint32_t last_loc_ = DisasmMap::no_index;
    int64_t last_file_index_ = kNoIndex;
    bfd_vma start_ = 0, end_ = 0;
};

// Every labelled block of the listing, in address order: its address, size
// in address units, label, the row of its symbol (-1 for none) and its lines
// as one text chunk that the page decodes only when the block is opened.  A
// chunk line is "offset<TAB>raw<TAB>text[<TAB>file:line[<TAB>source]]", the
// offset in hex address units from the block's start; the location is given
// only where it differs from the line before, and the source lines shown
// there as an index into the shared "sources".  Labels are data: two static
// functions of one name are two blocks at their own addresses.
Expected<json::Element> listings_of(const sextant::ObjectFile &file, Diagnostics &diagnostics,
                                    const SymlistModel &list, Strings &strings, const Request &req,
                                    std::vector<std::string> &warnings) {
    RunContext ctx;
    if (sextant::Status s = ctx.paths.set(req.source_prefix_map, req.source_dirs); !s)
        return s.error();
    ctx.sources.set_paths(&ctx.paths);
    DisasmInfo listing(file, {.source = true, .line_numbers = true}, diagnostics, ctx);
    if (sextant::Status s = listing.gather(); !s)
        return s.error();
    for (const std::string &m : ctx.paths.unused())
        warnings.push_back("--source-prefix-map " + m + " renames no source file");
    const LabelRows rows(list);
    SourceTexts sources(listing);
    json::Array functions;
    for (const auto &si : listing.sections())
        SectionBlocks(listing, *si, rows, sources, strings, functions).write();
    json::Object d;
    d.emplace("functions", std::move(functions));
    d.emplace("sources", sources.take());
    return json::Element(std::move(d));
}

} // namespace

namespace {

// This build as the page reads it: the figures the comparison reads (its
// regions with where they lie), and of its models those the comparison has
// no figure for: the variant's table rows, and the symbol list with each
// symbol's category and source line.
struct ThisBuild {
    diff::Image image;
    ArchModel arch;
    SymlistModel list;
    uint32_t symbol_count = 0; // of the file's symbol table: the symbols' indexes
};

Expected<ThisBuild> gather_this_build(const sextant::ObjectFile &file, const std::string &name,
                                      Diagnostics &diagnostics) {
    Expected<diff::Models> models =
        diff::gather_models(file, name, {.line_numbers = true}, diagnostics);
    if (!models)
        return models.error();
    ThisBuild b;
    b.image = diff::image_of(name, *models);
    b.arch = std::move(models->arch);
    b.list = std::move(models->list);
    // Read by the gathers above: the table is there.
    b.symbol_count = static_cast<uint32_t>(std::max(file.symbols()->count, 0L));
    return b;
}

json::Object variant_json(const ArchModel &arch) {
    json::Object variant;
    if (const DspInfo *d = arch.variant) {
        variant.emplace("name", json::String(d->external_name));
        variant.emplace("description", json::String(d->internal_name));
    }
    if (const VelArchInfo *a = arch.architecture) {
        variant.emplace("address_width", json::Number(a->address_width));
        variant.emplace("data_word_width", json::Number(a->dm_data_width));
        variant.emplace("code_word_width", json::Number(a->pm_data_width));
        variant.emplace("data_addressing", json::String(a->dm_octet_addressing ? "octet" : "word"));
        variant.emplace("code_addressing", json::String(a->pm_octet_addressing ? "octet" : "word"));
    }
    return variant;
}

const char *kind_name(bool code) {
    return code ? "code" : "data";
}

// Every region is drawn that could be measured; the others are named with
// why, on the page and as a warning.  The regions of an object file have no
// bounds before linking: the comparison's figures hold only a linked
// image's unmeasured regions.
json::Array region_errors_part(const diff::Image &now, const std::string &image,
                               std::vector<std::string> &warnings) {
    json::Array region_errors;
    for (const diff::Region &r : now.regions)
        if (!r.measured()) {
            warnings.push_back(image + ": " + kind_name(r.code) + " region `" + r.name +
                               "' has no figures: " + r.error);
            json::Object e;
            e.emplace("name", json::String(r.name));
            e.emplace("kind", json::String(kind_name(r.code)));
            e.emplace("error", json::String(r.error));
            region_errors.insert(std::move(e));
        }
    return region_errors;
}

// Totals per memory over its measured regions; the regions that could not
// be measured are named beside them, so that a partial sum never passes for
// the whole.
json::Array totals_part(const diff::Image &now) {
    json::Array totals;
    for (const bool code : {false, true}) {
        const unsigned unit = code ? now.code_unit : now.data_unit;
        if (!unit)
            continue; // no section of this memory
        uint64_t size = 0, used = 0, blocks = 0;
        json::Array unmeasured;
        for (const diff::Region &r : now.regions) {
            if (r.code != code)
                continue;
            if (!r.measured()) {
                unmeasured.insert(json::String(r.name));
                continue;
            }
            size += r.size;
            used += r.used;
            blocks += r.free_blocks;
        }
        json::Object t;
        t.emplace("kind", json::String(kind_name(code)));
        t.emplace("unit", json::String(unit == 1 ? "octets" : "words"));
        t.emplace("size", json::Number(size));
        t.emplace("used", json::Number(used));
        t.emplace("free", json::Number(size > used ? size - used : 0));
        t.emplace("free_blocks", json::Number(blocks));
        if (unmeasured.size() > 0)
            t.emplace("unmeasured", std::move(unmeasured));
        totals.insert(std::move(t));
    }
    return totals;
}

json::Array spans_json(const std::vector<diff::RegionLayout::Span> &spans, bool named) {
    json::Array a;
    for (const diff::RegionLayout::Span &s : spans) {
        json::Object e;
        if (named)
            e.emplace("name", json::String(s.name));
        e.emplace("start", json::Number(s.start));
        e.emplace("size", json::Number(s.size));
        a.insert(std::move(e));
    }
    return a;
}

// The old build's regions by name; a region is taken out once drawn, and
// what remains was removed.
using OldRegions = std::map<std::string, const diff::Region *>;

// One region of this build: its figures, sections and gaps, the old figures
// and what became of them.  A region without figures is listed with its
// error and its sections; there are no bounds to draw it against.
json::Object region_json(const diff::Region &now, const diff::RegionLayout &layout, bool with_old,
                         OldRegions &old_regions) {
    json::Object o;
    diff::put_region_kind(o, now.name, now.code, now.words);
    o.emplace("start", layout.start ? json::Element(json::Number(*layout.start))
                                    : json::Element(json::Null()));
    diff::put_region_figures(o, &now);
    o.emplace("sections", spans_json(layout.sections, true));
    o.emplace("free_list", spans_json(layout.free_list, false));
    auto it = old_regions.find(now.name);
    const diff::Region *was =
        it != old_regions.end() && it->second->measured() ? it->second : nullptr;
    o.emplace("old",
              with_old && was ? json::Element(diff::json_of(*was)) : json::Element(json::Null()));
    const char *status = "same";
    if (!now.measured())
        status = "unmeasured";
    else if (with_old && it == old_regions.end())
        status = "added";
    else if (was && (was->size != now.size || was->used != now.used ||
                     was->free_blocks != now.free_blocks || was->largest_free != now.largest_free))
        status = "changed";
    if (it != old_regions.end())
        old_regions.erase(it);
    o.emplace("status", json::String(status));
    if (!now.measured())
        o.emplace("error", json::String(now.error));
    return o;
}

json::Array regions_part(const diff::Image &now, const diff::Image *old, Strings &strings) {
    json::Array regions;
    OldRegions old_regions;
    if (old)
        for (const diff::Region &r : old->regions)
            old_regions.emplace(r.name, &r);
    for (size_t k = 0; k < now.regions.size(); ++k) {
        regions.insert(region_json(now.regions[k], now.layouts[k], old != nullptr, old_regions));
        strings.of(now.regions[k].name);
    }
    for (const auto &[name, was] : old_regions) {
        if (!was->measured())
            continue; // nothing known of it but its name
        // Gone from this build: its figures are the old ones, under "old".
        json::Object o;
        diff::put_region_kind(o, name, was->code, was->words);
        o.emplace("start", json::Null());
        diff::put_region_figures(o, nullptr);
        o.emplace("sections", json::Array());
        o.emplace("free_list", json::Array());
        o.emplace("old", diff::json_of(*was));
        o.emplace("status", json::String("removed"));
        regions.insert(std::move(o));
    }
    return regions;
}

// Memory per source file and region, with the old build's amounts.
json::Array files_part(const diff::Image &now, const diff::Image *old, Strings &strings) {
    std::map<std::pair<std::string, std::string>, uint64_t> old_files;
    if (old)
        for (const diff::FileUse &u : old->files)
            old_files[{u.file, u.region}] += u.amount;
    json::Array files;
    for (const diff::FileUse &u : now.files) {
        json::Array row;
        row.insert(json::Number(strings.of(u.file)));
        row.insert(json::Number(strings.of(u.region)));
        row.insert(json::Number(u.amount));
        auto it = old_files.find({u.file, u.region});
        if (it != old_files.end()) {
            row.insert(json::Number(it->second));
            old_files.erase(it);
        } else {
            row.insert(json::Null()); // new in this build, or no old build
        }
        files.insert(std::move(row));
    }
    for (const auto &[key, amount] : old_files) {
        json::Array row;
        row.insert(json::Number(strings.of(key.first)));
        row.insert(json::Number(strings.of(key.second)));
        row.insert(json::Number(0));
        row.insert(json::Number(amount));
        files.insert(std::move(row));
    }
    return files;
}

// For a changed symbol, the old build's figures (null where it had none),
// so that every change has its sizes.  Unchanged rows stop at the change code.
void put_old_figures(json::Array &row, const diff::SymbolRow *c) {
    if (!c)
        return;
    row.insert(c->old ? json::Element(json::Number(c->old->address)) : json::Element(json::Null()));
    row.insert(c->old ? json::Element(json::Number(c->old->size)) : json::Element(json::Null()));
    row.insert(json::Null());
}

// A symbol or constant of the old build that this one lacks.
json::Array removed_symbol_row(const diff::SymbolRow &r, Strings &strings) {
    json::Array row;
    row.insert(json::String(r.name));
    row.insert(json::String("v"));
    row.insert(json::Number(r.old->address));
    row.insert(json::Number(strings.of(r.region)));
    row.insert(json::Number(r.old->size));
    row.insert(json::Number(-1));
    row.insert(json::Number(0));
    row.insert(json::Null());
    row.insert(json::Number(2));
    put_old_figures(row, &r);
    return row;
}

json::Array removed_constant_row(const diff::Constant &was) {
    json::Array row;
    row.insert(json::String(was.name));
    row.insert(json::String("c"));
    row.insert(json::Null());
    row.insert(json::Number(-1));
    row.insert(json::Number(0));
    row.insert(json::Number(-1));
    row.insert(json::Number(0));
    row.insert(json::Null());
    row.insert(json::Number(2));
    row.insert(json::Null());
    row.insert(json::Null());
    row.insert(json::String(constant_text(was)));
    return row;
}

// Every symbol: sizes and regions as memusage -f measures them, sources as
// symlist -l finds them, changes as sextant-diff pairs them.  The three
// meet on the symbol's index in the file's table.
json::Array symbols_part(const ThisBuild &b, const diff::Comparison *cmp, Strings &strings) {
    std::vector<const diff::Symbol *> measured(b.symbol_count, nullptr);
    for (const diff::Symbol &s : b.image.symbols)
        if (s.symbol < measured.size() && !measured[s.symbol])
            measured[s.symbol] = &s;
    std::vector<const diff::SymbolRow *> changes(b.symbol_count, nullptr);
    std::unordered_map<std::string, const diff::ConstantRow *> constant_changes;
    if (cmp) {
        for (const diff::SymbolRow &row : cmp->symbols)
            if (row.now && row.now->symbol < changes.size())
                changes[row.now->symbol] = &row;
        for (const diff::ConstantRow &row : cmp->constants)
            if (row.now)
                constant_changes[row.now->name] = &row;
    }
    json::Array symbols;
    const char kinds[] = {'u', 'c', 'l', 'v'}; // by symlist category
    for (const SymlistSymbol &s : b.list.symbols) {
        const bool constant = s.cat == SymlistSymbol::CONSTANT;
        const diff::Symbol *m =
            constant || s.symbol >= measured.size() ? nullptr : measured[s.symbol];
        const common::SourceLocation &loc = b.list.location(s);
        json::Array row;
        row.insert(json::String(b.list.name(s)));
        row.insert(json::String(std::string(1, kinds[s.cat])));
        row.insert(constant ? json::Element(json::Null())
                            : json::Element(json::Number(s.raw_address())));
        row.insert(json::Number(m ? strings.of(b.image.region_of(*m)) : -1));
        row.insert(json::Number(m ? m->size : 0));
        row.insert(json::Number(strings.of(loc.filename)));
        row.insert(json::Number(loc.line));
        row.insert(constant ? json::Element(json::String(constant_text(b.list, s)))
                            : json::Element(json::Null()));
        if (constant) {
            auto c = constant_changes.find(b.list.name(s));
            const diff::ConstantRow *cr = c == constant_changes.end() ? nullptr : c->second;
            row.insert(json::Number(!cr ? 0 : cr->old ? kConstantChanged : 1));
            if (cr) {
                row.insert(json::Null());
                row.insert(json::Null());
                row.insert(cr->old ? json::Element(json::String(constant_text(*cr->old)))
                                   : json::Element(json::Null()));
            }
        } else {
            const diff::SymbolRow *cr = s.symbol < changes.size() ? changes[s.symbol] : nullptr;
            row.insert(json::Number(cr ? change_code(cr->change) : 0));
            put_old_figures(row, cr);
        }
        symbols.insert(std::move(row));
    }
    if (cmp) {
        for (const diff::SymbolRow &r : cmp->symbols)
            if (r.change == diff::Change::removed)
                symbols.insert(removed_symbol_row(r, strings));
        for (const diff::ConstantRow &r : cmp->constants)
            if (!r.now && r.old)
                symbols.insert(removed_constant_row(*r.old));
    }
    return symbols;
}

json::Element changes_part(const diff::Comparison *cmp) {
    if (!cmp)
        return json::Null();
    json::Object c;
    json::Array names;
    for (const diff::RegionRow &r : cmp->regions)
        if (!r.old || !r.now || r.old->used != r.now->used || r.old->size != r.now->size)
            names.insert(json::String(r.name));
    c.emplace("regions", std::move(names));
    c.emplace("summary", json::String(change_summary(*cmp)));
    return c;
}

// A budget's verdicts on this build (and the one before), its stack rules
// checked against the stack worked out from the code.
Expected<json::Element> budget_part(const budget::Budget &budget, const diff::Image &now,
                                    const diff::Image *old, StackPart &stack, PageData &page) {
    budget::Figures figures = diff::figures_of(now);
    figures.stacks = std::move(stack.roots);
    figures.stacks_worked_out = stack.worked_out;
    budget::Figures before;
    if (old)
        before = diff::figures_of(*old);
    budget::Outcome o = budget::check(budget, figures, old ? &before : nullptr);
    if (!o.errors.empty()) {
        std::string all;
        for (const std::string &e : o.errors)
            all += (all.empty() ? "" : "\n") + e;
        return Error::message(all);
    }
    page.warnings.insert(page.warnings.end(), o.warnings.begin(), o.warnings.end());
    page.warnings.insert(page.warnings.end(), o.notes.begin(), o.notes.end());
    json::Array rules;
    for (const auto &[list_of, broken] : {std::pair{&o.broken, true}, std::pair{&o.held, false}})
        for (const budget::Violation &v : *list_of) {
            json::Object e;
            e.emplace("rule", json::String(v.rule));
            e.emplace("limit", json::String(v.limit));
            e.emplace("value", json::String(v.value));
            e.emplace("broken", json::Boolean(broken));
            e.emplace("message", json::String(v.message));
            rules.insert(std::move(e));
        }
    page.budget_broken = !o.broken.empty();
    return json::Element(std::move(rules));
}

// The older build, as sextant-diff reads it: one linked image.
Expected<diff::Input> read_old(const std::string &path, Diagnostics &diagnostics) {
    Expected<diff::Input> o = diff::read_input(path, diagnostics);
    if (!o)
        return o.error();
    if (o->archive)
        return Error::about(path, "an archive: a report compares two linked images");
    return o;
}

} // namespace

namespace {

// The page of one recognised image, into `page`.
sextant::Status build_page(const sextant::ObjectFile &file, const Request &req,
                           Diagnostics &diagnostics, PageData &page) {
    Expected<ThisBuild> now = gather_this_build(file, req.image, diagnostics);
    if (!now)
        return now.error();
    // The build before, and what changed since.
    std::optional<diff::Input> old_in;
    std::optional<diff::Comparison> cmp;
    if (req.old) {
        Expected<diff::Input> o = read_old(*req.old, diagnostics);
        if (!o)
            return o.error();
        old_in = std::move(*o);
        cmp = diff::compare(&old_in->members[0].second, now->image);
    }
    const diff::Image *old = old_in ? &old_in->members[0].second : nullptr;
    const diff::Comparison *changed = cmp ? &*cmp : nullptr;

    json::Object doc;
    doc.emplace("format", json::Number(1));
    doc.emplace("file", json::String(req.image));
    doc.emplace("old_file", req.old ? json::Element(json::String(*req.old))
                                    : json::Element(json::Null()));
    doc.emplace("variant", variant_json(now->arch));
    json::Array texts;
    for (const std::string &t : now->image.versions)
        texts.insert(json::String(t));
    doc.emplace("versions", std::move(texts));
    Strings strings;
    json::Array region_errors = region_errors_part(now->image, req.image, page.warnings);
    doc.emplace("totals", totals_part(now->image));
    doc.emplace("regions", regions_part(now->image, old, strings));
    doc.emplace("region_errors", std::move(region_errors));
    json::Array files = files_part(now->image, old, strings);
    json::Array symbols = symbols_part(*now, changed, strings);
    doc.emplace("files", std::move(files));
    doc.emplace("symbols", std::move(symbols));
    doc.emplace("changes", changes_part(changed));

    // The stack of this build (and of the one before), worked out from the
    // code; a budget's stack rules are checked against it.
    StackPart stack = stack_part(file, req.image, req.old, req.stack_notes, page.warnings);
    doc.emplace("stack", std::move(stack.json));
    json::Element rules = json::Null();
    if (req.budget) {
        Expected<json::Element> b = budget_part(*req.budget, now->image, old, stack, page);
        if (!b)
            return b.error();
        rules = std::move(*b);
    }
    doc.emplace("budget", std::move(rules));
    json::Element listing = json::Null();
    if (req.disasm) {
        Expected<json::Element> d =
            listings_of(file, diagnostics, now->list, strings, req, page.warnings);
        if (!d)
            return Error::about(req.image, d.error().text());
        listing = std::move(*d);
    }
    doc.emplace("disasm", std::move(listing));
    json::Element trend = json::Null();
    if (req.history) {
        Expected<json::Element> h = history_of(req, strings);
        if (!h)
            return h.error();
        trend = std::move(*h);
    }
    doc.emplace("history", std::move(trend));

    // What standard error says is on the page too.
    json::Array warnings;
    for (const std::string &w : page.warnings)
        warnings.insert(json::String(w));
    doc.emplace("warnings", std::move(warnings));
    doc.emplace("strings", strings.to_json()); // last: the listings add names too
    std::ostringstream s;
    json::Writer::write(doc, s);
    page.json = std::move(s).str(); // the buffer itself: a page can be 100 MB
    return {};
}

} // namespace

Expected<PageData> gather_page_data(const Request &req, Diagnostics &diagnostics) {
    Expected<sextant::InputFile> input = sextant::InputFile::open(req.image);
    if (!input)
        return Error::about(req.image, input.error().text());
    PageData page;
    const sextant::Status built = diff::visit_objects(
        *input,
        [&](const sextant::ObjectFile &file, const std::string &, const std::string &) {
            return build_page(file, req, diagnostics, page);
        },
        "an archive: a report shows one linked image");
    if (!built)
        return built.error();
    return page;
}

std::string assemble_page(const std::string &data_json) {
    const std::string_view page(kReportTemplate, sizeof kReportTemplate - 1);
    static constexpr std::string_view kPlaceholder = "/*SEXTANT-DATA*/null";
    const size_t at = page.find(kPlaceholder);
    std::string out;
    out.reserve(page.size() + data_json.size() + data_json.size() / 64);
    out.append(page.substr(0, at));
    // Runs without '<' or 0xE2 are copied whole.  '<' stands only inside
    // strings in a JSON document, and so do the line and paragraph separators
    // (E2 80 A8 and E2 80 A9).
    size_t i = 0;
    while (i < data_json.size()) {
        const size_t next = data_json.find_first_of("<\xE2", i);
        const size_t stop = next == std::string::npos ? data_json.size() : next;
        out.append(data_json, i, stop - i);
        i = stop;
        if (i == data_json.size())
            break;
        if (data_json[i] == '<') {
            out += "\\u003c";
            ++i;
        } else if (i + 2 < data_json.size() && data_json[i + 1] == '\x80' &&
                   (data_json[i + 2] == '\xA8' || data_json[i + 2] == '\xA9')) {
            out += data_json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 3;
        } else {
            out += data_json[i++];
        }
    }
    out.append(page.substr(at + kPlaceholder.size()));
    return out;
}

} // namespace sextant::report
