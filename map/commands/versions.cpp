// The `versions` command.  Every object linked into an image adds its tools'
// version texts to ".debug_comment" as NUL-terminated strings, so the section
// holds many copies of few texts; the set keeps one of each.
#include "map/commands/versions.h"

#include <cstdio>
#include <set>
#include <vector>

#include "image/sections.h"

namespace sextant {

Expected<VersionsModel> gather_versions(const ObjectFile &file, const VersionsOptions &,
                                        Diagnostics &) {
    bfd *abfd = file.handle();
    VersionsModel model;
    asection *sec = bfd_get_section_by_name(abfd, ".debug_comment");
    if (sec == nullptr)
        return model;
    std::vector<unsigned char> buf;
    // A section whose octets are not in the file holds no texts to list.
    if (!common::read_section_contents(abfd, sec, buf))
        return model;

    std::set<std::string> strs; // byte-wise order, no duplicates

    size_t start = 0;
    bool in_text = false;
    for (size_t i = 0; i < buf.size(); ++i) {
        if (!in_text) {
            if (buf[i] != 0) {
                start = i;
                in_text = true;
            }
        } else if (buf[i] == 0) {
            strs.emplace(reinterpret_cast<const char *>(buf.data() + start), i - start);
            in_text = false;
        }
    }
    // A last text without its terminating zero is dropped.
    model.texts.assign(strs.begin(), strs.end());
    return model;
}

Status Versions::gather() {
    Expected<VersionsModel> gathered = gather_versions(file, {}, diagnostics);
    if (!gathered)
        return gathered.error();
    m = std::move(*gathered);
    return {};
}

Status Versions::dump_text() const {
    const std::vector<std::string> &strs = m.texts;
    if (strs.empty()) {
        printf("No versions information available in the specified elf file\n");
        return {};
    }
    printf("Versions:\n");
    for (const std::string &s : strs)
        printf("* %s\n", s.c_str());
    return {};
}

json::Object::Member Versions::dump_json() const {
    json::Array texts;
    for (const std::string &s : m.texts)
        texts.insert(json::String(s));
    return json::Object::Member("versions", std::move(texts));
}

} // namespace sextant
