// Reading one image for the comparison: open, recognise, gather the models
// the report commands gather, and keep their figures.
#include "diff/image.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "image/bfd_diagnostics.h"
#include "image/input_file.h"
#include "image/object_file.h"
#include "map/commands/arch.h"
#include "map/commands/memusage.h"
#include "map/commands/symlist.h"
#include "map/commands/versions.h"
#include "image/sections.h"

namespace sextant::diff {

Expected<Models> gather_models(const ObjectFile &file, const std::string &name,
                               const SymlistOptions &list, Diagnostics &diagnostics) {
    Models m;
    m.linked = file.linked();
    Expected<ArchModel> arch = gather_arch(file, {}, diagnostics);
    if (!arch)
        return Error::about(name, arch.error().text());
    m.arch = std::move(*arch);
    Expected<VersionsModel> versions = gather_versions(file, {}, diagnostics);
    if (!versions)
        return Error::about(name, versions.error().text());
    m.versions = std::move(*versions);
    Expected<MemusageModel> summary = gather_memusage(file, {}, diagnostics);
    if (!summary)
        return Error::about(name, summary.error().text());
    m.summary = std::move(*summary);
    Expected<MemusageModel> split = gather_memusage(file, {.split_by_file = true}, diagnostics);
    if (!split)
        return Error::about(name, split.error().text());
    m.split = std::move(*split);
    Expected<SymlistModel> symbols = gather_symlist(file, list, diagnostics);
    if (!symbols)
        return Error::about(name, symbols.error().text());
    m.list = std::move(*symbols);
    return m;
}

namespace {

RegionLayout layout_of(const MemusageModel &summary, const RegionResult &r) {
    RegionLayout l;
    for (const MemusageSectionInfo &s : summary.sections)
        if (s.region_name == r.name && s.type == r.type)
            l.sections.push_back({s.section_name, s.vma, s.total_bytes});
    if (r.usage) {
        l.start = r.usage->base;
        for (const FreeBlock &gap : r.usage->free_list)
            l.free_list.push_back({"", gap.start, gap.size});
    }
    return l;
}

} // namespace

Image image_of(const std::string &name, const Models &models) {
    const bool linked = models.linked;
    const ArchModel &arch = models.arch;
    const VersionsModel &versions = models.versions;
    const MemusageModel &summary = models.summary, &split = models.split;
    const SymlistModel &list = models.list;
    Image img;
    img.name = name;
    if (arch.variant)
        img.variant = std::string(arch.variant->external_name) + " (" +
                      arch.variant->internal_name + ")";
    img.versions = versions.texts;

    // Regions, as memusage sums them, each measured on its own.  An object
    // has no region bounds, so no regions; a linked image must have them,
    // and a region it cannot measure is kept with the reason, so that no
    // verdict reads it as absent.  The other tables compare all the same.
    for (const RegionResult &r : summary.regions) {
        (r.type == common::CODE ? img.code_unit : img.data_unit) = r.octets_per_unit;
        if (r.usage || linked)
            img.layouts.push_back(layout_of(summary, r));
        if (r.usage) {
            const RegionUsage &u = *r.usage;
            img.regions.push_back({u.name, u.type == common::CODE, u.octets_per_unit != 1, u.size,
                                   u.used, u.free > 0 ? static_cast<uint64_t>(u.free) : 0,
                                   u.free_blocks, u.largest_free_block, ""});
        } else if (linked) {
            Region bad;
            bad.name = r.name;
            bad.code = r.type == common::CODE;
            bad.words = r.octets_per_unit != 1;
            bad.error = r.error ? r.error->text() : "no figures";
            img.regions.push_back(std::move(bad));
        }
    }

    // Files and symbols, as memusage -f attributes them.
    for (const FileMemusage &f : split.files)
        for (const FileMemusage::Part &p : f.parts)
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
    for (const SymbolMemusage &s : split.symbols) {
        if (s.whole_section) // a private section counted whole
            continue;
        img.symbols.push_back({s.name, number(s.region_name, last_region),
                               number(s.loc.filename, last_file), s.local, s.address, s.len,
                               s.symbol});
    }

    for (const SymlistSymbol &s : list.symbols) {
        // A file's name and a reference to a symbol defined elsewhere sit in
        // the absolute and undefined sections, but neither is a constant of
        // the program.
        if (s.cat != SymlistSymbol::CONSTANT || s.file_name || s.undefined)
            continue;
        Constant c;
        c.name = list.name(s);
        c.fractional = s.type == SymlistSymbol::FRAC;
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

Status visit_objects(InputFile &file, const ObjectVisit &visit, const char *refuse_archive) {
    const std::string &path = file.path();
    const bool archive = file.is_archive();
    if (archive && refuse_archive)
        return Error::about(path, refuse_archive);
    // Members of a thin archive are other files, which a comparison of two
    // builds has no reason to follow.
    if (file.is_thin_archive())
        return Error::about(path, "a thin archive: compare its member files instead");
    std::map<std::string, int> times;
    auto read_member = [&](Member &m) -> Status {
        std::string member = m.member();
        std::string name = path;
        if (archive) {
            const int n = ++times[member];
            if (n > 1) // the same name twice: pair them by order
                member += "#" + std::to_string(n);
            name = path + "(" + member + ")";
        }
        // "nor an archive" where an archive would have been read.
        if (!m.is_object())
            return Error::about(name, archive || refuse_archive
                                          ? "not an ELF file of this DSP"
                                          : "not an ELF file of this DSP, nor an archive");
        Expected<ObjectFile> object = m.recognise();
        if (!object)
            return Error::about(name, "not a Veltro DSP file (" + object.error().text() + ")");
        return visit(*object, member, name);
    };
    // A comparison reads every member or fails: damage ends it.
    return for_each_object(file,
                           {.object = read_member,
                            .damage = [](const ArchiveDamage &d) -> Status { return d.error; }});
}

Expected<Input> read_input(const std::string &path, Diagnostics &diagnostics,
                           const ObjectVisit &also) {
    Expected<InputFile> file = InputFile::open(path);
    if (!file)
        return Error::about(path, file.error().text());
    Input in;
    in.path = path;
    in.archive = file->is_archive();
    const Status walked =
        visit_objects(*file,
                      [&](const ObjectFile &object, const std::string &member,
                          const std::string &name) -> Status {
                          {
                              // The models are let go before `also` reads more.
                              Expected<Models> models = gather_models(
                                  object, name, {.constants_only = true}, diagnostics);
                              if (!models)
                                  return models.error();
                              in.members.emplace_back(member, image_of(name, *models));
                          }
                          return also ? also(object, member, name) : Status{};
                      });
    if (!walked)
        return walked.error();
    return in;
}

} // namespace sextant::diff
