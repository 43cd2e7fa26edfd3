// Linked into every test program. When a test suite's SetUpTestSuite fails,
// GoogleTest skips the suite's tests, and CTest (which treats "[  SKIPPED ]"
// as a skip) would report a broken fixture as skipped tests, never as a
// failure. Each such test fails instead, naming the cause.
#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailures : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE() << "the set-up of test suite " << test.test_suite_name()
                    << " failed (see its messages above), so " << test.name() << " could not run";
  }
};

[[maybe_unused]] const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailures);
  return true;
}();

}  // namespace
