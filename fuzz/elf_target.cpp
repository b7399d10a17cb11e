// Fuzz target for the DSP ELF layer and the shared helpers alone: recognition,
// the side record, section geometry and contents, symbol tables and line
// lookups, on a file or on each member of an archive.
#include <bfd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "dsp/veltro_elf.h"
#include "fuzz/harness.h"
#include "image/bfd_diagnostics.h"
#include "image/symbols.h"
#include "image/sections.h"

namespace sextant {

namespace {

// Fuzzed archives may hold any number of members; a few show every path.
constexpr int max_members = 16;
constexpr int max_line_lookups = 32;

void check(bool condition) {
    if (!condition)
        abort();
}

void exercise_sections(bfd *abfd) {
    for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
        flagword flags = veltro_section_flags(sec);
        unsigned opb = veltro_octets_per_byte(sec);
        check(opb == 1 || opb == 4);
        check(common::octets_per_word(abfd, sec) != 0);
        check(common::reported_octets_per_word(abfd, sec) != 0);
        if (flags & SEC_BREVO)
            check(common::octets_per_word(abfd, sec) == 2);

        std::vector<unsigned char> contents;
        if (common::read_section_contents(abfd, sec, contents)) {
            check(veltro_section_in_file(sec));
            check(contents.size() == sec->size);
        }
        common::RegionId region;
        Expected<std::string> name = common::demangle_section_name(sec->name, region);
        check(name || !name.error().text().empty()); // refused with a reason
        (void)region.str();
        char text[16];
        common::format_address(text, static_cast<uint32_t>(sec->vma), abfd);
    }
}

void exercise_symbols(bfd *abfd) {
    long count = 0;
    Expected<asymbol **> table = common::slurp_symtab(abfd, count);
    if (!table)
        return; // an unreadable table is reported, not a finding
    asymbol **symbols = *table;
    std::unique_ptr<asymbol *[]> owned(symbols);
    check(count >= 0);
    long kept = common::remove_useless_symbols(symbols, count);
    check(kept >= 0 && kept <= count);
    std::unique_ptr<asymbol *[]> sorted(common::sort_symbol_table(symbols, kept));
    for (long i = 1; i < kept; ++i)
        check(common::compare_symbols(&sorted[i - 1], &sorted[i]) <= 0);
    if (kept > 0)
        check(common::find_symbol_by_name(sorted[0]->name, symbols, kept) != nullptr);

    int lookups = 0;
    for (long i = 0; i < kept && lookups < max_line_lookups; ++i) {
        asymbol *sym = sorted[i];
        if (sym->section == nullptr || sym->section->owner != abfd)
            continue;
        const char *file = nullptr, *function = nullptr;
        unsigned int line = 0;
        // BFD wants the canonical table: null-terminated, as loaded.
        bfd_find_nearest_line(abfd, sym->section, symbols, sym->value, &file, &function, &line);
        ++lookups;
    }
}

void exercise(bfd *abfd) {
    char **matching = nullptr;
    bool is_object = bfd_check_format_routed(abfd, bfd_object, &matching);
    free(matching);
    if (!is_object)
        return;
    // A refusal carries its reason and leaves no side record behind.
    Status recognised = veltro_recognise(abfd);
    if (!recognised) {
        check(!recognised.error().text().empty());
        check(veltro_file(abfd) == nullptr);
        return;
    }
    check(veltro_file(abfd) != nullptr);
    exercise_sections(abfd);
    exercise_symbols(abfd);
    veltro_release(abfd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::init();
    reset_bfd_diagnostics();
    bfd *abfd = bfd_openr(fuzz::write_input(data, size).c_str(), nullptr);
    if (abfd == nullptr)
        return 0;
    abfd->plugin_format = bfd_plugin_no;
    if (bfd_check_format_routed(abfd, bfd_archive)) {
        bfd *previous = nullptr;
        for (int n = 0; n < max_members; ++n) {
            bfd *member = bfd_openr_next_archived_file(abfd, previous);
            if (member == nullptr || member == previous)
                break;
            member->plugin_format = bfd_plugin_no;
            exercise(member);
            if (previous != nullptr)
                bfd_close(previous);
            previous = member;
        }
        if (previous != nullptr)
            bfd_close(previous);
    } else {
        exercise(abfd);
    }
    bfd_close(abfd);
    return 0;
}

} // namespace sextant
