// The video decoder on files ffmpeg makes from its testsrc and sine sources:
// the pictures it would show on the room's television are compared with
// what ffmpeg itself decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "Audio/MP4Decoder.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// Generates short clips with ffmpeg in temporary folders, opens them in an MP4Decoder built
// without its collaborator, and steps the decoder's clock by hand until a condition holds. The
// Play helper alternates real sleeps with Update calls, since decoding happens on another thread.
// Pictures are compared with ffmpeg's raw RGBA output, whose rows run top-down while the decoder's
// run bottom-up. The tests cover picture layout, the thumbnail, looping against stopping,
// incomplete files and refused files.
const bool kVideoTestHome = VelmoraTest::RegisterPrivateHome();

std::string Make(const TempDir& dir, const std::string& name, const std::string& arguments) {
  const std::string path = (dir / name).string();
  const VelmoraTest::CommandResult made =
      RunCommand("ffmpeg -v error -y " + arguments + " '" + path + "' 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  return path;
}

// The video gets 10 frames per second, so 0.5 s is five frames. `extra` lands after the last input
// and before the output path, where ffmpeg reads it as options of the output file.
std::string Video(const TempDir& dir, const std::string& name, const std::string& size,
                  double seconds, bool sound = false, const std::string& extra = "") {
  std::string arguments =
      "-f lavfi -i testsrc=size=" + size + ":rate=10:duration=" + std::to_string(seconds);
  // The second input has to be added before the codec options: ffmpeg applies options to the next
  // file named, and everything after the last input belongs to the output.
  if (sound)
    arguments +=
        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
        " -c:a aac";
  return Make(dir, name, arguments + " -pix_fmt yuv420p -c:v libx264 " + extra);
}

// Steps the decoder's clock until `done`, giving the decoding thread real
// time between frames (bounded).
template <typename Done>
bool Play(MP4Decoder& decoder, double dt, Done done, double limit = 30.0) {
  // Two limits end the loop: simulated time reaching `limit` and 30 s of real time. With dt = 0
  // the simulated time stands still, so only the real deadline can end a wait that fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (double t = 0.0; t < limit && std::chrono::steady_clock::now() < deadline; t += dt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    decoder.Update(dt);
    if (done()) return true;
  }
  // False means a limit was reached first; `done` is checked after each Update, so it sees the
  // state that step produced.
  return false;
}

// Steps by zero, so the decoding thread gets time to deliver a picture while the clock is not
// moved on. A width above zero marks the first picture's arrival.
bool WaitForPicture(MP4Decoder& decoder) {
  return Play(decoder, 0.0, [&] { return decoder.GetShownPicture().GetSize().x > 0; });
}

// ffmpeg's own first frame as RGBA bytes, top row first.
std::string FfmpegFirstFrame(const std::string& path) {
  // The folder lives only as long as this call, so the raw frame is read into the returned string
  // before the file goes away.
  TempDir dir;
  const std::string out = (dir / "first.rgba").string();
  const VelmoraTest::CommandResult made =
      RunCommand("ffmpeg -v error -y -i '" + path +
                 "' -sws_flags bilinear -vframes 1 -pix_fmt rgba -f rawvideo '" + out + "' 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  return VelmoraTest::ReadFileBytes(out);
}

// Returns the largest difference of one byte, alpha included, over a w by h picture placed at (x0,
// y0) in the raster. ffmpegRows must hold w * h * 4 bytes, packed without row padding.
int MostDifferent(const std::string& ffmpegRows, const Raster& picture, int x0, int y0, int w,
                  int h) {
  const uint8_t* data = picture.GetData();
  const int stride = picture.GetSize().x * 4;
  int most = 0;
  for (int row = 0; row < h; ++row) {
    // Flips the rows: with y0 = 180 and h = 1080, ffmpeg's top row 0 is compared with raster row
    // 180 + 1079 = 1259, and its last row with raster row 180.
    const uint8_t* ours = data + static_cast<size_t>(y0 + h - 1 - row) * stride + x0 * 4;
    // Read as unsigned bytes; where char is signed, values above 127 would turn negative and give
    // huge differences.
    const uint8_t* theirs = reinterpret_cast<const uint8_t*>(ffmpegRows.data()) + row * w * 4;
    for (int i = 0; i < w * 4; ++i) most = std::max(most, std::abs(int(ours[i]) - int(theirs[i])));
  }
  return most;
}

// The box is the smallest 4:3 one that holds the picture unscaled: 1920 wide needs 1920 * 3 / 4 =
// 1440 rows, and 1920 high needs 1920 * 4 / 3 = 2560 columns.
TEST(MP4Decoder, PicturesSitInA43BoxLetterboxedOrPillarboxed) {
  ASSERT_TRUE(kVideoTestHome);
  struct Case {
    const char* size;
    int w, h, boxW, boxH;
  };
  TempDir dir;
  for (const Case& c :
       {Case{"1920x1080", 1920, 1080, 1920, 1440}, Case{"1080x1920", 1080, 1920, 2560, 1920}}) {
    const std::string path = Video(dir, std::string(c.size) + ".mp4", c.size, 0.3);
    MP4Decoder decoder(nullptr);
    ASSERT_TRUE(decoder.Open(path.c_str())) << c.size;
    // Stopped and fresh: the first frame is shown.
    ASSERT_TRUE(WaitForPicture(decoder)) << c.size;
    const Raster& shown = decoder.GetShownPicture();
    ASSERT_EQ(shown.GetDataType(), Raster::RGBA8);
    ASSERT_EQ(shown.GetSize(), glm::ivec3(c.boxW, c.boxH, 1)) << c.size;
    const int x0 = (c.boxW - c.w) / 2;
    const int y0 = (c.boxH - c.h) / 2;
    // One margin is zero in each case, so the sum names the other: (1440 - 1080) / 2 = 180 above
    // and below, or (2560 - 1080) / 2 = 740 left and right.
    EXPECT_EQ(x0 + y0, c.boxW == 1920 ? 180 : 740) << c.size;
    // Everything outside the picture is black; the picture is ffmpeg's.
    const uint8_t* data = shown.GetData();
    size_t lit = 0;
    for (int y = 0; y < c.boxH; ++y)
      for (int x = 0; x < c.boxW; ++x) {
        const bool inside = x >= x0 && x < x0 + c.w && y >= y0 && y < y0 + c.h;
        const uint8_t* p = data + (static_cast<size_t>(y) * c.boxW + x) * 4;
        // All four bytes have to be zero, so the bars are expected to have zero alpha as well as
        // no colour.
        if (!inside && (p[0] | p[1] | p[2] | p[3])) ++lit;
      }
    EXPECT_EQ(lit, 0u) << c.size;
    const std::string first = FfmpegFirstFrame(path);
    // Checked before comparing, because MostDifferent reads this many bytes from the string.
    ASSERT_EQ(first.size(), size_t(c.w) * c.h * 4);
    // Two steps of 255 are allowed for rounding in the conversion from YUV to RGB.
    EXPECT_LE(MostDifferent(first, shown, x0, y0, c.w, c.h), 2) << c.size;
  }
}

// No 4:3 box is added here: 320x200 stays 320x200, so the offsets are zero. A file that cannot be
// opened yields a raster of width 0.
TEST(MP4Decoder, TheThumbnailIsTheFirstFrameAtItsOwnSize) {
  TempDir dir;
  const std::string path = Video(dir, "thumb.mp4", "320x200", 1.0);
  const Raster thumbnail = MP4Decoder::GetThumbnail(path.c_str());
  ASSERT_EQ(thumbnail.GetSize(), glm::ivec3(320, 200, 1));
  EXPECT_LE(MostDifferent(FfmpegFirstFrame(path), thumbnail, 0, 0, 320, 200), 2);
  EXPECT_EQ(MP4Decoder::GetThumbnail((dir / "missing.mp4").string().c_str()).GetSize().x, 0);
}

TEST(MP4Decoder, AGifLoopsAndAnMp4StopsOnItsFirstFrame) {
  TempDir dir;
  const std::string gif =
      Make(dir, "loop.gif", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5");
  const std::string mp4 = Video(dir, "once.mp4", "64x48", 0.5, true);
  {
    MP4Decoder decoder(nullptr);
    ASSERT_TRUE(decoder.Open(gif.c_str()));
    ASSERT_TRUE(decoder.Play());
    double most = 0.0;
    bool wrapped = false;
    Play(decoder, 0.05, [&] {
      most = std::max(most, decoder.GetClock());
      // A wrap is a fall of the clock from beyond 0.3 to below 0.2. `most` remembers the highest
      // clock seen, so the early steps, which are also below 0.2, do not count as one.
      if (most > 0.3 && decoder.GetClock() < 0.2) wrapped = true;
      return wrapped;
    });
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(decoder.GetIsPlaying());
  }
  {
    MP4Decoder decoder(nullptr);
    ASSERT_TRUE(decoder.Open(mp4.c_str()));
    ASSERT_TRUE(WaitForPicture(decoder));
    // Kept as a separate Raster, because the decoder's shown picture is read again after playback
    // to see whether it returned to this one.
    const Raster first = decoder.GetShownPicture();
    ASSERT_TRUE(decoder.Play());
    EXPECT_TRUE(Play(decoder, 0.05, [&] { return !decoder.GetIsPlaying(); }));
    EXPECT_EQ(decoder.GetClock(), 0.0);
    // Back at the start: the first frame is shown again.
    ASSERT_TRUE(Play(decoder, 0.0, [&] {
      return std::memcmp(decoder.GetShownPicture().GetData(), first.GetData(),
                         first.GetDataSize()) == 0;
    }));
  }
}

TEST(MP4Decoder, SilentAndTruncatedVideosPlayWhatTheyHave) {
  TempDir dir;
  const std::string silent = Video(dir, "silent.mp4", "64x48", 0.5);
  {
    testing::internal::CaptureStdout();
    MP4Decoder decoder(nullptr);
    const bool opened = decoder.Open(silent.c_str());
    // The capture is ended before the first assertion, which could leave the test early with
    // stdout still redirected.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    // A missing audio stream is reported but does not make Open fail; the clip still plays to its
    // end.
    EXPECT_NE(printed.find("Could not find audio stream"), std::string::npos);
    ASSERT_TRUE(decoder.Play());
    EXPECT_TRUE(Play(decoder, 0.05, [&] { return !decoder.GetIsPlaying(); }));
  }
  {
    // Half of a file whose index comes first.
    const std::string whole = Video(dir, "whole.mp4", "160x120", 3.0, true, "-movflags +faststart");
    const std::string cut = (dir / "cut.mp4").string();
    std::filesystem::copy_file(whole, cut);
    // Keeps the first half of the bytes, index included, so Open succeeds and the packets run out
    // midway. Playback must then stop by itself instead of waiting for the rest.
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    MP4Decoder decoder(nullptr);
    ASSERT_TRUE(decoder.Open(cut.c_str()));
    ASSERT_TRUE(decoder.Play());
    EXPECT_TRUE(Play(decoder, 0.05, [&] { return !decoder.GetIsPlaying(); }));
  }
}

TEST(MP4Decoder, FilesThatCannotPlayAreRefusedWithTheirReason) {
  TempDir dir;
  const std::string sound =
      Make(dir, "sound.m4a", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac");
  VelmoraTest::WriteFileBytes(dir / "garbage.mp4", std::string(4096, 'x'));
  struct Case {
    std::string path;
    const char* message;
  };
  // The garbage case matches only the start of a message, so it does not depend on which step of
  // opening rejects the bytes. The sound file is a valid container that merely lacks a video
  // stream.
  for (const Case& c : {Case{(dir / "missing.mp4").string(), "Could not open file"},
                        Case{(dir / "garbage.mp4").string(), "Could not"},
                        Case{sound, "Could not find video stream"}}) {
    MP4Decoder decoder(nullptr);
    testing::internal::CaptureStdout();
    const bool opened = decoder.Open(c.path.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened) << c.path;
    EXPECT_FALSE(decoder.IsOpen());
    // A refused file must leave the decoder closed, so a later Play is turned down too.
    EXPECT_FALSE(decoder.Play());
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
  }
}

}  // namespace
