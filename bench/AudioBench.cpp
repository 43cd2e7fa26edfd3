// Audio: WaveWriter::Write of 60 s at 48 kHz against one fwrite of the same
// bytes; TrimAudioFile and GetAudioMagnitudes on a 10-minute noisy recording
// against the ffmpeg command line running the same filter text. Wall time,
// median of five, each pair run alternately in the same process.
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Audio/MP3Utils.h"
#include "Audio/WaveWriter.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

// The monotonic clock isn't moved when the system's time is set.
double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; of five it takes the
// third, of an even count the upper of the middle two.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall time of `repeat` runs, per run.
double Time(const std::function<void()>& run, int repeat) {
  const double start = NowMs();
  for (int i = 0; i < repeat; ++i) run();
  return (NowMs() - start) / repeat;
}

// Alternating the two sides lets a change in machine load fall on both. Medians of 11 ms and 10 ms
// give ratio 1.10, which meets a target of 1.2. A missed target is only printed and doesn't change
// the exit code.
void Compare(const char* name, const char* peerName, const std::function<void()>& ours,
             const std::function<void()>& peer, double target, int repeat = 1) {
  std::vector<double> a, b;
  ours();  // warm the page cache and the libraries once
  peer();
  for (int i = 0; i < 5; ++i) {
    a.push_back(Time(ours, repeat));
    b.push_back(Time(peer, repeat));
  }
  const double ratio = Median(a) / Median(b);
  std::printf("%-34s %9.1f ms   %-30s %9.1f ms   ratio %.2f (target <= %.1f) %s\n", name, Median(a),
              peerName, Median(b), ratio, target, ratio <= target ? "met" : "MISSED");
}

// Ends the whole bench on a nonzero status, since the time of a failed command would compare
// nothing.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

void Quiet(const char*, va_list) {}

}  // namespace

int main() {
  SetLoggingFunc(&Quiet);
  const fs::path dir =
      fs::temp_directory_path() / ("velmora-audio-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The load is printed before and after, to show whether other work disturbed the times.
  std::system("uptime");

  // 60 s at 48 kHz in microphone chunks.
  WaveWriter writer;
  writer.SetFilePath((dir / "minute").wstring(), SB::Location::WorkingDir);
  AudioScene::AudioBuffer chunk{};
  // The division rounds down, so one more chunk makes sure that the full minute is covered.
  const int chunks = 60 * 48000 / kCaptureChunkSamples + 1;
  // 44 zero bytes take the place of a plain WAV header, so the peer writes a header's worth of
  // data too.
  std::string bytes(44, '\0');
  for (int c = 0; c < chunks; ++c) {
    // A repeatable pattern within -10000 to 9999: chunk 1, sample 2 gives 7919 + 62 - 10000 =
    // -2019.
    for (int i = 0; i < kCaptureChunkSamples; ++i)
      chunk.samples[i] = static_cast<int16_t>((c * 7919 + i * 31) % 20000 - 10000);
    writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
    bytes.append(reinterpret_cast<const char*>(chunk.samples), WaveWriter::kChunkDataBytes);
  }
  const std::string plain = (dir / "plain.wav").string();
  Compare(
      "WaveWriter::Write 60 s 48 kHz", "one fwrite of the same bytes",
      [&] {
        if (!writer.Write()) std::exit(1);
      },
      [&] {
        // "wb" truncates, so the file doesn't grow over the repeated writes.
        FILE* f = std::fopen(plain.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      },
      1.5, 20);  // a few milliseconds each: twenty writes per sample

  const std::string noisy = (dir / "noisy.wav").string();
  Run("sox -D -n -r 48000 -c 1 -b 16 '" + noisy + "' synth 600 pinknoise vol 0.5");
  const std::string cut = (dir / "cut.wav").string(), cut2 = (dir / "cut-ffmpeg.wav").string();
  // The peer gets the same cut, 1.5 s to 590 s, and then the output format is fixed: 48 kHz, 16
  // bits, mono (layout 0x4).
  const std::string trim = MP3Utils::TrimDescription(1.5f, 590.0f) +
                           ",aformat=sample_rates=48000:sample_fmts=s16:channel_layouts=0x4";
  Compare(
      "TrimAudioFile 10 min", "ffmpeg, same filter text",
      [&] {
        if (!MP3Utils::TrimAudioFile(noisy, 1.5f, 590.0f, cut)) std::exit(1);
      },
      [&] {
        // The peer's time includes starting a shell and ffmpeg, while our side runs inside this
        // process.
        Run("ffmpeg -v error -y -i '" + noisy + "' -af '" + trim + "' -c:a pcm_s16le '" + cut2 +
            "'");
      },
      1.2);
  Compare(
      "GetAudioMagnitudes 10 min", "ffmpeg, same filter text",
      [&] {
        if (MP3Utils::GetAudioMagnitudes(noisy).second.empty()) std::exit(1);
      },
      [&] {
        // The null muxer drops the output, so the peer only decodes and converts to 12 kHz mono.
        Run("ffmpeg -v error -i '" + noisy +
            "' -af aformat=sample_rates=12000:sample_fmts=s16:channel_layouts=0x4 -f null -");
      },
      1.2);
  std::system("uptime");
  fs::remove_all(dir);
  return 0;
}
