/*
 * Checks that a packed ARGB integer becomes RGBA hex text, and what the build numbers and the swap
 * interval report before anything has been read.
 */
#include "Application/AppUtils.h"

#include <gtest/gtest.h>

#include "Application/vlApplication.h"

namespace {

struct ColourCase {
  uint32_t argb;
  const char* rgba;
};

class ArgbToRgba : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ArgbToRgba, WritesRedGreenBlueAlpha) {
  EXPECT_EQ(argbInt2rgbaHexStr(static_cast<int>(GetParam().argb)), GetParam().rgba);
}

// The alpha byte moves from the front to the back: 0x01020304 has alpha 01 and colour 020304, so
// the text is 02030401. Letters are lower case and leading zeros stay.
INSTANTIATE_TEST_SUITE_P(App, ArgbToRgba,
                         ::testing::Values(ColourCase{0x80FF1000u, "ff100080"},
                                           ColourCase{0x00000000u, "00000000"},
                                           ColourCase{0xFFFFFFFFu, "ffffffff"},
                                           ColourCase{0x01020304u, "02030401"},
                                           ColourCase{0x0A0B0C0Du, "0b0c0d0a"}));

TEST(App, BuildNumbers) {
  EXPECT_EQ(GetBuildNumber(), -1);  // the exported C function, whatever was read
  vlApplication app;
  EXPECT_EQ(app.GetBuildNumber(), "");  // nothing read yet
  EXPECT_EQ(vlApplication::BuildNumberValue("local"), 0);
  // Digits count up to the first other character.
  EXPECT_EQ(vlApplication::BuildNumberValue("1234abc"), 1234);
  EXPECT_EQ(vlApplication::BuildNumberValue(""), 0);
  EXPECT_EQ(app.GetSwapInterval(), 1);
}

}  // namespace
