// The skeleton test program's private home and settings.

#include <gtest/gtest.h>

#include "SWCTestSupport.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();
[[maybe_unused]] const auto* const g_settings =
    ::testing::AddGlobalTestEnvironment(new SWCTest::SettingsEnvironment);

}  // namespace
