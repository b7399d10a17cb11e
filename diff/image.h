// What the comparison of two builds reads of one image: the library's
// gathered models of `arch`, `versions`, `memusage`, `memusage -f` and
// `symlist`, boiled down to plain figures with owned names (the files are
// closed once read).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/expected.h"
#include "image/input_file.h"
#include "map/commands/arch.h"
#include "map/commands/memusage.h"
#include "map/commands/symlist.h"
#include "map/commands/versions.h"

namespace sextant::diff {

// One memory region, in its own unit: words where an address unit is a word
// of several octets, octets otherwise.
struct Region {
    std::string name;
    bool code = false;
    bool words = false;
    uint64_t size = 0, used = 0, free = 0, free_blocks = 0, largest_free = 0;
    // Why the figures could not be worked out (they are all 0 then); empty
    // when measured.  Such a region fails every verdict that reads it.
    std::string error;

    const char *unit() const { return words ? "words" : "octets"; }
    bool measured() const { return error.empty(); }
};

// Memory of one source file in one region ("" for the unknown file,
// private libraries included), as `memusage -f` attributes it.
struct FileUse {
    std::string file;
    std::string region;
    uint64_t amount = 0;
};

// A symbol as `memusage -f` measures it: it runs to the next symbol.  There
// are hundreds of thousands of symbols and a few hundred files and regions:
// those are numbers into the image's `names`.
struct Symbol {
    std::string name;
    uint32_t region = 0;
    uint32_t file = 0; // 0: no source file
    bool local = false;
    uint64_t address = 0;
    uint64_t size = 0;
    uint32_t symbol = 0; // its index in the image's symbol table (0 when read from a history)
};

// A constant as `symlist` decodes it: integers exact, fractions as double.
struct Constant {
    std::string name;
    bool fractional = false;
    int64_t integer = 0;
    double fraction = 0;

    bool operator==(const Constant &o) const {
        return fractional == o.fractional &&
               (fractional ? fraction == o.fraction : integer == o.integer);
    }
    std::string text() const; // as symlist prints it
};

// Where a region lies, as the report page draws it: its start, its sections
// and its free blocks (in address order).  Not compared, and not recorded in
// a history.
struct RegionLayout {
    struct Span {
        std::string name; // a section's; empty for a free block
        uint64_t start = 0, size = 0;
    };
    std::optional<uint64_t> start; // none without figures
    std::vector<Span> sections, free_list;
};

struct Image {
    std::string name; // the file, or "archive(member)"
    std::string variant;
    std::vector<std::string> versions;
    std::vector<Region> regions; // data regions, then code, each by name
    // Per region, in the same order, when read from the file.
    std::vector<RegionLayout> layouts;
    // Octets per address unit of each memory that has sections, measured or
    // not (0: no section of that memory).
    unsigned data_unit = 0, code_unit = 0;
    std::vector<FileUse> files;
    std::vector<Symbol> symbols;
    std::vector<std::string> names{""}; // region and file names of the symbols
    std::vector<Constant> constants;
    std::vector<std::string> warnings; // figures the image could not give

    // The regions without figures ("" when every region was measured).
    bool all_measured() const {
        for (const Region &r : regions)
            if (!r.measured())
                return false;
        return true;
    }

    const std::string &region_of(const Symbol &s) const { return names[s.region]; }
    const std::string &file_of(const Symbol &s) const { return names[s.file]; }
    // What tells a local apart from its namesakes: its file, else its region.
    const std::string &scope_of(const Symbol &s) const {
        static const std::string global;
        return !s.local ? global : s.file ? names[s.file] : names[s.region];
    }
};

// A file on the command line: one image, or an archive's members by name.
struct Input {
    std::string path;
    bool archive = false;
    std::vector<std::pair<std::string, Image>> members; // ("", image) for a plain file
};

// The models of one image that its figures are made from.  `linked`: an
// executable, which should have region bounds.
struct Models {
    bool linked = false;
    ArchModel arch;
    VersionsModel versions;
    MemusageModel summary, split; // the region summary, and split by file
    SymlistModel list;
};

// Gathers the models of a recognised file; the symbol list with `list`'s
// options (a comparison wants its constants only).  Errors name `name`.
Expected<Models> gather_models(const ObjectFile &file, const std::string &name,
                               const SymlistOptions &list, Diagnostics &diagnostics);

// The figures of one image from its models.
Image image_of(const std::string &name, const Models &models);

// A recognised object of an input: its member's name (empty for a lone
// file; a name met again numbered "#2", "#3"...) and its full name, the
// file or "archive(member)".
using ObjectVisit = std::function<Status(const ObjectFile &file, const std::string &member,
                                         const std::string &name)>;

// Hands the lone file, or every member of an archive, to `visit` once
// recognised as a DSP file.  `refuse_archive`: why an archive is no input
// here (null: archives are read).  Every error names the file (and member);
// damage of an archive ends the walk, as does an object that is not the
// DSP's.
Status visit_objects(InputFile &file, const ObjectVisit &visit,
                     const char *refuse_archive = nullptr);

// Opens and reads `path`; what the reading survives goes to `diagnostics`.
// Every error names the file (and member).  `also`, when given, is handed
// each object after its figures, while it is still open, so that a caller
// needing more of it does not read the file again.
Expected<Input> read_input(const std::string &path, Diagnostics &diagnostics,
                           const ObjectVisit &also = nullptr);

// Once per process, before the first read_input: BFD and its messages.
void init_reading(const char *program_name);

} // namespace sextant::diff
