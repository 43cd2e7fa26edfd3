// The core's mask octree extractor on an opened volume project (GL core under
// Xvfb) whose mask the region manager imported: labels written back through
// the region manager survive reopening, coarser-only parts stay untouched,
// and the region of interest read as a volume converts into a project.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/MaskOctree/MaskOctreeRasterExtractor.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Different for each voxel of the 32-voxel cube, so a shift along any axis shows up. The range is
// 1 to 1 + 31 + 992 + 31744 = 32768, which fits 16 bits and leaves 0 for empty space.
uint16_t Label(int x, int y, int z) { return static_cast<uint16_t>(1 + x + 32 * y + 1024 * z); }

// Reads one 16-bit voxel from an R16 raster; the pointer counts in bytes, hence 2 * x.
uint16_t At(const Raster& r, int x, int y, int z) {
  uint16_t v;
  std::memcpy(&v, r.GetScanLinePtr(y, z) + 2 * x, 2);
  return v;
}

// Opens a project in a running core and imports a mask through the region manager, so the tests
// see a file written by the application's own path and not by the converter.
class MaskOctreeInProject : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked about here
    // before the core is used.
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    // 32 voxels a side in blocks of 16; the labels imported by the region
    // manager.
    m_folder = RoiTest::MakeNativeProject(m_dir.Path(), "p", 1, glm::ivec3(16));
    m_project = Open(m_folder);
    auto labels = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(32), 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    labels->value = [](int x, int y, int z, int, int) -> uint32_t { return Label(x, y, z); };
    DataProvider source(labels);
    auto roi = m_project->GetROIManager();
    roi->ImportMaskVolume(source, glm::ivec3(0), glm::ivec3(32));
    // The import works through tasks. They must end, and the appends they leave behind must be
    // drained, before the mask file is complete enough for the tests to read.
    ROIManagerTestPeer::WaitForTasks(*roi);
    DrainAppends(*roi);
    m_vlk = m_project->GetProjectFile().GetPathToVlkFile().string();
  }
  // Takes the project away from the core and forgets the pointer, which must not be used after
  // that. Tests call it before they read or rewrite the project's files directly.
  void Close() {
    m_core->SetProject(nullptr);
    m_project = nullptr;
  }
  fs::path m_folder;
  fs::path m_vlk;
  VoxelProject* m_project = nullptr;
};

TEST_F(MaskOctreeInProject, LabelsWrittenBackSurviveReopeningAndCoarserOnlyPartsStay) {
  MaskOctreeRasterExtractor* extractor = m_core->GetMaskOctreeExtractor();
  ASSERT_NE(extractor, nullptr);
  // Needed again after another project has been opened, as the second half of this test does.
  ASSERT_TRUE(extractor->InitAsReader());
  const ProjectIO::Project file = m_project->GetProjectFile();
  const int height = file.GetPyramidHeight();
  const glm::vec3 p(2, 3, 4);
  const Raster before = extractor->GetCustomBlock(file, 0, height, p, glm::vec3(10, 10, 1));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(At(before, x, y, 0), Label(2 + x, 3 + y, 4));

  Raster seven = Raster::ConstructEmpty(Raster::R16, glm::ivec3(10, 10, 1));
  // The two bytes are the number 7 in little-endian order, the layout of the voxels in memory.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) std::memcpy(seven.GetScanLinePtr(y, 0) + 2 * x, "\x07\x00", 2);
  std::set<uint64_t> changed;
  ASSERT_TRUE(extractor->PutCustomBlock(m_project, 0, height, p, seven, changed));
  // The box covers x 2 to 11, y 3 to 12 and slice 4, all inside the first block of 16. So just the
  // leaf at cell (0, 0, 0) may be reported as changed.
  const int leaf = static_cast<int>(ProjectIO::NodeFromCell(8, height, glm::ivec3(0)));
  EXPECT_EQ(changed, std::set<uint64_t>{static_cast<uint64_t>(leaf)});
  Close();

  {
    ProjectIO::Project reopened = ProjectIO::OpenProject(m_folder.string());
    // A new extractor on a newly opened project has to get the voxels from the file, not from
    // anything the core still held.
    MaskOctreeRasterExtractor fresh(nullptr);
    const Raster after =
        fresh.GetCustomBlock(reopened, 0, height, glm::vec3(0, 0, 4), glm::vec3(16, 16, 1));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // The whole 16 x 16 slice is read to show that the write stopped at the box's edges: x 11
        // is 7, while x 12 in row 3 is still 1 + 12 + 96 + 4096 = 4205.
        const bool inside = x >= 2 && x < 12 && y >= 3 && y < 13;
        ASSERT_EQ(At(after, x, y, 0), inside ? 7 : Label(x, y, 4)) << x << "," << y;
      }
  }

  // Outdate the leaf in the file's index: only the root now covers the box,
  // and writing there changes nothing and says so.
  std::string bytes = VelmoraTest::ReadFileBytes(m_vlk);
  uint64_t table;
  std::memcpy(&table, bytes.data() + bytes.size() - 12, 8);
  // The index starts at the position stored 12 bytes before the file's end, and its 8-byte entries
  // follow 12 bytes in. Setting an entry's lowest bit marks that block as outdated.
  const size_t at = table + 12 + 8 * static_cast<size_t>(leaf);
  uint64_t entry;
  std::memcpy(&entry, bytes.data() + at, 8);
  ASSERT_GE(entry, 2u);
  entry |= 1;
  std::memcpy(bytes.data() + at, &entry, 8);
  VelmoraTest::WriteFileBytes(m_vlk, bytes);

  m_project = Open(m_folder);
  ASSERT_TRUE(extractor->InitAsReader());
  VelmoraTest::RecordingSink log;
  // Emptied first, since the leaf from the earlier write would otherwise still be in the set.
  changed.clear();
  extractor->PutCustomBlock(m_project, 0, height, p, seven, changed);
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(log.Contains("Level diff is not zero")) << log.Text();
  Close();
  // Compared after closing, so that a late write on close would be noticed as well.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_vlk), bytes);
}

TEST_F(MaskOctreeInProject, TheRegionOfInterestReadsAsAVolumeThatConverts) {
  // 10.5 x 10 x 10 units from (-8, -8, -8) around the centre: voxels from 8.
  m_project->GetROIManager()->SetMinMax(glm::vec3(-8.0f), glm::vec3(2.5f, 2.0f, 2.0f));
  DataProvider provider = GetMaskOctreeDataProvider(m_core.get());
  ASSERT_TRUE(provider.Valid());
  EXPECT_EQ(provider.GetSize(), glm::ivec3(11, 10, 10));
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);

  const fs::path out = m_dir / "converted";
  fs::create_directories(out);
  ASSERT_TRUE(ConversionTest::ConvertInto(out, "fromMask", provider));
  ProjectIO::Project converted = ProjectIO::OpenProject((out / "fromMask").string());
  ASSERT_EQ(converted.GetStatus(), ProjectIO::PS_VALID);
  const Raster leaves = GetCustomBlock(converted, 0, converted.GetPyramidHeight(), glm::vec3(0),
                                       glm::vec3(11, 10, 10), true);
  ASSERT_EQ(leaves.GetDataType(), Raster::R16);
  for (int z = 0; z < 10; ++z)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 11; ++x)
        ASSERT_EQ(At(leaves, x, y, z), Label(8 + x, 8 + y, 8 + z)) << x << "," << y << "," << z;

  // A project whose mask file holds no blocks gives an empty provider.
  Close();
  // Made without an import, so its mask file has no blocks.
  const fs::path bare = RoiTest::MakeNativeProject(m_dir.Path(), "bare", 1, glm::ivec3(16));
  m_project = Open(bare);
  EXPECT_FALSE(GetMaskOctreeDataProvider(m_core.get()).Valid());
}

// What the room tells the host, with the thread it was told on.
class Recorder : public CSharpCallback {
 public:
  // Several recorders share one list, which keeps the order of calls across the different
  // callbacks. The list is held by reference and must outlive them.
  explicit Recorder(std::vector<std::string>& calls, const char* kind)
      : m_calls(calls), m_kind(kind) {}
  void PerformVoidCallback() override { Record(""); }
  void PerformVoidCallbackStringArg(const std::string& text) override { Record(text); }
  void PerformVoidCallbackIntArg(int value) override { Record(std::to_string(value)); }
  // The amount is left out of the text, so the test checks how often progress is told and not the
  // exact numbers.
  void PerformVoidCallbackFloatArg(float) override { Record("fraction"); }
  void CancelCallback() override {}

 private:
  void Record(const std::string& what) {
    // A call from another thread gets a suffix, which makes the comparison with the expected list
    // fail.
    m_calls.push_back(std::string(m_kind) + " " + what +
                      (std::this_thread::get_id() == m_engine ? "" : " (other thread)"));
  }
  std::vector<std::string>& m_calls;
  const char* m_kind;
  // Set when the recorder is built, so recorders must be made on the thread that counts as the
  // engine's.
  std::thread::id m_engine = std::this_thread::get_id();
};

TEST_F(MaskOctreeInProject, TheExportShowsItsProgressOnTheEngineThreadAndClosesItOnFailure) {
  std::vector<std::string> calls;
  Recorder open(calls, "open"), update(calls, "update"), close(calls, "close");
  RoomManager* room = m_core->GetRoom();
  room->SetProgressBarCallback(&open);
  room->SetUpdateProgressBarCallback(&update);
  room->SetCloseProgressBarCallback(&close);
  MaskOctreeRasterExtractor* extractor = m_core->GetMaskOctreeExtractor();
  const ProjectIO::Project file = m_project->GetProjectFile();

  const std::string folder = (m_dir / "export").string() + "/";
  ASSERT_TRUE(
      extractor->ExportTiffFile(file, folder, {}, true, glm::ivec3(0), glm::ivec3(8, 8, 2)));
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  // Two mask slices and no image files give two updates. The text "close " ends in a space because
  // that callback passes no text.
  EXPECT_EQ(calls, (std::vector<std::string>{"open Exporting Image and Mask Data",
                                             "update fraction", "update fraction", "close "}));
  EXPECT_FALSE(room->HasProgressBar());
  EXPECT_TRUE(fs::exists(folder + "Mask/p_Z-00001.tiff"));

  calls.clear();
  const std::string broken = (m_dir / "broken").string() + "/";
  // A directory in the place of the first slice's .partial file makes the export fail before a
  // slice is done. So no update is expected, but the bar must still be closed.
  fs::create_directories(broken + "Mask/p_Z-00000.tiff.partial");
  ASSERT_TRUE(
      extractor->ExportTiffFile(file, broken, {0}, true, glm::ivec3(0), glm::ivec3(8, 8, 2)));
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(calls, (std::vector<std::string>{"open Exporting Image and Mask Data", "close "}));
  EXPECT_FALSE(extractor->GetLastJobSucceeded());
  EXPECT_FALSE(fs::exists(broken + "Mask/p_Z-00001.tiff"));
  EXPECT_TRUE(fs::is_empty(broken + "Image"));
  // The recorders are local to this test and the room outlives them, so it must let go of the
  // pointers before they are destroyed.
  room->SetProgressBarCallback(nullptr);
  room->SetUpdateProgressBarCallback(nullptr);
  room->SetCloseProgressBarCallback(nullptr);
}

}  // namespace
