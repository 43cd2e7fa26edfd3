#include "ShaderSettingsFileFuzzBody.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <json/reader.h>

#include "IPC/internal/ShaderSettingsFile.h"
#include "IPC/internal/SlideAnswer.h"

namespace VelmoraFuzz {

void ShaderSettingsFileOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Json::Value document(Json::objectValue);
  std::string why;
  if (!IPCDetail::DecodeShaderSettingsFile(bytes, document, why)) {
    if (why.empty() || document != Json::Value(Json::objectValue)) std::abort();
    return;
  }
  const std::string again = IPCDetail::EncodeShaderSettingsFile(document);
  Json::Value back;
  if (!IPCDetail::DecodeShaderSettingsFile(again, back, why)) std::abort();
  if (again.back() != '\n') std::abort();
  // Equality is not asked for: the writer replaces bytes that are not
  // UTF-8, so keys may change and merge. What is written stays readable.
}

void SlideAnswerOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the status, the rest is the body.
  if (size == 0) return;
  const int status = data[0] & 1 ? 200 : 404;
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 64;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value json;
  std::string errors;
  const char* begin = reinterpret_cast<const char*>(data) + 1;
  try {
    if (!reader->parse(begin, begin + size - 1, &json, &errors)) json = Json::Value();
  } catch (const std::exception&) {
    json = Json::Value();  // nesting past the limit throws
  }
  const IPCDetail::SlideAnswer answer = IPCDetail::CheckSlideAnswer(status, json);
  if (answer.refusal == IPCDetail::SlideRefusal::None) {
    if (status != 200 || answer.fileName.find_first_of("/\\") != std::string::npos ||
        answer.width == 0 || answer.height == 0 || answer.width > IPCDetail::kSlideMaxSide ||
        answer.height > IPCDetail::kSlideMaxSide)
      std::abort();
    const glm::ivec4 canvas = IPCDetail::SlideCanvas(int(answer.width), int(answer.height));
    if (canvas.x < int(answer.width) || canvas.y < int(answer.height) || canvas.z < 0 ||
        canvas.w < 0 || canvas.z + int(answer.width) > canvas.x ||
        canvas.w + int(answer.height) > canvas.y)
      std::abort();
  }
}

}  // namespace VelmoraFuzz
