/*
 * Near compares two vectors or matrices element by element and returns an assertion result whose
 * failure message shows both values through ToText, for use inside EXPECT_TRUE or ASSERT_TRUE.
 */
#pragma once
// Element-wise comparison of glm values for tests.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace VelmoraTest {

inline std::string ToText(const glm::vec3& v) {
  std::ostringstream s;
  s << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return s.str();
}

inline std::string ToText(const glm::mat4& m) {
  std::ostringstream s;
  for (int r = 0; r < 4; ++r) {
    s << "\n  [";
    // glm indexes the column first, so m[c][r] with rows in the outer loop prints the matrix as it
    // is written on paper.
    for (int c = 0; c < 4; ++c) s << (c ? ", " : "") << m[c][r];
    s << "]";
  }
  return s.str();
}

inline ::testing::AssertionResult Near(const glm::vec3& actual, const glm::vec3& expected,
                                       float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) {
    // The negated comparison also fails on NaN, which a plain "greater than" would let through. A
    // difference equal to the tolerance passes.
    if (!(std::fabs(actual[i] - expected[i]) <= tolerance)) {
      return ::testing::AssertionFailure()
             << ToText(actual) << " differs from " << ToText(expected);
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Near(const glm::mat4& actual, const glm::mat4& expected,
                                       float tolerance = 1e-5f) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!(std::fabs(actual[c][r] - expected[c][r]) <= tolerance)) {
        return ::testing::AssertionFailure()
               << "column " << c << " row " << r << ":" << ToText(actual) << "\ndiffers from"
               << ToText(expected);
      }
  return ::testing::AssertionSuccess();
}

}  // namespace VelmoraTest
