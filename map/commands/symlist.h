// The `symlist` command: static variables, labels and constants with their
// addresses or values, grouped by category.  64-bit and fractional assembler
// constants are rebuilt from their companion symbols.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "image/object_file.h"
#include "base/diagnostics.h"
#include "map/commands/command.h"
#include "image/sections.h"
#include "base/source_location.h"

namespace sextant {

// One kept symbol, small because there are hundreds of thousands: its name
// and its section's name are kept in the model (`SymlistModel::name`,
// `section_name`), and so is a source location.
struct SymlistSymbol {
    // INT: a value that is its own (an address, or a 32-bit constant);
    // BIGINT and FRAC: a 64-bit integer or fractional constant rebuilt from
    // its companion symbols.
    enum Kind : uint8_t { INT = 0, BIGINT = 1, FRAC = 2 };
    enum Category : uint8_t { UNKNOWN = 0, CONSTANT = 1, LABEL = 2, VAR = 3, N_SYMBCAT = 4 };
    static constexpr uint32_t NO_LOCATION = UINT32_MAX;

    uint32_t symbol = 0;  // its index in the file's symbol table
    uint32_t name_at = 0; // into SymlistModel::names
    uint32_t section = 0; // into SymlistModel::sections
    // `address` is the symbol's value as read; a decoded BIGINT replaces it
    // with `i`, a decoded FRAC with `f`.
    union {
        uint32_t address;
        int64_t i;
        double f;
    } value{.i = 0};
    uint32_t loc = NO_LOCATION; // index into SymlistModel::locations
    Kind type = INT;
    Category cat = UNKNOWN;
    bool file_name = false; // the name of a source file, not of a program object
    bool undefined = false; // a reference to a symbol of another file

    // The first four octets of `value`, whatever member was written last:
    // the address of an undecoded symbol, and what an address shows for a
    // decoded symbol that is not a constant.
    uint32_t raw_address() const;
    // A constant's value as the report shows it: INT constants are 32-bit
    // signed (-1 is stored as 0xFFFFFFFF), BIGINT ones 64-bit exact.
    int64_t integer_value() const {
        return type == BIGINT ? value.i : static_cast<int32_t>(value.address);
    }
};

// Everything the symlist report shows, sorted in report order: by category
// (variables, labels, constants, unknown), constants by value, the others by
// address.
struct SymlistModel {
    std::vector<SymlistSymbol> symbols;
    std::vector<common::SourceLocation> locations; // found locations only
    std::string names;                 // the kept symbols' names, each ending in NUL
    std::vector<std::string> sections; // names of the symbols' sections

    const char *name(const SymlistSymbol &s) const { return names.data() + s.name_at; }
    const std::string &section_name(const SymlistSymbol &s) const { return sections[s.section]; }

    // The location of a symbol, empty when it has none.
    const common::SourceLocation &location(const SymlistSymbol &s) const;
};

struct SymlistOptions {
    bool boring_symbols = false; // keep section and assembler-internal symbols
    bool line_numbers = false;   // find each symbol's source location
    std::vector<std::string> source_prefix_map{}; // OLD=NEW: file names as shown
    bool constants_only = false; // keep constants only (for readers that want no more)
    DebugFileOpener debug = {};  // the internal structures go to the debug file
};

class SymList : public Command {
  public:
    SymList(const sextant::ObjectFile &file, const SymlistOptions &options,
            Diagnostics &diagnostics)
        : file(file), abfd(file.handle()), options(options), diagnostics(diagnostics) {}
    ~SymList() override = default;
    SymList(const SymList &) = delete;
    SymList &operator=(const SymList &) = delete;

    sextant::Status gather() override;
    sextant::Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override;

    const SymlistModel &symbols() const { return model; }
    SymlistModel take_model() { return std::move(model); }

    // (base, suffix) when the name is a constant's companion "base?suffix"
    // with one of the five companion suffixes; else (name, "").
    static std::pair<std::string_view, std::string_view> split_symbol_name(std::string_view name);
    // Section symbols of the usual sections and assembler-internal labels.
    static bool boring_symbol_p(std::string_view name);

    using SymbInfo = SymlistSymbol;
    using SymbType = SymlistSymbol::Kind;
    using SymbCat = SymlistSymbol::Category;
    static constexpr SymbType INT = SymlistSymbol::INT, BIGINT = SymlistSymbol::BIGINT,
                              FRAC = SymlistSymbol::FRAC;
    static constexpr SymbCat UNKNOWN = SymlistSymbol::UNKNOWN, CONSTANT = SymlistSymbol::CONSTANT,
                             LABEL = SymlistSymbol::LABEL, VAR = SymlistSymbol::VAR,
                             N_SYMBCAT = SymlistSymbol::N_SYMBCAT;
    static constexpr uint32_t NO_LOCATION = SymlistSymbol::NO_LOCATION;
    static const char *const symbcat_names[N_SYMBCAT];

  private:
    // Marker values of the file's data word width, looked up once.
    struct Markers {
        uint32_t frac;
        uint32_t bigint;
    };

    sextant::Status load_markers();
    SymbType get_type(uint32_t value) const;
    void maybe_print_location_nl(const SymbInfo &si) const;
    void internal_debug_symbinfo(FILE *out, const SymbInfo &si) const;

    const common::SourceLocation &location(const SymbInfo &si) const { return model.location(si); }
    const char *name_of(const SymbInfo &si) const { return model.name(si); }

    const sextant::ObjectFile &file;
    bfd *abfd; // the file's
    SymlistOptions options;
    Diagnostics &diagnostics;
    SymlistModel model;
    bool have_markers = false;
    Markers mark{};
};

// Gathers the symbol list of a recognised file.
sextant::Expected<SymlistModel> gather_symlist(const sextant::ObjectFile &file,
                                               const SymlistOptions &options,
                                               Diagnostics &diagnostics);

} // namespace sextant
