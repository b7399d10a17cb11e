// The `symlist` command: static variables, labels and constants with their
// addresses or values, grouped by category.  64-bit and fractional assembler
// constants are rebuilt from their companion symbols.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "map/support/command.h"
#include "map/support/common.h"

class SymList : public Command {
  public:
    explicit SymList(bfd *abfd) : abfd(abfd) {}
    ~SymList() override;
    SymList(const SymList &) = delete;
    SymList &operator=(const SymList &) = delete;

    sextant::Status gather() override;
    sextant::Status dump_text() const override;
    json::Object::Member *dump_json() const override;
    void internal_debug() const override;

    // (base, suffix) when the name is a constant's companion "base?suffix"
    // with one of the five companion suffixes; else (name, "").
    static std::pair<std::string, std::string> split_symbol_name(const std::string &name);
    // Section symbols of the usual sections and assembler-internal labels.
    static bool boring_symbol_p(const std::string &name);

  private:
    enum symbtype : uint8_t { INT = 0, BIGINT = 1, FRAC = 2 };
    enum symbcat : uint8_t { UNKNOWN = 0, CONSTANT = 1, LABEL = 2, VAR = 3, N_SYMBCAT = 4 };
    static const char *const symbcat_names[N_SYMBCAT];
    static constexpr uint32_t NO_LOCATION = UINT32_MAX;

    // One kept symbol, small because there are hundreds of thousands: the
    // name and section are read from BFD's symbol, which lives as long as
    // the file is open, and a source location is kept aside in `locs`.
    struct symbinfo {
        const asymbol *sym;
        // `address` is the symbol's value as read; a decoded BIGINT replaces
        // it with `i`, a decoded FRAC with `f`.
        union {
            uint32_t address;
            int64_t i;
            double f;
        } value{.i = 0};
        uint32_t loc = NO_LOCATION; // index into `locs`
        symbtype type = INT;
        symbcat cat = UNKNOWN;

        const char *name() const { return sym->name ? sym->name : ""; }
        // The first four octets of `value`, whatever member was written last:
        // the address of an undecoded symbol, and what an address shows for
        // a decoded symbol that is not a constant.
        uint32_t raw_address() const;
    };

    // Marker values of the file's data word width, looked up once.
    struct markers {
        uint32_t frac;
        uint32_t bigint;
    };

    sextant::Status load_markers();
    symbtype get_type(uint32_t value) const;
    void maybe_print_location_nl(const symbinfo &si) const;
    void internal_debug_symbinfo(FILE *out, const symbinfo &si) const;
    friend bool compare_symbinfo(const symbinfo &a, const symbinfo &b);

    // The location of a symbol, empty when it has none.
    const Common::source_location &location(const symbinfo &si) const;

    std::vector<symbinfo> svec;
    std::vector<Common::source_location> locs; // found locations only
    bfd *abfd;                                 // not owned
    asymbol **syms = nullptr;                  // owned (new[])
    long symcount = 0;
    bool have_markers = false;
    markers mark{};
};
