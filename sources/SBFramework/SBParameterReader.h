#pragma once
// Typed parameter values as text.
//
// Settings files, render schemes, material and shader parameters and narration
// records keep bool, int, float, glm vector, quaternion and matrix values as
// text; ParameterValue is the one place that turns such text into values and
// back, so every file writes and reads parameters the same way.
//
// Text forms: bool "True"/"False"; int as decimal digits; float as printf "%f"
// (six decimals); vectors as their components separated by one space;
// quaternions w first, then x, y, z; matrices column-major (column 0 top to
// bottom first). Reading splits at any run of white space and ignores tokens
// beyond those a type needs; a component with no token reads as 0.
//
// Numbers are always written and read in the C locale's form (decimal point),
// whatever the process's locale, so files stay readable everywhere.
//
// A value is used by one thread at a time. Only GetBool reports anything (an
// assertion report for text that is no bool); numbers never fail and
// unreadable text reads as 0.

#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace SB {

class ParameterValue {
 public:
  ParameterValue() = default;
  // Holds the text unchanged.
  explicit ParameterValue(const std::string& text) : m_string(text) {}
  explicit ParameterValue(const char* text) : m_string(text ? text : "") {}
  // Hold the text written for the value's type.
  explicit ParameterValue(bool value);
  explicit ParameterValue(int value);
  explicit ParameterValue(float value);
  explicit ParameterValue(const glm::vec2& value);
  explicit ParameterValue(const glm::vec3& value);
  explicit ParameterValue(const glm::vec4& value);
  explicit ParameterValue(const glm::quat& value);
  explicit ParameterValue(const glm::mat3& value);
  explicit ParameterValue(const glm::mat4& value);

  // Exactly "True" or "1" is true. Any text other than "True", "False", "0"
  // and "1" raises the assertion report and reads as false.
  void GetBool(bool& value) const;
  // atoi in the C locale; values outside the int range are clamped.
  void GetInt(int& value) const;
  // atof in the C locale, narrowed to float.
  void GetFloat(float& value) const;
  void GetVec2(glm::vec2& value) const;
  void GetVec3(glm::vec3& value) const;
  void GetVec4(glm::vec4& value) const;
  // Token 0 is w, tokens 1 to 3 are x, y, z.
  void GetQuat(glm::quat& value) const;
  // Token i is element i in column-major order.
  void GetMat3(glm::mat3& value) const;
  void GetMat4(glm::mat4& value) const;
  // Copies the text (nothing happens when value is the text itself).
  void GetString(std::string& value) const;

  // Number of white-space-separated tokens; 0 for empty or blank text.
  int GetTokenCount() const;

  const std::string& Text() const { return m_string; }

 private:
  // Reads up to count floats from the tokens into out; missing ones are 0.
  void ReadFloats(float* out, int count) const;

  std::string m_string;
};

}  // namespace SB
