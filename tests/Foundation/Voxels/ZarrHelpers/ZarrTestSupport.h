#pragma once
// Shared helpers of the Zarr tests: the fixture stores written once per test
// run by zarr_fixtures.py, a capture of notifications, and block comparison.

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrStore.h"
#include "platform/MessageBox.h"

namespace ZarrTest {

struct Level {
  std::string raw;  // expected bytes of frame 0, channels 0..3, z, y, x
  int x = 0, y = 0, z = 0, c = 0, t = 0;
};

struct Fixture {
  std::string name;
  std::string path;
  std::string axes;   // the dimension names in order, e.g. "czyx"
  std::string dtype;  // NumPy type string
  std::vector<Level> levels;
};

// The fixture folder (written by the first test process of a build tree that
// needs it, then shared; it stays in the build tree) and its stores.
const std::filesystem::path& FixtureFolder();
const std::vector<Fixture>& Fixtures();
const Fixture& FixtureNamed(const std::string& name);

// Every notification shown while it lives.
class Notifications {
 public:
  Notifications();
  ~Notifications();
  std::vector<std::string> Texts() const;
  // The first notification without its closing newline, or "".
  std::string First() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_texts;
  SB::Platform::MessageBoxResponder m_previous;
};

// Compares the voxels of `block` (read at `offset` with `size` from a level)
// that lie inside the level with the expected bytes; returns a description
// of the first difference, or "".
std::string CompareWithLevel(const Raster& block, const Level& level, const glm::ivec3& offset,
                             int bytesPerSample);

// Copies a folder tree.
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);
void WriteText(const std::filesystem::path& path, const std::string& text);

// A store that forwards to another and counts reads and reading threads.
class CountingStore : public Zarr::Store {
 public:
  explicit CountingStore(std::shared_ptr<Zarr::Store> inner, int delayMs = 0)
      : m_inner(std::move(inner)), m_delayMs(delayMs) {}
  bool Open(const std::wstring& location, const std::wstring& cache) override {
    return m_inner->Open(location, cache);
  }
  bool Exists(const std::wstring& key) override { return m_inner->Exists(key); }
  SB::FileHandle Read(const std::wstring& key, bool refresh) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_keys.push_back(key);
      m_threads.insert(std::this_thread::get_id());
    }
    if (m_delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
    return m_inner->Read(key, refresh);
  }
  using Zarr::Store::Read;
  void ClearLocalCache(const std::vector<std::wstring>& folders) override {}
  uint64_t GetLocalCacheSize() override { return 0; }
  void SetLocalCacheLimit(uint64_t) override {}
  uint64_t GetLocalCacheLimit() override { return 0; }
  Zarr::StoreType GetStoreType() override { return m_inner->GetStoreType(); }
  std::wstring GetLocalPath() override { return m_inner->GetLocalPath(); }
  int GetReadAttempts() override { return m_inner->GetReadAttempts(); }

  std::vector<std::wstring> Keys() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys;
  }
  size_t ThreadCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
  }

 private:
  std::shared_ptr<Zarr::Store> m_inner;
  int m_delayMs;
  mutable std::mutex m_mutex;
  std::vector<std::wstring> m_keys;
  std::set<std::thread::id> m_threads;
};

}  // namespace ZarrTest
