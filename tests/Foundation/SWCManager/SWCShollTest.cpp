// Sholl analysis: the sphere count of a radius, the table file (checked
// byte for byte on a chain, and against numpy's count of the edges crossing
// each sphere on a seeded random tree), the shells the drawing pass emits,
// and the thumbnail written from a captured frame.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Capture/CaptureManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SWCTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class ShollAnalysis : public SWCTest::Store {
 protected:
  void SetUp() override {
    SWCTest::Store::SetUp();
    m.InjectDB(db);
    // The documents folder of the program's private home, emptied of
    // earlier analyses.
    documents =
        fs::path(SB::FileSystem::GetLocationRoot(SB::Location::Documents).string()) / "Velmora";
    if (fs::is_directory(documents)) {
      for (const auto& entry : fs::directory_iterator(documents))
        if (entry.path().filename().string().rfind("sholl_", 0) == 0) fs::remove(entry.path());
    }
  }
  // The files the analyses wrote, by extension.
  std::vector<fs::path> Written(const std::string& extension) const {
    std::vector<fs::path> files;
    if (!fs::is_directory(documents)) return files;
    for (const auto& entry : fs::directory_iterator(documents)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("sholl_", 0) == 0 && entry.path().extension() == extension)
        files.push_back(entry.path());
    }
    return files;
  }
  // A straight chain of `count` vertices spaced `step` along x; ids in order.
  std::vector<int64_t> Chain(int count, float step) {
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(m.InsertPoint({step * static_cast<float>(i), 0, 0}, 1.0f, 3));
      if (i > 0) m.InsertEdge(ids[i], ids[i - 1]);
    }
    return ids;
  }

  SWCManager m;
  fs::path documents;
};

TEST_F(ShollAnalysis, AChainOfFourWritesItsTableByteForByte) {
  const std::vector<int64_t> chain = Chain(4, 1.0f);
  m.SetShollOrigin(chain[0]);
  m.SetShollRadius(1.0f);
  EXPECT_EQ(m.GetShollShellCount(), 3);
  ASSERT_TRUE(m.ComputeShollAnalysis("um", nullptr));
  const auto files = Written(".csv");
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // "sholl_" and the local date and time, "YYYY-MM-DD_hh-mm-ss".
  EXPECT_EQ(name.size(), std::string("sholl_2026-01-01_00-00-00.csv").size()) << name;
  // The chain ends on sphere 3: crossings 1, 1, 0.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(files[0]),
            "# Dendrite Length: 3.000000um\r\n"
            "# Total Intersections: 2\r\n"
            "Sphere Number, Radius (um), Intersection Count\r\n"
            "1, 1.00, 1\r\n"
            "2, 2.00, 1\r\n"
            "3, 3.00, 0\r\n");
  EXPECT_TRUE(Written(".png").empty()) << "no thumbnail without a capture manager";
}

TEST_F(ShollAnalysis, SphereCountsAndRefusals) {
  // An edge between two spheres adds its length and no crossing; empty
  // units read "units"; a radius of 0 writes the header alone.
  const int64_t o = m.InsertPoint({0, 0, 0}, 1.0f, 3);
  const int64_t a = m.InsertPoint({1.2f, 0, 0}, 1.0f, 3);
  const int64_t b = m.InsertPoint({1.6f, 0, 0}, 1.0f, 3);
  m.InsertEdge(a, o);
  m.InsertEdge(b, a);
  const int64_t lonely = m.InsertPoint({5, 5, 5}, 1.0f, 3);

  struct Case {
    int64_t origin;
    float radius;
    int32_t shells;  // expected count
    float storedRadius;
  };
  const Case cases[] = {
      {o, 1.0f, 2, 1.0f},      {o, 0.0f, 0, 0.0f},
      {o, 0.01f, 0, 0.0f},      // 160 spheres: more than 125, none at all
      {lonely, 1.0f, 0, 1.0f},  // no component
      {999, 1.0f, 0, 1.0f},     // no vertex
  };
  for (const Case& c : cases) {
    m.SetShollOrigin(c.origin);
    m.SetShollRadius(c.radius);
    EXPECT_EQ(m.GetShollShellCount(), c.shells) << c.origin << " " << c.radius;
    EXPECT_EQ(m.GetShollRadius(), c.storedRadius) << c.origin << " " << c.radius;
  }
  // Without an origin in a component nothing is written.
  EXPECT_FALSE(m.ComputeShollAnalysis("um", nullptr));
  EXPECT_TRUE(Written(".csv").empty());

  m.SetShollOrigin(o);
  m.SetShollRadius(0.0f);
  ASSERT_TRUE(m.ComputeShollAnalysis("", nullptr));
  ASSERT_EQ(Written(".csv").size(), 1u);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Written(".csv")[0]),
            "# Dendrite Length: 1.600000\r\n"
            "# Total Intersections: 0\r\n"
            "Sphere Number, Radius (units), Intersection Count\r\n");
}

TEST_F(ShollAnalysis, ThirteenFromTheOriginInStepsOfATenthIsTooMany) {
  const std::vector<int64_t> chain = Chain(14, 1.0f);
  m.SetShollOrigin(chain[0]);
  m.SetShollRadius(0.1f);
  EXPECT_EQ(m.GetShollShellCount(), 0);
  EXPECT_EQ(m.GetShollRadius(), 0.0f);
  m.SetShollRadius(0.5f);
  EXPECT_EQ(m.GetShollShellCount(), 26);
}

TEST_F(ShollAnalysis, ARandomTreeCountsWhatNumpyCounts) {
  std::mt19937 random(92);
  std::normal_distribution<float> step(0.0f, 1.5f);
  std::vector<int64_t> ids;
  std::vector<glm::vec3> at;
  ids.push_back(m.InsertPoint({0.3f, -0.2f, 0.1f}, 1.0f, 3));
  at.push_back({0.3f, -0.2f, 0.1f});
  std::ostringstream edges;
  edges.precision(9);
  for (int i = 1; i < 400; ++i) {
    const size_t parent = std::uniform_int_distribution<size_t>(0, ids.size() - 1)(random);
    const glm::vec3 p = at[parent] + glm::vec3(step(random), step(random), step(random));
    ids.push_back(m.InsertPoint(p, 1.0f, 3));
    at.push_back(p);
    m.InsertEdge(ids.back(), ids[parent]);
    edges << "edge " << at[parent].x << " " << at[parent].y << " " << at[parent].z << " " << p.x
          << " " << p.y << " " << p.z << "\n";
  }
  // Another neuron near the first: its edges are not counted.
  const int64_t x = m.InsertPoint({1, 1, 1}, 1.0f, 3);
  const int64_t y = m.InsertPoint({9, 1, 1}, 1.0f, 3);
  m.InsertEdge(y, x);

  m.SetShollOrigin(ids[0]);
  m.SetShollRadius(1.7f);
  const int32_t shells = m.GetShollShellCount();
  ASSERT_GT(shells, 3);
  ASSERT_TRUE(m.ComputeShollAnalysis("um", nullptr));
  ASSERT_EQ(Written(".csv").size(), 1u);
  std::istringstream table(VelmoraTest::ReadFileBytes(Written(".csv")[0]));

  // Positions go to numpy as the manager holds them (doubles of the floats
  // given), with enough digits to be the same floats.
  VelmoraTest::TempDir tmp;
  std::ofstream input(tmp / "tree.txt");
  input.precision(9);
  input << "origin " << at[0].x << " " << at[0].y << " " << at[0].z << "\nradius 1.7\nshells "
        << shells << "\n";
  input << edges.str();
  input.close();
  const auto numpy = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/SWCManager/sholl_counts.py").string() + " " +
      (tmp / "tree.txt").string());
  ASSERT_EQ(numpy.status, 0) << numpy.output;
  std::istringstream expected(numpy.output);
  std::string word;
  int64_t total = 0;
  expected >> word >> total;

  std::string line;
  std::getline(table, line);
  std::getline(table, line);
  EXPECT_EQ(line, "# Total Intersections: " + std::to_string(total) + "\r");
  std::getline(table, line);
  for (int32_t j = 1; j <= shells; ++j) {
    int sphere = 0;
    int64_t count = -1;
    expected >> sphere >> count;
    ASSERT_TRUE(std::getline(table, line)) << j;
    char radius[32];
    std::snprintf(radius, sizeof radius, "%.2f", static_cast<double>(static_cast<float>(j) * 1.7f));
    EXPECT_EQ(line, std::to_string(j) + ", " + radius + ", " + std::to_string(count) + "\r") << j;
  }
}

TEST_F(ShollAnalysis, TheDrawingPassEmitsTheShellsOutermostFirst) {
  const std::vector<int64_t> chain = Chain(4, 1.0f);
  m.SetShollOrigin(chain[1]);
  m.SetShollRadius(0.75f);
  ASSERT_EQ(m.GetShollShellCount(), 3);  // the farthest vertex is 2 away
  GeometryRenderer r(0);
  m.Update(&r, nullptr);
  std::vector<float> sizes;
  for (uint32_t i : r.GetPointIndices()) {
    EXPECT_EQ(r.GetVertices()[i].position, glm::vec3(1, 0, 0));
    sizes.push_back(r.GetVertices()[i].size);
  }
  EXPECT_EQ(sizes, (std::vector<float>{2.25f, 1.5f, 0.75f}));
}

TEST_F(ShollAnalysis, TheThumbnailIsTheNextFrameAt1024Pixels) {
  const std::vector<int64_t> chain = Chain(3, 1.0f);
  m.SetShollOrigin(chain[0]);
  m.SetShollRadius(1.0f);
  CaptureManager capture;
  ASSERT_TRUE(m.ComputeShollAnalysis("um", &capture));
  EXPECT_TRUE(capture.GetIsThumbnailCapture());
  ASSERT_TRUE(capture.GetReciever());
  EXPECT_EQ(capture.GetReciever()->GetFrameSize(), glm::ivec2(1024, 1024));

  // A frame of the view: left half red, right half blue.
  Raster frame(Raster::RGBA8, glm::ivec3(640, 480, 1));
  for (int y = 0; y < 480; ++y) {
    uint8_t* row = frame.GetScanLinePtr(y);
    for (int x = 0; x < 640; ++x) {
      const bool left = x < 320;
      row[4 * x + 0] = left ? 255 : 0;
      row[4 * x + 1] = 0;
      row[4 * x + 2] = left ? 0 : 255;
      row[4 * x + 3] = 255;
    }
  }
  ASSERT_TRUE(capture.DeliverFrame(frame));
  EXPECT_FALSE(capture.GetIsThumbnailCapture()) << "one frame only";
  EXPECT_FALSE(capture.DeliverFrame(frame));

  const std::string csv = Written(".csv").at(0).string();
  const fs::path png = csv.substr(0, csv.size() - 4) + ".png";
  for (int i = 0; i < 500 && !fs::exists(png); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(png));
  // Written by a pool task: wait until Pillow can read it whole.
  VelmoraTest::CommandResult pillow;
  for (int i = 0; i < 100; ++i) {
    pillow = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png.string() +
        "'); im.load(); print(im.size, im.mode, im.getpixel((10, 500)), im.getpixel((1000, "
        "500)))\"");
    if (pillow.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pillow.output, "(1024, 1024) RGBA (255, 0, 0, 255) (0, 0, 255, 255)\n");
}

}  // namespace
