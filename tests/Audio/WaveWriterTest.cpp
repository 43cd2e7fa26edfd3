// The WAV writer's files, read back byte by byte and by sox.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/WaveWriter.h"
#include "SBFramework/SBAssert.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::ReadFileBytes;
using VelmoraTest::RecordingSink;
using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// Gives a WaveWriter chunks with computable samples, lets it write into temporary folders, and
// checks the files against the expected header and samples and against what soxi reports. The
// sample rate comes from the global g_captureSampleRate and is fixed for a recording when
// StartRecording is called. Chunks are added before Write, which leaves them in the writer whether
// it succeeds or fails.
const bool kHome = VelmoraTest::RegisterPrivateHome();

// Copies the four bytes because the offset need not be aligned for a uint32_t. The caller must
// make sure that `at + 4` lies within the string.
uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Builds samples that depend on the seed, so swapped chunks would be noticed. The modulo and shift
// keep them in the int16_t range: seed 1 starts with 1009 - 32768 = -31759, and each next sample
// is 37 higher until it wraps.
AudioScene::AudioBuffer Chunk(int seed) {
  AudioScene::AudioBuffer chunk{};
  for (int i = 0; i < kCaptureChunkSamples; ++i)
    chunk.samples[i] = static_cast<int16_t>((i * 37 + seed * 1009) % 65536 - 32768);
  chunk.timestamp = seed;
  return chunk;
}

std::wstring Wide(const std::filesystem::path& path) { return path.wstring(); }

// Strips the trailing newline and spaces so that the answer can be compared with a plain number.
std::string Soxi(const char* option, const std::filesystem::path& file) {
  std::string out = RunCommand(std::string("soxi ") + option + " '" + file.string() + "'").output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// With one channel of two-byte samples the byte rate is twice the sample rate: 48000 gives 96000.
struct RateCase {
  int captureRate;
  uint32_t byteRate;
};

TEST(WaveWriter, OneChunkMakesAHeaderAndItsSamplesAtTheRateOfTheRecordingsStart) {
  ASSERT_TRUE(kHome);
  for (const RateCase& c : {RateCase{48000, 96000}, RateCase{12000, 24000}}) {
    SCOPED_TRACE(c.captureRate);
    TempDir dir;
    const int saved = g_captureSampleRate;
    g_captureSampleRate = c.captureRate;
    WaveWriter writer;
    // The name is given without an extension; the writer adds ".wav" itself.
    writer.SetFilePath(Wide(dir / "VAD"), SB::Location::WorkingDir);
    writer.StartRecording();
    g_captureSampleRate = saved;  // a later change must not reach this recording
    const AudioScene::AudioBuffer chunk = Chunk(1);
    // Passes the whole struct but counts only its sample bytes, so the timestamp stays out of the
    // file.
    writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
    writer.StopRecording();
    ASSERT_TRUE(writer.Write());

    const std::string bytes = ReadFileBytes(dir / "VAD.wav");
    // A 44-byte header and 1354 samples of two bytes: 44 + 2708 = 2752.
    ASSERT_EQ(bytes.size(), 2752u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own field and the tag before it: 2752 - 8 = 2744.
    EXPECT_EQ(U32At(bytes, 4), 2744u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32At(bytes, 24), static_cast<uint32_t>(c.captureRate));
    EXPECT_EQ(U32At(bytes, 28), c.byteRate);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(U32At(bytes, 40), 2708u);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, chunk.samples, 2708), 0);

    // soxi parses the header on its own, so a mistake shared by the writer and the offsets above
    // would still show.
    EXPECT_EQ(Soxi("-c", dir / "VAD.wav"), "1");
    EXPECT_EQ(Soxi("-b", dir / "VAD.wav"), "16");
    EXPECT_EQ(Soxi("-r", dir / "VAD.wav"), std::to_string(c.captureRate));
    EXPECT_EQ(Soxi("-s", dir / "VAD.wav"), std::to_string(kCaptureChunkSamples));
  }
}

TEST(WaveWriter, NamesWritesAgainAndKeepsItsChunks) {
  TempDir dir;
  WaveWriter writer;
  // A name that already ends in ".wav" gets a second one.
  writer.SetFilePath(Wide(dir / "take.wav"), SB::Location::WorkingDir);
  for (int i = 0; i < 3; ++i) {
    const AudioScene::AudioBuffer chunk = Chunk(i);
    writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
  }
  ASSERT_TRUE(writer.Write());
  ASSERT_TRUE(std::filesystem::exists(dir / "take.wav.wav"));
  const std::string first = ReadFileBytes(dir / "take.wav.wav");
  EXPECT_EQ(first.size(), 44u + 3 * 2708);
  // A writer that never recorded writes 48000.
  EXPECT_EQ(U32At(first, 24), 48000u);
  // Writing again replaces the file with identical bytes; appending or clearing the chunks would
  // change them.
  ASSERT_TRUE(writer.Write());
  EXPECT_EQ(ReadFileBytes(dir / "take.wav.wav"), first);
  EXPECT_EQ(writer.GetBufferCount(), 3u);

  // Chunks keep their arrival order.
  for (int i = 0; i < 3; ++i) {
    // Rebuilds each chunk from its seed, so the file is compared with independent data.
    const AudioScene::AudioBuffer chunk = Chunk(i);
    EXPECT_EQ(std::memcmp(first.data() + 44 + i * 2708, chunk.samples, 2708), 0) << i;
  }
}

TEST(WaveWriter, ARecordLargerThanAChunkIsRefused) {
  TempDir dir;
  RecordingSink log;
  WaveWriter writer;
  // One byte over the limit, to test the boundary: this size is refused, while exactly
  // kMaxBufferBytes is accepted below.
  std::vector<char> big(WaveWriter::kMaxBufferBytes + 1, 1);
  writer.AddBuffer(big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(writer.GetBufferCount(), 0u);
  EXPECT_TRUE(log.Contains("refused"));
  writer.AddBuffer(big.data(), WaveWriter::kMaxBufferBytes);
  EXPECT_EQ(writer.GetBufferCount(), 1u);
}

TEST(WaveWriter, BadTargetsAreLoggedAndLeaveNoFile) {
  struct Case {
    const char* name;
    bool withChunk;
    std::string relative;  // below the test's folder
    const char* message;
  };
  // The second case has a chunk to write, so its failure comes from the folder, which the writer
  // does not create.
  const Case cases[] = {
      {"empty writer", false, "empty", "WaveWriter has no data to write"},
      {"missing folder", true, "no/such/folder/take", "Wave file could not be opened for writing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecordingSink log;
    WaveWriter writer;
    writer.SetFilePath(Wide(dir / c.relative), SB::Location::WorkingDir);
    if (c.withChunk) {
      const AudioScene::AudioBuffer chunk = Chunk(0);
      writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
    }
    EXPECT_FALSE(writer.Write());
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    EXPECT_FALSE(std::filesystem::exists(dir / (c.relative + ".wav")));
    // A failed write keeps the chunk, so it is not lost along with the file.
    EXPECT_EQ(writer.GetBufferCount(), c.withChunk ? 1u : 0u);
  }
}

}  // namespace
