// Reading one image for the comparison: open, recognise, gather the models
// the report commands gather, and keep their figures.
#include "diff/image.h"

#include <bfd.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "dsp/veltro_elf.h"
#include "map/commands/arch.h"
#include "map/commands/memusage.h"
#include "map/commands/symlist.h"
#include "map/commands/versions.h"
#include "map/support/bfd_diagnostics.h"
#include "map/support/common.h"

namespace sdiff {
namespace {

using sextant::Error;
using sextant::Expected;

struct Closer {
    void operator()(bfd *b) const { bfd_close(b); }
};
using BfdPtr = std::unique_ptr<bfd, Closer>;

// An Error whose text names what it is about.
Error about(const std::string &what, const std::string &text) {
    return Error::message(what + ": " + text);
}

Expected<Image> read_object(bfd *abfd, const std::string &name) {
    if (sextant::Status s = veltro_recognise(abfd); !s)
        return about(name, "not a Veltro DSP file (" + s.error().text() + ")");
    Arch arch(abfd);
    if (sextant::Status s = arch.gather(); !s)
        return about(name, s.error().text());
    Versions versions(abfd);
    if (sextant::Status s = versions.gather(); !s)
        return about(name, s.error().text());
    long count = 0;
    Expected<asymbol **> syms = Common::slurp_symtab(abfd, count);
    if (!syms)
        return about(name, syms.error().text());
    std::unique_ptr<asymbol *[]> owned(*syms);
    Expected<memusage_model> summary = gather_memusage(abfd, *syms, count, {});
    if (!summary)
        return about(name, summary.error().text());
    Expected<memusage_model> split =
        gather_memusage(abfd, *syms, count, {.split_by_file = true});
    if (!split)
        return about(name, split.error().text());
    Expected<symlist_model> list = gather_symlist(abfd, {.constants_only = true});
    if (!list)
        return about(name, list.error().text());
    return image_of(name, (abfd->flags & EXEC_P) != 0, arch, versions, *summary, *split, *list);
}

} // namespace

Image image_of(const std::string &name, bool linked, const Arch &arch, const Versions &versions,
               const memusage_model &summary, const memusage_model &split,
               const symlist_model &list) {
    Image img;
    img.name = name;
    if (arch.variant())
        img.variant = std::string(arch.variant()->external_name) + " (" +
                      arch.variant()->internal_name + ")";
    img.versions.assign(versions.texts().begin(), versions.texts().end());

    // Regions, as memusage sums them, each measured on its own.  An object
    // has no region bounds, so no regions; a linked image must have them,
    // and a region it cannot measure is kept with the reason, so that no
    // verdict reads it as absent.  The other tables compare all the same.
    for (const region_result &r : summary.regions) {
        if (r.usage) {
            const region_usage &u = *r.usage;
            img.regions.push_back({u.name, u.type == Common::CODE, u.octets_per_unit != 1, u.size,
                                   u.used, u.free > 0 ? static_cast<uint64_t>(u.free) : 0,
                                   u.free_blocks, u.largest_free_block, ""});
        } else if (linked) {
            Region bad;
            bad.name = r.name;
            bad.code = r.type == Common::CODE;
            bad.words = r.octets_per_unit != 1;
            bad.error = r.error ? r.error->text() : "no figures";
            img.regions.push_back(std::move(bad));
        }
    }

    // Files and symbols, as memusage -f attributes them.
    for (const file_memusage &f : split.files)
        for (const file_memusage::part &p : f.parts)
            for (const auto &[region, units] : p.regions)
                img.files.push_back({f.file, region, units});
    // Neighbouring symbols mostly share region and file: one remembered
    // answer per kind saves the hashing.
    std::unordered_map<std::string, uint32_t> numbers{{"", 0}};
    auto number = [&](const std::string &n, uint32_t &last) {
        if (img.names[last] == n)
            return last;
        auto [it, fresh] = numbers.try_emplace(n, static_cast<uint32_t>(img.names.size()));
        if (fresh)
            img.names.push_back(n);
        return last = it->second;
    };
    uint32_t last_region = 0, last_file = 0;
    img.symbols.reserve(split.symbols.size());
    for (const symbol_memusage &s : split.symbols) {
        if (s.sym == nullptr) // a private section counted whole
            continue;
        img.symbols.push_back({s.sym->name ? s.sym->name : "", number(s.region_name, last_region),
                               number(s.loc.filename, last_file), (s.sym->flags & BSF_LOCAL) != 0,
                               static_cast<uint32_t>(s.sym->value + s.sym->section->vma), s.len});
    }

    for (const symlist_symbol &s : list.symbols) {
        if (s.cat != symlist_symbol::CONSTANT)
            continue;
        Constant c;
        c.name = s.name();
        c.fractional = s.type == symlist_symbol::FRAC;
        if (c.fractional)
            c.fraction = s.value.f;
        else
            c.integer = s.integer_value();
        img.constants.push_back(std::move(c));
    }
    return img;
}

std::string Constant::text() const {
    char buf[64];
    if (fractional)
        snprintf(buf, sizeof buf, "%f", fraction);
    else
        snprintf(buf, sizeof buf, "%" PRId64, integer);
    return buf;
}

void init_reading(const char *program_name) {
    bfd_init();
    install_bfd_diagnostics(program_name);
}

Expected<Input> read_input(const std::string &path) {
    BfdPtr file(bfd_openr(path.c_str(), nullptr));
    if (!file)
        return about(path, bfd_errmsg(bfd_get_error()));
    Input in;
    in.path = path;
    if (!bfd_check_format_routed(file.get(), bfd_archive)) {
        if (!bfd_check_format_routed(file.get(), bfd_object))
            return about(path, "not an ELF file of this DSP, nor an archive");
        Expected<Image> img = read_object(file.get(), path);
        if (!img)
            return img.error();
        in.members.emplace_back("", std::move(*img));
        return in;
    }
    in.archive = true;
    // Members of a thin archive are other files, which a comparison of two
    // builds has no reason to follow.
    if (bfd_is_thin_archive(file.get()))
        return about(path, "a thin archive: compare its member files instead");
    std::set<ufile_ptr> seen;
    std::map<std::string, int> times;
    for (bfd *m = bfd_openr_next_archived_file(file.get(), nullptr); m != nullptr;
         m = bfd_openr_next_archived_file(file.get(), m)) {
        // A damaged archive can lead back to a member already read.
        if (!seen.insert(m->origin).second)
            return about(path, "the archive leads back to a member already read");
        std::string member = bfd_get_filename(m);
        const int n = ++times[member];
        if (n > 1) // the same name twice: pair them by order
            member += "#" + std::to_string(n);
        const std::string name = path + "(" + member + ")";
        if (!bfd_check_format_routed(m, bfd_object))
            return about(name, "not an ELF file of this DSP");
        Expected<Image> img = read_object(m, name);
        if (!img)
            return img.error();
        in.members.emplace_back(member, std::move(*img));
    }
    if (bfd_get_error() != bfd_error_no_more_archived_files)
        return about(path, bfd_errmsg(bfd_get_error()));
    return in;
}

} // namespace sdiff
