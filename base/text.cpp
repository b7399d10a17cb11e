// Text helpers: report banners, affixes, source paths.
#include "base/text.h"

#include <cstdio>

namespace sextant::common {

void print_region_banner(const std::string &name) {
    const std::string ruler(72, '-');
    printf("%s\nRegion: %s\n%s\n", ruler.c_str(), name.c_str(), ruler.c_str());
}

void print_command_banner(const std::string &name) {
    const std::string ruler(72, '=');
    printf("%s\n%s\n%s\n", ruler.c_str(), name.c_str(), ruler.c_str());
}

bool string_has_prefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool string_has_suffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string dirname(const std::string &path) {
    size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string canonise_abspath(const std::string &path) {
    // Windows drive path: case-insensitive, so fold case and separators.
    if (path.size() > 2 && path[1] == ':' && path[2] == '\\') {
        std::string out = path;
        for (char &c : out) {
            if (c == '/')
                c = '\\';
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // A drive letter before forward slashes (from a POSIX-style build of a
    // Windows path) is dropped.
    size_t p = path.find(":/");
    if (p != std::string::npos && path.find('/') >= p && path.find('\\') > p)
        return path.substr(p + 1);
    return path;
}

} // namespace sextant::common
