#pragma once
// What the counting-point tests share: a GL core (its session client and
// world state are the ones the manager publishes to), a volume project of
// that core whose manager runs over a real LevelDB store in a per-test
// folder, and the store read back by an independent plyvel reader.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace CountingTest {

inline std::string Python() { return "/usr/bin/python3"; }
inline std::string Script(const char* name) {
  return (VelmoraTest::SourceDir() / "tests/Foundation/CountingPointManager" / name).string();
}

class Fixture : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showAllProofPoints", false);
    ConfigManager::SetBoolVariable("showProofRegionOvelap", false);
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
    ASSERT_TRUE(m_db.Put("voxelSize", glm::vec3(0.5f, 0.5f, 1.0f)));
    m_project = MakeProject();
    Manager().InjectDB(m_db);
    Proofreader().InjectDB(m_db);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    m_project.reset();
    m_db.Close();
    ProjectsTest::GLCoreFixture::TearDown();
  }

  CountingPointManager& Manager() { return *m_project->GetCountingPointManager(); }
  CountProofreader& Proofreader() { return *m_project->GetCountProofreader(); }
  MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }

  // Plays the server's part for what the client sent since the last call: a
  // connected client only sends, and the server's answer changes the live
  // state.
  void Relay() {
    MultiplayerClient& client = Client();
    client.CheckUpdatePacketSize(Network::kSendBufferSize + 1);
    size_t index = 0;
    for (const Network::Packet& p : client.GetOutgoing()) {
      if (index++ < m_relayed) continue;
      SB::FileHandle file(
          new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(p.data.get()), p.length), "relay");
      file.Seek(Network::kPrefixSize);
      while (file.Tell() < p.length)
        StateProcessorRegister::ProcessState(m_core->GetWorldState(), file, false);
    }
    m_relayed = index;
  }
  size_t m_relayed = 0;

  // The shared counting points as the session sees them.
  std::vector<SB::Records::ColorPoint> SharedPoints() {
    std::vector<SB::Records::ColorPoint> points;
    World().GetSection(7, points);
    return points;
  }

  // Runs a reader script over the closed store, then reopens it (LevelDB
  // lets one process hold a database at a time).
  std::string ReadStore(const std::string& mode) {
    m_db.Close();
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand(Python() + " " + Script("count_store.py") + " " +
                                (m_dir.Path() / "db").string() + " " + mode + " 2>&1");
    leveldb::Options options;
    std::string error;
    EXPECT_TRUE(m_db.Open(options, &error)) << error;
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<VoxelProject> m_project;
};

}  // namespace CountingTest
