// BFD's own error and assertion messages, as the program prints them: in the
// program's frame, each text once, and no more than a bounded number.
#include <gtest/gtest.h>

#include <bfd.h>

#include <string>

#include "image/bfd_diagnostics.h"
#include "map/cli/errors.h"
#include "base/diagnostics.h"

namespace sextant {

namespace {

class BfdDiagnostics : public testing::Test {
  protected:
    void SetUp() override {
        bfd_init();
        saved_program_name = errors::program_name;
        errors::program_name = "../bin/sextant";
        saved_error = bfd_set_error_handler(nullptr);
        bfd_set_error_handler(saved_error);
        saved_assert = bfd_set_assert_handler(nullptr);
        bfd_set_assert_handler(saved_assert);
        install_bfd_diagnostics("../bin/sextant");
        reset_bfd_diagnostics();
        saved_sink = Diagnostics::installed();
        sink.install();
    }
    void TearDown() override {
        reset_bfd_diagnostics();
        bfd_set_error_handler(saved_error);
        bfd_set_assert_handler(saved_assert);
        errors::program_name = saved_program_name;
        // The tests after this one read warnings through the sink they had.
        sink.uninstall();
        if (saved_sink)
            saved_sink->install();
    }

    // sextant's own sink, as its main installs it.
    Diagnostics sink{"../bin/sextant", Diagnostics::as_written};
    std::string saved_program_name;
    Diagnostics *saved_sink = nullptr;
    bfd_error_handler_type saved_error = nullptr;
    bfd_assert_handler_type saved_assert = nullptr;
};

TEST_F(BfdDiagnostics, ErrorsInTheProgramsFrameOnceEach) {
    testing::internal::CaptureStderr();
    _bfd_error_handler("%s: invalid string offset %u", "a.o", 99u);
    _bfd_error_handler("%s: invalid string offset %u", "a.o", 99u);
    _bfd_error_handler("%s: invalid string offset %u", "a.o", 7u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "../bin/sextant: a.o: invalid string offset 99\n"
              "../bin/sextant: a.o: invalid string offset 7\n");
}

TEST_F(BfdDiagnostics, AssertionsInTheProgramsFrame) {
    // The handler BFD calls on a failed assertion, with BFD's own format.
    bfd_assert_handler_type handler = bfd_set_assert_handler(nullptr);
    bfd_set_assert_handler(handler);
    ASSERT_NE(handler, nullptr);
    testing::internal::CaptureStderr();
    handler("BFD %s assertion fail %s:%d", "(GNU Binutils) 2.40", "elf.c", 4321);
    handler("BFD %s assertion fail %s:%d", "(GNU Binutils) 2.40", "elf.c", 4321);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "../bin/sextant: BFD (GNU Binutils) 2.40 assertion fail elf.c:4321\n");
}

TEST_F(BfdDiagnostics, AFloodOfDistinctMessagesIsCut) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i)
        _bfd_error_handler("bad symbol %d", i);
    const std::string text = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 64u);
    EXPECT_NE(text.find("../bin/sextant: bad symbol 62\n"
                        "../bin/sextant: bad symbol 63 (further messages of the ELF reader "
                        "suppressed)\n"),
              std::string::npos);
    EXPECT_EQ(text.find("bad symbol 64"), std::string::npos);
}

} // namespace

} // namespace sextant
