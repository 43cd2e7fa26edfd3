// The MP4 encoder on its own: frames and sound pushed as the capture
// manager pushes them, the file read back with ffprobe and ffmpeg, the sound
// analysed with numpy and the pictures with PIL.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Capture/KeyFrameCaptureReceiver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Raster.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Initialised before main and so before any test runs. The call is what counts; the value is never
// read.
[[maybe_unused]] const bool g_videoCapturePrivateHome = VelmoraTest::RegisterPrivateHome();

// RGB8, stored bottom row first: the lower half red, the upper half blue,
// with a little noise so the encoder has texture to work on.
Raster VideoTestFrame(int w, int h, int seed) {
  Raster frame = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(w, h, 1));
  uint32_t state = 12345u + static_cast<uint32_t>(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = frame.GetScanLinePtr(y);
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top byte modulo 9, less 4, gives noise from -4 to 4. The channels thus stay within 16
      // to 24 or 216 to 224 and never wrap.
      const int n = static_cast<int>((state >> 24) % 9) - 4;
      const bool bottom = y < h / 2;
      row[3 * x + 0] = static_cast<uint8_t>(bottom ? 220 + n : 20 + n);
      row[3 * x + 1] = static_cast<uint8_t>(20 + n);
      row[3 * x + 2] = static_cast<uint8_t>(bottom ? 20 + n : 220 + n);
    }
  }
  return frame;
}

// As the error output is merged in, a warning from a tool would also show up in the text that the
// tests compare.
std::string Shell(const std::string& command) {
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

// Counting frames makes ffprobe decode the whole stream, which is what fills nb_read_frames. The
// csv option drops the section name, so each line holds bare values, in ffprobe's own order and
// not in the order of the entries.
std::string Probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  return Shell("ffprobe -v error -select_streams " + stream + " -count_frames -show_entries " +
               entries + " -of csv=p=0 '" + file.string() + "'");
}

// The configuration is shared by the whole process, so each test starts from the same rate, bit
// rate and mode. The settings are in place before a test builds its receiver, and the frame counts
// expected below rest on the 30 frames per second.
class VideoCapture : public testing::Test {
 protected:
  void SetUp() override {
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 4.0f);
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  }
  // The mode is the one setting that a test here changes, so it is put back for whatever runs
  // next.
  void TearDown() override { ConfigManager::SetStringVariable("videoCaptureMode", "Mono"); }
  // Nothing of the recording but the finished file.
  void ExpectOnly(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      names.push_back(entry.path().filename().string());
    // The whole listing is compared, so a leftover partial file fails the check as well. Helper
    // files such as a PNG must be written after this call or be removed before it.
    EXPECT_EQ(names, std::vector<std::string>{file.filename().string()});
  }
  void ExpectNothingIn(const fs::path& folder) {
    // The message is built only when the check fails, so the iterator is dereferenced only if the
    // folder has an entry.
    EXPECT_TRUE(fs::is_empty(folder)) << (fs::begin(fs::directory_iterator(folder))->path());
  }
  // googletest makes a new fixture object for each test, so no test sees another one's files.
  VelmoraTest::TempDir m_dir;
};

}  // namespace

TEST_F(VideoCapture, SkippedFramesAdvanceTheClockButNotTheVideo) {
  const fs::path base = m_dir / "clip";
  {
    // The end time is in milliseconds; the largest int stands for a recording without a planned
    // end.
    KeyFrameCaptureReceiver video(base.string(), glm::ivec2(64, 48), 48000, 2147483647, nullptr);
    ASSERT_EQ(video.GetError(), "");
    EXPECT_EQ(video.GetFilePath(), base.string() + ".mp4");
    EXPECT_TRUE(video.IsOffscreen());
    EXPECT_FALSE(video.IsAlphaNeeded());
    EXPECT_EQ(video.GetFOV(), 75.0f);
    // An empty raster is a skipped frame: time moves on by one frame, but no picture is encoded.
    for (int i = 0; i < 3; ++i) video.PushFrame(Raster());
    video.PushFrame(VideoTestFrame(64, 48, 1));
    video.PushFrame(VideoTestFrame(64, 48, 2));
    EXPECT_FLOAT_EQ(video.GetNextFrameTime(), 5.0f / 30.0f);
    EXPECT_FALSE(video.IsDone()) << "no end until SetEndTime";
    EXPECT_FALSE(fs::exists(base.string() + ".mp4")) << "no finished-looking file while recording";
    // Five frames have put the clock at 5/30 s, already past an end of 0, so the recording is done
    // without another frame.
    video.SetEndTime(0);
    EXPECT_TRUE(video.IsDone());
    std::string error;
    EXPECT_TRUE(video.Finish(error)) << error;
  }
  const fs::path file = base.string() + ".mp4";
  ExpectOnly(file);
  EXPECT_EQ(Probe(file, "v:0", "stream=codec_name,width,height,nb_read_frames"), "h264,64,48,2\n");
  // The two pictures sit at 0 and 1/30 s: the three skipped frames before them leave no gap in the
  // video.
  EXPECT_EQ(Probe(file, "v:0", "packet=pts_time"), "0.000000\n0.033333\n");
  // Upright: the picture's top row is the raster's last stored row (blue).
  const fs::path png = m_dir / "first.png";
  Shell("ffmpeg -v error -i '" + file.string() + "' -frames:v 1 '" + png.string() + "'");
  // Samples near the top and the bottom of the 48 rows, well away from the border between the
  // colours in the middle.
  const std::string colours =
      Shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png.string() +
            "').convert('RGB'); print(im.getpixel((32, 2)), im.getpixel((32, 45)))\"");
  int r1, g1, b1, r2, g2, b2;
  ASSERT_EQ(std::sscanf(colours.c_str(), "(%d, %d, %d) (%d, %d, %d)", &r1, &g1, &b1, &r2, &g2, &b2),
            6)
      << colours;
  EXPECT_GT(b1, 150);
  EXPECT_LT(r1, 80);
  EXPECT_GT(r2, 150);
  EXPECT_LT(b2, 80);
  fs::remove(png);
}

TEST_F(VideoCapture, DoneAfterTheFrameThatPassesTheEndTime) {
  KeyFrameCaptureReceiver video((m_dir / "end").string(), glm::ivec2(32, 32), 48000, 2000, nullptr);
  int frames = 0;
  // The bound of 100 frames keeps a receiver that never finishes from hanging the test.
  while (!video.IsDone() && frames < 100) {
    video.PushFrame(Raster());
    ++frames;
  }
  // After 60 frames the clock stands at exactly 2 s, which is not yet past the end; the 61st frame
  // passes it.
  EXPECT_EQ(frames, 61) << "2 s at 30 fps";
  std::string error;
  video.Finish(error);
}

TEST_F(VideoCapture, ToneIsCompleteAfterTheEncodersAreDrained) {
  const fs::path base = m_dir / "tone";
  const int rate = 44100;
  {
    KeyFrameCaptureReceiver video(base.string(), glm::ivec2(160, 90), rate, 2000, nullptr);
    ASSERT_EQ(video.GetError(), "");
    // Two seconds of mono 16-bit sound: 88200 samples, or 176400 bytes.
    std::vector<int16_t> tone(static_cast<size_t>(2 * rate));
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate));
    const char* bytes = reinterpret_cast<const char*>(tone.data());
    const size_t total = tone.size() * 2;
    int frame = 0;
    // Each push is 1354 samples, which is no multiple of the 1024 samples in an AAC LC frame, so
    // pushes and encoder frames do not line up. The last push is shorter: 176400 - 65 * 2708 = 380
    // bytes.
    for (size_t at = 0; at < total; at += 2708) {
      video.PushAudioBuffer(bytes + at, static_cast<int>(std::min<size_t>(2708, total - at)));
      // One frame per 1/30 s of sound pushed, as the capture manager would.
      while (frame < 60 && (frame + 1) * (rate * 2 / 30) <= static_cast<int>(at)) {
        // A frame is worth 44100 * 2 / 30 = 2940 bytes of sound. The last push starts at byte
        // 176020, which covers 59 frames; the loop after this one adds the two that are missing
        // until the end time is passed.
        video.PushFrame(VideoTestFrame(160, 90, frame));
        ++frame;
      }
    }
    while (!video.IsDone()) video.PushFrame(VideoTestFrame(160, 90, frame++));
    EXPECT_EQ(video.GetFramesEncoded(), 61);
    std::string error;
    EXPECT_TRUE(video.Finish(error)) << error;
  }
  const fs::path file = base.string() + ".mp4";
  ExpectOnly(file);
  // The sample rate comes before the channel count, although the entries were asked for the other
  // way round.
  EXPECT_EQ(Probe(file, "a:0", "stream=codec_name,profile,channels,sample_rate"),
            "aac,LC," + std::to_string(rate) + ",1\n");
  EXPECT_EQ(Probe(file, "v:0", "stream=codec_name,width,height,nb_read_frames"),
            "h264,160,90,61\n");
  const fs::path raw = m_dir / "tone.f32";
  // Raw little-endian 32-bit floats in one channel, which numpy can load without a header.
  Shell("ffmpeg -v error -i '" + file.string() + "' -map 0:a -f f32le -ac 1 '" + raw.string() +
        "'");
  // Prints the length in seconds and the frequency of the strongest bin. Two seconds of sound give
  // bins about 0.5 Hz apart, so the tolerance of 2 Hz below spans a few of them.
  const std::string analysis =
      Shell("/usr/bin/python3 -c \"import numpy as np; a = np.fromfile('" + raw.string() +
            "', dtype='<f4'); s = np.abs(np.fft.rfft(a)); f = np.fft.rfftfreq(len(a), 1.0 / " +
            std::to_string(rate) + "); print('%.3f %.1f' % (len(a) / " + std::to_string(rate) +
            ", f[np.argmax(s)]))\"");
  double seconds = 0, peak = 0;
  ASSERT_EQ(std::sscanf(analysis.c_str(), "%lf %lf", &seconds, &peak), 2) << analysis;
  EXPECT_GE(seconds, 1.95) << "the end of the sound reached the file";
  EXPECT_NEAR(peak, 440.0, 2.0);
  fs::remove(raw);
}

TEST_F(VideoCapture, ShortSoundIsCarriedIntoTheFile) {
  const fs::path base = m_dir / "short";
  {
    KeyFrameCaptureReceiver video(base.string(), glm::ivec2(32, 32), 48000, 2147483647, nullptr);
    std::vector<int16_t> samples(300, 8000);
    // 300 samples of two bytes each, too few for one AAC frame. No picture is pushed at all, and
    // Finish still has to succeed.
    video.PushAudioBuffer(reinterpret_cast<const char*>(samples.data()), 600);
    std::string error;
    EXPECT_TRUE(video.Finish(error)) << error;
  }
  EXPECT_EQ(Probe(base.string() + ".mp4", "a:0", "stream=nb_read_frames"), "1\n")
      << "fewer bytes than a chunk: carried, then written at the end";
}

TEST_F(VideoCapture, SilenceFillsWhatTheSoundLacks) {
  const fs::path base = m_dir / "silent";
  {
    // No sound is pushed and Finish is not called: since the end time was passed, the receiver
    // completes the file when it goes out of scope.
    KeyFrameCaptureReceiver video(base.string(), glm::ivec2(32, 32), 48000, 1000, nullptr);
    while (!video.IsDone()) video.PushFrame(VideoTestFrame(32, 32, 0));
  }
  const std::string audio = Probe(base.string() + ".mp4", "a:0", "stream=codec_name,duration");
  double seconds = 0;
  ASSERT_EQ(std::sscanf(audio.c_str(), "aac,%lf", &seconds), 1) << audio;
  // 31 frames make 1.033 s. The sound is cut into AAC frames of 1024 / 48000 s, about 21 ms, so
  // its length can match only roughly.
  EXPECT_NEAR(seconds, 31.0 / 30.0, 0.05) << "as long as the 31 pictures";
}

TEST_F(VideoCapture, PanoramaAndStereoModesUseHevc) {
  for (const char* mode : {"Stereo 180", "Mono 360"}) {
    // Has to come before the receiver is built, which is when the mode must be known. The first
    // letter of the mode keeps the two files apart.
    ConfigManager::SetStringVariable("videoCaptureMode", mode);
    const fs::path base = m_dir / (std::string("pano") + mode[0]);
    {
      KeyFrameCaptureReceiver video(base.string(), glm::ivec2(64, 32), 48000, 0, nullptr);
      ASSERT_EQ(video.GetError(), "") << mode;
      // With an end time of 0 a single frame is enough, as it moves the clock to 1/30 s.
      video.PushFrame(VideoTestFrame(64, 32, 0));
      EXPECT_TRUE(video.IsDone());
    }
    EXPECT_EQ(Probe(base.string() + ".mp4", "v:0", "stream=codec_name"), "hevc\n") << mode;
  }
}

TEST_F(VideoCapture, FailedSetUpsAreDoneAtOnceAndLeaveNothing) {
  VelmoraTest::RecordingSink log;
  struct Case {
    std::string name;
    fs::path base;
    glm::ivec2 size;
    std::string reason;
  };
  const fs::path blocker = m_dir / "a-file";
  VelmoraTest::WriteFileBytes(blocker, "x");
  const fs::path full = m_dir / "full";
  fs::create_directory(full);
  // The muxer's file is a way to a device that is always full.
  fs::create_symlink("/dev/full", full / "clip.mp4.partial");
  const fs::path odd = m_dir / "odd";
  fs::create_directory(odd);
  for (const Case& c : {Case{"odd size", odd / "clip", glm::ivec2(161, 90), "is not even"},
                        Case{"folder is a file", blocker / "clip", glm::ivec2(64, 32), "folder"},
                        Case{"disk full", full / "clip", glm::ivec2(64, 32), ""}}) {
    SCOPED_TRACE(c.name);
    {
      KeyFrameCaptureReceiver video(c.base.string(), c.size, 48000, 2000, nullptr);
      // The first two cases are done before any frame, so the loop is skipped. With the full disk,
      // encoders and file buffers may hold data back, so the error can show as late as Finish;
      // that is why the state before it is not checked for this case.
      for (int i = 0; i < 10 && !video.IsDone(); ++i) video.PushFrame(VideoTestFrame(64, 32, i));
      if (c.name != "disk full") {
        EXPECT_TRUE(video.IsDone()) << "a recording that cannot work ends at once";
        EXPECT_NE(video.GetError().find(c.reason), std::string::npos) << video.GetError();
      }
      std::string error;
      EXPECT_FALSE(video.Finish(error));
      // The message names the file the user asked for, not the partial one.
      EXPECT_NE(error.find(c.base.string() + ".mp4"), std::string::npos) << error;
      video.PushFrame(VideoTestFrame(64, 32, 0));  // after the failure: ignored
      video.PushAudioBuffer("\0\0\0\0", 4);
    }
    EXPECT_FALSE(fs::exists(c.base.string() + ".mp4"));
    // exists follows a link to its target, so the link itself is tested separately.
    EXPECT_FALSE(fs::is_symlink(c.base.string() + ".mp4.partial") ||
                 fs::exists(c.base.string() + ".mp4.partial"));
  }
  EXPECT_TRUE(fs::is_empty(odd));
  EXPECT_TRUE(fs::is_empty(full));
}

TEST_F(VideoCapture, ReleasedBeforeItsEndLeavesNoFinishedFile) {
  // Set up before the receiver, so that it is still listening when the receiver is destroyed and
  // logs its message.
  VelmoraTest::RecordingSink log;
  const fs::path base = m_dir / "cut";
  {
    KeyFrameCaptureReceiver video(base.string(), glm::ivec2(32, 32), 48000, 2000, nullptr);
    // Three frames bring the clock to 0.1 s of the 2 s asked for. Leaving the scope now, without
    // Finish, has to discard the recording, unlike a receiver released after its end.
    for (int i = 0; i < 3; ++i) video.PushFrame(VideoTestFrame(32, 32, i));
    EXPECT_FALSE(video.IsDone());
  }
  EXPECT_TRUE(log.Contains("The recording was stopped before its end"));
  ExpectNothingIn(m_dir.Path());
}
