// Functions of a linked image and the facts of their code.  Each function's
// instructions are decoded in address order from its first address to the
// next function or object in its section; the running sum of the stack
// pointer's moves gives the frame and the depth at every call.
#include "stack/read.h"

#include <bfd.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "disasm/veleffect.h"
#include "dsp/dspinfo.h"
#include "dsp/veltro_elf.h"
#include "image/bfd_diagnostics.h"
#include "image/input_file.h"
#include "image/object_file.h"
#include "image/sections.h"

namespace sextant::stack {
namespace {

using sextant::Error;
using sextant::Expected;


// A symbol in code: a function, data kept in code (a table), or a label.
struct CodeSymbol {
    asection *sec;
    // Index into the vector of code sections; it is the first sort key, so symbols are grouped
    // section by section.
    size_t sec_index; // among the code sections
    uint32_t address;
    // The enumerator order matters: the sort puts function before object before label at one
    // address, so a function symbol wins over data there.
    enum Kind { function, object, label } kind;
    bool global;
    const char *name;
    // Position in the symbol table; the last tie-breaker, so the earliest of several equal aliases
    // comes first.
    size_t order; // in the symbol table
};

} // namespace

// A code section of the image and its contents (kept by Code once the file
// is closed).
struct CodeSection {
    // Set to null before load_object returns, and operator== ignores it, so sections read from two
    // different files can still compare equal.
    asection *sec;  // while the file is open
    uint32_t vma;   // masked, in address units
    // Contents length divided by opb; zero for a section whose contents are not in the file.
    uint32_t units; // address units of contents
    // Octets per address unit, at least 1.
    unsigned opb;
    // Chooses the 2-octet instruction set instead of the 4-octet one.
    bool brevo;
    std::vector<unsigned char> octets;

    bool operator==(const CodeSection &o) const {
        return vma == o.vma && units == o.units && opb == o.opb && brevo == o.brevo &&
               octets == o.octets;
    }
};

namespace {

// bank1 register names: index 15 is rIntLink on versions 1 and 2.
const char *bank1_name(uint8_t r, bool old) {
    static const char *const names[] = {"Null", "rMAC",  "r0",     "r1",   "r2", "r3",
                                        "r4",   "r5",    "r6",     "r7",   "r8", "r9",
                                        "r10",  "rLink", "rFlags", "rMACB"};
    // Only the low four bits index the table; index 15 reads as rIntLink when `old` is true, which
    // register_name passes for architectures up to VELTRO_ARCH_2.
    return (r & 15) == 15 && old ? "rIntLink" : names[r & 15];
}

// One function's walk over its instructions.
class Walker {
  public:
    // Holds references: the section and the function list must outlive the Walker, and `all` must
    // be sorted by start address for function_at.
    Walker(const CodeSection &cs, EnumDSPRev rev, bool little, uint32_t mask,
           const std::vector<Function> &all)
        : cs_(cs), rev_(rev), little_(little), mask_(mask), all_(all) {}

    void walk(Function &f) const;

  private:
    const char *register_name(uint8_t r) const {
        const DspInfo *d = dspinfo_from_rev(rev_);
        // If the revision has no DspInfo, `old` is false and bank 15 keeps its table name.
        return bank1_name(r, d && d->vel_arch <= VELTRO_ARCH_2);
    }
    // The function whose first address is `target`, or no_function.  Code
    // sections may overlap (memories that share addresses): of several
    // functions at the address, the one in the caller's own section, else
    // none (the site stays open: which one runs is not known).
    uint32_t function_at(uint32_t target, uint32_t section, bool &ambiguous) const {
        // Binary search for the first function starting at or after `target`.
        auto it = std::lower_bound(all_.begin(), all_.end(), target,
                                   [](const Function &g, uint32_t a) { return g.start < a; });
        ambiguous = false;
        if (it == all_.end() || it->start != target)
            return no_function;
        // Exactly one function starts at `target`: it is the callee whatever its section.
        if (it + 1 == all_.end() || (it + 1)->start != target)
            return uint32_t(it - all_.begin());
        // Several functions start there, for example one at 0x100 in section 0 and one in section
        // 1; a caller in section 1 gets the one in section 1.
        for (auto j = it; j != all_.end() && j->start == target; ++j)
            if (j->section_index == section)
                return uint32_t(j - all_.begin());
        // Set only when several functions share the address and none is in the caller's section.
        ambiguous = true;
        return no_function;
    }
    bool word_at(uint32_t address, unsigned octets, uint32_t &word) const {
        // Octet offset of the address; if `address` is below vma the unsigned subtraction wraps,
        // which is why the check below tests `address < cs_.vma` as well.
        const uint64_t at = uint64_t(address - cs_.vma) * cs_.opb;
        // Refuses any read past the contents, so a section with no contents in the file yields no
        // words.
        if (address < cs_.vma || at + octets > cs_.octets.size())
            return false;
        word = 0;
        for (unsigned i = 0; i < octets; ++i)
            word = word << 8 | cs_.octets[at + (little_ ? octets - 1 - i : i)];
        return true;
    }

    const CodeSection &cs_;
    EnumDSPRev rev_;
    bool little_;
    uint32_t mask_;
    const std::vector<Function> &all_;
};

void Walker::walk(Function &f) const {
    const VeldisasmInstructionSet set = cs_.brevo ? brevomode_insn_set : amplamode_insn_set;
    // Width of one instruction word in octets.
    const unsigned octets = cs_.brevo ? 2 : 4;
    // Address units per word: 4 octets with opb 1 step 4, with opb 4 step 1; when opb exceeds the
    // word width the division gives 0 and max makes it 1.
    const uint32_t step = std::max(1u, octets / cs_.opb);
    // SP moves since entry, in address units, taking entry as depth 0.
    int64_t running = 0;
    uint32_t prefixes[veldisasm_max_prefixes];
    uint32_t n = 0;
    // First address of the instruction being assembled, including its prefix words.
    uint32_t insn_at = f.start;
    for (uint32_t a = f.start; a < f.end; a += step) {
        // Only a word that starts a new instruction moves insn_at; prefixes keep the address of
        // the first prefix.
        if (n == 0)
            insn_at = a;
        uint32_t word;
        // A word outside the section's contents ends the walk; the facts gathered so far stand.
        if (!word_at(a, octets, word))
            break;
        VeldisasmEffect e;
        const VeldisasmResult r =
            veldisasm_effect_of(insn_at & mask_, prefixes, n, word, rev_, set, &e);
        // Once veldisasm_max_prefixes words are held, a further prefix result is not stored and
        // reaches the check below, which marks the function undecodable.
        if (r == veldisasm_prefix && n < veldisasm_max_prefixes) {
            prefixes[n++] = word;
            continue;
        }
        n = 0;
        if (r != veldisasm_ok) {
            // Only the first undecodable address is kept.
            if (!f.undecodable)
                f.undecodable_at = insn_at;
            f.undecodable = true;
            // The walk goes on after an undecodable word.
            continue;
        }
        // Masked address of the instruction's first word, recorded at every site and flag.
        const uint32_t here = insn_at & mask_;
        switch (e.kind) {
        case effect_stack_adjust:
            if (e.conditional) {
                // Whether SP moves depends on a flag: no fixed running sum.
                if (!f.dynamic)
                    f.dynamic_at = here;
                f.dynamic = true;
                break;
            }
            // The frame is the largest running sum: deltas +2, +3, -3 give running 2, 5, 2 and a
            // frame of 5.
            running += e.sp_delta();
            f.frame = std::max(f.frame, running);
            break;
        // The running sum is left as it is, so later depths leave out the run-time amount.
        case effect_dynamic_adjust:
            if (!f.dynamic)
                f.dynamic_at = here;
            f.dynamic = true;
            break;
        case effect_call:
        case effect_jump: {
            const bool jump = e.kind == effect_jump;
            // A jump into the function's own range is control flow within it; a call into that
            // range is still recorded as a site.
            if (jump && e.has_target && e.target >= f.start && e.target < f.end)
                break; // a branch inside the function
            bool ambiguous = false;
            const uint32_t callee =
                e.has_target ? function_at(e.target, f.section_index, ambiguous) : no_function;
            if (callee != no_function) {
                // Depth is the running sum at the call; a jump becomes a tail site.
                f.calls.push_back({here, callee, running, jump, false});
            } else {
                // No single function starts at the target: the site stays open with its target
                // address.
                OpenSite o{here,
                           running,
                           jump ? OpenSite::Kind::jump_elsewhere : OpenSite::Kind::call_elsewhere,
                           "",
                           e.target,
                           false};
                o.ambiguous = ambiguous;
                f.open.push_back(o);
            }
            break;
        }
        case effect_indirect_call:
        case effect_indirect_jump:
            // Indirect sites record the register name and target 0.
            f.open.push_back({here, running,
                              e.kind == effect_indirect_call ? OpenSite::Kind::indirect_call
                                                             : OpenSite::Kind::indirect_jump,
                              register_name(e.reg), 0, false});
            break;
        case effect_interrupt_return:
            f.interrupt_handler = true;
            // An interrupt return also gets the balance check of an ordinary return.
            [[fallthrough]];
        case effect_return:
            // Only the first unbalanced return is recorded: running 4 at a return gives
            // unbalanced_by 4.
            if (running != 0 && !f.unbalanced) {
                f.unbalanced = true;
                f.unbalanced_at = here;
                f.unbalanced_by = running;
            }
            break;
        default:
            break;
        }
    }
}

} // namespace

// What the walk needs besides the functions: the code and how to decode it.
struct Code::Impl {
    // Function extents, entry and variant; walk_code fills in the facts.
    Analysis a; // the functions' extents, not yet their facts
    // Indexed by Function::section_index.
    std::vector<CodeSection> sections;
    EnumDSPRev rev{};
    bool little = true;
    uint32_t mask = 0;
};

namespace {

Expected<Code> load_object(const sextant::ObjectFile &file, const std::string &name) {
    bfd *abfd = file.handle();
    const unsigned long mach = veltro_get_mach(abfd);
    const DspInfo *dsp = mach <= DSP_REVISION_LAST ? dspinfo_from_rev(EnumDSPRev(mach)) : nullptr;
    if (!dsp)
        return Error::about(name, "no variant of the DSP has machine number " + std::to_string(mach));
    const EnumDSPRev rev = EnumDSPRev(mach);
    // Mask applied to every address read from the image: 31 bits on VELTRO_ARCH_4, 24 bits
    // otherwise.
    const uint32_t mask = dsp->vel_arch == VELTRO_ARCH_4 ? 0x7FFFFFFF : 0xFFFFFF;

    auto impl = std::make_unique<Code::Impl>();
    Analysis &a = impl->a;
    a.file = name;
    a.variant = std::string(dsp->external_name) + " (" + dsp->internal_name + ")";
    // Used by Analysis::words to turn address units into whole words.
    a.units_per_word = dsp->vel_arch == VELTRO_ARCH_4 ? 4 : 1;
    // The entry address is taken only for an executable.
    if (abfd->flags & EXEC_P)
        a.entry = uint32_t(bfd_get_start_address(abfd)) & mask;

    const Expected<sextant::SymbolTable> syms = file.symbols();
    if (!syms)
        return Error::about(name, syms.error().text());
    const long count = syms->count;

    // Code sections and their contents.
    std::vector<CodeSection> &sections = impl->sections;
    std::unordered_map<const asection *, size_t> section_index;
    // Only sections that are both code and allocated take part.
    for (asection *sec = abfd->sections; sec; sec = sec->next) {
        if (!(sec->flags & SEC_CODE) || !(sec->flags & SEC_ALLOC))
            continue;
        CodeSection cs{sec,
                       uint32_t(sec->vma) & mask,
                       0,
                       std::max(1u, veltro_octets_per_byte(sec)),
                       (veltro_section_flags(sec) & SEC_BREVO) != 0,
                       {}};
        // A section without contents in the file keeps empty octets, so its units are 0.
        if (common::section_contents_in_file(sec) &&
            !common::read_section_contents(abfd, sec, cs.octets))
            return Error::about(name, std::string("cannot read section ") + sec->name);
        // 12 octets with opb 2 give 6 units.
        cs.units = uint32_t(cs.octets.size() / cs.opb);
        // The map gives each symbol's section its position among the code sections.
        section_index.emplace(sec, sections.size());
        sections.push_back(std::move(cs));
    }

    std::vector<CodeSymbol> code;
    bool any_function = false;
    for (long i = 0; i < count; ++i) {
        asymbol *s = syms->syms[i];
        // Only symbols in code sections are kept.
        if (!s || !s->section || !section_index.count(s->section))
            continue;
        if (s->flags & (BSF_SECTION_SYM | BSF_FILE | BSF_DEBUGGING))
            continue;
        // Nameless symbols and names starting with '.' are skipped.
        if (!s->name || !*s->name || s->name[0] == '.')
            continue;
        const CodeSymbol::Kind kind = (s->flags & BSF_FUNCTION) ? CodeSymbol::function
                                      : (s->flags & BSF_OBJECT) ? CodeSymbol::object
                                                                : CodeSymbol::label;
        any_function |= kind == CodeSymbol::function;
        // Address is the symbol value plus the section's vma, masked; weak symbols count as
        // global.
        code.push_back({s->section, section_index[s->section],
                        uint32_t(s->value + s->section->vma) & mask, kind,
                        (s->flags & (BSF_GLOBAL | BSF_WEAK)) != 0, s->name, size_t(i)});
    }
    // Without function symbols (hand-written assembler), every label starts one.
    if (!any_function)
        for (CodeSymbol &c : code)
            if (c.kind == CodeSymbol::label)
                c.kind = CodeSymbol::function;
    // Labels are dropped so they never end a function; objects stay and do end one.
    std::erase_if(code, [](const CodeSymbol &c) { return c.kind == CodeSymbol::label; });
    // Order: section, address, kind, global before local, then symbol-table order.
    std::sort(code.begin(), code.end(), [&](const CodeSymbol &x, const CodeSymbol &y) {
        if (x.sec_index != y.sec_index)
            return x.sec_index < y.sec_index;
        if (x.address != y.address)
            return x.address < y.address;
        if (x.kind != y.kind)
            return x.kind < y.kind; // a function wins over data at its address
        if (x.global != y.global)
            return x.global;
        return x.order < y.order;
    });

    for (size_t i = 0; i < code.size(); ++i) {
        const CodeSymbol &c = code[i];
        // Only the first symbol at a section and address counts: a function before data, a global
        // before a local, the earliest among equals.
        if (i > 0 && code[i - 1].sec == c.sec && code[i - 1].address == c.address)
            continue; // an alias, or data at a function's address
        // Objects only mark where the function before them ends.
        if (c.kind != CodeSymbol::function)
            continue;
        const CodeSection &cs = sections[c.sec_index];
        // By default a function runs to the end of its section's contents.
        uint32_t end = cs.vma + cs.units;
        for (size_t j = i + 1; j < code.size(); ++j)
            if (code[j].sec != c.sec || code[j].address > c.address) {
                if (code[j].sec == c.sec)
                    end = code[j].address;
                break;
            }
        Function f;
        f.name = c.name;
        f.start = c.address;
        // If the start lies beyond the contents (units 0), the extent is empty and the walk
        // decodes nothing.
        f.end = std::max(c.address, end);
        f.section = c.sec->name;
        f.section_index = uint32_t(c.sec_index);
        a.functions.push_back(std::move(f));
    }
    // Address order; functions of overlapping sections at one address stay
    // in section order.  The order is found on small keys and each function
    // moved once: a Function is large, and a large image has tens of
    // thousands.
    {
        // Sorting the pairs orders by start, then by position; positions follow section order, so
        // functions at one address stay in section order.
        std::vector<std::pair<uint32_t, uint32_t>> order; // start, position
        order.reserve(a.functions.size());
        for (size_t i = 0; i < a.functions.size(); ++i)
            order.push_back({a.functions[i].start, uint32_t(i)});
        std::sort(order.begin(), order.end());
        std::vector<Function> sorted;
        sorted.reserve(a.functions.size());
        for (const auto &[start, i] : order)
            sorted.push_back(std::move(a.functions[i]));
        a.functions = std::move(sorted);
    }
    // The entry gets a function only if one starts exactly at the entry address.
    if (a.entry) {
        auto it = std::lower_bound(a.functions.begin(), a.functions.end(), *a.entry,
                                   [](const Function &g, uint32_t x) { return g.start < x; });
        if (it != a.functions.end() && it->start == *a.entry)
            a.entry_function = uint32_t(it - a.functions.begin());
    }
    impl->rev = rev;
    impl->little = !bfd_big_endian(abfd);
    impl->mask = mask;
    for (CodeSection &cs : sections)
        cs.sec = nullptr; // the file closes
    return Code(std::move(impl));
}

} // namespace

void init_reading(const char *program_name) {
    bfd_init();
    install_bfd_diagnostics(program_name);
}

// The special members are defined here, where Impl is a complete type for unique_ptr.
Code::Code(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Code::Code(Code &&) noexcept = default;
Code &Code::operator=(Code &&) noexcept = default;
Code::~Code() = default;

// Compares extents and code only; functions are not yet walked, so facts play no part.
bool Code::same_as(const Code &o) const {
    const Analysis &x = impl_->a, &y = o.impl_->a;
    if (impl_->rev != o.impl_->rev || impl_->little != o.impl_->little ||
        impl_->mask != o.impl_->mask || x.units_per_word != y.units_per_word ||
        x.entry != y.entry || x.entry_function != y.entry_function ||
        x.functions.size() != y.functions.size() || impl_->sections != o.impl_->sections)
        return false;
    for (size_t i = 0; i < x.functions.size(); ++i) {
        const Function &f = x.functions[i], &g = y.functions[i];
        if (f.start != g.start || f.end != g.end || f.section_index != g.section_index ||
            f.name != g.name || f.section != g.section)
            return false;
    }
    return true;
}

Expected<Code> load_code(const std::string &path) {
    Expected<sextant::InputFile> input = sextant::InputFile::open(path);
    if (!input)
        return Error::about(path, input.error().text());
    // An archive is refused: the analysis covers one linked image.
    if (input->is_archive())
        return Error::about(path, "an archive: the stack is worked out for one linked image");
    sextant::Member member(input->handle(), path, "");
    // The message comes from BFD's last error.
    if (!member.is_object())
        return Error::about(path, bfd_errmsg(bfd_get_error()));
    Expected<sextant::ObjectFile> object = member.recognise();
    if (!object)
        return Error::about(path, "not a Veltro DSP file (" + object.error().text() + ")");
    return load_object(*object, path);
}

Expected<Code> load_code(const sextant::ObjectFile &file, const std::string &name) {
    return load_object(file, name);
}

// Consumes the Code: each function is walked over its own section, with the whole function list
// for resolving targets.
Analysis walk_code(Code &&code) {
    Code::Impl &c = *code.impl_;
    for (Function &f : c.a.functions)
        Walker(c.sections[f.section_index], c.rev, c.little, c.mask, c.a.functions).walk(f);
    // The analysis moves out; the Code is left without functions.
    return std::move(c.a);
}

Expected<Analysis> read_image(const std::string &path) {
    Expected<Code> code = load_code(path);
    if (!code)
        return code.error();
    // An error from load_code is passed on as it stands.
    return walk_code(std::move(*code));
}

Expected<Analysis> read_image(const sextant::ObjectFile &file, const std::string &name) {
    Expected<Code> code = load_object(file, name);
    if (!code)
        return code.error();
    return walk_code(std::move(*code));
}

} // namespace sextant::stack
