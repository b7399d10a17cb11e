// Memory budgets: a YAML file of limits on regions, source files and
// symbols, read strictly (a misspelt key must fail the build, not be
// skipped), and checked against the figures of a build and of the build
// before it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "companion/position.h"

namespace sextant::budget {

// A limit as written: a whole number in the region's own unit, or a
// percentage of the region's size kept exactly in millionths of a percent.
struct Limit {
    uint64_t amount = 0;    // units, or millionths of a percent
    bool percent = false;
    std::string text;       // as written in the file, for messages

    // The limit in units for a region of `size` units, rounded toward the
    // stricter side: down for a maximum, up for a minimum.
    uint64_t resolve(uint64_t size, bool is_maximum) const;
};

// Where a rule was written, for messages.
using Position = companion::Position;

struct RegionRule {
    std::string region;
    Position at;
    std::optional<Limit> max_used, min_free, min_largest_free, max_growth;
};

struct FileRule {
    std::string pattern; // shell glob over the source file's canonical name
    Position at;
    std::optional<Limit> max;                  // summed over regions
    std::map<std::string, Limit> max_in_region; // per region
};

struct SymbolRule {
    std::string pattern; // shell glob over the symbol name
    Position at;
    Limit max_size;
};

// A limit on the worst-case stack depth of the roots whose name fits a
// pattern, in words (a stack holds whole words).
struct StackRule {
    std::string pattern; // shell glob over the root's function name
    Position at;
    Limit max_depth;
};

struct Budget {
    std::string path;
    std::vector<RegionRule> regions;
    std::vector<FileRule> files;
    std::vector<SymbolRule> symbols;
    std::vector<StackRule> stacks;
};

// Parses `text`, read from `path`.  On a syntax error, an unknown or repeated
// key, a wrong type or a negative or malformed limit returns false and sets
// `error` to "PATH:LINE:COLUMN: message".
bool parse(const std::string &path, const std::string &text, Budget &out, std::string &error);

// Reads and parses the budget file at `path` (at most 1 MiB); errors as above,
// or naming the file when it cannot be read.
bool load(const std::string &path, Budget &out, std::string &error);

// The figures a budget is checked against, in each region's own unit.
struct RegionFigures {
    std::string name;
    std::string unit; // "words" or "octets"
    uint64_t size = 0, used = 0, free = 0, free_blocks = 0, largest_free = 0;
    bool code = false;
    std::string error; // why there are no figures; empty when measured
};

struct FileFigure {
    std::string file, region;
    uint64_t amount = 0;
};

struct SymbolFigure {
    std::string name, region;
    uint64_t size = 0;
};

// A root's worst-case stack depth.  When `known` is false the depth is only
// a lower bound and `unknown` says what the code does not tell.
struct StackFigure {
    std::string root; // as shown: the name, with its address among namesakes
    uint64_t words = 0;
    bool known = true;
    std::string unknown;
    std::string name; // what the rules' patterns match (root when empty)
};

struct Figures {
    std::vector<RegionFigures> regions;
    std::vector<FileFigure> files;
    std::vector<SymbolFigure> symbols;
    std::vector<StackFigure> stacks; // filled only for a budget with stack rules
    bool stacks_worked_out = false;  // `stacks` holds every root of the image
};

struct Violation {
    std::string rule;    // "regions.DM1.max_used", "files."*/f/*.c".max.DM1", ...
    std::string limit;   // as resolved, with the unit
    std::string value;   // the figure that broke it
    std::string message; // one line for people
};

struct Outcome {
    std::vector<Violation> broken;
    std::vector<Violation> held; // each rule that holds, for reports that list them all
    std::vector<std::string> notes;    // growth rules skipped without an old build
    std::vector<std::string> warnings; // patterns that match nothing
    // Rules that cannot be decided: a region that exists in neither build,
    // has no figures, or whose name fits a data and a code region at once.
    std::vector<std::string> errors;
};

// Checks every rule against `now` (and `before`, for growth rules).
Outcome check(const Budget &b, const Figures &now, const Figures *before);

} // namespace sextant::budget
