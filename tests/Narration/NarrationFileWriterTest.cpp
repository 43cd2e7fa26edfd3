// Narration files on disk: every format version written and read back, files
// of versions 1, 3 and 4 from an independent Python writer, files cut short
// or from a newer engine refused, saves that fail leaving the earlier file,
// and the narration library's folder.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DataLibraries/NarrationLibrary.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "Narration/NarrationStream.h"
#include "NarrationFixtures.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace {

// Kept for the call in its initialiser, made as the program starts; nothing reads the value, hence
// maybe_unused.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using NarrationTest::Memory;
using NarrationTest::Raw;

// A handle without a buffer gives an empty string, so an absent blob and an empty one compare
// equal. The explicit size keeps zero bytes inside binary data.
std::string Bytes(const SB::FileHandle& file) {
  return file.GetPointerConst() ? std::string(file.GetPointerConst(), file.GetSize())
                                : std::string();
}

// Fills every field whatever the version, so a file of an older version is handed data its format
// has no place for, and the tests can check that it is left out. The last packet is stamped 1.25 s
// while the declared duration is 2 s, which keeps the two durations distinguishable.
NarrationFile Sample(uint16_t version) {
  NarrationTest::StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateOpenedProject("brain.vlp"); });
  stream.At(1.25, [](MultiplayerClient& c) { c.UpdateSkyboxID(4); });
  NarrationFile file;
  file.header.formatVersion = version;
  file.header.minBuildNumber = 321;
  file.projectNames = {"brain.vlp"};
  file.supplementaryFilePaths = {"slide.png"};
  file.narration.narrationDurationSeconds = 2;
  file.narration.recording = stream.stream;
  file.preview = Memory("PREVIEW");
  file.audioTrack = Memory("RIFF....WAVE");
  NarrationFile::NarrationIndexEntry entry;
  // Differs from the 4 the stream sets, so a 9 read back can only come from the index entry's own
  // state.
  entry.state.SetRecordValue<int32_t>(StateSync::RecordOffset::SkyboxID, 9);
  entry.fileOffset = 0;
  SB::Records::DrawingNode node;
  node.action = 5;
  // One inner list holding one node: the outer size of 1 is what the round trip checks.
  entry.drawingNodes = {{node}};
  file.narrationIndex[-1.0] = entry;
  Raster thumb(Raster::RGB8, glm::ivec3(160, 90, 1));
  // Every byte is the same, so a test may look at any index of the pixel data.
  std::memset(thumb.GetData(), 0x33, thumb.GetDataSize());
  file.seekThumbnails[1.0] = thumb;
  return file;
}

struct Dir {
  VelmoraTest::TempDir dir;
  // Returns a std::string, so that callers can append ".part" as plain text.
  std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

TEST(NarrationFileWriter, SerializedSizesAreThoseOfTheStreamForms) {
  struct Case {
    std::vector<std::string> list;
    size_t size;
  };
  // Worked sizes: the list has a 4-byte count, then each string a 4-byte length and its
  // characters. {"ab", ""} is 4 + (4 + 2) + (4 + 0) = 14, and {"abc"} is 4 + (4 + 3) = 11.
  for (const Case& c : std::vector<Case>{{{}, 4}, {{"ab", ""}, 14}, {{"abc"}, 11}}) {
    EXPECT_EQ(NarrationFileWriter::GetSerializedSize(c.list), c.size);
    // Writer and player each offer this function, and both must give the same sizes.
    EXPECT_EQ(NarrationPlayer::GetSerializedSize(c.list), c.size);
  }
  EXPECT_EQ(NarrationFileWriter::GetSerializedSize(std::string("abc")), 7u);
  EXPECT_EQ(NarrationFileWriter::GetSerializedSize(std::string()), 4u);
}

TEST(NarrationFileWriter, EveryVersionRoundTripsOnDiskWithItsOwnFields) {
  Dir dir;
  for (uint16_t version = 1; version <= 5; ++version) {
    SCOPED_TRACE(version);
    const std::string path = dir / ("v" + std::to_string(version) + ".vln");
    NarrationFileWriter::WriteFileWorkingDir(Sample(version), path);
    // The save goes through a neighbouring ".part" file, which must be gone once the save has
    // succeeded.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    const NarrationFile read = NarrationFileWriter::ReadFileWorkingDir(path);
    EXPECT_EQ(read.header.formatVersion, version);
    EXPECT_EQ(read.header.minBuildNumber, 321u);
    EXPECT_EQ(read.projectNames, std::vector<std::string>{"brain.vlp"});
    EXPECT_EQ(read.supplementaryFilePaths, std::vector<std::string>{"slide.png"});
    // Sample is built a second time for the comparison, which relies on the same calls recording
    // the same bytes.
    EXPECT_EQ(Bytes(read.narration.recording), Bytes(Sample(version).narration.recording));
    // The recording is handed back at its start, since the packet walk reads from the current
    // position.
    EXPECT_EQ(read.narration.recording.Tell(), 0u);
    EXPECT_EQ(Bytes(read.preview), "PREVIEW");
    EXPECT_EQ(Bytes(read.audioTrack), version >= 2 ? "RIFF....WAVE" : "");
    // The seek index exists from version 3 on. Its drawing nodes come only with version 5, so
    // versions 3 and 4 return the entry with an empty list.
    ASSERT_EQ(read.narrationIndex.size(), version >= 3 ? 1u : 0u);
    if (version >= 3) {
      const auto& entry = read.narrationIndex.at(-1.0);
      EXPECT_EQ(entry.state.GetSharedSkyboxID(), 9);
      EXPECT_EQ(entry.drawingNodes.size(), version >= 5 ? 1u : 0u);
    }
    ASSERT_EQ(read.seekThumbnails.size(), version >= 4 ? 1u : 0u);
    if (version >= 4) EXPECT_EQ(read.seekThumbnails.at(1.0).GetData()[100], 0x33);
  }
}

TEST(NarrationFileWriter, AnEmptyPreviewIsTheEightByteZeroCount) {
  Dir dir;
  // Preview and recording are left as default handles, which the writer must accept and store as
  // empty blobs.
  NarrationFile file;
  file.header.formatVersion = 1;
  NarrationFileWriter::WriteFileWorkingDir(file, dir / "empty.vln");
  const std::string bytes = VelmoraTest::ReadFileBytes(dir / "empty.vln");
  // version, build, two empty lists, duration, then two zero blob counts.
  ASSERT_EQ(bytes.size(), 2u + 4 + 4 + 4 + 4 + 8 + 8);
  EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string(8, '\0'));
  const NarrationFile read = NarrationFileWriter::ReadFileWorkingDir(dir / "empty.vln");
  EXPECT_EQ(read.preview.GetSize(), 0u);
  EXPECT_EQ(read.narration.recording.GetSize(), 0u);
  // A stream of zero bytes is a narration without packets: it lasts 0 s.
  EXPECT_EQ(NarrationPlayer::GetTrueRecordingDuration(read.narration.recording), 0.0f);
}

TEST(NarrationFileWriter, FilesOfVersions1And3And4FromAnIndependentWriterRead) {
  Dir dir;
  const std::string script =
      (VelmoraTest::SourceDir() / "tests" / "StateSync" / "world_state_stream.py").string();
  for (int version : {1, 3, 4}) {
    SCOPED_TRACE(version);
    const std::string path = dir / ("py" + std::to_string(version) + ".vln");
    // Standard error is merged into the output so that a Python failure shows up in the assertion
    // message below.
    const auto result =
        VelmoraTest::RunCommand("/usr/bin/python3 " + script + " write-narration-v" +
                                std::to_string(version) + " " + path + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    const NarrationFile file = NarrationFileWriter::ReadFileWorkingDir(path);
    EXPECT_EQ(file.header.formatVersion, version);
    // The version 4 file is checked by its counts alone; the checks after this block are for the
    // content of versions 1 and 3.
    if (version == 4) {
      EXPECT_EQ(file.narrationIndex.size(), 2u);
      EXPECT_EQ(file.seekThumbnails.size(), 1u);
      continue;
    }
    EXPECT_EQ(file.header.minBuildNumber, 77u);
    EXPECT_EQ(file.projectNames, std::vector<std::string>{"py.vlp"});
    EXPECT_TRUE(file.supplementaryFilePaths.empty());
    EXPECT_EQ(file.narration.narrationDurationSeconds, 3);
    EXPECT_EQ(file.preview.GetSize(), 0u);
    EXPECT_TRUE(file.seekThumbnails.empty());
    // The stream's one packet opens the project at 0 s.
    NarrationStream::Validate(file.narration.recording, {});
    EXPECT_EQ(NarrationPlayer::GetTrueRecordingDuration(file.narration.recording), 0.0f);
    StateSync::WorldState state;
    std::vector<char> body;
    NarrationStream::Packet packet;
    // A packet stamped 0 is already due at clock 0: the comparison with the clock includes
    // equality.
    ASSERT_TRUE(NarrationStream::NextDue(file.narration.recording, 0.0, body, packet));
    NarrationStream::ApplyBody(&state, body.data(), packet.length);
    std::string opened;
    EXPECT_TRUE(state.GetSection(0, opened));
    EXPECT_EQ(opened, "py.vlp");
    if (version == 1) {
      EXPECT_EQ(file.audioTrack.GetSize(), 0u);
      EXPECT_TRUE(file.narrationIndex.empty());
    } else {
      EXPECT_EQ(Bytes(file.audioTrack).substr(0, 4), "RIFF");
      ASSERT_EQ(file.narrationIndex.size(), 1u);
      EXPECT_EQ(file.narrationIndex.begin()->first, -1.0);
      EXPECT_EQ(file.narrationIndex.begin()->second.fileOffset, 0u);
      EXPECT_TRUE(file.narrationIndex.begin()->second.drawingNodes.empty());
    }
  }
}

TEST(NarrationFileWriter, AFileCutAnywhereIsRefused) {
  Dir dir;
  const std::string whole = dir / "whole.vln";
  NarrationFileWriter::WriteFileWorkingDir(Sample(5), whole);
  const std::string bytes = VelmoraTest::ReadFileBytes(whole);
  const std::string cut = dir / "cut.vln";
  // Tries every length below 400, where the small fields at the front lie, then every 173rd to
  // keep the run short. Length 0 is an empty file, and the full length is never reached because
  // that file is valid.
  for (size_t length = 0; length < bytes.size(); length += (length < 400 ? 1 : 173)) {
    VelmoraTest::WriteFileBytes(cut, bytes.substr(0, length));
    EXPECT_THROW(NarrationFileWriter::ReadFileWorkingDir(cut), std::runtime_error)
        << "cut at " << length;
  }
  EXPECT_THROW(NarrationFileWriter::ReadFileWorkingDir(dir / "missing.vln"), std::runtime_error);
}

TEST(NarrationFileWriter, AWorldStateOf36SectionsIsRefusedAsNewer) {
  Dir dir;
  NarrationFile file = Sample(3);
  // Emptying the blobs keeps their contents from holding the byte pattern searched for below.
  file.narration.recording = Memory("");
  file.preview = Memory("");
  file.audioTrack = Memory("");
  NarrationFileWriter::WriteFileWorkingDir(file, dir / "n.vln");
  std::string bytes = VelmoraTest::ReadFileBytes(dir / "n.vln");
  // The section count follows the state's global record.
  const std::string count35 = Raw(uint64_t(35));
  // Version, build number, two lists and duration take 2 + 4 + 17 + 17 + 4 = 44 bytes, and two
  // empty blob counts add 16. Starting at 60 skips them, so a chance match there cannot be patched
  // by mistake.
  const size_t at = bytes.find(count35, 60);
  ASSERT_NE(at, std::string::npos);
  // The new count has the same width, so nothing after it moves.
  bytes.replace(at, 8, Raw(uint64_t(36)));
  VelmoraTest::WriteFileBytes(dir / "n.vln", bytes);
  try {
    NarrationFileWriter::ReadFileWorkingDir(dir / "n.vln");
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& error) {
    // The message is checked because the patched file also lacks a 36th section, and a plain
    // cut-short error would be a runtime_error too.
    EXPECT_NE(std::string(error.what()).find("Cannot read this WorldState"), std::string::npos)
        << error.what();
  }
}

// Writes past `limit` bytes fail (as on a full disk) while the guard lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an error
    // instead. The signal stays ignored after the guard is gone.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_saved);
    rlimit small = m_saved;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit
    // again.
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

 private:
  rlimit m_saved{};
};

TEST(NarrationFileWriter, AFailedSaveLeavesTheEarlierFileWhole) {
  Dir dir;
  const std::string path = dir / "kept.vln";
  NarrationFileWriter::WriteFileWorkingDir(Sample(5), path);
  const std::string before = VelmoraTest::ReadFileBytes(path);
  NarrationFile larger = Sample(5);
  // Adds eight thumbnails, at 2 to 9 s, so that the new file outgrows the limit set below.
  for (double t = 2.0; t < 10.0; t += 1.0) larger.seekThumbnails[t] = larger.seekThumbnails[1.0];
  {
    // The limit lies above the earlier file's size, so the save gets under way before it fails. It
    // is lifted at the end of the block, which leaves the directory as the cause of the second
    // failure.
    FileSizeLimit limit(before.size() + 1000);
    EXPECT_THROW(NarrationFileWriter::WriteFileWorkingDir(larger, path), std::runtime_error);
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  // A place that cannot be opened fails the same way.
  std::filesystem::create_directory(path + ".part");
  EXPECT_THROW(NarrationFileWriter::WriteFileWorkingDir(larger, path), std::runtime_error);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(path), before);
}

TEST(NarrationFileWriter, WriteFileHandleTakesOnlyMemoryFiles) {
  Dir dir;
  EXPECT_TRUE(NarrationFileWriter::WriteFileHandle(Memory("bytes"), dir / "m.bin"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "m.bin"), "bytes");
  const SB::FileHandle disk =
      SB::FileSystem::OpenFile(dir / "m.bin", SB::IFile::FILE_READ, SB::Location::WorkingDir);
  ASSERT_TRUE(disk.Valid());
  EXPECT_FALSE(NarrationFileWriter::WriteFileHandle(disk, dir / "d.bin"));
  EXPECT_FALSE(NarrationFileWriter::WriteFileHandle(SB::FileHandle(), dir / "e.bin"));
  // A refused handle must not leave even an empty file at the destination.
  EXPECT_FALSE(std::filesystem::exists(dir / "d.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "e.bin"));
}

TEST(NarrationLibrary, ListsItsNarrationsAndNeverReplacesOne) {
  NarrationLibrary library;
  library.ReloadLibrary();
  const NarrationFile sample = Sample(5);
  // Each call passes identical content, so only the name decides what the new file is called.
  auto create = [&](const std::string& name) {
    return library.CreateNarrationFile(7, name, sample.narration.recording, 2, {"a.vlp"}, {},
                                       sample.preview, sample.audioTrack, sample.narrationIndex,
                                       sample.seekThumbnails);
  };
  EXPECT_EQ(create("tour"), "narration/tour.vln");
  // A taken name gets a number starting at 2, and the first file keeps its own.
  EXPECT_EQ(create("tour"), "narration/tour2.vln");
  EXPECT_EQ(create("alpha"), "narration/alpha.vln");
  // Names come without extension and in order of creation: "alpha" stays last.
  EXPECT_EQ(library.GetFileNames(), (std::vector<std::string>{"tour", "tour2", "alpha"}));
  EXPECT_EQ(library.GetFiles().front(), "narration/tour.vln");
  EXPECT_TRUE(library.HasFile("tour.vln"));
  // HasFile wants the bare file name with its extension; neither the stem nor a path leading to
  // the same file matches.
  EXPECT_FALSE(library.HasFile("tour"));
  EXPECT_FALSE(library.HasFile("../narration/tour.vln"));
  const NarrationFile read =
      NarrationFileWriter::ReadFile("narration/tour2.vln", SB::Location::ProgramData);
  EXPECT_EQ(read.header.formatVersion, NarrationFileWriter::k_formatVersion);
  EXPECT_EQ(read.header.minBuildNumber, 7u);
  EXPECT_EQ(read.projectNames, std::vector<std::string>{"a.vlp"});
  EXPECT_EQ(Bytes(read.audioTrack), "RIFF....WAVE");

  // The player's queries by name read the same files.
  NarrationPlayer player;
  player.SetNarrationLibrary(&library);
  EXPECT_EQ(player.GetRecordingNames(), (std::vector<std::string>{"tour", "tour2", "alpha"}));
  // This is the declared duration of 2 s, while the true duration below is the last packet's
  // stamp, 1.25 s.
  EXPECT_EQ(player.GetRecordingDurationInt("tour"), 2);
  EXPECT_EQ(player.GetRecordingRequiredProjects("alpha"), std::vector<std::string>{"a.vlp"});
  EXPECT_FLOAT_EQ(player.GetTrueRecordingDuration("tour"), 1.25f);
  // An unknown name yields zero or an empty list rather than an exception.
  EXPECT_EQ(player.GetRecordingDurationInt("absent"), 0);
  EXPECT_TRUE(player.GetRecordingRequiredSupplementalFiles("absent").empty());
  for (const boost::filesystem::path& file : library.GetFiles())
    EXPECT_TRUE(library.RemoveFile(file));
  EXPECT_TRUE(library.GetFiles().empty());
}

}  // namespace
