#pragma once
// The named transfer functions of the editor's preset page: the user's file
// (rewritten by every save) and the factory file it starts as a copy of.
//
// A user's file is never lost to a save: a file that does not parse (or is
// not an object of presets, or is too large to be one) is kept, said once
// with the file and the reason, and saving refuses rather than replace it.
// A save writes a temporary file beside the user's file and renames it over
// the old one, so a failed write leaves the old file as it was.
//
// Numbers may be stored as JSON numbers or as numeric strings ("0.5"); a
// field that is neither skips its preset, with one warning naming the file
// and the preset.
//
// No GL and no engine: the parser is also the fuzz target's.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>
#include <glm/vec3.hpp>

struct TransferFunctionPreset {
  std::vector<std::pair<float, glm::vec3>> colors;  // position, linear RGB
  std::vector<std::pair<float, float>> opacities;   // position, opacity
};

class TransferFunctionPresets {
 public:
  // A larger file is no preset file: it is kept and not read.
  static constexpr std::size_t kMaxFileBytes = 4u << 20;

  // Parses the text of a preset file into `out` (an object of presets).
  // False, with the reason in `error`, for text that is not such an object.
  static bool Parse(const std::string& text, Json::Value& out, std::string& error);
  // One preset of a parsed file. False (with the reason) when a field is
  // missing its number or is not a number; `out` is then unchanged. A
  // missing name or missing lists give an empty preset.
  static bool Convert(const Json::Value& presets, const std::string& name,
                      TransferFunctionPreset& out, std::string& error);
  // The JSON object a preset is stored as.
  static Json::Value ToJson(const TransferFunctionPreset& preset);
  // The tab-indented text of a whole file (members in ascending order).
  static std::string Write(const Json::Value& presets);

  // The text of the factory file (it may live in a resource archive); false
  // with the reason when it cannot be read.
  using DefaultsReader = std::function<bool(std::string& text, std::string& error)>;

  // Reads the user's file, first writing the defaults there when it does
  // not exist. False when there is no usable user file (messages logged);
  // the list is then empty (or the factory presets, when only the copy
  // failed).
  bool Load(const std::filesystem::path& userFile, const std::filesystem::path& defaultsFile);
  bool Load(const std::filesystem::path& userFile, DefaultsReader defaults,
            const std::string& defaultsName);
  // The preset of that name, from the loaded file or from the defaults
  // (read anew). False, warned once per file and preset, when a field is
  // not a number.
  bool Read(const std::string& name, bool fromDefaults, TransferFunctionPreset& out);
  // Stores the preset under the name and rewrites the user's file. False,
  // with the reason in `error` and the list and the file unchanged, when
  // the file is kept damaged or cannot be written.
  bool Save(const std::string& name, const TransferFunctionPreset& preset, std::string& error);

  // Member names in ascending order.
  std::vector<std::string> Names() const;
  std::size_t Count() const { return m_presets.getMemberNames().size(); }
  const Json::Value& GetPresets() const { return m_presets; }
  // The user's file did not parse and is kept as it is.
  bool IsDamaged() const { return m_damaged; }
  const std::string& GetLoadError() const { return m_loadError; }

 private:
  static bool ReadFile(const std::filesystem::path& file, std::string& text, std::string& error);

  Json::Value m_presets{Json::objectValue};
  std::filesystem::path m_userFile;
  DefaultsReader m_defaults;
  std::string m_defaultsName;
  bool m_damaged = false;
  std::string m_loadError;
  // "file\npreset" of the presets already warned about.
  std::vector<std::string> m_warned;
};
