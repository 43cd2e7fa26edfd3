#pragma once
// Shared by the skeleton tests: a real metadata store in a per-test folder,
// stored records built byte by byte (independently of the engine's
// serialisation), a snapshot of every key of the store, and the settings.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/path.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/MetaTestSupport.h"

namespace SWCTest {

template <typename T>
void Append(std::string& bytes, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));  // the test hosts are little-endian
  bytes.append(raw, sizeof(T));
}

// The 41-byte vertex record: id, x, y, z, radius, visited byte, type.
inline std::string VertexBytes(int64_t id, double x, double y, double z, float radius, bool visited,
                               int32_t type) {
  std::string bytes;
  Append(bytes, id);
  Append(bytes, x);
  Append(bytes, y);
  Append(bytes, z);
  Append(bytes, radius);
  Append(bytes, static_cast<uint8_t>(visited ? 1 : 0));
  Append(bytes, type);
  return bytes;
}

// The 16-byte edge record: parent, child.
inline std::string EdgeBytes(int64_t parent, int64_t child) {
  std::string bytes;
  Append(bytes, parent);
  Append(bytes, child);
  return bytes;
}

inline boost::filesystem::path B(const std::filesystem::path& p) { return p.string(); }

// Every key and value of the store.
inline std::map<std::string, std::string> Snapshot(const ProjectIO::DBAccessor& db) {
  std::map<std::string, std::string> all;
  for (ProjectIO::DBIterator it(db, ""); it.IsValid(); it.Next()) {
    all[it.GetKey()] = std::string(it.GetValueView());
  }
  return all;
}

// A setting changed for one scope.
class BoolSetting {
 public:
  BoolSetting(const char* name, bool value)
      : m_name(name), m_old(ConfigManager::GetBoolVariable(name)) {
    ConfigManager::SetBoolVariable(name, value);
  }
  ~BoolSetting() { ConfigManager::SetBoolVariable(m_name, m_old); }
  BoolSetting(const BoolSetting&) = delete;
  BoolSetting& operator=(const BoolSetting&) = delete;

 private:
  const char* m_name;
  bool m_old;
};

// The program's settings from the shipped defaults, in its private home.
class SettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ConfigManager::Init();
    ConfigManager::LoadConfig();
  }
};

// A store with the experiment "default" and a voxel size.
class Store : public MetaTest::Database {
 protected:
  void PutRaw(const std::string& keyText, const std::string& bytes) {
    ASSERT_TRUE(db.PutValue(("default::" + keyText).c_str(), bytes));
  }
  std::string GetRaw(const std::string& keyText) {
    std::string bytes;
    db.GetValue(("default::" + keyText).c_str(), bytes);
    return bytes;
  }
  bool Has(const std::string& keyText) {
    std::string bytes;
    return db.GetValue(("default::" + keyText).c_str(), bytes);
  }
};

}  // namespace SWCTest
