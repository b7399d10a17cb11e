// The `arch` command: two table lookups keyed by the file's machine number.
#include "map/commands/arch.h"

#include <cstdio>
#include <utility>

#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"
#include "map/support/errors.h"

namespace {

struct arch_rows {
    const dspinfo *dsp;
    const velarchinfo *arch;
};

// Both lookups succeed for every recognised file; a failure means the tables
// disagree with the recognition rules.
arch_rows lookup(const bfd *abfd) {
    const dspinfo *dsp = dspinfo_from_rev(static_cast<EnumDSPRev>(veltro_get_mach(abfd)));
    if (dsp == nullptr)
        Errors::fatal("unable to obtain architecture information");
    const velarchinfo *arch = velarchinfo_from_arch(dsp->vel_arch);
    if (arch == nullptr)
        Errors::fatal("unknown arch value `%d'", static_cast<int>(dsp->vel_arch));
    return {dsp, arch};
}

} // namespace

int Arch::dump_text() const {
    arch_rows rows = lookup(abfd);
    const velarchinfo &a = *rows.arch;
    printf("arch: %s (%s)\n", rows.dsp->external_name, rows.dsp->internal_name);
    printf("address width: %d\n", a.address_width);
    printf("data word width: %d\n", a.dm_data_width);
    printf("code word width: %d\n", a.pm_data_width);
    printf("data addressing: %s\n", a.dm_octet_addressing ? "octet" : "word");
    printf("code addressing: %s\n", a.pm_octet_addressing ? "octet" : "word");
    printf("data endianess: %s\n", a.dm_big_endian ? "big" : "little");
    printf("code endianess: %s\n", a.pm_big_endian ? "big" : "little");
    return 0;
}

json::Object::Member *Arch::dump_json() const {
    arch_rows rows = lookup(abfd);
    const velarchinfo &a = *rows.arch;

    json::Object names;
    names.Insert(json::Object::Member("internal name", json::String(rows.dsp->internal_name)));
    names.Insert(json::Object::Member("external name", json::String(rows.dsp->external_name)));

    json::Object obj;
    obj.Insert(json::Object::Member("architecture", std::move(names)));
    obj.Insert(json::Object::Member("address width", json::Number(a.address_width)));
    obj.Insert(json::Object::Member("dm width", json::Number(a.dm_data_width)));
    obj.Insert(json::Object::Member("pm width", json::Number(a.pm_data_width)));
    obj.Insert(json::Object::Member("dm octet addressing", json::Boolean(a.dm_octet_addressing)));
    obj.Insert(json::Object::Member("pm octet addressing", json::Boolean(a.pm_octet_addressing)));
    obj.Insert(json::Object::Member("dm big endian", json::Boolean(a.dm_big_endian)));
    obj.Insert(json::Object::Member("pm big endian", json::Boolean(a.pm_big_endian)));
    return new json::Object::Member("arch", std::move(obj));
}
