// Recordings made from fed microphone chunks, read back as they were written
// and as ffmpeg decodes them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioRecorder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::RecordingSink;
using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// Initialised before any test body runs, so the registration is in place for each test here, and
// the first test asserts its result.
const bool kRecorderHome = VelmoraTest::RegisterPrivateHome();

// The phase starts at zero, so the first sample is 0. One period spans rate / frequency samples,
// about 109 for 440 Hz at 48000. The cast truncates, and the amplitude has to stay within 32767 to
// fit the sample type.
std::vector<int16_t> Tone(size_t count, double frequency, int rate, double amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * frequency * i / rate));
  return samples;
}

// Feeds whole chunks only: a remainder shorter than kCaptureChunkSamples is dropped without
// notice. Callers that compare the result sample for sample therefore build tones whose length is
// a multiple of the chunk. EncodeChunk takes its size in bytes, hence the factor 2.
void Feed(AudioRecorder& recorder, const std::vector<int16_t>& samples) {
  for (size_t at = 0; at + kCaptureChunkSamples <= samples.size(); at += kCaptureChunkSamples)
    recorder.EncodeChunk(samples.data() + at, kCaptureChunkSamples * 2);
}

// Walks the RIFF chunks instead of assuming a fixed header length. The first chunk starts after
// the 12-byte RIFF/WAVE header, and each has a 4-byte name and a 4-byte size before its content.
// Without a "data" chunk the result is empty.
std::vector<int16_t> DataChunk(const std::string& bytes) {
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The stated size is capped by the bytes really present, so a header that claims too much
      // cannot make the copy read past the end.
      std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    // RIFF chunks are padded to an even length, and the pad byte is not counted in the size: a
    // chunk of 5 bytes advances by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

// ffmpeg's decoding of a file, as 16-bit mono samples.
std::vector<int16_t> Decode(const fs::path& file) {
  const std::string raw =
      RunCommand("ffmpeg -v error -i '" + file.string() + "' -f s16le -ac 1 -").output;
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// A sine changes sign twice per period, so 880 crossings in one second give 440 Hz. The range must
// hold from < to <= samples.size(), because the unsigned difference is the divisor and indices are
// not checked.
double ZeroCrossingFrequency(const std::vector<int16_t>& samples, size_t from, size_t to,
                             int rate) {
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  return crossings / 2.0 / (double(to - from) / rate);
}

// Sets the global capture rate for one scope. The destructor puts the old rate back even when a
// failed ASSERT returns early, so the next test does not inherit it.
struct CaptureRate {
  explicit CaptureRate(int rate) : saved(g_captureSampleRate) { g_captureSampleRate = rate; }
  ~CaptureRate() { g_captureSampleRate = saved; }
  int saved;
};

TEST(AudioRecorder, AWavRecordingHoldsExactlyTheFedSamples) {
  ASSERT_TRUE(kRecorderHome);
  for (int rate : {48000, 12000}) {
    SCOPED_TRACE(rate);
    CaptureRate capture(rate);
    TempDir dir;
    std::vector<int16_t> fed = Tone(kCaptureChunkSamples * 7, 440.0, rate, 12000.0);
    // Both ends of the 16-bit range, which the tone itself never reaches: clipping or rescaling on
    // the way to the file would show here.
    fed[5] = -32768;
    fed[6] = 32767;
    AudioRecorder recorder;
    // The path has no extension, and the test does not create the "takes" folder: the recorder has
    // to supply both.
    recorder.StartRecording((dir / "takes" / "take").string(), AudioRecorder::kWAV);
    EXPECT_EQ(recorder.GetRecordingState(), 1);
    Feed(recorder, fed);
    recorder.FreeEncoder();
    EXPECT_EQ(recorder.GetRecordingState(), 0);
    const fs::path file = dir / "takes" / "take.wav";
    EXPECT_EQ(DataChunk(ReadFileBytes(file)), fed);
    EXPECT_EQ(RunCommand("soxi -r '" + file.string() + "'").output, std::to_string(rate) + "\n");
    EXPECT_EQ(RunCommand("soxi -c '" + file.string() + "'").output, "1\n");
  }
}

TEST(AudioRecorder, AnMp3RecordingKeepsEveryChunksSamples) {
  TempDir dir;
  CaptureRate capture(48000);
  const std::vector<int16_t> fed = Tone(kCaptureChunkSamples * 40, 440.0, 48000, 12000.0);
  AudioRecorder recorder;
  // One recorder serves both rounds, so the second also shows that it can start again after
  // FreeEncoder. Either format value has to produce an .mp3 file.
  for (int format : {0, 7}) {
    SCOPED_TRACE(format);
    const fs::path base = dir / ("take" + std::to_string(format));
    recorder.StartRecording(base.string(), format);
    Feed(recorder, fed);
    recorder.FreeEncoder();
    const fs::path file = base.string() + ".mp3";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                         file.string() + "'")
                  .output,
              "mp3\n");
    // Whole encoder frames: each packet starts where the one before ended.
    const std::string packets = RunCommand(
                                    "ffprobe -v error -show_entries packet=pts,duration "
                                    "-of csv=p=0 '" +
                                    file.string() + "'")
                                    .output;
    // -1 means no packet has been seen, so the first may start at any time stamp. After a packet
    // at 100 lasting 20, the next must start at 120.
    long expectedPts = -1, count = 0;
    std::istringstream lines(packets);
    for (std::string line; std::getline(lines, line);) {
      long pts = 0, duration = 0;
      if (std::sscanf(line.c_str(), "%ld,%ld", &pts, &duration) != 2) continue;
      if (expectedPts >= 0) EXPECT_EQ(pts, expectedPts) << "packet " << count;
      expectedPts = pts + duration;
      ++count;
    }
    // Also keeps the loop above honest: with no ffprobe output it would compare nothing and pass.
    EXPECT_GT(count, 40);
    const std::vector<int16_t> decoded = Decode(file);
    // Within one MP3 frame of what was fed.
    EXPECT_NEAR(double(decoded.size()), double(fed.size()), 1152.0);
    // Stops here on a short decode, since the unsigned size() - 4800 below would wrap around. The
    // frequency is then measured without the first and last 0.1 s, away from the encoder's edges.
    ASSERT_GT(decoded.size(), 48000u);
    EXPECT_NEAR(ZeroCrossingFrequency(decoded, 4800, decoded.size() - 4800, 48000), 440.0, 5.0);
  }
}

TEST(AudioRecorder, AutomaticRecordingsShareOneDatedFolder) {
  AudioRecorder recorder;
  EXPECT_TRUE(recorder.GetRecordingFileNames().empty());
  const std::vector<int16_t> fed = Tone(kCaptureChunkSamples * 4, 300.0, 48000, 8000.0);
  recorder.StartRecording();
  Feed(recorder, fed);
  recorder.FreeEncoder();
  const std::string folder = recorder.GetRecordingsFolder();
  // Recordings are named by their start time to the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  recorder.StartRecording();
  Feed(recorder, fed);
  recorder.FreeEncoder();
  EXPECT_EQ(recorder.GetRecordingsFolder(), folder);

  const std::regex dated("\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}");
  EXPECT_TRUE(std::regex_match(fs::path(folder).filename().string(), dated)) << folder;
  const std::vector<std::string> names = recorder.GetRecordingFileNames();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_TRUE(
        std::regex_match(name, std::regex("\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}\\.mp3")))
        << name;
    EXPECT_GT(fs::file_size(fs::path(folder) / name), 1000u);
  }
  EXPECT_NE(names[0], names[1]);
}

TEST(AudioRecorder, RecordingsStartedInOneSecondAreKeptSideBySide) {
  AudioRecorder recorder;
  // The first recording differs from the later ones in pitch and length, so overwriting it would
  // change its bytes.
  const std::vector<int16_t> low = Tone(kCaptureChunkSamples * 8, 300.0, 48000, 8000.0);
  const std::vector<int16_t> high = Tone(kCaptureChunkSamples * 4, 1200.0, 48000, 8000.0);
  // The second and third start within the first's second (well under one
  // second for all three): names to the second would collide.
  const auto start = std::chrono::steady_clock::now();
  recorder.StartRecording();
  Feed(recorder, low);
  recorder.FreeEncoder();
  const std::vector<std::string> first = recorder.GetRecordingFileNames();
  ASSERT_EQ(first.size(), 1u);
  const fs::path folder = recorder.GetRecordingsFolder();
  const std::string firstBytes = ReadFileBytes(folder / first[0]);
  for (int i = 0; i < 2; ++i) {
    recorder.StartRecording();
    Feed(recorder, high);
    recorder.FreeEncoder();
  }
  const std::vector<std::string> names = recorder.GetRecordingFileNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], first[0]);
  EXPECT_EQ(ReadFileBytes(folder / names[0]), firstBytes) << "the first note is untouched";
  // A name shared within one second gets "_1", "_2", ...
  const std::regex named("\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(_[12])?\\.mp3");
  for (const std::string& name : names) EXPECT_TRUE(std::regex_match(name, named)) << name;
  // On a slow machine the starts may fall in different seconds and need no suffix, so the check is
  // skipped. The search begins at index 17 to pass the underscore at index 10 between date and
  // time; a suffix's underscore stands at index 19.
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900)) {
    // Three starts within a second cross at most one change of the second:
    // two of them share it, and the later of those carries a suffix.
    EXPECT_TRUE(names[1].find('_', 17) != std::string::npos ||
                names[2].find('_', 17) != std::string::npos)
        << names[1] << " " << names[2];
  }
  for (const std::string& name : names) EXPECT_GT(fs::file_size(folder / name), 1000u) << name;

  // The next free name of a taken second.
  const TempDir dir;
  VelmoraTest::WriteFileBytes(dir.Path() / "2030-01-01_00-00-00.mp3", "x");
  VelmoraTest::WriteFileBytes(dir.Path() / "2030-01-01_00-00-00_1.mp3", "x");
  // The existing .mp3 files decide which names are taken, yet the returned path carries no
  // extension. The plain name and "_1" exist, so "_2" is next; one second later nothing is taken
  // and the name stays plain.
  EXPECT_EQ(AudioRecorder::UnusedRecordingPath(dir.Path().string(), "2030-01-01_00-00-00"),
            (dir.Path() / "2030-01-01_00-00-00_2").string());
  EXPECT_EQ(AudioRecorder::UnusedRecordingPath(dir.Path().string(), "2030-01-01_00-00-01"),
            (dir.Path() / "2030-01-01_00-00-01").string());
}

TEST(AudioRecorder, ASecondStartIsRefusedAndAFailedStartLeavesItIdle) {
  TempDir dir;
  const std::vector<int16_t> fed = Tone(kCaptureChunkSamples * 3, 300.0, 48000, 8000.0);
  AudioRecorder recorder;
  {
    RecordingSink log;
    recorder.StartRecording((dir / "first").string(), AudioRecorder::kWAV);
    Feed(recorder, fed);
    recorder.StartRecording((dir / "second").string(), AudioRecorder::kWAV);
    EXPECT_TRUE(log.Contains("Cannot record; AudioRecorder is already recording."));
    // Fed after the refused start, these chunks must still land in the first file, which is why it
    // ends up with twice the samples.
    Feed(recorder, fed);
    recorder.FreeEncoder();
  }
  EXPECT_FALSE(fs::exists(dir / "second.wav"));
  EXPECT_EQ(DataChunk(ReadFileBytes(dir / "first.wav")).size(), 2 * fed.size());

  // A folder that cannot be made (a file stands in its place).
  VelmoraTest::WriteFileBytes(dir / "blocked", "x");
  {
    RecordingSink log;
    // The parent is a regular file, so creating the folder fails whatever the user's permissions
    // are.
    recorder.StartRecording((dir / "blocked" / "take").string(), AudioRecorder::kMP3);
    EXPECT_TRUE(log.Contains("Cannot open file")) << log.Text();
  }
  EXPECT_EQ(recorder.GetRecordingState(), 0);
  Feed(recorder, fed);  // reaches no encoder
  recorder.FreeEncoder();
  // And the recorder still records afterwards.
  recorder.StartRecording((dir / "after").string(), AudioRecorder::kWAV);
  Feed(recorder, fed);
  recorder.FreeEncoder();
  // Exact equality also shows that the chunks fed while idle did not leak into this recording.
  EXPECT_EQ(DataChunk(ReadFileBytes(dir / "after.wav")), fed);
}

}  // namespace
