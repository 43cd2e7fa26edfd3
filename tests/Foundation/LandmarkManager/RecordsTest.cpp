// The stored records against bytes built with Python's struct, the older
// and newer versions, the range checks of the active placement and anchor,
// the patch normals and the Catmull-Rom segment.
#include <cmath>
#include <functional>

#include <glm/geometric.hpp>

#include "LandmarkRecordFuzzBody.h"
#include "LandmarkTestSupport.h"

namespace {

using namespace LandmarkTest;

// A placed grid: the points the Python writer gives grid point i.
Patch PythonPatch(const std::string& label, const std::string& mesh, int count) {
  // The colour, the id and the formulas below must stay equal to what the Python side writes,
  // since the encoded record is compared with its file byte for byte.
  Patch patch(label, glm::ivec3(10, 20, 30));
  patch.id = 7;
  patch.targetMeshName = mesh;
  for (int i = 0; i < count; ++i) {
    const float f = static_cast<float>(i);
    // Point 3, for example, becomes (3, 3.5, -3) and (6, 1, 0.75), with the first flag false and
    // the second true. The subtraction from zero matters because -f at 0 would set the sign bit
    // and change the stored bytes.
    patch.grid.push_back({glm::vec3(f, f + 0.5f, 0.0f - f),  // not -0.0 at 0
                          glm::vec3(2 * f, 1, 0.25f * f), i % 2 == 0, i % 3 == 0});
  }
  return patch;
}

TEST(LandmarkRecords, PatchBytesAreThePythonStructLayout) {
  VelmoraTest::TempDir dir;
  // The empty pair leaves just the two length prefixes, 692 bytes in all; the first pair adds 4
  // and 9 for 705. The accented letter takes two bytes, so lengths count bytes, not characters.
  const struct {
    std::string label, mesh;
  } rows[] = {{"PLM1", "skull.obj"}, {"", ""}, {"Orbit, left \"rim\"", "m\xc3\xa9sh"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const Patch patch = PythonPatch(row.label, row.mesh, 25);
    const std::string bytes = LandmarkRecords::Encode(patch);
    // 2 + 8 + (4 + label) + 12 + 4 + 4 + 4 + 25 x 26 + (4 + mesh name).
    EXPECT_EQ(bytes.size(),
              2 + 8 + (4 + row.label.size()) + 12 + 4 + 4 + 4 + 25 * 26 + (4 + row.mesh.size()));
    Check("patch " + Quote((dir / "p.bin").string()) + " " + Quote(row.label) + " " +
          Quote(row.mesh) + " 25");
    EXPECT_EQ(bytes, VelmoraTest::ReadFileBytes(dir / "p.bin"));
    const Patch back = LandmarkRecords::DecodePatch(bytes);
    EXPECT_EQ(back.label, row.label);
    EXPECT_EQ(back.targetMeshName, row.mesh);
    ASSERT_EQ(back.grid.size(), 25u);
    EXPECT_EQ(back.grid[24].snapPos, patch.grid[24].snapPos);
    EXPECT_TRUE(back.grid[24].isAnchor);
    EXPECT_FALSE(back.grid[23].isLocked);
    EXPECT_EQ(back.color, glm::ivec3(10, 20, 30));
  }
}

TEST(LandmarkRecords, PointVersionsReadAsTheirLayoutsSay) {
  VelmoraTest::TempDir dir;
  // Version 3 with two placements.
  Check("point " + Quote((dir / "v3.bin").string()));
  const std::string v3 = VelmoraTest::ReadFileBytes(dir / "v3.bin");
  // That is 93 bytes: "Nasion" takes 6 after its length, and a placement takes 28, a radius of 4
  // and two vectors of 12.
  EXPECT_EQ(v3.size(), 2u + 8 + 4 + 6 + 12 + 1 + 4 + 2 * 28);
  const Point point = LandmarkRecords::DecodePoint(v3);
  EXPECT_EQ(point.version, 3);
  EXPECT_EQ(point.id, 42);
  EXPECT_EQ(point.label, "Nasion");
  EXPECT_TRUE(point.isMultiPlacement);
  ASSERT_EQ(point.placements.size(), 2u);
  EXPECT_EQ(point.placements[1].radius, 0.25f);
  EXPECT_EQ(point.placements[1].labelPosition, glm::vec3(-4, -5, -6));
  EXPECT_EQ(LandmarkRecords::Encode(point), v3) << "written back byte for byte";

  // Version 1: one placement, kept only when placed; read as version 2.
  for (bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "placed" : "not placed");
    Check("point1 " + Quote((dir / "v1.bin").string()) + (placed ? " 1" : " 0"));
    // An old record comes back with id -1, and an unplaced one leaves the placement list empty
    // instead of holding a blank entry.
    const Point old = LandmarkRecords::DecodePoint(VelmoraTest::ReadFileBytes(dir / "v1.bin"));
    EXPECT_EQ(old.version, 2);
    EXPECT_EQ(old.id, -1);
    EXPECT_FALSE(old.isMultiPlacement);
    EXPECT_EQ(old.placements.size(), placed ? 1u : 0u);
    if (placed) EXPECT_EQ(old.placements[0].position, glm::vec3(10, 20, 30));
    // Written back: version 2, no id, the version 2/3 tail.
    const std::string again = LandmarkRecords::Encode(old);
    EXPECT_EQ(again.size(), 2u + 4 + 3 + 12 + 1 + 4 + (placed ? 28 : 0));
    // The explicit length of 2 keeps the zero byte, at which a plain C string would end.
    EXPECT_EQ(again.substr(0, 2), std::string("\x02\x00", 2));
    EXPECT_EQ(again.substr(2, 4), std::string("\x03\x00\x00\x00", 4)) << "the label follows";
    const Point reread = LandmarkRecords::DecodePoint(again);
    EXPECT_EQ(reread.version, 2);
    EXPECT_EQ(reread.placements.size(), old.placements.size());
  }
}

// Points and patches differ here: a point of a newer version can be written and is refused on
// reading, while a patch is refused both ways.
TEST(LandmarkRecords, NewerVersionsThrowTheirOwnTexts) {
  Point point("Future", glm::ivec3(1), false);
  point.version = 4;
  point.id = 9;
  std::string bytes;
  ASSERT_NO_THROW(bytes = LandmarkRecords::Encode(point)) << "writing never throws it";
  // A try block instead of EXPECT_THROW, because the message is checked too. The whole text
  // counts, including the file name and number in it.
  try {
    LandmarkRecords::DecodePoint(bytes);
    ADD_FAILURE() << "a version 4 point was read";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "IO Error. Failed on Serialize(LandmarkManager::Landmark) because a newer "
                 "version was detected in LandmarkManager.h line 346");
  }
  Patch patch("Future", glm::ivec3(1));
  patch.version = 2;
  const std::string patchText =
      "IO Error. Failed on Serialize(LandmarkManager::PatchLandmark) because a newer version "
      "was detected in LandmarkManager.h line 382";
  try {
    LandmarkRecords::Encode(patch);
    ADD_FAILURE() << "a version 2 patch was written";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), patchText);
  }
  // The same bytes a version 1 writer would give, with version 2.
  patch.version = 1;
  std::string patchBytes = LandmarkRecords::Encode(patch);
  // Encode refuses version 2, so the bytes are changed afterwards. The version is a little-endian
  // 16-bit number at the front, so byte 0 going from 1 to 2 is enough.
  patchBytes[0] = 2;
  try {
    LandmarkRecords::DecodePatch(patchBytes);
    ADD_FAILURE() << "a version 2 patch was read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), patchText);
  }
}

// Any proper prefix of a valid record must throw, whichever field the cut falls in; the full
// length is left out because it decodes.
TEST(LandmarkRecords, ShortRecordsThrowTheStreamErrorAtEveryCut) {
  const std::string point = LandmarkRecords::Encode(Point("Cut", glm::ivec3(3), true));
  const std::string patch = LandmarkRecords::Encode(PythonPatch("Cut", "mesh", 25));
  for (size_t cut = 0; cut < point.size(); ++cut)
    EXPECT_THROW(LandmarkRecords::DecodePoint(point.substr(0, cut)), std::runtime_error) << cut;
  for (size_t cut = 0; cut < patch.size(); ++cut)
    EXPECT_THROW(LandmarkRecords::DecodePatch(patch.substr(0, cut)), std::runtime_error) << cut;
  // The loop above has already shown that this cut throws, so this part looks at the text alone.
  // One byte is half of the 16-bit version.
  try {
    LandmarkRecords::DecodePoint(point.substr(0, 1));
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("IO Error. Failed on ReadInt16"), std::string::npos)
        << error.what();
  }
  // A count far beyond the bytes is refused before anything is allocated.
  std::string hostile = LandmarkRecords::Encode(Patch("H", glm::ivec3(0)));
  // The offset is 35: version 2, id 8, label 4 + 1, colour 12 and two 4-byte numbers. The grid
  // count stands there and goes from 0 to 2147483647, which at 26 bytes a point would ask for
  // about 56 billion bytes.
  hostile.replace(2 + 8 + 5 + 12 + 8, 4, std::string("\xff\xff\xff\x7f", 4));
  EXPECT_THROW(LandmarkRecords::DecodePatch(hostile), std::runtime_error);
  // Each reader's fuzz body runs these inputs to their end.
  for (const std::string* bytes : {&point, &patch, static_cast<const std::string*>(&hostile)})
    for (int kind : {0, 1})
      VelmoraFuzz::LandmarkRecordOneInput(kind, reinterpret_cast<const uint8_t*>(bytes->data()),
                                          bytes->size());
}

TEST(LandmarkRecords, ActivePlacementAndAnchorStayInRange) {
  Point point("P", glm::ivec3(0), true);
  EXPECT_EQ(point.ActivePlacement(), nullptr) << "-1 at the start";
  point.Place(1.0f, glm::vec3(1), glm::vec3(2));
  point.Place(2.0f, glm::vec3(3), glm::vec3(4));
  ASSERT_NE(point.ActivePlacement(), nullptr);
  EXPECT_EQ(point.ActivePlacement()->radius, 2.0f) << "the new last one";
  for (int index : {-1, -7, 2, 100}) {
    point.activePlacementIndex = index;
    EXPECT_EQ(point.ActivePlacement(), nullptr) << index;
  }
  Patch patch("Q", glm::ivec3(0));
  patch.grid.resize(25);
  for (int index : {-1, 25, 1000}) {
    patch.activeAnchor = index;
    EXPECT_EQ(patch.ActiveAnchor(), nullptr) << index;
  }
  patch.activeAnchor = 24;
  EXPECT_EQ(patch.ActiveAnchor(), &patch.grid[24]);
  patch.grid.resize(10);  // fewer points than the counts say
  // Anchor 24 would still fit a 5 x 5 layout; the check has to use the real size of the vector,
  // now 10.
  EXPECT_EQ(patch.ActiveAnchor(), nullptr);
  patch.extraPointsX = 1;
  // One extra point in each of the 4 gaps between 5 points gives 5 + 4 = 9.
  EXPECT_EQ(patch.TotalX(), 9);
  EXPECT_EQ(patch.TotalY(), 5);
  // Rows are stored one after another: 3 x 9 + 2 = 29.
  EXPECT_EQ(patch.XY(2, 3), 29);
}

TEST(LandmarkRecords, SelectionLooksThroughToItsLandmark) {
  auto point = std::make_shared<Point>("A", glm::ivec3(1, 2, 3), false);
  auto patch = std::make_shared<Patch>("B", glm::ivec3(4, 5, 6));
  const Selection none;
  // Type 0 is a point, 1 a patch and 2 nothing. A null pointer of either kind counts as nothing
  // too, and a selection of nothing answers with an empty label, not visible and a zero colour.
  EXPECT_EQ(none.type, 2);
  EXPECT_EQ(Selection(Manager::PointLandmarkPtr()).type, 2);
  EXPECT_EQ(Selection(Manager::PatchLandmarkPtr()).type, 2);
  EXPECT_EQ(none.GetLabel(), "");
  EXPECT_FALSE(none.GetVisible());
  EXPECT_EQ(none.GetColor(), glm::ivec3(0));
  Selection a(point);
  Selection b(patch);
  EXPECT_EQ(a.type, 0);
  EXPECT_EQ(b.type, 1);
  EXPECT_EQ(a.GetColor(), glm::ivec3(1, 2, 3));
  EXPECT_EQ(b.GetLabel(), "B");
  b.SetVisible(false);
  EXPECT_FALSE(patch->isVisible);
  EXPECT_TRUE(a.GetVisible());
}

// ---------------------------------------------------------------- geometry

Patch GridOf(const std::function<glm::vec3(int, int)>& place, int extraX = 0, int extraY = 0) {
  Patch patch("G", glm::ivec3(0));
  patch.extraPointsX = extraX;
  patch.extraPointsY = extraY;
  // With y outside and x inside, the points land in the order XY uses, index = y * TotalX + x. The
  // extra counts must be set before this, as both totals depend on them.
  for (int y = 0; y < patch.TotalY(); ++y)
    for (int x = 0; x < patch.TotalX(); ++x) patch.grid.push_back({place(x, y), place(x, y)});
  return patch;
}

TEST(LandmarkGeometry, CornerNormalIsTheCrossOfItsTwoNeighbours) {
  // A curved grid: z rises with the square of the distance from the middle.
  const Patch patch = GridOf([](int x, int y) {
    return glm::vec3(x * 1.0f, y * 1.5f, 0.1f * ((x - 2) * (x - 2) + (y - 1) * y));
  });
  const glm::vec3 c = patch.grid[0].interpPos;
  // The corner is (0, 0, 0.4), its neighbours (1, 0, 0.1) and, one row of 5 on, (0, 1.5, 0.4). The
  // cross product is (0.45, 0, 1.5), about (0.287, 0, 0.958) at unit length. Swapping the two
  // factors would turn it to the other side.
  const glm::vec3 expected =
      glm::normalize(glm::cross(patch.grid[1].interpPos - c, patch.grid[5].interpPos - c));
  const glm::vec3 n = patch.GetNormalVector(0);
  EXPECT_NEAR(n.x, expected.x, 1e-6f);
  EXPECT_NEAR(n.y, expected.y, 1e-6f);
  EXPECT_NEAR(n.z, expected.z, 1e-6f);
  // Every normal of the bowl points the same side (up, z > 0).
  for (int i = 0; i < 25; ++i) EXPECT_GT(patch.GetNormalVector(i).z, 0.5f) << i;
}

TEST(LandmarkGeometry, FlatGridHasOneNormalEverywhere) {
  // The grids are 5 x 5, 9 x 5 and 5 x 13. On the second the next row starts 9 points on, so a
  // lookup with a fixed step of 5 would pick a wrong neighbour.
  for (const auto& [extraX, extraY] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 2}}) {
    const Patch patch =
        GridOf([](int x, int y) { return glm::vec3(0.3f * x, 0.7f * y, 0.0f); }, extraX, extraY);
    for (int i = 0; i < static_cast<int>(patch.grid.size()); ++i) {
      const glm::vec3 n = patch.GetNormalVector(i);
      EXPECT_NEAR(n.x, 0.0f, 1e-6f) << i;
      EXPECT_NEAR(n.y, 0.0f, 1e-6f) << i;
      EXPECT_NEAR(n.z, 1.0f, 1e-6f) << "index " << i << " of " << patch.grid.size();
    }
  }
}

TEST(LandmarkGeometry, IndexOutsideOrNoNeighboursGivesZeroWithAWarning) {
  VelmoraTest::RecordingSink log;
  const Patch flat = GridOf([](int x, int y) { return glm::vec3(x, y, 0); });
  for (int index : {-1, 25, 400}) {
    EXPECT_EQ(flat.GetNormalVector(index), glm::vec3(0)) << index;
  }
  EXPECT_TRUE(log.Contains("has no grid point 25")) << log.Text();
  Patch row("R", glm::ivec3(0));  // one row of 5: no vertical neighbour
  for (int x = 0; x < 5; ++x) row.grid.push_back({glm::vec3(x, 0, 0), glm::vec3(x, 0, 0)});
  // The layout still says 5 x 5 while the vector holds 5 points, so the point one row on must be
  // checked against the vector before it is read.
  EXPECT_EQ(row.GetNormalVector(2), glm::vec3(0));
  EXPECT_TRUE(log.Contains("no neighbour in each direction")) << log.Text();
  const Patch empty("E", glm::ivec3(0));
  EXPECT_EQ(empty.GetNormalVector(0), glm::vec3(0));
}

TEST(LandmarkGeometry, CatmullRomSegments) {
  // The four points lie on a line at equal steps of (1, 2, 3). Equal distances make the midpoint
  // (1.5, 3, 4.5) for any alpha.
  const glm::vec3 p0(0, 0, 0), p1(1, 2, 3), p2(2, 4, 6), p3(3, 6, 9);
  for (float alpha : {0.0f, 0.001f, 0.5f, 1.0f}) {
    SCOPED_TRACE(alpha);
    const glm::vec3 mid = CatmullRom(p0, p1, p2, p3, 0.5f, alpha);
    EXPECT_NEAR(glm::distance(mid, (p1 + p2) * 0.5f), 0.0f, 1e-5f);
    // The ends of the segment.
    EXPECT_NEAR(glm::distance(CatmullRom(p0, p1, p2, p3, 0.0f, alpha), p1), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(CatmullRom(p0, p1, p2, p3, 1.0f, alpha), p2), 0.0f, 1e-5f);
    // p0 = p1 (a border's first segment) still runs from p1 to p2.
    EXPECT_NEAR(glm::distance(CatmullRom(p1, p1, p2, p3, 0.0f, alpha), p1), 0.0f, 1e-5f);
    // Two equal points are 0 apart, which in the usual Catmull-Rom form with alpha above 0 means a
    // knot interval of 0 and a division by it, so repeated points need their own handling.
    EXPECT_NEAR(glm::distance(CatmullRom(p1, p1, p2, p3, 1.0f, alpha), p2), 0.0f, 1e-5f);
    // And p2 = p3 (its last).
    EXPECT_NEAR(glm::distance(CatmullRom(p0, p1, p2, p2, 1.0f, alpha), p2), 0.0f, 1e-5f);
    // p1 = p2: p1 throughout.
    for (float t : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(CatmullRom(p0, p1, p1, p3, t, alpha), p1);
  }
  // All four at one place.
  EXPECT_EQ(CatmullRom(p1, p1, p1, p1, 0.5f, 0.5f), p1);
}

}  // namespace

namespace {

TEST(LandmarkFuzzInputs, SeedsRegressionsAndEveryPrefixRunThroughTheFuzzBody) {
  size_t inputs = 0;
  const char* const folders[] = {"landmark-point", "landmark-patch"};
  for (int kind = 0; kind < 2; ++kind) {
    for (const char* where : {"seeds", "regressions"}) {
      const auto folder = VelmoraTest::SourceDir() / "fuzz" / where / folders[kind];
      // Iterating a missing folder would throw, so a kind that has no such folder is passed over.
      if (!std::filesystem::exists(folder)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
        // This goes up to and including the full length, so a file of 10 bytes gives 11 runs.
        // Nothing is compared; a run passes by coming to its end.
        for (size_t cut = 0; cut <= bytes.size(); ++cut)
          VelmoraFuzz::LandmarkRecordOneInput(kind, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              cut);
        ++inputs;
      }
    }
  }
  // Without a minimum the test would pass with the folders gone or empty.
  EXPECT_GE(inputs, 3u);
}

}  // namespace
