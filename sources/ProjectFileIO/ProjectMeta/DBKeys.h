#pragma once
// Key grammar of the project metadata database.
//
//   E::K         a key K of experiment E            ("%s::%s")
//   E::          every key of experiment E          ("%s::")
//   ::dirs::E    registry entry: experiment E exists ("::dirs::%s")
//   currentExp   the experiment made current last
//
// Composed keys live in a fixed 1024-byte buffer (at most 1023 bytes, no
// allocation). A key that does not fit is refused, never cut: two long keys
// cut at the same length would silently share one entry.
//
// An experiment name is both a key scope and a folder name (the mesh folder
// and mask files of the experiment), so it is checked before it is used
// anywhere: a name holding ':' could forge another experiment's scope ("a::b"
// lies inside "a::"), and a name holding a separator or ".." could reach a
// folder outside the project.

#include <cstddef>
#include <string>
#include <string_view>

namespace ProjectIO {

// The experiment every opened database has.
inline constexpr const char* kDefaultExperiment = "default";
// Stored name of the experiment made current last.
inline constexpr const char* kCurrentExperimentKey = "currentExp";
// Prefix of the experiment registry.
inline constexpr const char* kExperimentRegistryPrefix = "::dirs::";

// True when the name may be used as an experiment: not empty, not "." or
// "..", at most kMaxExperimentNameBytes bytes, and free of ':', '/', '\\' and
// control characters. Otherwise false, with the reason in *reason when given.
inline constexpr size_t kMaxExperimentNameBytes = 255;
bool CheckExperimentName(std::string_view name, std::string* reason = nullptr);

// A key composed in a fixed buffer. Ok() is false when the composition did
// not fit in kMaxKeyBytes; such a key must not be used.
class ComposedKey {
 public:
  static constexpr size_t kBufferBytes = 1024;
  static constexpr size_t kMaxKeyBytes = kBufferBytes - 1;

  ComposedKey() { m_buffer[0] = '\0'; }
  // "%s::%s": key of the given experiment.
  static ComposedKey Scoped(std::string_view experiment, std::string_view key);
  // "%s::": every key of the experiment.
  static ComposedKey ScopePrefix(std::string_view experiment);
  // "::dirs::%s": registry entry of the experiment.
  static ComposedKey Registry(std::string_view experiment);

  bool Ok() const { return m_ok; }
  const char* c_str() const { return m_buffer; }
  std::string_view View() const { return {m_buffer, m_size}; }
  size_t Size() const { return m_size; }

 private:
  // Appends the parts; a result longer than kMaxKeyBytes leaves Ok() false.
  void Append(std::string_view part);

  char m_buffer[kBufferBytes];
  size_t m_size = 0;
  bool m_ok = true;
};

// Printable form of a key or name for log lines: control bytes escaped,
// cut after 200 bytes.
std::string PrintableKey(std::string_view key);

// Length of a NUL-terminated key argument (0 for null).
inline std::string_view KeyView(const char* key) {
  return key ? std::string_view(key) : std::string_view();
}

}  // namespace ProjectIO
