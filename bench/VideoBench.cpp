// The MP4 encoder at 1920 x 1080: 300 noisy frames through
// KeyFrameCaptureReceiver (x264 "fast", "zerolatency", qp 18) against the
// ffmpeg command line encoding the same raw frames with the same settings,
// both held to two cores; and the world-state track's store rewrite time
// against its key-frame count. Three runs each, medians printed.

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "BenchVideoFrames.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Narration/WorldStateTrack.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "StateSync/WorldRecord.h"

namespace fs = std::filesystem;

namespace {

using BenchVideo::kDistinct;
using BenchVideo::kHeight;
using BenchVideo::kWidth;
using BenchVideo::MakeFrames;
// At 30 frames a second this is ten seconds of video. Both encoders get the same sequence, cycling
// through the kDistinct prepared frames.
constexpr int kFrames = 300;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The receiver lives in an inner block, so its construction, Finish and destruction all fall
// inside the measured time.
double EncodeOurs(const std::vector<Raster>& frames, const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  {
    // Integer arithmetic, left to right: 300 * 1000 / 30 - 1 = 9999, one less than the 10000 ms
    // that 300 frames last.
    KeyFrameCaptureReceiver video((dir / "ours").string(), glm::ivec2(kWidth, kHeight), 48000,
                                  kFrames * 1000 / 30 - 1, nullptr);
    for (int i = 0; i < kFrames; ++i) video.PushFrame(frames[i % kDistinct]);
    std::string error;
    if (!video.Finish(error)) {
      std::fprintf(stderr, "VideoBench: %s\n", error.c_str());
      std::exit(1);
    }
  }
  return Seconds(start);
}

double EncodePeer(const std::vector<Raster>& frames, const fs::path& dir) {
  // The size, rate and bit rate are literals here, so they must be changed together with kWidth,
  // kHeight and the settings made in main.
  const std::string command =
      "taskset -c 0,1 ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1920x1080 -r 30 -i - "
      "-c:v libx264 -preset fast -tune zerolatency -qp 18 -g 10 -bf 0 -pix_fmt yuv420p -b:v 20M '" +
      (dir / "peer.mp4").string() + "'";
  // The clock starts before popen, so the start of the shell and of ffmpeg counts too.
  const auto start = std::chrono::steady_clock::now();
  std::FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) std::exit(1);
  // Tightly packed rgb24: 1920 * 3 = 5760 bytes a row.
  const size_t row = static_cast<size_t>(kWidth) * 3;
  for (int i = 0; i < kFrames; ++i) {
    const Raster& frame = frames[i % kDistinct];
    // Top row first, as the encoder's flip gives it.
    for (int y = kHeight - 1; y >= 0; --y) std::fwrite(frame.GetScanLinePtr(y), 1, row, pipe);
  }
  // pclose closes the pipe, which ends ffmpeg's input, then waits for it to exit, so the encoding
  // of the last frames is timed as well.
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "VideoBench: ffmpeg failed\n");
    std::exit(1);
  }
  return Seconds(start);
}

// For 3, 1, 2: the lower of the first pair is 1, the higher 3 is cut to 2 by the third, and the
// larger of 1 and 2 gives 2.
double Median3(double a, double b, double c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("velmora-videobench-" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  setenv("HOME", (dir / "home").c_str(), 1);
  // Two cores for both (the peer through taskset).
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(0, &cores);
  CPU_SET(1, &cores);
  // Threads started later inherit this mask, so it has to be set before the first encoder is
  // created.
  sched_setaffinity(0, sizeof cores, &cores);
  ConfigManager::SetIntVariable("captureFrameRate", 30);
  ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");

  const std::vector<Raster> frames = MakeFrames();
  double ours[3], peer[3];
  // The two encoders alternate, so a slow drift in machine load touches both.
  for (int run = 0; run < 3; ++run) {
    ours[run] = EncodeOurs(frames, dir);
    peer[run] = EncodePeer(frames, dir);
    std::printf("run %d: encoder %.2f s, ffmpeg %.2f s, ratio %.2f\n", run + 1, ours[run],
                peer[run], ours[run] / peer[run]);
  }
  // The final ratio is taken between the two medians; it is not the median of the three printed
  // ratios.
  const double o = Median3(ours[0], ours[1], ours[2]), p = Median3(peer[0], peer[1], peer[2]);
  std::printf(
      "300 frames 1920x1080: encoder %.2f s (%.1f fps), ffmpeg %.2f s (%.1f fps), ratio %.2f "
      "(target at most 1.2)\n",
      o, kFrames / o, p, kFrames / p, o / p);

  ProjectIO::DBAccessor db;
  db.SetDBPath((dir / "db").string());
  leveldb::Options options;
  options.create_if_missing = true;
  std::string error;
  if (!db.Open(options, &error)) {
    std::fprintf(stderr, "VideoBench: %s\n", error.c_str());
    return 1;
  }
  for (int count : {10, 100, 1000}) {
    std::map<int, WorldStateKeyFrame> keys;
    for (int i = 0; i < count; ++i) {
      keys[i * 1000].state.SetRecordValue(StateSync::RecordOffset::RotationCount, int32_t(i % 3));
      keys[i * 1000].state.SetShaderUniforms("{\"u\":\"" + std::to_string(i) + " 1 0\"}");
    }
    // Holds the milliseconds of all three runs, whose median is printed.
    double best[3];
    size_t bytes = 0;
    for (int run = 0; run < 3; ++run) {
      // What every change of the track costs: the whole track rewritten.
      const auto start = std::chrono::steady_clock::now();
      // Serialising is timed together with the store write. The same key is used throughout, so
      // each write replaces the last value.
      const std::string value = WorldStateTrack::Serialise(keys);
      db.PutValue("default::worldStateTrack", value);
      best[run] = Seconds(start) * 1e3;
      bytes = value.size();
    }
    std::printf("world-state track of %d key frames: rewrite %.2f ms (%.1f MB)\n", count,
                Median3(best[0], best[1], best[2]), bytes / 1e6);
  }
  // The database is closed before its folder is deleted.
  db.Close();
  fs::remove_all(dir);
  return 0;
}
