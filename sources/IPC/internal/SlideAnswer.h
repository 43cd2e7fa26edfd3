#pragma once
// The cloud slide service's answer and the slide it carries, checked before
// anything of it is kept or decoded: the file name reduced to its last
// component, the Base64 text, the PNG header's size; and the 3:2 canvas the
// slide is padded to. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>
#include <glm/vec4.hpp>

namespace IPCDetail {

// The largest answer body accepted, and the largest slide side and area:
// a larger PNG header is refused before its pixels are decoded.
constexpr uint64_t kSlideAnswerMaxBytes = uint64_t(96) << 20;
constexpr uint32_t kSlideMaxSide = 16384;
constexpr uint64_t kSlideMaxPixels = uint64_t(64) << 20;

enum class SlideRefusal {
  None = 0,
  NoAnswer,  // not status 200 with a JSON object carrying "data" and "fileName" strings
  BadName,   // no last component ending in ".png", or one with control bytes
  BadData,   // "data" is not standard Base64 with "=" padding
  NotPNG,    // the decoded bytes hold no PNG signature and IHDR chunk
  TooLarge,  // the PNG header names an empty or oversized image
};

struct SlideAnswer {
  SlideRefusal refusal = SlideRefusal::None;
  std::string fileName;  // the last component of the answer's name
  std::string bytes;     // the decoded file
  uint32_t width = 0;    // from the PNG header
  uint32_t height = 0;
};

// The last component of a name whose folders are separated by "/" or "\".
std::string LastPathComponent(const std::string& name);

// Standard Base64 only: length a multiple of 4, the alphabet, at most two
// "=" at the very end.
bool IsStrictBase64(const std::string& text);

// Width and height from a PNG signature and the IHDR chunk that must follow
// it; false when the bytes do not start that way.
bool ReadPNGHeaderSize(const std::string& bytes, uint32_t& width, uint32_t& height);

// The slide of an answer (HTTP status and the body parsed as JSON), or the
// reason it is refused. The Base64 text is checked whole before it is
// decoded, and the PNG header before the file is accepted.
SlideAnswer CheckSlideAnswer(int status, const Json::Value& json);

// The canvas of a slide of width x height: (canvas width, canvas height,
// x, y of the slide on it). Wider than 3:2 (the ratio taken in single
// precision): the width kept and the height two thirds of it; otherwise the
// height kept and the width one and a half times it; both truncated, never
// smaller than the slide. The slide is centred (x halved in integers, y in
// floating point, both truncated).
glm::ivec4 SlideCanvas(int width, int height);

}  // namespace IPCDetail
