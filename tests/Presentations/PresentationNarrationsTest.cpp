// A presentation's narration items as narration records (what each format
// version keeps when written), and the narrator's voice of a presentation
// exported as one WAV file from the presentation itself.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/WaveWriter.h"
#include "Narration/NarrationFileWriter.h"
#include "Presentations/PresentationFile.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"
#include "support/TestSupport.h"

namespace PresentationNarrationsTest {

namespace fs = std::filesystem;

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

// Appends the value's bytes as they lie in memory. The explicit type sets the width in the stream,
// 4 bytes for int32_t and 8 for double, so leaving it to deduction could shift every later field.
template <class T>
void Put(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

SB::FileHandle Memory(const std::string& bytes) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "memory");
  if (!bytes.empty()) file.Write(bytes.data(), bytes.size());
  file.Seek(0);
  return file;
}

std::string Contents(const SB::FileHandle& file) {
  return std::string(file.GetPointerConst() ? file.GetPointerConst() : "", file.GetSize());
}

// Fills each part whatever the version, so anything absent after a round trip was left out by the
// writer and not by this helper.
PresentationFile::Narration Item(uint16_t version) {
  PresentationFile::Narration item;
  item.narrationName = "Intro";
  item.narrationDurationSeconds = 12;
  item.narrationFormatVersion = version;
  std::string packet;
  // A time of 8 bytes and a length of 0 in 4 bytes make one complete packet without states, 12
  // bytes in all.
  Put<double>(packet, 0.0);
  Put<int32_t>(packet, 0);
  item.narrationRecording = Memory(packet);
  item.narrationThumbnail = Memory("PREVIEW");
  item.narrationAudioTrack = Memory("RIFF....WAVE");
  NarrationFile::NarrationIndexEntry entry;
  entry.state.SetRecordValue<int32_t>(StateSync::RecordOffset::SkyboxID, 7);
  entry.fileOffset = 0;
  SB::Records::DrawingNode node;
  node.action = 1;
  // One stroke list of two nodes, which is why the version 5 row expects 1 and not 2.
  entry.drawingNodes = {{node, node}};
  item.narrationIndex[-1.0] = entry;
  item.narrationIndex[3.0] = entry;
  Raster thumb(Raster::RGB8, glm::ivec3(4, 2, 1));
  std::memset(thumb.GetData(), 0x44, thumb.GetDataSize());
  item.seekThumbnails[1.0] = thumb;
  return item;
}

// Written and read back as a narration file would be.
NarrationFile RoundTrip(const NarrationFile& file) {
  SB::FileHandle out(new SB::MemoryFileAppenable(), "narration");
  {
    // The writer lives in its own block, so it is destroyed before the file is rewound and read.
    SB::StreamWriter writer(out);
    Serialize(writer, file);
  }
  out.Seek(0);
  NarrationFile back;
  SB::StreamReader reader(out);
  Serialize(reader, back);
  // Anything left over would mean that the reader expects fewer fields for this version than the
  // writer puts out.
  EXPECT_EQ(reader.BytesLeft(), 0u);
  return back;
}

// Going down the rows, each version loses something: 4 the strokes, 3 the thumbnails, 2 the index
// and 1 the audio. Conversion to a record and writing are checked apart, because the dropping
// happens only in the second step.
TEST(PresentationNarrationRecord, AnItemBecomesARecordOfItsOwnVersion) {
  struct Row {
    uint16_t version;
    size_t index;       // entries after writing
    size_t thumbnails;  // pictures after writing
    size_t strokes;     // stroke lists of the pre-recording entry after writing
    bool audio;
  };
  for (const Row& row : {Row{5, 2, 1, 1, true}, Row{4, 2, 1, 0, true}, Row{3, 2, 0, 0, true},
                         Row{2, 0, 0, 0, true}, Row{1, 0, 0, 0, false}}) {
    SCOPED_TRACE(row.version);
    const PresentationFile::Narration item = Item(row.version);
    const NarrationFile file = NarrationFileWriter::GetAsNarrationFile(item);
    EXPECT_EQ(file.header.formatVersion, row.version);
    EXPECT_EQ(file.header.minBuildNumber, 0u);
    EXPECT_TRUE(file.projectNames.empty());
    EXPECT_TRUE(file.supplementaryFilePaths.empty());
    EXPECT_EQ(file.narration.narrationDurationSeconds, 12);
    EXPECT_EQ(Contents(file.narration.recording), Contents(item.narrationRecording));
    EXPECT_EQ(Contents(file.preview), "PREVIEW");
    EXPECT_EQ(Contents(file.audioTrack), "RIFF....WAVE");
    // The record holds the item's maps whatever its version ...
    EXPECT_EQ(file.narrationIndex.size(), 2u);
    EXPECT_EQ(file.seekThumbnails.size(), 1u);
    // ... and writes only what its version keeps.
    const NarrationFile back = RoundTrip(file);
    EXPECT_EQ(back.header.formatVersion, row.version);
    EXPECT_EQ(back.narrationIndex.size(), row.index);
    EXPECT_EQ(back.seekThumbnails.size(), row.thumbnails);
    EXPECT_EQ(Contents(back.audioTrack), row.audio ? "RIFF....WAVE" : "");
    // Versions 1 and 2 come back without an index, where at() would throw.
    if (row.index) {
      EXPECT_EQ(back.narrationIndex.at(-1.0).drawingNodes.size(), row.strokes);
      EXPECT_EQ(back.narrationIndex.at(3.0).state.GetRecordValue<int32_t>(
                    StateSync::RecordOffset::SkyboxID),
                7);
    }
    if (row.thumbnails) EXPECT_EQ(back.seekThumbnails.at(1.0).GetData()[0], 0x44);
  }
}

// ---- The narrator's voice of a presentation ----

// A "UserAudioBuffer" state: slot, timestamp, byte count and samples.
std::string AudioState(int32_t slot, int32_t count, int16_t fill) {
  // The count is in bytes and the samples are 16 bits wide, so 2708 gives 1354 samples. With the
  // four fields in front the state takes 20 + 2708 = 2728 bytes.
  std::string state;
  Put<int32_t>(state, 400);
  Put<int32_t>(state, slot);
  Put<double>(state, 1.5);
  Put<int32_t>(state, count);
  for (int32_t i = 0; i < count / 2; ++i) Put<int16_t>(state, fill);
  return state;
}

// "ShouldClearWhiteboard": one bool.
std::string WhiteboardState() {
  std::string state;
  Put<int32_t>(state, 219);
  Put<uint8_t>(state, 1);
  return state;
}

// Puts a time and a byte length before each packet. One packet may hold several states, simply
// joined, so a reader has to step from state to state within that length.
SB::FileHandle Recording(const std::vector<std::string>& packets) {
  std::string bytes;
  for (const std::string& packet : packets) {
    Put<double>(bytes, 0.25);
    Put<uint32_t>(bytes, static_cast<uint32_t>(packet.size()));
    bytes += packet;
  }
  return Memory(bytes);
}

fs::path Exported(const std::string& title) {
  return fs::path(
      SB::FileSystem::GetAbsolutePath("whisperInput/" + title + ".wav", SB::Location::LocalAppData)
          .string());
}

// Needs the soxi program on the path. Its output ends with a newline, which the expected strings
// include.
std::string Soxi(const fs::path& file, const char* option) {
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("soxi " + std::string(option) + " '" + file.string() + "'");
  EXPECT_EQ(result.status, 0) << file;
  return result.output;
}

TEST(PresentationAudioExport, ThePresentationsNarratorVoiceGoesOutInNarrationOrder) {
  fs::create_directories(Exported("x").parent_path());
  PresentationFile presentation;
  presentation.header.title = "Intro";
  // Narrator states in slots 0 and 2 of the first narration and another
  // state; the second narration's narrator chunk follows the first's.
  PresentationFile::Narration first, second;
  first.narrationRecording =
      Recording({AudioState(0, 2708, 100) + AudioState(2, 2708, 200) + WhiteboardState()});
  second.narrationRecording = Recording({AudioState(0, 2708, 300)});
  presentation.narrations = {first, second};
  WaveWriter writer;
  ASSERT_TRUE(writer.WritePresentationAudio(presentation));
  const fs::path file = Exported("Intro");
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(Soxi(file, "-r"), "12000\n");
  EXPECT_EQ(Soxi(file, "-c"), "1\n");
  // Two chunks of 1354 samples, one from each narration. A third would mean that the state in slot
  // 2 had been exported too.
  EXPECT_EQ(Soxi(file, "-s"), std::to_string(2 * 1354) + "\n");
  const std::string bytes = VelmoraTest::ReadFileBytes(file.string());
  // A header of 44 bytes and 2 * 2708 bytes of samples make 5460.
  ASSERT_EQ(bytes.size(), 44u + 2 * 2708u);
  int16_t a = 0, b = 0;
  // Copies the first sample of each chunk, at offsets 44 and 2752. memcpy avoids reading an
  // int16_t through a char pointer that may not be aligned for it.
  std::memcpy(&a, bytes.data() + 44, 2);
  std::memcpy(&b, bytes.data() + 44 + 2708, 2);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(b, 300);

  // The same to a path of the caller's; a title that names somewhere else
  // exports nothing.
  VelmoraTest::TempDir dir;
  const std::string path = (dir / "lesson.wav").string();
  ASSERT_TRUE(
      writer.WritePresentationAudio(presentation, StringToWString(path), SB::Location::WorkingDir));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(path), bytes);
  // The title becomes part of the output path, and this one would climb out of the whisperInput
  // folder.
  presentation.header.title = "../Intro";
  EXPECT_FALSE(writer.WritePresentationAudio(presentation));
}

}  // namespace PresentationNarrationsTest
