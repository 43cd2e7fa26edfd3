// Mesh metadata of the metadata layer over a real store and a real mesh
// folder: tags, colours, sizes, the operations handed to a mesh manager, the
// mesh archive (checked with unzip) and the move of meshes older projects
// kept in the store into files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "ProjectFileIO/ProjectMeta/MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "palette/Palette.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Four corners but just two faces, so the surface is open. It only has to be an OBJ that the
// importer accepts; no test here compares its geometry.
const char* const kMeshMetaTetrahedron = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n";

// Opens inherited members to the tests: the store accessor, so that keys can be written and read
// beside the public calls, and the mesh folder path, which can be changed in the middle of a test.
class MeshMetaProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "p"; }
  ProjectIO::DBAccessor& DB() { return dbAccessor; }
  // Sets the path alone and creates nothing on disk, so a test can name a folder that does not
  // exist. An empty path becomes an empty string, the case of a project without a mesh folder.
  void SetMeshFolder(const fs::path& folder) { pathToMeshes = folder.string(); }
};

class ProjectMeshMeta : public ::testing::Test {
 protected:
  // E is added before F, and tests that ask for the last directory rely on both being there. A
  // failed ASSERT ends the set-up, and gtest then skips the test body but still runs TearDown.
  void SetUp() override {
    ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::NewProjectOptions()));
    ASSERT_TRUE(project.AddExperiment("E"));
    ASSERT_TRUE(project.AddExperiment("F"));
    project.SetMeshFolder(tmp / "p_meshes");
    // The responder captures this fixture, so it must be taken out again before the fixture goes;
    // TearDown puts the previous one back. Answering Ok at once keeps a message box from waiting
    // for a user.
    previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          boxes.push_back(r.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override { SB::Platform::SetMessageBoxResponder(previous); }

  // Returns the full keys, experiment and "::" included, in the order the store iterates them. The
  // tests use it to show that a key is gone, which a typed read with a default value would not.
  std::vector<std::string> Keys(const std::string& prefix) {
    std::vector<std::string> keys;
    for (ProjectIO::DBIterator it(project.DB(), prefix.c_str()); it.IsValid(); it.Next())
      keys.push_back(it.GetKey());
    return keys;
  }
  std::string Raw(const std::string& key) {
    std::string bytes;
    project.DB().GetValue(key.c_str(), bytes);
    return bytes;
  }

  // Declared before the project because members are destroyed in reverse order: the store in the
  // project goes first, then the folder its files lie in.
  VelmoraTest::TempDir tmp;
  MeshMetaProject project;
  std::vector<std::string> boxes;
  SB::Platform::MessageBoxResponder previous;
};

}  // namespace

TEST_F(ProjectMeshMeta, TagsFollowTheVocabulary) {
  EXPECT_TRUE(project.CreateTag("E", "glia"));
  EXPECT_FALSE(project.CreateTag("E", "glia"));
  EXPECT_TRUE(project.CreateTag("E", "axon"));
  // Tags come back in the order they were created, not sorted: "glia" stays before "axon".
  EXPECT_THAT(project.GetTags("E"), ElementsAre("glia", "axon"));
  EXPECT_THAT(project.GetTags("F"), IsEmpty());

  EXPECT_FALSE(project.AddTagToMesh("E", "soma", "m1")) << "not in the vocabulary";
  EXPECT_THAT(Keys("E::meshSpecificTags::"), IsEmpty());
  EXPECT_TRUE(project.AddTagToMesh("E", "glia", "m1"));
  EXPECT_TRUE(project.AddTagToMesh("E", "glia", "m1")) << "already there: stored unchanged";
  EXPECT_THAT(project.GetMeshTags("E", "m1"), ElementsAre("glia"));

  ASSERT_TRUE(project.SetTagOpacity("E", "glia", 0.25f));
  // Opacities are kept apart from the vocabulary. The refused DeleteTag below must leave this
  // value at 0.5, while deleting a tag that is in the vocabulary, "glia", takes its opacity key
  // with it.
  ASSERT_TRUE(project.SetTagOpacity("E", "soma", 0.5f));  // outside the vocabulary too
  EXPECT_FALSE(project.DeleteTag("E", "soma"));
  EXPECT_EQ(project.DB().GetExperimentValue("tagOpacities::soma", 0.0f), 0.5f);
  EXPECT_TRUE(project.DeleteTag("E", "glia"));
  EXPECT_THAT(project.GetTags("E"), ElementsAre("axon"));
  EXPECT_THAT(Keys("E::tagOpacities::glia"), IsEmpty());
  EXPECT_THAT(project.GetMeshTags("E", "m1"), ElementsAre("glia")) << "meshes keep the tag";
  // "glia" has left the vocabulary by now, so removing a tag from a mesh must not ask the
  // vocabulary as adding does. The second removal finds nothing and returns false.
  EXPECT_TRUE(project.RemoveTagFromMesh("E", "glia", "m1"));
  EXPECT_FALSE(project.RemoveTagFromMesh("E", "glia", "m1"));
  EXPECT_THAT(project.GetMeshTags("E", "m1"), IsEmpty());
}

TEST_F(ProjectMeshMeta, ColoursDropTheTopByteAndReadBackOpaque) {
  ASSERT_TRUE(project.SetMeshColor("E", "m1", 0x12345678));
  // The default of -1 lies outside a colour's byte range, so a missing key cannot pass for a
  // stored colour. Of 0x12345678 the 0x12 is dropped and 52, 86 and 120 are kept as floats.
  EXPECT_EQ(project.DB().GetExperimentValue("meshColors::m1", glm::vec3(-1.0f)),
            glm::vec3(0x34, 0x56, 0x78));
  EXPECT_EQ(project.GetMeshColors("E"),
            (std::map<std::string, int>{{"m1", static_cast<int>(0xFF345678u)}}));
  // With the top byte 0xFF the sign bit of the int is set: 0xFF345678 reads as -13347208. Code
  // that takes these colours must not treat a negative number as "no colour".
  EXPECT_LT(project.GetMeshColors("E").at("m1"), 0);
  EXPECT_THAT(project.GetMeshColors("F"), IsEmpty());
}

TEST_F(ProjectMeshMeta, RandomColoursRunThroughThePaletteInKeyOrder) {
  ASSERT_TRUE(project.DB().SetExperiment("E"));
  std::vector<std::string> names;
  // The two-digit padding makes key order equal number order; without it "m10" would sort before
  // "m2" and the palette check below would compare the wrong meshes.
  for (int i = 0; i < 25; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "m%02d", i);
    names.push_back(name);
    ASSERT_TRUE(project.DB().PutExperimentValue(("meshMeta::" + names.back()).c_str(),
                                                glm::ivec2(10 + i, 20 + i)));
  }
  ASSERT_TRUE(project.DB().PutExperimentValue("meshMeta::a:b", glm::ivec2(3, 1)));
  ASSERT_TRUE(project.RandomizeMeshColors("E"));
  const auto colour = [&](const std::string& name) {
    return project.DB().GetExperimentValue(("meshColors::" + name).c_str(), glm::vec3(-1.0f));
  };
  // "a:b" sorts first: the palette entry after it goes to m00, and so on.
  int start = -1;
  // The palette position of the first mesh is not known beforehand, so it is found by comparing
  // colours. If it is 5, m00 must have entry 6 and m24 entry 30, which is entry 6 again in a
  // palette of 24.
  for (int s = 0; s < 24; ++s)
    if (GetVec3Color(s) == colour("a:b")) start = s;
  ASSERT_GE(start, 0) << "a:b has a palette colour under its own name";
  for (int i = 0; i < 25; ++i) EXPECT_EQ(colour(names[i]), GetVec3Color(start + 1 + i)) << i;
  EXPECT_EQ(colour(names[0]), colour(names[24])) << "25 meshes wrap the palette";

  const auto sizes = project.GetMeshNamesAndSizes("E");
  // The 25 numbered meshes and "a:b". The sizes are the stored pair as it was put: m07 has 10 + 7
  // and 20 + 7.
  EXPECT_EQ(sizes.size(), 26u);
  EXPECT_EQ(sizes.at("b"), (std::pair<int, int>{3, 1})) << "a mesh named a:b reports b";
  EXPECT_EQ(sizes.at("m07"), (std::pair<int, int>{17, 27}));
  EXPECT_TRUE(project.RandomizeMeshColors("F")) << "no meshes";
}

TEST_F(ProjectMeshMeta, DeletingAndRenamingGoThroughTheMeshManager) {
  VelmoraTest::WriteFileBytes(tmp / "a.obj", kMeshMetaTetrahedron);
  ASSERT_TRUE(project.ImportMeshOBJsSync("E", {(tmp / "a.obj").string()}));
  const fs::path folder = tmp / "p_meshes" / "E";
  ASSERT_TRUE(fs::exists(folder / "a.obj"));
  EXPECT_EQ(project.GetMeshNamesAndSizes("E").size(), 1u);
  // The mesh name is the file name, extension included, so renaming "a.obj" to "cell" leaves a
  // file without an extension.
  ASSERT_TRUE(project.RenameMesh("E", "a.obj", "cell"));
  EXPECT_TRUE(fs::exists(folder / "cell"));
  EXPECT_FALSE(fs::exists(folder / "a.obj"));
  // The new name would lead from p_meshes/E up to p_meshes/outside. It is refused as a whole, and
  // "cell" must still be there for the delete that follows.
  EXPECT_FALSE(project.RenameMesh("E", "cell", "../outside"));
  EXPECT_FALSE(fs::exists(tmp / "p_meshes" / "outside"));
  ASSERT_TRUE(project.DeleteMeshByName("E", "cell"));
  EXPECT_FALSE(fs::exists(folder / "cell"));
  EXPECT_THAT(Keys("E::meshMeta::"), IsEmpty());
  // An experiment that does not exist is a failure, but one that exists and has no meshes left is
  // not.
  EXPECT_FALSE(project.DeleteAllMeshes("nowhere"));
  EXPECT_TRUE(project.DeleteAllMeshes("E"));
}

TEST_F(ProjectMeshMeta, TheMeshArchiveHoldsEveryExperimentFolder) {
  for (const char* folderName : {"p_meshes", "p.v2_meshes"}) {
    SCOPED_TRACE(folderName);
    const fs::path meshes = tmp / folderName;
    fs::create_directories(meshes / "E");
    fs::create_directories(meshes / "F");
    VelmoraTest::WriteFileBytes(meshes / "E" / "a.obj", kMeshMetaTetrahedron);
    VelmoraTest::WriteFileBytes(meshes / "F" / "b", "geometry bytes");
    project.SetMeshFolder(meshes);
    // Both folder names must give the same p.meshz, so the archive of the first round is removed;
    // otherwise the second round could pass on the old file.
    fs::remove(tmp / "p.meshz");
    ASSERT_TRUE(project.ZipMeshes());
    ASSERT_TRUE(fs::exists(tmp / "p.meshz"));
    const VelmoraTest::CommandResult list =
        VelmoraTest::RunCommand("unzip -l '" + (tmp / "p.meshz").string() + "' 2>&1");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("E/a.obj"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("F/b"), std::string::npos) << list.output;
    // Listing shows just the names; -t also unpacks each entry and compares its checksum.
    const VelmoraTest::CommandResult test =
        VelmoraTest::RunCommand("unzip -t '" + (tmp / "p.meshz").string() + "' 2>&1");
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
    EXPECT_FALSE(fs::exists(tmp / "p.meshz.part"));
  }
  // No mesh folder: false, and no archive at all.
  fs::remove(tmp / "p.meshz");
  project.SetMeshFolder(tmp / "q_meshes");
  EXPECT_FALSE(project.ZipMeshes());
  EXPECT_FALSE(fs::exists(tmp / "q.meshz"));
  EXPECT_FALSE(fs::exists(tmp / "q.meshz.part"));
}

namespace {

// The bytes are placeholders, since the move is checked by comparing bytes and file names. The
// byte counts agree with the two arrays, and callers vary the stride and the index width; -1 is
// the width given to the mesh called "empty".
MeshGeometryRecord MeshMetaGeometry(int stride, int bytesPerIndex) {
  MeshGeometryRecord record;
  record.m_vertexData = {'v', 'e', 'r', 't'};
  record.m_vertexByteCount = 4;
  record.m_vertexStride = stride;
  record.m_indexData = {'i', 'n'};
  record.m_indexByteCount = 2;
  record.m_bytesPerIndex = bytesPerIndex;
  record.m_boxMax = glm::vec3(1.0f);
  return record;
}

MeshMaterialRecord MeshMetaMaterial() {
  MeshMaterialRecord material;
  material.m_size = glm::ivec3(1, 1, 1);
  material.m_rawSize = 4;
  material.m_textureBlob = {1, 2, 3, 4};
  return material;
}

}  // namespace

TEST_F(ProjectMeshMeta, StoredMeshesMoveIntoFilesAndTheirKeysGo) {
  auto& db = project.DB();
  ASSERT_TRUE(db.SetExperiment("E"));
  ASSERT_TRUE(db.PutExperimentValue("meshes::plain", MeshMetaGeometry(3, 2)));
  ASSERT_TRUE(db.PutExperimentValue("meshes::tex", MeshMetaGeometry(8, 4)));
  ASSERT_TRUE(db.PutExperimentValue("meshMaterials::tex", MeshMetaMaterial()));
  ASSERT_TRUE(db.PutExperimentValue("meshes::cell.v2", MeshMetaGeometry(8, 4)));
  ASSERT_TRUE(db.PutExperimentValue("meshMaterials::cell.v2", MeshMetaMaterial()));
  ASSERT_TRUE(db.PutExperimentValue("meshes::empty", MeshMetaGeometry(3, -1)));
  ASSERT_TRUE(db.PutExperimentValue("meshes::..", MeshMetaGeometry(3, 2)));
  ASSERT_TRUE(db.SetExperiment("F"));
  ASSERT_TRUE(db.PutExperimentValue("meshes::other", MeshMetaGeometry(3, 2)));
  // Read before the move, which deletes the keys. The files written later must hold these same
  // bytes, so a record is moved and not encoded anew.
  const std::string plainBytes = Raw("E::meshes::plain");
  const std::string materialBytes = Raw("E::meshMaterials::tex");

  // ".." cannot name a file: it stays in the store, and the move says so.
  EXPECT_FALSE(project.MoveMeshesToNewLocation());
  const fs::path e = tmp / "p_meshes" / "E";
  EXPECT_EQ(VelmoraTest::ReadFileBytes(e / "plain"), plainBytes);
  EXPECT_TRUE(fs::exists(e / "tex"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(e / "tex.mtl"), materialBytes);
  // Named as the mesh code finds it: a dotted name keeps its own material.
  EXPECT_TRUE(fs::exists(e / "cell.v2.mtl"));
  EXPECT_FALSE(fs::exists(e / "cell.mtl"));
  EXPECT_TRUE(fs::exists(tmp / "p_meshes" / "F" / "other"));
  EXPECT_FALSE(fs::exists(e / "empty"));
  // Two records stay: the one whose name cannot be a file, and "empty", which gets no file either.
  // The first sorts ahead because '.' comes before 'e'.
  EXPECT_THAT(Keys("E::meshes::"), ElementsAre("E::meshes::..", "E::meshes::empty"));
  EXPECT_THAT(Keys("E::meshMaterials::"), IsEmpty());
  EXPECT_THAT(Keys("F::meshes::"), IsEmpty());
  EXPECT_EQ(db.GetCurrentExperiment(), db.GetDirectories().back())
      << "the last experiment stays current";
  // The test with position 0 matches a prefix: no file whose name begins with ".partial" may be
  // left beside the finished ones.
  for (const auto& entry : fs::directory_iterator(e))
    EXPECT_EQ(entry.path().filename().string().rfind(".partial", 0), std::string::npos);

  // Without a mesh folder nothing is moved.
  project.SetMeshFolder({});
  EXPECT_FALSE(project.MoveMeshesToNewLocation());
  EXPECT_EQ(Keys("E::meshes::").size(), 2u);
}

TEST_F(ProjectMeshMeta, AProjectWithoutStoredMeshesCreatesNothing) {
  // Having nothing to move counts as success, and the mesh folder is not created for it. The
  // current experiment still ends on the last directory, as after a real move.
  EXPECT_TRUE(project.MoveMeshesToNewLocation());
  EXPECT_FALSE(fs::exists(tmp / "p_meshes"));
  const std::string last = project.DB().GetDirectories().back();
  EXPECT_EQ(project.DB().GetCurrentExperiment(), last);
  EXPECT_EQ(project.GetCurrentExperiment(), last);
}
