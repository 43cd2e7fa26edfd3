/*
 * Decides whether a reply may be stored and opened as a PNG, and computes the canvas a slide is
 * placed on. CheckSlideAnswer tests status and fields, then the name, the Base64 text and the
 * header, and returns at the first failure. Later fields may then be unset, so callers must look
 * at the refusal first. SlideCanvas stands apart from that path and takes the size of the decoded
 * image. Nothing is shared between calls.
 */
#include "IPC/internal/SlideAnswer.h"

#include <algorithm>
#include <cstring>

#include "SBFramework/SBCommon.h"

namespace IPCDetail {

namespace {

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

uint32_t BigEndian32(const unsigned char* p) {
  // Each byte is widened to unsigned before shifting, since a first byte of 0x80 or more would
  // overflow a signed int. The bytes 00 00 07 80 give 1920.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool EndsWithPng(const std::string& name) {
  // A bare ".png" is refused: something must precede the extension.
  if (name.size() <= 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".png";
}

}  // namespace

std::string LastPathComponent(const std::string& name) {
  // A name ending in a separator gives an empty string, which EndsWithPng then refuses.
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool IsStrictBase64(const std::string& text) {
  if (text.size() % 4 != 0) return false;
  // Counting stops at two, so in "====" the loop meets a "=" among the letters and fails. Empty
  // text passes here and is refused later as NotPNG.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i + padding < text.size(); ++i)
    if (!IsBase64Letter(text[i])) return false;
  return true;
}

bool ReadPNGHeaderSize(const std::string& bytes, uint32_t& width, uint32_t& height) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature, then the first chunk: length 13, "IHDR", width, height.
  if (bytes.size() < 8 + 8 + 13) return false;
  // The chunk length is at byte 8, its type at 12, width at 16 and height at 20, so the 29 bytes
  // required above cover every read.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (std::memcmp(p, kSignature, 8) != 0) return false;
  if (BigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
  width = BigEndian32(p + 16);
  height = BigEndian32(p + 20);
  return true;
}

SlideAnswer CheckSlideAnswer(int status, const Json::Value& json) {
  SlideAnswer answer;
  if (status != 200 || !json.isObject() || !json["data"].isString() ||
      !json["fileName"].isString()) {
    answer.refusal = SlideRefusal::NoAnswer;
    return answer;
  }
  answer.fileName = LastPathComponent(json["fileName"].asString());
  const bool controls = std::any_of(answer.fileName.begin(), answer.fileName.end(),
                                    [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (controls || !EndsWithPng(answer.fileName)) {
    answer.refusal = SlideRefusal::BadName;
    return answer;
  }
  const std::string& text = json["data"].asString();
  if (!IsStrictBase64(text)) {
    answer.refusal = SlideRefusal::BadData;
    return answer;
  }
  answer.bytes = Base64Decode(text);
  if (!ReadPNGHeaderSize(answer.bytes, answer.width, answer.height)) {
    answer.refusal = SlideRefusal::NotPNG;
    return answer;
  }
  // The area has its own limit: 16384 x 16384 passes both side tests but exceeds 64 Mi pixels.
  if (answer.width == 0 || answer.height == 0 || answer.width > kSlideMaxSide ||
      answer.height > kSlideMaxSide ||
      uint64_t(answer.width) * uint64_t(answer.height) > kSlideMaxPixels) {
    answer.refusal = SlideRefusal::TooLarge;
    return answer;
  }
  return answer;
}

glm::ivec4 SlideCanvas(int width, int height) {
  if (width <= 0 || height <= 0) return glm::ivec4(0);
  // A 1920 x 1080 slide has ratio 1.78 and gets a 1920 x 1280 canvas with offset (0, 100); 1000 x
  // 1000 gets 1500 x 1000 with offset (250, 0).
  const float ratio = static_cast<float>(width) / static_cast<float>(height);
  int canvasWidth = width;
  int canvasHeight = height;
  if (ratio >= 1.5f)
    canvasHeight = static_cast<int>(static_cast<float>(width) * 0.6666667f);
  else
    canvasWidth = static_cast<int>(static_cast<float>(height) * 1.5f);
  // Single-precision rounding must not cut the slide.
  canvasWidth = std::max(canvasWidth, width);
  canvasHeight = std::max(canvasHeight, height);
  const int x = (canvasWidth - width) / 2;
  const int y = static_cast<int>(static_cast<double>(canvasHeight - height) * 0.5);
  return glm::ivec4(canvasWidth, canvasHeight, x, y);
}

}  // namespace IPCDetail
