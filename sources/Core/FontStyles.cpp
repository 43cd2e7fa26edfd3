/*
 * Reads typefaces and styles from an XML file and registers them with the shared TextEngine,
 * falling back to a built-in face when the file can't be used. Parse is pure: it turns bytes into
 * a Document and touches neither the file system nor the engine. Load opens the file, runs Parse,
 * checks that each named font file exists, and only then hands the typefaces and after them the
 * styles to the engine.
 */
#include "Core/FontStyles.h"

#include <pugixml.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace FontStyles {

const char* const kDefaultFace = "fonts/DejaVuSans.ttf";

namespace {

// The index here is the index into Typeface::paths, so the order is part of the meaning: slot 0 is
// the plain face, which is also where the default face is put.
const char* const kSlots[4] = {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"};

// Styles that are already registered win over the fallback, so a failed reload leaves the text on
// screen as it was. The default face is loaded only when the engine has no style at all.
void UseDefaultFace(const std::string& file) {
  TextEngine& text = TextEngine::GetInstance();
  if (text.GetFontStyleCount() > 0) {
    Print(LOG_WARNING, "Font styles: keeping the styles loaded before (%s could not be used)",
          file.c_str());
    return;
  }
  Print(LOG_WARNING, "Font styles: %s could not be used; using the default face %s", file.c_str(),
        kDefaultFace);
  TextEngine::Typeface typeface;
  typeface.paths[0] = kDefaultFace;
  text.LoadTypefaces({typeface});
  text.AddFontStyle("Default", 16, 0, 0);
}

}  // namespace

ParseResult Parse(const std::string& bytes, Document& document, std::string* error) {
  // Cleared before parsing, so a caller that reuses a Document finds it empty after a failure, not
  // filled with the previous file's entries.
  document = Document();
  // Two top-level elements; the reader keeps both.
  pugi::xml_document xml;
  const pugi::xml_parse_result parsed = xml.load_buffer(bytes.data(), bytes.size());
  if (!parsed) {
    if (error)
      *error = std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
    return ParseResult::NotXml;
  }
  const pugi::xml_node typefaces = xml.child("typefaces");
  if (!typefaces) return ParseResult::NoRoot;
  for (pugi::xml_node typeface : typefaces.children("typeface")) {
    TextEngine::Typeface record;
    for (int slot = 0; slot < 4; ++slot) {
      // An absent element leaves the path empty, which Load takes as "no such face". An element
      // without a value yields "fonts/", which is not empty and so goes through the file check.
      if (pugi::xml_node face = typeface.child(kSlots[slot]))
        record.paths[slot] = std::string("fonts/") + face.attribute("value").as_string();
    }
    // Pushed together with the record below: Load pairs names and typefaces by index.
    document.typefaceNames.push_back(typeface.attribute("name").as_string());
    document.typefaces.push_back(record);
  }
  // pugixml returns a null node for a missing element and iterates it as empty, so a file without
  // "styles" still parses as Ok, with no styles.
  for (pugi::xml_node style : xml.child("styles").children("style")) {
    document.styles.push_back(Style{style.attribute("name").as_string(),
                                    style.child("height").attribute("value").as_int(),
                                    style.child("stroke").attribute("value").as_int(),
                                    style.child("shadow").attribute("value").as_int()});
  }
  return ParseResult::Ok;
}

void Load(const std::string& file) {
  Print(LOG_INFO, "Reading Font File: %s", file.c_str());
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!handle.Valid()) {
    VLERROR("Missing file: %s", file.c_str());
    UseDefaultFace(file);
    return;
  }
  Document document;
  std::string error;
  switch (Parse(handle.ReadAllText(), document, &error)) {
    case ParseResult::NotXml:
      VLERROR("%s is not XML: %s", file.c_str(), error.c_str());
      UseDefaultFace(file);
      return;
    case ParseResult::NoRoot:
      VLERROR("No root node in document!");
      return;
    case ParseResult::Ok: break;
  }
  // A face whose file is missing is reported here, with its typeface; a
  // typeface with no face left would draw nothing, so it gets the default.
  for (size_t i = 0; i < document.typefaces.size(); ++i) {
    TextEngine::Typeface& typeface = document.typefaces[i];
    const std::string& name = document.typefaceNames[i];
    bool any = false;
    for (std::string& path : typeface.paths) {
      if (path.empty()) continue;
      if (SB::FileSystem::IsFile(path, SB::Location::Resources)) {
        any = true;
        continue;
      }
      Print(LOG_ERROR, "%s: typeface '%s' names the font file %s, which is missing", file.c_str(),
            name.c_str(), path.c_str());
      // An emptied slot counts as not given, so one missing bold file costs the typeface only its
      // bold face.
      path.clear();
    }
    if (!any) {
      Print(LOG_WARNING, "%s: typeface '%s' has no font file; using the default face %s",
            file.c_str(), name.c_str(), kDefaultFace);
      typeface.paths[0] = kDefaultFace;
    }
  }
  TextEngine& text = TextEngine::GetInstance();
  text.LoadTypefaces(document.typefaces);
  for (const Style& style : document.styles)
    text.AddFontStyle(style.name, style.height, style.stroke, style.shadow);
}

}  // namespace FontStyles
