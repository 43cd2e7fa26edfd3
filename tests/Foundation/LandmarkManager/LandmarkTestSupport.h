#pragma once
// What the landmark tests share: the independent Python reader and writer,
// a store in a per-test folder, and a GL core for the managers that need
// one (picking, the store guard, the pictures).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/ProjectTestSupport.h"
#include "support/TestSupport.h"

namespace LandmarkTest {

using Manager = LandmarkManager;
using Point = LandmarkManager::PointLandmark;
using Patch = LandmarkManager::PatchLandmark;
using Selection = LandmarkManager::LandmarkSelection;

inline std::string Script() {
  return (VelmoraTest::SourceDir() / "tests/Foundation/LandmarkManager/landmark_check.py").string();
}

// Runs the checker with the arguments (already quoted); its output.
inline std::string Check(const std::string& arguments, int expectedStatus = 0) {
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + Script() + " " + arguments + " 2>&1");
  EXPECT_EQ(result.status, expectedStatus) << arguments << "\n" << result.output;
  return result.output;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The rows of a CSV file as the csv module read them.
inline std::vector<std::vector<std::string>> CsvRows(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(Check("csv " + Quote(file.string())));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    size_t count = 0;
    words >> count;
    std::vector<std::string> row;
    std::string hex;
    while (words >> hex) {
      std::string field;
      if (hex != "-")
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
          field += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      row.push_back(field);
    }
    EXPECT_EQ(row.size(), count) << line;
    rows.push_back(row);
  }
  return rows;
}

inline void OpenStore(ProjectIO::DBAccessor& db, const std::filesystem::path& folder,
                      glm::vec3 voxelSize = glm::vec3(0.5f, 0.5f, 2.0f)) {
  db.SetDBPath(folder.string());
  leveldb::Options options;
  options.create_if_missing = true;
  std::string error;
  ASSERT_TRUE(db.Open(options, &error)) << error;
  ASSERT_TRUE(db.Put("voxelSize", voxelSize));
}

// The value under a manager key of the current experiment; "" when absent.
inline std::string Stored(const ProjectIO::DBAccessor& db, const std::string& key) {
  std::string value;
  const ProjectIO::ComposedKey full =
      ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), key);
  db.GetValue(full.c_str(), value);
  return value;
}

inline void PutStored(ProjectIO::DBAccessor& db, const std::string& key, const std::string& bytes) {
  const ProjectIO::ComposedKey full =
      ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), key);
  ASSERT_TRUE(db.PutValue(full.c_str(), bytes));
}

// A store-only manager over a fresh store.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenStore(m_db, m_dir.Path() / "db");
    m_manager = std::make_unique<Manager>(nullptr, false);
    m_manager->InjectDB(m_db);
  }
  void Reload() {
    m_manager = std::make_unique<Manager>(nullptr, false);
    m_manager->InjectDB(m_db);
  }
  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<Manager> m_manager;
};

// A manager with a GL core, over a fresh store.
class CoreFixture : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    OpenStore(m_db, m_dir.Path() / "db");
    m_manager = std::make_unique<Manager>(m_core.get(), false);
    m_manager->InjectDB(m_db);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    m_manager.reset();
    m_db.Close();
    ProjectsTest::GLCoreFixture::TearDown();
  }
  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<Manager> m_manager;
};

}  // namespace LandmarkTest
