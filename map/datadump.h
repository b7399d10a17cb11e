// The `datadump` command: layout and initial values of the static variables
// of a DSP ELF file, word by word, grouped by memory region.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "map/command.h"
#include "map/common.h"
#include "map/octetstring.h"

// One variable: a group of symbols that name the same storage.
struct datadump_symbol_info {
    std::vector<asymbol *> syms; // first: the one whose record survived grouping
    std::string region_name;
    Common::region_id region_id;
    uint32_t addr = 0; // symbol value plus the section's start address
    bool initialised = false;
    Common::source_location loc; // never determined by the data dump
    unsigned len = 0;          // real octets, padding excluded
    unsigned reported_opw = 0; // octets per word as stored in the file
    unsigned opw = 0;          // real octets per word
    OctetString data;          // real octets of an initialised variable
    size_t table_order = 0;    // position in the symbol table, to break sort ties
};

// How the word lines of one variable are laid out (the datadump options).
struct datadump_layout {
    int32_t words_per_line = 4;
    bool elide = false;
    int32_t elide_min = 5;
    bool ascii = false;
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
    explicit DataDump(bfd *abfd) : abfd(abfd) {}
    ~DataDump() override = default;

    int gather() override;
    int dump_text() const override;
    json::Object::Member *dump_json() const override;
    void internal_debug() const override {}

    // ".__Base", ".__Size" and ".__Limit" region bounds and ".L0" labels.
    static bool symbol_is_bad(const asymbol *sym);
    // Steps p over n padding octets of [p, end), warning about each non-zero one.
    static void skip_expected_zeros(const uint8_t *&p, const uint8_t *end, unsigned n);
    // Region name, then region number (ties: address; then section and table
    // order, so that the listing does not depend on the sort).
    static bool sort_datadump_symbol_info_by_region(const datadump_symbol_info &a,
                                                    const datadump_symbol_info &b);
    // The word lines of one initialised variable.
    static void format_words(datadump_sink &out, const OctetString &data, unsigned opw,
                             const datadump_layout &layout);

    const std::vector<std::unique_ptr<datadump_symbol_info>> &symbols() const { return symsvec; }

  private:
    bfd *abfd; // not owned
    std::vector<std::unique_ptr<datadump_symbol_info>> symsvec;
};
