/*
 * Converts between typed values and their text form, independently of the process's locale.
 * Constructors write through FloatText and JoinFloats; the vector, quaternion and matrix getters
 * all read through ReadFloats, which fills every component it is asked for, so they need no error
 * path. Component order is fixed separately in each constructor and its getter, and the two must
 * agree or a value will not survive being written and read back.
 */
#include "SBFramework/SBParameterReader.h"

#include <locale.h>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBNumberText.h"

namespace SB {

namespace {

// The C locale, made once: numbers in parameter text always use its form,
// whatever locale the user's process runs in.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// printf "%f" of the value (as a double) in the C locale.
std::string FloatText(float value) {
  char buffer[400];  // "%f" of FLT_MAX needs 46 characters; doubles up to 316
  // to_chars ignores the locale and writes no terminating zero, so the string is built from the
  // end pointer it returns. Six decimals are kept: 0.5 becomes "0.500000", while 0.0000001 becomes
  // "0.000000" and reads back as 0.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                              std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "0.000000";
  return std::string(buffer, result.ptr);
}

float ParseFloat(const char* text) { return static_cast<float>(TextToDouble(text)); }

int ParseInt(const char* text) {
  // Reads the leading decimal digits and ignores the rest: "12.7" gives 12 and "abc" gives 0.
  // Where long is wider than int, the tests below clamp, so "3000000000" gives INT_MAX; where it
  // is not, strtol itself stops at the limits.
  long value = strtol_l(text, nullptr, 10, CLocale());
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The white space of the classic locale, where string-stream extraction splits.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string JoinFloats(const float* values, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += FloatText(values[i]);
  }
  return text;
}

}  // namespace

ParameterValue::ParameterValue(bool value) : m_string(value ? "True" : "False") {}

ParameterValue::ParameterValue(int value) : m_string(std::to_string(value)) {}

ParameterValue::ParameterValue(float value) : m_string(FloatText(value)) {}

ParameterValue::ParameterValue(const glm::vec2& value) {
  const float v[2] = {value.x, value.y};
  m_string = JoinFloats(v, 2);
}

ParameterValue::ParameterValue(const glm::vec3& value) {
  const float v[3] = {value.x, value.y, value.z};
  m_string = JoinFloats(v, 3);
}

ParameterValue::ParameterValue(const glm::vec4& value) {
  const float v[4] = {value.x, value.y, value.z, value.w};
  m_string = JoinFloats(v, 4);
}

ParameterValue::ParameterValue(const glm::quat& value) {
  // The order w, x, y, z is part of the stored form and must match GetQuat.
  const float v[4] = {value.w, value.x, value.y, value.z};
  m_string = JoinFloats(v, 4);
}

ParameterValue::ParameterValue(const glm::mat3& value) {
  float v[9];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) v[c * 3 + r] = value[c][r];
  m_string = JoinFloats(v, 9);
}

ParameterValue::ParameterValue(const glm::mat4& value) {
  float v[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) v[c * 4 + r] = value[c][r];
  m_string = JoinFloats(v, 16);
}

void ParameterValue::GetBool(bool& value) const {
  VLASSERT(false || strcmp(m_string.c_str(), "True") == 0 ||
               strcmp(m_string.c_str(), "False") == 0 || strcmp(m_string.c_str(), "0") == 0 ||
               strcmp(m_string.c_str(), "1") == 0,
           "Wrong string value for Bool variable. Got %s, expected \"True\" or \"False\"",
           m_string.c_str());
  // The comparison is exact: "true" in lower case or "True" with a space beside it reads as false.
  value = m_string == "True" || m_string == "1";
}

void ParameterValue::GetInt(int& value) const { value = ParseInt(m_string.c_str()); }

void ParameterValue::GetFloat(float& value) const { value = ParseFloat(m_string.c_str()); }

void ParameterValue::ReadFloats(float* out, int count) const {
  int index = 0;
  size_t pos = 0;
  const size_t size = m_string.size();
  // Each pass takes one token and one component, even when the token is no number: for four
  // floats, "1 x 3" gives 1, 0, 3, 0. Splitting is at white space only, so "1,5 2" has two tokens
  // and the first reads as 1.
  while (index < count) {
    while (pos < size && IsBlank(m_string[pos])) ++pos;
    if (pos >= size) break;
    size_t end = pos;
    while (end < size && !IsBlank(m_string[end])) ++end;
    out[index++] = ParseFloat(m_string.substr(pos, end - pos).c_str());
    pos = end;
  }
  // The callers pass uninitialized arrays, so the components without a token must be set here.
  for (; index < count; ++index) out[index] = 0.0f;
}

void ParameterValue::GetVec2(glm::vec2& value) const {
  float v[2];
  ReadFloats(v, 2);
  value = glm::vec2(v[0], v[1]);
}

void ParameterValue::GetVec3(glm::vec3& value) const {
  float v[3];
  ReadFloats(v, 3);
  value = glm::vec3(v[0], v[1], v[2]);
}

void ParameterValue::GetVec4(glm::vec4& value) const {
  float v[4];
  ReadFloats(v, 4);
  value = glm::vec4(v[0], v[1], v[2], v[3]);
}

void ParameterValue::GetQuat(glm::quat& value) const {
  float v[4];
  ReadFloats(v, 4);
  // Assigned by member name, so the result does not depend on the order in which glm stores a
  // quaternion.
  value.w = v[0];
  value.x = v[1];
  value.y = v[2];
  value.z = v[3];
}

void ParameterValue::GetMat3(glm::mat3& value) const {
  float v[9];
  ReadFloats(v, 9);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) value[c][r] = v[c * 3 + r];
}

void ParameterValue::GetMat4(glm::mat4& value) const {
  float v[16];
  ReadFloats(v, 16);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) value[c][r] = v[c * 4 + r];
}

void ParameterValue::GetString(std::string& value) const {
  if (&value != &m_string) value = m_string;
}

int ParameterValue::GetTokenCount() const {
  int count = 0;
  bool inToken = false;
  for (char c : m_string) {
    if (IsBlank(c)) {
      inToken = false;
    } else if (!inToken) {
      // A token is counted at its first character, so runs of blanks and blanks at either end add
      // nothing: " 1  2 " counts 2.
      inToken = true;
      ++count;
    }
  }
  return count;
}

}  // namespace SB
