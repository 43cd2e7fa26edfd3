#pragma once
// The reader of "ControllerConstants.xml": the texts, colours, positions and
// icon names of the controller button labels. Users edit the shipped file,
// so the reader takes any bytes: what it cannot use is left out and named in
// `problems`, never thrown.
//
// No GL and no engine state: the caller measures the single-line texts.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

struct ControllerConstants {
  std::map<std::string, glm::vec4> vectors;
  std::map<std::string, glm::ivec2> textSizes;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> icons;
  std::map<std::string, std::pair<std::string, std::string>> actionStrings;
  // One line per value that was left out (a vec4 that is not four numbers).
  std::vector<std::string> problems;
};

// The size in pixels of a single-line text drawn in `colour` (0-255).
using ControllerTextMeasure =
    std::function<glm::ivec2(const std::string& text, const glm::ivec4& colour)>;

enum class ControllerConstantsResult { Ok, NotXml, NoRoot };

// Reads the document into `out` (emptied first). The sections are read in a
// fixed order whatever their order in the file (colours before strings, so
// every measurement sees the file's "font_color"); a later element with the
// same key replaces the earlier one. Not XML or no "constants" element: the
// dictionaries stay empty.
ControllerConstantsResult ParseControllerConstants(const char* bytes, size_t size,
                                                   const ControllerTextMeasure& measure,
                                                   ControllerConstants& out);

// Four decimal numbers separated by white space (C locale; "inf" and "nan"
// are numbers); false for fewer, more or anything else.
bool ParseControllerVec4(const std::string& text, glm::vec4& value);

// The text engine's colour of a stored colour: each component truncated
// toward zero and kept within 0-255 (not a number gives 0), so an edited
// file can never hand the engine an out-of-range or undefined value.
glm::ivec4 ControllerFontColour(const glm::vec4& colour);
