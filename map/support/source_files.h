// The cache of source files shown as context in disassembly listings
// (disasm -S).  Each file is mapped whole and its lines indexed once; entries
// are never removed, so every disasm command of a run (the members of an
// archive, a command named twice) shares them and their "last line shown"
// state.  The run context owns the one cache of a run.
//
// A listing reads its files a stretch at a time (a compilation unit's code
// lies together), so only the files used last stay resident: beyond a few
// megabytes, the pages of the least recently used are given back to the
// system.  Their mappings stay, and a later read brings the pages back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "map/support/source_paths.h"

namespace sextant {

struct PrintFileList {
    PrintFileList() = default;
    PrintFileList(const PrintFileList &) = delete;
    PrintFileList &operator=(const PrintFileList &) = delete;
    ~PrintFileList();

    PrintFileList *next = nullptr;
    std::string filename; // name recorded in the debugging information
    std::string modname;  // name used to open it
    const char *map = ""; // whole file contents, mapped (or read, where mapping fails)
    size_t mapsize = 0;
    std::vector<uint32_t> linemap; // start of each indexed line (files stay below 4 GiB)
    unsigned maxline = 0;        // number of indexed lines
    bool has_cr = true;          // false: line feeds alone end its lines
    unsigned last_line = 0;      // last line shown as context, 0 at first
    bool first = true;           // until the file has been used once

    // Line n (1 <= n <= maxline), cut before its first carriage return or
    // line feed.
    std::string_view line_text(unsigned n) const;

    // The cache's own.
    bool mapped = false;  // map is a mapping of mapsize octets
    std::string read;     // the contents where the file could not be mapped
    uint64_t last_use = 0;
    bool resident = false; // its pages count against the resident budget
};

// The cache's budget: what the cached files may hold in all, their contents
// and their line index.  The names of a line table come from the input, which
// may name any file on the machine; the budget keeps the memory of a run
// bounded by the size of its input, and is generous for real projects (a few
// hundred source files of a large image take a fraction of it).
constexpr size_t print_files_base_budget = size_t{32} << 20;
// What the files used last may keep resident.
constexpr size_t print_files_resident_budget = size_t{4} << 20;
// The budget for an input file of `input_size` octets: the base budget plus
// four times the input.
size_t print_files_budget_for(uint64_t input_size);

class SourceFiles {
  public:
    // Reads modname whole and indexes its lines: a line ends at LF or CR, and
    // the pairs LF CR and CR LF end it as one; a last line without an ending
    // is not indexed.  The entry goes to the head of the list.  Nothing (and
    // no entry) when the file cannot be opened, is not a regular file, cannot
    // be read whole, or would take the cache past its budget.
    PrintFileList *try_open(const char *origname, const char *modname);
    // The cached file recorded under exactly this name, or nullptr.
    PrintFileList *find(std::string_view filename) const;
    // The cached file, opened under its own name on first use; nullptr when
    // it cannot be read (remembered, so an unreadable file is tried once).
    // The file becomes the one used last; the pages of the least recently
    // used go beyond the resident budget.
    PrintFileList *lookup(const std::string &filename);

    // Where to look for a file besides the name it is looked up by (kept
    // by the caller, which outlives the cache's lookups).
    void set_paths(const SourcePaths *p) { paths = p; }

    // Sets the budget (never below what the cache already holds).
    void set_budget(size_t bytes);
    // Sets what the files used last may keep resident (the file in use
    // always stays).
    void set_resident_budget(size_t bytes) { resident_budget = bytes; }
    // What the cached files hold now, as counted against the budget.
    size_t memory() const { return used; }
    // Octets of the files whose pages are kept resident, in whole pages.
    size_t resident_memory() const { return resident_bytes; }
    // The list of cached files, newest first.
    PrintFileList *head() const { return newest; }
    // Forgets every cached file and restores the base budgets.
    void reset();

  private:
    PrintFileList *newest = nullptr;
    std::vector<std::unique_ptr<PrintFileList>> storage;
    std::unordered_map<std::string, PrintFileList *> by_name;
    std::unordered_set<std::string> unreadable;
    // Makes `file` the one used last and gives back the pages of the least
    // recently used beyond the resident budget.
    void use(PrintFileList *file);

    size_t budget = print_files_base_budget;
    size_t used = 0;
    size_t resident_budget = print_files_resident_budget;
    std::vector<PrintFileList *> resident; // files counted in resident_bytes
    size_t resident_bytes = 0;
    uint64_t clock = 0;
    const SourcePaths *paths = nullptr;
};

// Line starts of `text` by the rules above (exposed for tests); `text` is a
// cached file's contents, below 4 GiB.
std::vector<uint32_t> index_source_lines(std::string_view text);

} // namespace sextant
