// The `memusage` command: per memory region, how many address units the
// allocated sections occupy and into how many free blocks the rest is broken
// (region bounds from the "$<region>.__Base" and "$<region>.__Size" symbols);
// or, split by file, the memory each source file contributes to each region.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "map/support/command.h"
#include "map/support/common.h"

// One allocated section.
struct memusage_section_info {
    std::string section_name;
    std::string region_name;     // the section name without its "|..." suffix
    Common::region_id region_id; // unset without a suffix
    unsigned octets_per_byte;    // file octets per address unit
    uint32_t total_bytes;        // size in address units
    Common::section_type type;   // CODE or DATA
    bool is_private;
    uint32_t vma;
};

// Memory attributed to one symbol, or to a whole private section (no symbol).
struct symbol_memusage {
    const asymbol *sym;
    std::string region_name;
    Common::source_location loc;
    Common::section_type type;
    unsigned octets_per_byte;
    uint32_t len; // address units
};

// One region while the region report is printed.
struct region_memusage {
    Common::section_type type = Common::UNKNOWN;
    uint32_t start_vma = 0;
    uint32_t length = 0;                 // address units
    uint64_t used_bytes = 0;             // 64 bits: sections sharing a start may sum past 2^32
    std::map<uint32_t, uint32_t> blocks; // start address -> size, one per section start
};

class MemUsage : public Command {
  public:
    explicit MemUsage(bfd *abfd) : abfd(abfd) {}
    ~MemUsage() override;
    MemUsage(const MemUsage &) = delete;
    MemUsage &operator=(const MemUsage &) = delete;

    int gather() override;
    int dump_text() const override;
    json::Object::Member *dump_json() const override;
    void internal_debug() const override;

    // Number of gaps in the region between and around its blocks.  Blocks
    // that overlap or run past the region's end are fatal, naming `region`.
    static unsigned num_free_blocks(const std::string &region, const region_memusage &mu);
    // Prints the summary of one memory (all data or all code sections, in
    // file order): a line per region, in name order, and the total.  Region
    // bounds come from the symbols found through `index`.
    static void dump_memusage_region_info(const std::vector<const memusage_section_info *> &list,
                                          const Common::symbol_index &index);

  private:
    int gather_sym_location_info();
    int dump_split_by_file() const;

    asymbol **syms = nullptr; // owned (new[])
    long symcount = 0;
    bfd *abfd;                               // not owned
    std::vector<memusage_section_info> info; // allocated sections, in file order
    std::vector<symbol_memusage> symmus;     // split mode, in report order
};

// bfd_map_over_sections callback: appends a record for an allocated section
// to the std::vector<memusage_section_info> behind `list`.
void memusage_for_section(bfd *abfd, asection *sec, void *list);
