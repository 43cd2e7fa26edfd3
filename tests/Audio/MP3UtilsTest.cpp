// The audio file tools on files that sox and ffmpeg make, measured with
// ffprobe and by reading the samples back.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/MP3Utils.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::RecordingSink;
using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

const bool kToolsHome = VelmoraTest::RegisterPrivateHome();

// ASSERT_EQ needs a function returning void, and it leaves only this helper: the calling test
// carries on after a failed command. The redirection puts the tool's error text into the failure
// message.
void Make(const std::string& command) {
  const VelmoraTest::CommandResult made = RunCommand(command + " 2>&1");
  ASSERT_EQ(made.status, 0) << command << "\n" << made.output;
}

// The csv form without section names gives bare values, in ffprobe's order and not in the order
// asked for: "channels,sample_rate" comes back as "48000,1". Trailing newlines and commas are cut
// so that results compare exactly.
std::string Probe(const fs::path& file, const std::string& entries) {
  std::string out = RunCommand("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                               " -of csv=p=0 '" + file.string() + "'")
                        .output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// The leading zero lets a probe without a result parse as 0 where std::stod would throw on an
// empty string. It doesn't change a real value: "08.5" is 8.5.
double Duration(const fs::path& file) { return std::stod("0" + Probe(file, "format=duration")); }

// The 16-bit samples of a mono WAV file (its "data" chunk).
std::vector<int16_t> WavSamples(const fs::path& file) {
  const std::string bytes = ReadFileBytes(file);
  // The first 12 bytes are the RIFF tag, the size and the WAVE tag. After them each chunk has an
  // 8-byte header and is padded to an even length, so a 5-byte chunk moves the position by 14.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The size in the header may exceed what the file holds, so it is limited to the bytes that
      // are there before anything is copied.
      size = std::min<uint32_t>(size, static_cast<uint32_t>(bytes.size() - at - 8));
      std::vector<int16_t> samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  // A file without a data chunk gives no samples, which the callers see as an empty vector.
  return {};
}

// Samples past the end count as silence, because the sum is divided by count and not by the number
// actually read.
double Rms(const std::vector<int16_t>& samples, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i)
    sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / count);
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no guaranteed order, so the names are sorted to compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MP3Utils, FilterTextsOfTheEdits) {
  ASSERT_TRUE(kToolsHome);
  // The fade lasts half a second and ends with the cut, so it starts at 10.00 - 0.50 = 9.50 on the
  // input's own clock. Numbers are written with two decimals.
  EXPECT_EQ(MP3Utils::TrimDescription(1.5f, 10.0f),
            "atrim=start=1.50:end=10.00,afade=t=out:st=9.50:d=0.50");
  EXPECT_EQ(MP3Utils::TrimDescription(0.0f, 2.25f),
            "atrim=start=0.00:end=2.25,afade=t=out:st=1.75:d=0.50");
  EXPECT_EQ(MP3Utils::MixDescription(0.8f, 1.2f),
            "amix=inputs=2:duration=first:weights='0.80 1.20'");
  EXPECT_EQ(MP3Utils::MixDescription(1.0f, 1.0f),
            "amix=inputs=2:duration=first:weights='1.00 1.00'");
  // The fade is again placed by the input's time, 3.00 - 0.50, and the delay, in milliseconds,
  // comes last.
  EXPECT_EQ(MP3Utils::TrimAndDelayDescription(1.0f, 3.0f, 250.0f),
            "aformat=channel_layouts=mono,atrim=start=1.00:end=3.00,afade=t=out:st=2.50:d=0.50,"
            "adelay=250.00");

  struct Case {
    const char* text;
    bool allowed;
  };
  // amovie opens a file from inside a filter text and ametadata can write one, so such a filter
  // must be refused wherever it stands in the graph, also behind a link label or after a harmless
  // filter. Separators count only outside quotes and when not escaped. Text that is empty, ends in
  // a comma or leaves a quote open is refused as well.
  const Case cases[] = {
      {"abuffer=sample_rate=48000:sample_fmt=s16:channel_layout=0x4[in0],[in0]anull,abuffersink",
       true},
      {"atrim=start=1.50:end=10.00,afade=t=out:st=9.50:d=0.50", true},
      {"[in0][in1]amix=inputs=2:duration=first:weights=\"0.80 1.20\",aformat=sample_rates=48000",
       true},
      {"atempo=2.0;anull", true},
      {"atrim=start='1,amovie=x':end=2", true},  // a quoted comma is no separator
      {"amovie=/etc/passwd", false},
      {"anull,amovie=/etc/passwd", false},
      {"[in0]ametadata=mode=print:file=/tmp/x", false},
      {"anull;[x]amovie=y[z]", false},
      {"atrim=start=1\\,amovie=x", true},  // an escaped comma likewise
      {"sws_flags=bicubic;anull", false},
      {"", false},
      {"anull,", false},
      {"atrim=start='1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MP3Utils::IsAllowedFilterText(c.text), c.allowed) << c.text;
}

TEST(MP3Utils, TrimCutsAndFadesOutIntoANewFileOrInPlace) {
  TempDir dir;
  const fs::path tone = dir / "tone.wav";
  // The -D option turns off sox's dither, so the same command makes the same samples.
  Make("sox -D -n -r 48000 -c 1 -b 16 '" + tone.string() + "' synth 10 sine 440 vol 0.5");
  const std::string original = ReadFileBytes(tone);

  const fs::path cut = dir / "cut.wav";
  ASSERT_TRUE(MP3Utils::TrimAudioFile(tone.string(), 1.5f, 10.0f, cut.string()));
  EXPECT_NEAR(Duration(cut), 8.5, 0.01);
  const std::vector<int16_t> samples = WavSamples(cut);
  // 8.5 seconds are 408000 samples. The check makes sure there is enough to index from the middle
  // and from the end, where size() - 2400 would wrap on a short result.
  ASSERT_GE(samples.size(), 48000u * 8);
  // Both windows are 50 ms long. A sine at half of full scale has an RMS of about 11585, hence the
  // bound of 10000. In the last 50 ms the fade has fallen from a tenth to nothing, well below a
  // fifth of the middle.
  const double middle = Rms(samples, samples.size() / 2, 2400);
  const double last = Rms(samples, samples.size() - 2400, 2400);
  EXPECT_GT(middle, 10000.0);
  EXPECT_LT(last, 0.2 * middle);
  EXPECT_EQ(ReadFileBytes(tone), original);

  // In place: the input is replaced, and no scratch file stays behind.
  ASSERT_TRUE(MP3Utils::TrimAudioFile(tone.string(), 1.5f, 10.0f));
  // The first cut wrote to another file, so the input was still 10 seconds long and the same trim
  // gives 8.5 again.
  EXPECT_NEAR(Duration(tone), 8.5, 0.01);
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"cut.wav", "tone.wav"}));

  // A failed in-place edit leaves the input as it was, and nothing else.
  const std::string trimmed = ReadFileBytes(tone);
  // The sink has to exist before the call whose messages it is to record.
  RecordingSink log;
  EXPECT_FALSE(MP3Utils::FilterAudio(tone.string(), "amovie=/etc/passwd"));
  EXPECT_TRUE(log.Contains("refused")) << log.Text();
  EXPECT_EQ(ReadFileBytes(tone), trimmed);
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"cut.wav", "tone.wav"}));
}

TEST(MP3Utils, ACombinationLastsAsLongAsItsFirstInput) {
  TempDir dir;
  const fs::path two = dir / "two.wav", three = dir / "three.wav";
  Make("sox -D -n -r 48000 -c 1 -b 16 '" + two.string() + "' synth 2 sine 440 vol 0.3");
  // The second file differs in length, rate and channel count, so the mix has to convert it. Both
  // orders must still give 48 kHz mono.
  Make("sox -D -n -r 44100 -c 2 -b 16 '" + three.string() + "' synth 3 sine 660 vol 0.3");
  struct Case {
    fs::path first, second;
    double seconds;
  };
  for (const Case& c : {Case{two, three, 2.0}, Case{three, two, 3.0}}) {
    const fs::path mixed = dir / ("mix-" + c.first.stem().string() + ".wav");
    ASSERT_TRUE(MP3Utils::CombineAudioFiles(c.first.string(), c.second.string(), mixed.string(),
                                            0.8f, 1.2f));
    EXPECT_NEAR(Duration(mixed), c.seconds, 0.03) << mixed;
    EXPECT_EQ(Probe(mixed, "stream=channels,sample_rate"), "48000,1");
  }

  // The weights reach the mix: a tone mixed with silence keeps its share.
  const fs::path tone = dir / "tone.wav", silence = dir / "silence.wav";
  Make("sox -D -n -r 48000 -c 1 -b 16 '" + tone.string() + "' synth 2 sine 440 vol 0.5");
  // The silence lasts longer than the tone on purpose. amix rescales the weights when an input
  // ends, and that must not happen while the tone is measured.
  Make("sox -D -n -r 48000 -c 1 -b 16 '" + silence.string() + "' trim 0 3");
  const std::vector<int16_t> alone = WavSamples(tone);
  // The window runs from 0.5 to 1.5 seconds, away from both ends of the two-second tone.
  const double toneRms = Rms(alone, 24000, 48000);
  struct Weights {
    float tone, silence;
  };
  for (const Weights& w : {Weights{1.0f, 1.0f}, Weights{0.8f, 1.2f}, Weights{0.0f, 1.0f}}) {
    SCOPED_TRACE(MP3Utils::MixDescription(w.tone, w.silence));
    const fs::path mixed = dir / "weighted.wav";
    ASSERT_TRUE(MP3Utils::CombineAudioFiles(tone.string(), silence.string(), mixed.string(), w.tone,
                                            w.silence));
    // amix divides by the sum of the weights, so 0.8 and 1.2 leave the tone 0.4 of its level,
    // equal weights leave half, and a weight of zero leaves silence.
    const double share = w.tone / (w.tone + w.silence);
    EXPECT_NEAR(Rms(WavSamples(mixed), 24000, 48000), share * toneRms, 0.03 * toneRms + 1.0);
  }
}

TEST(MP3Utils, MagnitudesOfASineAreItsMeanAbsoluteValue) {
  TempDir dir;
  struct Case {
    const char* channels;
    const char* volume;
    double amplitude;
  };
  for (const Case& c : {Case{"1", "0.5", 0.5 * 32767}, Case{"1", "0.25", 0.25 * 32767}}) {
    const fs::path sine = dir / "sine.wav";
    Make(std::string("sox -D -n -r 48000 -c ") + c.channels + " -b 16 '" + sine.string() +
         "' synth 1 sine 500 vol " + c.volume);
    const auto [time, values] = MP3Utils::GetAudioMagnitudes(sine.string());
    ASSERT_EQ(values.size(), 40u);
    // The mean of |A sin| is 2A/pi. For half of full scale A is 16383.5, so each value should be
    // near 10430, within 2 percent.
    const double expected = 2.0 * c.amplitude / M_PI;
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(values[i], expected, 0.02 * expected) << i;
    EXPECT_GT(time, 0.5f);
    EXPECT_LT(time, 1.0f);
  }
  const fs::path silence = dir / "silence.wav";
  Make("sox -D -n -r 48000 -c 1 -b 16 '" + silence.string() + "' trim 0 0.5");
  const auto quiet = MP3Utils::GetAudioMagnitudes(silence.string(), 100);
  // The second argument is not the number of values: 100 gives 60 of them for this half second.
  // Silence must yield exact zeros.
  EXPECT_EQ(quiet.second, std::vector<uint16_t>(60, 0));
}

SB::FileHandle InMemory(const fs::path& file) {
  const std::string bytes = ReadFileBytes(file);
  // The raw pointer is passed to the handle and is not deleted here. The path stays empty because
  // the data belongs to no file on disk.
  auto* memory = new SB::MemoryFileAppenable(bytes.size());
  std::memcpy(memory->GetPointer(), bytes.data(), bytes.size());
  return SB::FileHandle(memory, boost::filesystem::path());
}

// ffprobe reads files, so the bytes are written out first. The callers' names end in ".out", which
// says nothing about the format, so the answer comes from the content.
std::string CodecOf(const SB::FileHandle& handle, const fs::path& scratch) {
  VelmoraTest::WriteFileBytes(scratch, std::string(handle.GetPointerConst(), handle.GetSize()));
  return Probe(scratch, "stream=codec_name");
}

TEST(MP3Utils, MemoryFilesAreConvertedOnlyWhenNeeded) {
  TempDir dir;
  const fs::path wav = dir / "voice.wav", mp3 = dir / "voice.mp3";
  Make("sox -D -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 1 sine 440 vol 0.3");
  Make("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame '" +
       mp3.string() + "'");
  const SB::FileHandle wavFile = InMemory(wav);
  const SB::FileHandle mp3File = InMemory(mp3);

  const SB::FileHandle toMp3 = MP3Utils::ConvertMemoryFileToMP3(wavFile);
  // Pointers show whether a conversion took place: a new address means new data, while the same
  // address means the input was handed back as it was.
  EXPECT_NE(toMp3.GetPointerConst(), wavFile.GetPointerConst());
  EXPECT_EQ(CodecOf(toMp3, dir / "a.out"), "mp3");
  EXPECT_EQ(MP3Utils::ConvertMemoryFileToMP3(mp3File).GetPointerConst(), mp3File.GetPointerConst());

  const SB::FileHandle toWav = MP3Utils::ConvertMemoryFileToWAV(mp3File);
  EXPECT_EQ(CodecOf(toWav, dir / "b.out"), "pcm_s16le");
  EXPECT_EQ(MP3Utils::ConvertMemoryFileToWAV(wavFile).GetPointerConst(), wavFile.GetPointerConst());
  // Scratch files are gone from the music folder.
  const fs::path music = SB::FileSystem::GetAbsolutePath("", SB::Location::UserMusic).string();
  // This also requires that the folder was empty beforehand, so nothing else in this program may
  // leave files there.
  EXPECT_TRUE(FilesIn(music).empty());
}

TEST(MP3Utils, StreamsWithoutAChannelLayout) {
  TempDir dir;
  struct Case {
    int channels;
    uint64_t mask;  // what the decoder is given
  };
  // Six channels get FFmpeg's usual order for six: calling them mono would
  // read the interleaved samples as one channel.
  for (const Case& c : {Case{1, AV_CH_LAYOUT_MONO}, Case{2, AV_CH_LAYOUT_STEREO},
                        Case{6, AV_CH_LAYOUT_5POINT1_BACK}}) {
    SCOPED_TRACE(c.channels);
    // A plain (not extensible) WAV header names no speakers.
    const fs::path file = dir / ("c" + std::to_string(c.channels) + ".wav");
    Make("sox -D -n -r 48000 -c " + std::to_string(c.channels) + " -b 16 -t wavpcm '" +
         file.string() + "' synth 1 sine 440 vol 0.3");
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    // Both pointers start as null and are filled by the call. They must go back through
    // CloseInputFile, which takes their addresses so that it can reset them.
    ASSERT_TRUE(MP3Utils::OpenInputFile(file.string().c_str(), &input, &decoder));
    EXPECT_EQ(decoder->ch_layout.nb_channels, c.channels);
    EXPECT_EQ(decoder->ch_layout.u.mask, c.mask);
    // The stream's parameters must carry the layout too, not only the decoder, so that whichever
    // of them is read gives the same answer.
    EXPECT_EQ(input->streams[0]->codecpar->ch_layout.u.mask, c.mask);
    MP3Utils::CloseInputFile(&input, &decoder);
    EXPECT_EQ(input, nullptr);
    // Every edit's output is mono, and as long as its input.
    const fs::path out = dir / ("mono" + std::to_string(c.channels) + ".wav");
    ASSERT_TRUE(MP3Utils::FilterAudio(file.string(), "anull", out.string()));
    EXPECT_EQ(Probe(out, "stream=channels"), "1");
    // The length would reveal a wrong layout: six interleaved channels read as one would last six
    // seconds in place of one.
    EXPECT_NEAR(Duration(out), 1.0, 0.01);
  }
}

TEST(MP3Utils, BadInputIsLoggedWithItsFileAndLeavesNoOutput) {
  TempDir dir;
  const fs::path tone = dir / "tone.wav", video = dir / "video.mp4", empty = dir / "empty.wav",
                 truncated = dir / "truncated.mp3", mp3 = dir / "tone.mp3";
  Make("sox -D -n -r 48000 -c 1 -b 16 '" + tone.string() + "' synth 1 sine 440 vol 0.3");
  // The -an option leaves the video without an audio stream, so the file opens but has nothing to
  // filter.
  Make("ffmpeg -v error -f lavfi -i testsrc=duration=1:size=64x64:rate=10 -c:v mpeg4 -an '" +
       video.string() + "'");
  Make("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a libmp3lame '" + mp3.string() + "'");
  VelmoraTest::WriteFileBytes(empty, "");
  // Three bytes are too few to be recognised as a format, so this case fails at opening, like the
  // empty and the missing file.
  VelmoraTest::WriteFileBytes(truncated, ReadFileBytes(mp3).substr(0, 3));
  // Each message is looked for as a part of the log, so it may stop before details that depend on
  // the library, as the one for the unknown container does.
  struct Case {
    fs::path input;
    std::string output;  // in the test's folder
    const char* description;
    std::string message;
  };
  const Case cases[] = {
      {video, "out.wav", "anull", "Could not find audio stream: " + video.string()},
      {dir / "missing.wav", "out.wav", "anull",
       "Could not open file " + (dir / "missing.wav").string()},
      {empty, "out.wav", "anull", "Could not open file " + empty.string()},
      {truncated, "out.wav", "anull", "Could not open file " + truncated.string()},
      {tone, "out.nosuchcontainer", "anull", "Could not create output context: "},
      {tone, "out.wav", "amovie=/etc/passwd", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new sink for each case keeps a message from an earlier one from satisfying this check.
    RecordingSink log;
    const fs::path out = dir / c.output;
    EXPECT_FALSE(MP3Utils::FilterAudio(c.input.string(), c.description, out.string()));
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    // This holds for the failures on the output side too: neither a container that can't be
    // created nor a refused filter may leave a file behind.
    EXPECT_FALSE(fs::exists(out));
  }
  // The magnitudes of what cannot be read are none.
  const auto none = MP3Utils::GetAudioMagnitudes(video.string());
  // Failure is reported through the return value, as a time of zero and no values.
  EXPECT_EQ(none.first, 0.0f);
  EXPECT_TRUE(none.second.empty());
}

}  // namespace
