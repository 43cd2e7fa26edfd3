/*
 * Keeps named colour and opacity presets as one JSON object in memory, backed by a user file that
 * starts as a copy of the defaults. Load must run first: it sets the paths, fills the object and
 * decides whether saving is allowed. Read and Names then work from memory, and Save writes the
 * whole object back to disk before memory takes the change. Parse checks only the size and the
 * outer shape of a text. The fields of a preset are checked by Convert when that preset is read,
 * so one bad preset does not spoil the others.
 */
#include "MenuStates/TransferFunctionPresets.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include <json/reader.h>
#include <json/writer.h>

#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

// A field read as the C library's string-to-float reads its text: numbers
// and numeric strings alike. Anything else, and numbers beyond a float, are
// no number.
bool FieldNumber(const Json::Value& v, float& out) {
  if (v.isNumeric() && !v.isBool()) {
    const double d = v.asDouble();
    // Converting a double outside a float's range is undefined, so the limit sits just below the
    // largest float and is tested before the cast.
    if (!std::isfinite(d) || std::fabs(d) > 3.4e38) return false;
    out = static_cast<float>(d);
    return true;
  }
  if (!v.isString()) return false;
  const std::string text = v.asString();
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtof sets errno only on failure, so an ERANGE left by an earlier call would reject a good
  // number here.
  errno = 0;
  const float f = std::strtof(begin, &end);
  // Blanks after the number are what a hand-edited file may have.
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // "0.5 " passes, "0.5x" stops at the x and fails, "1e50" fails through ERANGE, and "inf" or
  // "nan" fails the finite test.
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(f)) return false;
  out = f;
  return true;
}

// A float as the shortest decimal that reads back as the same float, so a
// saved 0.8 is 0.8 in the file and not the double nearest the float.
Json::Value FloatNumber(float f) {
  char text[32];
  // Nine significant digits identify any finite float, so the loop ends with an exact text. 0.8f
  // already matches at six digits, while the float nearest 1/3 needs eight: 0.33333334.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(f));
    if (std::strtof(text, nullptr) == f) break;
  }
  return Json::Value(std::strtod(text, nullptr));
}

}  // namespace

bool TransferFunctionPresets::Parse(const std::string& text, Json::Value& out, std::string& error) {
  // ReadFile has the same limit, but text from a caller's DefaultsReader may arrive without
  // passing through it.
  if (text.size() > kMaxFileBytes) {
    error = "the file holds " + std::to_string(text.size()) +
            " bytes, more than a preset file may (" + std::to_string(kMaxFileBytes) + ")";
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Deeply nested input must not exhaust the stack.
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception& e) {
    // The reader throws for nesting beyond its stack limit.
    errors = e.what();
  }
  if (!parsed) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    error = errors.empty() ? std::string("it is not JSON") : errors;
    return false;
  }
  // Convert, Save and Names index the result by name, which JsonCpp permits on an object but not
  // on a list or a plain number.
  if (!value.isObject()) {
    error = "it is not an object of named presets";
    return false;
  }
  out = std::move(value);
  return true;
}

// A name that is absent counts as success and gives an empty preset; false is kept for a preset
// that exists but is malformed. On failure out is left untouched, because the result is built in a
// local.
bool TransferFunctionPresets::Convert(const Json::Value& presets, const std::string& name,
                                      TransferFunctionPreset& out, std::string& error) {
  TransferFunctionPreset result;
  if (!presets.isObject() || !presets.isMember(name)) {
    out = result;
    return true;
  }
  const Json::Value& preset = presets[name];
  if (!preset.isObject()) {
    error = "it is not an object";
    return false;
  }
  // The const lookup returns null for a missing member and inserts nothing, so a preset without
  // "colors" simply has no stops.
  const Json::Value& colors = preset["colors"];
  if (!colors.isNull() && !colors.isArray()) {
    error = "\"colors\" is not a list";
    return false;
  }
  for (Json::ArrayIndex i = 0; colors.isArray() && i < colors.size(); ++i) {
    const Json::Value& e = colors[i];
    const Json::Value& color = e.isObject() ? e["color"] : Json::Value::null;
    float step = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
    // The object test comes first because the field lookups need an object. Entries after the
    // third, such as an alpha, are ignored. One bad stop rejects the whole preset; stops keep the
    // file's order and are neither sorted nor clamped.
    if (!e.isObject() || !FieldNumber(e["step"], step) || !color.isArray() || color.size() < 3 ||
        !FieldNumber(color[0], r) || !FieldNumber(color[1], g) || !FieldNumber(color[2], b)) {
      error = "colour stop " + std::to_string(i) + " has a field that is not a number";
      return false;
    }
    result.colors.emplace_back(step, glm::vec3(r, g, b));
  }
  const Json::Value& opacity = preset["opacity"];
  if (!opacity.isNull() && !opacity.isArray()) {
    error = "\"opacity\" is not a list";
    return false;
  }
  for (Json::ArrayIndex i = 0; opacity.isArray() && i < opacity.size(); ++i) {
    const Json::Value& e = opacity[i];
    float step = 0.0f, value = 0.0f;
    if (!e.isObject() || !FieldNumber(e["step"], step) || !FieldNumber(e["value"], value)) {
      error = "opacity anchor " + std::to_string(i) + " has a field that is not a number";
      return false;
    }
    result.opacities.emplace_back(step, value);
  }
  out = std::move(result);
  return true;
}

// The member names must match those Convert looks up. An empty preset still gets both lists, each
// with no entries.
Json::Value TransferFunctionPresets::ToJson(const TransferFunctionPreset& preset) {
  Json::Value value(Json::objectValue);
  Json::Value colors(Json::arrayValue);
  for (const auto& [step, rgb] : preset.colors) {
    Json::Value stop(Json::objectValue);
    stop["step"] = FloatNumber(step);
    Json::Value color(Json::arrayValue);
    for (int i = 0; i < 3; ++i) color.append(FloatNumber(rgb[i]));
    stop["color"] = color;
    colors.append(stop);
  }
  value["colors"] = colors;
  Json::Value opacity(Json::arrayValue);
  for (const auto& [step, alpha] : preset.opacities) {
    Json::Value anchor(Json::objectValue);
    anchor["step"] = FloatNumber(step);
    anchor["value"] = FloatNumber(alpha);
    opacity.append(anchor);
  }
  value["opacity"] = opacity;
  return value;
}

std::string TransferFunctionPresets::Write(const Json::Value& presets) {
  std::ostringstream text;
  Json::StyledStreamWriter writer("\t");
  writer.write(text, presets);
  return text.str();
}

bool TransferFunctionPresets::ReadFile(const fs::path& file, std::string& text,
                                       std::string& error) {
  std::error_code ec;
  // Asking for the size first keeps an oversized file from being read into memory; a missing file
  // also ends here, through ec.
  const auto size = fs::file_size(file, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  if (size > kMaxFileBytes) {
    error = "the file holds " + std::to_string(size) + " bytes, more than a preset file may (" +
            std::to_string(kMaxFileBytes) + ")";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file sets the fail state on buffer, not on in, so it is returned as empty text and
  // left for Parse to refuse.
  if (in.bad()) {
    error = "it could not be read";
    return false;
  }
  text = buffer.str();
  return true;
}

bool TransferFunctionPresets::Load(const fs::path& userFile, const fs::path& defaultsFile) {
  // The path is captured by value because the reader is stored in m_defaults and called again by
  // later Reads, after this call's arguments are gone.
  return Load(
      userFile,
      [defaultsFile](std::string& text, std::string& error) {
        return ReadFile(defaultsFile, text, error);
      },
      defaultsFile.string());
}

// False always leaves an empty preset list, but only an unreadable user file sets m_damaged. When
// just the defaults are missing, Save may still create the file.
bool TransferFunctionPresets::Load(const fs::path& userFile, DefaultsReader defaults,
                                   const std::string& defaultsName) {
  m_userFile = userFile;
  m_defaults = std::move(defaults);
  m_defaultsName = defaultsName;
  m_presets = Json::Value(Json::objectValue);
  m_damaged = false;
  m_loadError.clear();
  std::error_code ec;
  if (!fs::is_regular_file(userFile, ec)) {
    // A first start: the user's presets begin as the factory ones.
    std::string text, error;
    if (!m_defaults || !m_defaults(text, error)) {
      Print(LOG_WARNING,
            "The transfer-function presets %s cannot be read (%s); the preset list "
            "is empty",
            defaultsName.c_str(), error.c_str());
      return false;
    }
    // An error here is not tested, since ec is overwritten below; a missing directory shows up as
    // a failed open.
    fs::create_directories(userFile.parent_path(), ec);
    {
      std::ofstream out(userFile, std::ios::binary | std::ios::trunc);
      if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
      if (out) out.flush();
      // The stream may fail without setting errno, and a zero code would read as success, so EIO
      // stands in.
      ec = out ? std::error_code() : std::error_code(errno ? errno : EIO, std::generic_category());
    }
    if (ec) {
      Print(LOG_WARNING, "The transfer-function presets could not be copied to %s (%s)",
            userFile.string().c_str(), ec.message().c_str());
      std::error_code ignored;
      // A partial copy left behind would be taken for the user's own file at the next Load.
      fs::remove(userFile, ignored);
      // The factory presets can still be shown; a save tries the file again.
      if (Parse(text, m_presets, error)) return true;
      m_presets = Json::Value(Json::objectValue);
      return false;
    }
  }
  std::string text, error;
  // A fresh copy is read back here too, so both routes pass the same checks.
  if (!ReadFile(userFile, text, error) || !Parse(text, m_presets, error)) {
    m_presets = Json::Value(Json::objectValue);
    // Blocks Save until another Load, so that a file the user might still repair by hand is not
    // overwritten.
    m_damaged = true;
    m_loadError = error;
    Print(LOG_WARNING,
          "The transfer-function presets %s cannot be read (%s); the file is kept as it is and "
          "no preset is saved into it",
          userFile.string().c_str(), error.c_str());
    return false;
  }
  return true;
}

// With fromDefaults the default text is read and parsed anew on each call and m_presets stays as
// it is; otherwise the answer comes from memory, including presets saved since Load.
bool TransferFunctionPresets::Read(const std::string& name, bool fromDefaults,
                                   TransferFunctionPreset& out) {
  Json::Value source;
  std::string file = m_userFile.string();
  if (fromDefaults) {
    file = m_defaultsName;
    std::string text, error;
    if (!m_defaults || !m_defaults(text, error) || !Parse(text, source, error)) {
      Print(LOG_WARNING, "The transfer-function presets %s cannot be read (%s)", file.c_str(),
            error.c_str());
      return false;
    }
  }
  std::string error;
  if (Convert(fromDefaults ? source : m_presets, name, out, error)) return true;
  // Joining file and name lets the same preset name warn once for the user file and once for the
  // defaults, however often it is read.
  const std::string key = file + "\n" + name;
  if (std::find(m_warned.begin(), m_warned.end(), key) == m_warned.end()) {
    m_warned.push_back(key);
    Print(LOG_WARNING, "The preset \"%s\" of %s is skipped: %s", name.c_str(), file.c_str(),
          error.c_str());
  }
  return false;
}

bool TransferFunctionPresets::Save(const std::string& name, const TransferFunctionPreset& preset,
                                   std::string& error) {
  if (m_userFile.empty()) {
    error = "no preset file is open";
    return false;
  }
  if (m_damaged) {
    error = "the preset file " + m_userFile.string() +
            " cannot be read and is kept as it is; the preset was not saved";
    return false;
  }
  // Working on a copy leaves m_presets unchanged if any step below fails. The other presets are
  // carried over as raw JSON, even ones Convert would refuse.
  Json::Value presets = m_presets;
  presets[name] = ToJson(preset);
  const std::string text = Write(presets);
  std::error_code ec;
  fs::create_directories(m_userFile.parent_path(), ec);
  // The temporary file lies in the same directory because a rename cannot cross file systems, and
  // the process id keeps two running instances apart. For presets.json and process 4321 it is
  // ".presets.json.partial-4321".
  const fs::path temporary = m_userFile.parent_path() / ("." + m_userFile.filename().string() +
                                                         ".partial-" + std::to_string(::getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered data may fail only when it is flushed, so this must precede the check that allows
    // the rename.
    if (out) out.flush();
    if (!out) {
      error = "the preset file " + m_userFile.string() + " could not be written (" +
              std::strerror(errno) + ")";
      out.close();
      fs::remove(temporary, ec);
      return false;
    }
  }
  // The rename swaps in the complete file in one step, so a failure before it leaves the old
  // presets intact.
  fs::rename(temporary, m_userFile, ec);
  if (ec) {
    error =
        "the preset file " + m_userFile.string() + " could not be replaced (" + ec.message() + ")";
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  // Memory follows only after the file is in place, so the two agree after a failed save as well.
  m_presets = std::move(presets);
  return true;
}

std::vector<std::string> TransferFunctionPresets::Names() const {
  std::vector<std::string> names = m_presets.getMemberNames();
  // The order is by byte value, so "Zebra" comes before "apple".
  std::sort(names.begin(), names.end());
  return names;
}
