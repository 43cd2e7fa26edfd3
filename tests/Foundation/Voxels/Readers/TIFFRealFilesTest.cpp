// The TIFF reader over files other programs wrote: the example files of
// checkit-tiff (valid and deliberately broken), ImageJ stacks written by
// tifffile, each compared with tifffile's decoding; many threads reading one
// file at once; and deep files read page by page in any order.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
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

// A 16-bit file whose pages differ: page k is sizeOf(k) (the first gives the
// plane size), stored with compressionOf(k), in strips of 5 rows; samples
// follow Pattern.
void WriteVariedPages(const std::filesystem::path& path, uint32_t pages,
                      const std::function<glm::ivec2(uint32_t)>& sizeOf,
                      const std::function<uint16_t(uint32_t)>& compressionOf) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (uint32_t page = 0; page < pages; ++page) {
    const glm::ivec2 size = sizeOf(page);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size.x));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size.y));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compressionOf(page));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint16_t> row(static_cast<size_t>(size.x));
    for (int y = 0; y < size.y; ++y) {
      for (int x = 0; x < size.x; ++x) row[x] = ReaderTest::Pattern(page, x, y, 0) & 0xFFFF;
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// tifffile's decoding of page `page` (rows x columns of 16-bit samples)
// placed in a plane of the reader's size: cut where the page is larger,
// zeros where it is smaller.
std::string ExpectedPlane(const std::string& decoded, glm::ivec2 pageSize, glm::ivec2 planeSize) {
  std::string plane(static_cast<size_t>(planeSize.x) * planeSize.y * 2, '\0');
  if (decoded.size() != static_cast<size_t>(pageSize.x) * pageSize.y * 2) return {};
  for (int y = 0; y < std::min(pageSize.y, planeSize.y); ++y) {
    std::memcpy(&plane[static_cast<size_t>(y) * planeSize.x * 2],
                &decoded[static_cast<size_t>(y) * pageSize.x * 2],
                static_cast<size_t>(std::min(pageSize.x, planeSize.x)) * 2);
  }
  return plane;
}

// Every page of a deep file whose pages differ in size and compression, read
// by several threads each in an order of its own (so plane buffers pass from
// pages of one size to pages of another), twice over, is tifffile's page:
// the right page, and zeros where a page is smaller than the plane.
TEST_F(TIFFRealFilesTest, PagesOfADeepFileReadInAnyOrderMatchTifffile) {
  constexpr uint32_t kPages = 160;
  const glm::ivec2 plane(40, 24);
  const auto sizeOf = [&](uint32_t page) {
    if (page % 9 == 4) return glm::ivec2(23, 24);    // narrower
    if (page % 9 == 7) return glm::ivec2(40, 11);    // shorter
    if (page % 31 == 30) return glm::ivec2(48, 30);  // larger
    return plane;
  };
  const auto compressionOf = [](uint32_t page) -> uint16_t {
    switch (page % 3) {
      case 0: return COMPRESSION_NONE;
      case 1: return COMPRESSION_PACKBITS;
      default: return COMPRESSION_ADOBE_DEFLATE;
    }
  };
  const auto path = dir / "deep.tif";
  WriteVariedPages(path, kPages, sizeOf, compressionOf);
  const std::string prefix = (dir / "page").string();
  ReaderTest::RunReference("pages '" + path.string() + "' '" + prefix + "'");
  std::vector<std::string> expected(kPages);
  for (uint32_t page = 0; page < kPages; ++page) {
    expected[page] = ExpectedPlane(VelmoraTest::ReadFileBytes(prefix + std::to_string(page)),
                                   sizeOf(page), plane);
    ASSERT_FALSE(expected[page].empty()) << "tifffile's page " << page;
  }

  TIFFReader reader;
  reader.OpenFile(path.string());
  ASSERT_EQ(reader.GetSize(), glm::ivec3(plane.x, plane.y, kPages));
  constexpr int kThreads = 6;
  std::vector<std::vector<std::string>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> order(2 * kPages);
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i % kPages);
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
      for (int z : order) {
        const Raster got = Plane(reader, z);
        if (!got.Valid() || ReaderTest::PlaneBytes(got) != expected[z]) {
          wrong[t].push_back("plane " + std::to_string(z));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(wrong[t].empty()) << "thread " << t << ": " << wrong[t].size()
                                  << " wrong, the first " << wrong[t].front() << "\n"
                                  << log.Text();
  }
}

// Deep in a file, a page whose directory cannot be read and a page whose
// strip cannot be decoded fail alone, each naming its page; the pages around
// and after them read as tifffile reads them.
TEST_F(TIFFRealFilesTest, DamagedPagesDeepInAFileFailAloneNamingThePage) {
  constexpr uint32_t kPages = 40;
  const glm::ivec2 plane(40, 24);
  const auto path = dir / "damaged.tif";
  WriteVariedPages(
      path, kPages, [&](uint32_t) { return plane; },
      [](uint32_t) -> uint16_t { return COMPRESSION_ADOBE_DEFLATE; });
  const std::string prefix = (dir / "page").string();
  ReaderTest::RunReference("pages '" + path.string() + "' '" + prefix + "'");

  // Page 20 loses its ImageLength tag (renumbered to an unknown one past the
  // others); page 27's first strip no longer starts a deflate stream.
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_TRUE(TIFFSetDirectory(tif, 20));
  const uint64_t directory = TIFFCurrentDirOffset(tif);
  ASSERT_TRUE(TIFFSetDirectory(tif, 27));
  const uint64_t strip = TIFFGetStrileOffset(tif, 0);
  TIFFClose(tif);
  std::string bytes = VelmoraTest::ReadFileBytes(path);
  uint16_t entries = 0;
  std::memcpy(&entries, &bytes[directory], 2);
  bool renumbered = false;
  for (uint16_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + 12 * static_cast<size_t>(i);
    uint16_t tag = 0;
    std::memcpy(&tag, &bytes[entry], 2);
    if (tag != TIFFTAG_IMAGELENGTH) continue;
    const uint16_t unknown = 65000;
    std::memcpy(&bytes[entry], &unknown, 2);
    renumbered = true;
  }
  ASSERT_TRUE(renumbered);
  bytes.replace(strip, 8, std::string(8, '\xff'));
  VelmoraTest::WriteFileBytes(path, bytes);

  TIFFReader reader;
  reader.OpenFile(path.string());
  ASSERT_EQ(reader.GetSize().z, static_cast<int>(kPages));
  for (int z : {39, 19, 21, 26, 28, 30, 17}) {
    EXPECT_EQ(ReaderTest::PlaneBytes(Plane(reader, z)),
              VelmoraTest::ReadFileBytes(prefix + std::to_string(z)))
        << "plane " << z;
  }
  EXPECT_FALSE(Plane(reader, 20).Valid());
  EXPECT_TRUE(log.Contains("Error while reading tiff, internal error: Cannot select page 20 of " +
                           path.string()))
      << log.Text();
  try {
    Plane(reader, 27);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "TIFF file " + path.string() + ": page 27 could not be decoded completely (", 0),
              0u)
        << e.what();
  }
  EXPECT_EQ(ReaderTest::PlaneBytes(Plane(reader, 33)), VelmoraTest::ReadFileBytes(prefix + "33"));
}

}  // namespace
