/*
 * Moves settings between XML text and the typed tables. Reading parses the file's text with
 * pugixml and hands each element to Apply, which picks a table by keyword and stores through
 * Assign, the same path the typed setters take. Lookups go through Find, under the mutex Assign
 * uses. Serialise copies the tables into an XML document under that mutex, and Save writes the
 * finished text with one call.
 */
#include "ConfigSettings/VariableConfigurations.h"

#include <xxhash.h>

#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBParameterReader.h"

namespace {

// The caller must hold m_mutex, since both maps are used here. Assign fills value and name under
// one lock, so names[key] finds the entry instead of inserting an empty one.
template <typename T>
void AppendTable(pugi::xml_node config, const char* keyword, const std::map<uint32_t, T>& table,
                 std::map<uint32_t, std::string>& names) {
  for (const auto& [key, value] : table) {
    pugi::xml_node node = config.append_child(keyword);
    node.append_attribute("name") = names[key].c_str();
    std::string text;
    // Strings go in as they are, and pugixml escapes them on saving. Other types use
    // ParameterValue, the class Apply parses them with, so both directions share one text form.
    if constexpr (std::is_same_v<T, std::string>) {
      text = value;
    } else {
      text = SB::ParameterValue(value).Text();
    }
    node.append_attribute("value") = text.c_str();
  }
}

// The whole content of a file; false when it cannot be read.
bool ReadWhole(const SB::FileHandle& file, std::string& text) {
  const size_t size = file.GetSize();
  text.assign(size, '\0');
  size_t got = 0;
  file.Read(text.data(), size, &got);
  // Cuts the zero padding after a short read: with size 100 and 60 bytes delivered, text keeps 60
  // characters and the answer is false.
  text.resize(got);
  return got == size;
}

}  // namespace

// A null name hashes zero bytes, so it shares its key with the empty name; Assign remembers it as
// empty too.
uint32_t VariableConfigurations::Key(const char* name) {
  return XXH32(name, name ? std::strlen(name) : 0, kKeySeed);
}

// A missing key leaves value untouched, so the caller's initial value survives. The copy is made
// under the lock because a concurrent Assign may overwrite the entry.
template <typename T>
bool VariableConfigurations::Find(const std::map<uint32_t, T>& table, const char* name,
                                  T& value) const {
  const uint32_t key = Key(name);
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = table.find(key);
  if (found == table.end()) return false;
  value = found->second;
  return true;
}

// Value and name change under one lock, so Serialise cannot meet a value whose name is still
// absent. Variables of different types with the same name share one entry in m_names.
template <typename T>
void VariableConfigurations::Assign(std::map<uint32_t, T>& table, const char* name,
                                    const T& value) {
  const uint32_t key = Key(name);
  std::lock_guard<std::mutex> lock(m_mutex);
  table[key] = value;
  // Remember the name, so a variable made by a setter is saved with it.
  m_names[key] = name ? name : "";
}

bool VariableConfigurations::GetBool(const char* n, bool& v) const { return Find(m_bools, n, v); }
bool VariableConfigurations::GetInt(const char* n, int& v) const { return Find(m_ints, n, v); }
bool VariableConfigurations::GetFloat(const char* n, float& v) const {
  return Find(m_floats, n, v);
}
bool VariableConfigurations::GetVec2(const char* n, glm::vec2& v) const {
  return Find(m_vec2s, n, v);
}
bool VariableConfigurations::GetVec3(const char* n, glm::vec3& v) const {
  return Find(m_vec3s, n, v);
}
bool VariableConfigurations::GetString(const char* n, std::string& v) const {
  return Find(m_strings, n, v);
}

void VariableConfigurations::SetBool(const char* n, bool v) { Assign(m_bools, n, v); }
void VariableConfigurations::SetInt(const char* n, int v) { Assign(m_ints, n, v); }
void VariableConfigurations::SetFloat(const char* n, float v) { Assign(m_floats, n, v); }
void VariableConfigurations::SetVec2(const char* n, const glm::vec2& v) { Assign(m_vec2s, n, v); }
void VariableConfigurations::SetVec3(const char* n, const glm::vec3& v) { Assign(m_vec3s, n, v); }
void VariableConfigurations::SetString(const char* n, const std::string& v) {
  Assign(m_strings, n, v);
}

// Keywords match exactly, case included: "int" stores into m_ints, while "Int" returns false and
// stores nothing.
bool VariableConfigurations::Apply(const char* keyword, const char* name, const char* text) {
  const SB::ParameterValue value{std::string(text)};
  if (std::strcmp(keyword, "bool") == 0) {
    bool v = false;
    value.GetBool(v);
    Assign(m_bools, name, v);
  } else if (std::strcmp(keyword, "int") == 0) {
    int v = 0;
    value.GetInt(v);
    Assign(m_ints, name, v);
  } else if (std::strcmp(keyword, "float") == 0) {
    float v = 0;
    value.GetFloat(v);
    Assign(m_floats, name, v);
  } else if (std::strcmp(keyword, "vec2") == 0) {
    glm::vec2 v;
    value.GetVec2(v);
    Assign(m_vec2s, name, v);
  } else if (std::strcmp(keyword, "vec3") == 0) {
    glm::vec3 v;
    value.GetVec3(v);
    Assign(m_vec3s, name, v);
  } else if (std::strcmp(keyword, "vec4") == 0) {
    glm::vec4 v;
    value.GetVec4(v);
    Assign(m_vec4s, name, v);
  } else if (std::strcmp(keyword, "quat") == 0) {
    glm::quat v;
    value.GetQuat(v);
    Assign(m_quats, name, v);
  } else if (std::strcmp(keyword, "mat3") == 0) {
    glm::mat3 v;
    value.GetMat3(v);
    Assign(m_mat3s, name, v);
  } else if (std::strcmp(keyword, "mat4") == 0) {
    glm::mat4 v;
    value.GetMat4(v);
    Assign(m_mat4s, name, v);
  } else if (std::strcmp(keyword, "string") == 0) {
    Assign(m_strings, name, std::string(text));
  } else {
    return false;
  }
  return true;
}

bool VariableConfigurations::Load(SB::FileHandle file) {
  if (!file.Valid()) return true;
  std::string text;
  ReadWhole(file, text);
  pugi::xml_document document;
  const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
  if (!result) {
    Print(LOG_WARNING, "Settings file %s could not be read: %s at byte %lld",
          file.GetPath().string().c_str(), result.description(),
          static_cast<long long>(result.offset));
  }
  // Runs after a parse error too, because pugixml keeps the nodes built before the fault. Without
  // a config element the range is empty. Each Assign locks separately, so another thread can see a
  // partly merged file.
  for (pugi::xml_node node : document.child("config").children()) {
    if (node.type() != pugi::node_element) continue;
    // pugixml returns an empty string, not null, for a missing attribute, so Apply always gets
    // valid pointers.
    Apply(node.name(), node.attribute("name").value(), node.attribute("value").value());
  }
  return static_cast<bool>(result);
}

void VariableConfigurations::ResetVariable(SB::FileHandle file, const char* name) {
  if (!file.Valid() || !name) return;
  std::string text;
  ReadWhole(file, text);
  pugi::xml_document document;
  document.load_buffer(text.data(), text.size());
  for (pugi::xml_node node : document.child("config").children()) {
    if (node.type() != pugi::node_element) continue;
    // Names are compared as text, and the first match ends the search. For two int elements of one
    // name with values 1 and 2, this stores 1, whereas Load ends with 2. Without a match the
    // tables stay unchanged.
    if (std::strcmp(node.attribute("name").value(), name) != 0) continue;
    Apply(node.name(), name, node.attribute("value").value());
    return;
  }
}

std::string VariableConfigurations::Serialise() {
  pugi::xml_document document;
  // The declaration must precede config, as XML allows it only at the start. pugixml adds its own
  // only when the document has none.
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  pugi::xml_node config = document.append_child("config");
  {
    // One snapshot of all tables, consistent with concurrent setters.
    std::lock_guard<std::mutex> lock(m_mutex);
    AppendTable(config, "bool", m_bools, m_names);
    AppendTable(config, "int", m_ints, m_names);
    AppendTable(config, "float", m_floats, m_names);
    AppendTable(config, "vec2", m_vec2s, m_names);
    AppendTable(config, "vec3", m_vec3s, m_names);
    AppendTable(config, "vec4", m_vec4s, m_names);
    AppendTable(config, "quat", m_quats, m_names);
    AppendTable(config, "mat3", m_mat3s, m_names);
    AppendTable(config, "mat4", m_mat4s, m_names);
    AppendTable(config, "string", m_strings, m_names);
  }
  // pugixml delivers the output in chunks, so each write appends.
  struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override {
      text.append(static_cast<const char*>(data), size);
    }
  } writer;
  document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
  return writer.text;
}

bool VariableConfigurations::Save(SB::FileHandle file) {
  if (!file.Valid()) return false;
  // The text is complete and m_mutex released before writing starts, so a slow disk does not hold
  // up getters or setters.
  const std::string text = Serialise();
  const bool written = file.Write(text.data(), text.size());
  file.Flush();
  return written;
}
