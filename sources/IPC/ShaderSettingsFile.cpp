/*
 * Packs a JSON document as a 4-byte signed length followed by compact text, and unpacks it only
 * when the length matches the remaining bytes exactly. The document is assigned last, so a refused
 * file leaves the caller's value unchanged.
 */
#include "IPC/internal/ShaderSettingsFile.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include <json/reader.h>

#include "Online/BlockingRequest.h"

namespace IPCDetail {

std::string EncodeShaderSettingsFile(const Json::Value& document) {
  const std::string text = WebUtils::WriteCompactJson(document);
  const auto length = static_cast<int32_t>(text.size());
  std::string bytes(4, '\0');
  // The text {"a":1} has 7 bytes, so the file has 11 and begins with 07 00 00 00.
  std::memcpy(bytes.data(), &length, 4);  // little-endian, as the streams are
  return bytes + text;
}

bool DecodeShaderSettingsFile(const std::string& bytes, Json::Value& document, std::string& why) {
  if (bytes.size() < 4) {
    why = "it is shorter than its 4-byte length";
    return false;
  }
  int32_t length = 0;
  std::memcpy(&length, bytes.data(), 4);
  // Must come before the casts to size_t, which would turn -1 into a huge length and give the
  // wrong reason.
  if (length < 0) {
    why = "its length is negative";
    return false;
  }
  const size_t left = bytes.size() - 4;
  if (static_cast<size_t>(length) > left) {
    why = "it is shorter than its length announces";
    return false;
  }
  if (static_cast<size_t>(length) < left) {
    why = "bytes follow its text";
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Refuses text that goes on after the first complete JSON value.
  builder["failIfExtra"] = true;
  builder["stackLimit"] = 64;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  const char* begin = bytes.data() + 4;
  bool parsedOk = false;
  try {
    parsedOk = reader->parse(begin, begin + length, &parsed, &errors);
  } catch (const std::exception&) {
    parsedOk = false;  // the reader throws when nesting passes its limit
  }
  if (!parsedOk) {
    why = "its text is not JSON";
    return false;
  }
  document = std::move(parsed);
  return true;
}

}  // namespace IPCDetail
