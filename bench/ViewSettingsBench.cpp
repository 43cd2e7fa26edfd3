// Applying a shader preset to a 4-channel volume project (the LevelDB reads
// of its render settings, colours and frame rate, then the render's uniform
// upload) and publishing the project's shared view settings (every record
// written out as the compact JSON a session packet carries). Target: under
// 1 ms each, so that a preset switch never drops a frame at 90 Hz.
//
// The project is a 4-channel 128^3 8-bit volume of textured cell-like blobs
// with noise, converted by the engine into a temporary folder. Each figure
// is the median of 200 runs (wall time), presets 1 and 2 alternating.
// Needs a display: run under xvfb-run.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <json/json.h>

#include "BenchSupport.h"
#include "CellsReader.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "Projects/SharedProjectSettings.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "TaskManager/TaskManager.h"

namespace {

constexpr int kRuns = 200;
constexpr double kLimitMs = 1.0;

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main() {
  SetLoggingFunc(nullptr);
  const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                     ("velmora-viewsettings-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::printf("ViewSettingsBench: no GL context (run under xvfb-run)\n");
    return 1;
  }
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  SB::TextureManager::GetInstance().SetResourcePath("");

  const std::filesystem::path folder = home / "cells";
  {
    ProjectIO::Project project =
        ProjectIO::CreateProject(folder.parent_path().string(), folder.filename().string(), false);
    ConversionDriver driver(false);
    driver.SetInput(DataProvider(std::make_shared<CellsReader>()));
    driver.SetOutput(project);
    driver.Start();
    if (project.GetStatus() != ProjectIO::PS_VALID) {
      std::printf("ViewSettingsBench: the conversion failed\n");
      return 1;
    }
  }
  int status = 0;
  {
    auto core = std::make_unique<Core>(glm::ivec2(72, 72));
    auto project = std::make_unique<VoxelProject>(core.get(), false);
    project->Init();
    if (!project->OpenProjectFile(folder.string().c_str(), false)) {
      std::printf("ViewSettingsBench: the project did not open\n");
      return 1;
    }
    RenderSchemes* schemes = project->GetRenderSchemes();
    // Two presets with different renders, colours and rates.
    project->SetShaderPresetIndex(1);
    schemes->ActivateRender(0, true);
    project->SetColorIdForChannel(2, VoxelProject::ORANGE);
    project->SetFrameHzIndex(3, false);
    project->SaveShaderSettings();
    project->SetShaderPresetIndex(2);
    schemes->ActivateRender(1, true);
    project->SetColorIdForChannel(2, VoxelProject::VIOLET);
    project->SetFrameHzIndex(7, false);
    project->SaveShaderSettings();

    size_t bytes = 0;
    project->SetSessionPublisher([&](const SessionUpdate& update) {
      bytes += update.setter.size() + CompactJson(update.value).size();
    });
    std::vector<double> apply, publish;
    for (int i = 0; i < kRuns; ++i) {
      const auto start = std::chrono::steady_clock::now();
      project->SetShaderPreset(1 + (i & 1));
      schemes->ApplyCurrentRender();
      glFinish();
      apply.push_back(MsSince(start));
    }
    bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
      const auto start = std::chrono::steady_clock::now();
      project->ShareProjectSettings();
      publish.push_back(MsSince(start));
    }
    const double applyMs = Median(apply);
    const double publishMs = Median(publish);
    std::printf("apply preset (4 channels, LevelDB + uniforms): median %.3f ms  limit %.1f ms  %s\n",
                applyMs, kLimitMs, applyMs < kLimitMs ? "PASS" : "FAIL");
    std::printf("publish shared settings (%zu bytes per publish): median %.3f ms  limit %.1f ms  %s\n",
                bytes / kRuns, publishMs, kLimitMs, publishMs < kLimitMs ? "PASS" : "FAIL");
    if (applyMs >= kLimitMs || publishMs >= kLimitMs) status = 1;
    project->SetSessionPublisher({});
    project.reset();
    TaskManager::GetInstance()->WaitForAll();
    core.reset();
  }
  RenderSchemes::Free();
  SB::ShaderManager::GetInstance().Release();
  glfwDestroyWindow(window);
  glfwTerminate();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
