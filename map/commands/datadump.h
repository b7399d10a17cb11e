// The `datadump` command: layout and initial values of the static variables
// of a DSP ELF file, word by word, grouped by memory region.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "map/support/command.h"
#include "map/support/common.h"
#include "map/support/octetstring.h"

// One variable: a group of symbols that name the same storage.  Its source
// location is never determined by the data dump (the JSON shows null).
struct datadump_symbol_info {
    explicit datadump_symbol_info(endianess e) : data(e) {}

    // First: the symbol whose record survived grouping.  Points into the
    // DataDump's array of grouped symbols; the symbols belong to the handle.
    std::span<asymbol *const> syms;
    std::string_view region_name; // into the DataDump's per-section facts
    Common::region_id region_id;
    uint32_t addr = 0; // symbol value plus the section's start address
    bool initialised = false;
    unsigned len = 0;          // real octets, padding excluded
    unsigned reported_opw = 0; // octets per word as stored in the file
    unsigned opw = 0;          // real octets per word
    OctetString data;          // real octets of an initialised variable
    uint32_t region_rank = 0;  // position of (region_name, region_id) in listing order
};

// How the word lines of one variable are laid out (the datadump options).
struct datadump_layout {
    int32_t words_per_line = 4;
    bool elide = false;
    int32_t elide_min = 5;
    bool ascii = false;
};

// What the driver passes to the command.
struct datadump_options {
    bool code = false; // code regions too
    datadump_layout layout;
};

// What the dump needs of a section, worked out once however many variables it
// holds.
struct datadump_section_facts {
    bool known = false;
    std::string region_name;
    Common::region_id region_id;
    unsigned opw = 1;
    unsigned reported_opw = 1;
    unsigned octets_per_unit = 1;
    bool initialised = false;
};

// The data layout: every variable in listing order (region name, region
// number, address) with its length and initial octets.  Records point into
// the model's own arrays, which a move keeps in place; it is never copied.
struct datadump_model {
    datadump_model() = default;
    datadump_model(datadump_model &&) = default;
    datadump_model &operator=(datadump_model &&) = default;
    datadump_model(const datadump_model &) = delete;
    datadump_model &operator=(const datadump_model &) = delete;

    std::vector<datadump_section_facts> sections; // by section index
    std::vector<asymbol *> grouped;               // kept symbols in listing order
    std::vector<datadump_symbol_info> symbols;
};

// Text gathered in a buffer and written to `file` in large pieces; without a
// file everything stays in `text`.  Runs of blanks go out in pieces too, so a
// very wide line never needs a buffer of its own width.
class datadump_sink {
  public:
    explicit datadump_sink(FILE *file = nullptr) : file(file) {}
    ~datadump_sink() { flush(); }
    datadump_sink(const datadump_sink &) = delete;
    datadump_sink &operator=(const datadump_sink &) = delete;

    void put(std::string_view s) {
        text.append(s);
        if (text.size() >= flush_size)
            flush();
    }
    void put(char c) { text.push_back(c); }
    void spaces(size_t n);
    void flush();

    std::string text;

  private:
    static constexpr size_t flush_size = 1 << 16;
    FILE *file;
};

class DataDump : public Command {
  public:
    DataDump(bfd *abfd, const datadump_options &options) : abfd(abfd), options(options) {}
    ~DataDump() override = default;
    // Records point into the object's own arrays.
    DataDump(const DataDump &) = delete;
    DataDump &operator=(const DataDump &) = delete;

    sextant::Status gather() override;
    sextant::Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override {}

    // ".__Base", ".__Size" and ".__Limit" region bounds and ".L0" labels.
    static bool symbol_is_bad(const asymbol *sym);
    // Steps p over n padding octets of [p, end), warning about each non-zero one.
    static void skip_expected_zeros(const uint8_t *&p, const uint8_t *end, unsigned n);
    // The listing order: region name, then region number, then address; for
    // equal keys the section's position in the file.
    static bool sort_datadump_symbol_info_by_region(const datadump_symbol_info &a,
                                                    const datadump_symbol_info &b);
    // The word lines of one initialised variable.
    static void format_words(datadump_sink &out, const OctetString &data, unsigned opw,
                             const datadump_layout &layout);

    const std::vector<datadump_symbol_info> &symbols() const { return model.symbols; }

    using section_facts = datadump_section_facts;

    const datadump_model &layout() const { return model; }
    datadump_model take_model() { return std::move(model); }

  private:
    bfd *abfd; // not owned
    datadump_options options;
    datadump_model model;
};

// Gathers the data layout of an opened, recognised file.
sextant::Expected<datadump_model> gather_datadump(bfd *abfd, const datadump_options &options);
