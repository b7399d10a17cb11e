// The `datadump` command: layout and initial values of the static variables
// of a DSP ELF file, word by word, grouped by memory region.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "image/compact_symbols.h"
#include "image/object_file.h"
#include "image/sections.h"
#include "image/symbols.h"
#include "map/commands/command.h"
#include "map/commands/octetstring.h"

namespace sextant {

// One variable: a group of symbols that name the same storage.  Its source
// location is never determined by the data dump (the JSON shows null).
struct DatadumpSymbolInfo {
    explicit DatadumpSymbolInfo(Endianness e) : data(e) {}

    // The names of the symbols, the one whose record survived grouping first.
    std::vector<std::string> names;
    uint32_t section = 0;         // BFD's index
    std::string_view region_name; // into the model's per-section facts
    common::RegionId region_id;
    uint32_t addr = 0; // symbol value plus the section's start address
    bool initialised = false;
    unsigned len = 0;          // real octets, padding excluded
    unsigned reported_opw = 0; // octets per word as stored in the file
    unsigned opw = 0;          // real octets per word
    OctetString data;          // real octets of an initialised variable
};

// How the word lines of one variable are laid out (the datadump options).
struct DatadumpLayout {
    int32_t words_per_line = 4;
    bool elide = false;
    int32_t elide_min = 5;
    bool ascii = false;
};

// What the driver passes to the command.
struct DatadumpOptions {
    bool code = false; // code regions too
    DatadumpLayout layout;
    // Kept symbols a batch of the listing holds at most, unless one address
    // holds more: about 70 octets each with the entries, the sort's
    // positions and the names.  Lowered only to test the batches.
    size_t batch_symbols = size_t{20} << 10;
};

// What the dump needs of a section, worked out once however many variables it
// holds.
struct DatadumpSectionFacts {
    bool known = false;
    std::string region_name;
    common::RegionId region_id;
    unsigned opw = 1;          // real octets per word, never above reported_opw
    unsigned reported_opw = 1; // octets per word as stored in the file
    unsigned octets_per_unit = 1;
    bool initialised = false;
};

// One variable of a batch: entries [first, first + symbols) of the batch
// name it.  A 32-bit ELF section's size fits 32 bits, and so do offset and
// raw.
struct DatadumpVariable {
    uint32_t first = 0;
    uint32_t symbols = 0;
    uint32_t addr = 0;    // symbol value plus the section's start address
    uint32_t raw = 0;     // octets in the file, padding included
    uint32_t section = 0; // BFD's index
    uint32_t offset = 0;  // octets from the section's start
};

// A kept symbol of a batch with its place in the listing: the region's rank
// stands for (region name, region number), so that ordering compares
// integers only.
struct DatadumpEntry {
    uint64_t spot;    // region rank, then address
    uint64_t value;   // as BFD gives it: relative to the section
    uint32_t section; // BFD's index
    uint32_t index;   // position in the symbol table
    uint32_t name;    // in the batch's names, when it keeps them
};

// The kept symbols of a run of the listing, made from one walk over the
// symbol table, in listing order once sorted.
struct DatadumpBatch {
    std::vector<DatadumpEntry> entries;
    std::vector<char> names; // each ended by a NUL
    // The first place in the listing after the batch that a kept symbol
    // holds (UINT64_MAX for none): it bounds the batch's last variables.
    uint64_t next_spot = UINT64_MAX;
    std::vector<uint32_t> order, order_next; // the sort's
};

// What printing needs before its first line, in arrays sized by sections:
// which sections hold variables, the listing order of their regions, and
// the runs of the listing that make the batches, each bounded by its kept
// symbols (a region is split by address where it has too many).  Each batch
// is made again from the symbol table when it is printed, and its octets
// read through windows over the sections, so no more than one batch is held
// at a time.
struct DatadumpPlan {
    std::shared_ptr<const CompactSymbolWalk> symbols;
    std::vector<asection *> by_index;           // the file's sections
    std::vector<DatadumpSectionFacts> sections; // by section index
    std::vector<uint32_t> rank;          // by section index: its region's place in the listing
    std::vector<uint64_t> batch_start;   // batch k: spots [batch_start[k], batch_start[k + 1])
    std::vector<size_t> batch_kept;      // batch k: at most this many kept symbols
    std::vector<uint64_t> batch_next;    // batch k: DatadumpBatch::next_spot
    bool outside = false;                // a kept symbol lies outside its section
    std::shared_ptr<DatadumpBatch> only; // the one batch, kept from gathering, with names
};

// The data layout: every variable in listing order (region name, region
// number, address) with its names, length and initial octets.  Records
// point into the model's own per-section facts, which a move keeps in
// place; it is never copied.
struct DatadumpModel {
    DatadumpModel() = default;
    DatadumpModel(DatadumpModel &&) = default;
    DatadumpModel &operator=(DatadumpModel &&) = default;
    DatadumpModel(const DatadumpModel &) = delete;
    DatadumpModel &operator=(const DatadumpModel &) = delete;

    std::vector<DatadumpSectionFacts> sections; // by section index
    std::vector<DatadumpSymbolInfo> symbols;
};

// Text gathered in a buffer and written to `file` in large pieces; without a
// file everything stays in `text`.  Runs of blanks go out in pieces too, so a
// very wide line never needs a buffer of its own width.
class DatadumpSink {
  public:
    explicit DatadumpSink(FILE *file = nullptr) : file(file) {}
    ~DatadumpSink() { flush(); }
    DatadumpSink(const DatadumpSink &) = delete;
    DatadumpSink &operator=(const DatadumpSink &) = delete;

    void put(std::string_view s) {
        text.append(s);
        if (text.size() >= flush_size)
            flush();
    }
    void put(char c) { text.push_back(c); }
    // Room for n characters at the end of the text, all of which the caller
    // writes before the next call.
    char *append_raw(size_t n) {
        if (text.size() >= flush_size)
            flush();
        const size_t at = text.size();
        text.resize(at + n);
        return text.data() + at;
    }
    void spaces(size_t n);
    void flush();

    std::string text;

  private:
    static constexpr size_t flush_size = 1 << 16;
    FILE *file;
};

// The `datadump` command.  Gathering plans the dump and reports non-zero
// padding; the text and the JSON member make each batch of variables again
// and read their octets as they are printed.
class DataDump : public Command {
  public:
    DataDump(const ObjectFile &file, const DatadumpOptions &options)
        : file(file), abfd(file.handle()), options(options) {}
    ~DataDump() override = default;
    DataDump(const DataDump &) = delete;
    DataDump &operator=(const DataDump &) = delete;

    Status gather() override;
    Status dump_text() const override;
    // Described from the plan when the document is written (the file stays
    // open until then).
    json::Object::Member dump_json() const override;
    void internal_debug() const override {}

    // ".__Base", ".__Size" and ".__Limit" region bounds and ".L0" labels.
    static bool symbol_is_bad(const char *name);
    static bool symbol_is_bad(const asymbol *sym) { return symbol_is_bad(bfd_asymbol_name(sym)); }
    // Steps p over n padding octets of [p, end), warning about each non-zero one.
    static void skip_expected_zeros(const uint8_t *&p, const uint8_t *end, unsigned n);
    // The listing order: region name, then region number, then address; for
    // equal keys the section's position in the file.
    static bool sort_datadump_symbol_info_by_region(const DatadumpSymbolInfo &a,
                                                    const DatadumpSymbolInfo &b);
    // The word lines of one initialised variable: n real octets at d, words
    // of opw octets whose first stored octet is the most significant when e
    // is ENDIAN_BIG.
    static void format_words(DatadumpSink &out, const uint8_t *d, size_t n, Endianness e,
                             unsigned opw, const DatadumpLayout &layout);
    static void format_words(DatadumpSink &out, const OctetString &data, unsigned opw,
                             const DatadumpLayout &layout) {
        format_words(out, data.data(), data.size(), data.word_endianess(), opw, layout);
    }

    using SectionFacts = DatadumpSectionFacts;

  private:
    const ObjectFile &file;
    bfd *abfd; // the file's
    DatadumpOptions options;
    // Shared with the JSON member, which is written after the command is gone.
    std::shared_ptr<const DatadumpPlan> plan;
};

// Gathers the data layout of a recognised file.  Damaged padding is
// reported as the command reports it (DataDump::skip_expected_zeros).
Expected<DatadumpModel> gather_datadump(const ObjectFile &file, const DatadumpOptions &options,
                                        Diagnostics &diagnostics);

} // namespace sextant
