#include "palette/CustomColors.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

const char* const kConfigNames[2] = {"bin/Velmora.exe.config",
                                     "build/Debug/VelmoraUIShell.exe.config"};
const char* const kKey = "CustomColor";
constexpr int kWhite = 16777215;
constexpr size_t kLeast = 16;

struct ConfigFile {
  std::string name;  // relative to the installation folder
  std::string bytes;
};

std::optional<ConfigFile> ReadConfig() {
  for (const char* name : kConfigNames) {
    SB::FileHandle file =
        SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, SB::Location::InstallationDir);
    if (!file.Valid()) continue;
    return ConfigFile{name, file.ReadAllText()};
  }
  return std::nullopt;
}

bool Parse(const ConfigFile& file, pugi::xml_document& document) {
  const pugi::xml_parse_result result = document.load_buffer(
      file.bytes.data(), file.bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (result) return true;
  Print(LOG_WARNING, "%s at the installation folder is not well-formed XML (%s at offset %td).",
        file.name.c_str(), result.description(), result.offset);
  return false;
}

// An `add` whose first attribute is key="CustomColor".
bool IsCustomColour(const pugi::xml_node& add) {
  const pugi::xml_attribute first = add.first_attribute();
  return first && std::string(first.name()) == "key" && std::string(first.value()) == kKey;
}

// std::stoi's reading: leading white space, an optional sign, decimal
// digits; what follows them is ignored. Empty when there is no number or it
// does not fit an int.
std::optional<int> ReadInt(const char* text, bool& outOfRange) {
  outOfRange = false;
  const char* at = text;
  while (*at && std::isspace(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*at))) return std::nullopt;
  const char* end = at;
  while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
  unsigned long long magnitude = 0;
  const auto result = std::from_chars(at, end, magnitude);
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(std::numeric_limits<int>::max()) + 1
               : static_cast<unsigned long long>(std::numeric_limits<int>::max());
  if (result.ec != std::errc() || magnitude > limit) {
    outOfRange = true;
    return std::nullopt;
  }
  return negative ? static_cast<int>(-static_cast<long long>(magnitude))
                  : static_cast<int>(magnitude);
}

}  // namespace

std::vector<int> GetCustomColorsFromConfig() {
  std::vector<int> colours;
  const std::optional<ConfigFile> file = ReadConfig();
  if (!file) {
    Print(LOG_WARNING,
          "No front-end configuration file (%s or %s) at the installation folder; the custom "
          "colours are white.",
          kConfigNames[0], kConfigNames[1]);
  } else {
    pugi::xml_document document;
    if (Parse(*file, document)) {
      const pugi::xml_node settings = document.child("configuration").child("appSettings");
      for (pugi::xml_node add = settings.child("add"); add; add = add.next_sibling("add")) {
        if (!IsCustomColour(add)) continue;
        const pugi::xml_attribute value = add.first_attribute().next_attribute();
        bool outOfRange = false;
        const std::optional<int> number = ReadInt(value.value(), outOfRange);
        if (!number) {
          Print(LOG_WARNING, "Custom colour '%s' in %s is %s; skipped.", value.value(),
                file->name.c_str(), outOfRange ? "out of range" : "not a number");
          continue;
        }
        colours.push_back(*number);
      }
    }
  }
  while (colours.size() < kLeast) colours.push_back(kWhite);
  return colours;
}

void SaveCustomColorsToConfig(std::vector<int> colours) {
  const std::optional<ConfigFile> file = ReadConfig();
  if (!file) {
    Print(LOG_WARNING,
          "No front-end configuration file (%s or %s) at the installation folder; the custom "
          "colours were not saved.",
          kConfigNames[0], kConfigNames[1]);
    return;
  }
  pugi::xml_document document;
  if (!Parse(*file, document)) {
    Print(LOG_WARNING, "The custom colours were not saved; %s was left as it is.",
          file->name.c_str());
    return;
  }
  pugi::xml_node configuration = document.child("configuration");
  if (!configuration) {
    Print(LOG_WARNING,
          "%s has no configuration element; the custom colours were not saved and the file was "
          "left as it is.",
          file->name.c_str());
    return;
  }
  pugi::xml_node settings = configuration.child("appSettings");
  if (!settings) settings = configuration.append_child("appSettings");
  for (pugi::xml_node add = settings.child("add"); add;) {
    const pugi::xml_node next = add.next_sibling("add");
    if (IsCustomColour(add)) settings.remove_child(add);
    add = next;
  }
  for (const int colour : colours) {
    pugi::xml_node add = settings.append_child("add");
    add.append_attribute("key") = kKey;
    add.append_attribute("value") = std::to_string(colour).c_str();
  }

  std::ostringstream text;
  document.save(text, "\t", pugi::format_default, pugi::encoding_auto);
  const std::string bytes = text.str();
  // Written beside the file and renamed over it: a failed write leaves the
  // front end's file whole.
  const std::string temporary = file->name + ".tmp";
  bool written = false;
  {
    SB::FileHandle out =
        SB::FileSystem::OpenFile(temporary, SB::IFile::FILE_WRITE, SB::Location::InstallationDir);
    written = out.Valid() && out.Write(bytes.data(), bytes.size());
    if (written) out.Flush();
  }
  if (!written || !SB::FileSystem::Rename(temporary, file->name, SB::Location::InstallationDir)) {
    Print(LOG_ERROR, "Could not write the custom colours into %s at the installation folder.",
          file->name.c_str());
    SB::FileSystem::Delete(temporary, SB::Location::InstallationDir);
  }
}
