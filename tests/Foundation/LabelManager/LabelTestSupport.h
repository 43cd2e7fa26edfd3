#pragma once
// What the label tests share: a GL core with the engine's fonts and text
// program (so pictures show real glyphs), a volume project of that core
// whose label manager runs over a real LevelDB store (voxel size
// (0.5, 0.5, 1)) in a per-test folder, the store read and written by an
// independent plyvel script, and a log sink.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LabelManager/LabelRecords.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace LabelTest {

using Label = LabelManager::PlacedLeaderLabelInfo;

inline std::string Python() { return "/usr/bin/python3"; }
inline std::string Script() {
  return (VelmoraTest::SourceDir() / "tests/Foundation/LabelManager/label_store.py").string();
}

// Every log line while it lives.
class LogCapture {
 public:
  LogCapture() : m_previous(GetLoggingFunc()) {
    Current() = this;
    SetLoggingFunc(&Sink);
  }
  ~LogCapture() {
    SetLoggingFunc(m_previous);
    Current() = nullptr;
  }
  const std::string& Text() const { return m_text; }

 private:
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }
  static void Sink(const char* format, va_list args) {
    char line[8192];
    std::vsnprintf(line, sizeof line, format, args);
    if (Current()) Current()->m_text += line;
  }
  LogFunc m_previous;
  std::string m_text;
};

// The engine's fonts and styles with the text program, as the running
// engine has them.
inline void LoadText() {
  static bool fontsAdded = false;
  if (!fontsAdded) {
    SB::FileSystem::AddResourcesSearchPath(VELMORA_LABEL_TEST_FONTS);
    fontsAdded = true;
  }
  Core::LoadFontStyles();
  TextEngine::GetInstance().SetShader(
      SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
}

class Fixture : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    LoadText();
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showLabels", true);
    OpenStore(m_db, m_dir.Path() / "db");
    m_project = MakeProject();
    Labels().InjectDB(m_db);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showLabels", true);
    if (m_core) {
      m_core->GetMultiplayerClient()->SetState(0);
      m_core->GetLearningModuleState()->Stop();
      m_core->GetLearningModuleRecorderState()->Stop();
    }
    m_project.reset();
    m_db.Close();
    TextEngine::GetInstance().ReleaseResources();
    TextEngine::GetInstance().SetShader(nullptr);
    ProjectsTest::GLCoreFixture::TearDown();
  }

  static void OpenStore(ProjectIO::DBAccessor& db, const std::filesystem::path& folder) {
    db.SetDBPath(folder.string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    ASSERT_TRUE(db.Put("voxelSize", glm::vec3(0.5f, 0.5f, 1.0f)));
  }

  LabelManager& Labels() { return *m_project->GetLabelManager(); }
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }
  std::vector<Label> Shared() {
    std::vector<Label> labels;
    World().GetSection(31, labels);
    return labels;
  }

  // Runs the plyvel script over the closed store, then reopens it (LevelDB
  // lets one process hold a database at a time).
  std::string Store(const std::string& arguments) {
    m_db.Close();
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand(Python() + " " + Script() + " " + (m_dir.Path() / "db").string() +
                                " " + arguments + " 2>&1");
    leveldb::Options options;
    std::string error;
    EXPECT_TRUE(m_db.Open(options, &error)) << error;
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  // Names stored the way the project's label operations store them.
  void AddNames(const std::vector<std::string>& names) {
    int second = 0;
    for (const std::string& name : names) {
      char time[32];
      std::snprintf(time, sizeof time, "2024-03-01T09:15:%02dZ", second++);
      Store("name '" + std::string(time) + "' '" + name + "'");
    }
  }

  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<VoxelProject> m_project;
};

}  // namespace LabelTest
