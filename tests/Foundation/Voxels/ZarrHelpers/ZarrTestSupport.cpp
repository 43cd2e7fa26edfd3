/*
 * Gives the Zarr tests their expected data and their checking tools. A manifest in the fixture
 * folder is read once per process, on first use, and the stores it lists stay in memory with the
 * raw bytes of each level, which the block comparison then indexes directly. A scoped capture
 * takes over the message box responder and answers each request itself while keeping its text.
 */
#include "ZarrTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <functional>

#include "support/TestSupport.h"

namespace ZarrTest {

namespace {

struct FixtureSet {
  std::filesystem::path folder;
  std::vector<Fixture> fixtures;

  FixtureSet() {
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/ZarrHelpers/zarr_fixtures.py")
            .string();
    // One set per build tree and version of the script, shared by every
    // test process (writing it takes several seconds).
    folder = VelmoraTest::SharedScriptFixture(script, VELMORA_ZARR_FIXTURES);
    // Without a folder the list stays empty, so each FixtureNamed lookup reports a test failure.
    if (folder.empty()) return;
    std::ifstream in(folder / "manifest.json");
    Json::Value manifest;
    in >> manifest;
    for (const Json::Value& entry : manifest) {
      Fixture fixture;
      fixture.name = entry["name"].asString();
      fixture.path = entry["path"].asString();
      fixture.axes = entry["axes"].asString();
      fixture.dtype = entry["dtype"].asString();
      for (const Json::Value& l : entry["levels"]) {
        Level level;
        level.raw = VelmoraTest::ReadFileBytes(l["raw"].asString());
        level.x = l["x"].asInt();
        level.y = l["y"].asInt();
        level.z = l["z"].asInt();
        level.c = l["c"].asInt();
        level.t = l["t"].asInt();
        fixture.levels.push_back(level);
      }
      fixtures.push_back(fixture);
    }
  }
};

// The local static is built on the first call, and concurrent first calls still build it once.
// Nothing here changes it afterwards, so references to its fixtures stay valid.
FixtureSet& Set() {
  static FixtureSet set;
  return set;
}

}  // namespace

const std::filesystem::path& FixtureFolder() { return Set().folder; }
const std::vector<Fixture>& Fixtures() { return Set().fixtures; }

const Fixture& FixtureNamed(const std::string& name) {
  for (const Fixture& f : Fixtures()) {
    if (f.name == name) return f;
  }
  static Fixture none;
  // This failure is not fatal: the test goes on with an empty fixture, so callers must not index
  // its levels unchecked.
  ADD_FAILURE() << "no fixture " << name;
  return none;
}

Notifications::Notifications() {
  // The lambda holds this, so the object must outlive its time as responder. The destructor puts
  // the earlier responder back, which means nested captures have to end in reverse order.
  m_previous =
      SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(request.text);
        return SB::Platform::MessageBoxResult::Ok;
      });
}

Notifications::~Notifications() { SB::Platform::SetMessageBoxResponder(m_previous); }

std::vector<std::string> Notifications::Texts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_texts;
}

std::string Notifications::First() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_texts.empty()) return {};
  std::string text = m_texts.front();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string CompareWithLevel(const Raster& block, const Level& level, const glm::ivec3& offset,
                             int bytesPerSample) {
  if (!block.Valid()) return "the block is empty";
  const glm::ivec3 size = block.GetSize();
  const int channels = level.c;
  if (block.GetBytesPerVoxel() != channels * bytesPerSample) {
    return "bytes per voxel " + std::to_string(block.GetBytesPerVoxel());
  }
  const size_t plane = static_cast<size_t>(level.x) * level.y * level.z * bytesPerSample;
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* row = block.GetScanLinePtr(y, z);
      for (int x = 0; x < size.x; ++x) {
        const int gx = offset.x + x, gy = offset.y + y, gz = offset.z + z;
        if (gx >= level.x || gy >= level.y || gz >= level.z) continue;
        for (int c = 0; c < channels; ++c) {
          // The level stores one whole channel after another, while the block interleaves the
          // channels of each voxel. For a 4 x 3 x 2 level of 2-byte samples a plane is 48 bytes,
          // and voxel (1, 2, 1) of channel 1 starts at 48 + ((1 * 3 + 2) * 4 + 1) * 2 = 90.
          const size_t at = c * plane + ((static_cast<size_t>(gz) * level.y + gy) * level.x + gx) *
                                            bytesPerSample;
          if (std::memcmp(row + (static_cast<size_t>(x) * channels + c) * bytesPerSample,
                          level.raw.data() + at, bytesPerSample) != 0) {
            std::ostringstream s;
            s << "voxel (" << gx << ", " << gy << ", " << gz << ") channel " << c << " differs";
            return s.str();
          }
        }
      }
    }
  }
  return {};
}

void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  VelmoraTest::WriteFileBytes(path, text);
}

}  // namespace ZarrTest
