/*
 * Supports the conversion tests from input to verdict: it writes TIFF stacks with known voxel
 * values, runs a conversion into a new project, and checks the stored bricks. The check compares
 * leaf bricks with what a caller-supplied source returns, and coarser bricks with a downsampling
 * of the stored children. The leaf builders can compute such expected bricks straight from a
 * reader, bypassing the stored project. A global test environment redirects the application data
 * folder before the tests run.
 */
#include "ConversionTestSupport.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "support/TestSupport.h"

namespace ConversionTest {

namespace {

// The metadata working copies of projects live in the user's application
// data folder, keyed by project name: each test process gets its own, so
// that tests run in parallel never share one.
class AppDataEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // A child the interruption test runs (and kills) shares its parent's.
    if (std::getenv("VELMORA_CONVERSION_CHILD_FOLDER")) return;
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    // The final 1 overwrites any inherited value, so a folder already set in the shell is not
    // used.
    setenv("XDG_DATA_HOME", m_dir->Path().c_str(), 1);
  }
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};

// The initializer runs during static initialization, which registers the environment before
// RUN_ALL_TESTS. GoogleTest takes ownership of the object, so it must not be deleted here.
const testing::Environment* const kAppData =
    testing::AddGlobalTestEnvironment(new AppDataEnvironment);

}  // namespace

// Writes one 16-bit, single-channel TIFF directory per z slice. A failed ASSERT only returns from
// this function, so the caller carries on unless it checks for fatal failures itself.
void WriteTiffStack(const std::filesystem::path& path, const glm::ivec3& size) {
  TIFF* tiff = TIFFOpen(path.string().c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  std::vector<uint16_t> row(static_cast<size_t>(size.x));
  for (int z = 0; z < size.z; ++z) {
    // The tags are set again for each slice because TIFFWriteDirectory finishes the current
    // directory and starts a fresh one without them.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size.x));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size.y));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, z, size.z);
    for (int y = 0; y < size.y; ++y) {
      for (int x = 0; x < size.x; ++x) row[x] = static_cast<uint16_t>(SourceValue(x, y, z, 0, 0));
      ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  TIFFClose(tiff);
}

Raster ReadBrick(const ProjectIO::Project& project, int frame, int node) {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
  const uint64_t bytes = Raster::ComputeDataSize(type, project.GetBlockSize());
  MemoryReservation reservation =
      project.GetReserver().MakeAReservation(static_cast<size_t>(bytes * 2 + 8));
  return project.GetBlockSynchronous(frame, node, std::move(reservation), false);
}

// Builds the expected leaf by reading full xy planes one at a time and cropping them, so the
// reader is never asked for a brick-shaped block. Voxels beyond the volume keep their
// ConstructEmpty content.
Raster ProceduralLeaf(IReader& reader, const glm::ivec3& blockSize, int frame,
                      const glm::ivec3& origin, Raster::DataType type) {
  Raster leaf = Raster::ConstructEmpty(type, blockSize);
  const glm::ivec3 size = reader.GetSize();
  for (int z = origin.z; z < origin.z + blockSize.z && z < size.z; ++z) {
    const Raster plane =
        reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
    if (origin.x >= size.x || origin.y >= size.y) continue;
    // Clips a brick that overhangs the volume: with size.x 100, blockSize.x 64 and origin.x 64,
    // only 36 columns are copied. The check above keeps both extents positive.
    const glm::ivec3 extent(std::min(blockSize.x, size.x - origin.x),
                            std::min(blockSize.y, size.y - origin.y), 1);
    leaf.Place(plane.Crop(glm::ivec3(origin.x, origin.y, 0), extent),
               glm::ivec3(0, 0, z - origin.z));
  }
  return leaf;
}

// The entries of zeroPlanes are z positions in the volume, not in the leaf: with origin.z 64 and
// blockSize.z 64, plane 70 blanks leaf slice 6. Planes outside the leaf are ignored.
Raster ProceduralLeafWithZeroPlanes(IReader& reader, const glm::ivec3& blockSize, int frame,
                                    const glm::ivec3& origin, const std::set<int>& zeroPlanes) {
  Raster leaf = ProceduralLeaf(reader, blockSize, frame, origin, Raster::R16);
  for (int z : zeroPlanes) {
    if (z >= origin.z && z < origin.z + blockSize.z) {
      leaf.Place(Raster::ConstructEmpty(Raster::R16, glm::ivec3(blockSize.x, blockSize.y, 1)),
                 glm::ivec3(0, 0, z - origin.z));
    }
  }
  return leaf;
}

namespace {

// Type and size are compared before the bytes, so that the byte count taken from a also fits b.
// Two invalid rasters do not count as equal.
bool SameVoxels(const Raster& a, const Raster& b) {
  return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() &&
         a.GetSize() == b.GetSize() &&
         std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetDataSize())) == 0;
}

}  // namespace

// Walks from the leaves (level == height) to the root, so the children used to build an expected
// brick have already passed their own comparison. The first mismatch ends the whole check.
void ExpectPyramidMatches(const ProjectIO::Project& project, bool maskMode,
                          const LeafSource& source) {
  const int treeK = project.GetTreeK();
  const int height = project.GetPyramidHeight();
  const glm::ivec3 b = project.GetBlockSize();
  ASSERT_EQ(b.x % 4, 0);
  ASSERT_EQ(b.y % 4, 0);
  ASSERT_EQ(b.z % 4, 0);
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
  for (int frame = 0; frame < project.GetFrameCount(); ++frame) {
    // Keeps the bricks read for this frame, since a brick below the root is needed twice: for its
    // own comparison and as a child. The key has no frame number, so the map must not outlive the
    // frame.
    std::map<int64_t, Raster> stored;
    auto brickOf = [&](int level, const glm::ivec3& cell) {
      const int64_t node = ProjectIO::NodeFromCell(treeK, level, cell);
      auto found = stored.find(node);
      if (found != stored.end()) return found->second;
      Raster brick = ReadBrick(project, frame, static_cast<int>(node));
      stored[node] = brick;
      return brick;
    };
    for (int level = height; level >= 0; --level) {
      const int cells = 1 << level;
      // With treeK 4 the tree divides only x and y, leaving a single layer of cells in z.
      const int cellsZ = treeK == 4 ? 1 : cells;
      for (int cz = 0; cz < cellsZ; ++cz) {
        for (int cy = 0; cy < cells; ++cy) {
          for (int cx = 0; cx < cells; ++cx) {
            const glm::ivec3 cell(cx, cy, cz);
            SCOPED_TRACE(testing::Message() << "frame " << frame << ", level " << level << ", cell "
                                            << cx << "," << cy << "," << cz);
            const Raster brick = brickOf(level, cell);
            ASSERT_TRUE(brick.Valid());
            ASSERT_EQ(brick.GetDataType(), type);
            ASSERT_EQ(brick.GetSize(), b);
            Raster expected;
            if (level == height) {
              expected = source(frame, cell * b);
            } else {
              expected = Raster::ConstructEmpty(type, b);
              for (int k = 0; k < treeK; ++k) {
                // Each bit of k picks the child's half along one axis: k = 5 gives (1, 0, 1). With
                // treeK 4, k stays below 4 and the z bit is 0.
                const glm::ivec3 bits(k & 1, (k >> 1) & 1, (k >> 2) & 1);
                const Raster child = brickOf(level + 1, cell * 2 + bits);
                ASSERT_TRUE(child.Valid());
                // The product is taken before the halving, so bits (1, 0, 1) with 64-voxel bricks
                // place the child at (32, 0, 32).
                expected.Place(child.DownSample2X(maskMode, treeK == 8), bits * b / 2);
              }
            }
            ASSERT_TRUE(SameVoxels(brick, expected));
          }
        }
      }
    }
  }
}

bool ConvertInto(const std::filesystem::path& dir, const std::string& name, DataProvider input) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), name, false);
  ConversionDriver driver(false);
  driver.SetInput(std::move(input));
  driver.SetOutput(project);
  driver.Start();
  // The status is read as soon as Start returns, with no wait in between, and before the project
  // is closed.
  const bool valid = project.GetStatus() == ProjectIO::PS_VALID;
  project.Close();
  return valid && driver.GetPercentage() == 100.0f;
}

}  // namespace ConversionTest
