// DWARF encoder: .debug_abbrev, .debug_info (one compile unit DIE with its
// subprograms and variables per unit), .debug_line (versions 2 to 5) and
// .debug_aranges.  Addresses are written as given: on the DSP they are in the
// section's address units, which is also what the line lookup hands in.  An
// address tied to a section (relocatable files) is written as 0 and recorded
// as a relocation with the address as addend.
#include "tools/elfgen/emit.h"

#include <algorithm>
#include <limits>

namespace elfgen::detail {
namespace {

// Tag, attribute, form, operation and line-program codes from the DWARF standard, limited to those
// this encoder writes.
enum : unsigned {
    DW_TAG_compile_unit = 0x11,
    DW_TAG_subprogram = 0x2e,
    DW_TAG_variable = 0x34,
    DW_AT_location = 0x02,
    DW_AT_name = 0x03,
    DW_AT_stmt_list = 0x10,
    DW_AT_low_pc = 0x11,
    DW_AT_high_pc = 0x12,
    DW_AT_language = 0x13,
    DW_AT_comp_dir = 0x1b,
    DW_AT_producer = 0x25,
    DW_AT_decl_file = 0x3a,
    DW_AT_decl_line = 0x3b,
    DW_AT_external = 0x3f,
    DW_FORM_addr = 0x01,
    DW_FORM_block1 = 0x0a,
    DW_FORM_data2 = 0x05,
    DW_FORM_data4 = 0x06,
    DW_FORM_string = 0x08,
    DW_FORM_flag = 0x0c,
    DW_FORM_udata = 0x0f,
    DW_FORM_sec_offset = 0x17,
    DW_FORM_exprloc = 0x18,
    DW_OP_addr = 0x03,
    DW_UT_compile = 0x01,
    DW_LNCT_path = 0x1,
    DW_LNCT_directory_index = 0x2,
    DW_LNS_copy = 1,
    DW_LNS_advance_pc = 2,
    DW_LNS_advance_line = 3,
    DW_LNS_set_file = 4,
    DW_LNE_end_sequence = 1,
    DW_LNE_set_address = 2,
};

// Line program geometry: one address unit per step, the usual special
// opcode window.  Rows in consecutive units with small line steps then cost
// one octet each.
constexpr int kLineBase = -5;
constexpr int kLineRange = 14;
constexpr int kOpcodeBase = 13;
// Operand counts of standard opcodes 1 to 12, listed in the header as opcode_base - 1 entries. A
// special opcode here is (dl + 5) + 14 * adv + 13, so line +1 at address step 2 is 47.
constexpr unsigned char kStdOpcodeLengths[kOpcodeBase - 1] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

// Abbreviation codes inside each unit's table.
enum : unsigned { kAbbrevUnit = 1, kAbbrevSub, kAbbrevSubDecl, kAbbrevVar, kAbbrevVarDecl };

// Half-open address range [low, high) in address units, tied to `section` when it names one.
struct Range {
    uint64_t low, high;
    std::string_view section; // empty: absolute
};

// Encodes one compile unit; every unit appends to the same DwarfSections, so offsets read just
// before each encode step are this unit's offsets in the shared sections.
class UnitEncoder {
  public:
    UnitEncoder(const Dwarf &d, const CompileUnit &u, unsigned addr_size, bool big,
                DwarfSections &out, std::string &error)
        : d_(d), u_(u), as_(addr_size), big_(big), out_(out), error_(error),
          what_("compile unit '" + u.name + "'") {}

    // The order matters: check() fills seqs_ and subs_ that encode_info() and encode_aranges()
    // read, the line program comes first so the unit DIE can point at it, and aranges need the
    // info offset.
    bool run() {
        if (!check())
            return false;
        // A file table with no rows still produces a line header with an empty program.
        const bool has_lines = !u_.rows.empty() || !u_.files.empty();
        uint64_t line_off = out_.line.size();
        if (has_lines)
            encode_lines();
        uint64_t info_off = out_.info.size();
        encode_info(has_lines, line_off);
        if (d_.aranges)
            encode_aranges(info_off);
        return true;
    }

  private:
    bool fail(const std::string &msg) {
        error_ = what_ + ": " + msg;
        return false;
    }

    bool addr_fits(uint64_t a) { return fits(a, as_); }

    // Validates the rows and gathers the unit's address ranges.
    bool check() {
        // Walks the rows as sequences: the first row after an end_sequence opens one and alone may
        // name its section, and the end_sequence row closes it; rows 0x100 (".text"), 0x104 and an
        // end at 0x110 yield {0x100, 0x110, ".text"}.
        const size_t nfiles = u_.files.size();
        bool in_seq = false;
        uint64_t start = 0, prev = 0;
        std::string_view section;
        for (size_t i = 0; i < u_.rows.size(); ++i) {
            const LineRow &r = u_.rows[i];
            std::string row = "line row " + std::to_string(i + 1);
            if (!addr_fits(r.address))
                return fail(row + ": address does not fit in " + std::to_string(as_) + " octets");
            // File numbers are 1-based and checked only on rows that carry a position;
            // end_sequence rows may hold any file.
            if (!r.end_sequence && (r.file == 0 || r.file > nfiles))
                return fail(row + ": file " + std::to_string(r.file) +
                            " is not in the file table (" + std::to_string(nfiles) + " files)");
            if (in_seq && r.address < prev)
                return fail(row + ": address goes backwards within a sequence");
            if (in_seq && !r.section.empty())
                return fail(row + ": only the first row of a sequence names a section");
            if (!in_seq)
                start = r.address, section = r.section;
            in_seq = !r.end_sequence;
            prev = r.address;
            if (r.end_sequence)
                seqs_.push_back({start, r.address, section});
        }
        if (in_seq)
            return fail("the last line row must be an end_sequence row");
        // Directory 0 is accepted along with 1 to include_dirs.size(): 0 stands for the
        // compilation directory.
        for (const FileEntry &f : u_.files)
            if (f.dir > u_.include_dirs.size())
                return fail("file '" + f.name + "': directory " + std::to_string(f.dir) +
                            " is not in include_dirs");
        for (const Subprogram &s : u_.subprograms) {
            // A subprogram with high_pc equal to low_pc passes; decl_file 0 is allowed and means
            // no declaration file.
            if (!addr_fits(s.low_pc) || !addr_fits(s.high_pc) || s.high_pc < s.low_pc)
                return fail("subprogram '" + s.name + "': bad low_pc/high_pc");
            if (s.decl_file > nfiles)
                return fail("subprogram '" + s.name + "': decl_file " +
                            std::to_string(s.decl_file) + " is not in the file table");
            subs_.push_back({s.low_pc, s.high_pc, s.section});
        }
        // Variables are validated but add no address range.
        for (const Variable &v : u_.variables) {
            if (!addr_fits(v.address))
                return fail("variable '" + v.name + "': address does not fit in " +
                            std::to_string(as_) + " octets");
            if (v.decl_file > nfiles)
                return fail("variable '" + v.name + "': decl_file " + std::to_string(v.decl_file) +
                            " is not in the file table");
        }
        return true;
    }

    // An address field: the address itself, or 0 and a relocation against
    // `section` with the address as addend.
    void address(Emitter &e, std::vector<DwarfReloc> &relocs, uint64_t value,
                 std::string_view section) {
        // The relocation offset is e.size(), the position within the whole section, since each
        // Emitter appends to its section.
        if (section.empty()) {
            e.uint(value, as_);
            return;
        }
        relocs.push_back({e.size(), std::string(section), value});
        e.uint(0, as_);
    }

    // Uses the 32-bit DWARF format; unit_length and header_length start as zero and are patched
    // once their extents are known.
    void encode_lines() {
        Emitter e(out_.line, big_);
        const size_t start = e.size();
        e.u32(0); // unit_length, patched below
        e.u16(d_.version);
        if (d_.version >= 5) {
            e.u8(as_);
            e.u8(0); // segment_selector_size
        }
        const size_t hlen_at = e.size();
        e.u32(0); // header_length, patched below
        e.u8(1);  // minimum_instruction_length: one address unit
        if (d_.version >= 4)
            e.u8(1); // maximum_operations_per_instruction
        e.u8(1);     // default_is_stmt
        // line_base -5 is stored as its two's complement octet 0xFB.
        e.u8(static_cast<uint8_t>(kLineBase));
        e.u8(kLineRange);
        e.u8(kOpcodeBase);
        for (unsigned char n : kStdOpcodeLengths)
            e.u8(n);
        if (d_.version >= 5) {
            // Directory 0 is the compilation directory and file 0 the
            // primary source file, so the model's 1-based numbers stay.
            e.u8(1);
            // One directory format entry (a path string), then the directory count and the
            // directories, compilation directory first.
            e.uleb(DW_LNCT_path), e.uleb(DW_FORM_string);
            e.uleb(1 + u_.include_dirs.size());
            e.str(u_.comp_dir);
            for (const std::string &d : u_.include_dirs)
                e.str(d);
            // Two file format entries, path and directory index, then the files with the unit's
            // name as file 0 in directory 0.
            e.u8(2);
            e.uleb(DW_LNCT_path), e.uleb(DW_FORM_string);
            e.uleb(DW_LNCT_directory_index), e.uleb(DW_FORM_udata);
            e.uleb(1 + u_.files.size());
            e.str(u_.name);
            e.uleb(0);
            for (const FileEntry &f : u_.files) {
                e.str(f.name);
                e.uleb(f.dir);
            }
        } else {
            // Before version 5 each list ends with a zero octet, and a file entry carries its
            // directory, modification time and length.
            for (const std::string &d : u_.include_dirs)
                e.str(d);
            e.u8(0);
            for (const FileEntry &f : u_.files) {
                e.str(f.name);
                e.uleb(f.dir);
                e.uleb(0); // modification time
                e.uleb(0); // length
            }
            e.u8(0);
        }
        // header_length counts from just after its own field to the end of the file table.
        e.patch(hlen_at, e.size() - hlen_at - 4, 4);

        // State machine registers as a reader keeps them.
        uint64_t addr = 0;
        uint32_t file = 1, line = 1;
        bool in_seq = false;
        for (const LineRow &r : u_.rows) {
            // A sequence opens with the extended DW_LNE_set_address: a zero octet, length 1 +
            // address size, the opcode and the address, which may become a relocation.
            if (!in_seq) {
                e.u8(0);
                e.uleb(1 + as_);
                e.u8(DW_LNE_set_address);
                address(e, out_.line_relocs, r.address, r.section);
                addr = r.address;
                in_seq = true;
            }
            const uint64_t adv = r.address - addr;
            // The end address gets its own advance_pc so end_sequence lands there; the registers
            // then return to a reader's initial values.
            if (r.end_sequence) {
                if (adv) {
                    e.u8(DW_LNS_advance_pc);
                    e.uleb(adv);
                }
                e.u8(0);
                e.uleb(1);
                e.u8(DW_LNE_end_sequence);
                addr = 0, file = 1, line = 1, in_seq = false;
                continue;
            }
            if (r.file != file) {
                e.u8(DW_LNS_set_file);
                e.uleb(r.file);
                file = r.file;
            }
            int64_t dl = int64_t{r.line} - int64_t{line};
            // Line steps outside -5 to 8 cannot fold into a special opcode, so they are written
            // separately and dl becomes 0.
            if (dl < kLineBase || dl >= kLineBase + kLineRange) {
                e.u8(DW_LNS_advance_line);
                e.sleb(dl);
                dl = 0;
            }
            // The largest address step whose special opcode still fits in an octet: with dl 0 it
            // is (255 - 13 - 5) / 14 = 16 units, with dl -5 it is 17.
            const uint64_t max_adv = (255 - kOpcodeBase - (dl - kLineBase)) / kLineRange;
            if (adv <= max_adv) {
                e.u8(static_cast<uint8_t>((dl - kLineBase) + kLineRange * adv + kOpcodeBase));
            } else {
                // Larger steps use advance_pc and copy, with advance_line only when dl was not
                // already written above.
                if (dl) {
                    e.u8(DW_LNS_advance_line);
                    e.sleb(dl);
                }
                e.u8(DW_LNS_advance_pc);
                e.uleb(adv);
                e.u8(DW_LNS_copy);
            }
            addr = r.address;
            line = r.line;
        }
        // unit_length excludes its own four octets.
        e.patch(start, e.size() - start - 4, 4);
    }

    // Appends this unit's abbreviation table to .debug_abbrev; each optional attribute must be
    // chosen by the same test encode_info() uses, or the DIE fields would be read with the wrong
    // layout.
    void encode_abbrevs(bool has_lines, bool has_range) {
        Emitter a(out_.abbrev, big_);
        auto attr = [&](unsigned at, unsigned form) {
            a.uleb(at);
            a.uleb(form);
        };
        a.uleb(kAbbrevUnit);
        a.uleb(DW_TAG_compile_unit);
        a.u8(1); // has children
        if (!u_.producer.empty())
            attr(DW_AT_producer, DW_FORM_string);
        attr(DW_AT_language, DW_FORM_data2);
        attr(DW_AT_name, DW_FORM_string);
        if (!u_.comp_dir.empty())
            attr(DW_AT_comp_dir, DW_FORM_string);
        if (has_range) {
            attr(DW_AT_low_pc, DW_FORM_addr);
            attr(DW_AT_high_pc, DW_FORM_addr);
        }
        // Both forms take four octets, so encode_info() writes the offset with u32 for every
        // version.
        if (has_lines)
            attr(DW_AT_stmt_list, d_.version >= 4 ? DW_FORM_sec_offset : DW_FORM_data4);
        attr(0, 0);
        // Both subprogram abbreviations are always written; the Decl one adds decl_file and
        // decl_line.
        for (unsigned code : {kAbbrevSub, kAbbrevSubDecl}) {
            a.uleb(code);
            a.uleb(DW_TAG_subprogram);
            a.u8(0);
            attr(DW_AT_external, DW_FORM_flag);
            attr(DW_AT_name, DW_FORM_string);
            if (code == kAbbrevSubDecl) {
                attr(DW_AT_decl_file, DW_FORM_udata);
                attr(DW_AT_decl_line, DW_FORM_udata);
            }
            attr(DW_AT_low_pc, DW_FORM_addr);
            attr(DW_AT_high_pc, DW_FORM_addr);
            attr(0, 0);
        }
        for (unsigned code : {kAbbrevVar, kAbbrevVarDecl}) {
            // Variable abbreviations are written only when the unit has variables.
            if (u_.variables.empty())
                break;
            a.uleb(code);
            a.uleb(DW_TAG_variable);
            a.u8(0);
            attr(DW_AT_name, DW_FORM_string);
            attr(DW_AT_external, DW_FORM_flag);
            if (code == kAbbrevVarDecl) {
                attr(DW_AT_decl_file, DW_FORM_udata);
                attr(DW_AT_decl_line, DW_FORM_udata);
            }
            // exprloc takes a ULEB length and block1 a one-octet length; encode_info() writes the
            // matching one.
            attr(DW_AT_location, d_.version >= 4 ? DW_FORM_exprloc : DW_FORM_block1);
            attr(0, 0);
        }
        a.u8(0);
    }

    void encode_info(bool has_lines, uint64_t line_off) {
        // The unit's range spans its code; code in several sections of a
        // relocatable file has no single range, so none is written.
        Range all{std::numeric_limits<uint64_t>::max(), 0, {}};
        bool one_section = true;
        bool first = true;
        for (const std::vector<Range> *v : {&seqs_, &subs_})
            for (const Range &r : *v) {
                // one_section stays true only if every range names the same section, all-absolute
                // included: rows in ".text" and a subprogram in ".text.a" give no unit range.
                one_section &= first || r.section == all.section;
                all = {std::min(all.low, r.low), std::max(all.high, r.high), r.section};
                first = false;
            }
        const bool has_range = all.low <= all.high && one_section;
        // The unit's abbrev_offset is where encode_abbrevs() is about to append.
        const uint64_t abbrev_off = out_.abbrev.size();
        encode_abbrevs(has_lines, has_range);

        Emitter e(out_.info, big_);
        const size_t start = e.size();
        e.u32(0); // unit_length, patched below
        e.u16(d_.version);
        // Version 5 puts unit_type and address size before the abbrev offset; earlier versions
        // write the offset first.
        if (d_.version >= 5) {
            e.u8(DW_UT_compile);
            e.u8(as_);
            e.u32(abbrev_off);
        } else {
            e.u32(abbrev_off);
            e.u8(as_);
        }
        e.uleb(kAbbrevUnit);
        if (!u_.producer.empty())
            e.str(u_.producer);
        e.u16(u_.language);
        e.str(u_.name);
        if (!u_.comp_dir.empty())
            e.str(u_.comp_dir);
        if (has_range) {
            // high_pc uses the address form: the end address itself, not a length.
            address(e, out_.info_relocs, all.low, all.section);
            address(e, out_.info_relocs, all.high, all.section);
        }
        if (has_lines)
            e.u32(line_off);
        for (const Subprogram &s : u_.subprograms) {
            // Either declaration field being nonzero selects the Decl abbreviation, which then
            // writes both.
            const bool decl = s.decl_file || s.decl_line;
            e.uleb(decl ? kAbbrevSubDecl : kAbbrevSub);
            e.u8(s.external);
            e.str(s.name);
            if (decl) {
                e.uleb(s.decl_file);
                e.uleb(s.decl_line);
            }
            address(e, out_.info_relocs, s.low_pc, s.section);
            address(e, out_.info_relocs, s.high_pc, s.section);
        }
        for (const Variable &v : u_.variables) {
            const bool decl = v.decl_file || v.decl_line;
            e.uleb(decl ? kAbbrevVarDecl : kAbbrevVar);
            e.str(v.name);
            e.u8(v.external);
            if (decl) {
                e.uleb(v.decl_file);
                e.uleb(v.decl_line);
            }
            // The location expression: DW_OP_addr and the address.
            if (d_.version >= 4)
                e.uleb(1 + as_);
            else
                e.u8(1 + as_);
            e.u8(DW_OP_addr);
            address(e, out_.info_relocs, v.address, v.section);
        }
        e.u8(0); // end of the unit's children
        e.patch(start, e.size() - start - 4, 4);
    }

    void encode_aranges(uint64_t info_off) {
        // Sequences describe the code exactly; subprograms serve when there are no rows.
        const std::vector<Range> &ranges = seqs_.empty() ? subs_ : seqs_;
        if (ranges.empty())
            return;
        Emitter e(out_.aranges, big_);
        const size_t start = e.size();
        e.u32(0);
        // The aranges header is version 2 whatever the unit's DWARF version.
        e.u16(2);
        e.u32(info_off);
        e.u8(as_);
        e.u8(0); // segment selector size
        // Tuples start at a multiple of twice the address size from the header.
        while ((e.size() - start) % (2 * as_))
            e.u8(0);
        // The 12-octet header was padded to 16 for 4- or 8-octet addresses and not at all for
        // 2-octet ones; each tuple is the start, possibly relocated, and a plain length.
        for (const Range &r : ranges) {
            address(e, out_.aranges_relocs, r.low, r.section);
            e.uint(r.high - r.low, as_);
        }
        // A zero pair ends the tuple list.
        e.uint(0, as_);
        e.uint(0, as_);
        e.patch(start, e.size() - start - 4, 4);
    }

    const Dwarf &d_;
    const CompileUnit &u_;
    const unsigned as_;
    const bool big_;
    DwarfSections &out_;
    std::string &error_;
    const std::string what_;
    // Filled by check(), then read by encode_info() and encode_aranges().
    std::vector<Range> seqs_, subs_;
};

} // namespace

// Units are appended in order to the shared sections; the first failing unit stops the build,
// leaving earlier units' output in `out`.
bool build_dwarf(const Dwarf &dwarf, unsigned addr_size, bool big, DwarfSections &out,
                 std::string &error) {
    // Versions 2 to 5 are the ones whose header layouts encode_lines() and encode_info() handle.
    if (dwarf.version < 2 || dwarf.version > 5) {
        error = "DWARF version must be 2 to 5";
        return false;
    }
    for (const CompileUnit &u : dwarf.units)
        if (!UnitEncoder(dwarf, u, addr_size, big, out, error).run())
            return false;
    return true;
}

} // namespace elfgen::detail
