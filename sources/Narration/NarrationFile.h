#pragma once
// The in-memory record of a narration recording: the recorded update records,
// a seek index of saved world states so that playback can jump to any time,
// thumbnails, the audio track and the names of the projects and files it
// needs; and its stream form, with the older format versions a reader must
// still accept:
//
//   1: header, project names, supplementary file paths, duration, recording,
//      preview
//   2: + audio track
//   3: + seek index (time, world state, file offset)
//   4: + seek thumbnails
//   5: index entries carry their drawing-node lists
//
// The recorder and the player fill and use it; only its members and stream
// form are here.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBRecords.h"
#include "serialisation/SBSerialisation.h"

class NarrationFile {
 public:
  static constexpr uint16_t kCurrentFormatVersion = 5;

  struct NarrationFileHeader {
    uint16_t formatVersion = kCurrentFormatVersion;
    uint32_t minBuildNumber = 0;
  };
  struct NarrationData {
    int32_t narrationDurationSeconds = 0;
    SB::FileHandle recording;
  };
  struct NarrationIndexEntry {
    StateSync::WorldState state;
    uint64_t fileOffset = 0;  // a position in the recording
    std::vector<std::vector<SB::Records::DrawingNode>> drawingNodes;
  };

  // Empty memory files for the recording, the preview and the audio track,
  // which a read fills.
  NarrationFile();

  NarrationFileHeader header;
  std::vector<std::string> projectNames;
  std::vector<std::string> supplementaryFilePaths;
  NarrationData narration;
  SB::FileHandle preview;
  SB::FileHandle audioTrack;
  std::map<double, NarrationIndexEntry> narrationIndex;
  std::map<double, Raster> seekThumbnails;
};

// Writes the fields the record's own format version gates, each index entry
// in the form that version prescribes.
void Serialize(SB::StreamWriter& s, const NarrationFile& file);
// Reads in place, each field gated by the format version just read; fields a
// version lacks keep what they held. Entries and thumbnails of a time already
// present replace the earlier one. Counts and raster sizes are checked against
// the bytes left before anything is allocated; an error names the field.
void Serialize(SB::StreamReader& s, NarrationFile& file);

// One seek-index entry without its time: the world state, the UInt64 file
// offset and, `withStrokes`, the drawing strokes (the version-5 form; the
// older form leaves the strokes empty on reading). Exercises keep their
// saved scene and presentations their narrations' index in this form.
void SerializeIndexEntry(SB::StreamWriter& s, const NarrationFile::NarrationIndexEntry& entry,
                         bool withStrokes);
void SerializeIndexEntry(SB::StreamReader& s, NarrationFile::NarrationIndexEntry& entry,
                         bool withStrokes);
