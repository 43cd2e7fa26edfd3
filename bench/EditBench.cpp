// Editing narrations and presentations:
// - trimming a generated half-hour narration (with its 30 min voice track)
//   to its middle 28 min, and converting the same narration stored in the
//   first format (the voice inside the stream) to the current one: wall
//   time, the process's peak memory during each, and for the conversion the
//   engine frames it took per converted second (it converts one second a
//   frame);
// - a presentation's video, 60 s at 1920 x 1080 and 30 frames a second,
//   exported by `velmora script` as a user's script does: frames a second,
//   against the bare encoder's rate on noisy frames of the same size in the
//   same run.
//
// The narration is the narration benchmark's (BenchNarration.h); the voice
// track is pink noise from sox. The presentation's narrator only places the
// viewer, so its video shows the room without a project, frames far easier
// to encode than the bare encoder's noisy ones: the ratio says what the
// export (playback, render, read-back) costs beside a hard encode. The engine runs with a hidden
// window's GL context (under xvfb-run when there is no display).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchNarration.h"
#include "BenchSupport.h"
#include "BenchVideoFrames.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "Core/Core.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 30 * 60;
constexpr int kVideoSeconds = 60;
constexpr int kEncoderFrames = 300;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "EditBench: %s\n", what.c_str());
  std::exit(1);
}

// The peak resident size starts again from the current one.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) Fail("cannot run " + command);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int code = pclose(pipe);
  if (status) *status = code;
  return out;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

SB::FileHandle MemoryOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string all = bytes.str();
  SB::FileHandle file(new SB::MemoryFileAppenable(), "audio");
  file.Write(all.data(), all.size());
  file.Seek(0);
  return file;
}

void Narrations(const fs::path& root) {
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  Core core(glm::ivec2(72, 72));
  NarrationPlayer* player = core.GetNarrationPlayer();
  if (!player) Fail("the engine has no narration player");

  std::printf("generating a %.0f min narration...\n", kSeconds / 60);
  const fs::path voice = root / "voice.wav";
  int status = 0;
  Run("sox -n -r 12000 -c 1 -b 16 " + Quote(voice) + " synth " +
          std::to_string(static_cast<int>(kSeconds)) + " pinknoise vol 0.3 2>&1",
      &status);
  if (status != 0) Fail("sox could not make the voice track");

  for (int run = 1; run <= 3; ++run) {
    NarrationFile narration = BenchNarration::Generate(kSeconds);
    narration.audioTrack = MemoryOf(voice);
    BenchNarration::Store(core.GetNarrationLibrary(), narration, "trim");
    const double before = ResidentMegabytes();
    ResetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    if (!player->TrimNarration("trim", 60.0f, static_cast<float>(kSeconds - 60.0)))
      Fail("the trim was refused");
    const double wall = BenchSecondsSince(start);
    const double peak = PeakMegabytes();
    bool read = false;
    const NarrationFile trimmed = player->ReadNarrationFile("trim", &read);
    if (!read || trimmed.narration.narrationDurationSeconds != static_cast<int>(kSeconds - 120))
      Fail("the trimmed narration does not last 28 min");
    std::printf(
        "run %d (load %s): trim 30 min -> 28 min: %.2f s, peak %.0f MB (%.0f MB above the "
        "%.0f MB before)\n",
        run, BenchLoadAverage().c_str(), wall, peak, std::max(0.0, peak - before), before);
  }

  for (int run = 1; run <= 3; ++run) {
    NarrationFile old = BenchNarration::Generate(kSeconds);
    old.header.formatVersion = 1;
    BenchNarration::Store(core.GetNarrationLibrary(), old, "old");
    const double before = ResidentMegabytes();
    ResetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    if (!player->ConvertNarrationToNewFormat("old")) Fail("the conversion was refused");
    int frames = 0;
    while (player->GetIsConverting() && frames < 10 * static_cast<int>(kSeconds)) {
      player->Update(1.0f / BenchNarration::kFramesPerSecond);
      ++frames;
    }
    const double wall = BenchSecondsSince(start);
    const double peak = PeakMegabytes();
    if (player->GetIsConverting()) Fail("the conversion did not end");
    bool read = false;
    const NarrationFile converted = player->ReadNarrationFile("old", &read);
    if (!read || converted.header.formatVersion != NarrationFileWriter::k_formatVersion ||
        converted.audioTrack.GetSize() == 0)
      Fail("the converted narration has no voice track in the current format");
    std::printf(
        "run %d (load %s): conversion of 30 min: %.2f s, %d frames (%.2f frames per converted "
        "second), peak %.0f MB (%.0f MB above the %.0f MB before)\n",
        run, BenchLoadAverage().c_str(), wall, frames, frames / kSeconds, peak,
        std::max(0.0, peak - before), before);
  }
  SB::FileSystem::Delete("narration/trim.vln", SB::Location::ProgramData);
  SB::FileSystem::Delete("narration/old.vln", SB::Location::ProgramData);
}

// The presentation's video through the host, as a script exports it.
double PresentationVideo(const fs::path& root) {
  const fs::path dir = root / "video";
  fs::create_directories(dir / "state/Velmora/presentation");
  fs::create_directories(dir / "state/Velmora/narration");
  fs::create_directories(dir / "home");
  int status = 0;
  const std::string made =
      Run("/usr/bin/python3 " + Quote(fs::path(VELMORA_BENCH_DIR) / "edit_bench_presentation.py") +
              " " + Quote(dir / "state/Velmora/presentation/Talk.vlp") + " 2>&1",
          &status);
  if (status != 0) Fail("the presentation was not written: " + made);
  std::ofstream(dir / "export.py") << R"PY(import time
import korvane
korvane.ConfigManager.SetIntVariable("captureFrameRate", 30)
korvane.ConfigManager.SetIntVariable("videoCaptureResolution", 1080)
app = driver.GetApp()
core = app.GetCore()
pm = core.GetPresentationManager()
P = korvane.PresentationManager
frames = core.GetKeyFrameManager()
capture = core.GetCaptureManager()
path = pm.RecordVideo("Talk")
if not pm.PlayPresentation("Talk"):
    raise SystemExit("the presentation did not play")
start = time.monotonic()
while (pm.GetState() == P.Playing or frames.GetShouldStartCapture() or frames.GetIsCapturing()) \
        and time.monotonic() < start + 3600:
    driver.Update()
    capture.DoOffScreenRender(app)
print("seconds", time.monotonic() - start)
print("video", path)
)PY";
  const std::string env = "cd " + Quote(dir) + " && HOME=" + Quote(dir / "home") +
                          " XDG_CONFIG_HOME=" + Quote(dir / "home/config") +
                          " XDG_DATA_HOME=" + Quote(dir / "home/data") +
                          " XDG_STATE_HOME=" + Quote(dir / "state") + " ";
  const std::string out =
      Run(env + VELMORA_HOST_BINARY " script export.py 2>" + Quote(dir / "err.txt"), &status);
  const size_t at = out.find("video "), secondsAt = out.find("seconds ");
  if (status != 0 || at == std::string::npos || secondsAt == std::string::npos)
    Fail("the video export failed: " + out + " (see " + (dir / "err.txt").string() + ")");
  const double seconds = std::atof(out.c_str() + secondsAt + 8);
  const std::string path = out.substr(at + 6, out.find('\n', at) - at - 6);
  const std::string probe =
      Run("ffprobe -v error -select_streams v -count_frames "
          "-show_entries stream=width,height,nb_read_frames -of csv=p=0 " +
          Quote(path) + " 2>&1");
  int width = 0, height = 0, frames = 0;
  if (std::sscanf(probe.c_str(), "%d,%d,%d", &width, &height, &frames) != 3 || frames == 0)
    Fail("the video cannot be read: " + probe);
  const double fps = frames / seconds;
  std::printf("presentation video of %d s: %d frames %dx%d in %.1f s: %.2f frames a second\n",
              kVideoSeconds, frames, width, height, seconds, fps);
  return fps;
}

double BareEncoder(const fs::path& root) {
  const std::vector<Raster> frames = BenchVideo::MakeFrames();
  const auto start = std::chrono::steady_clock::now();
  {
    KeyFrameCaptureReceiver video((root / "bare").string(),
                                  glm::ivec2(BenchVideo::kWidth, BenchVideo::kHeight), 48000,
                                  kEncoderFrames * 1000 / 30 - 1, nullptr);
    for (int i = 0; i < kEncoderFrames; ++i) video.PushFrame(frames[i % BenchVideo::kDistinct]);
    std::string error;
    if (!video.Finish(error)) Fail(error);
  }
  const double fps = kEncoderFrames / BenchSecondsSince(start);
  std::printf("bare encoder: %d noisy frames %dx%d at %.2f frames a second\n", kEncoderFrames,
              BenchVideo::kWidth, BenchVideo::kHeight, fps);
  return fps;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!OpenHiddenGLWindow()) Fail("no OpenGL context");
  SetLoggingFunc(nullptr);
  const fs::path root = SetUpEngineForBench("edit", VELMORA_RESOURCES_DIR);
  setenv("HOME", root.c_str(), 1);
  ConfigManager::SetIntVariable("captureFrameRate", 30);
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");

  Narrations(root);
  std::printf("load %s\n", BenchLoadAverage().c_str());
  const double video = PresentationVideo(root);
  const double bare = BareEncoder(root);
  std::printf(
      "presentation video against the bare encoder: %.2f against %.2f frames a second "
      "(ratio %.2f)\n",
      video, bare, video / bare);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
