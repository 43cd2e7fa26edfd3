#pragma once
// What the benchmarks share: thread CPU time, the median of a series, and a
// hidden window whose GL context the GL benchmarks draw in.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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
