// The `memusage` command: per memory region, how many address units the
// allocated sections occupy and into how many free blocks the rest is broken
// (region bounds from the "$<region>.__Base" and "$<region>.__Size" symbols);
// or, split by file, the memory each source file contributes to each region.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "image/object_file.h"
#include "map/commands/command.h"
#include "image/symbols.h"
#include "image/sections.h"
#include "base/source_location.h"
#include "base/diagnostics.h"

namespace sextant {

// One allocated section.
struct MemusageSectionInfo {
    std::string section_name;
    std::string region_name;     // the section name without its "|..." suffix
    common::RegionId region_id;  // unset without a suffix
    unsigned octets_per_byte;    // file octets per address unit
    uint32_t total_bytes;        // size in address units
    common::SectionType type;    // CODE or DATA
    bool is_private;
    uint32_t vma;
};

// Memory attributed to one symbol, or to a whole private section (no symbol:
// `whole_section`, an empty name).  The model owns its names, so it outlives
// the file it was read from.
struct SymbolMemusage {
    std::string name;
    uint32_t symbol = 0;  // its index in the file's symbol table, which names it
    uint32_t address = 0; // symbol value plus section start, as the DSP wraps it
    bool local = false;
    bool whole_section = false;
    std::string region_name;
    common::SourceLocation loc;
    common::SectionType type;
    unsigned octets_per_byte;
    uint32_t len; // address units
};

// One region while its summary is worked out.
struct RegionMemusage {
    common::SectionType type = common::UNKNOWN;
    uint32_t start_vma = 0;
    uint32_t length = 0;                 // address units
    uint64_t used_bytes = 0;             // 64 bits: sections sharing a start may sum past 2^32
    std::map<uint32_t, uint32_t> blocks; // start address -> size, one per section start
};

// One gap of a region: its first address and its size in address units.  A
// region whose first block starts below its base counts a gap of no width at
// the base, so that the list and the count of free blocks agree.
struct FreeBlock {
    uint32_t start = 0;
    uint32_t size = 0;
};

// The free space of a region: the gaps between and around its blocks, in
// address order.
struct FreeSpace {
    unsigned blocks = 0;  // gaps.size()
    uint32_t largest = 0; // address units of the largest gap
    std::vector<FreeBlock> gaps;
};

// One memory region of the summary.  Sizes count address units: octets when
// octets_per_unit is 1 (the report says "bytes"), else words.
struct RegionUsage {
    std::string name;
    common::SectionType type;
    unsigned octets_per_unit;
    uint32_t base;
    uint32_t size;
    uint64_t used;
    int64_t free; // size - used; below zero for an overfull region
    unsigned free_blocks;
    uint32_t largest_free_block;
    std::vector<FreeBlock> free_list; // free_blocks entries
};

// One region's outcome: its figures, or why they could not be worked out
// (a missing bound symbol, overlapping sections...).  Every region is
// measured on its own, so one bad region never hides the others.
struct RegionResult {
    std::string name;
    common::SectionType type = common::UNKNOWN;
    unsigned octets_per_unit = 1;
    std::optional<RegionUsage> usage;    // set when measured
    std::optional<Error> error;          // set when not
    std::string missing_symbol;          // the bound symbol that is missing, if that is why

    bool measured() const { return usage.has_value(); }
};

// The summary of one memory (all data or all code sections): its regions in
// name order and their totals.
struct MemoryUsage {
    enum State { no_sections, complete, stopped };
    common::SectionType type = common::UNKNOWN;
    State state = no_sections;
    unsigned octets_per_unit = 0;
    // Complete regions; when `stopped`, those before the one that failed.
    std::vector<RegionUsage> regions;
    uint64_t used = 0, size = 0, free_blocks = 0;
    int64_t free = 0;
};

// The memory one source file takes in each region, by kind of memory.
struct FileMemusage {
    struct Part {
        common::SectionType type;
        std::vector<std::pair<std::string, uint64_t>> regions; // name, units; in name order
        uint64_t total;
    };
    std::string file; // empty: unknown, including private libraries
    std::vector<Part> parts;
};

// Everything the memusage report shows, for text, JSON and other readers.
struct MemusageModel {
    std::vector<MemusageSectionInfo> sections; // allocated sections, in file order
    // Region summary (without split_by_file): DATA, then CODE unless the data
    // summary stopped; `stopped` holds the reason the last one stopped.
    std::vector<MemoryUsage> memories;
    std::optional<Error> stopped;
    // Every region of both memories (data, then code, each by name), measured
    // or not: what the comparison, the history and the report read.
    std::vector<RegionResult> regions;
    // Split by file: per file, per kind, per region; and the measured symbols.
    std::vector<FileMemusage> files;
    std::vector<SymbolMemusage> symbols;
};

struct MemusageOptions {
    bool split_by_file = false;
    std::vector<std::string> source_prefix_map{}; // OLD=NEW: file names as shown
    DebugFileOpener debug = {}; // the internal structures go to the debug file
};

// Gathers the memusage model of a recognised file.
Expected<MemusageModel> gather_memusage(const ObjectFile &file, const MemusageOptions &options,
                                        Diagnostics &diagnostics);

class MemUsage : public Command {
  public:
    MemUsage(const ObjectFile &file, const MemusageOptions &options, Diagnostics &diagnostics)
        : file(file), abfd(file.handle()), options(options), diagnostics(diagnostics) {}
    ~MemUsage() override = default;
    MemUsage(const MemUsage &) = delete;
    MemUsage &operator=(const MemUsage &) = delete;

    Status gather() override;
    Status dump_text() const override;
    json::Object::Member dump_json() const override;
    void internal_debug() const override;

    const MemusageModel &model() const { return mu; }

    // The gaps in the region between and around its blocks.  Blocks that
    // overlap or run past the region's end are an error naming `region`.
    static Expected<FreeSpace> num_free_blocks(const std::string &region, const RegionMemusage &mu);
    // The summary of one memory (all data or all code sections, in file
    // order): a row per region, in name order, and the totals.  Region
    // bounds come from the symbols found through `index`.  On an error the
    // memory is `stopped` with the regions finished before it.
    // `results`, when given, receives every region's own outcome.
    static MemoryUsage summarise_memory(const std::vector<const MemusageSectionInfo *> &list,
                                        const common::SymbolIndex &index,
                                        std::optional<Error> &error,
                                        std::vector<RegionResult> *results = nullptr);

  private:
    void dump_split_by_file() const;

    const ObjectFile &file;
    bfd *abfd; // the file's
    MemusageOptions options;
    Diagnostics &diagnostics;
    MemusageModel mu;
};

} // namespace sextant
