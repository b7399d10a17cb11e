// Fixture generator: builds ELF files and ar archives from a YAML description
// or from the C++ model below (the benchmark fills the model directly to make
// large inputs without going through YAML).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace elfgen {

using Bytes = std::vector<unsigned char>;

// ELF constants the descriptions name symbolically.
namespace elf {
constexpr uint32_t SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4,
                   SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9;
constexpr uint64_t SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4;
// Processor bits of the DSP's sh_flags (0x40000000 and 0x10000000 are
// carried by readers but have no name here).
constexpr uint64_t SHF_VELTRO_BREVO = 0x80000000, SHF_VELTRO_PRIVATE = 0x20000000;
constexpr uint16_t ET_NONE = 0, ET_REL = 1, ET_EXEC = 2, ET_DYN = 3;
constexpr uint16_t EM_VELTRO = 0xDB, EM_VELTRO_ALT = 0x72EC;
constexpr uint8_t STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4;
constexpr uint8_t STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2;
constexpr uint16_t SHN_UNDEF = 0, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2;
} // namespace elf

// Functions written as instruction lists, assembled into a code section of
// the DSP (see `code` in README.md).  An instruction is one line of a small
// assembler: push/pop R, pushm/popm R... [+N], sp K, sp R, call/jump LABEL
// (or .far), call/jump R, rts, rti, nop, word X, and "NAME:" labels, each
// optionally after "if COND".
struct CodeFunction {
    std::string name{};
    std::vector<std::string> insns{};
    bool local = false;
    std::vector<int> lines{}; // description line of each instruction (YAML), for messages
};
struct Code {
    unsigned version = 3; // instruction-set version 1 to 5
    bool brevo = false;   // Brevo units (versions 4 and 5)
    std::vector<CodeFunction> functions{};
};

struct Section {
    std::string name{};
    uint32_t type = elf::SHT_PROGBITS;
    uint64_t flags = 0;
    uint64_t addr = 0; // in the section's address units, written as given
    uint64_t align = 1;
    uint64_t entsize = 0;
    std::string link_name{}; // resolved to a section index when not empty
    uint32_t link = 0;
    std::string info_name{}; // resolved to a section index when not empty
    uint32_t info = 0;
    Bytes content{};
    // For NOBITS the section size; otherwise the content is padded with `fill`
    // up to this size (it may not be smaller than the content).
    std::optional<uint64_t> size{};
    unsigned char fill = 0;
    // Assembled into `content` (and FUNC symbols) by assemble().
    std::optional<Code> code{};
};

struct Symbol {
    std::string name{};
    uint64_t value = 0;
    uint64_t size = 0;
    uint8_t type = elf::STT_NOTYPE;
    uint8_t binding = elf::STB_GLOBAL;
    uint8_t other = 0;
    // A section name, or "ABS", "UND", "COMMON"; empty means undefined.
    std::string section{};
    std::optional<uint16_t> shndx{}; // a raw index, used instead of `section`
};

// DWARF line information of one compilation unit.
struct FileEntry {
    std::string name{};
    uint32_t dir = 0; // index into include_dirs, 1-based; 0 = compilation directory
};

// In a relocatable file every section starts at 0, so DWARF addresses are
// written as 0 with a RELA relocation against the section symbol of
// `section` (the address becomes the addend), as an assembler writes them.
// An empty `section` writes the address itself.
struct LineRow {
    uint64_t address = 0;
    uint32_t file = 1; // 1-based index into the file table
    uint32_t line = 1;
    bool end_sequence = false; // closes the sequence at `address` (one past its end)
    std::string section{};     // on the first row of a sequence: relocated against it
};

struct Subprogram {
    std::string name{};
    uint64_t low_pc = 0;
    uint64_t high_pc = 0;   // one past the last address
    uint32_t decl_file = 0; // 0 = not recorded
    uint32_t decl_line = 0;
    bool external = true;
    std::string section{}; // low_pc and high_pc relocated against it
};

// A variable with a fixed address (DW_OP_addr), global or static.
struct Variable {
    std::string name{};
    uint64_t address = 0;
    uint32_t decl_file = 0; // 0 = not recorded
    uint32_t decl_line = 0;
    bool external = true;
    std::string section{}; // the address relocated against it
};

struct CompileUnit {
    std::string name{};
    std::string comp_dir{};
    std::string producer{};
    uint32_t language = 0x0c; // DW_LANG_C99
    std::vector<std::string> include_dirs{};
    std::vector<FileEntry> files{};
    std::vector<Subprogram> subprograms{};
    std::vector<Variable> variables{};
    std::vector<LineRow> rows{};
};

struct Dwarf {
    unsigned version = 3; // 2 to 5, for .debug_info and .debug_line
    bool aranges = true;  // also write .debug_aranges
    uint32_t reloc_type = 1; // r_type of the relocations of section-relative addresses
    std::vector<CompileUnit> units{};
};

// Damage applied after layout, for robustness tests.
struct FieldOverride {
    std::string field{}; // e_shoff, sh_size, st_shndx, ...
    uint64_t value = 0;
};

struct SectionOverride {
    std::string section{}; // section name, or empty to use `index`
    uint32_t index = 0;
    std::vector<FieldOverride> fields{};
};

struct SymbolOverride {
    std::string symbol{}; // first symbol of that name
    std::vector<FieldOverride> fields{};
};

struct Patch {
    uint64_t offset = 0;
    Bytes bytes{};
};

struct Damage {
    std::vector<FieldOverride> header{};
    std::vector<SectionOverride> sections{};
    std::vector<SymbolOverride> symbols{};
    std::vector<Patch> patches{};       // applied after the overrides
    std::optional<uint64_t> truncate{}; // applied last
};

struct ElfFile {
    unsigned elf_class = 32; // 32 or 64
    bool big_endian = true;
    uint8_t osabi = 0;
    uint16_t type = elf::ET_EXEC;
    uint16_t machine = elf::EM_VELTRO;
    // Bits 0-7: DSP machine number; bits 8-15: 2, as the DSP's ELF writer stores.
    uint32_t flags = 0x202;
    uint64_t entry = 0;
    std::vector<Section> sections{};
    bool symtab = false; // write .symtab/.strtab (implied by any symbol)
    std::vector<Symbol> symbols{};
    std::optional<Dwarf> dwarf{};
    Damage damage{};
};

struct ArchiveMember {
    std::string name{};
    std::optional<ElfFile> elf{}; // when absent, `raw` is the member's contents
    Bytes raw{};
};

struct Archive {
    bool symbol_index = true;
    std::vector<ArchiveMember> members{};
    std::vector<Patch> patches{};
    std::optional<uint64_t> truncate{};
};

// What a YAML description holds: exactly one of the three.
struct Document {
    enum class Kind { Elf, Archive, Raw } kind = Kind::Elf;
    ElfFile elf{};
    Archive archive{};
    Bytes raw{};
    std::vector<Patch> raw_patches{};
    std::optional<uint64_t> raw_truncate{};
};

// Writers: linear in the size of the model.  They return false and set
// `error` on an inconsistent model (unknown section name, bad override ...).
bool write_elf(const ElfFile &file, Bytes &out, std::string &error);
// Assembles every section's `code` into its content and adds a FUNC symbol
// per function.  Calls and jumps may name functions and labels of any code
// section of the file.  On an error returns false, `error` naming the
// function and instruction (and `error_line` its description line, or 0).
bool assemble(ElfFile &file, std::string &error, int *error_line = nullptr);
bool write_archive(const Archive &archive, Bytes &out, std::string &error);
bool write_document(const Document &doc, Bytes &out, std::string &error);

// Parses a YAML description into the model; errors name the line.
bool parse(const std::string &yaml, Document &doc, std::string &error);

// Builds the file described by `yaml`.  On success returns true and fills
// `out`; on a malformed description returns false and sets `error`.
bool build(const std::string &yaml, std::vector<unsigned char> &out, std::string &error);

} // namespace elfgen
