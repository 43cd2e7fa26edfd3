#pragma once
// One file-backed set of typed settings ("variables"), looked up by name.
//
// Ten typed tables (bool, int, float, vec2, vec3, vec4, quat, mat3, mat4,
// string), each ordered by the 32-bit key of a name: XXH32 of the name's bytes
// with seed 0x1234567. The types are separate name spaces. A names table
// remembers the name of every key read from a file or set by name, so that a
// saved file names every variable.
//
// File format (all settings files): <config> with one empty child per
// variable, the element named by the type keyword, attributes "name" and
// "value"; values as SB::ParameterValue text (C-locale numbers). Written type
// by type in the order above, each type in ascending key order.
//
// Threads: every operation may be called from any thread; one mutex guards
// the tables, held only for lookups, assignments and the snapshot a save
// takes (so a save is consistent with concurrent setters).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

class VariableConfigurations {
 public:
  // The key of a name: XXH32 of its bytes, seed kKeySeed.
  static constexpr uint32_t kKeySeed = 0x1234567;
  static uint32_t Key(const char* name);

  // Typed lookups: true and the value when the variable exists.
  bool GetBool(const char* name, bool& value) const;
  bool GetInt(const char* name, int& value) const;
  bool GetFloat(const char* name, float& value) const;
  bool GetVec2(const char* name, glm::vec2& value) const;
  bool GetVec3(const char* name, glm::vec3& value) const;
  bool GetString(const char* name, std::string& value) const;

  // Typed sets: insert or overwrite, and remember the name.
  void SetBool(const char* name, bool value);
  void SetInt(const char* name, int value);
  void SetFloat(const char* name, float value);
  void SetVec2(const char* name, const glm::vec2& value);
  void SetVec3(const char* name, const glm::vec3& value);
  void SetString(const char* name, const std::string& value);

  // Merges a settings file into the tables (the file's values win). Elements
  // of other names are skipped. False when the text is not well-formed XML
  // (a warning names the file and the parser's complaint; whatever the parser
  // delivered before the fault is still loaded). Nothing happens, and the
  // answer is true, for a handle that is not valid.
  bool Load(SB::FileHandle file);
  // Reads only the first element of the file whose "name" is name (by its own
  // keyword) into the tables. Nothing happens for an invalid handle.
  void ResetVariable(SB::FileHandle file, const char* name);
  // Writes every table to the file. False when a write failed; nothing
  // happens (false) for an invalid handle.
  bool Save(SB::FileHandle file);
  // The text Save writes.
  std::string Serialise();

 private:
  template <typename T>
  bool Find(const std::map<uint32_t, T>& table, const char* name, T& value) const;
  template <typename T>
  void Assign(std::map<uint32_t, T>& table, const char* name, const T& value);
  // Stores one element of a settings file; false for an unknown keyword.
  bool Apply(const char* keyword, const char* name, const char* value);

  mutable std::mutex m_mutex;  // guards every table below
  std::map<uint32_t, bool> m_bools;
  std::map<uint32_t, int> m_ints;
  std::map<uint32_t, float> m_floats;
  std::map<uint32_t, glm::vec2> m_vec2s;
  std::map<uint32_t, glm::vec3> m_vec3s;
  std::map<uint32_t, glm::vec4> m_vec4s;
  std::map<uint32_t, glm::quat> m_quats;
  std::map<uint32_t, glm::mat3> m_mat3s;
  std::map<uint32_t, glm::mat4> m_mat4s;
  std::map<uint32_t, std::string> m_strings;
  std::map<uint32_t, std::string> m_names;
};
