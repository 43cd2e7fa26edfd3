#pragma once
// The font styles file (fonts/fonts.xml): its typefaces and its numbered
// styles, read and handed to the text engine. Core::LoadFontStyles loads the
// shipped file; the functions here take any resource file name.
//
// Engine thread only (the text engine is not shared between threads).

#include <string>
#include <vector>

#include "SBFramework/SBTextEngine/TextEngine.h"

namespace FontStyles {

// The face used when the file or a typeface's font files cannot be used.
extern const char* const kDefaultFace;

struct Style {
  std::string name;
  int height = 0;
  int stroke = 0;
  int shadow = 0;
};

struct Document {
  std::vector<std::string> typefaceNames;
  std::vector<TextEngine::Typeface> typefaces;
  std::vector<Style> styles;
};

enum class ParseResult { Ok, NotXml, NoRoot };

// Reads the document's typefaces and styles in document order; a missing
// child element or attribute counts as 0 (or ""). `error` names the fault
// for NotXml.
ParseResult Parse(const std::string& bytes, Document& document, std::string* error = nullptr);

// Reads `file` at the resources location and registers its typefaces and
// styles with the text engine, in file order. A missing file or one that is
// not XML is reported and keeps the styles already registered, or, when
// there are none, registers the default face with one style "Default" (16).
// A font file that is missing is reported with its typeface; a typeface left
// without any face gets the default face.
void Load(const std::string& file);

}  // namespace FontStyles
