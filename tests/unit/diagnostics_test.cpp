// The program's warning sink: library warnings reach it while it is
// installed, carry the program's name, and are said once per input.
#include "base/diagnostics.h"

#include <gtest/gtest.h>

namespace sextant {

namespace {

// Each test installs sinks of its own; the sink the test program runs under
// comes back afterwards, for the tests that read warnings through it.
class DiagnosticsTest : public testing::Test {
  protected:
    void SetUp() override { saved = Diagnostics::installed(); }
    void TearDown() override {
        if (saved)
            saved->install();
    }

  private:
    Diagnostics *saved = nullptr;
};

TEST_F(DiagnosticsTest, LibraryWarningsAreSaidOncePerInputWithTheProgramName) {
    Diagnostics d("sextant-diff");
    d.collect();
    d.install();
    d.begin_input();
    // What two gathers of one image meet twice, as memusage words it.
    errors::non_fatal("warning: symbol `%s' lies outside its section", "z");
    errors::non_fatal("warning: symbol `%s' lies outside its section", "z");
    errors::non_fatal("BFD: damaged %s", "line table"); // BFD's have no "warning: "
    d.warning("warning: symbol `z' lies outside its section");
    d.begin_input(); // the next file says it again
    errors::non_fatal("warning: symbol `%s' lies outside its section", "z");
    d.uninstall();
    EXPECT_EQ(Diagnostics::installed(), nullptr);
    const std::vector<std::string> want = {
        "sextant-diff: warning: symbol `z' lies outside its section",
        "sextant-diff: warning: BFD: damaged line table",
        "sextant-diff: warning: symbol `z' lies outside its section",
    };
    EXPECT_EQ(d.collected(), want);
}

TEST_F(DiagnosticsTest, SextantsFrameSaysEachWarningAsWordedEveryTime) {
    Diagnostics d("../bin/sextant", Diagnostics::as_written);
    d.collect();
    d.install();
    errors::non_fatal("Warning: duplicated symbol name `%s', ignoring duplicates", "x");
    errors::non_fatal("Warning: duplicated symbol name `%s', ignoring duplicates", "x");
    errors::non_fatal("%s: not a regular file", "lib.a(fifo)");
    d.uninstall();
    const std::vector<std::string> want = {
        "../bin/sextant: Warning: duplicated symbol name `x', ignoring duplicates",
        "../bin/sextant: Warning: duplicated symbol name `x', ignoring duplicates",
        "../bin/sextant: lib.a(fifo): not a regular file",
    };
    EXPECT_EQ(d.collected(), want);
}

TEST_F(DiagnosticsTest, ASinkRoutesOnlyWhileItLives) {
    {
        Diagnostics d("sextant-report");
        d.install();
        EXPECT_EQ(Diagnostics::installed(), &d);
    }
    EXPECT_EQ(Diagnostics::installed(), nullptr);
}

} // namespace

} // namespace sextant
