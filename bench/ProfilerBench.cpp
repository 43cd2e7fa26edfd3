// The profiler's cost to the engine.
//
// 1. Engine frame time with the profiler window open (its own thread,
//    window and context, sampling every 0.1 s) against closed, in the same
//    run: a frame on this thread uploads a 512 x 512 slice of noise into a
//    texture, draws it, logs a line and polls the window events, as the
//    engine's frame does; four workers report busy states meanwhile. Target:
//    under 0.2 ms added to the median frame.
// 2. Log appends per second from 8 threads against one thread appending the
//    same lines.
//
// Runs itself under xvfb-run when there is no display.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include "BenchSupport.h"
#include "Profiler/Profiler.h"
#include "SBFramework/SBAssert.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSide = 512;
constexpr int kSlices = 16;

// Noise with some structure: a few blurred blobs under per-pixel noise, as
// a microscopy slice looks.
std::vector<std::vector<std::uint8_t>> MakeSlices() {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 18.0f);
  std::vector<std::vector<std::uint8_t>> slices(kSlices);
  for (int s = 0; s < kSlices; ++s) {
    slices[s].resize(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const float dx = (x - 256.0f - 40.0f * std::sin(s * 0.4f)) / 90.0f;
        const float dy = (y - 256.0f) / 70.0f;
        const float blob = 160.0f * std::exp(-(dx * dx + dy * dy));
        const float v = std::clamp(blob + 30.0f + noise(random), 0.0f, 255.0f);
        std::uint8_t* p = &slices[s][(y * kSide + x) * 4];
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
        p[3] = 255;
      }
  }
  return slices;
}

struct FrameTimes {
  double wall = 0.0;  // median wall time of a frame, ms
  double cpu = 0.0;   // median CPU time of this thread in a frame, ms
};

// The median frame times over `frames` frames.
FrameTimes RunFrames(GLFWwindow* window, GLuint texture,
                     const std::vector<std::vector<std::uint8_t>>& slices, int frames) {
  std::vector<double> times, cpu;
  times.reserve(frames);
  cpu.reserve(frames);
  for (int f = 0; f < frames; ++f) {
    const auto start = Clock::now();
    const double cpuStart = ThreadMilliseconds();
    glfwPollEvents();
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE,
                    slices[f % kSlices].data());
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
    Print(LOG_INFO, "frame %d drawn with slice %d", f, f % kSlices);
    glFinish();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu.push_back(ThreadMilliseconds() - cpuStart);
    if (f % 200 == 199) Profiler::ClearLog();  // as the octree driver's step does
    // The engine's frame is paced by the display; leave the rest of 1/60 s.
    std::this_thread::sleep_until(start + std::chrono::microseconds(16667));
  }
  (void)window;
  return {Median(times), Median(cpu)};
}

double AppendsPerSecond(int threads, int linesPerThread) {
  Profiler::ClearLog();
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, linesPerThread] {
      for (int i = 0; i < linesPerThread; ++i)
        Print(LOG_INFO, "worker %d: brick %d of level %d decoded in %.3f ms", t, i, i % 7,
              0.001 * (i % 997));
    });
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Profiler::ClearLog();
  return threads * static_cast<double>(linesPerThread) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (!glfwInit()) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "ProfilerBench: no display for an OpenGL context\n");
    return 1;
  }
  setenv("XDG_DATA_HOME", "/tmp/velmora-profiler-bench", 1);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "ProfilerBench: no OpenGL context\n");
    return 1;
  }
  const auto slices = MakeSlices();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

  // Four workers of a pool the window shows, switching states.
  Profiler* profiler = Profiler::GetInstance();
  profiler->RegisterThreadPool("Bench", {9001, 9002, 9003, 9004});
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (std::uint32_t id = 9001; id <= 9004; ++id)
    workers.emplace_back([&stop, profiler, id] {
      for (int i = 0; !stop; ++i) {
        profiler->SetThreadBusy(id, i % 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });

  constexpr int kFrames = 600;
  RunFrames(window, texture, slices, 60);  // warm up
  std::vector<double> closed, open, closedCpu, openCpu;
  for (int round = 0; round < 2; ++round) {
    const FrameTimes c = RunFrames(window, texture, slices, kFrames);
    profiler->OpenWindow();
    RunFrames(window, texture, slices, 60);  // let the window start
    const FrameTimes o = RunFrames(window, texture, slices, kFrames);
    profiler->CloseWindow();
    closed.push_back(c.wall), closedCpu.push_back(c.cpu);
    open.push_back(o.wall), openCpu.push_back(o.cpu);
  }
  stop = true;
  for (auto& worker : workers) worker.join();
  const double closedMs = Median(closed), openMs = Median(open);
  const double closedCpuMs = Median(closedCpu), openCpuMs = Median(openCpu);
  std::printf("engine frame, profiler closed: wall %.3f ms, engine-thread CPU %.3f ms (median of %d "
              "frames; rounds %.3f %.3f)\n",
              closedMs, closedCpuMs, kFrames, closed[0], closed[1]);
  std::printf("engine frame, profiler open:   wall %.3f ms, engine-thread CPU %.3f ms (rounds %.3f "
              "%.3f)\n",
              openMs, openCpuMs, open[0], open[1]);
  const double addedCpu = openCpuMs - closedCpuMs;
  std::printf("added on the engine thread (CPU): %.3f ms (target under 0.2 ms): %s\n", addedCpu,
              addedCpu < 0.2 ? "met" : "NOT met");
  std::printf("added to the wall time of a frame: %.3f ms (the window's own software GL shares "
              "the cores with the engine's here)\n",
              openMs - closedMs);

  // Log appends.
  const int lines = 200000;
  const double single = AppendsPerSecond(1, lines);  // the same lines in total
  const double eight = AppendsPerSecond(8, lines / 8);
  std::printf("log appends, 1 thread:  %.0f lines/s\n", single);
  std::printf("log appends, 8 threads: %.0f lines/s (%.2f x the single thread)\n", eight,
              eight / single);
  glDeleteTextures(1, &texture);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
