// The `arch` command: two table lookups keyed by the file's machine number.
#include "map/commands/arch.h"

#include <cstdio>

#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"

namespace sextant {

// Both lookups succeed for every recognised file; a failure means the tables
// disagree with the recognition rules.
Expected<ArchModel> gather_arch(const ObjectFile &file, const ArchOptions &, Diagnostics &) {
    // The variant lookup is checked twice, so a missing DSP row and a missing architecture row
    // give different errors.
    const VeltroVariant variant = veltro_get_variant(file.handle());
    if (variant.dsp == nullptr)
        return Error::message("unable to obtain architecture information");
    // The DSP row exists but its vel_arch value has no architecture row; that number goes into the
    // message.
    if (variant.arch == nullptr)
        return Error::format("unknown arch value `%d'", static_cast<int>(variant.dsp->vel_arch));
    return ArchModel{variant.dsp, variant.arch};
}

Status Arch::gather() {
    // arch takes no options; on failure m keeps its null pointers, so dump_text and dump_json may
    // only follow a successful gather.
    Expected<ArchModel> gathered = gather_arch(file, {}, diagnostics);
    if (!gathered)
        return gathered.error();
    m = *gathered;
    return {};
}

Status Arch::dump_text() const {
    const DspInfo *dsp = m.variant;
    // Dereferenced without a check, relying on gather having succeeded.
    const VelArchInfo &a = *m.architecture;
    printf("arch: %s (%s)\n", dsp->external_name, dsp->internal_name);
    printf("address width: %d\n", a.address_width);
    printf("data word width: %d\n", a.dm_data_width);
    printf("code word width: %d\n", a.pm_data_width);
    // Each boolean prints as one of two words; a word-addressed data space prints "data
    // addressing: word".
    printf("data addressing: %s\n", a.dm_octet_addressing ? "octet" : "word");
    printf("code addressing: %s\n", a.pm_octet_addressing ? "octet" : "word");
    printf("data endianess: %s\n", a.dm_big_endian ? "big" : "little");
    printf("code endianess: %s\n", a.pm_big_endian ? "big" : "little");
    return {};
}

json::Object::Member Arch::dump_json() const {
    const DspInfo *dsp = m.variant;
    const VelArchInfo &a = *m.architecture;

    // The two names go into a nested object under "architecture"; the widths and flags sit beside
    // it in the "arch" member.
    json::Object names;
    names.insert(json::Object::Member("internal name", json::String(dsp->internal_name)));
    names.insert(json::Object::Member("external name", json::String(dsp->external_name)));

    json::Object obj;
    obj.insert(json::Object::Member("architecture", std::move(names)));
    obj.insert(json::Object::Member("address width", json::Number(a.address_width)));
    obj.insert(json::Object::Member("dm width", json::Number(a.dm_data_width)));
    obj.insert(json::Object::Member("pm width", json::Number(a.pm_data_width)));
    obj.insert(json::Object::Member("dm octet addressing", json::Boolean(a.dm_octet_addressing)));
    obj.insert(json::Object::Member("pm octet addressing", json::Boolean(a.pm_octet_addressing)));
    obj.insert(json::Object::Member("dm big endian", json::Boolean(a.dm_big_endian)));
    obj.insert(json::Object::Member("pm big endian", json::Boolean(a.pm_big_endian)));
    return json::Object::Member("arch", std::move(obj));
}

} // namespace sextant
