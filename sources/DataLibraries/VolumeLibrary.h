#pragma once
// The library of volumes this installation offers (a classroom's prepared
// projects). Only the entry list is here so far; reading the library file
// comes with the data-library work.
//
// Engine thread only.

#include <string>
#include <vector>

class VolumeLibrary {
 public:
  struct LibraryEntry {
    std::string name;
    // The project file, relative to the working directory or absolute.
    std::string path;
  };

  VolumeLibrary() = default;
  VolumeLibrary(const VolumeLibrary&) = delete;
  VolumeLibrary& operator=(const VolumeLibrary&) = delete;

  const std::vector<LibraryEntry>& GetEntries() const { return m_entries; }
  void SetEntries(std::vector<LibraryEntry> entries) { m_entries = std::move(entries); }

 private:
  std::vector<LibraryEntry> m_entries;
};
