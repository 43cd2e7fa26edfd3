// The narration record's stream form: every format version, a file written
// by an independent Python writer, and damaged files.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzBodies.h"
#include "Narration/NarrationFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

// Writes NarrationFile records to memory, reads them back and checks what survives. Encode and
// Decode go through the same overloaded Serialize; whether it gets a StreamWriter or a
// StreamReader sets the direction, and the version in the header decides which parts are in the
// stream. Sample fills every part the tests compare, whatever the version, so a difference after
// reading comes from the format. The later tests replace one side of that round trip with a Python
// writer, cut or forged bytes, or stored fuzz inputs.
SB::FileHandle Growing() { return SB::FileHandle(new SB::MemoryFileAppenable(), "narration"); }
// Callers pass temporary strings that are gone after the statement, so the memory file has to hold
// its own copy of the bytes.
SB::FileHandle Fixed(const std::string& bytes) {
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "narration");
}
// Takes the length from the file, so zero bytes inside the content are kept.
std::string Bytes(const SB::FileHandle& file) {
  return std::string(file.GetPointerConst(), file.GetSize());
}
std::string Encode(const NarrationFile& file) {
  SB::FileHandle out = Growing();
  SB::StreamWriter writer(out);
  Serialize(writer, file);
  return Bytes(out);
}
// Reads into the caller's object instead of returning a new one, so a test can fill a field
// beforehand and see whether a version leaves it alone.
void Decode(const std::string& bytes, NarrationFile& file) {
  SB::FileHandle in = Fixed(bytes);
  SB::StreamReader reader(in);
  Serialize(reader, file);
  // The reader must use up the input exactly; bytes left over would mean that writer and reader
  // disagree about the layout.
  EXPECT_EQ(in.Tell(), in.GetSize());
}

NarrationFile Sample(uint16_t version) {
  NarrationFile file;
  file.header.formatVersion = version;
  file.header.minBuildNumber = 900;
  file.projectNames = {"brain.vlp"};
  file.supplementaryFilePaths = {"a.txt", "b.txt"};
  file.narration.narrationDurationSeconds = 61;
  file.narration.recording.Write("records", 7);
  file.preview.Write("preview", 7);
  file.audioTrack.Write("audio", 5);
  NarrationFile::NarrationIndexEntry entry;
  entry.state.SetRecordValue<int32_t>(7366, 7);
  entry.state.SetSection(0, std::string("brain.vlp"));
  entry.fileOffset = 1234;
  SB::Records::DrawingNode node;
  node.strokeId = 2;
  node.brushMode = 9;
  // One group with two nodes and one empty group: the empty one must survive as well, which is why
  // the round trip expects a size of 2.
  entry.drawingNodes = {{node, node}, {}};
  // 1.5 has an exact binary form, so looking the entry up with the same literal after the round
  // trip finds it.
  file.narrationIndex[1.5] = entry;
  Raster thumb(Raster::RGBA8, glm::ivec3(160, 90, 1));
  std::memset(thumb.GetData(), 0x42, thumb.GetDataSize());
  file.seekThumbnails[1.5] = thumb;
  return file;
}

TEST(NarrationFile, EveryFormatVersionRoundTrips) {
  // The format grows by one part per version: audio from 2, the index from 3, thumbnails from 4
  // and drawing nodes from 5. Each conditional check below follows one of these steps.
  for (uint16_t version = 1; version <= 5; ++version) {
    SCOPED_TRACE(version);
    const NarrationFile written = Sample(version);
    const std::string bytes = Encode(written);
    NarrationFile read;
    // Version 1 has no audio part, so this content must still be there after reading; from version
    // 2 on it must be replaced.
    read.audioTrack.Write("kept", 4);
    Decode(bytes, read);
    EXPECT_EQ(read.header.formatVersion, version);
    EXPECT_EQ(read.header.minBuildNumber, 900u);
    EXPECT_EQ(read.projectNames, written.projectNames);
    EXPECT_EQ(read.supplementaryFilePaths, written.supplementaryFilePaths);
    EXPECT_EQ(read.narration.narrationDurationSeconds, 61);
    EXPECT_EQ(Bytes(read.narration.recording), "records");
    EXPECT_EQ(Bytes(read.preview), "preview");
    EXPECT_EQ(Bytes(read.audioTrack), version >= 2 ? "audio" : "kept");
    EXPECT_EQ(read.narrationIndex.size(), version >= 3 ? 1u : 0u);
    if (version >= 3) {
      const NarrationFile::NarrationIndexEntry& entry = read.narrationIndex.at(1.5);
      EXPECT_EQ(entry.fileOffset, 1234u);
      EXPECT_EQ(entry.state.GetSharedSkyboxID(), 7);
      EXPECT_FALSE(entry.state.GetIsNewState());
      std::string project;
      EXPECT_TRUE(entry.state.GetSection(0, project));
      EXPECT_EQ(project, "brain.vlp");
      EXPECT_EQ(entry.drawingNodes.size(), version >= 5 ? 2u : 0u);
      if (version >= 5) {
        ASSERT_EQ(entry.drawingNodes[0].size(), 2u);
        EXPECT_EQ(entry.drawingNodes[0][1].brushMode, 9);
      }
    }
    EXPECT_EQ(read.seekThumbnails.size(), version >= 4 ? 1u : 0u);
    if (version >= 4) {
      const Raster& thumb = read.seekThumbnails.at(1.5);
      EXPECT_EQ(thumb.GetSize(), glm::ivec3(160, 90, 1));
      // The last byte of the picture, number 57599 of 160 * 90 * 4 = 57600, shows that the pixels
      // were read to the end.
      EXPECT_EQ(thumb.GetData()[160 * 90 * 4 - 1], 0x42);
    }
    // Writing the record again gives the same length. For version 1 the "kept" audio adds nothing,
    // since that version does not write it.
    EXPECT_EQ(Encode(read).size(), bytes.size());
  }
}

TEST(NarrationFile, AVersionFourFileFromAnIndependentWriterReads) {
  VelmoraTest::TempDir dir;
  const std::string script =
      (VelmoraTest::SourceDir() / "tests" / "StateSync" / "world_state_stream.py").string();
  // Error output is joined to normal output, so a failing script explains itself in the message of
  // the next check.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + script + " write-narration-v4 " + (dir / "n.bin").string() + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  NarrationFile file;
  Decode(VelmoraTest::ReadFileBytes(dir / "n.bin"), file);
  EXPECT_EQ(file.header.formatVersion, 4);
  EXPECT_EQ(file.header.minBuildNumber, 1234u);
  EXPECT_EQ(file.projectNames, (std::vector<std::string>{"brain.vlp", "second.vlp"}));
  EXPECT_EQ(file.narration.narrationDurationSeconds, 42);
  EXPECT_EQ(Bytes(file.narration.recording), "REC01");
  EXPECT_EQ(Bytes(file.audioTrack), "AUDI");
  // Three entries, two of them at 2.0: the second of those stays.
  ASSERT_EQ(file.narrationIndex.size(), 2u);
  EXPECT_EQ(file.narrationIndex.at(0.5).fileOffset, 11u);
  EXPECT_EQ(file.narrationIndex.at(2.0).fileOffset, 33u);
  for (const auto& [time, entry] : file.narrationIndex) {
    // Version 4 has index entries but no drawing nodes, so the list stays empty.
    EXPECT_TRUE(entry.drawingNodes.empty());
    EXPECT_EQ(entry.state.GetRecordValue<uint8_t>(8210), 15);
  }
  ASSERT_EQ(file.seekThumbnails.size(), 1u);
  EXPECT_EQ(file.seekThumbnails.at(1.5).GetData()[3], 4);
}

TEST(NarrationFile, StatesOfRecordVersion30ComeBackWithoutAnImage) {
  NarrationFile file = Sample(5);
  NarrationFile::NarrationIndexEntry& entry = file.narrationIndex.at(1.5);
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write("IMG", 3);
  entry.state.SetSupplementalImage("img.png", image);
  // Record 6552 holds the state's own version, which is separate from the file's format version;
  // that one is 5 in both rounds. With 30 here the image set above is not carried over.
  entry.state.SetRecordValue<int32_t>(6552, 30);
  NarrationFile read;
  Decode(Encode(file), read);
  const StateSync::WorldState& state = read.narrationIndex.at(1.5).state;
  EXPECT_TRUE(state.GetSupplementalImageName().empty());
  EXPECT_EQ(state.GetSupplementalImage().GetSize(), 0u);
  // Version 31 carries it.
  entry.state.SetRecordValue<int32_t>(6552, 31);
  NarrationFile withImage;
  Decode(Encode(file), withImage);
  EXPECT_EQ(withImage.narrationIndex.at(1.5).state.GetSupplementalImageName(), "img.png");
}

TEST(NarrationFile, DamagedFilesFailNamingTheField) {
  const std::string bytes = Encode(Sample(5));
  // The first 9000 bytes are cut at every position, and the rest, largely the pixels of the
  // thumbnail, at every 97th, which saves thousands of runs. The full length is not among the
  // cuts, so each one must throw.
  for (size_t cut = 0; cut < bytes.size(); cut += (cut < 9000 ? 1 : 97)) {
    NarrationFile file;
    SB::FileHandle in = Fixed(bytes.substr(0, cut));
    SB::StreamReader reader(in);
    EXPECT_THROW(Serialize(reader, file), std::runtime_error) << "cut at " << cut;
  }
  // A thumbnail claiming 2^31 voxels, and counts below zero or beyond the data.
  auto expectField = [](const std::string& data, const char* field) {
    NarrationFile file;
    SB::FileHandle in = Fixed(data);
    SB::StreamReader reader(in);
    // Written out instead of using EXPECT_THROW because the message has to be searched for the
    // name of the field.
    try {
      Serialize(reader, file);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
    }
  };
  NarrationFile v4 = Sample(4);
  v4.seekThumbnails.clear();
  v4.narrationIndex.clear();
  std::string head = Encode(v4);
  // With both maps empty the stream ends in two counts of 4 bytes each. Cutting them off lets each
  // case below append its own.
  head.resize(head.size() - 8);  // without the two empty counts
  // Gives the bytes of the value as they lie in memory, so the type of each argument sets the
  // width written; hence the explicit int32_t and uint16_t casts.
  auto raw = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  // No index entries, one thumbnail at time 1.0, then its format and a size of 65536 * 32768 * 1 =
  // 2^31, one more than int32_t can hold, with just two bytes of data behind it.
  expectField(head + raw(int32_t(0)) + raw(int32_t(1)) + raw(1.0) + raw(int32_t(0)) +
                  raw(int32_t(1 << 16)) + raw(int32_t(1 << 15)) + raw(int32_t(1)) + "xx",
              "seekThumbnails");
  expectField(head + raw(int32_t(-1)), "narrationIndex");
  // A count of 2^30 entries with no data after it must end in an error for the field.
  expectField(head + raw(int32_t(0)) + raw(int32_t(1 << 30)), "seekThumbnails");
  // Format version 1, build number 0, then a count of -4 where the project names begin.
  std::string names = raw(uint16_t(1)) + raw(uint32_t(0)) + raw(int32_t(-4));
  expectField(names, "projectNames");
}

}  // namespace

namespace {

// Replays the fuzz targets' bodies over their seeds and the inputs kept from
// earlier fuzzing runs.
int Replay(const std::string& name, void (*body)(const uint8_t*, size_t)) {
  // The number of inputs is returned so that the caller can demand a minimum; a wrong folder name
  // would otherwise pass unnoticed.
  int count = 0;
  for (const char* kind : {"seeds", "regressions"}) {
    const std::filesystem::path folder = VelmoraTest::SourceDir() / "fuzz" / kind / name;
    // A target need not have both folders; a missing one adds nothing to the count.
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  return count;
}

TEST(NarrationFile, FuzzSeedsAndKeptInputsRead) {
  // Answers any message box with Cancel, so a replay cannot stop and wait for a user. The empty
  // responder set further down takes this one out again.
  SB::Platform::SetMessageBoxResponder([](const SB::Platform::MessageBoxRequest&) {
    return SB::Platform::MessageBoxResult::Cancel;
  });
  EXPECT_GE(Replay("processstate", VelmoraFuzz::ProcessStateOneInput), 3);
  EXPECT_GE(Replay("narration", VelmoraFuzz::NarrationFileOneInput), 1);
  EXPECT_GE(Replay("worldstate", VelmoraFuzz::WorldStateSnapshotOneInput), 7);
  SB::Platform::SetMessageBoxResponder({});
  // The seeds are whole inputs that read without an error.
  NarrationFile file;
  // Decode also checks that the input is used up, which the replay above does not show.
  Decode(VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "fuzz/seeds/narration/v4-python"),
         file);
  StateSync::WorldState state;
  SB::FileHandle in = Fixed(VelmoraTest::ReadFileBytes(
      VelmoraTest::SourceDir() / "fuzz/seeds/worldstate/worldstate-v32-default"));
  SB::StreamReader reader(in);
  Serialize(reader, state);
  EXPECT_EQ(state.GetSupplementalImageName(), "img.png");
}

}  // namespace
