#pragma once
// The library of narrations: the ".vln" narration files (and ".vla"
// learning-module files) in the folder "narration" of the program-data
// location. The folder is the index: every call looks at it again, so
// files copied in by hand are listed too.
//
// Engine thread only.

#include <map>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "Narration/NarrationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class NarrationLibrary {
 public:
  NarrationLibrary() = default;
  NarrationLibrary(const NarrationLibrary&) = delete;
  NarrationLibrary& operator=(const NarrationLibrary&) = delete;

  // Writes a new narration of the current format and returns its path
  // (relative to the program-data location). An existing narration is never
  // replaced: a name in use gets " 2", " 3" ... before the extension. Throws
  // the writer's error, naming the file, when it cannot be written.
  std::string CreateNarrationFile(int minBuildNumber, const std::string& name,
                                  SB::FileHandle recording, int durationSeconds,
                                  std::vector<std::string> projectNames,
                                  std::vector<std::string> supplementaryFilePaths,
                                  SB::FileHandle preview, SB::FileHandle audioTrack,
                                  std::map<double, NarrationFile::NarrationIndexEntry> index,
                                  std::map<double, Raster> thumbnails);
  // The file names ("tour.vln"), sorted by name.
  std::vector<std::string> GetFileNames() const;
  // The files' paths relative to the program-data location, in the order of
  // GetFileNames.
  std::vector<std::string> GetFiles() const;
  // "narration/" + the file name; the name is not checked.
  std::string GetPathFromFilename(const std::string& fileName) const;
  // Whether a narration or learning-module file of exactly that name is in
  // the folder. A name with a folder part is never in the library.
  bool HasFile(const std::string& fileName) const;
};
