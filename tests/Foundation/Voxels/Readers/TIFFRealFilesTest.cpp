// The TIFF reader over files other programs wrote: the example files of
// checkit-tiff (valid and deliberately broken), ImageJ stacks written by
// tifffile, each compared with tifffile's decoding; and many threads reading
// one file at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

namespace {

const std::filesystem::path kCheckitDir = "/usr/share/checkit_tiff";

class TIFFRealFilesTest : public ::testing::Test {
 protected:
  static Raster Plane(IReader& reader, int z, int frame = 0) {
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
  }

  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
};

// Every valid example file: read page 0 and compare with tifffile.
TEST_F(TIFFRealFilesTest, CheckitValidFilesMatchTifffile) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(kCheckitDir / "tiffs_should_pass")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 9u) << "checkit-tiff is not installed";

  int compared = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::string name = file.filename().string();
    if (name.find("12bit") != std::string::npos) {
      EXPECT_THROW(OpenTIFF(file.string()), TIFFReader::TIFFException<4>);
      continue;
    }
    if (name.find("tiled") != std::string::npos) {
      EXPECT_EQ(OpenTIFF(file.string()).GetSize(), glm::ivec3(0, 0, 0));
      EXPECT_TRUE(boxes.Shown("Notification", "Tile-mode TIFF files are not yet supported."));
      continue;
    }
    DataProvider provider = OpenTIFF(file.string());
    const Raster plane = Plane(provider, 0);
    ASSERT_TRUE(plane.Valid()) << log.Text();
    const auto reference = dir / (name + ".raw");
    ReaderTest::RunReference("tiff '" + file.string() + "' 0 '" + reference.string() + "'");
    EXPECT_EQ(ReaderTest::PlaneBytes(plane), VelmoraTest::ReadFileBytes(reference));
    ++compared;
  }
  EXPECT_GE(compared, 7);
}

// Every broken example file is either refused with an exception or read
// without crashing; nothing else is asked of them.
TEST_F(TIFFRealFilesTest, CheckitBrokenFilesAreRejectedCleanly) {
  int files = 0, refused = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(kCheckitDir / "tiffs_should_fail")) {
    if (!entry.is_regular_file() || entry.path().extension() == ".txt") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    try {
      DataProvider provider = OpenTIFF(entry.path().string());
      const glm::ivec3 size = provider.GetSize();
      for (int z = 0; z < std::min(size.z, 4); ++z) {
        const Raster plane = Plane(provider, z);
        if (plane.Valid()) {
          EXPECT_EQ(plane.GetSize(), glm::ivec3(size.x, size.y, 1));
        }
      }
    } catch (const std::exception& e) {
      ++refused;
      EXPECT_NE(std::string(e.what()), "");
    }
  }
  EXPECT_GE(files, 25);
  EXPECT_GE(refused, 8);  // the files whose directories are unreadable
}

TEST_F(TIFFRealFilesTest, TifffileImageJHyperstackMatchesTifffile) {
  const auto path = dir / "hyperstack.tif";
  ReaderTest::RunReference("imagej '" + path.string() + "' 4 3 1 2.5");
  DataProvider provider = OpenTIFF(path.string());
  ASSERT_EQ(provider.GetSize(), glm::ivec3(17, 21, 4));
  ASSERT_EQ(provider.GetChannelsCount(), 3);
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
  EXPECT_NEAR(provider.GetVoxelDimensions().x, 0.4f, 1e-6);

  std::string batch;
  for (int page = 0; page < 12; ++page) {
    batch += "tiff\t" + path.string() + "\t" + std::to_string(page) + "\t" +
             (dir / ("page" + std::to_string(page))).string() + "\n";
  }
  VelmoraTest::WriteFileBytes(dir / "batch", batch);
  ReaderTest::RunReference("batch '" + (dir / "batch").string() + "'");
  for (int z = 0; z < 4; ++z) {
    const Raster plane = Plane(provider, z);
    ASSERT_TRUE(plane.Valid());
    for (int c = 0; c < 3; ++c) {
      const Raster channel = plane.ExtractChannel(c);
      EXPECT_EQ(ReaderTest::PlaneBytes(channel),
                VelmoraTest::ReadFileBytes(dir / ("page" + std::to_string(3 * z + c))))
          << "z " << z << " channel " << c;
    }
  }
}

TEST_F(TIFFRealFilesTest, TifffileImageJStackWithFramesIsReadPageByPage) {
  const auto path = dir / "frames.tif";
  ReaderTest::RunReference("imagej '" + path.string() + "' 2 1 3 1");
  DataProvider provider = OpenTIFF(path.string());
  // images=6 is not slices x channels (2 x 1): every page is a plane.
  ASSERT_EQ(provider.GetSize(), glm::ivec3(17, 21, 6));
  EXPECT_EQ(provider.GetChannelsCount(), 1);
  ReaderTest::RunReference("tiff '" + path.string() + "' 5 '" + (dir / "p5").string() + "'");
  EXPECT_EQ(ReaderTest::PlaneBytes(Plane(provider, 5)), VelmoraTest::ReadFileBytes(dir / "p5"));
}

// Eight threads reading every plane of one file, each in its own order, get
// what one thread gets.
TEST_F(TIFFRealFilesTest, EightThreadsReadTheSamePlanesAsOne) {
  ReaderTest::TiffLayout layout;
  layout.width = 96;
  layout.height = 64;
  layout.pages = 48;
  layout.bits = 16;
  layout.compression = 5;  // LZW
  layout.rowsPerStrip = 7;
  const auto path = dir / "threads.tif";
  ReaderTest::WriteTiff(path, layout);

  TIFFReader reader;
  reader.OpenFile(path.string());
  const int depth = reader.GetSize().z;
  ASSERT_EQ(depth, 48);
  std::vector<std::string> expected(depth);
  for (int z = 0; z < depth; ++z) expected[z] = ReaderTest::PlaneBytes(Plane(reader, z));

  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(depth));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < depth; ++i) {
        const int shifted = (i + 7 * t) % depth;  // a different order per thread
        const int z = t % 2 ? depth - 1 - shifted : shifted;
        got[t][z] = ReaderTest::PlaneBytes(Plane(reader, z));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int z = 0; z < depth; ++z) {
      ASSERT_EQ(got[t][z], expected[z]) << "thread " << t << " plane " << z << "\n" << log.Text();
    }
  }
  // Stacks of one-page files read in parallel too.
  std::vector<std::string> files;
  layout.pages = 1;
  for (int i = 0; i < 12; ++i) {
    layout.firstPage = static_cast<uint32_t>(i);
    files.push_back((dir / ("plane" + std::to_string(i) + ".tif")).string());
    ReaderTest::WriteTiff(files.back(), layout);
  }
  TIFFReader stack;
  stack.OpenFiles(files, false);
  std::vector<std::thread> stackThreads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    stackThreads.emplace_back([&, t] {
      for (int i = 0; i < 24; ++i) {
        const int z = (i + t) % 12;
        const Raster plane = Plane(stack, z);
        if (!plane.Valid() ||
            ReaderTest::Sample(plane, 3, 2, 0) != (ReaderTest::Pattern(z, 3, 2, 0) & 0xFFFF)) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : stackThreads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
