/*
 * Checks experiment names, composes the scoped keys of the database in a fixed buffer and makes
 * keys printable for the log. The three factories build a key by appending parts in order, and one
 * part that does not fit marks the whole key as failed. Callers therefore test Ok() once, after
 * composing, instead of after each part.
 */
#include "ProjectFileIO/ProjectMeta/DBKeys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ProjectIO {

bool CheckExperimentName(std::string_view name, std::string* reason) {
  auto refuse = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (name.empty()) return refuse("the name is empty");
  if (name == "." || name == "..") return refuse("the name is a relative folder reference");
  if (name.size() > kMaxExperimentNameBytes) return refuse("the name is longer than 255 bytes");
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ':') return refuse("the name contains ':', the key scope separator");
    if (c == '/' || c == '\\') return refuse("the name contains a path separator");
    if (byte < 0x20 || byte == 0x7F) return refuse("the name contains a control character");
  }
  return true;
}

std::string PrintableKey(std::string_view key) {
  constexpr size_t kShown = 200;
  std::string text;
  text.reserve(std::min(key.size(), kShown) + 8);
  for (size_t i = 0; i < key.size() && i < kShown; ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    if (byte < 0x20 || byte == 0x7F) {
      // Four characters and the terminating NUL: a line feed becomes \x0A.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += key[i];
    }
  }
  if (key.size() > kShown) text += "...";
  return text;
}

void ComposedKey::Append(std::string_view part) {
  // After a failure later parts are ignored too; otherwise a short last part could still fit and
  // leave a key with its middle missing.
  if (!m_ok) return;
  // m_size never exceeds kMaxKeyBytes, so the subtraction cannot wrap, while a sum with a huge
  // part size could. At 1000 bytes, a part of 23 still fits and one of 24 is refused.
  if (part.size() > kMaxKeyBytes - m_size) {
    m_ok = false;
    return;
  }
  std::memcpy(m_buffer + m_size, part.data(), part.size());
  m_size += part.size();
  m_buffer[m_size] = '\0';
}

ComposedKey ComposedKey::Scoped(std::string_view experiment, std::string_view key) {
  ComposedKey composed;
  composed.Append(experiment);
  composed.Append("::");
  composed.Append(key);
  return composed;
}

ComposedKey ComposedKey::ScopePrefix(std::string_view experiment) {
  ComposedKey composed;
  composed.Append(experiment);
  composed.Append("::");
  return composed;
}

ComposedKey ComposedKey::Registry(std::string_view experiment) {
  ComposedKey composed;
  composed.Append(kExperimentRegistryPrefix);
  composed.Append(experiment);
  return composed;
}

}  // namespace ProjectIO
