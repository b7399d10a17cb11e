// Test fixtures for the DSP layer: a YAML description built into a temporary
// file with the fixture generator, opened with BFD the way the driver opens
// input (object format check, then the DSP recognition).
#pragma once

#ifdef SEXTANT_HAVE_ELFGEN

#include <bfd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "dsp/veltro_elf.h"
#include "tools/elfgen/elfgen.h"

namespace sextant::veltro_test {

struct BfdCloser {
    void operator()(bfd *b) const {
        veltro_release(b);
        bfd_close(b);
    }
};
using BfdPtr = std::unique_ptr<bfd, BfdCloser>;

// Writes the file described by `yaml` to a fresh temporary path. ctest runs
// each test in its own process, several at once, so the name carries the
// process id as well as a serial.
inline std::string build_file(const std::string &yaml) {
    static std::atomic<int> serial{0};
    elfgen::Bytes bytes;
    std::string error;
    EXPECT_TRUE(elfgen::build(yaml, bytes, error)) << error << "\n" << yaml;
    std::string path = testing::TempDir() + "veltro_fixture_" + std::to_string(getpid()) + "_" +
                       std::to_string(serial++);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline BfdPtr open_path(const std::string &path) {
    static bool once = (bfd_init(), true);
    (void)once;
    return BfdPtr(bfd_openr(path.c_str(), nullptr));
}

// True when the handle passes both checks the driver makes.
inline bool recognise(bfd *abfd) {
    char **matching = nullptr;
    bool object = bfd_check_format_matches(abfd, bfd_object, &matching);
    free(matching);
    return object && elf32_veltro_object_p(abfd);
}

// Opens the described file; the handle is recognised or the test fails.
inline BfdPtr open_dsp(const std::string &yaml) {
    BfdPtr b = open_path(build_file(yaml));
    EXPECT_TRUE(b && recognise(b.get())) << yaml;
    return b;
}

inline asection *section(bfd *abfd, const char *name) {
    asection *sec = bfd_get_section_by_name(abfd, name);
    EXPECT_NE(sec, nullptr) << name;
    return sec;
}

} // namespace sextant::veltro_test

#endif
