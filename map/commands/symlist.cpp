// The `symlist` command.  Gathering reads the symbol table once, routes each
// kept symbol to the list, to the marker constants still to decode or to the
// companion map, decodes the markers from their companions and sorts; the
// dumps only read the sorted list.
#include "map/commands/symlist.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "dsp/dspinfo.h"
#include "dsp/veltro_constants.h"
#include "dsp/veltro_elf.h"
#include "map/support/source_lookup.h"
#include "base/text.h"
#include "map/support/source_paths.h"

namespace sextant {

// Indexed by category value. The dumps use it for their headings, and the text dump turns each
// name into a plural by adding "s".
const char *const SymList::symbcat_names[SymList::N_SYMBCAT] = {"Unknown", "Constant", "Label",
                                                                "Variable"};

namespace {

// The text after the first '?' that marks a symbol as a companion holding part of a marker
// constant's encoded value.
constexpr const char *companion_suffixes[] = {"exp", "mant_lo", "mant_hi", "int64_lo", "int64_hi"};
constexpr const char *boring_names[] = {".bss", ".text", ".data"};
constexpr const char *boring_prefixes[] = {".L0", ".Lg", "Lc_"};
constexpr const char *boring_suffix = "*vpseudo*";

// A lookup result counts as a location when it has any of file, function or line.
bool has_location(const common::SourceLocation &loc) {
    return !loc.filename.empty() || !loc.functionname.empty() || loc.line != 0;
}

// Absolute, undefined, common and indirect symbols have no address of their
// own: their value is the constant.
bool pseudo_section(const asection *sec) {
    return bfd_is_abs_section(sec) || bfd_is_und_section(sec) || bfd_is_com_section(sec) ||
           bfd_is_ind_section(sec);
}

} // namespace

// Symbols without a location share one empty location, so callers always get a reference to read.
const common::SourceLocation &SymlistModel::location(const SymlistSymbol &s) const {
    static const common::SourceLocation none;
    return s.loc == SymlistSymbol::NO_LOCATION ? none : locations[s.loc];
}

// Copies the leading four bytes of `value` as an address. This yields the address of labels,
// variables and INT constants, and the stored bits of the decoded value for the others.
uint32_t SymlistSymbol::raw_address() const {
    uint32_t a;
    std::memcpy(&a, &value, sizeof a);
    return a;
}

// Splits at the first '?'. "x?exp" gives {"x", "exp"}. "?exp", where the '?' comes first, and
// "x?foo", with an unknown suffix, both come back whole with no suffix, so they are treated as
// ordinary symbols.
std::pair<std::string_view, std::string_view> SymList::split_symbol_name(std::string_view name) {
    size_t q = name.find('?');
    if (q == std::string_view::npos || q == 0)
        return {name, {}};
    std::string_view suffix = name.substr(q + 1);
    for (const char *s : companion_suffixes)
        if (suffix == s)
            return {name.substr(0, q), suffix};
    return {name, {}};
}

// Matches the exact names, the suffix and the prefixes; gather drops these symbols unless
// boring_symbols is set.
bool SymList::boring_symbol_p(std::string_view name) {
    for (const char *n : boring_names)
        if (name == n)
            return true;
    if (common::string_has_suffix(name, boring_suffix))
        return true;
    for (const char *p : boring_prefixes)
        if (common::string_has_prefix(name, p))
            return true;
    return false;
}

sextant::Status SymList::load_markers() {
    const auto [row, arch] = veltro_get_variant(abfd);
    if (row == nullptr)
        return sextant::Error::message("unable to obtain architecture information");
    if (arch == nullptr)
        return sextant::Error::format("unknown arch value `%d'", static_cast<int>(row->vel_arch));
    // The assembler picks markers that a constant of the data word width
    // is unlikely to hold: just above the 24-bit range, or near 2^28.
    mark = arch->dm_data_width == 24 ? Markers{0x08000000, 0x10000000}
                                     : Markers{0x0FFFFFFE, 0x0FFFFFFF};
    have_markers = true;
    return {};
}

// Only the two marker values are special. Every other constant, including one that merely lies
// near them, is a plain INT.
SymList::SymbType SymList::get_type(uint32_t value) const {
    if (value == mark.frac)
        return FRAC;
    if (value == mark.bigint)
        return BIGINT;
    return INT;
}

namespace {

// Exact comparisons between a 64-bit integer and a double: converting the
// integer would round above 2^53 and break the sort's ordering rules.
bool int_less_double(int64_t i, double d) {
    // Any int64 is below 2^63 and at least -2^63, which settles both out-of-range cases. In range,
    // floor(d) converts exactly. For example, i = 3 and d = 3.5 give fl = 3, so i == fi and 3 <
    // 3.5, which is true.
    constexpr double two63 = 9223372036854775808.0;
    if (d >= two63)
        return true;
    if (d < -two63)
        return false;
    double fl = std::floor(d);
    int64_t fi = static_cast<int64_t>(fl);
    return i < fi || (i == fi && fl < d);
}

// Equal only when d is a whole number inside the int64 range and converts exactly to i.
bool int_equals_double(int64_t i, double d) {
    constexpr double two63 = 9223372036854775808.0;
    return d >= -two63 && d < two63 && std::floor(d) == d && static_cast<int64_t>(d) == i;
}

} // namespace

namespace {

// Categories sort with the higher value first. Within a category, constants order by numeric value
// across INT, BIGINT and FRAC, and other symbols order by address.
bool compare_symbinfo(const SymList::SymbInfo &a, const SymList::SymbInfo &b) {
    using S = SymList;
    if (a.cat == S::CONSTANT && b.cat == S::CONSTANT) {
        // An INT constant is its value read unsigned, so every integer
        // constant fits a signed 64-bit number.
        auto as_i64 = [](const S::SymbInfo &s) {
            return s.type == S::BIGINT ? s.value.i : static_cast<int64_t>(s.value.address);
        };
        const bool a_frac = a.type == S::FRAC, b_frac = b.type == S::FRAC;
        if (a_frac && b_frac)
            return a.value.f < b.value.f;
        // With a fractional `a` and an integer `b`, a < b holds when b is neither below nor equal
        // to a's value. For example, a = 2.5 and b = 3 give true.
        if (a_frac)
            return !int_less_double(as_i64(b), a.value.f) &&
                   !int_equals_double(as_i64(b), a.value.f);
        if (b_frac)
            return int_less_double(as_i64(a), b.value.f);
        return as_i64(a) < as_i64(b);
    }
    if (a.cat == b.cat)
        return a.raw_address() < b.raw_address();
    return a.cat > b.cat;
}

} // namespace

sextant::Status SymList::gather() {
    const bool boring = options.boring_symbols;
    const bool line_numbers = options.line_numbers;
    // Resets the model so that a second gather does not add to the first one's symbols, names and
    // sections.
    model = SymlistModel();

    const sextant::Expected<sextant::SymbolTable> table = file.symbols();
    if (!table)
        return table.error();
    asymbol **syms = table->syms;
    const long symcount = table->count;

    std::vector<SymbInfo> marker_constants;
    // Companions by full name (BFD's, alive while gathering); only their
    // values are needed.
    std::unordered_map<std::string_view, uint32_t> companions;
    // Section names by section, the last one remembered: neighbouring
    // symbols mostly share a section.
    std::unordered_map<const asection *, uint32_t> section_numbers;
    const asection *last_section = nullptr;
    uint32_t last_section_number = 0;
    // The `!model.sections.empty()` test lets the first symbol register its section even when that
    // section is null, which equals the initial last_section.
    auto section_number = [&](const asection *sec) {
        if (sec == last_section && !model.sections.empty())
            return last_section_number;
        auto [it, fresh] =
            section_numbers.try_emplace(sec, static_cast<uint32_t>(model.sections.size()));
        if (fresh)
            model.sections.emplace_back(sec && sec->name ? sec->name : "");
        last_section = sec;
        return last_section_number = it->second;
    };
    // Names share one buffer, addressed in 32 bits: symbols of a table may
    // share one long name, so the sum is checked.
    auto keep_name = [&](SymbInfo &si, std::string_view name) -> sextant::Status {
        // The +1 counts the terminating NUL that separates each name in the buffer; offsets must
        // fit in 32 bits.
        if (model.names.size() + name.size() + 1 > UINT32_MAX)
            return sextant::Error::message("symbol names too long in total, is elf corrupt?");
        si.name_at = static_cast<uint32_t>(model.names.size());
        model.names.append(name);
        model.names.push_back('\0');
        return {};
    };
    SourceLookup *lookup = line_numbers ? &file.source_lookup() : nullptr;
    SourcePaths paths;
    if (sextant::Status set = paths.set(options.source_prefix_map, {}); !set)
        return set;

    // A negative count from the table reserves nothing, and the loop below does not run.
    model.symbols.reserve(static_cast<size_t>(std::max(symcount, 0L)));
    for (long n = 0; n < symcount; ++n) {
        asymbol *sym = syms[n];
        // BFD's text, alive while gathering: copied once, into the model.
        const char *const cname = sym->name ? sym->name : "";
        const std::string_view name = cname;
        if (!boring && boring_symbol_p(name))
            continue;
        asection *sec = sym->section;
        // Symbols in private sections never reach the list.
        if (veltro_section_flags(sec) & SEC_PRIVATE)
            continue;
        auto [base, suffix] = split_symbol_name(name);
        // Looked up with the first symbol kept: a file without one needs no
        // architecture row.
        if (!have_markers)
            if (sextant::Status loaded = load_markers(); !loaded)
                return loaded;

        SymbInfo si;
        si.symbol = static_cast<uint32_t>(n);
        // Addresses are 32-bit on the DSP; the sum wraps like the hardware's.
        si.value.address = static_cast<uint32_t>(sym->value + (sec ? sec->vma : 0));
        si.type = get_type(si.value.address);
        // Symbols in pseudo sections start as constants, but the BSF_OBJECT and BSF_FUNCTION flags
        // override this, so such a symbol becomes a variable or a label.
        si.cat = sec == nullptr || pseudo_section(sec) ? CONSTANT : UNKNOWN;
        if (sym->flags & BSF_OBJECT)
            si.cat = VAR;
        else if (sym->flags & BSF_FUNCTION)
            si.cat = LABEL;
        si.file_name = (sym->flags & BSF_FILE) != 0;
        si.undefined = sec != nullptr && bfd_is_und_section(sec);

        // Companions get no source location; they are only read for their values.
        if (lookup && suffix.empty()) {
            common::SourceLocation loc;
            lookup->find(sec, sym->value, loc);
            if (!loc.unknown)
                loc.filename = paths.shown(loc.filename.c_str());
            if (has_location(loc)) {
                si.loc = static_cast<uint32_t>(model.locations.size());
                model.locations.push_back(std::move(loc));
            }
        }

        // Companions are routed before the constants_only filter and keep_name, so they never
        // enter the list or the name buffer. On a duplicate the last value wins.
        if (!suffix.empty()) {
            auto [it, fresh] = companions.try_emplace(name, si.value.address);
            if (!fresh) {
                diagnostics.warningf("Warning: duplicated symbol name `%s', ignoring duplicates",
                                     cname);
                it->second = si.value.address;
            }
            continue;
        }
        if (options.constants_only && si.cat != CONSTANT)
            continue;
        if (sextant::Status kept = keep_name(si, name); !kept)
            return kept;
        si.section = section_number(sec);
        // INT symbols are final now. Marker constants wait until every companion has been seen,
        // because a companion can follow its constant in the table.
        if (si.type == INT)
            model.symbols.push_back(std::move(si));
        else
            marker_constants.push_back(std::move(si));
    }

    // Looks the companion up as "<name>?<suffix>", the full name it was stored under.
    auto companion = [&](const char *n, const char *suffix, uint32_t &out) {
        auto it = companions.find(std::string(n) + "?" + suffix);
        if (it == companions.end())
            return false;
        out = it->second;
        return true;
    };
    // Every marker constant needs all of its companions. One missing companion fails the whole
    // gather rather than dropping the symbol.
    for (SymbInfo &si : marker_constants) {
        if (si.type == FRAC) {
            uint32_t exp, lo, hi;
            if (!companion(name_of(si), "exp", exp) || !companion(name_of(si), "mant_lo", lo) ||
                !companion(name_of(si), "mant_hi", hi))
                return sextant::Error::message(
                    "Error: can't find required symbols do decode fractional");
            si.value.f = veltro_decode_float(exp, lo, hi);
        } else {
            uint32_t lo, hi;
            if (!companion(name_of(si), "int64_lo", lo) || !companion(name_of(si), "int64_hi", hi))
                return sextant::Error::message(
                    "Error: can't find required symbols to decode bigint");
            si.value.i = veltro_decode_int64(lo, hi);
        }
        model.symbols.push_back(std::move(si));
    }

    // A stable sort keeps symbol-table order among symbols with equal keys, such as two labels at
    // one address.
    std::stable_sort(model.symbols.begin(), model.symbols.end(), compare_symbinfo);
    warn_unused_maps(paths, diagnostics);

    if (options.debug)
        internal_debug();
    return {};
}

void SymList::maybe_print_location_nl(const SymbInfo &si) const {
    if (si.loc != NO_LOCATION) {
        const common::SourceLocation &loc = model.locations[si.loc];
        printf(" @ %s[%s]:%d\n", loc.filename.c_str(), loc.functionname.c_str(),
               static_cast<int>(loc.line));
    } else {
        putchar('\n');
    }
}

sextant::Status SymList::dump_text() const {
    // N_SYMBCAT is no symbol's category, so the first symbol always prints a heading. Because the
    // list is sorted, each category's heading appears once.
    SymbCat current = N_SYMBCAT;
    char addr[common::ADDRESS_BUFFER_SIZE];
    for (const SymbInfo &si : model.symbols) {
        if (si.cat != current) {
            printf("\n%ss:\n", symbcat_names[si.cat]);
            current = si.cat;
        }
        if (si.cat == CONSTANT) {
            switch (si.type) {
            case FRAC:
                printf("%s: %f", name_of(si), si.value.f);
                break;
            case BIGINT:
                printf("%s: %" PRId64, name_of(si), si.value.i);
                break;
            default:
                // Constants print signed: a 32-bit -1 is stored as 0xFFFFFFFF.
                printf("%s: %d", name_of(si), static_cast<int32_t>(si.value.address));
                break;
            }
        } else {
            // Labels, variables and symbols of unknown category print their address, not a value.
            common::format_address(addr, si.raw_address(), abfd);
            printf("%s\t%s", addr, name_of(si));
        }
        maybe_print_location_nl(si);
    }
    return {};
}

// The list is grouped by category, so each finished array is inserted once, when the category
// changes, and the last one after the loop. An empty list gives an empty object.
json::Object::Member SymList::dump_json() const {
    json::Object obj;
    json::Array current;
    SymbCat cat = N_SYMBCAT;
    for (const SymbInfo &si : model.symbols) {
        if (si.cat != cat) {
            if (cat != N_SYMBCAT)
                obj.insert(json::Object::Member(symbcat_names[cat], std::move(current)));
            current = json::Array();
            cat = si.cat;
        }
        json::Object o;
        o.insert(json::Object::Member("name", json::String(name_of(si))));
        // FRAC and BIGINT constants report their decoded value. All other symbols, INT constants
        // included, report the raw address.
        if (si.cat == CONSTANT && si.type == FRAC)
            o.insert(json::Object::Member("value", json::Number(si.value.f)));
        else if (si.cat == CONSTANT && si.type == BIGINT)
            o.insert(json::Object::Member("value", json::Number(si.value.i)));
        else
            o.insert(json::Object::Member("address", json::Number(si.raw_address())));
        if (si.loc != NO_LOCATION) {
            const common::SourceLocation &where = model.locations[si.loc];
            json::Array loc;
            loc.insert(json::String(where.filename));
            loc.insert(json::String(where.functionname));
            loc.insert(json::Number(where.line));
            o.insert(json::Object::Member("location", std::move(loc)));
        } else {
            // A missing location is written as null rather than omitted, so every entry has the
            // same members.
            o.insert(json::Object::Member("location", json::Null()));
        }
        current.insert(std::move(o));
    }
    if (cat != N_SYMBCAT)
        obj.insert(json::Object::Member(symbcat_names[cat], std::move(current)));
    return json::Object::Member("symlist", std::move(obj));
}

void SymList::internal_debug_symbinfo(FILE *out, const SymbInfo &si) const {
    // Indexed by SymbType.
    static const char *const type_names[] = {"int", "bigint", "frac"};
    const common::SourceLocation &loc = location(si);
    fprintf(out, "0x%lX %s @ %s [%s %s] found at %s[%s]:%d\n",
            static_cast<unsigned long>(si.raw_address()), name_of(si),
            model.section_name(si).c_str(), type_names[si.type], symbcat_names[si.cat],
            loc.filename.c_str(), loc.functionname.c_str(), static_cast<int>(loc.line));
}

void SymList::internal_debug() const {
    // A null stream means no debug output; otherwise the stream is closed once the dump is
    // written.
    FILE *out = options.debug();
    if (out == nullptr)
        return;
    fputs("SymList Internal Structure Dump:\n\n", out);
    fputs("== Ordinary Symbol Vector ==\n\n", out);
    for (const SymbInfo &si : model.symbols)
        internal_debug_symbinfo(out, si);
    fclose(out);
}

// Runs the command without dumping and moves its gathered model out, or passes on the gather's
// error.
sextant::Expected<SymlistModel> gather_symlist(const sextant::ObjectFile &file,
                                               const SymlistOptions &options,
                                               Diagnostics &diagnostics) {
    SymList command(file, options, diagnostics);
    if (sextant::Status gathered = command.gather(); !gathered)
        return gathered.error();
    return command.take_model();
}

} // namespace sextant
