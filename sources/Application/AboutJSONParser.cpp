/*
 * Turns the licence file into m_list, in file order, for lookups by name. ParseAboutInfo loads the
 * text and passes it to ParseAboutText, which checks from the outside in (document, root, list,
 * entry) and reads the fields through MemberText. Trouble in the outer layers leaves the list
 * empty; trouble inside an entry costs that entry or field alone.
 */
#include "Application/AboutJSONParser.h"

#include <memory>

#include <json/json.h>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

// A member read as text: strings, numbers and booleans as JsonCpp writes
// them; an absent member, null, an object or an array as the empty text (the
// last two with a warning, since the entry is then shown without it).
std::string MemberText(const Json::Value& entry, const char* member, const std::string& source,
                       Json::ArrayIndex index) {
  // `entry` must be an object, which the caller checks; a missing member then reads as null.
  const Json::Value& value = entry[member];
  if (value.isNull()) return {};
  if (value.isObject() || value.isArray()) {
    Print(LOG_WARNING, "%s: entry %u has a \"%s\" that is not text; shown empty", source.c_str(),
          index, member);
    return {};
  }
  return value.asString();
}

}  // namespace

void AboutJSONParser::ParseAboutInfo() {
  m_list.clear();
  Print(LOG_INFO, "Reading Licenses JSON file: %s", kFile);
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(kFile, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!handle.Valid()) {
    VLWARNING("Missing About JSON file: %s", kFile);
    return;
  }
  ParseAboutText(handle.ReadAllText(), kFile);
}

void AboutJSONParser::ParseAboutText(const std::string& text, const std::string& source) {
  // Cleared before parsing, so a failed second call leaves no old entries behind.
  m_list.clear();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception& error) {  // nesting past the reader's stack limit throws
    errors = error.what();
  }
  if (!parsed) {
    VLWARNING("Failed to parse %s: %s", source.c_str(), errors.c_str());
    return;
  }
  // Looking up a member by name in a root of another type, such as a list, would make JsonCpp
  // throw.
  if (!root.isObject()) {
    VLWARNING("Failed to parse %s: the root is not a JSON object", source.c_str());
    return;
  }
  const Json::Value& libraries = root["VelmoraLibs"];
  // A root without the list gives an empty result and no warning.
  if (libraries.isNull()) return;
  if (!libraries.isArray()) {
    VLWARNING("Failed to parse %s: \"VelmoraLibs\" is not a list", source.c_str());
    return;
  }
  m_list.reserve(libraries.size());
  for (Json::ArrayIndex i = 0; i < libraries.size(); ++i) {
    const Json::Value& entry = libraries[i];
    if (!entry.isObject()) {
      Print(LOG_WARNING, "%s: entry %u of \"VelmoraLibs\" is not an object; left out",
            source.c_str(), i);
      // The rest still counts: of an object, a number and an object, the first and third are kept.
      continue;
    }
    m_list.push_back({MemberText(entry, "name", source, i), MemberText(entry, "license", source, i),
                      MemberText(entry, "website", source, i)});
  }
}

AboutJSONParser::AboutLicenseEntry AboutJSONParser::GetLicenseEntry(const std::string& name) const {
  for (const AboutLicenseEntry& entry : m_list)
    if (entry.name == name) return entry;
  return {};
}
