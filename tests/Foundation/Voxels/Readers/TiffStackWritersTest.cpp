// The TIFF stack writers, read back by tifffile and tiffinfo.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Voxels/OlympusHelpers/TiffStackWriters.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::TempDir;

namespace {

std::wstring Wide(const fs::path& path) {
  const std::string text = path.string();
  return std::wstring(text.begin(), text.end());
}

// The pages as tifffile reads them: shape, dtype, then every value.
std::string TifffileDump(const fs::path& file) {
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, tifffile, numpy as np\n"
      "a = tifffile.imread(sys.argv[1])\n"
      "print(a.shape, a.dtype)\n"
      "print(' '.join(str(v) for v in np.ravel(a)))\" '" + file.string() + "' 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

std::string Join(const std::vector<int>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? " " : "") + std::to_string(values[i]);
  return text;
}

TEST(TiffStackWriters, PagesOfPaddedRowsReadBackExactly) {
  const TempDir dir;
  // Width 3 at one byte: source rows are 4 bytes apart, the fourth is padding.
  const std::vector<uint8_t> data = {1, 2, 3, 99, 4, 5, 6, 99,     // page 0
                                     7, 8, 9, 99, 10, 11, 12, 99};  // page 1
  ASSERT_EQ(WriteTiffPages(data.data(), 3, 2, 2, 1, 1, 1, Wide(dir / "p.tif")), 0);
  EXPECT_EQ(TifffileDump(dir / "p.tif"), "(2, 2, 3) uint8\n1 2 3 4 5 6 7 8 9 10 11 12\n");
  const auto info = VelmoraTest::RunCommand("tiffinfo '" + (dir / "p.tif").string() + "' 2>&1");
  EXPECT_NE(info.output.find("Image Width: 3 Image Length: 2"), std::string::npos) << info.output;
  EXPECT_FALSE(fs::exists(dir / "p.tif.partial"));

  // Float samples keep their format.
  const std::vector<float> floats = {0.5f, -1.25f, 3.0f, 4.0f};
  ASSERT_EQ(WriteTiffPages(floats.data(), 2, 2, 1, 4, 1, 3, Wide(dir / "f.tif")), 0);
  EXPECT_EQ(TifffileDump(dir / "f.tif"), "(2, 2) float32\n0.5 -1.25 3.0 4.0\n");
}

TEST(TiffStackWriters, ChannelSubsetKeepsTheMaskedChannelsInOrder) {
  const TempDir dir;
  // Three 16-bit channels, width 2 (12 bytes a row, already a multiple of 4).
  std::vector<uint16_t> data;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) data.push_back(static_cast<uint16_t>(1000 * c + 10 * y + x));
  ASSERT_EQ(WriteTiffChannelSubset(data.data(), 2, 2, 1, 6, 3, 1, 5u, Wide(dir / "c.tif")), 0);
  // Channels 0 and 2, interleaved.
  EXPECT_EQ(TifffileDump(dir / "c.tif"),
            "(2, 2, 2) uint16\n" + Join({0, 2000, 1, 2001, 10, 2010, 11, 2011}) + "\n");
  EXPECT_EQ(WriteTiffChannelSubset(data.data(), 2, 2, 1, 6, 3, 1, 8u, Wide(dir / "none.tif")), 1);
  EXPECT_FALSE(fs::exists(dir / "none.tif"));
}

TEST(TiffStackWriters, ExcludedLabelsBecomeZero) {
  const TempDir dir;
  // Width 3 of 16-bit labels: rows are 6 bytes, padded to 8 (one spare label).
  const std::vector<uint16_t> labels = {9, 0, 7, 0xEEEE, 9, 300, 0, 0xEEEE};
  std::vector<uint8_t> excluded(8192, 0);
  excluded[1] = 1 << 1;  // label 9
  excluded[0] = 1;       // label 0: never changes anything
  ASSERT_EQ(WriteTiffLabelsWithExclusion(labels.data(), 3, 2, 1, excluded.data(), excluded.size(),
                                         Wide(dir / "l.tif")),
            0);
  EXPECT_EQ(TifffileDump(dir / "l.tif"), "(2, 3) uint16\n0 0 7 0 300 0\n");
}

// Each page is one strip, whether its rows go to the file straight from the
// source or are assembled in pieces (padded rows, excluded labels); the
// pages are larger than one assembled piece. tifffile checks the layout
// and every value against the same formula.
TEST(TiffStackWriters, EachPageIsOneStripReadBackExactly) {
  const TempDir dir;
  constexpr int kPages = 2, kHeight = 150;
  const auto value = [](int x, int y, int page) {
    return static_cast<uint16_t>((x * 7 + y * 131 + page * 5003) % 65536);
  };
  const auto check = [&](const fs::path& file, int width, int pitch, const char* excludedRule) {
    const auto result = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import sys, tifffile, numpy as np\n"
        "w, h, n = " +
        std::to_string(width) + ", " + std::to_string(kHeight) + ", " + std::to_string(kPages) +
        "\n"
        "p, y, x = np.meshgrid(np.arange(n), np.arange(h), np.arange(w), indexing='ij')\n"
        "v = ((x * 7 + y * 131 + p * 5003) % 65536).astype(np.uint16)\n" +
        excludedRule +
        "with tifffile.TiffFile(sys.argv[1]) as t:\n"
        "    assert len(t.pages) == n, len(t.pages)\n"
        "    for page in t.pages:\n"
        "        assert len(page.dataoffsets) == 1 and page.rowsperstrip == h, page\n"
        "    a = t.asarray()\n"
        "assert a.dtype == np.uint16 and a.shape == v.shape, (a.dtype, a.shape)\n"
        "assert np.array_equal(a, v), np.argwhere(a != v)[:5]\n"
        "print('ok')\" '" +
        file.string() + "' 2>&1");
    EXPECT_EQ(result.output, "ok\n") << file << " pitch " << pitch;
  };
  for (const int width : {1000, 1001}) {
    const int pitch = (width * 2 + 3) / 4 * 2;  // in labels
    std::vector<uint16_t> data(static_cast<size_t>(pitch) * kHeight * kPages, 0xEEEE);
    for (int page = 0; page < kPages; ++page)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < width; ++x)
          data[(static_cast<size_t>(page) * kHeight + y) * pitch + x] = value(x, y, page);
    const fs::path pages = dir / ("pages" + std::to_string(width) + ".tif");
    ASSERT_EQ(WriteTiffPages(data.data(), width, kHeight, kPages, 2, 1, 1, Wide(pages)), 0);
    check(pages, width, pitch, "");
    // Labels below 1000 excluded.
    std::vector<uint8_t> excluded(8192, 0);
    for (int label = 1; label < 1000; ++label) excluded[label / 8] |= 1 << (label % 8);
    const fs::path labels = dir / ("labels" + std::to_string(width) + ".tif");
    ASSERT_EQ(WriteTiffLabelsWithExclusion(data.data(), width, kHeight, kPages, excluded.data(),
                                           excluded.size(), Wide(labels)),
              0);
    check(labels, width, pitch, "v[v < 1000] = 0\n");
  }
}

TEST(TiffStackWriters, BigTiffAboveFourGigabytes) {
  EXPECT_FALSE(TiffStackNeedsBigTiff(4294967295ull));
  EXPECT_TRUE(TiffStackNeedsBigTiff(4294967296ull));
  EXPECT_TRUE(TiffStackNeedsBigTiff(70000ull * 65536ull));  // one page of 70,000 such rows
}

TEST(TiffStackWriters, AFailedWriteLeavesNoFileThatLooksComplete) {
  const TempDir dir;
  EXPECT_EQ(WriteTiffPages("abcd", 1, 1, 1, 1, 1, 1, Wide(dir / "missing/folder/x.tif")), 1);
  // A file-size limit makes the writes fail part-way, in a child process.
  std::vector<uint8_t> data(256 * 256 * 8, 7);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int result = WriteTiffPages(data.data(), 256, 256, 8, 1, 1, 1, Wide(dir / "big.tif"));
    ::_exit(result == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer reported success";
  EXPECT_FALSE(fs::exists(dir / "big.tif"));
  EXPECT_FALSE(fs::exists(dir / "big.tif.partial"));
}

}  // namespace
