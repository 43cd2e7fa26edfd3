#pragma once
// The about list: the third-party libraries the engine uses, each with its
// licence and web site, read from the resource file "licenses.json".
//
// Not thread-safe; the application reads it at start-up and the host asks
// it afterwards.

#include <string>
#include <vector>

class AboutJSONParser {
 public:
  static constexpr const char* kFile = "licenses.json";

  struct AboutLicenseEntry {
    std::string name;
    std::string license;
    std::string website;
  };
  using AboutLicenseList = std::vector<AboutLicenseEntry>;

  // The whole document, for hosts that build one themselves; the parser does
  // not return it.
  struct LicenseJson {
    std::string version;
    std::string revisionDate;
    std::vector<AboutLicenseEntry> VelmoraLibs;
    bool isValid = false;
  };

  // Replaces the list with the entries of "licenses.json" at the resources
  // location. A missing file, text that is not JSON (or nests deeper than
  // the reader allows), or a root that is not an object leaves the list
  // empty, with a warning naming the file.
  void ParseAboutInfo();
  // The same from the file's text; `source` names it in messages.
  void ParseAboutText(const std::string& text, const std::string& source = kFile);

  AboutLicenseList GetLicenseList() const { return m_list; }
  // The first entry whose name equals `name` byte for byte, or an entry with
  // three empty texts.
  AboutLicenseEntry GetLicenseEntry(const std::string& name) const;

 private:
  AboutLicenseList m_list;
};
