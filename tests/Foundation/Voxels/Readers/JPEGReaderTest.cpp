// The JPEG stack reader over files written by libjpeg in the test and the
// JPEG textures of assimp-testmodels, compared with PIL's decoding, and over
// damaged files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "Foundation/Voxels/Readers/JPEGReader.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

using ReaderTest::Sample;

namespace {

// Opens JPEG files as a stack in which z picks the file, and compares each decoded plane byte for
// byte with PIL's result or with the source pattern. Tests write their files into the fixture's
// temporary folder, open them through JPEGReader or the OpenJPEGs factory, and read whole planes.
// The log recorder lives as long as the test, so messages from opening and from reading can both
// be checked at the end.
class JPEGFixture : public ::testing::Test {
 protected:
  // The block spans the full width and height at depth 1, because the reader refuses a block that
  // covers just part of a plane.
  static Raster Plane(IReader& reader, int z) {
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
  }

  // PIL's decoding of the files (raw planes in dir / "ref<i>").
  std::vector<std::string> Reference(const std::vector<std::string>& files) {
    // One line per file holds a keyword, the input path and the output path, separated by tabs.
    // The output name carries the index, so the planes come back in the order of the given files.
    std::string batch;
    for (size_t i = 0; i < files.size(); ++i) {
      batch += "image\t" + files[i] + "\t" + (dir / ("ref" + std::to_string(i))).string() + "\n";
    }
    VelmoraTest::WriteFileBytes(dir / "batch", batch);
    ReaderTest::RunReference("batch '" + (dir / "batch").string() + "'");
    std::vector<std::string> planes;
    for (size_t i = 0; i < files.size(); ++i) {
      planes.push_back(VelmoraTest::ReadFileBytes(dir / ("ref" + std::to_string(i))));
    }
    return planes;
  }

  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
};

TEST_F(JPEGFixture, ColourStackMatchesPILAndWrapsAround) {
  std::vector<std::string> files;
  for (uint32_t i = 0; i < 10; ++i) {
    files.push_back((dir / ("c" + std::to_string(i) + ".jpg")).string());
    ReaderTest::WriteJpeg(files.back(), 800, 600, 3, i);
  }
  DataProvider provider = OpenJPEGs(files);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(800, 600, 10));
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
  EXPECT_EQ(provider.GetChannelsCount(), 3);
  EXPECT_EQ(provider.GetFrameCount(), 1);
  EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(1.0f));
  const auto reference = Reference(files);
  for (int z = 0; z < 10; ++z) {
    EXPECT_EQ(ReaderTest::PlaneBytes(Plane(provider, z)), reference[z]) << "plane " << z;
  }
  EXPECT_EQ(ReaderTest::PlaneBytes(Plane(provider, 12)), reference[2]);  // 12 modulo 10
}

TEST_F(JPEGFixture, GreyFileHasOneChannel) {
  const std::string path = (dir / "grey.jpg").string();
  // 67 x 45 is no multiple of the 8 x 8 JPEG block, so the right and bottom blocks are partly
  // padding that must not reach the plane.
  ReaderTest::WriteJpeg(path, 67, 45, 1);
  JPEGReader reader;
  reader.OpenFiles({path});
  EXPECT_EQ(reader.GetSize(), glm::ivec3(67, 45, 1));
  EXPECT_EQ(reader.GetChannelsCount(), 1);
  EXPECT_EQ(ReaderTest::PlaneBytes(Plane(reader, 0)), Reference({path})[0]);
}

TEST_F(JPEGFixture, CMYKFileKeepsItsFourSamples) {
  const std::string path = (dir / "cmyk.jpg").string();
  ReaderTest::WriteJpeg(path, 64, 48, 4, 0, 100);
  JPEGReader reader;
  reader.OpenFiles({path});
  ASSERT_EQ(reader.GetChannelsCount(), 4);
  const Raster plane = Plane(reader, 0);
  ASSERT_EQ(plane.GetDataType(), Raster::RGBA8);
  // Blocks of 8 x 8 pixels are flat in the source: at quality 100 each
  // sample comes back within a few steps, unconverted.
  for (int c = 0; c < 4; ++c) {
    const int expected = static_cast<int>(ReaderTest::Pattern(0, 2, 3, c) & 0xFF);
    // Pixel (20, 28) is the middle of block (2, 3), away from the edges where neighbouring blocks
    // with other values begin.
    EXPECT_NEAR(static_cast<int>(Sample(plane, 2 * 8 + 4, 3 * 8 + 4, c)), expected, 4)
        << "channel " << c;
  }
}

TEST_F(JPEGFixture, RealFilesMatchPIL) {
  std::vector<std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator("/usr/share/assimp/models")) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".jpg" || extension == ".JPG")) {
      files.push_back(entry.path().string());
    }
  }
  // Without a minimum count the loop below would pass with nothing compared.
  ASSERT_GE(files.size(), 15u) << "assimp-testmodels is not installed";
  const auto reference = Reference(files);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    JPEGReader reader;
    // Each file gets a reader of its own, since a stack refuses later files whose size or channel
    // count differs from the first.
    reader.OpenFiles({files[i]});
    ASSERT_GT(reader.GetSize().x, 0);
    EXPECT_EQ(ReaderTest::PlaneBytes(Plane(reader, 0)), reference[i]);
  }
}

TEST_F(JPEGFixture, UnreadableFirstFileGivesAnEmptyReader) {
  const auto garbage = dir / "garbage.jpg";
  VelmoraTest::WriteFileBytes(garbage, "not a jpeg");
  const std::string missing = (dir / "missing.jpg").string();
  for (const std::string& path : {garbage.string(), missing}) {
    log.Clear();
    JPEGReader reader;
    reader.OpenFiles({path});
    // Width and height stay 0 while the depth still counts the one path given; an empty list gives
    // depth 0 instead.
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 1));
    EXPECT_TRUE(log.Contains("JPEG file " + path + " cannot be read")) << log.Text();
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {1, 1, 1}, 0).Valid());
  }
}

TEST_F(JPEGFixture, TruncatedFileIsFilledByTheDecoder) {
  const auto whole = dir / "whole.jpg";
  ReaderTest::WriteJpeg(whole, 160, 120, 3);
  const std::string bytes = VelmoraTest::ReadFileBytes(whole);
  const auto cut = dir / "cut.jpg";
  // The first half keeps the header, so the size is still known and only picture data is lost.
  VelmoraTest::WriteFileBytes(cut, bytes.substr(0, bytes.size() / 2));
  JPEGReader reader;
  reader.OpenFiles({cut.string()});
  ASSERT_EQ(reader.GetSize(), glm::ivec3(160, 120, 1));
  const Raster plane = Plane(reader, 0);
  ASSERT_TRUE(plane.Valid());
  // The rows before the cut decode as in the whole file.
  JPEGReader complete;
  complete.OpenFiles({whole.string()});
  // 160 pixels x 3 channels x 8 rows = 3840 bytes, the top of the picture, well before the cut.
  const std::string rows = ReaderTest::PlaneBytes(Plane(complete, 0)).substr(0, 160 * 3 * 8);
  EXPECT_EQ(ReaderTest::PlaneBytes(plane).substr(0, rows.size()), rows);
}

TEST_F(JPEGFixture, LaterFileOfAnotherSizeOrChannelCountIsRefused) {
  const std::string first = (dir / "first.jpg").string();
  const std::string taller = (dir / "taller.jpg").string();
  const std::string grey = (dir / "grey.jpg").string();
  const std::string broken = (dir / "broken.jpg").string();
  ReaderTest::WriteJpeg(first, 32, 16, 3);
  // Each of these two files differs from the first in one property: this one has 17 rows instead
  // of 16, the next one channel instead of three.
  ReaderTest::WriteJpeg(taller, 32, 17, 3);
  ReaderTest::WriteJpeg(grey, 32, 16, 1);
  // These bytes are the start-of-image marker and the first byte of another marker, so the file
  // begins like a JPEG but has no size to read.
  VelmoraTest::WriteFileBytes(broken, "\xFF\xD8\xFF");
  JPEGReader reader;
  reader.OpenFiles({first, taller, grey, broken});
  // A bad later file costs its own plane and not the stack: plane 0 stays readable while planes 1
  // to 3 give nothing.
  EXPECT_TRUE(Plane(reader, 0).Valid());
  for (int z = 1; z < 4; ++z) EXPECT_FALSE(Plane(reader, z).Valid()) << "plane " << z;
  EXPECT_TRUE(log.Contains("JPEG file " + taller + " cannot be read: it differs"));
  EXPECT_TRUE(log.Contains("JPEG file " + grey + " cannot be read: it differs"));
  EXPECT_TRUE(log.Contains("JPEG file " + broken + " cannot be read"));
}

TEST_F(JPEGFixture, BlockThatIsNotOneWholePlaneIsRefused) {
  const std::string path = (dir / "a.jpg").string();
  ReaderTest::WriteJpeg(path, 32, 16, 3);
  JPEGReader reader;
  reader.OpenFiles({path});
  // Offset and width fit the 32 x 16 plane, so the height of 8 alone causes the refusal.
  EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {32, 8, 1}, 0).Valid());
  EXPECT_TRUE(log.Contains("Reading arbitrary block from a sequence of jpegs is not supported"));
}

TEST_F(JPEGFixture, EmptyListGivesAnEmptyReader) {
  // The factory and the reader class are checked separately: the helper covers the factory call,
  // the lines below the size and message of a directly opened reader.
  ReaderTest::ExpectRefusedList([] { OpenJPEGs({}); }, "OpenJPEGs");
  JPEGReader provider;
  provider.OpenFiles({});
  EXPECT_TRUE(log.Contains("No JPEG files given to open"));
  EXPECT_EQ(provider.GetSize(), glm::ivec3(0, 0, 0));
}

}  // namespace
