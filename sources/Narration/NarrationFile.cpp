/*
 * Turns a NarrationFile into a stream and back, field by field in a fixed order, so the writer and
 * the reader must change together. The format version goes first and decides which of the later
 * fields are present. Index entries pass through SerializeIndexEntry, which hands their strokes to
 * the node-list helpers. On reading, Field adds the failing field's name to an error, and
 * ReadCount vets the counts of index entries, thumbnails and node lists before their elements are
 * read.
 */
#include "Narration/NarrationFile.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

using SB::Records::DrawingNode;

// Runs one field's read or write; a failure keeps the stream's own text and
// names the field.
template <class F>
void Field(const char* name, F&& body) {
  try {
    body();
  } catch (const std::runtime_error& error) {
    // Only runtime errors gain the suffix, such as " (narration field preview)"; other exception
    // types pass through unchanged.
    throw std::runtime_error(std::string(error.what()) + " (narration field " + name + ")");
  }
}

// A count from the file: negative, or more elements than the bytes left can
// hold at minSize bytes each, is refused before anything is allocated.
int32_t ReadCount(SB::StreamReader& s, size_t minSize) {
  int32_t count = 0;
  SB::Serialize(s, count);
  // The sign test comes first because the cast would turn a negative count into a huge one.
  // Dividing the bytes left avoids an overflowing product: with 100 bytes left and minSize 16, 6
  // elements pass and 7 are refused.
  if (count < 0 || static_cast<uint64_t>(count) > s.BytesLeft() / minSize) {
    throw std::runtime_error("IO Error. Failed on ReadInt: count " + std::to_string(count) +
                             " does not fit the " + std::to_string(s.BytesLeft()) + " bytes left");
  }
  return count;
}

void WriteNodeLists(SB::StreamWriter& s, const std::vector<std::vector<DrawingNode>>& lists) {
  SB::Serialize(s, SB::Detail::CountToWrite(lists.size()));
  for (const auto& list : lists) {
    SB::Serialize(s, SB::Detail::CountToWrite(list.size()));
    for (const DrawingNode& node : list) SB::Records::Serialize(s, node);
  }
}

void ReadNodeLists(SB::StreamReader& s, std::vector<std::vector<DrawingNode>>& lists) {
  lists.clear();
  // Even an empty list stores its own four-byte count, so 4 is the least a list can take.
  const int32_t listCount = ReadCount(s, 4);
  for (int32_t i = 0; i < listCount; ++i) {
    // The reference holds only until the next emplace_back, which may move the lists.
    std::vector<DrawingNode>& list = lists.emplace_back();
    const int32_t nodeCount = ReadCount(s, DrawingNode::kEncodedSize);
    list.resize(static_cast<size_t>(nodeCount));
    for (DrawingNode& node : list) SB::Records::Serialize(s, node);
  }
}

SB::FileHandle EmptyFile(const char* name) {
  return SB::FileHandle(new SB::MemoryFileAppenable(), name);
}

}  // namespace

NarrationFile::NarrationFile()
    : preview(EmptyFile("preview")), audioTrack(EmptyFile("audioTrack")) {
  narration.recording = EmptyFile("recording");
}

void Serialize(SB::StreamWriter& s, const NarrationFile& file) {
  // The record's own version rules here: a record marked 2 is written without its index and
  // thumbnails, even when it holds some.
  const uint16_t version = file.header.formatVersion;
  SB::Serialize(s, version);
  SB::Serialize(s, file.header.minBuildNumber);
  SB::Serialize(s, file.projectNames);
  SB::Serialize(s, file.supplementaryFilePaths);
  SB::Serialize(s, file.narration.narrationDurationSeconds);
  SB::Serialize(s, file.narration.recording);
  SB::Serialize(s, file.preview);
  if (version >= 2) SB::Serialize(s, file.audioTrack);
  if (version >= 3) {
    SB::Serialize(s, SB::Detail::CountToWrite(file.narrationIndex.size()));
    for (const auto& [time, entry] : file.narrationIndex) {
      SB::Serialize(s, time);
      SerializeIndexEntry(s, entry, version >= 5);
    }
  }
  if (version >= 4) {
    SB::Serialize(s, SB::Detail::CountToWrite(file.seekThumbnails.size()));
    for (const auto& [time, raster] : file.seekThumbnails) {
      SB::Serialize(s, time);
      SB::Serialize(s, raster);
    }
  }
}

void Serialize(SB::StreamReader& s, NarrationFile& file) {
  uint16_t version = 0;
  Field("formatVersion", [&] { SB::Serialize(s, version); });
  // Keeping the version that was read means that writing the record again produces the same form.
  file.header.formatVersion = version;
  Field("minBuildNumber", [&] { SB::Serialize(s, file.header.minBuildNumber); });
  Field("projectNames", [&] { SB::Serialize(s, file.projectNames); });
  Field("supplementaryFilePaths", [&] { SB::Serialize(s, file.supplementaryFilePaths); });
  Field("narrationDurationSeconds",
        [&] { SB::Serialize(s, file.narration.narrationDurationSeconds); });
  Field("recording", [&] { SB::Serialize(s, file.narration.recording); });
  Field("preview", [&] { SB::Serialize(s, file.preview); });
  if (version >= 2) Field("audioTrack", [&] { SB::Serialize(s, file.audioTrack); });
  if (version >= 3) {
    Field("narrationIndex", [&] {
      // An entry takes at least its time (8), a world state and its offset
      // (8); the world state's own reads check the rest.
      const int32_t count = ReadCount(s, 16);
      for (int32_t i = 0; i < count; ++i) {
        double time = 0.0;
        SB::Serialize(s, time);
        // A fresh entry is filled before it enters the map, so one that fails halfway is not
        // stored, while those read earlier stay.
        NarrationFile::NarrationIndexEntry entry;
        SerializeIndexEntry(s, entry, version >= 5);
        file.narrationIndex.insert_or_assign(time, std::move(entry));
      }
    });
  }
  if (version >= 4) {
    Field("seekThumbnails", [&] {
      // A time and a raster header at least.
      const int32_t count = ReadCount(s, 8 + 16);
      // With 100 bytes left, at most four thumbnails of 24 bytes or more are accepted.
      for (int32_t i = 0; i < count; ++i) {
        double time = 0.0;
        SB::Serialize(s, time);
        Raster raster;
        SB::Serialize(s, raster);
        file.seekThumbnails.insert_or_assign(time, std::move(raster));
      }
    });
  }
}

// Nothing in the entry tells whether strokes follow, so the reader must be given the same flag as
// the writer.
void SerializeIndexEntry(SB::StreamWriter& s, const NarrationFile::NarrationIndexEntry& entry,
                         bool withStrokes) {
  StateSync::Serialize(s, entry.state);
  SB::Serialize(s, entry.fileOffset);
  if (withStrokes) WriteNodeLists(s, entry.drawingNodes);
}

void SerializeIndexEntry(SB::StreamReader& s, NarrationFile::NarrationIndexEntry& entry,
                         bool withStrokes) {
  StateSync::WorldState state;  // read fresh, then taken over
  StateSync::Serialize(s, state);
  state.SetIsNewState(false);
  entry.state = state;
  SB::Serialize(s, entry.fileOffset);
  // Cleared even without strokes, so that a reused entry does not keep its old ones.
  entry.drawingNodes.clear();
  if (withStrokes) ReadNodeLists(s, entry.drawingNodes);
}
