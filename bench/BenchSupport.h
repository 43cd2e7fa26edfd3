#pragma once
// What the benchmarks share: thread CPU time, the median of a series, a
// hidden window whose GL context the GL benchmarks draw in, the engine's
// settings and resources for the benchmarks that run engine code, and the
// test suite's Python servers started as peers.

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

#include <GLFW/glfw3.h>

// CPU time of the calling thread, in milliseconds.
inline double ThreadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall seconds since `from`.
inline double BenchSecondsSince(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The median wall time of `repeats` runs, in seconds.
template <class F>
double BenchMedianSeconds(F&& run, int repeats = 5) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(BenchSecondsSince(start));
  }
  return Median(times);
}

// The machine's 1, 5 and 15 minute load averages as text ("?" when unknown),
// printed beside every figure.
inline std::string BenchLoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Without a display, runs this benchmark again under xvfb-run (once: the
// second start finds VELMORA_BENCH_UNDER_XVFB set) and does not return when
// that starts; returns when there is a display or xvfb-run cannot start.
inline void RerunUnderXvfbWithoutDisplay(char** argv) {
  if (std::getenv("DISPLAY") || std::getenv("VELMORA_BENCH_UNDER_XVFB")) return;
  setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
  std::vector<char*> command{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                             const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x1024x24")};
  for (char** a = argv; *a; ++a) command.push_back(*a);
  command.push_back(nullptr);
  execvp("xvfb-run", command.data());
}

// A hidden 64 x 64 window with its context current and the GL entry points
// marked loaded; prints the renderer. Null when there is no context.
inline GLFWwindow* OpenHiddenGLWindow() {
  if (!glfwInit()) return nullptr;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) return nullptr;
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  return window;
}

// Sets the engine up as the GL benchmarks run it: a temporary folder
// "velmora-<name>-bench-<pid>" (the caller removes it) whose "appdata" is
// the application data, so that no user's settings are read or written; the
// resources and shaders of `resources` (the source tree's); the settings
// loaded from there. Answers the folder.
inline std::filesystem::path SetUpEngineForBench(const std::string& name, const char* resources) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("velmora-" + name + "-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "appdata");
  setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(resources);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  return root;
}

// A whole engine's benchmark in a home of its own: HOME and the XDG config
// and data folders under a fresh temporary folder (so no user's settings,
// libraries or logins are touched), logging off, the build folder as the
// working folder (the engine finds its data archive there) and the source
// tree's resources on the search path. Answers the home, which the caller
// removes.
inline std::filesystem::path EnterPrivateEngineHome(const std::string& name, const char* buildDir,
                                                    const char* resources) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                     ("velmora-" + name + "-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  SetLoggingFunc(nullptr);
  std::error_code cwd;
  std::filesystem::current_path(buildDir, cwd);
  SB::FileSystem::AddResourcesSearchPath(resources);
  return home;
}

// The text engine's four faces, the system's DejaVu files, as fonts/ of a
// resource folder root/res that joins the search path.
inline void AddSystemFontsForBench(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "res" / "fonts");
  for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                           "DejaVuSans-BoldOblique.ttf"})
    std::filesystem::copy_file(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / face,
                               root / "res" / "fonts" / face,
                               std::filesystem::copy_options::overwrite_existing);
  SB::FileSystem::AddResourcesSearchPath((root / "res").string());
}

// Runs /usr/bin/python3 with `arguments` (the script first) as a child that
// prints its port on its first line; answers the port (0 when it does not
// start within 20 s) and sets `pid`.
inline int StartPythonServer(const std::vector<std::string>& arguments, pid_t& pid) {
  int ends[2];
  if (pipe(ends) != 0) return 0;
  pid = fork();
  if (pid == 0) {
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
    std::vector<char*> argv{const_cast<char*>("python3")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/usr/bin/python3", argv.data());
    _exit(127);
  }
  close(ends[1]);
  std::string line;
  pollfd wait{ends[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  return std::atoi(line.c_str());
}
