// The experiment operations as one scenario table on a real database: each
// step acts, then the registry, the current experiment and every key of the
// affected experiments are compared with what the step must leave.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Foundation/Voxels/CutPlanes/StoredCutPlanes.h"
#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Checks adding, copying, selecting and deleting experiments through ProjectMeta against a real
// store in a temporary folder. The subclass opens up the protected accessor and mesh path, so a
// test can seed keys directly and then read the raw key list back. State builds up within a test:
// the scenario steps run in order on one database, and each expected list assumes the steps before
// it. The other two tests cover names that must be refused and cut planes written by the separate
// cut plane store.
class ExperimentTableProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  DBAccessor& DB() { return dbAccessor; }
  void SetMeshFolder(const fs::path& folder) { pathToMeshes = folder.string(); }
};

class ExperimentTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store must be open before a test adds experiments or keys, and NewProjectOptions fails
    // if a database already exists in the folder. ASSERT in SetUp keeps the test body from running
    // on a closed store.
    ASSERT_TRUE(MetaTest::Open(project.DB(), Folder(), MetaTest::NewProjectOptions()));
    project.SetMeshFolder(tmp / "sample_meshes");
  }
  fs::path Folder() const { return tmp / "db"; }
  // Keys come back in the store's byte order, so tests can compare whole lists without sorting. An
  // empty prefix walks the entire database.
  std::vector<std::string> Keys(const std::string& prefix) {
    std::vector<std::string> keys;
    for (ProjectIO::DBIterator it(project.DB(), prefix.c_str()); it.IsValid(); it.Next())
      keys.push_back(it.GetKey());
    return keys;
  }
  // Every key of the database but the registry and "currentExp".
  std::vector<std::string> ExperimentKeys() {
    std::vector<std::string> keys;
    // rfind with position 0 can only match at the start, so it is a starts-with test for the
    // registry keys.
    for (const std::string& key : Keys(""))
      if (key.rfind("::dirs::", 0) != 0 && key != "currentExp") keys.push_back(key);
    return keys;
  }
  // Leaves the given experiment current, so the last Put decides what is current afterwards. A
  // failed ASSERT here returns from this helper only, not from the calling test.
  void Put(const std::string& experiment, const std::string& key, int value) {
    ASSERT_TRUE(project.SetExperiment(experiment));
    ASSERT_TRUE(project.DB().PutExperimentInt(key.c_str(), value));
  }

  VelmoraTest::TempDir tmp;
  ExperimentTableProject project;
};

TEST_F(ExperimentTable, EachStepLeavesExactlyItsKeys) {
  struct Step {
    const char* what;
    std::function<bool()> act;
    bool result;
    std::vector<std::string> experiments;  // registry after the step
    std::vector<std::string> keys;         // every experiment key after the step
  };
  // The names are prefixes of one another on purpose. An operation that matched "A" without the
  // "::" separator would also hit AB, and "B" would hit B2.
  for (const char* name : {"A", "AB", "B", "B2"}) ASSERT_TRUE(project.AddExperiment(name));
  Put("A", "labels::1", 1);
  Put("A", "points::1", 1);
  Put("AB", "labels::1", 2);
  // B starts with keys numbered 9 that A lacks. They are absent after "copy A to B", which shows
  // that the copy replaces the target's keys instead of merging into them.
  Put("B", "labels::9", 3);
  Put("B", "points::9", 3);
  Put("B2", "labels::1", 4);

  // Expected keys are in byte order: "B2::" comes before "B::" because '2' sorts below ':', while
  // "A::" comes before "AB::" because ':' sorts below 'B'. The second step leaves the same key
  // list as the first, since only the value of B::labels::1 changes.
  const std::vector<Step> steps = {
      {"copy A to B",
       [&] { return project.CopyExperiment("A", "B"); },
       true,
       {"A", "AB", "B", "B2", "default"},
       {"A::labels::1", "A::points::1", "AB::labels::1", "B2::labels::1", "B::labels::1",
        "B::points::1"}},
      {"labels of AB onto B",
       [&] { return project.CopyAnnotations("labels::", "AB", "B"); },
       true,
       {"A", "AB", "B", "B2", "default"},
       {"A::labels::1", "A::points::1", "AB::labels::1", "B2::labels::1", "B::labels::1",
        "B::points::1"}},
      {"add C",
       [&] { return project.AddExperiment("C"); },
       true,
       {"A", "AB", "B", "B2", "C", "default"},
       {"A::labels::1", "A::points::1", "AB::labels::1", "B2::labels::1", "B::labels::1",
        "B::points::1"}},
      {"delete A",
       [&] { return project.DeleteExperiment("A"); },
       true,
       {"AB", "B", "B2", "C", "default"},
       {"AB::labels::1", "B2::labels::1", "B::labels::1", "B::points::1"}},
      {"select C",
       [&] { return project.SelectExperiment("C"); },
       true,
       {"AB", "B", "B2", "C", "default"},
       {"AB::labels::1", "B2::labels::1", "B::labels::1", "B::points::1"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.act(), step.result) << step.what;
    EXPECT_EQ(project.DB().GetDirectories(), step.experiments) << step.what;
    EXPECT_EQ(ExperimentKeys(), step.keys) << step.what;
  }
  // B's labels now hold AB's value; its points are A's.
  ASSERT_TRUE(project.SelectExperiment("B"));
  // The key lists cannot show which source a value came from, so the values are read here: 2 was
  // put in AB and 1 in A.
  EXPECT_EQ(project.DB().GetExperimentInt("labels::1", 0), 2);
  EXPECT_EQ(project.DB().GetExperimentInt("points::1", 0), 1);

  ASSERT_TRUE(project.SelectExperiment("C"));
  // Closing and reopening drops what the accessor held in memory, so the "C" read next must come
  // from the stored "currentExp".
  project.DB().Close();
  ASSERT_TRUE(MetaTest::Open(project.DB(), Folder(), MetaTest::ExistingProjectOptions()));
  EXPECT_EQ(project.GetCurrentExperiment(), "C");

  // An experiment never added: reported, failure value, "currentExp" kept.
  VelmoraTest::RecordingSink log;
  EXPECT_TRUE(project.GetCutplanes("never").empty());
  EXPECT_FALSE(project.SelectExperiment("never"));
  EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
  EXPECT_EQ(project.GetCurrentExperiment(), "C");
}

TEST_F(ExperimentTable, RefusedNamesDeleteAndCopyNothing) {
  ASSERT_TRUE(project.AddExperiment("A"));
  Put("A", "labels::1", 1);
  fs::create_directories(tmp / "sample_meshes" / "A");
  VelmoraTest::WriteFileBytes(tmp / "sample_meshes" / "A" / "m.obj", "mesh");
  VelmoraTest::WriteFileBytes(tmp / "keep.txt", "keep");
  // The snapshot is taken after the setup and covers the whole database, so even a changed
  // registry or current experiment key would show.
  const std::vector<std::string> before = Keys("");
  VelmoraTest::RecordingSink log;
  // Covers the empty name, the two dot names, a path separator, the "::" key separator and a name
  // of 256 characters. Each one is tried as target and as source, because either end could reach a
  // wrong key range or folder.
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
        std::string("a::b"), std::string("A::labels"), std::string(256, 'x')}) {
    EXPECT_FALSE(project.DeleteExperiment(name)) << name;
    EXPECT_FALSE(project.CopyExperiment("A", name)) << name;
    EXPECT_FALSE(project.CopyExperiment(name, "A")) << name;
    EXPECT_FALSE(project.CopyAnnotations("labels::", "A", name)) << name;
    EXPECT_FALSE(project.CopyAnnotations("labels::", name, "A")) << name;
    EXPECT_FALSE(project.AddExperiment(name)) << name;
  }
  EXPECT_EQ(Keys(""), before);
  EXPECT_TRUE(fs::exists(tmp / "sample_meshes" / "A" / "m.obj"));
  EXPECT_TRUE(fs::exists(tmp / "keep.txt"));
  // A refused name must not leave a new folder either, so the mesh folder may hold nothing but A.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(tmp / "sample_meshes"), {}),
              ElementsAre(tmp / "sample_meshes" / "A"));
  EXPECT_TRUE(log.Contains("refused the experiment name"));
}

TEST_F(ExperimentTable, CutPlanesAreThoseTheCutPlaneStoreWrote) {
  ASSERT_TRUE(project.AddExperiment("A"));
  ASSERT_TRUE(project.SetExperiment("A"));
  // The second plane is all zeros and is missing from the planes read back below; the other two
  // keep their order.
  const StoredCutPlanes stored =
      MakeStoredCutPlanes({{0, 0, 1, -10}, {0, 0, 0, 0}, {1, 0, 0, 3.5f}}, {1, 2, 4});
  ASSERT_TRUE(SaveStoredCutPlanes(project.DB(), stored));
  // Moves away from A so that GetCutplanes("A") has to switch experiments by itself. The later
  // call for "default" likewise has to leave A and find no planes.
  ASSERT_TRUE(project.SetExperiment("default"));
  EXPECT_THAT(project.GetCutplanes("A"),
              ElementsAre(glm::vec4(0, 0, 1, -10), glm::vec4(1, 0, 0, 3.5f)));
  EXPECT_THAT(project.GetCutplanes("default"), IsEmpty());
}

}  // namespace
