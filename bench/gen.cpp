// Benchmark input generator: a large linked DSP image and its AArch64 twin.
//
//   sextant-benchgen FACTOR OUTDIR
//
// writes OUTDIR/dsp.elf (a Brevo-capable version-5 variant, little-endian:
// octet-addressed program memory, word-addressed 24-bit data memory), OUTDIR/
// a64.elf (ELF64 AArch64 with as many 32-bit instructions as the DSP listing
// has lines, the same labels and the same DWARF rows), the source files both
// line tables name (OUTDIR/src/*.c) and OUTDIR/manifest, a shell-readable list
// of counts the runner checks the tools' output against.  At factor 1 the DSP
// listing holds about a million lines, the image 200,000 data symbols.
// Everything comes from a fixed seed, so a factor always gives the same files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disasm/brevo.h"
#include "disasm/veldisasm.h"
#include "tools/elfgen/elfgen.h"

namespace sextant {

namespace {

using elfgen::Bytes;
namespace elf = elfgen::elf;

// Machine 25: a version-5 variant that runs Brevo code; 2 in bits 8-15.
constexpr uint32_t kDspFlags = 0x219;
constexpr uint16_t kEmAarch64 = 183;
constexpr uint64_t kA64TextBase = 0x400000;

struct Rng {
    uint64_t s;
    uint64_t next() {
        // splitmix64: cheap, good enough and the same everywhere.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

void put32le(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back((unsigned char)(v >> (8 * i)));
}
void put16le(Bytes &b, uint32_t v) {
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}

// One listing line of the DSP code, in the order the listing shows it.
struct Line {
    bool data = false; // a line of a data object in code (no DWARF row)
    uint32_t row_file = 0, row_line = 0;
};

// A code section of the image and the twin's matching section.
struct CodeSpec {
    const char *name;
    bool brevo;
    uint32_t share; // percent of the instructions
    uint32_t dsp_addr;
};

// Regions: "code" holds two sections, so one banner covers both.  Program
// memory addresses carry bit 31 in the DSP's ELF files, which keeps them
// apart from data addresses (the listing masks it off on 24-bit variants).
constexpr CodeSpec kCode[] = {
    {"code|1", false, 40, 0x80010000}, {"code|2", false, 22, 0x80300000},
    {"ext|1", false, 20, 0x80500000},  {"boot|0", false, 12, 0x80680000},
    {"compact|1", true, 6, 0x80700000},
};

struct DataSpec {
    const char *name;
    const char *region;
    bool init;
    uint32_t share; // percent of the data symbols
    uint32_t addr;  // in 24-bit words
};

constexpr DataSpec kData[] = {
    {"dm|1", "dm", true, 30, 0x001000},     {"dm|2", "dm", false, 25, 0x080000},
    {"dmx|1", "dmx", true, 15, 0x200000},   {"dmx|3", "dmx", false, 10, 0x280000},
    {"const|1", "const", true, 20, 0x400000},
};

struct RegionSpec {
    const char *name;
    uint32_t base, size; // size 0: worked out from the sections with headroom
};

class Generator {
  public:
    Generator(double factor, std::string dir) : f_(factor), dir_(std::move(dir)) {}

    bool run() {
        std::filesystem::create_directories(dir_ + "/src");
        const uint32_t n_lines = scaled(1000000);
        n_files_ = std::max<uint32_t>(4, scaled(300));
        file_max_line_.assign(n_files_ + 1, 0);
        file_cursor_.assign(n_files_ + 1, 1);

        dsp_.flags = kDspFlags;
        dsp_.big_endian = false;
        dsp_.dwarf.emplace();
        a64_.elf_class = 64;
        a64_.big_endian = false;
        a64_.machine = kEmAarch64;
        a64_.dwarf.emplace();
        units_dsp_.resize(n_files_);
        units_a64_.resize(n_files_);

        uint64_t a64_addr = kA64TextBase;
        uint32_t fn_index = 0;
        for (const CodeSpec &c : kCode) {
            const uint32_t lines = uint32_t(uint64_t(n_lines) * c.share / 100);
            gen_code(c, lines, a64_addr, fn_index);
        }
        gen_data();
        gen_constants();
        finish_dwarf();
        return write_sources() && write("dsp.elf", dsp_) && write("a64.elf", a64_) &&
               write("dsp-mod.elf", modified()) && write_manifest();
    }

    // The next build, for comparisons: a tenth of the data variables changed,
    // in turn removed, moved up by a word (the one before grows, it shrinks)
    // and moved down by a word (the other way round).
    elfgen::ElfFile modified() const {
        elfgen::ElfFile m = dsp_;
        std::vector<elfgen::Symbol> kept;
        kept.reserve(m.symbols.size());
        uint64_t nth = 0;
        for (elfgen::Symbol &s : m.symbols) {
            if (s.type == elf::STT_OBJECT && s.name.find("_var_") != std::string::npos &&
                nth++ % 10 == 0) {
                switch (nth / 10 % 3) {
                case 0:
                    continue;
                case 1:
                    s.value += 1;
                    break;
                default:
                    s.value -= s.value > 0 ? 1 : 0;
                    break;
                }
            }
            kept.push_back(std::move(s));
        }
        m.symbols = std::move(kept);
        return m;
    }

  private:
    uint32_t scaled(double n) const { return uint32_t(std::llround(n * f_)); }

    // File of the function with this index: contiguous runs of functions
    // come from one source file, as a linker lays out object files.
    uint32_t file_of(uint32_t fn, uint32_t n_fns_total) const {
        return 1 + uint32_t(uint64_t(fn) * n_files_ / std::max<uint32_t>(1, n_fns_total));
    }

    // True when the decoder turns the instruction into a real operation: real
    // code holds no undefined encodings, which list as "velcode(...)".
    static bool defined(const uint32_t *prefixes, uint32_t n, uint32_t insn,
                        VeldisasmInstructionSet set) {
        char buf[256];
        return veldisasm(0, prefixes, n, insn, EnumDSPRev(kDspFlags & 0xFF), buf, sizeof buf,
                         nullptr, nullptr, set) == veldisasm_ok &&
               std::strncmp(buf, "velcode(", 8) != 0;
    }

    // An Ampla word behind n (0 or 1) prefix words: not a prefix, not zero
    // (zero lines are hidden), and defined.
    uint32_t ampla_word(const uint32_t *prefix, uint32_t n) {
        for (;;) {
            const uint32_t w = uint32_t(rng_.next());
            if ((w >> 24) != 0xFD && w != 0 && defined(prefix, n, w, amplamode_insn_set))
                return w;
        }
    }

    // A Brevo unit of some form behind n (0 or 1) prefix units that is not
    // itself a prefix there (the link unit continues a prefixed chain).
    uint32_t brevo_unit(const uint32_t *prefix, uint32_t n) {
        for (;;) {
            const uint32_t u = uint32_t(rng_.next() & 0xFFFF);
            if (u != 0 && !detect_brevo_prefix(u, nullptr, n) && brevo_form_of(int(n), u) != 0 &&
                defined(prefix, n, u, brevomode_insn_set))
                return u;
        }
    }

    // A plausible AArch64 instruction; branches stay inside [lo, hi) octets.
    uint32_t a64_insn(uint64_t pc, uint64_t lo, uint64_t hi) {
        const uint32_t rd = rng_.below(31), rn = rng_.below(31), rm = rng_.below(31);
        const uint32_t k = rng_.below(100);
        auto branch_off = [&](uint32_t bits) {
            const uint64_t target = lo + (rng_.next() % ((hi - lo) / 4)) * 4;
            const int64_t words = (int64_t(target) - int64_t(pc)) / 4;
            return uint32_t(words) & ((1u << bits) - 1);
        };
        if (k < 14)
            return 0x91000000 | rng_.below(4096) << 10 | rn << 5 | rd; // add xd, xn, #imm
        if (k < 20)
            return 0xD1000000 | rng_.below(4096) << 10 | rn << 5 | rd; // sub xd, xn, #imm
        if (k < 28)
            return 0x8B000000 | rm << 16 | rn << 5 | rd; // add xd, xn, xm
        if (k < 33)
            return 0xEB00001F | rm << 16 | rn << 5; // cmp xn, xm
        if (k < 40)
            return 0xAA0003E0 | rm << 16 | rd; // mov xd, xm
        if (k < 45)
            return 0xD2800000 | rng_.below(65536) << 5 | rd; // mov xd, #imm
        if (k < 58)
            return 0xF9400000 | rng_.below(512) << 10 | rn << 5 | rd; // ldr xt, [xn, #imm]
        if (k < 66)
            return 0xF9000000 | rng_.below(512) << 10 | rn << 5 | rd; // str xt, [xn, #imm]
        if (k < 70)
            return 0xA9400000 | rng_.below(128) << 15 | rm << 10 | rn << 5 | rd; // ldp
        if (k < 74)
            return 0xA9000000 | rng_.below(128) << 15 | rm << 10 | rn << 5 | rd; // stp
        if (k < 80)
            return 0x54000000 | branch_off(19) << 5 | rng_.below(14); // b.cond
        if (k < 85)
            return 0x94000000 | branch_off(26); // bl
        if (k < 88)
            return 0x14000000 | branch_off(26); // b
        if (k < 91)
            return 0xB4000000 | branch_off(19) << 5 | rd; // cbz
        if (k < 95)
            return 0x9B000000 | rm << 16 | rng_.below(31) << 10 | rn << 5 | rd; // madd
        if (k < 98)
            return 0xD65F03C0; // ret
        return 0xD503201F;     // nop
    }

    // The next source line of a function: mostly forward in small steps,
    // sometimes the same line again or a loop back.
    uint32_t next_line(uint32_t file, uint32_t line) {
        const uint32_t k = rng_.below(100);
        if (k < 30)
            return line;
        if (k < 80)
            line += 1;
        else if (k < 95)
            line += 2;
        else
            line = line > 4 ? line - 3 : 1;
        file_max_line_[file] = std::max(file_max_line_[file], line);
        return line;
    }

    // Fills one code section of each file.  A label opens a function every
    // 20 lines on average; one label in 25 is a data object (a table).
    void gen_code(const CodeSpec &c, uint32_t n_lines, uint64_t &a64_addr, uint32_t &fn_index) {
        // About 19.3 lines per label: tables are short.
        const uint32_t n_fns_total = std::max<uint32_t>(1, scaled(1000000) * 10 / 193);
        elfgen::Section ds{.name = c.name, .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR,
                           .addr = c.dsp_addr, .align = 4};
        if (c.brevo)
            ds.flags |= elf::SHF_VELTRO_BREVO;
        elfgen::Section as{.name = c.name, .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR,
                           .addr = a64_addr, .align = 4};
        const uint64_t a64_lo = a64_addr, a64_hi = a64_addr + uint64_t(n_lines) * 4;

        uint32_t done = 0;
        uint32_t cur_file = 0;
        std::vector<elfgen::LineRow> *dsp_rows = nullptr, *a64_rows = nullptr;
        while (done < n_lines) {
            const uint32_t len = std::min(n_lines - done, 1 + rng_.below(39));
            // Program memory of this variant is octet-addressed: octets are address units.
            const uint32_t dsp_at = c.dsp_addr + uint32_t(ds.content.size());
            const uint64_t a64_at = a64_addr;
            const std::string name = "fn_" + std::to_string(fn_index);
            const uint32_t file = std::min(n_files_, file_of(fn_index, n_fns_total));
            ++fn_index;
            const bool table = !c.brevo && rng_.below(25) == 0;

            if (file != cur_file) {
                // A new source file: close the sequence of the previous one.
                close_sequence(dsp_rows, a64_rows, c.dsp_addr + uint32_t(ds.content.size()),
                               a64_addr);
                cur_file = file;
                dsp_rows = &units_dsp_[file - 1].rows;
                a64_rows = &units_a64_[file - 1].rows;
            }

            if (table) {
                // A table of 1 to 4 data lines of 16 octets; no line rows.
                const uint32_t n = std::min(len, 1 + rng_.below(4));
                for (uint32_t i = 0; i < 4 * n; ++i)
                    put32le(ds.content, 1 + rng_.below(0xFFFFFF));
                for (uint32_t i = 0; i < n; ++i) {
                    put32le(as.content, a64_insn(a64_addr, a64_lo, a64_hi));
                    a64_addr += 4;
                }
                dsp_.symbols.push_back({.name = name, .value = dsp_at, .size = 16 * n,
                                        .type = elf::STT_OBJECT, .section = c.name});
                a64_.symbols.push_back({.name = name, .value = a64_at, .size = 4 * n,
                                        .type = elf::STT_FUNC, .section = c.name});
                data_lines_ += n;
                done += n;
                ++labels_;
                continue;
            }

            const uint32_t first_line = file_cursor_[file] + 2;
            uint32_t line = first_line;
            file_max_line_[file] = std::max(file_max_line_[file], line);
            const uint32_t fn_lo = dsp_at;
            for (uint32_t i = 0; i < len; ++i) {
                const uint32_t at = c.dsp_addr + uint32_t(ds.content.size());
                if (c.brevo) {
                    // Brevo: a unit alone, or behind one prefix unit.
                    const uint32_t prefix = 0xF000 | rng_.below(0x1000);
                    const uint32_t n = rng_.chance(20) ? 1 : 0;
                    if (n)
                        put16le(ds.content, prefix);
                    put16le(ds.content, brevo_unit(&prefix, n));
                } else {
                    // Ampla: one instruction in ten carries a constant prefix.
                    const uint32_t prefix = 0xFD000000 | rng_.below(0x1000000);
                    const uint32_t n = rng_.chance(10) ? 1 : 0;
                    if (n)
                        put32le(ds.content, prefix);
                    put32le(ds.content, ampla_word(&prefix, n));
                }
                put32le(as.content, a64_insn(a64_addr, a64_lo, a64_hi));
                dsp_rows->push_back({.address = at, .file = 1, .line = line});
                a64_rows->push_back({.address = a64_addr, .file = 1, .line = line});
                ++rows_;
                a64_addr += 4;
                line = next_line(file, line);
            }
            file_cursor_[file] = file_max_line_[file] + 1;
            const uint32_t fn_hi = c.dsp_addr + uint32_t(ds.content.size());
            units_dsp_[file - 1].subprograms.push_back(
                {.name = name, .low_pc = fn_lo, .high_pc = fn_hi, .decl_file = 1, .decl_line = first_line});
            units_a64_[file - 1].subprograms.push_back(
                {.name = name, .low_pc = a64_at, .high_pc = a64_addr, .decl_file = 1,
                 .decl_line = first_line});
            // Labels are functions; a few are local, as static functions are.
            const uint8_t bind = rng_.chance(15) ? elf::STB_LOCAL : elf::STB_GLOBAL;
            dsp_.symbols.push_back({.name = name, .value = dsp_at, .size = fn_hi - fn_lo,
                                    .type = elf::STT_FUNC, .binding = bind, .section = c.name});
            a64_.symbols.push_back({.name = name, .value = a64_at, .size = a64_addr - a64_at,
                                    .type = elf::STT_FUNC, .binding = bind, .section = c.name});
            insn_lines_ += len;
            done += len;
            ++labels_;
        }
        close_sequence(dsp_rows, a64_rows, c.dsp_addr + uint32_t(ds.content.size()), a64_addr);

        code_regions_.push_back({c.name, c.dsp_addr, uint32_t(ds.content.size())});
        dsp_.sections.push_back(std::move(ds));
        a64_.sections.push_back(std::move(as));
        a64_addr = (a64_addr + 0xFFF) & ~uint64_t(0xFFF);
    }

    static void close_sequence(std::vector<elfgen::LineRow> *d, std::vector<elfgen::LineRow> *a,
                               uint64_t dsp_end, uint64_t a64_end) {
        if (d && !d->empty() && !d->back().end_sequence)
            d->push_back({.address = dsp_end, .end_sequence = true});
        if (a && !a->empty() && !a->back().end_sequence)
            a->push_back({.address = a64_end, .end_sequence = true});
    }

    // Variables of 1 to 8 words, now and then an array; one in 50 shares
    // the address of the previous one (an alias).  Sizes in 24-bit words.
    void gen_data() {
        const uint32_t n_syms = scaled(200000);
        for (const DataSpec &d : kData) {
            const uint32_t n = uint32_t(uint64_t(n_syms) * d.share / 100);
            uint32_t words = 0;
            elfgen::Section s{.name = d.name, .type = d.init ? elf::SHT_PROGBITS : elf::SHT_NOBITS,
                              .flags = elf::SHF_ALLOC | elf::SHF_WRITE, .addr = d.addr,
                              .align = 4};
            for (uint32_t i = 0; i < n; ++i) {
                const bool alias = i > 0 && rng_.below(50) == 0;
                uint32_t size = rng_.chance(5) ? 16 + rng_.below(48) : 1 + rng_.below(8);
                if (alias) {
                    dsp_.symbols.push_back(dsp_.symbols.back());
                    dsp_.symbols.back().name = std::string(d.region) + "_alias_" + std::to_string(i);
                    dsp_.symbols.back().binding = elf::STB_GLOBAL;
                    ++data_syms_;
                    continue;
                }
                const uint8_t bind = rng_.chance(30) ? elf::STB_LOCAL : elf::STB_GLOBAL;
                dsp_.symbols.push_back({.name = std::string(d.region) + "_var_" + std::to_string(i),
                                        .value = d.addr + words, .size = size,
                                        .type = elf::STT_OBJECT, .binding = bind,
                                        .section = d.name});
                ++data_syms_;
                if (d.init) {
                    // Mostly small values and runs of zeros, as real data is;
                    // the padding octet of each stored word stays zero.
                    const bool zeros = rng_.chance(20);
                    for (uint32_t w = 0; w < size; ++w)
                        put32le(s.content, zeros ? 0 : rng_.below(0x1000000));
                }
                words += size;
            }
            if (d.init) {
                data_sections_.push_back(d.name);
                data_octets_ += s.content.size();
            } else {
                s.size = uint64_t(words) * 4;
            }
            data_regions_.push_back({d.region, d.addr, words});
            dsp_.sections.push_back(std::move(s));
        }
    }

    // Absolute constants, some 64-bit and fractional ones with their
    // companion symbols, and the region bounds.
    void gen_constants() {
        const uint32_t n = scaled(2000);
        for (uint32_t i = 0; i < n; ++i)
            dsp_.symbols.push_back({.name = "K_" + std::to_string(i),
                                    .value = rng_.below(0x800000), .section = "ABS"});
        const uint32_t m = std::max<uint32_t>(1, scaled(100));
        for (uint32_t i = 0; i < m; ++i) {
            const std::string f = "F_" + std::to_string(i), b = "B_" + std::to_string(i);
            auto abs = [&](const std::string &name, uint32_t v) {
                dsp_.symbols.push_back({.name = name, .value = v, .section = "ABS"});
            };
            abs(f, 0x08000000);
            abs(f + "?exp", (rng_.chance(50) ? 0x80000000u : 0u) | ((rng_.below(16) - 8u) & 0xFFFF));
            abs(f + "?mant_lo", uint32_t(rng_.next()));
            abs(f + "?mant_hi", 0x100000 | rng_.below(0x100000));
            abs(b, 0x10000000);
            abs(b + "?int64_lo", uint32_t(rng_.next()));
            abs(b + "?int64_hi", uint32_t(rng_.next()));
        }
        // Region bounds: groups of sections with one base and size; the
        // headroom leaves free space behind the last section.
        auto bounds = [&](const std::vector<Extent> &ext) {
            std::vector<std::string> done;
            for (const Extent &e : ext) {
                if (std::find(done.begin(), done.end(), e.region) != done.end())
                    continue;
                done.push_back(e.region);
                uint32_t lo = e.start, hi = e.start + e.size;
                for (const Extent &o : ext)
                    if (o.region == e.region) {
                        lo = std::min(lo, o.start);
                        hi = std::max(hi, o.start + o.size);
                    }
                const uint32_t base = lo - std::min<uint32_t>(lo, 0x100);
                dsp_.symbols.push_back(
                    {.name = "$" + e.region + ".__Base", .value = base, .section = "ABS"});
                dsp_.symbols.push_back({.name = "$" + e.region + ".__Size",
                                        .value = (hi - base) + (hi - base) / 8 + 0x40,
                                        .section = "ABS"});
            }
        };
        for (Extent &e : code_regions_)
            e.region = e.region.substr(0, e.region.find('|'));
        bounds(code_regions_);
        bounds(data_regions_);
    }

    void finish_dwarf() {
        for (uint32_t i = 0; i < n_files_; ++i) {
            for (auto *u : {&units_dsp_[i], &units_a64_[i]}) {
                if (u->rows.empty())
                    continue;
                u->name = src_name(i + 1);
                u->comp_dir = dir_abs_;
                u->producer = "bench-cc 1.0";
                u->files = {{.name = src_name(i + 1)}};
            }
            if (!units_dsp_[i].rows.empty()) {
                dsp_.dwarf->units.push_back(std::move(units_dsp_[i]));
                a64_.dwarf->units.push_back(std::move(units_a64_[i]));
            }
        }
    }

    static std::string src_name(uint32_t file) {
        char b[32];
        std::snprintf(b, sizeof b, "src/mod%04u.c", file);
        return b;
    }

    // Each file has a line for every line any row names, and a few more.
    bool write_sources() {
        for (uint32_t file = 1; file <= n_files_; ++file) {
            std::ofstream out(dir_ + "/" + src_name(file));
            out << "/* module " << file << " */\n";
            const uint32_t n = file_max_line_[file] + 3;
            for (uint32_t l = 2; l <= n; ++l)
                out << "    acc_" << l % 17 << " = acc_" << l % 13 << " * " << l % 97 << " + k_"
                    << l % 7 << ";\n";
            if (!out)
                return fail("cannot write " + src_name(file));
        }
        return true;
    }

    bool write(const std::string &name, const elfgen::ElfFile &f) {
        Bytes out;
        std::string error;
        if (!elfgen::write_elf(f, out, error))
            return fail(name + ": " + error);
        std::ofstream o(dir_ + "/" + name, std::ios::binary);
        o.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
        if (!o)
            return fail("cannot write " + name);
        return true;
    }

    bool write_manifest() {
        std::ofstream o(dir_ + "/manifest");
        std::string sections;
        for (const std::string &s : data_sections_)
            sections += (sections.empty() ? "" : " ") + s;
        o << "factor=" << f_ << "\n"
          << "insn_lines=" << insn_lines_ << "\n"
          << "data_lines=" << data_lines_ << "\n"
          << "listed_lines=" << insn_lines_ + data_lines_ << "\n"
          << "labels=" << labels_ << "\n"
          << "line_rows=" << rows_ << "\n"
          << "source_files=" << n_files_ << "\n"
          << "data_symbols=" << data_syms_ << "\n"
          << "symbols=" << dsp_.symbols.size() << "\n"
          << "data_octets=" << data_octets_ << "\n"
          << "data_sections='" << sections << "'\n";
        return bool(o) || fail("cannot write manifest");
    }

    static bool fail(const std::string &m) {
        std::fprintf(stderr, "sextant-benchgen: %s\n", m.c_str());
        return false;
    }

  public:
    std::string dir_abs_;

  private:
    struct Extent {
        std::string region;
        uint32_t start, size;
    };

    double f_;
    std::string dir_;
    Rng rng_{0x5EC7A47B};
    elfgen::ElfFile dsp_, a64_;
    std::vector<elfgen::CompileUnit> units_dsp_, units_a64_;
    uint32_t n_files_ = 0;
    std::vector<uint32_t> file_max_line_, file_cursor_;
    std::vector<Extent> code_regions_, data_regions_;
    std::vector<std::string> data_sections_;
    uint64_t insn_lines_ = 0, data_lines_ = 0, labels_ = 0, rows_ = 0, data_syms_ = 0,
             data_octets_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: sextant-benchgen FACTOR OUTDIR [FINALDIR]\n");
        return 2;
    }
    char *end = nullptr;
    const double factor = std::strtod(argv[1], &end);
    if (*end || !(factor > 0) || factor > 8) {
        std::fprintf(stderr, "sextant-benchgen: factor must be a number in (0, 8]\n");
        return 2;
    }
    Generator g(factor, argv[2]);
    std::filesystem::create_directories(argv[2]);
    // The compilation directory in the DWARF is where the tools will find the
    // sources: FINALDIR when the files are written elsewhere and moved there.
    g.dir_abs_ = std::filesystem::absolute(argv[argc == 4 ? 3 : 2]).lexically_normal().string();
    if (!g.dir_abs_.empty() && g.dir_abs_.back() == '/')
        g.dir_abs_.pop_back();
    return g.run() ? 0 : 1;
}

} // namespace sextant

int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
