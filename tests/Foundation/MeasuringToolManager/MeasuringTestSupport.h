#pragma once
// What the measurement tests share: a real LevelDB store in a per-test
// folder, read back by an independent plyvel reader, and a GL core (Mesa
// under Xvfb) whose session client, world state and object scene the
// managers of its projects use.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace MeasuringTest {

using Manager = MeasuringToolManager;
using Anchor = MeasuringToolManager::Anchor;
using AngleAnchor = MeasuringToolManager::AngleAnchor;

inline std::string Python() { return "/usr/bin/python3"; }
inline std::string Script(const char* name) {
  return (VelmoraTest::SourceDir() / "tests/Foundation/MeasuringToolManager" / name).string();
}

// The engine's fonts and styles with the text program, as the running
// engine has them, so label textures show real glyphs.
inline void LoadText() {
  static bool fontsAdded = false;
  if (!fontsAdded) {
    SB::FileSystem::AddResourcesSearchPath(VELMORA_MEASURING_TEST_FONTS);
    fontsAdded = true;
  }
  Core::LoadFontStyles();
  TextEngine::GetInstance().SetShader(
      SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
}
inline void ReleaseText() {
  TextEngine::GetInstance().ReleaseResources();
  TextEngine::GetInstance().SetShader(nullptr);
}

// A store of its own, closed and reopened around each plyvel run (LevelDB
// lets one process hold a database at a time).
class Store {
 public:
  explicit Store(const std::filesystem::path& folder) : m_folder(folder) {}
  bool Open() {
    m_db.SetDBPath(m_folder.string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    const bool open = m_db.Open(options, &error);
    EXPECT_TRUE(open) << error;
    return open;
  }
  std::string Run(const std::string& mode) {
    const bool wasOpen = m_db.IsOpen();
    if (wasOpen) m_db.Close();
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand(Python() + " " + Script("measure_store.py") + " " +
                                m_folder.string() + " " + mode + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    if (wasOpen) {
      leveldb::Options options;
      std::string error;
      EXPECT_TRUE(m_db.Open(options, &error)) << error;
    }
    return result.output;
  }
  std::string Dump() { return Run("dump"); }
  std::string Hash() { return Run("hash"); }
  ProjectIO::DBAccessor& DB() { return m_db; }

 private:
  std::filesystem::path m_folder;
  ProjectIO::DBAccessor m_db;
};

// A store alone, for the managers without a core.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    ASSERT_TRUE(m_store.Open());
  }
  void TearDown() override { m_store.DB().Close(); }
  ProjectIO::DBAccessor& DB() { return m_store.DB(); }

  VelmoraTest::TempDir m_dir;
  Store m_store{m_dir.Path() / "db"};
};

// A GL core with a volume project made current (the core owns it) and a
// store.
class CoreFixture : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("scaleBar", true);
    ASSERT_TRUE(m_store.Open());
    m_core->SetProject(MakeProject().release());
    m_project = m_core->GetCurrentProject();
    ASSERT_NE(m_project, nullptr);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("scaleBar", false);
    if (m_core) {
      m_core->GetMultiplayerClient()->SetState(0);
      m_core->SetProject(nullptr);
    }
    m_store.DB().Close();
    ProjectsTest::GLCoreFixture::TearDown();
  }

  MeasuringToolManager& Tool() { return *m_project->GetMeasuringToolManager(); }
  MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }
  ProjectIO::DBAccessor& DB() { return m_store.DB(); }
  VelmoraTest::TempDir m_dir;
  Store m_store{m_dir.Path() / "db"};
  VoxelProject* m_project = nullptr;
};

}  // namespace MeasuringTest
