// The `disasm` command: every code section of the file cut into blocks at
// symbols, each block decoded instruction by instruction (or shown as raw data
// lines when its symbol marks a data object), with labels, optional source
// locations and source context; printed as an aligned listing or as JSON.
//
// A listing of a million instructions is held in memory between gathering and
// printing, so a line is a small fixed record: its raw octets are not copied
// but read from the section contents the record keeps, its instruction text
// lives in one buffer per section, and its source location and context are
// indices into tables shared by all lines.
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

#include "base/growable_text.h"
#include "disasm/print_insn_veltro.h"
#include "map/support/command.h"
#include "map/support/common.h"
#include "map/support/disassemble_alloc.h"
#include "map/support/run_context.h"
#include "map/support/source_lookup.h"
#include "map/support/wordstring.h"

struct print_file_list;
class DisasmInfo;

enum dump_mode { TRIAL_DUMP = 0, DUMP = 1 };

// Source lines shown before a listing line: lines first .. first + count - 1
// of one cached file.
struct source_context {
    const print_file_list *file = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
};

// Source file, function and line of a listing line, as indices into the
// command's name table.
struct line_location {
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
struct disasm_map {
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
static_assert(sizeof(disasm_map) == 20, "a listing line is a 20-octet record");

struct disasm_section_info {
    std::string section_name;
    std::string region_name;
    Common::region_id region_id;
    // Label of each block start by address.  Blocks start at increasing
    // addresses, so this is filled in order and read by walking it.
    std::vector<std::pair<bfd_vma, std::string>> symmap;
    bool is_private = false;
    unsigned octets_per_word = 0;
    endianess endian = ENDIAN_BIG;
    bfd_vma section_vma = 0;
    listing_memory::vector<disasm_map> linemap;

    // Octets per address unit of the section in the file.
    unsigned octets_per_byte = 1;
    // The section's stored octets: the raw words of every line.
    listing_memory::vector<unsigned char> contents;
    // Instruction texts of all lines, back to back.
    listing_memory::vector<char> text;

    const unsigned char *raw(const disasm_map &lm) const {
        return contents.data() + size_t{lm.offset} * octets_per_byte;
    }
    std::string_view disasm(const disasm_map &lm) const {
        return std::string_view(text.data() + lm.text_pos, lm.text_len);
    }
    // The raw octets as words of the section (a trailing piece shorter than a
    // word, possible only in a data line that a symbol cuts, is left out).
    WordString insn(const disasm_map &lm) const;
    // Text of the raw octets: each word most significant octet first, words
    // separated by one blank; a trailing partial word is printed the same way.
    std::string raw_text(const disasm_map &lm) const;
    // The text's length, without building it.
    size_t raw_text_size(const disasm_map &lm) const;
    // Writes the text (raw_text_size octets, no terminator) at out.
    void raw_text(const disasm_map &lm, char *out) const;
};

// Everything gathering produces and the printers read.  The command shares it
// with its JSON member, which is written after the command is gone.
struct disasm_listing {
    std::vector<std::unique_ptr<disasm_section_info>> sections;
    // Source locations: file and function names once each, locations once
    // per run of lines that share one.
    std::deque<std::string> names;
    listing_memory::vector<line_location> locations;
    listing_memory::vector<source_context> contexts;

    // Source location of a line; default (unknown) when none was recorded.
    Common::source_location location(const disasm_map &lm) const;
    // Source lines shown before a line.
    std::vector<std::string_view> context(const disasm_map &lm) const;
};

// The application data of the callback record while gathering.
struct map_disasm_info {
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
    std::vector<std::unique_ptr<disasm_section_info>> *sec_info = nullptr;
    DisasmInfo *owner = nullptr; // the command whose tables the lines index

    // Address (section start + value) of each sorted symbol.
    std::vector<bfd_vma> sorted_addr;
    // Positions in sorted_syms of the symbols symbol_is_valid accepts, in
    // order: all of them, and per section.  They turn the nearest-symbol
    // searches into binary searches.
    std::vector<uint32_t> valid_all;
    std::unordered_map<const asection *, std::vector<uint32_t>> valid_by_section;

    // Fills sorted_addr and the valid lists for the record's symbol filter.
    void index_symbols(disassemble_info *info);
};

// Text buffer for one instruction.
using SFILE = growable_text;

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
// Region order: by region name octet-wise (a proper prefix first), then by
// region identifier.
bool sort_disasm_section_info_by_region(const std::unique_ptr<disasm_section_info> &a,
                                        const std::unique_ptr<disasm_section_info> &b);

// What the driver passes to the command (the disasm options).
struct disasm_options {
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
    bool debug = false; // the internal structures go to the debug file
};

class DisasmInfo : public Command {
  public:
    DisasmInfo(bfd *abfd, const disasm_options &options, run_context &ctx);
    ~DisasmInfo() override;

    sextant::Status gather() override;
    sextant::Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override;

    const std::vector<std::unique_ptr<disasm_section_info>> &sections() const { return info; }
    Common::source_location location(const disasm_map &lm) const { return listing->location(lm); }
    std::vector<std::string_view> context(const disasm_map &lm) const {
        return listing->context(lm);
    }

    // Measures (TRIAL_DUMP) or prints (DUMP) one line; opw is not used.
    void dump_linemap(const disasm_section_info &si, const disasm_map &lm, bfd_vma section_vma,
                      unsigned opw, dump_mode mode) const;

    static constexpr int DEFAULT_SKIP_ZEROES = 8;
    static constexpr int DEFAULT_SKIP_ZEROES_AT_END = 3;

  private:
    sextant::Status disassemble_data();
    static sextant::Status disassemble_section(bfd *abfd, asection *section, void *inf);
    void disassemble_block(disasm_section_info &si, asection *section, bfd_vma start, bfd_vma stop,
                           bool insns);
    void show_line(asection *section, disasm_map &lm);
    uint32_t intern_name(const char *name);
    void flush_output() const;

    bfd *abfd; // borrowed
    disasm_options options;
    // The run's state: the source-file cache and the widest listing line
    // (address digits + raw-word text + 8), which is only ever raised, so a
    // later listing (the next member of an archive, a repeated command) is
    // at least as wide as an earlier one.
    run_context *ctx;
    // The decoder's buffers and symbol index for this listing.
    veltro_decoder_context decoder;
    std::shared_ptr<disasm_listing> listing = std::make_shared<disasm_listing>();
    // Short names for the listing's parts.
    std::vector<std::unique_ptr<disasm_section_info>> &info = listing->sections;
    std::deque<std::string> &names = listing->names;
    listing_memory::vector<line_location> &locations = listing->locations;
    listing_memory::vector<source_context> &contexts = listing->contexts;
    disassemble_info disasm_info{};
    map_disasm_info auxinfo;
    asymbol **syms = nullptr;
    long symcount = 0;
    // Source lines of addresses (made when gathering starts).
    std::unique_ptr<NearestLine> nearest_line;
    asymbol **sorted_syms = nullptr;
    long sorted_symcount = 0;
    asymbol **dynsyms = nullptr;
    long dynsymcount = 0;

    SFILE sfile;
    // Index of the listing's names (a deque: the keys point into it).
    std::unordered_map<std::string_view, uint32_t> name_index;
    // The source file of the previous line's context.
    std::string last_source_name;
    print_file_list *last_source_file = nullptr;
    bool last_source_valid = false;

    // Printing state: the output is assembled here and written in large blocks.
    mutable std::string out;
    // Address digits of the variant, looked up once a listing has a line.
    unsigned addr_digits = 0;
    int addr_width = 0;
    sextant::Status resolve_address_width();
    unsigned address_digits() const { return addr_digits; }
};
