#pragma once
// What the project tests share: a GL core, and projects made by the
// engine's conversion from generated rasters.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <glm/vec2.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

bool HasGLContext();

namespace ProjectsTest {

class GLCoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context";
    ConfigManager::SetBoolVariable("showBoundingBox", true);
    ConfigManager::SetBoolVariable("useColorBlindMode", false);
    ConfigManager::SetStringVariable("foveatedRendering", "Auto");
    m_core = std::make_unique<Core>(glm::ivec2(72, 72));
  }
  void TearDown() override { m_core.reset(); }

  // A constructed and initialised volume project (owned by the caller).
  std::unique_ptr<VoxelProject> MakeProject(bool attached = false) {
    auto project = std::make_unique<VoxelProject>(m_core.get(), attached);
    project->Init();
    return project;
  }

  std::unique_ptr<Core> m_core;
};

// The render schemes as the data archive holds them; read once per process.
inline void LoadRenderSchemes() {
  static bool loaded = false;
  if (loaded) return;
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  loaded = true;
}

// The render schemes with the built-in palettes written at build time in
// `generatedResources`; read once per process.
inline void LoadRenderSchemesWithPalettes(const char* generatedResources) {
  static bool loaded = false;
  if (loaded) return;
  SB::FileSystem::AddResourcesSearchPath(generatedResources);
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  SB::TextureManager::GetInstance().SetResourcePath("");
  loaded = true;
}

// Converts a generated volume of that size and channel count into
// dir/name and returns the project folder.
inline std::filesystem::path MakeConvertedProject(const std::filesystem::path& dir,
                                                  const std::string& name, glm::ivec3 size,
                                                  ProjectIO::Channels channels) {
  auto reader =
      std::make_shared<ConversionTest::ProceduralReader>(size, 1, ProjectIO::UINT8, channels);
  EXPECT_TRUE(ConversionTest::ConvertInto(dir, name, DataProvider(reader)));
  return dir / name;
}

}  // namespace ProjectsTest
