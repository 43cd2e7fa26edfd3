#pragma once
// What the lineage tests share: a way into the manager's lookup maps and
// drawing steps, a manager over a real LevelDB store in a per-test folder,
// and the store read back by an independent plyvel reader.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "support/TestSupport.h"

class LineageTrackingTestAccess {
 public:
  using M = LineageTrackingManager;
  struct Maps {
    std::map<int64_t, std::pair<std::set<int64_t>, std::set<int64_t>>> adjacency;
    std::map<int32_t, std::set<int64_t>> timepoints;
    std::map<int64_t, int64_t> pointTracks;
    bool operator==(const Maps&) const = default;
  };
  static Maps Get(const M& m) {
    return {m.m_adjacencyList, m.m_timepointPointsMap, m.m_pointTrackMap};
  }
  static void Rebuild(M& m) { m.RebuildLookupMaps(); }
  static void RebuildHandles(M& m, int32_t frame) { m.RebuildHandles(frame); }
  static void DrawFrame(M& m, GeometryRenderer* renderer, LabelTextureFactory* labels,
                        int32_t frame, float radiusMultiplier = 1.0f) {
    m.m_radiusMultiplier = radiusMultiplier;
    m.DrawFrame(renderer, labels, frame, glm::vec3(0.0f, 0.0f, 0.015f));
  }
  static M::TrackingGraph& Graph(M& m) { return m.m_trackingGraph; }
  static int32_t HandlesFrame(const M& m) { return m.m_handlesFrame; }
};

namespace LineageTest {

using Access = LineageTrackingTestAccess;
using Manager = LineageTrackingManager;

inline boost::filesystem::path B(const std::filesystem::path& path) { return path.string(); }

inline std::string Python() { return "/usr/bin/python3"; }
inline std::string Script(const char* name) {
  return (VelmoraTest::SourceDir() / "tests/Foundation/LineageTrackingManager" / name).string();
}

// A hand-encoded point record (26 bytes), independent of the serialiser.
inline std::string RawPoint(int64_t id, int32_t frame, glm::vec3 p) {
  std::string bytes(26, '\0');
  std::memcpy(bytes.data(), &id, 8);
  std::memcpy(bytes.data() + 8, &frame, 4);
  std::memcpy(bytes.data() + 12, &p, 12);
  return bytes;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
    ASSERT_TRUE(m_db.Put("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f)));
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    m_db.Close();
  }

  // Runs the reader script over the closed store, then reopens it (LevelDB
  // lets one process hold a database at a time).
  std::string Store(const std::string& args) {
    m_db.Close();
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand(Python() + " " + Script("lineage_store.py") + " " +
                                (m_dir.Path() / "db").string() + " " + args + " 2>&1");
    leveldb::Options options;
    std::string error;
    EXPECT_TRUE(m_db.Open(options, &error)) << error;
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  // The lineage keys of the store, one line each.
  std::string Keys() {
    std::string keys;
    std::string all = Store("keys");
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      if (line.rfind("lineage", 0) == 0) keys += line + "\n";
      start = end + 1;
    }
    return keys;
  }

  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
};

}  // namespace LineageTest
