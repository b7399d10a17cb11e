// The 79 architecture records of the Veltro ELF layer and their matchers.
#include "dsp/veltro_archinfo.h"

#include "dsp/veltro_elf.h"

namespace sextant {

namespace {

// Declared ahead of its definition so that each REC initializer can take the address of the next
// element of this same array. The result is a singly linked list over the array: REC(0) is the
// only record with the_default set, and REC(78) gets a null next because 79 < 79 is false.
extern const VeltroArchRecord arch_records[veltro_arch_record_count];

// Every record has 32-bit words and addresses; only the byte size differs.
// clang-format off
#define REC(index, bpb, mach, name)                                                                \
    {32, 32, bpb, bfd_arch_veltro, mach, name, name, 1, (index) == 0, veltro_arch_compatible,        \
     veltro_arch_default_scan,                                                                     \
     (index) + 1 < static_cast<int>(veltro_arch_record_count) ? &arch_records[(index) + 1] : nullptr}
// clang-format on

// Grouped by machine; each machine's names are its internal, external and
// alternate names (dspinfo.h), so a record exists for every selectable name.
constexpr VeltroArchRecord arch_records[veltro_arch_record_count] = {
    // clang-format off
    REC( 0, 32,  2, "pellan"),
    REC( 1, 32,  3, "quarro"),
    REC( 2, 32,  3, "VLR220"),
    REC( 3, 32,  5, "rindle"),
    REC( 4, 32,  5, "VLR250"),
    REC( 5, 32, 10, "sevrin"),
    REC( 6, 32, 10, "VLR310"),
    REC( 7, 32, 20, "tamsk"),
    REC( 8, 32, 20, "VLR510"),
    REC( 9, 32, 25, "ulvar"),
    REC(10, 32, 25, "VLR530"),
    REC(11,  8, 23, "wenlow_app"),
    REC(12,  8, 23, "VLR460A"),
    REC(13,  8, 23, "wenlow"),
    REC(14,  8, 23, "wenlow_a"),
    REC(15,  8, 23, "VLR460"),
    REC(16,  8, 23, "VLR460-APP"),
    REC(17,  8, 23, "VC460A"),
    REC(18,  8, 23, "wenlow_apps"),
    REC(19,  8, 22, "wenlow_audio"),
    REC(20,  8, 22, "VLR460S"),
    REC(21,  8, 22, "wenlow_s"),
    REC(22,  8, 22, "VLR460-AUD"),
    REC(23,  8, 27, "yarrick_app"),
    REC(24,  8, 27, "VLR490A"),
    REC(25,  8, 27, "yarrick"),
    REC(26,  8, 27, "yarrick_a"),
    REC(27,  8, 27, "VLR490"),
    REC(28,  8, 27, "VLR490-APP"),
    REC(29,  8, 26, "yarrick_audio"),
    REC(30,  8, 26, "VLR490S"),
    REC(31,  8, 26, "yarrick_s"),
    REC(32,  8, 32, "zorrel_app"),
    REC(33,  8, 32, "VLR495A"),
    REC(34,  8, 32, "zorrel"),
    REC(35,  8, 32, "zorrel_a"),
    REC(36,  8, 32, "VLR495"),
    REC(37,  8, 32, "VLR495-APP"),
    REC(38,  8, 31, "zorrel_audio"),
    REC(39,  8, 31, "VLR495S"),
    REC(40,  8, 31, "zorrel_s"),
    REC(41, 32,  8, "corvane"),
    REC(42, 32,  8, "VLR230"),
    REC(43, 32,  9, "dellith"),
    REC(44, 32,  9, "VLR320"),
    REC(45, 32, 11, "esmire"),
    REC(46, 32, 11, "VLR330"),
    REC(47, 32, 13, "falwick"),
    REC(48, 32, 13, "VLR340"),
    REC(49, 32, 19, "Garnock"),
    REC(50,  8, 14, "harlune"),
    REC(51,  8, 14, "VLR410"),
    REC(52, 32, 16, "Istrel"),
    REC(53, 32, 17, "Jorvane"),
    REC(54, 32, 21, "Kestrin"),
    REC(55, 32, 24, "Lomvar"),
    REC(56,  8, 28, "Mirrow"),
    REC(57,  8, 28, "mirrow_b"),
    REC(58,  8, 30, "nalden_app"),
    REC(59,  8, 30, "VLR470A"),
    REC(60,  8, 30, "nalden"),
    REC(61,  8, 30, "nalden_a"),
    REC(62,  8, 29, "nalden_audio"),
    REC(63,  8, 29, "VLR470S"),
    REC(64,  8, 33, "prossa_app"),
    REC(65,  8, 33, "VLR4B0A"),
    REC(66,  8, 33, "prossa"),
    REC(67,  8, 33, "prossa_a"),
    REC(68,  8, 33, "VLR4B0"),
    REC(69,  8, 33, "VLR4B0-APP"),
    REC(70,  8, 33, "prossa_dsp0"),
    REC(71,  8, 33, "prossa_main"),
    REC(72,  8, 33, "VC4B0A"),
    REC(73,  8, 33, "prossa_r1"),
    REC(74,  8, 34, "prossa_audio"),
    REC(75,  8, 34, "VLR4B0S"),
    REC(76,  8, 34, "prossa_s"),
    REC(77,  8, 34, "VLR4B0-AUD"),
    REC(78,  8, 34, "prossa_dsp1"),
    // clang-format on
};

#undef REC

} // namespace

// The head is record 0, "pellan" on machine 2, which every walk over the list starts from.
const VeltroArchRecord *veltro_arch_list() {
    return &arch_records[0];
}

// Records with different names but one machine count as compatible. VLR220 and quarro (both
// machine 3) return a; pellan (2) and quarro (3) return nullptr.
const VeltroArchRecord *veltro_arch_compatible(const VeltroArchRecord *a,
                                               const VeltroArchRecord *b) {
    // A null on either side matches nothing, so a missing record is never compatible with any
    // record.
    if (a == nullptr || b == nullptr)
        return nullptr;
    return (a->arch == b->arch && a->mach == b->mach) ? a : nullptr;
}

bool veltro_arch_default_scan(const VeltroArchRecord *rec, const char *name) {
    if (rec == nullptr || name == nullptr)
        return false;
    // REC fills arch_name and printable_name with the same string, so in practice both tests
    // compare against one name.
    if (ascii_iequal(name, rec->arch_name) || ascii_iequal(name, rec->printable_name))
        return true;
    // The bare name "veltro" (in any case) selects only the default record, because the_default is
    // false on the other 78.
    return rec->the_default && ascii_iequal(name, "veltro");
}

const VeltroArchRecord *veltro_arch_from_mach(unsigned long mach) {
    // Machine 0 maps to the head record rather than failing, so a file with machine bits 0 reads
    // as machine 2.
    if (mach == 0)
        return veltro_arch_list();
    // The first record in array order wins. Machine 23 returns record 11 "wenlow_app", not
    // "wenlow". Machine 1 and any other value with no record fall through to nullptr.
    for (const VeltroArchRecord *rec = veltro_arch_list(); rec != nullptr; rec = rec->next)
        if (rec->mach == mach)
            return rec;
    return nullptr;
}

const VeltroArchRecord *veltro_scan_arch(const char *name) {
    // The scan stops at the first record whose scan function accepts the name. A null name is
    // rejected by veltro_arch_default_scan on every record, so it yields nullptr.
    for (const VeltroArchRecord *rec = veltro_arch_list(); rec != nullptr; rec = rec->next)
        if (rec->scan(rec, name))
            return rec;
    return nullptr;
}

const char *veltro_printable_arch_mach(unsigned long mach) {
    const VeltroArchRecord *rec = veltro_arch_from_mach(mach);
    // Machine 22 gives "wenlow_audio" and machine 0 gives "pellan". A machine with no record gives
    // the literal "unknown", so callers never receive a null pointer.
    return rec ? rec->printable_name : "unknown";
}

} // namespace sextant
