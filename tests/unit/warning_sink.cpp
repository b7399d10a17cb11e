// Library code hands its warnings to the program's sink; the unit tests run
// it under one in sextant's frame, as sextant's main installs it, so that a
// test can read the warnings on standard error.  A test that needs another
// frame installs its own.
#include <gtest/gtest.h>

#include "base/diagnostics.h"

namespace sextant {

namespace {

class SextantSink : public testing::Environment {
  public:
    void SetUp() override { sink.install(); }

  private:
    Diagnostics sink{"sextant", Diagnostics::as_written};
};

[[maybe_unused]] testing::Environment *const sextant_sink =
    testing::AddGlobalTestEnvironment(new SextantSink);

} // namespace

} // namespace sextant
