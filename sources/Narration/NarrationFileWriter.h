#pragma once
// Whole narration files on disk: the ".vln" files of the narration library
// and files at paths the caller gives. A file is written under a temporary
// name next to its place and renamed over it only once every byte is out,
// so a failed save leaves the earlier file (or none) and never a half one.
//
// Engine thread, or any thread that owns the records it passes.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "Narration/NarrationFile.h"
#include "Presentations/PresentationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBLocation.h"
#include "StateSync/WorldState.h"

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

  // ---- Rewriting the narrator's values and the opened project ----
  // Each walks the whole stream into a new one and moves the seek index's
  // stream positions by what the packets before them grew. A stream that
  // cannot be walked to its end (no recording, an unknown state identifier,
  // a record cut short) is refused with an error line and the record is left
  // exactly as it was; `changed` (when given) tells which happened.
  //
  // The narrator's (slot 0) avatar URL and version, in the stream and in
  // every index entry; returns a copy of the record.
  static NarrationFile ChangeSceneAvatar(NarrationFile& file, const std::string& url,
                                         uint8_t version, bool* changed = nullptr);
  // The same for every narration item of a presentation (all of them or,
  // when one cannot be walked, none); returns a copy of the presentation.
  static PresentationFile ChangeNarrationAvatar(PresentationFile& presentation,
                                                const std::string& url, uint8_t version,
                                                bool* changed = nullptr);
  // Every OpenedProject of the stream and the index becomes `project`; the
  // project names become `project` followed by the old names that were not
  // replaced. False when refused.
  static bool SwapProjectReference(NarrationFile& file, const std::string& project);
  // The state record at `position` applied to `state` and its bytes
  // appended at the destination's position; throws std::runtime_error for
  // an unknown identifier or a record cut short.
  static void CopyStatePacket(const SB::FileHandle& source, SB::FileHandle& destination,
                              uint64_t position, StateSync::WorldState* state);

  // ---- Queries (read from the stream's start; its position is not kept) ----
  // Each throws std::runtime_error naming the byte when the stream cannot be
  // walked to its end, so a partial answer never passes for the whole one.
  // The project every OpenedProject record names.
  static std::set<std::string> GetNarrationProjects(const SB::FileHandle& stream);
  // The file every SupplementalImage record names.
  static std::set<std::string> GetNarrationFiles(const SB::FileHandle& stream);
  // The text of every label and leader label, ascending, each once.
  static std::vector<std::string> GetNarrationLabels(const SB::FileHandle& stream);
  // A default world state with only the last mesh names (section 32) and mesh
  // opacities (section 33) the narration sets.
  static StateSync::WorldState GetMeshNamesAndOpacities(const SB::FileHandle& stream);

  // ---- Learning modules from presentations ----
  // A module named after the presentation's title with one label-dragging
  // exercise: a random choice, in order of first placement, of
  // ceil(labels x fraction) of the distinct label texts the narrations
  // leave placed (the fraction taken to 0 .. 1), on the project the last
  // narration opens. Throws std::runtime_error for a narration stream that
  // cannot be replayed.
  static LearningModule CreateLabelModuleFromVLP(const PresentationFile& presentation,
                                                 float fraction);
  // The same module appended as the presentation's last item.
  static void CreateLabelModuleFromVLPAndAppend(PresentationFile& presentation, float fraction);
  // The module's scene exercises (mesh selection, label dragging) get the
  // narrations' mesh names, sorted, and opacities (the earliest narration's
  // value of a mesh); the exercises are shared with the returned copy.
  static LearningModule CopyVLPMeshesToVLA(const PresentationFile& presentation,
                                           const LearningModule& module);
  // One learning-module record at a path as given; errors throw.
  static LearningModule ReadVLAWorkingDir(const std::string& path);
  static void WriteVLAWorkingDir(LearningModule module, const std::string& path);
  // How many of `count` labels a fraction asks for.
  static size_t GetLabelCount(size_t count, float fraction);

 private:
  static void Write(const NarrationFile& file, const std::string& path,
                    SB::Location::Type location);
};
