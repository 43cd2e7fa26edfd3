// Numbers as text in the C locale's form while the process runs in a
// decimal-comma locale (de_DE, built for the test).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "SBFramework/DecimalCommaLocale.h"
#include "SBFramework/SBNumberText.h"

namespace {

TEST(NumberText, ReadsAndWritesWithADecimalPointUnderADecimalCommaLocale) {
  VelmoraTest::DecimalCommaLocale comma;
  ASSERT_TRUE(comma.Active()) << "could not build a decimal-comma locale";
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5");  // the locale really is active

  struct Case {
    const char* text;
    double value;
    size_t read;  // characters that make the number
  };
  for (const Case& c : {Case{"0.5", 0.5, 3}, Case{"  -2.25e1x", -22.5, 9}, Case{"+.5,7", 0.5, 3},
                        Case{"0,5", 0.0, 1}, Case{"1e-3", 0.001, 4}, Case{"abc", 0.0, 0}}) {
    SCOPED_TRACE(c.text);
    char* end = nullptr;
    EXPECT_EQ(SB::TextToDouble(c.text, &end), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.read);
    EXPECT_EQ(SB::TextToFloat(c.text, &end), static_cast<float>(c.value));
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.read);
  }
  EXPECT_TRUE(std::isinf(SB::TextToFloat("-inf")));

  // std::stof's contract: the count read, and its two exceptions.
  size_t index = 0;
  EXPECT_EQ(SB::StringToFloat(" 10.125 rest", &index), 10.125f);
  EXPECT_EQ(index, 7u);
  EXPECT_THROW(SB::StringToFloat(""), std::invalid_argument);
  EXPECT_THROW(SB::StringToFloat("x1"), std::invalid_argument);
  EXPECT_THROW(SB::StringToFloat("1e40"), std::out_of_range);

  char text[64];
  EXPECT_EQ(SB::FormatNumbers(text, sizeof text, "%f %.3f %g|%d", 0.5, -2.25, 1e-5, 1234567), 29);
  EXPECT_STREQ(text, "0.500000 -2.250 1e-05|1234567");
  EXPECT_EQ(SB::FloatToString(0.5f), "0.500000");
  // The caller's own formatting keeps its locale.
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");
}

}  // namespace
