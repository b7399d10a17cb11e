// ar archive writer in the System V / GNU layout: "!<arch>\n", an optional
// symbol index member "/", a long-name table "//" when a member name does
// not fit the 16-character header field, then the members on even offsets.
#include "tools/elfgen/elfgen.h"
#include "tools/elfgen/emit.h"

#include <cstdio>
#include <cstring>

namespace elfgen {
namespace {

constexpr size_t kHeaderSize = 60;

// One 60-octet member header: name[16] date[12] uid[6] gid[6] mode[8] size[10] "`\n".
void put_header(Bytes &out, const std::string &name, uint64_t size) {
    char h[kHeaderSize + 1];
    snprintf(h, sizeof h, "%-16.16s%-12s%-6s%-6s%-8s%-10llu`\n", name.c_str(), "0", "0", "0", "644",
             static_cast<unsigned long long>(size));
    out.insert(out.end(), h, h + kHeaderSize);
}

void put_member(Bytes &out, const std::string &name, const Bytes &data) {
    put_header(out, name, data.size());
    out.insert(out.end(), data.begin(), data.end());
    if (out.size() % 2)
        out.push_back('\n');
}

// Names a linker looks up in the index: defined, non-local symbols.
bool indexed(const Symbol &s) {
    return s.binding != elf::STB_LOCAL && !s.name.empty() &&
           (s.shndx ? *s.shndx != 0 : (!s.section.empty() && s.section != "UND"));
}

} // namespace

bool write_archive(const Archive &archive, Bytes &out, std::string &error) {
    out.clear();
    std::vector<Bytes> bodies(archive.members.size());
    for (size_t i = 0; i < archive.members.size(); ++i) {
        const ArchiveMember &m = archive.members[i];
        if (m.name.empty()) {
            error = "archive member " + std::to_string(i + 1) + " has no name";
            return false;
        }
        if (m.elf && !write_elf(*m.elf, bodies[i], error)) {
            error = "archive member '" + m.name + "': " + error;
            return false;
        }
    }

    // Short names end in '/', so that names with blanks survive; longer ones
    // (or ones holding '/') go into the "//" table and are named "/offset".
    Bytes longnames;
    std::vector<std::string> header_names(archive.members.size());
    for (size_t i = 0; i < archive.members.size(); ++i) {
        const std::string &n = archive.members[i].name;
        if (n.size() <= 15 && n.find('/') == std::string::npos) {
            header_names[i] = n + "/";
        } else {
            header_names[i] = "/" + std::to_string(longnames.size());
            longnames.insert(longnames.end(), n.begin(), n.end());
            longnames.push_back('/');
            longnames.push_back('\n');
        }
    }
    if (longnames.size() % 2)
        longnames.push_back('\n');

    // The symbol index holds member header offsets, which depend on its own
    // size: gather the names first, then the offsets follow directly.
    std::vector<std::pair<size_t, const std::string *>> symbols; // member, name
    Bytes names;
    if (archive.symbol_index) {
        for (size_t i = 0; i < archive.members.size(); ++i) {
            const ArchiveMember &m = archive.members[i];
            if (!m.elf)
                continue;
            for (const Symbol &s : m.elf->symbols)
                if (indexed(s)) {
                    symbols.emplace_back(i, &s.name);
                    names.insert(names.end(), s.name.begin(), s.name.end());
                    names.push_back(0);
                }
        }
    }
    const bool with_index = !symbols.empty();
    uint64_t index_size = 4 + 4 * symbols.size() + names.size();
    uint64_t pos = 8;
    if (with_index)
        pos += kHeaderSize + index_size + index_size % 2;
    if (!longnames.empty())
        pos += kHeaderSize + longnames.size();
    std::vector<uint64_t> member_at(archive.members.size());
    for (size_t i = 0; i < archive.members.size(); ++i) {
        member_at[i] = pos;
        uint64_t size = archive.members[i].elf ? bodies[i].size() : archive.members[i].raw.size();
        pos += kHeaderSize + size + size % 2;
    }
    if (with_index && pos > 0xffffffffu) {
        error = "archive too large for a 32-bit symbol index";
        return false;
    }

    out.reserve(pos);
    static constexpr char kMagic[] = "!<arch>\n";
    out.insert(out.end(), kMagic, kMagic + 8);
    if (with_index) {
        Bytes index;
        detail::Emitter e(index, true); // the index is big-endian on every host
        e.u32(symbols.size());
        for (const auto &[member, name] : symbols)
            e.u32(member_at[member]);
        index.insert(index.end(), names.begin(), names.end());
        put_member(out, "/", index);
    }
    if (!longnames.empty())
        put_member(out, "//", longnames);
    for (size_t i = 0; i < archive.members.size(); ++i)
        put_member(out, header_names[i],
                   archive.members[i].elf ? bodies[i] : archive.members[i].raw);
    return detail::apply_patches(archive.patches, archive.truncate, out, error);
}

bool write_document(const Document &doc, Bytes &out, std::string &error) {
    switch (doc.kind) {
    case Document::Kind::Elf:
        return write_elf(doc.elf, out, error);
    case Document::Kind::Archive:
        return write_archive(doc.archive, out, error);
    case Document::Kind::Raw:
        out = doc.raw;
        return detail::apply_patches(doc.raw_patches, doc.raw_truncate, out, error);
    }
    return false;
}

} // namespace elfgen
