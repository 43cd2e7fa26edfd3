#pragma once
// Start-up of the benchmarks that run the whole application in a window.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "platform/SBGL.h"

// A home of its own (settings and data folders under
// <temp>/velmora-<name>-<pid>), so a run never reads or writes the user's.
// Answers the folder; the caller removes it.
inline std::filesystem::path SetUpBenchHome(const std::string& name) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("velmora-" + name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  return home;
}

// Starts the engine with its window at width x height in front, frames not
// tied to the display's refresh, the application's viewport set to the
// window's pixels, and prints the renderer. False, with a line naming the
// program, when no window could be made.
inline bool StartBenchWindow(ExecutionDriver& driver, const char* program, int width, int height) {
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "%s: the engine did not start with a window\n", program);
    return false;
  }
  GLFWwindow* window = driver.GetWindow();
  glfwSetWindowSize(window, width, height);
  driver.BringForeground();
  driver.Update();
  glfwSwapInterval(0);
  int fbWidth = 0, fbHeight = 0;
  glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  driver.GetApp()->SetScreenViewportSize(
      SB::ScreenBufferSizes{fbWidth, fbHeight, fbWidth, fbHeight});
  return true;
}
