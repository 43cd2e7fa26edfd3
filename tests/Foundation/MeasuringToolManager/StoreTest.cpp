// Measurement records in a real LevelDB store, read back and written by an
// independent plyvel reader: the conversion of older keys, the voxel size,
// lengths and angles recomputed on load, damaged and missing records, and
// the editing operations of a manager without a core.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Foundation/MeasuringToolManager/MeasuringTestSupport.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

using namespace MeasuringTest;

// An encoded anchor is 20 bytes: three position floats, then the length from the previous anchor
// and the running sum.
std::string Bytes(const Anchor& a) { return Manager::EncodeAnchor(a); }

// The lengths go into the record exactly as given, so a test can store wrong ones and see whether
// loading replaces them.
Anchor MakeAnchor(glm::vec3 p, float segment = 0.0f, float sum = 0.0f) {
  Anchor a;
  a.position = p;
  a.distanceFromPrevious = segment;
  a.distanceSum = sum;
  return a;
}

void ExpectNear(const glm::vec3& a, const glm::vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

class MeasuringStore : public StoreFixture {};

TEST_F(MeasuringStore, OlderRecordsAreConvertedOnceAndTheirKeysDeleted) {
  // Run reopens only a store it found open, so after this Close the explicit Open below is needed
  // before the manager can load.
  DB().Close();
  m_store.Run("legacy");  // written by plyvel: voxel size (2, 2, 4)
  ASSERT_TRUE(m_store.Open());
  Manager manager;
  manager.LoadFromDB(DB());
  ASSERT_EQ(manager.GetLengthMeasurements().size(), 1u);
  const auto m = manager.GetLengthMeasurements()[0];
  ASSERT_EQ(m.size(), 2u);
  // Stored positions count voxels: (1, 1, 1) times the voxel size (2, 2, 4) gives (2, 2, 4), and
  // (2, 1, 1) gives (4, 2, 4), which is 2 further along x.
  ExpectNear(m[0].position, {2, 2, 4});
  ExpectNear(m[1].position, {4, 2, 4});
  // The stored 9s are not trusted: the length comes from the positions.
  EXPECT_FLOAT_EQ(m[1].distanceFromPrevious, 2.0f);
  EXPECT_FLOAT_EQ(m[1].distanceSum, 2.0f);
  ASSERT_EQ(manager.GetAngleMeasurements().size(), 1u);
  EXPECT_NEAR(manager.GetAngleMeasurements()[0].angleDegrees, 90.0f, 1e-4f);
  ExpectNear(manager.GetAngleMeasurements()[0].ref2, {0, 2, 0});

  const std::string dump = m_store.Dump();
  // The records still hold the old 9 9 and 7. Loading corrects the lengths and the angle in memory
  // and does not write them back.
  EXPECT_EQ(dump,
            "angleMeasurements::1 40 0 0 0 1 0 0 0 1 0 7\n"
            "distanceMeasurements::1::1 20 1 1 1 0 0\n"
            "distanceMeasurements::1::2 20 2 1 1 9 9\n"
            "numberOfAngles 4 1\n"
            "numberOfMeasurements 4 1\n");
  // A second load finds nothing more to convert and the same lists.
  manager.LoadFromDB(DB());
  // Loading replaces the lists: appending would give 2 here.
  EXPECT_EQ(manager.GetLengthMeasurements().size(), 1u);
  EXPECT_EQ(m_store.Dump(), dump);
}

TEST_F(MeasuringStore, StoredVoxelUnitsLoadInProjectSpaceWithLengthsRecomputed) {
  // The voxel size has to be in the store before LoadFromDB, which scales the positions by it.
  ASSERT_TRUE(DB().Put("voxelSize", glm::vec3(2, 2, 4)));
  ASSERT_TRUE(DB().PutExperimentInt("numberOfMeasurements", 2));
  // Measurement 1 with wrong stored lengths; measurement 2 with one anchor.
  ASSERT_TRUE(
      DB().PutValue("default::distanceMeasurements::1::1", Bytes(MakeAnchor({1, 1, 1}, 5, 5))));
  ASSERT_TRUE(
      DB().PutValue("default::distanceMeasurements::1::2", Bytes(MakeAnchor({1, 1, 2}, 7, 7))));
  // A single anchor spans no length, so this measurement is left out of the list although the
  // stored count is 2.
  ASSERT_TRUE(DB().PutValue("default::distanceMeasurements::2::1", Bytes(MakeAnchor({3, 3, 3}))));
  Manager manager;
  manager.LoadFromDB(DB());
  const auto lengths = manager.GetLengthMeasurements();
  ASSERT_EQ(lengths.size(), 1u);
  ExpectNear(lengths[0][0].position, {2, 2, 4});
  ExpectNear(lengths[0][1].position, {2, 2, 8});
  EXPECT_FLOAT_EQ(lengths[0][0].distanceFromPrevious, 0.0f);
  EXPECT_FLOAT_EQ(lengths[0][0].distanceSum, 0.0f);
  // One voxel step in z is 4 units of project space: (1, 1, 1) to (1, 1, 2) becomes z 4 to z 8,
  // not the stored 7.
  EXPECT_FLOAT_EQ(lengths[0][1].distanceFromPrevious, 4.0f);
  EXPECT_FLOAT_EQ(lengths[0][1].distanceSum, 4.0f);
  // A manager without a core makes no label handles.
  EXPECT_TRUE(manager.GetLengthLabels().empty());
}

TEST_F(MeasuringStore, AnchorsAreTakenInNumberOrderAndAMissingOneIsNamed) {
  ASSERT_TRUE(DB().PutExperimentInt("numberOfMeasurements", 1));
  // Key order puts 10 before 2; the numbers decide. Anchors 3 and 5 to 9
  // are missing.
  for (int k : {1, 2, 4, 10})
    ASSERT_TRUE(DB().PutValue(("default::distanceMeasurements::1::" + std::to_string(k)).c_str(),
                              Bytes(MakeAnchor({float(k), 0, 0}))));
  // The sink has to exist before the load so that it catches the messages about missing anchors.
  VelmoraTest::RecordingSink log;
  Manager manager;
  manager.LoadFromDB(DB());
  ASSERT_EQ(manager.GetLengthMeasurements().size(), 1u);
  const auto m = manager.GetLengthMeasurements()[0];
  ASSERT_EQ(m.size(), 4u);
  const float xs[] = {1, 2, 4, 10};
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(m[i].position.x, xs[i]);
  // The sum bridges the gaps between the anchors that exist: 1 + 2 + 6 = 9. With no voxel size
  // stored, the positions come back unscaled.
  EXPECT_FLOAT_EQ(m.back().distanceSum, 9.0f);
  EXPECT_TRUE(log.Contains("default::distanceMeasurements::1::3")) << log.Text();
  // The closing quote pins the whole key, so a longer number starting with the same digit cannot
  // match.
  EXPECT_TRUE(log.Contains("default::distanceMeasurements::1::9\"")) << log.Text();
  // The search for anchors ends at the highest number present, 10, so nothing beyond it is
  // reported as missing.
  EXPECT_FALSE(log.Contains("distanceMeasurements::1::11")) << log.Text();
  EXPECT_FALSE(log.Contains("distanceMeasurements::1::4\"")) << log.Text();
}

TEST_F(MeasuringStore, AShortValueIsNamedAndTheOtherMeasurementsLoad) {
  ASSERT_TRUE(DB().PutExperimentInt("numberOfMeasurements", 2));
  ASSERT_TRUE(DB().PutExperimentInt("numberOfAngles", 1));
  for (int m : {1, 2})
    for (int k : {1, 2})
      ASSERT_TRUE(DB().PutValue(
          ("default::distanceMeasurements::" + std::to_string(m) + "::" + std::to_string(k))
              .c_str(),
          Bytes(MakeAnchor({float(m), float(k), 0}))));
  // This overwrites a good record with one a byte too short: four floats take 16 bytes, and the 3
  // left cannot fill the fifth.
  ASSERT_TRUE(DB().PutValue("default::distanceMeasurements::1::2", std::string(19, '\1')));
  AngleAnchor angle;
  angle.ref1 = {1, 0, 0};
  angle.ref2 = {0, 0, 1};
  ASSERT_TRUE(DB().PutValue("default::angleMeasurements::1", Manager::EncodeAngleAnchor(angle)));
  VelmoraTest::RecordingSink log;
  Manager manager;
  manager.LoadFromDB(DB());
  EXPECT_TRUE(log.Contains("\"default::distanceMeasurements::1::2\"")) << log.Text();
  EXPECT_TRUE(log.Contains("IO Error. Failed on ReadFloat in SBSerialisation.h line"))
      << log.Text();
  // Measurement 1 keeps one anchor and is not listed; 2 and the angle load.
  ASSERT_EQ(manager.GetLengthMeasurements().size(), 1u);
  // A list index is not a record number: with measurement 1 left out, index 0 holds measurement 2,
  // whose x is 2.
  EXPECT_FLOAT_EQ(manager.GetLengthMeasurements()[0][0].position.x, 2.0f);
  ASSERT_EQ(manager.GetAngleMeasurements().size(), 1u);
  EXPECT_NEAR(manager.GetAngleMeasurements()[0].angleDegrees, 90.0f, 1e-4f);
}

TEST_F(MeasuringStore, AnglesAreRightInProjectSpaceForAnisotropicVoxels) {
  ASSERT_TRUE(DB().Put("voxelSize", glm::vec3(1, 1, 2)));
  Manager manager;
  manager.LoadFromDB(DB());
  // The second argument is the vertex, while the stored record puts the vertex first and the two
  // reference points after it.
  manager.AddAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 0, 1});
  manager.AddAngleMeasurement({1, 0, 0}, {0, 0, 0}, {1, 0, 1});
  // Collinear: rounding takes the cosine past -1 and 1 here.
  manager.AddAngleMeasurement({0.1f, 0.2f, 0.3f}, {0.2f, 0.4f, 0.6f}, {0.3f, 0.6f, 0.9f});
  // Here the vertex is an end point, so both arms point the same way and the angle is 0; above it
  // lies between them, giving 180.
  manager.AddAngleMeasurement({0.3f, 0.6f, 0.9f}, {0.1f, 0.2f, 0.3f}, {0.7f, 1.4f, 2.1f});
  const auto angles = manager.GetAngleMeasurements();
  ASSERT_EQ(angles.size(), 4u);
  EXPECT_NEAR(angles[0].angleDegrees, 90.0f, 1e-4f);
  EXPECT_NEAR(angles[1].angleDegrees, 45.0f, 1e-4f);
  // The arc cosine is steep near -1 and 1: a cosine off by 6e-8 already shifts the angle by about
  // 0.02 degrees, hence the wider tolerance.
  EXPECT_NEAR(angles[2].angleDegrees, 180.0f, 0.05f);
  EXPECT_NEAR(angles[3].angleDegrees, 0.0f, 0.05f);
  const std::string dump = m_store.Dump();
  EXPECT_NE(dump.find("angleMeasurements::1 40 0 0 0 1 0 0 0 0 0.5 90\n"), std::string::npos)
      << dump;
  // The record is in voxel units throughout: z 1 is stored as 0.5, and the angle as atan(0.5) =
  // 26.5651 degrees, while the list in memory says 45.
  EXPECT_NE(dump.find("angleMeasurements::2 40 0 0 0 1 0 0 1 0 0.5 26.5651\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("numberOfAngles 4 4"), std::string::npos) << dump;
  // Loaded back, the list holds the project-space angles again.
  Manager reloaded;
  reloaded.LoadFromDB(DB());
  ASSERT_EQ(reloaded.GetAngleMeasurements().size(), 4u);
  EXPECT_NEAR(reloaded.GetAngleMeasurements()[1].angleDegrees, 45.0f, 1e-4f);
  EXPECT_FALSE(std::isnan(reloaded.GetAngleMeasurements()[2].angleDegrees));
}

TEST_F(MeasuringStore, EditingWithoutACoreAlwaysWritesAndRenumbers) {
  ASSERT_TRUE(DB().Put("voxelSize", glm::vec3(2, 2, 2)));
  ConfigManager::SetBoolVariable("demoMode", true);  // no core: written all the same
  Manager manager;
  manager.LoadFromDB(DB());
  for (int m = 1; m <= 3; ++m)
    manager.AddLengthMeasurement({{0, 0, 0}, {float(2 * m), 0, 0}}, {0, float(2 * m)});
  ConfigManager::SetBoolVariable("demoMode", false);
  // Only the position is divided by the voxel size, 6 / 2 = 3. The lengths stay in project units,
  // unlike the angles, which are stored as measured between voxel positions.
  EXPECT_NE(m_store.Dump().find("distanceMeasurements::3::2 20 3 0 0 6 6"), std::string::npos);
  manager.DeleteLastLengthMeasurement();
  std::string dump = m_store.Dump();
  // The search text stops at the measurement number, so it covers both anchor keys of measurement
  // 3.
  EXPECT_EQ(dump.find("distanceMeasurements::3"), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfMeasurements 4 2"), std::string::npos) << dump;
  manager.DeleteAllLengthMeasurements();
  dump = m_store.Dump();
  // The key numberOfMeasurements does not contain this text, so the count record that remains
  // cannot match.
  EXPECT_EQ(dump.find("distanceMeasurements"), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfMeasurements 4 0"), std::string::npos) << dump;
  // Deleting from an empty list stores the count 0 and changes nothing else.
  manager.DeleteLastLengthMeasurement();
  EXPECT_EQ(m_store.Dump(), dump);
  EXPECT_TRUE(manager.GetLengthMeasurements().empty());
}

TEST_F(MeasuringStore, TheLastAngleDeletesItsOwnKeyOnly) {
  Manager manager;
  manager.LoadFromDB(DB());
  manager.AddAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
  // A stray record of an earlier, longer list.
  AngleAnchor stray;
  // The number 10 begins with the digit of the key being deleted, so a deletion by key prefix
  // would take this record too.
  ASSERT_TRUE(DB().PutValue("default::angleMeasurements::10", Manager::EncodeAngleAnchor(stray)));
  manager.DeleteLastAngleMeasurement();
  const std::string dump = m_store.Dump();
  // The trailing space ends the key; without it the search would also find the stray record 10.
  EXPECT_EQ(dump.find("angleMeasurements::1 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("angleMeasurements::10 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfAngles 4 0"), std::string::npos) << dump;
}

}  // namespace
