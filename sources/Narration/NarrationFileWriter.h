#pragma once
// Whole narration files on disk: the ".vln" files of the narration library
// and files at paths the caller gives. A file is written under a temporary
// name next to its place and renamed over it only once every byte is out,
// so a failed save leaves the earlier file (or none) and never a half one.
//
// Engine thread, or any thread that owns the records it passes.

#include <map>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "Narration/NarrationFile.h"
#include "Presentations/PresentationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

class NarrationFileWriter {
 public:
  static constexpr int k_formatVersion = NarrationFile::kCurrentFormatVersion;

  // A new narration of the current format as name + ".vln" in the folder
  // "narration" of the program-data location. The audio track is copied into
  // a memory file of its own first (it may be a disk file). Throws the
  // stream's error, naming the file, when it cannot be written; the earlier
  // file of that name, if any, is then unchanged.
  static void WriteFile(int minBuildNumber, const std::string& name, SB::FileHandle recording,
                        int narrationDurationSeconds, std::vector<std::string> projectNames,
                        std::vector<std::string> supplementaryFilePaths, SB::FileHandle preview,
                        SB::FileHandle audioTrack,
                        std::map<double, NarrationFile::NarrationIndexEntry> narrationIndex,
                        std::map<double, Raster> seekThumbnails);
  // The record in the form of its own format version, at a path of the
  // program-data location; the same failures.
  static void WriteFile(NarrationFile file, const std::string& path);
  // The same with the path taken as given.
  static void WriteFileWorkingDir(NarrationFile file, const std::string& path);
  // All bytes of a memory file into a new disk file at the path as given.
  // An empty handle or a disk-backed one is refused with an error line and
  // writes nothing. False when nothing (or not everything) was written.
  static bool WriteFileHandle(const SB::FileHandle& memoryFile, const std::string& path);
  // Reads a whole record from the path as given, the recording rewound to
  // its start. Throws the stream's error for a file that cannot be opened or
  // does not hold a whole, sound record.
  static NarrationFile ReadFileWorkingDir(const std::string& path);
  // The same at a path of a named location.
  static NarrationFile ReadFile(const std::string& path, SB::Location::Type location);

  // A presentation's narration item as a narration record of the item's
  // format version: its recording, duration, audio track, preview, index and
  // thumbnails (the handles shared, the maps copied); no build number, no
  // project or file names. Written, the record holds only what its version
  // keeps (version 2: no index, no thumbnails).
  static NarrationFile GetAsNarrationFile(const PresentationFile::Narration& item);

  // The stream sizes of a String list and of a String.
  static size_t GetSerializedSize(const std::vector<std::string>& strings);
  static size_t GetSerializedSize(const std::string& text);

 private:
  static void Write(const NarrationFile& file, const std::string& path,
                    SB::Location::Type location);
};
