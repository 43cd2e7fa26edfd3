#pragma once
// The typed settings of a component in Toolchain.xml: `parameter` children
// with a name, a value text and a type ("int", "float", "string", "vec2",
// "vec3", "vec4", "quat", "mat3", "mat4"). Vectors, quaternions and
// matrices are read as white-space separated numbers (atof each); words
// beyond the needed count are ignored, and missing numbers are 0. A quat is
// written w first.

#include <map>
#include <memory>
#include <string>
#include <variant>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace pugi {
class xml_node;
}

class ToolParameter {
 public:
  using Value = std::variant<std::monostate, int, float, std::string, glm::vec2, glm::vec3,
                             glm::vec4, glm::quat, glm::mat3, glm::mat4>;

  ToolParameter() = default;
  ToolParameter(std::string name, std::string type, Value value)
      : m_name(std::move(name)), m_type(std::move(type)), m_value(std::move(value)) {}

  // True only for the shared empty parameter of a name that is absent.
  bool IsEmpty() const { return std::holds_alternative<std::monostate>(m_value); }
  const std::string& GetName() const { return m_name; }
  const std::string& GetType() const { return m_type; }
  const Value& GetValue() const { return m_value; }
  // The value when it is of that type, else the fallback.
  template <class T>
  T Get(const T& fallback = T()) const {
    const T* value = std::get_if<T>(&m_value);
    return value ? *value : fallback;
  }

 private:
  std::string m_name;
  std::string m_type;
  Value m_value;
};

using ToolParameterPtr = std::shared_ptr<ToolParameter>;
using ToolParameterMap = std::map<std::string, ToolParameterPtr>;

// Every `parameter` child in document order under its name (a later
// duplicate replaces the earlier one); an unknown type is stored as null.
ToolParameterMap ReadToolParameters(const pugi::xml_node& component);
// One `parameter` element; null for an unknown (or missing) type.
ToolParameterPtr ReadToolParameter(const pugi::xml_node& parameter);
// The parameter under that name (null when its type was unknown), or the
// shared empty parameter when the name is absent.
const ToolParameter* FindToolParameter(const ToolParameterMap& map, const std::string& name);
bool HasToolParameter(const ToolParameterMap& map, const std::string& name);
