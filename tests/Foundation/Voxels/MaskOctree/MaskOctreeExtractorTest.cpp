// The mask octree extractor on projects made by the converter, their masks
// converted into the project's .vlk: boxes read at every level, coarser
// blocks standing in for outdated ones, and the TIFF stack export read back
// with tifffile and tiffinfo, and the mask-file copy compared with cmp.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/MaskOctree/MaskOctreeRasterExtractor.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ConversionTest::ConvertInto;
using ConversionTest::ProceduralReader;

// The constant exists for the call in its initialiser: static initialisation runs it before the
// first test starts.
const bool kHome = VelmoraTest::RegisterPrivateHome();

// Runs export_reference.py and returns its exit status and text. Standard error is folded into the
// output, so a traceback shows up in the failing assertion's message. The arguments go to the
// shell unquoted: a path with a space in it would be split.
VelmoraTest::CommandResult Python(const std::string& arguments) {
  return VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/MaskOctree/export_reference.py")
          .string() +
      " " + arguments + " 2>&1");
}

// Converts the labels into a .vlk inside the project folder called name, which ConvertInto has
// filled with the image beforehand. A failed ASSERT here returns from this helper only; the
// callers then open the project and assert its status themselves.
void ConvertMask(const fs::path& dir, const std::string& name, DataProvider labels) {
  ProjectIO::Project mask = ProjectIO::CreateProject((dir / name).string(), name + ".vlk", true);
  ConversionDriver driver(true);
  driver.SetInput(std::move(labels));
  driver.SetOutput(mask);
  driver.Start();
  ASSERT_EQ(mask.GetStatus(), ProjectIO::PS_VALID);
}

// Constant over cells of 3 x 5 x 7 voxels and never 0, so a label can't be mistaken for empty
// space. Label(20, 30, 12) is 1 + 6 + 17 * 6 + 300 * 1 = 409. The largest in the 260 x 40 x 70
// volume is 1 + 86 + 119 + 2700 = 2906, well inside 16 bits.
uint32_t Label(int x, int y, int z) {
  return static_cast<uint32_t>(1 + (x / 3) + 17 * (y / 5) + 300 * (z / 7));
}

// Reads one 16-bit voxel. The scan line pointer counts in bytes, hence 2 * x, and memcpy avoids an
// unaligned read. The raster must hold R16 data; nothing here checks that or the range of the
// coordinates.
uint16_t At(const Raster& r, int x, int y, int z) {
  uint16_t v;
  std::memcpy(&v, r.GetScanLinePtr(y, z) + 2 * x, 2);
  return v;
}

// Waits for the pool's tasks and runs their main-thread work.
void Drain() {
  // The wait comes first, so that what the tasks hand over to the main thread is already there
  // when Update runs. The tests look at GetLastJobSucceeded and at the exported files only after
  // both steps.
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
}

// Gives each test its own project "m" with an 8-bit image and a mask of known labels, so that an
// expected voxel can be computed from its coordinates instead of being stored.
class MaskRegions : public testing::Test {
 protected:
  void SetUp() override {
    // Wide enough for three levels of an octree (blocks of 68 x 12 x 20).
    const glm::ivec3 size(260, 40, 70);
    auto image =
        std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
    // The image conversion makes the project folder; the mask conversion below then adds its file
    // to the same folder, so this order matters.
    ASSERT_TRUE(ConvertInto(m_dir.Path(), "m", DataProvider(image)));
    auto labels =
        std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    labels->value = [](int x, int y, int z, int, int) -> uint32_t { return Label(x, y, z); };
    ConvertMask(m_dir.Path(), "m", DataProvider(labels));
    m_project = ProjectIO::OpenProject((m_dir / "m").string());
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    m_height = m_project.GetPyramidHeight();
    // The sampling test needs a leaf, its parent and its grandparent, hence at least two levels
    // above the leaves' own. The block size is printed because it decides how many levels this
    // volume gets.
    ASSERT_GE(m_height, 2) << "block size " << m_project.GetBlockSize().x;
    // With eight children to a node, one level up halves all three axes. The factors 2 and 4 in
    // the expected labels below rest on this.
    ASSERT_EQ(m_project.GetTreeK(), 8);
  }
  VelmoraTest::TempDir m_dir;
  ProjectIO::Project m_project;
  int m_height = 0;
};

TEST_F(MaskRegions, BoxesAtFullResolutionAndOneLevelUpEqualTheLabels) {
  MaskOctreeRasterExtractor extractor(nullptr);
  const glm::vec3 p(20, 30, 12);
  // Levels count from the root, so m_height names the leaves, which hold the full resolution.
  // Position and size are both given in full-resolution voxels, whichever level is asked for.
  const Raster full = extractor.GetCustomBlock(m_project, 0, m_height, p, glm::vec3(10, 10, 1));
  ASSERT_EQ(full.GetDataType(), Raster::R16);
  ASSERT_EQ(full.GetSize(), glm::ivec3(10, 10, 1));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(At(full, x, y, 0), Label(20 + x, 30 + y, 12)) << x << "," << y;

  // The same kind of box one level up: 10 x 10 x 2 full-resolution voxels become 5 x 5 x 1.
  // Coarser voxels take the label of one voxel and do not average, since a mean of two labels
  // would be a label of its own. Voxel (1, 0) stands for full-resolution x 22 and must hold 1 + 7
  // + 102 + 300 = 410.
  const Raster up = extractor.GetCustomBlock(m_project, 0, m_height - 1, p, glm::vec3(10, 10, 2));
  ASSERT_EQ(up.GetSize(), glm::ivec3(5, 5, 1));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      ASSERT_EQ(At(up, x, y, 0), Label(20 + 2 * x, 30 + 2 * y, 12)) << x << "," << y;

  // A box across a block boundary is assembled from both blocks.
  const int b = m_project.GetBlockSize().x;
  // Starts four voxels before the block's end and is eight wide, so columns 0 to 3 come from the
  // first block and 4 to 7 from its neighbour. With blocks 68 wide that is x 64 to 71.
  const Raster across =
      extractor.GetCustomBlock(m_project, 0, m_height, glm::vec3(b - 4, 2, 3), glm::vec3(8, 3, 2));
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(At(across, x, y, z), Label(b - 4 + x, 2 + y, 3 + z));

  const glm::vec3 dims(m_project.GetProjectDimensionsInUnitVoxels());
  // A box wholly outside the volume still comes back in the size asked for, filled with 0. As
  // labels start at 1, a 0 here can't be a voxel read from the wrong place.
  const Raster beyond =
      extractor.GetCustomBlock(m_project, 0, m_height, dims + 5.0f, glm::vec3(10, 10, 1));
  ASSERT_EQ(beyond.GetSize(), glm::ivec3(10, 10, 1));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(At(beyond, x, y, 0), 0);
}

TEST_F(MaskRegions, APartCoveredOnlyByACoarserBlockComesUpSampled) {
  // Mark the leaf holding the box and its parent outdated in the file's
  // index: the grandparent, two levels up, stands in for both.
  const glm::vec3 p(4, 4, 4);
  int leaf, parent;
  {
    // The reader serves only to turn the point into node numbers at two levels. Its scope ends
    // before the file is rewritten, so it isn't left holding an index that no longer matches.
    MaskOctreeReader reader;
    reader.Init(m_project, m_project.GetDataType(), m_project.GetChannelCount(),
                m_project.GetBlockSize(), 1, m_height);
    leaf = reader.GetLevelIndexByPoint(0, m_height, p);
    parent = reader.GetLevelIndexByPoint(0, m_height - 1, p);
  }
  const fs::path vlk = m_dir / "m" / "m.vlk";
  // Closed before the bytes change and opened again afterwards, so that the altered index is what
  // the new project reads.
  m_project.Close();
  std::string bytes = VelmoraTest::ReadFileBytes(vlk);
  uint64_t table;
  // The index position is a 64-bit number that starts 12 bytes before the end of the file.
  std::memcpy(&table, bytes.data() + bytes.size() - 12, 8);
  for (int node : {leaf, parent}) {
    // Entries are 8 bytes each and begin 12 bytes into the index, in node order: node 3 lies at
    // table + 12 + 24 = table + 36.
    const size_t at = table + 12 + 8 * static_cast<size_t>(node);
    uint64_t entry;
    std::memcpy(&entry, bytes.data() + at, 8);
    // Makes sure the entry holds more than its lowest bit. That bit marks the block as outdated;
    // setting it leaves the rest of the entry as it was.
    ASSERT_GE(entry, 2u);
    entry |= 1;
    std::memcpy(bytes.data() + at, &entry, 8);
  }
  VelmoraTest::WriteFileBytes(vlk, bytes);
  ProjectIO::Project project = ProjectIO::OpenProject((m_dir / "m").string());

  MaskOctreeRasterExtractor extractor(nullptr);
  const Raster box = extractor.GetCustomBlock(project, 0, m_height, p, glm::vec3(8, 8, 8));
  ASSERT_EQ(box.GetSize(), glm::ivec3(8, 8, 8));
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const glm::ivec3 g = glm::ivec3(p) + glm::ivec3(x, y, z);
        // Two levels up, one voxel covers 4 x 4 x 4 and carries the label of its lowest corner, so
        // coordinates are rounded down to a multiple of 4: 7 becomes 4, 11 becomes 8. The box
        // starts at 4 and so lines up with the coarser voxels.
        ASSERT_EQ(At(box, x, y, z), Label(g.x / 4 * 4, g.y / 4 * 4, g.z / 4 * 4))
            << x << "," << y << "," << z;
      }

  // A box whose faces cut the coarser voxels gets the part of each inside it.
  const glm::vec3 q(5, 3, 3);
  // Starting at x 5, the first coarser voxel (4 to 7) gives only its last three columns. The rows
  // and slices start at 3, the last of the voxel covering 0 to 3. An extractor that aligned the
  // samples to the box instead of the volume would be off here.
  const Raster cut = extractor.GetCustomBlock(project, 0, m_height, q, glm::vec3(9, 7, 5));
  ASSERT_EQ(cut.GetSize(), glm::ivec3(9, 7, 5));
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        const glm::ivec3 g = glm::ivec3(q) + glm::ivec3(x, y, z);
        ASSERT_EQ(At(cut, x, y, z), Label(g.x / 4 * 4, g.y / 4 * 4, g.z / 4 * 4))
            << x << "," << y << "," << z;
      }

  // An export in slabs over the leaf that the coarser block stands for
  // (slices 0 to 19) and the stored leaf below it (20 to 29).
  const std::string folder = (m_dir / "coarse").string() + "/";
  // The empty channel list leaves out image files and the true flag asks for the mask. The last
  // two arguments are the box's origin and size in voxels.
  ASSERT_TRUE(
      extractor.ExportTiffFile(project, folder, {}, true, glm::ivec3(0), glm::ivec3(30, 10, 30)));
  Drain();
  ASSERT_TRUE(extractor.GetLastJobSucceeded());
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m_Z-%05d.tiff", i);
    // Mask slices land in the Mask folder below the one given, numbered from 0 within the box.
    DataProvider slice = OpenTIFF(folder + "Mask/" + name);
    ASSERT_EQ(slice.GetSize(), glm::ivec3(30, 10, 1)) << name;
    const Raster r = slice.ReadBlock(glm::ivec3(0), glm::ivec3(30, 10, 1), 0);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 30; ++x) {
        // The switch falls exactly on the block boundary. At x 7, y 9, slice 19 gives Label(4, 8,
        // 16) = 1 + 1 + 17 + 600 = 619, while slice 20 gives Label(7, 9, 20) = 1 + 2 + 17 + 600 =
        // 620.
        const uint32_t expected = i < 20 ? Label(x / 4 * 4, y / 4 * 4, i / 4 * 4) : Label(x, y, i);
        ASSERT_EQ(At(r, x, y, 0), expected) << name << " " << x << "," << y;
      }
  }
}

TEST_F(MaskRegions, AnExportedBoxAcrossBlocksInDepthEqualsTheLabels) {
  // Blocks are 20 deep: slices 17 to 46 span three of them.
  MaskOctreeRasterExtractor extractor(nullptr);
  const std::string folder = (m_dir / "deep").string() + "/";
  // The box also crosses a boundary in y, as rows 3 to 22 lie in two blocks of 12, so the slabs
  // have to be joined in two directions.
  ASSERT_TRUE(extractor.ExportTiffFile(m_project, folder, {}, true, glm::ivec3(5, 3, 17),
                                       glm::ivec3(30, 20, 30)));
  Drain();
  ASSERT_TRUE(extractor.GetLastJobSucceeded());
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m_Z-%05d.tiff", i);
    DataProvider slice = OpenTIFF(folder + "Mask/" + name);
    ASSERT_EQ(slice.GetSize(), glm::ivec3(30, 20, 1)) << name;
    const Raster r = slice.ReadBlock(glm::ivec3(0), glm::ivec3(30, 20, 1), 0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        ASSERT_EQ(At(r, x, y, 0), Label(5 + x, 3 + y, 17 + i)) << name << " " << x << "," << y;
  }
}

// ---- Export ----

class MaskExport : public testing::Test {
 protected:
  // A converted project of the fixture's arrays.
  void Make(int frames, int x, int y, int z) {
    // The script writes one image and one label file for each frame into the test's folder. Its
    // check command is later given that same folder to compare the export with, so the files must
    // stay there until the test ends.
    const auto made = Python("make " + m_dir.Path().string() + " " + std::to_string(frames) + " " +
                             std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<std::string> images, labels;
    for (int t = 0; t < frames; ++t) {
      // Added in order of t, because the position in the list is what makes a file frame t.
      images.push_back((m_dir / ("image_t" + std::to_string(t) + ".tif")).string());
      labels.push_back((m_dir / ("labels_t" + std::to_string(t) + ".tif")).string());
    }
    // Several frames are opened together as one series and a single frame as a plain file. The
    // mask below takes the same path, so image and labels agree in their number of frames.
    ASSERT_TRUE(ConvertInto(m_dir.Path(), "ex",
                            frames > 1 ? OpenTIFFs(images, true) : OpenTIFF(images[0])));
    ConvertMask(m_dir.Path(), "ex", frames > 1 ? OpenTIFFs(labels, true) : OpenTIFF(labels[0]));
    m_project = ProjectIO::OpenProject((m_dir / "ex").string());
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
  }
  // Every exported file also carries the project's voxel size as ImageJ
  // readers take it.
  std::string Check(const std::string& folder, const std::string& channels, bool stereology) {
    const glm::vec3 voxel = m_project.GetVoxelSize();
    char size[128];
    // Nine significant digits are enough to carry a float through text and back unchanged, so the
    // script compares against the exact value.
    std::snprintf(size, sizeof size, "%.9g,%.9g,%.9g", voxel.x, voxel.y, voxel.z);
    // Hands the script the source folder, the export folder, the project name, the channels, the
    // stereology switch and the voxel size. Callers write "-" for no channels, as an empty
    // argument would vanish from the unquoted command line and shift the ones after it.
    const auto checked = Python("check " + m_dir.Path().string() + " " + folder + " ex " +
                                channels + " " + (stereology ? "1" : "0") + " " + size);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_EQ(checked.status, 0) << checked.output;
    return checked.output;
  }
  VelmoraTest::TempDir m_dir;
  ProjectIO::Project m_project;
};

TEST_F(MaskExport, OneFrameGivesOneFilePerSliceWithTheListedChannels) {
  Make(1, 40, 30, 3);
  MaskOctreeRasterExtractor extractor(nullptr);
  const std::string one = (m_dir / "one").string() + "/";
  ASSERT_TRUE(extractor.ExportTiffFile(m_project, one, {0}));
  Drain();
  EXPECT_TRUE(extractor.GetLastJobSucceeded());
  // The first line of the script's output lists the mask files and the second the image files,
  // followed by ok.
  EXPECT_EQ(Check(one, "0", false),
            "ex_Z-00000.tiff ex_Z-00001.tiff ex_Z-00002.tiff\n"
            "ex_C-1_Z-00000.tiff ex_C-1_Z-00001.tiff ex_C-1_Z-00002.tiff\nok\n");

  const std::string both = (m_dir / "both").string() + "/";
  ASSERT_TRUE(
      extractor.ExportTiffFile(m_project, both, {0, 1}, false, glm::ivec3(5), glm::ivec3(0)));
  Drain();
  EXPECT_EQ(Check(both, "0,1", false),
            "\nex_C-1_Z-00000.tiff ex_C-1_Z-00001.tiff ex_C-1_Z-00002.tiff\nok\n");

  // A second reader, apart from the script, looks at the tags of one mask slice. The strings must
  // match the wording of tiffinfo exactly.
  const auto info = VelmoraTest::RunCommand("tiffinfo " + one + "Mask/ex_Z-00001.tiff 2>&1");
  for (const char* tag :
       {"Image Width: 40 Image Length: 30", "Bits/Sample: 16", "Sample Format: unsigned integer",
        "Compression Scheme: None", "Photometric Interpretation: min-is-black",
        "Orientation: row 0 top, col 0 lhs", "Samples/Pixel: 1",
        "Planar Configuration: single image plane"}) {
    EXPECT_NE(info.output.find(tag), std::string::npos) << tag << "\n" << info.output;
  }
}

TEST_F(MaskExport, FourFramesGiveOneStackPerTimePointAndStereologyBlanksLowerLabels) {
  Make(4, 24, 20, 6);
  MaskOctreeRasterExtractor extractor(nullptr);
  const std::string plain = (m_dir / "plain").string() + "/";
  ASSERT_TRUE(extractor.ExportTiffFile(m_project, plain, {1}));
  Drain();
  // The mask gives a T file for each time point. The image names keep their Z form, but that
  // number counts time points here: four files, although the volume has six slices.
  EXPECT_EQ(Check(plain, "1", false),
            "ex_T-00000.tiff ex_T-00001.tiff ex_T-00002.tiff ex_T-00003.tiff\n"
            "ex_C-1_Z-00000.tiff ex_C-1_Z-00001.tiff ex_C-1_Z-00002.tiff ex_C-1_Z-00003.tiff\n"
            "ok\n");

  // The setting stays on the extractor, so the plain export has to come first.
  extractor.SetIsStereology(true);
  const std::string stereology = (m_dir / "stereology").string() + "/";
  ASSERT_TRUE(extractor.ExportTiffFile(m_project, stereology, {}));
  Drain();
  EXPECT_EQ(Check(stereology, "-", true),
            "ex_T-00000.tiff ex_T-00001.tiff ex_T-00002.tiff ex_T-00003.tiff\n\nok\n");
}

TEST_F(MaskExport, RefusedCancelledAndFailedExportsLeaveNoFileUnderAFinalName) {
  Make(1, 16, 12, 3);
  MaskOctreeRasterExtractor extractor(nullptr);
  // Too long a path, and a folder that cannot be made: nothing is queued.
  EXPECT_FALSE(extractor.ExportTiffFile(m_project, std::string(2040, 'a') + "/", {0}));
  // The folder is joined to "Mask" as plain text. Given "file" without a closing slash it becomes
  // "fileMask", which already exists as an ordinary file and so can't be made a directory.
  VelmoraTest::WriteFileBytes(m_dir / "fileMask", "x");
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(extractor.ExportTiffFile(m_project, (m_dir / "file").string(), {0}));
  EXPECT_TRUE(log.Contains((m_dir / "fileMask").string())) << log.Text();

  // A file that cannot be written ends the export there.
  const std::string broken = (m_dir / "broken").string() + "/";
  // Slices are written under a .partial name and renamed when complete. A directory that already
  // has that name keeps slice 1 from being opened for writing.
  fs::create_directories(broken + "Mask/ex_Z-00001.tiff.partial");
  ASSERT_TRUE(extractor.ExportTiffFile(m_project, broken, {0}));
  Drain();
  EXPECT_FALSE(extractor.GetLastJobSucceeded());
  // Slice 0 was complete before the failure and stays. Slice 2 is never begun, and the Image
  // folder is still empty because the mask files are written first.
  EXPECT_TRUE(fs::exists(broken + "Mask/ex_Z-00000.tiff"));
  EXPECT_FALSE(fs::exists(broken + "Mask/ex_Z-00001.tiff"));
  EXPECT_FALSE(fs::exists(broken + "Mask/ex_Z-00002.tiff"));
  EXPECT_TRUE(fs::is_empty(broken + "Image"));
  EXPECT_TRUE(log.Contains("could not be written whole")) << log.Text();

  // Cancelled before its first mask file: one worker is held until the
  // cancel is set.
  TaskManager* pool = TaskManager::GetInstance();
  pool->Start(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  pool->AddTask(new TaskManager::Task([open](std::function<void()>&) { open.wait(); }, "gate"));
  const std::string cancelled = (m_dir / "cancelled").string() + "/";
  ASSERT_TRUE(extractor.ExportTiffFile(m_project, cancelled, {0}));
  extractor.SetShouldCancel(true);
  gate.set_value();
  Drain();
  // The flag has been cleared again by the time the job is over, so the cancel does not carry over
  // to a later export.
  EXPECT_FALSE(extractor.GetShouldCancel());
  // is_empty throws on a missing path, so this also shows that the folders had been made.
  EXPECT_TRUE(fs::is_empty(cancelled + "Mask"));
  EXPECT_TRUE(fs::is_empty(cancelled + "Image"));
  // Puts the pool back to two workers for the tests that run after this one in the same process.
  pool->Start(2);
}

TEST_F(MaskExport, ADamagedMaskBlockFailsTheExportInsteadOfWritingZeros) {
  Make(1, 16, 12, 3);
  m_project.Close();
  const fs::path vlk = m_dir / "ex" / "ex.vlk";
  // Each round begins from these intact bytes, so only one marker is damaged at a time.
  const std::string sound = VelmoraTest::ReadFileBytes(vlk);
  // The end marker of the first record, then its start marker: the export
  // reads only some slices of each record but checks both.
  for (const char* marker : {"ixhF", "fvgu"}) {
    SCOPED_TRACE(marker);
    std::string bytes = sound;
    // find stops at the first match, so the damage goes to the first place where the marker
    // occurs.
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    VelmoraTest::WriteFileBytes(vlk, bytes);
    ProjectIO::Project project = ProjectIO::OpenProject((m_dir / "ex").string());
    MaskOctreeRasterExtractor extractor(nullptr);
    VelmoraTest::RecordingSink log;
    const std::string folder = (m_dir / ("damaged-" + std::string(marker))).string() + "/";
    // Starting still succeeds, as the block is only read when the task runs; the damage shows in
    // the job's result after Drain.
    ASSERT_TRUE(extractor.ExportTiffFile(project, folder, {}));
    Drain();
    EXPECT_FALSE(extractor.GetLastJobSucceeded());
    // Not even a .partial file may be left behind.
    EXPECT_TRUE(fs::is_empty(folder + "Mask"));
    EXPECT_TRUE(log.Contains("Mask block")) << log.Text();
  }
}

TEST_F(MaskExport, DestroyingTheExtractorCancelsAndWaitsForItsQueuedExport) {
  Make(1, 16, 12, 3);
  TaskManager* pool = TaskManager::GetInstance();
  pool->Start(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // The one worker is held by the gate before the export is queued: the
  // export goes to the front of the queue, ahead of a gate not yet taken.
  std::promise<void> held;
  pool->AddTask(new TaskManager::Task(
      [open, &held](std::function<void()>&) {
        held.set_value();
        open.wait();
      },
      "gate"));
  held.get_future().wait();
  const std::string folder = (m_dir / "late").string() + "/";
  auto extractor = std::make_unique<MaskOctreeRasterExtractor>(nullptr);
  ASSERT_TRUE(extractor->ExportTiffFile(m_project, folder, {0}));
  // The gate opens once the destructor has set the cancel flag, however long
  // the main thread takes to get there on a busy machine; the destructor then
  // waits for the export, so the extractor stays readable until it has run.
  ASSERT_FALSE(extractor->GetShouldCancel());
  // Taken before reset, because unique_ptr clears its own pointer before it deletes the object.
  const MaskOctreeRasterExtractor* destroyed = extractor.get();
  // A thread of its own has to open the gate: the main thread sits in the destructor until the
  // export has run, and the export can't run while the gate holds the only worker. Opening it from
  // the main thread after reset would never be reached.
  std::thread release([&gate, destroyed] {
    while (!destroyed->GetShouldCancel()) std::this_thread::yield();
    gate.set_value();
  });
  extractor.reset();
  release.join();
  EXPECT_TRUE(fs::is_empty(folder + "Mask"));
  Drain();
  pool->Start(2);
}

TEST_F(MaskExport, AMaskFileCopyIsByteEqualAndNeverReplacesAFile) {
  Make(1, 200, 180, 12);
  const fs::path vlk = m_dir / "ex" / "ex.vlk";
  ASSERT_GT(fs::file_size(vlk), 0x8000u * 3);
  MaskOctreeRasterExtractor extractor(nullptr);
  const fs::path copy = m_dir / "copy.vlk";
  // The call only queues the copy. Its outcome is read from GetLastJobSucceeded once the queue has
  // been drained.
  extractor.DuplicateVlkFile(vlk.string(), copy.string());
  Drain();
  EXPECT_TRUE(extractor.GetLastJobSucceeded());
  EXPECT_EQ(VelmoraTest::RunCommand("cmp " + vlk.string() + " " + copy.string()).status, 0);
  // The copy too is built under a .partial name, and none may remain once it has its final name.
  EXPECT_FALSE(fs::exists(copy.string() + ".partial"));

  VelmoraTest::WriteFileBytes(m_dir / "existing.vlk", "keep");
  // The target exists, so its content must survive as it was.
  extractor.DuplicateVlkFile(vlk.string(), (m_dir / "existing.vlk").string());
  Drain();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir / "existing.vlk"), "keep");

  VelmoraTest::WriteFileBytes(m_dir / "empty.vlk", "");
  // An empty source has no bytes to copy, yet the target must still be created, with length 0.
  extractor.DuplicateVlkFile((m_dir / "empty.vlk").string(), (m_dir / "empty2.vlk").string());
  Drain();
  EXPECT_TRUE(fs::exists(m_dir / "empty2.vlk"));
  EXPECT_EQ(fs::file_size(m_dir / "empty2.vlk"), 0u);

  // Cancelled while held behind another task: nothing is left.
  TaskManager* pool = TaskManager::GetInstance();
  pool->Start(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  pool->AddTask(new TaskManager::Task([open](std::function<void()>&) { open.wait(); }, "gate"));
  extractor.DuplicateVlkFile(vlk.string(), (m_dir / "cancelled.vlk").string());
  extractor.SetShouldCancel(true);
  gate.set_value();
  Drain();
  // A cancelled copy counts as not succeeded, and neither the final nor the .partial name may
  // exist.
  EXPECT_FALSE(extractor.GetLastJobSucceeded());
  EXPECT_FALSE(fs::exists(m_dir / "cancelled.vlk"));
  EXPECT_FALSE(fs::exists(m_dir / "cancelled.vlk.partial"));
  pool->Start(2);
}

}  // namespace
