// The `disasm` command: every code section of the file cut into blocks at
// symbols, each block decoded instruction by instruction (or shown as raw data
// lines when its symbol marks a data object), with labels, optional source
// locations and source context; printed as an aligned listing or as JSON.
//
// The command streams: gathering plans the listing (sections, blocks and
// their labels, the widest line) in arrays sized by sections and labels, and
// printing decodes each section again, a piece at a time, and writes its
// lines as they come, so nothing per instruction outlives the piece being
// printed; names of labels and operands are read from the file as needed.  Library
// callers (the report page, tests) gather the whole listing instead, as small
// fixed records: a line's raw octets are read from the section contents the
// record keeps, its instruction text lives in one buffer per section, and its
// source location and context are indices into tables shared by all lines.
#pragma once

#include <bfd.h>
#include <dis-asm.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/growable_text.h"
#include "base/source_location.h"
#include "disasm/print_insn_veltro.h"
#include "image/compact_symbols.h"
#include "image/object_file.h"
#include "image/sections.h"
#include "image/symbols.h"
#include "map/commands/command.h"
#include "map/commands/disassemble_alloc.h"
#include "map/commands/run_context.h"
#include "map/commands/wordstring.h"
#include "map/support/source_lookup.h"

namespace sextant {

struct PrintFileList;
class DisasmWalker;

enum DumpMode { TRIAL_DUMP = 0, DUMP = 1 };

// Source lines shown before a listing line: lines first .. first + count - 1
// of one cached file.
struct SourceContext {
    const PrintFileList *file = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
};

// Source file, function and line of a listing line, as indices into the
// command's name table.
struct LineLocation {
    uint32_t file = 0;
    uint32_t function = 0;
    uint32_t line = 0;
};

// One listing line: 20 octets, a million of them for a large image.
//
// The fields are as narrow as the file allows.  Section sizes in a 32-bit ELF
// file fit 32 bits, and so do offsets in address units.  A line holds at most
// a word of data (16 octets) or an instruction with its prefixes, so its raw
// length fits 8 bits; an instruction text is bounded by the decoder's buffer
// (1 MiB), so its length fits 24.  Gathering refuses a section whose texts
// would pass 4 GiB in all.
struct DisasmMap {
    static constexpr uint32_t no_index = UINT32_MAX;
    static constexpr uint32_t max_text_len = (uint32_t{1} << 24) - 1;
    static constexpr uint32_t max_raw_len = 255;

    uint32_t offset = 0;         // address units from the section start
    uint32_t text_pos = 0;       // instruction text in the section's text buffer
    uint32_t text_len : 24 = 0;  // 0 for data lines
    uint32_t raw_len : 8 = 0;    // octets, from offset * octets_per_byte in the contents
    uint32_t loc = no_index;     // DisasmInfo location table; no_index: unknown
    uint32_t context = no_index; // DisasmInfo context table; no_index: none
};
static_assert(sizeof(DisasmMap) == 20, "a listing line is a 20-octet record");

// A block of a section: the lines from `start` up to `end` (address units
// from the section start), decoded as instructions or shown as raw data.
struct DisasmBlock {
    uint32_t start = 0;
    uint32_t end = 0;
    bool insns = true;
};

// A streamed listing's label, kept as the name it is made from: the text
// ("<name>", "<name+0x10>") is made when its line is printed.
struct DisasmLabel {
    static constexpr uint32_t section_name = UINT32_MAX; // the label names the section

    uint32_t offset = 0;   // address units from the section start
    uint32_t name = 0;     // the table's name offset (see DisasmSectionInfo), or section_name
    bfd_vma reference = 0; // the address the distance is counted from
};

struct DisasmSectionInfo {
    std::string section_name;
    std::string region_name;
    common::RegionId region_id;
    // Label of each block start by address.  Blocks start at increasing
    // addresses, so this is filled in order and read by walking it.
    std::vector<std::pair<bfd_vma, std::string>> symmap;
    // Beside each label: the index in the file's symbol table of the symbol
    // it names exactly, or DisasmMap::no_index for a label at a distance from
    // its symbol, a section's name or a dynamic symbol.
    std::vector<uint32_t> label_symbols;
    // A streamed listing's labels instead of symmap and label_symbols, when
    // label_names (the symbol table's names) or label_source (the walk that
    // reads them from the file as they are printed) is set.
    std::vector<DisasmLabel> labels;
    const char *label_names = nullptr;
    const CompactSymbolWalk *label_source = nullptr;
    bool is_private = false;
    unsigned octets_per_word = 0;
    Endianness endian = ENDIAN_BIG;
    bfd_vma section_vma = 0;
    listing_memory::Vector<DisasmMap> linemap;

    // Octets per address unit of the section in the file.
    unsigned octets_per_byte = 1;
    // The section's stored octets: the raw words of every line.  A streamed
    // listing holds them only while the section is decoded.
    listing_memory::Vector<unsigned char> contents;
    // Instruction texts of all lines, back to back.
    listing_memory::Vector<char> text;

    // The plan: the section and its blocks, and the longest raw octets of a
    // line (every line is measured before the first is printed).
    asection *section = nullptr;
    std::vector<DisasmBlock> blocks;
    unsigned longest_raw = 0;
    // Address units of the section's contents.
    uint32_t units = 0;

    const unsigned char *raw(const DisasmMap &lm) const {
        return contents.data() + size_t{lm.offset} * octets_per_byte;
    }
    std::string_view disasm(const DisasmMap &lm) const {
        return std::string_view(text.data() + lm.text_pos, lm.text_len);
    }
    // The raw octets as words of the section (a trailing piece shorter than a
    // word, possible only in a data line that a symbol cuts, is left out).
    WordString insn(const DisasmMap &lm) const;
    // Text of the raw octets: each word most significant octet first, words
    // separated by one blank; a trailing partial word is printed the same way.
    std::string raw_text(const DisasmMap &lm) const;
    // The text's length, without building it.
    size_t raw_text_size(const DisasmMap &lm) const { return raw_text_size(lm.raw_len); }
    size_t raw_text_size(size_t raw_len) const;
    // Writes the text (raw_text_size octets, no terminator) at out.
    void raw_text(const DisasmMap &lm, char *out) const { raw_text(raw(lm), lm.raw_len, out); }
    void raw_text(const unsigned char *raw, size_t raw_len, char *out) const;
};

// The labels of a section as text, in address order, from either form.
class LabelCursor {
  public:
    explicit LabelCursor(const DisasmSectionInfo &si) : si(si) {}
    // The label at address, or nullptr; valid until the next call.
    // Addresses are asked in increasing order (most lines have no label:
    // they are answered here).
    const std::string *at(bfd_vma address) {
        return address < next_address ? nullptr : find(address);
    }

  private:
    const std::string *find(bfd_vma address);

    const DisasmSectionInfo &si;
    size_t next = 0;
    bfd_vma next_address = 0; // of label `next`; no label lies between
    std::string text;
};

// Everything gathering produces and the printers read.  The command shares it
// with its JSON member, which is written after the command is gone.
struct DisasmListing {
    std::vector<std::unique_ptr<DisasmSectionInfo>> sections;
    // Source locations: file and function names once each, locations once
    // per run of lines that share one.
    std::deque<std::string> names;
    listing_memory::Vector<LineLocation> locations;
    listing_memory::Vector<SourceContext> contexts;

    // Source location of a line; default (unknown) when none was recorded.
    common::SourceLocation location(const DisasmMap &lm) const;
    // Source lines shown before a line.
    std::vector<std::string_view> context(const DisasmMap &lm) const;
};

// One line as decoding hands it to a printer: the raw octets (in the section
// contents), the instruction text (empty for data lines; valid only during
// the call), and the source location and context when known.
struct ListingLine {
    uint32_t offset = 0;
    uint32_t raw_len = 0;
    const unsigned char *raw = nullptr;
    std::string_view text;
    const LineLocation *loc = nullptr;
    const SourceContext *context = nullptr;
};

// Receives the lines of one section in address order.
class ListingConsumer {
  public:
    virtual ~ListingConsumer() = default;
    virtual void line(const DisasmSectionInfo &si, const ListingLine &line) = 0;
};

// The application data of the callback record while gathering.
struct MapDisasmInfo {
    MapDisasmInfo() = default;
    MapDisasmInfo(const MapDisasmInfo &) = delete; // sorted_addr points at this one
    MapDisasmInfo &operator=(const MapDisasmInfo &) = delete;

    bfd *abfd = nullptr;
    asection *sec = nullptr;
    bool require_sec = false;
    disassembler_ftype disassemble_fn = nullptr;
    asymbol **syms = nullptr;
    long symcount = 0;
    asymbol **sorted_syms = nullptr;
    long sorted_symcount = 0;
    long start_address = -1;
    long stop_address = -1;
    asymbol **dynsyms = nullptr;
    long dynsymcount = 0;
    std::vector<std::unique_ptr<DisasmSectionInfo>> *sec_info = nullptr;
    DisasmWalker *owner = nullptr; // the walker whose tables the lines index

    // Address (section start + value) of each sorted symbol, read from the
    // symbol rather than kept beside it (8 octets a symbol saved).
    struct SortedAddresses {
        const MapDisasmInfo *aux;
        bfd_vma operator[](long i) const {
            const asymbol *sym = aux->sorted_syms[i];
            return (sym->section ? sym->section->vma : 0) + sym->value;
        }
    };
    SortedAddresses sorted_addr{this};
    // Positions in sorted_syms of the symbols symbol_is_valid accepts, in
    // order: all of them, and per section.  They turn the nearest-symbol
    // searches into binary searches.
    std::vector<uint32_t> valid_all;
    std::unordered_map<const asection *, std::vector<uint32_t>> valid_by_section;
    // Set where every sorted symbol is of this one section: valid_all is
    // then its list too, and valid_by_section stays empty.
    const asection *only_section = nullptr;
    // The valid list of a section's symbols.
    const std::vector<uint32_t> &valid_in(const asection *section) const {
        static const std::vector<uint32_t> none;
        if (only_section != nullptr)
            return section == only_section ? valid_all : none;
        const auto it = valid_by_section.find(section);
        return it == valid_by_section.end() ? none : it->second;
    }

    // Fills the valid lists for the record's symbol filter.
    void index_symbols(disassemble_info *info);
};

// Text buffer for one instruction.
using SFILE = GrowableText;

// The record's fprintf_func while an instruction is decoded.
int disasminfo_sprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The symbol that labels vma: the nearest one at or below it, by the rules of
// the record's application data (require_sec, relocatable files) and its
// symbol filter; stores its position in sorted_syms through place.
asymbol *find_symbol_for_address(bfd_vma vma, disassemble_info *info, long *place);
// The record's symbol_at_address_func: 1 when a symbol lies exactly at vma.
int symbol_at_address(bfd_vma vma, disassemble_info *info);
// bfd_sprintf_vma text of value without leading zeros (one digit kept).
std::string get_value(bfd_vma value, bfd *abfd);
// Appends the label of `here` after a symbol or section `name` at
// `reference`: "<name>", "<name+0x...>" or "<name-0x...>".
void append_label(std::string &out, std::string_view name, bfd_vma here, bfd_vma reference,
                  bfd *abfd);
// Region order: by region name octet-wise (a proper prefix first), then by
// region identifier.
bool sort_disasm_section_info_by_region(const std::unique_ptr<DisasmSectionInfo> &a,
                                        const std::unique_ptr<DisasmSectionInfo> &b);

// What the driver passes to the command (the disasm options).
struct DisasmOptions {
    bool elide = false;
    int32_t elide_min = 5;
    bool source = false;
    int32_t start_address = -1;
    int32_t stop_address = -1;
    bool line_numbers = false;
    bool zeroes = false;
    bool demangle = false;
    bool show_raw_insn = false;
    bool split_by_function = false;
    DebugFileOpener debug = {}; // the internal structures go to the debug file
    // Print while decoding instead of gathering the whole listing first (the
    // program's own run; library callers read the gathered listing).  The
    // debug dump needs the whole listing and turns it off.
    bool stream = false;
    // Octets of a section a streamed listing reads and decodes at a time
    // (tests make it small, to put the ends of pieces everywhere).
    uint32_t piece_octets = 256 << 10;
};

// Decodes a file's listing: the symbol tables, the decoder's callback record,
// the source lookups and the names of source locations.  The command and its
// JSON member share it; a streamed listing is decoded while it is printed,
// so the walker lives until the JSON document is written (the file stays
// open until then).
class DisasmWalker {
  public:
    DisasmWalker(const ObjectFile &file, const DisasmOptions &options, Diagnostics &diagnostics,
                 RunContext &ctx, DisasmListing &listing);
    ~DisasmWalker();
    DisasmWalker(const DisasmWalker &) = delete;
    DisasmWalker &operator=(const DisasmWalker &) = delete;

    // Loads the symbol tables, sets up the decoder, and plans every code
    // section in file order: its blocks, labels and data lines.  The
    // sections are then sorted into listing order.
    Status plan();
    // Decodes one planned section and hands each line to `out`.  The section
    // contents are read whole for the walk and stay in the record with
    // `keep`; without it they are read in bounded pieces (a line's octets
    // are then valid only during its call), except with elision, whose
    // printer holds a run's lines.
    void walk(DisasmSectionInfo &si, ListingConsumer &out, bool keep);
    // The longest raw octets of an instruction line of the section, decoding
    // its instruction blocks until a line reaches `most` (nothing is printed
    // or kept).
    unsigned longest_instruction(DisasmSectionInfo &si, unsigned most);
    // Forgets the sorted symbol table and the decoder's view of it.
    void finish();
    // An error when a name that labels or operands needed, or a piece of a
    // section, could not be read from the file since planning (it changed
    // while it was listed).
    Status read_status() const;

    Status resolve_address_width();
    int address_width() const { return addr_width; }
    unsigned address_digits() const { return addr_digits; }
    bool has_location_table() const { return nearest_line != nullptr; }

  private:
    static Status plan_section(bfd *abfd, asection *section, void *inf);
    // The blocks and labels of a section, and its longest data line.
    Status plan_blocks(DisasmSectionInfo &si);
    void set_section(DisasmSectionInfo &si);
    // Walks the section's blocks (or its instruction blocks alone) read in
    // bounded pieces: consume(offset, raw octets, raw, text) sees each line,
    // its octets valid during the call; false stops the walk.
    template <typename Consume>
    void walk_pieces(DisasmSectionInfo &si, Consume &&consume, bool insns_only = false);
    // Reads the piece of the section that starts at `offset` and points the
    // decoder at it; false (and contents_failed) when the read fails.
    bool read_piece(DisasmSectionInfo &si, uint32_t offset);
    // Decodes the block's lines; emit(offset, raw octets, text) returns false
    // to stop early.
    template <typename Emit>
    void decode_block(DisasmSectionInfo &si, const DisasmBlock &block, Emit &&emit);
    void show_line(asection *section, uint32_t offset, ListingLine &out);
    uint32_t intern_name(const char *name);
    // Fills listing_order, code_symbols and code_first.
    void make_symbols(const CompactSymbols &table);
    // The same from the file's table walked in pieces, for a table held as
    // names only (own_table): builds the decoder's index as it goes, so that
    // listing_order is never made, and only counts the code symbols
    // (load_symbols walks each section's when its turn comes).
    Status make_symbols(const CompactSymbolWalk &walk);
    // A BFD-style symbol for an entry of the compact table and its name.
    asymbol stand_in(const CompactSymbol &s, const char *name) const;
    Status unreadable_table() const;
    // Makes the sorted symbols of one code section the record's, and
    // forgets them.
    Status load_symbols(const asection *section);
    // A symbol a listing can use (see make_symbols), given whether its name
    // is known not to be empty.
    bool listable(const CompactSymbol &s, bool named) const;
    void unload_symbols();
    // Entry i of listing_order, for the decoder's symbol index.
    static IndexedSymbol listing_symbol_at(const void *walker, uint32_t i);
    // A symbol of an allocated section the decoder may name, while the index
    // is built from a walk (a quarter of a million of them at once), as one
    // key that sorts by address, then table position: address << 29 |
    // position << 1 | code bit.  An address is a 32-bit section start plus
    // a 32-bit value, so it fits 33 bits, and a table position fits 28 (an
    // ELF32 symbol table is under 4 GiB).  Names are looked up by position.
    struct IndexCandidate {
        static constexpr uint32_t position_mask = (uint32_t{1} << 28) - 1;

        static uint64_t key(uint64_t address, uint32_t position, bool code) {
            return address << 29 | uint64_t{position} << 1 | uint64_t{code};
        }
        static uint64_t address(uint64_t key) { return key >> 29; }
        static uint32_t position(uint64_t key) {
            return static_cast<uint32_t>(key >> 1) & position_mask;
        }
        static bool code(uint64_t key) { return (key & 1) != 0; }
    };
    static IndexedSymbol candidate_at(const void *walker, uint32_t i);
    // Candidates' keys in table order into address order, then position.
    static void sort_by_address(listing_memory::ApartVector<uint64_t> &keys);

    const ObjectFile &file;
    Diagnostics &diagnostics;
    bfd *abfd; // the file's
    DisasmOptions options;
    RunContext *ctx;
    DisasmListing *listing;
    VeltroDecoderContext decoder;
    VeltroSectionDecoder section_decoder; // for the section being decoded
    disassemble_info disasm_info{};
    MapDisasmInfo auxinfo;
    asymbol **syms = nullptr; // BFD's table of the file, read for source lines
    long symcount = 0;
    // Without source lines: the compact table (BFD's is then never read; a
    // streamed listing reads only its names and walks its entries from the
    // file), the positions in it of the symbols a listing can use, in
    // sorted order (the decoder's index is built from them, then they go),
    // those of code sections grouped by section (section k's are
    // code_symbols[code_first[k]] up to code_first[k + 1]; a streamed
    // listing keeps only the counts and walks each code section's symbols
    // again when its turn comes), and BFD-style symbols made for one
    // section at a time (its labels).  All but the table's names go once
    // the labels are made.
    // per_section says the record's sorted symbols are those of the section
    // being planned.
    const CompactSymbols *compact = nullptr;
    std::unique_ptr<CompactSymbols> own_table; // a streamed listing's
    bool per_section = false;
    bool compact_labels = false; // labels as DisasmLabel (see DisasmSectionInfo)
    std::vector<uint32_t> listing_order;
    // While make_symbols(walk) runs: the candidates' keys.
    listing_memory::ApartVector<uint64_t> index_candidates;
    VeltroSymbolIndex walked_index;     // its result, until the decoder is set up
    std::vector<uint32_t> code_symbols; // empty when walked
    std::vector<uint32_t> code_first;
    // A streamed listing's: walked for each code section's labels, then
    // read for the names of labels and operands as they are printed.
    std::unique_ptr<CompactSymbolWalk> own_walk;
    std::unique_ptr<asymbol[]> own_symbols;
    std::unique_ptr<asymbol *[]> symbol_pointers;
    asymbol **sorted_syms = nullptr;
    long sorted_symcount = 0;
    // The index in the file's symbol table of each sorted symbol (empty when
    // they are the dynamic ones).
    std::vector<uint32_t> sorted_index;
    // Beside it, for labels kept as name offsets: each symbol's.
    std::vector<uint32_t> sorted_names;
    // The names of the section being planned, read from the walk.
    std::vector<char> section_symbol_names;
    asymbol **dynsyms = nullptr; // the file's dynamic table, which it owns
    long dynsymcount = 0;
    bool can_decode = false;
    // Source lines of addresses (made when planning starts).
    std::unique_ptr<NearestLine> nearest_line;
    SFILE sfile;
    // Index of the listing's names (a deque: the keys point into it).
    std::unordered_map<std::string_view, uint32_t> name_index;
    // The location and context of the line being decoded, and the last
    // location found (neighbouring lines mostly share file and function).
    LineLocation loc_now;
    SourceContext context_now;
    LineLocation last_loc;
    bool last_loc_valid = false;
    // The source file of the previous line's context.
    std::string last_source_name;
    PrintFileList *last_source_file = nullptr;
    bool last_source_valid = false;
    // Contents of the last streamed section, kept for the next one.
    listing_memory::Vector<unsigned char> spare;
    // The piece being decoded: octets [piece_start, piece_start + its size)
    // of the section, serving the lines that start before piece_end; the
    // section's stored octets (those of the contents when they are held).
    std::vector<unsigned char> piece;
    size_t piece_start = 0;
    size_t piece_end = 0;
    size_t section_octets = 0;
    bool contents_failed = false;
    unsigned addr_digits = 0;
    int addr_width = 0;
};

// A gathered listing: the plan of every code section (blocks, labels, data
// lines) and, unless it streams, every decoded line; the walker decodes a
// planned section again on demand, so a streamed listing is decoded as it is
// written.  The file stays open while the model is used.
struct DisasmModel {
    const ObjectFile *file = nullptr;
    DisasmOptions options;
    std::shared_ptr<DisasmListing> listing = std::make_shared<DisasmListing>();
    std::shared_ptr<DisasmWalker> walker;

    bool streams() const { return options.stream && !options.debug; }
};

// Plans the listing and, unless it streams, decodes it.  Address widths are
// not resolved yet (see gather_disasm).
Expected<DisasmModel> decode_disasm(const ObjectFile &file, const DisasmOptions &options,
                                    Diagnostics &diagnostics, RunContext &ctx);
// decode_disasm, then the address width of the listing's lines: a file whose
// variant has no architecture row cannot be listed.
// The run's state (`ctx`) is what sets disasm apart from the other gathers:
// the source files and the widest line are shared by every listing of a run.
Expected<DisasmModel> gather_disasm(const ObjectFile &file, const DisasmOptions &options,
                                    Diagnostics &diagnostics, RunContext &ctx);

// Renderers (disassemble_dump.cpp).  The text raises the run's widest line
// in `ctx` and prints every section; the JSON member is written lazily with
// the document; the debug dump goes to the debug file.
Status print_disasm(const DisasmModel &model, RunContext &ctx);
json::Object::Member disasm_json(const DisasmModel &model);
void debug_disasm(const DisasmModel &model, const DebugFileOpener &open);

// The `disasm` command: gather_disasm and the renderers.
class DisasmInfo : public Command {
  public:
    DisasmInfo(const ObjectFile &file, const DisasmOptions &options, Diagnostics &diagnostics,
               RunContext &ctx)
        : file(file), options(options), diagnostics(diagnostics), ctx(&ctx) {}
    ~DisasmInfo() override = default;

    Status gather() override;
    Status dump_text() const override { return print_disasm(model, *ctx); }
    json::Object::Member dump_json() const override { return disasm_json(model); }
    std::function<Status()> json_check() const override {
        if (!model.walker)
            return {};
        return [walker = model.walker] { return walker->read_status(); };
    }
    void internal_debug() const override { debug_disasm(model, options.debug); }

    // The gathered listing (empty lines when the command streams).
    const std::vector<std::unique_ptr<DisasmSectionInfo>> &sections() const {
        return model.listing->sections;
    }
    common::SourceLocation location(const DisasmMap &lm) const {
        return model.listing->location(lm);
    }
    std::vector<std::string_view> context(const DisasmMap &lm) const {
        return model.listing->context(lm);
    }

    static constexpr int DEFAULT_SKIP_ZEROES = 8;
    static constexpr int DEFAULT_SKIP_ZEROES_AT_END = 3;

  private:
    const ObjectFile &file;
    DisasmOptions options;
    Diagnostics &diagnostics;
    // The run's state: the source-file cache and the widest listing line
    // (address digits + raw-word text + 8), which is only ever raised, so a
    // later listing (the next member of an archive, a repeated command) is
    // at least as wide as an earlier one.
    RunContext *ctx;
    DisasmModel model;
};

} // namespace sextant
