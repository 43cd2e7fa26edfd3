// The metadata layer's experiment operations, stored cut planes and the
// project-wide properties storage uses, over a real database and real mesh
// folders.

#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/vec4.hpp>

#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using ::testing::ElementsAre;
using VelmoraTest::RecordingSink;
namespace fs = std::filesystem;

// Covers the experiment operations together with the mesh folders they manage on disk, then the
// project-wide properties and their byte layouts. The subclass gives tests the protected accessor
// and mesh path, so they can write keys and files behind ProjectMeta and see how it reacts.
// Experiment data is keyed by experiment name, while its meshes live in a folder of that name, so
// copy and delete have to keep both in step. Several tests depend on which experiment is current,
// since the experiment getters and setters of the accessor work on that one.
class TestProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  DBAccessor& DB() { return dbAccessor; }
  void SetMeshFolder(const fs::path& folder) { pathToMeshes = folder.string(); }
};

class ProjectMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::NewProjectOptions()));
    // Points the project at a folder inside the temporary directory, so deletes and copies during
    // a test stay within it.
    project.SetMeshFolder(MeshFolder());
    fs::create_directories(MeshFolder());
  }
  fs::path MeshFolder() const { return tmp / "sample_meshes"; }
  // Creates the experiment's folder first, because the file cannot be written into a missing one.
  // Adding a file does not register the experiment.
  void AddMeshFile(const std::string& experiment, const std::string& name) {
    fs::create_directories(MeshFolder() / experiment);
    VelmoraTest::WriteFileBytes(MeshFolder() / experiment / name, "mesh");
  }
  std::vector<std::string> Keys(const char* prefix) {
    std::vector<std::string> keys;
    for (ProjectIO::DBIterator it(project.DB(), prefix); it.IsValid(); it.Next()) {
      keys.push_back(it.GetKey());
    }
    return keys;
  }

  VelmoraTest::TempDir tmp;
  TestProject project;
};

TEST_F(ProjectMetaTest, AFreshLayerHasTheDefaultFrameAndIsNotSigned) {
  // This project never opens a database, so the values checked here must come from the object
  // itself and not from the store.
  TestProject fresh;
  EXPECT_EQ(fresh.DB().GetCurrentExperiment(), "default");
  EXPECT_TRUE(fresh.GetPathToMeshes().empty());
  EXPECT_EQ(fresh.GetCoordinateFrame().GetUnits(), ProjectIO::CoordinateFrame::PhysicalUnits);
  EXPECT_FALSE(fresh.IsSigned());
  ProjectIO::CoordinateFrame frame(glm::vec3(2), glm::vec3(8));
  frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
  fresh.SetCoordinateFrame(frame);
  EXPECT_EQ(fresh.GetCoordinateFrame().GetOrigin(), ProjectIO::CoordinateFrame::BottomLeft);
  // The dimensions are the second constructor argument; the first, vec3(2), must not be returned
  // in their place.
  EXPECT_EQ(fresh.GetCoordinateFrame().GetDimensions(), glm::vec3(8));
}

TEST_F(ProjectMetaTest, SelectingAnUnknownExperimentReportsItAndTouchesNothing) {
  RecordingSink log;
  ASSERT_TRUE(project.AddExperiment("A"));
  // Makes A current first. If "default" were still current, a failed select that fell back to it
  // would go unnoticed.
  ASSERT_TRUE(project.SetExperiment("A"));
  EXPECT_FALSE(project.SelectExperiment("never-added"));
  // The log text is compared literally, including the number in brackets, so changing the message
  // breaks this test.
  EXPECT_TRUE(log.Contains("sources/ProjectFileIO/ProjectMeta(94): false"));
  EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
  EXPECT_TRUE(project.GetCutplanes("never-added").empty());
  EXPECT_EQ(project.GetCurrentExperiment(), "A");
  // Checks the project's answer and the accessor's own state, which must not drift apart after a
  // failed select.
  EXPECT_EQ(project.DB().GetCurrentExperiment(), "A");
}

TEST_F(ProjectMetaTest, SettingAnUnknownExperimentIsSilent) {
  RecordingSink log;
  // SetExperiment fails like SelectExperiment for an unknown name but logs nothing, so its callers
  // have to check the result.
  EXPECT_FALSE(project.SetExperiment("never-added"));
  EXPECT_EQ(project.GetCurrentExperiment(), "default");
  EXPECT_FALSE(log.Contains("does not exist"));
}

TEST_F(ProjectMetaTest, TheStoredCurrentExperimentSurvivesReopening) {
  ASSERT_TRUE(project.AddExperiment("B"));
  ASSERT_TRUE(project.SetExperiment("B"));
  project.DB().Close();
  ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::ExistingProjectOptions()));
  EXPECT_EQ(project.GetCurrentExperiment(), "B");
}

TEST_F(ProjectMetaTest, CutPlanesAreReadFromTheSelectedExperiment) {
  ASSERT_TRUE(project.AddExperiment("A"));
  ASSERT_TRUE(project.SetExperiment("A"));
  const std::vector<glm::vec4> planes{{0, 0, 1, -10}, {1, 0, 0, 3}};
  // Writes the list straight under its key, so the test fixes the name "cutPlaneList" as well as
  // the way the planes are read.
  ASSERT_TRUE(project.DB().PutExperimentValue("cutPlaneList", planes));
  ASSERT_TRUE(project.SetExperiment("default"));
  EXPECT_TRUE(project.GetCutplanes("default").empty());
  EXPECT_EQ(project.GetCutplanes("A"), planes);
  EXPECT_EQ(project.GetCurrentExperiment(), "A");  // selecting stores it
}

TEST_F(ProjectMetaTest, CopyingAnExperimentCopiesKeysAndMeshesButDoesNotRegister) {
  ASSERT_TRUE(project.AddExperiment("A"));
  ASSERT_TRUE(project.AddExperiment("AB"));
  ASSERT_TRUE(project.SetExperiment("A"));
  ASSERT_TRUE(project.DB().PutExperimentInt("labels::1", 1));
  AddMeshFile("A", "cell.obj");
  // AB stays current during the copy. The later read of labels::1 without an experiment name
  // therefore comes from AB and must still be 2.
  ASSERT_TRUE(project.SetExperiment("AB"));
  ASSERT_TRUE(project.DB().PutExperimentInt("labels::1", 2));

  RecordingSink log;
  ASSERT_TRUE(project.CopyExperiment("A", "B"));
  EXPECT_THAT(Keys("B::"), ElementsAre("B::labels::1"));
  EXPECT_TRUE(fs::exists(MeshFolder() / "B" / "cell.obj"));
  EXPECT_EQ(project.DB().GetExperimentInt("labels::1", 0), 2);  // AB untouched
  EXPECT_TRUE(project.GetCutplanes("B").empty());
  EXPECT_TRUE(log.Contains("does not exist"));  // B is not registered yet
  // Registering B after the copy keeps the copied keys, so the value 1 from A is readable once B
  // is selected.
  ASSERT_TRUE(project.AddExperiment("B"));
  ASSERT_TRUE(project.SelectExperiment("B"));
  EXPECT_EQ(project.DB().GetExperimentInt("labels::1", 0), 1);
}

TEST_F(ProjectMetaTest, CopyingAnnotationsReplacesOnlyThatPrefixOfTheTarget) {
  for (const char* name : {"A", "B"}) {
    ASSERT_TRUE(project.AddExperiment(name));
    ASSERT_TRUE(project.SetExperiment(name));
    ASSERT_TRUE(project.DB().PutExperimentInt("labels::own", 1));
    ASSERT_TRUE(project.DB().PutExperimentInt("meshes::own", 1));
  }
  ASSERT_TRUE(project.SetExperiment("A"));
  ASSERT_TRUE(project.DB().PutExperimentInt("labels::fromA", 5));
  ASSERT_TRUE(project.CopyAnnotations("labels::", "A", "B"));
  // "labels::own" exists in both experiments and so is in B either way. "meshes::own" lies outside
  // the copied prefix and has to stay.
  EXPECT_THAT(Keys("B::"), ElementsAre("B::labels::fromA", "B::labels::own", "B::meshes::own"));
}

TEST_F(ProjectMetaTest, DeletingAnExperimentRemovesItsMeshFolderAndKeysOnly) {
  // AB shares its first letter with A, so deleting by a bare name prefix would take AB's keys
  // along.
  for (const char* name : {"A", "AB"}) {
    ASSERT_TRUE(project.AddExperiment(name));
    ASSERT_TRUE(project.SetExperiment(name));
    ASSERT_TRUE(project.DB().PutExperimentInt("labels::1", 1));
    AddMeshFile(name, "m.obj");
  }
  ASSERT_TRUE(project.DeleteExperiment("A"));
  EXPECT_FALSE(fs::exists(MeshFolder() / "A"));
  EXPECT_TRUE(fs::exists(MeshFolder() / "AB" / "m.obj"));
  EXPECT_TRUE(Keys("A::").empty());
  EXPECT_THAT(Keys("AB::"), ElementsAre("AB::labels::1"));
  EXPECT_THAT(project.DB().GetDirectories(), ElementsAre("AB", "default"));
}

// Names that would make the mesh-folder path leave the project: refused, and
// nothing on disk or in the store changes.
TEST_F(ProjectMetaTest, ExperimentNamesNeverReachFoldersOutsideTheMeshFolder) {
  RecordingSink log;
  fs::create_directories(tmp / "outside");
  VelmoraTest::WriteFileBytes(tmp / "outside" / "keep.txt", "keep");
  // Gives the copy a real source, so that an accepted bad target would leave a visible m.obj
  // somewhere.
  AddMeshFile("default", "m.obj");
  // "../outside" leads from the mesh folder to the folder created above. An absolute path replaces
  // the left side when joined with fs::path, and "." or an empty name would mean the mesh folder
  // itself.
  for (const std::string& name :
       std::vector<std::string>{"..", "../outside", (tmp / "outside").string(), ".", ""}) {
    EXPECT_FALSE(project.DeleteExperiment(name)) << name;
    EXPECT_FALSE(project.CopyExperiment("default", name)) << name;
    EXPECT_FALSE(project.CopyExperiment(name, "default")) << name;
  }
  EXPECT_TRUE(fs::exists(tmp / "outside" / "keep.txt"));
  EXPECT_TRUE(fs::exists(MeshFolder() / "default" / "m.obj"));
  EXPECT_FALSE(fs::exists(tmp / "outside" / "m.obj"));
  EXPECT_TRUE(project.DB().HasExperiment("default"));
  EXPECT_TRUE(log.Contains("refused the experiment name"));
}

TEST_F(ProjectMetaTest, WithoutAMeshFolderNoFolderOfTheWorkingDirectoryIsTouched) {
  const fs::path previous = fs::current_path();
  // With no mesh folder set, joining it with "A" gives the relative path "A", which resolves
  // against the working directory. Moving there makes tmp/A the folder that would be hit.
  fs::current_path(tmp.Path());
  fs::create_directories(tmp / "A");
  VelmoraTest::WriteFileBytes(tmp / "A" / "unrelated.txt", "keep");
  TestProject bare;
  ASSERT_TRUE(MetaTest::Open(bare.DB(), tmp / "bare-db", MetaTest::NewProjectOptions()));
  ASSERT_TRUE(bare.AddExperiment("A"));
  // Copy and delete still succeed without a mesh folder; they then work on the keys alone.
  EXPECT_TRUE(bare.CopyExperiment("A", "C"));
  EXPECT_TRUE(bare.DeleteExperiment("A"));
  // The working directory belongs to the whole process, so it is restored before the temporary
  // folder goes away and other tests run.
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(tmp / "A" / "unrelated.txt"));
  EXPECT_FALSE(fs::exists(tmp / "C"));
}

TEST_F(ProjectMetaTest, PropertiesHaveTheirDefaultsWhenAbsent) {
  // Absent keys give these defaults. The median filter size is the only one here that is not zero
  // or empty.
  EXPECT_EQ(project.GetMedianFilterSize(), 23);
  EXPECT_EQ(project.GetLiveFilesPerImage(), 0);
  EXPECT_EQ(project.GetLiveAcquisitionDirectory(), "");
  EXPECT_EQ(project.GetBlockHash(), "");
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(0));
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 0u);
}

TEST_F(ProjectMetaTest, PropertiesRoundTripInTheirStoredLayouts) {
  ASSERT_TRUE(project.SetMedianFilterSize(7));
  ASSERT_TRUE(project.SetLiveFilesPerImage(3));
  ASSERT_TRUE(project.SetLiveAcquisitionDirectory("/data/live"));
  ASSERT_TRUE(project.SetBlockHash(std::string(64, 'f')));
  ASSERT_TRUE(project.SetUnpaddedImageDimensions(glm::ivec3(100, 80, 3)));
  // The estimates are put directly under their keys. Keys count channels from 1 and the getter
  // from 0, so index 2 reads "estimatedGrayLevelCh3". The value 1 << 40 does not fit 32 bits and
  // would be lost in a narrower read.
  ASSERT_TRUE(project.DB().Put("estimatedGrayLevelCh1", uint64_t{1} << 40));
  ASSERT_TRUE(project.DB().Put("estimatedGrayLevelCh3", uint64_t{9}));

  project.DB().Close();
  ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::ExistingProjectOptions()));
  EXPECT_EQ(project.GetMedianFilterSize(), 7);
  EXPECT_EQ(project.GetLiveFilesPerImage(), 3);
  EXPECT_EQ(project.GetLiveAcquisitionDirectory(), "/data/live");
  EXPECT_EQ(project.GetBlockHash(), std::string(64, 'f'));
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(100, 80, 3));
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), uint64_t{1} << 40);
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(2), 9u);

  std::string raw;
  ASSERT_TRUE(project.DB().GetValue("liveFilesPerImage", raw));
  // Pins the raw layout: a 32-bit little-endian integer here, a 16-bit one for the filter size,
  // and three 32-bit values, 12 bytes, for the dimensions. The explicit length keeps the zero
  // bytes in the expected string.
  EXPECT_EQ(raw, std::string("\x03\x00\x00\x00", 4));
  ASSERT_TRUE(project.DB().GetValue("medianFilterSize", raw));
  EXPECT_EQ(raw, std::string("\x07\x00", 2));
  ASSERT_TRUE(project.DB().GetValue("originalImageDimensions", raw));
  EXPECT_EQ(raw.size(), 12u);
}

TEST_F(ProjectMetaTest, AShortRawPropertyIsAnErrorNotADefault) {
  RecordingSink log;
  // Stores one byte where two are needed, and below three where four are needed. A value that is
  // present but too short must throw and name its key in the log, since returning 23 or 0 would
  // hide the damage.
  ASSERT_TRUE(project.DB().PutValue("medianFilterSize", std::string(1, '\x05')));
  ASSERT_TRUE(project.DB().PutValue("liveFilesPerImage", std::string(3, '\x01')));
  EXPECT_THROW(project.GetMedianFilterSize(), ProjectIO::DBError);
  EXPECT_THROW(project.GetLiveFilesPerImage(), ProjectIO::DBError);
  EXPECT_TRUE(log.Contains("medianFilterSize"));
  EXPECT_TRUE(log.Contains("liveFilesPerImage"));
}

}  // namespace
