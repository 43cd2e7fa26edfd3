#pragma once
// The library of presentations: the presentation files under the folder
// "presentation" of the program-data location, each listed with the library
// folder that holds it and a small cached thumbnail, and the library's
// folder tree. Only the listings the menus use are here so far; the index
// file and the operations on presentation files come with the rest of the
// library.
//
// Engine thread only.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/Voxels/Raster.h"

class PresentationLibrary {
 public:
  struct PresentationEntry {
    // The file name with extension; the lookup key (byte for byte).
    std::string fileName;
    // Base64 text of a PNG picture; empty when there is none.
    std::string thumbnailString;
    // The library folder holding the file; empty: the top level.
    boost::filesystem::path parentPath;
  };

  PresentationLibrary() = default;
  PresentationLibrary(const PresentationLibrary&) = delete;
  PresentationLibrary& operator=(const PresentationLibrary&) = delete;

  // Copies of the lists.
  std::vector<boost::filesystem::path> GetFolders() const { return m_folders; }
  std::vector<PresentationEntry> GetEntries() const { return m_entries; }
  // "presentation" / parentPath / fileName of the first entry of that file
  // name; empty when none has it. Relative to the program-data location.
  boost::filesystem::path GetPathFromFilename(const std::string& fileName) const;
  // The thumbnail of the presentation at `file` (a path GetPathFromFilename
  // gives): RGB, 8 bits a channel, from the entry's cached picture. Not
  // Valid when there is none or it cannot be decoded.
  Raster GetThumbnailImage(const boost::filesystem::path& file) const;

  // Fills the lists (the index file's reader and the host do).
  void SetEntries(std::vector<PresentationEntry> entries) { m_entries = std::move(entries); }
  void SetFolders(std::vector<boost::filesystem::path> folders) { m_folders = std::move(folders); }

 private:
  std::vector<PresentationEntry> m_entries;
  std::vector<boost::filesystem::path> m_folders;
};
