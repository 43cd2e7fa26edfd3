// The mesh manager's records and side files against a real LevelDB store and
// real files: delete, delete-all and rename of meshes saved by the surface
// mesh's own store, refusals (signed projects, unusable or taken names, an
// experiment folder that leads out of the mesh folder), the tag-opacity
// rule, colours, the mesh-only fix-up and the settings a short-lived manager
// leaves alone.
#include <gtest/gtest.h>

#include <leveldb/options.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::DBAccessor;

// A file that cannot be opened gives an empty string, not a failure, so a comparison of two reads
// proves something only when one side is known to hold bytes.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. An ofstream makes no parent folders and nothing here checks the
// stream, so the folder must exist before the call.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A small tetrahedron with stride 4.
std::shared_ptr<SurfaceMesh> Tetrahedron(const std::string& name) {
  // The name is the only thing that differs between two of these meshes, so tests can build
  // another one of the same name to ask the manager about it.
  auto mesh = std::make_shared<SurfaceMesh>(name);
  std::vector<float> v;
  const glm::vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const glm::vec3& q : p) {
    v.insert(v.end(), {q.x, q.y, q.z});
    // The fourth float of a vertex carries four signed bytes, here a normal along +z with 127 as
    // full length. memcpy keeps their bit pattern; a numeric conversion to float would change it.
    const int8_t normal[4] = {0, 0, 127, 0};
    float slot;
    std::memcpy(&slot, normal, 4);
    v.push_back(slot);
  }
  mesh->SetVertexData(std::move(v), 4);
  // Four faces of three corners give 12 indices over 4 vertices, the counts the rename test
  // expects after loading the moved file.
  mesh->SetIndices16({0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3});
  mesh->SetBoundingBox(glm::vec3(0.0f), glm::vec3(1.0f));
  return mesh;
}

// m_rawSize has to stay equal to the length of m_textureBlob, six bytes here. Tests compare the
// encoded form of this record byte for byte, so it must come out the same on each call.
MeshMaterialRecord RawMaterial() {
  MeshMaterialRecord material;
  material.m_pixelFormat = 3;
  material.m_size = glm::ivec3(2, 1, 1);
  material.m_compressedSize = -1;
  material.m_rawSize = 6;
  material.m_textureBlob = {1, 2, 3, 4, 5, 6};
  material.m_colors = {glm::vec3(0.5f, 0.25f, 1.0f)};
  return material;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty store and its
// own temporary folder. The store is opened before the manager is given it, and the manager gets
// it as an unsigned project. Tests then seed meshes through the store and the file system, act
// through the manager, and look at raw records and files instead of asking the manager what it
// did.
class MeshRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    leveldb::Options options;
    options.create_if_missing = true;
    db.SetDBPath((tmp / "db").string());
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
    meshes = tmp / "project_meshes";
    folder = meshes / "default";
    manager.InjectDB(db, meshes, false);
  }

  // A mesh as a save leaves it (side file, box, meta, colour and, unless
  // identity, transform), with tags, a material side file and the old
  // store-held copies of geometry and material.
  void Seed(const std::string& name, const glm::vec3& colour, const glm::mat4& transform) {
    auto mesh = Tetrahedron(name);
    // Save takes the transform from the mesh, so it has to be set first. With the identity no
    // transform record appears and the mesh ends up with six records instead of seven.
    mesh->SetTransform(transform);
    std::string error;
    // A failing ASSERT leaves only Seed, not the test that called it, which then goes on with a
    // half-seeded mesh.
    ASSERT_TRUE(mesh->Save(db, meshes, colour, glm::mat4(1.0f), &error)) << error;
    ASSERT_TRUE(db.PutExperimentValue(("meshSpecificTags::" + name).c_str(),
                                      std::vector<std::string>{"cell", "nucleus"}));
    // This comes after Save because the experiment folder must exist by then; WriteBytes would not
    // make it.
    WriteBytes(folder / (name + ".mtl"), ProjectIO::Detail::EncodeValue(RawMaterial()));
    // The text "old" is deliberately different from the side file's bytes, so a rename that took
    // geometry from the store instead of the file would show up in the comparison.
    ASSERT_TRUE(db.PutExperimentValue(("meshes::" + name).c_str(), std::string("old")));
    ASSERT_TRUE(db.PutExperimentValue(("meshMaterials::" + name).c_str(), RawMaterial()));
  }

  // Looks under the experiment's key scope and reports presence itself, so a record with an empty
  // value still counts as there.
  bool Has(const std::string& key) {
    std::string value;
    const ProjectIO::ComposedKey k = db.ScopedKey(key.c_str());
    return db.ReadExisting(k.View(), value);
  }
  // Drops the found flag, so an absent record and an empty one can look alike here; Has tells them
  // apart.
  std::string Raw(const std::string& key) {
    std::string value;
    const ProjectIO::ComposedKey k = db.ScopedKey(key.c_str());
    db.ReadExisting(k.View(), value);
    return value;
  }
  // Every record key of one mesh that is present.
  std::vector<std::string> KeysOf(const std::string& name) {
    // The result follows the order of the prefix list, which lets a test compare it with a literal
    // vector. Each prefix ends in "::", so experiment-wide records such as "meshTags" or the mesh
    // set's own "meshTransform" are not counted.
    std::vector<std::string> present;
    for (const char* prefix : {"meshes::", "meshBoundingBoxes::", "meshMeta::", "meshColors::",
                               "meshSpecificTags::", "meshMaterials::", "meshTransform::"}) {
      if (Has(prefix + name)) present.push_back(prefix);
    }
    return present;
  }

  // Members are destroyed in reverse order: the manager goes first, then the store, and last the
  // temporary folder that holds the store's files. Moving tmp below db would remove the folder
  // under an open store.
  VelmoraTest::TempDir tmp;
  DBAccessor db;
  fs::path meshes, folder;
  MeshManager manager;
};

// "a.obj" has a translation and so all seven records, while "c.obj" is the control that must come
// through untouched. The count of seven is asserted before the delete, since an empty list
// afterwards would prove little if the seeding had left records out.
TEST_F(MeshRecords, DeleteRemovesOneMeshAndKeepsTagsAndOtherMeshes) {
  Seed("a.obj", glm::vec3(10, 20, 30), glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
  Seed("c.obj", glm::vec3(1, 2, 3), glm::mat4(1.0f));
  ASSERT_TRUE(db.PutExperimentValue("meshTags", std::vector<std::string>{"cell"}));
  ASSERT_TRUE(db.PutExperimentValue("tagOpacities::cell", 0.5f));
  ASSERT_EQ(KeysOf("a.obj").size(), 7u);

  EXPECT_TRUE(manager.DeleteMesh("a.obj"));
  EXPECT_TRUE(KeysOf("a.obj").empty());
  EXPECT_FALSE(fs::exists(folder / "a.obj"));
  EXPECT_FALSE(fs::exists(folder / "a.obj.mtl"));
  // The tag list and tag opacities belong to the experiment, not to one mesh, so they stay
  // although the deleted mesh carried the tag "cell".
  EXPECT_TRUE(Has("meshTags"));
  EXPECT_TRUE(Has("tagOpacities::cell"));
  EXPECT_EQ(KeysOf("c.obj").size(), 6u);  // identity: no transform record
  EXPECT_TRUE(fs::exists(folder / "c.obj"));
  EXPECT_TRUE(fs::exists(folder / "c.obj.mtl"));

  // An empty name changes nothing; missing side files still lose their keys.
  EXPECT_FALSE(manager.DeleteMesh(""));
  EXPECT_EQ(KeysOf("c.obj").size(), 6u);
  fs::remove(folder / "c.obj");
  fs::remove(folder / "c.obj.mtl");
  EXPECT_TRUE(manager.DeleteMesh("c.obj"));
  EXPECT_TRUE(KeysOf("c.obj").empty());
}

// Two kinds of transform survive: the mesh set's own and the one stored for "a.obj". "b" was saved
// with the identity, so it has no transform record to leave behind and its key list is empty.
TEST_F(MeshRecords, DeleteAllKeepsTheTransformsTagListAndOpacities) {
  Seed("a.obj", glm::vec3(10, 20, 30), glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
  Seed("b", glm::vec3(1, 2, 3), glm::mat4(1.0f));
  ASSERT_TRUE(manager.SetMeshSetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f))));
  ASSERT_TRUE(db.PutExperimentValue("meshTags", std::vector<std::string>{"cell"}));
  ASSERT_TRUE(db.PutExperimentValue("tagOpacities::cell", 0.5f));
  // Another experiment's meshes are not touched.
  ASSERT_TRUE(db.PutValue("other::meshMeta::a.obj", "12345678"));
  // The other experiment has no folder yet, and WriteBytes needs one.
  fs::create_directories(meshes / "other");
  WriteBytes(meshes / "other" / "a.obj", "x");

  EXPECT_TRUE(manager.DeleteAllMeshes());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(KeysOf("a.obj"), std::vector<std::string>{"meshTransform::"});
  EXPECT_TRUE(KeysOf("b").empty());
  // The fallback passed here is the identity, unlike the expected scale of 2, so a lost record
  // fails the check instead of passing by default. The opacity below works the same way, with
  // fallback 1 against 0.5.
  EXPECT_EQ(db.GetExperimentValue<glm::mat4>("meshTransform", glm::mat4(1.0f)),
            glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  EXPECT_TRUE(Has("meshTags"));
  EXPECT_FLOAT_EQ(db.GetExperimentValue<float>("tagOpacities::cell", 1.0f), 0.5f);
  std::string value;
  EXPECT_TRUE(db.GetValue("other::meshMeta::a.obj", value));
  EXPECT_TRUE(fs::exists(meshes / "other" / "a.obj"));
}

// Both cases rename "a.obj" to "b.obj" in the same store. The bytes of files and records are read
// before the rename and compared after it, so a record that was decoded and written back
// differently would fail.
TEST_F(MeshRecords, RenameMovesSideFilesAndRecords) {
  struct Case {
    const char* what;
    glm::vec3 colour;
    glm::mat4 transform;
  };
  const Case cases[] = {
      {"identity and black are not written", glm::vec3(0.0f), glm::mat4(1.0f)},
      {"transform and colour move", glm::vec3(200, 100, 50),
       glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6)), 0.5f, glm::vec3(0, 1, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seed("a.obj", c.colour, c.transform);
    const std::string geometry = FileBytes(folder / "a.obj");
    const std::string material = FileBytes(folder / "a.obj.mtl");
    const std::string meta = Raw("meshMeta::a.obj");
    const std::string box = Raw("meshBoundingBoxes::a.obj");
    const std::string tags = Raw("meshSpecificTags::a.obj");

    ASSERT_TRUE(manager.RenameMesh("a.obj", "b.obj"));
    EXPECT_TRUE(KeysOf("a.obj").empty());
    EXPECT_FALSE(fs::exists(folder / "a.obj"));
    EXPECT_FALSE(fs::exists(folder / "a.obj.mtl"));
    EXPECT_EQ(FileBytes(folder / "b.obj"), geometry);
    EXPECT_EQ(FileBytes(folder / "b.obj.mtl"), material);
    EXPECT_EQ(Raw("meshMeta::b.obj"), meta);
    EXPECT_EQ(Raw("meshBoundingBoxes::b.obj"), box);
    EXPECT_EQ(Raw("meshSpecificTags::b.obj"), tags);
    // One flag stands for two conditions, because the case with the identity transform is also the
    // one with the black colour. A case that mixes them, such as identity with red, would need
    // separate flags for the transform and colour records.
    const bool identity = c.transform == glm::mat4(1.0f);
    EXPECT_EQ(Has("meshTransform::b.obj"), !identity);
    EXPECT_EQ(Has("meshColors::b.obj"), !identity);
    if (!identity) {
      EXPECT_EQ(db.GetExperimentValue<glm::mat4>("meshTransform::b.obj", glm::mat4(1.0f)),
                c.transform);
      EXPECT_EQ(db.GetExperimentValue<glm::vec3>("meshColors::b.obj", glm::vec3(0.0f)), c.colour);
    }
    // The moved side file is still a mesh that loads.
    SurfaceMesh loaded("b.obj");
    std::string error;
    const bool cancelled = false;
    EXPECT_TRUE(loaded.LoadGeometryFile(folder / "b.obj", cancelled, &error)) << error;
    EXPECT_EQ(loaded.GetVertexCount(), 4);
    EXPECT_EQ(loaded.GetIndexCount(), 12);
    // Frees the name for the next case, whose rename would otherwise be refused because "b.obj" is
    // taken.
    ASSERT_TRUE(manager.DeleteMesh("b.obj"));
  }
}

TEST_F(MeshRecords, RenameFromStoreHeldRecordsWritesSideFiles) {
  // An older project: geometry and material only in the store.
  auto mesh = Tetrahedron("old");
  // Saving first yields valid geometry bytes. They are then moved into the store record and the
  // file is removed, which leaves RenameMesh only the store to read from; the new side file must
  // hold the same bytes.
  std::string error;
  ASSERT_TRUE(mesh->Save(db, meshes, glm::vec3(1, 1, 1), glm::mat4(1.0f), &error)) << error;
  const std::string geometry = FileBytes(folder / "old");
  fs::remove(folder / "old");
  ASSERT_TRUE(db.PutValue(db.ScopedKey("meshes::old").c_str(), geometry));
  ASSERT_TRUE(db.PutExperimentValue("meshMaterials::old", RawMaterial()));

  ASSERT_TRUE(manager.RenameMesh("old", "new.obj"));
  EXPECT_EQ(FileBytes(folder / "new.obj"), geometry);
  EXPECT_EQ(FileBytes(folder / "new.obj.mtl"), ProjectIO::Detail::EncodeValue(RawMaterial()));
  EXPECT_TRUE(KeysOf("old").empty());
}

// Meshes "cell.v1" and "cell.v2" once shared one material file "cell.mtl",
// so deleting one took the other's material. Each now has its own; an older
// project's file named with the extension replaced is still found, unless a
// mesh of that shorter name exists, whose own material it then is.
TEST_F(MeshRecords, DottedNamesKeepTheirOwnMaterialAndOlderFilesAreStillFound) {
  // The two names differ only after the last dot. Replacing the extension gives "cell.mtl" for
  // both, while appending gives "cell.v1.mtl" and "cell.v2.mtl".
  Seed("cell.v1", glm::vec3(1, 2, 3), glm::mat4(1.0f));
  Seed("cell.v2", glm::vec3(4, 5, 6), glm::mat4(1.0f));
  const std::string material = FileBytes(folder / "cell.v2.mtl");
  // Without this check the comparison after the delete would also hold if the file had never
  // existed, since both reads would give an empty string.
  ASSERT_FALSE(material.empty());
  EXPECT_TRUE(manager.DeleteMesh("cell.v1"));
  EXPECT_FALSE(fs::exists(folder / "cell.v1.mtl"));
  EXPECT_EQ(FileBytes(folder / "cell.v2.mtl"), material);
  EXPECT_FALSE(fs::exists(folder / "cell.mtl"));

  // Unlike Seed this writes no material and no tags, so the only material files for these names
  // are the ones the test places by hand. ASSERT needs a function returning void, which this
  // lambda is.
  auto save = [&](const std::string& name) {
    std::string error;
    ASSERT_TRUE(Tetrahedron(name)->Save(db, meshes, glm::vec3(1), glm::mat4(1.0f), &error))
        << error;
  };
  // An older project's material of "nucleus.obj", beside it as "nucleus.mtl".
  save("nucleus.obj");
  // No mesh is called "nucleus", so the file found by replacing ".obj" counts as this mesh's
  // material. The rename carries it to the appended form, "n2.obj.mtl", and removes the older
  // file.
  WriteBytes(folder / "nucleus.mtl", "older material");
  ASSERT_TRUE(manager.RenameMesh("nucleus.obj", "n2.obj"));
  EXPECT_EQ(FileBytes(folder / "n2.obj.mtl"), "older material");
  EXPECT_FALSE(fs::exists(folder / "nucleus.mtl"));

  // "vessel.mtl" is the mesh "vessel"'s own: "vessel.obj" neither takes nor
  // deletes it.
  save("vessel");
  // "vessel.mtl" is reached two ways: by appending to "vessel" and by replacing the extension of
  // "vessel.obj". The existing mesh "vessel" decides who owns it.
  WriteBytes(folder / "vessel.mtl", "vessel's material");
  save("vessel.obj");
  ASSERT_TRUE(manager.RenameMesh("vessel.obj", "v3.obj"));
  EXPECT_FALSE(fs::exists(folder / "v3.obj.mtl"));
  EXPECT_TRUE(manager.DeleteMesh("v3.obj"));
  EXPECT_EQ(FileBytes(folder / "vessel.mtl"), "vessel's material");
}

TEST_F(MeshRecords, RefusedRenamesAndDeletesChangeNothing) {
  Seed("a.obj", glm::vec3(10, 20, 30), glm::mat4(1.0f));
  Seed("b.obj", glm::vec3(1, 2, 3), glm::mat4(1.0f));
  // Both meshes are recorded, as a refused rename onto a taken name must spare the target as well
  // as the source.
  const std::string a = FileBytes(folder / "a.obj");
  const std::string b = FileBytes(folder / "b.obj");
  // A material file the new name would read (an older project's "d.mtl",
  // with no mesh "d") counts as taken too.
  WriteBytes(folder / "d.mtl", "earlier material");
  struct Case {
    const char* from;
    const char* to;
  };
  // In order: a taken mesh name, a name whose older material file exists, both kinds of slash, a
  // parent folder, an empty name, a path as the source, and a control character.
  const Case renames[] = {{"a.obj", "b.obj"}, {"a.obj", "d.obj"}, {"a.obj", "x/y"},
                          {"a.obj", "x\\y"},  {"a.obj", ".."},    {"a.obj", ""},
                          {"../a.obj", "c"},  {"a.obj", "c\n"}};
  for (const Case& c : renames) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_FALSE(manager.RenameMesh(c.from, c.to));
    EXPECT_EQ(FileBytes(folder / "a.obj"), a);
    EXPECT_EQ(FileBytes(folder / "b.obj"), b);
    EXPECT_EQ(KeysOf("a.obj").size(), 6u);
    EXPECT_EQ(KeysOf("b.obj").size(), 6u);
    EXPECT_EQ(FileBytes(folder / "d.mtl"), "earlier material");
  }
  // These are refused, not normalised: "x/../a.obj" would otherwise come down to the existing
  // "a.obj". Joining "/a.obj" to a folder with std::filesystem drops the folder and leaves an
  // absolute path.
  for (const char* name : {"x/../a.obj", "..", "/a.obj", "a\\..\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(manager.DeleteMesh(name));
    EXPECT_TRUE(fs::exists(folder / "a.obj"));
  }
}

TEST_F(MeshRecords, NothingOutsideTheMeshFolderIsDeleted) {
  Seed("a.obj", glm::vec3(10, 20, 30), glm::mat4(1.0f));
  // A stored experiment name of ".." would make the project's own folder
  // the experiment folder.
  WriteBytes(tmp / "precious", "keep");
  // With this name the experiment folder would be project_meshes/.., which is the temporary folder
  // itself, holding "precious", the store and all meshes. DeleteAllMeshes removes a whole folder,
  // so it has to refuse before touching anything.
  ASSERT_TRUE(db.Put("currentExp", std::string("..")));
  EXPECT_FALSE(manager.DeleteAllMeshes());
  EXPECT_FALSE(manager.DeleteMesh("a.obj"));
  EXPECT_FALSE(manager.RenameMesh("a.obj", "b.obj"));
  EXPECT_TRUE(fs::exists(tmp / "precious"));
  EXPECT_TRUE(fs::exists(folder / "a.obj"));
  EXPECT_EQ(KeysOf("a.obj").size(), 6u);

  // An experiment folder that is a link out of the mesh folder.
  fs::create_directories(tmp / "elsewhere");
  WriteBytes(tmp / "elsewhere" / "a.obj", "not a mesh of this project");
  // Here the experiment name is an ordinary one and only the file system leads elsewhere, so
  // checking the name's text is not enough. The target holds an "a.obj" so that a delete through
  // the link would have something to remove.
  fs::create_directory_symlink(tmp / "elsewhere", meshes / "linked");
  ASSERT_TRUE(db.Put("currentExp", std::string("linked")));
  EXPECT_FALSE(manager.DeleteMesh("a.obj"));
  EXPECT_FALSE(manager.DeleteAllMeshes());
  EXPECT_EQ(FileBytes(tmp / "elsewhere" / "a.obj"), "not a mesh of this project");
}

TEST_F(MeshRecords, SignedProjectsRefuseChanges) {
  Seed("a.obj", glm::vec3(10, 20, 30), glm::mat4(1.0f));
  std::vector<std::string> boxes;
  // The responder captures boxes by reference, so the previous one is put back before boxes goes
  // out of scope, and ahead of the ASSERT that could end the test early.
  auto previous =
      SB::Platform::SetMessageBoxResponder([&](const SB::Platform::MessageBoxRequest& request) {
        boxes.push_back(request.text);
        return SB::Platform::MessageBoxResult::Ok;
      });
  MeshManager signedManager;
  signedManager.InjectDB(db, meshes, true);
  EXPECT_FALSE(signedManager.DeleteMesh("a.obj"));
  EXPECT_FALSE(signedManager.DeleteAllMeshes());
  EXPECT_FALSE(signedManager.RenameMesh("a.obj", "b.obj"));
  SB::Platform::SetMessageBoxResponder(previous);
  // Three refusals give one box: both deletes refuse silently and only the rename tells the user.
  // The ASSERT also guards the access to boxes[0].
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Cannot rename surfaces in a signed project"), std::string::npos);
  EXPECT_EQ(KeysOf("a.obj").size(), 6u);
  EXPECT_TRUE(fs::exists(folder / "a.obj"));
  EXPECT_TRUE(fs::exists(folder / "a.obj.mtl"));
  // Transforms are written even on a signed project.
  EXPECT_TRUE(
      signedManager.SetMeshTransform(glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)), "a.obj"));
  // The mesh was seeded with the identity and had no transform record, so finding one now shows
  // that the signed manager wrote it.
  EXPECT_TRUE(Has("meshTransform::a.obj"));
}

// The global opacity takes part as if it were one more tag. With the highest rule the result is
// the largest value, capped at 1: global 0.5 with tags 0.3 and 0.7 gives 0.7, and global 1.5 gives
// 1. With the lowest rule it is the smallest: global 0.5 gives 0.3, and global 0.1 gives 0.1.
TEST_F(MeshRecords, TagOpacityRule) {
  auto mesh = Tetrahedron("m");
  mesh->SetTags({std::make_shared<std::string>("low"), std::make_shared<std::string>("high")});
  // The last argument decides whether the opacity is also written to the store; the end of the
  // test checks that only "low" has a record.
  manager.SetTagOpacity("low", 0.3f, true);
  manager.SetTagOpacity("high", 0.7f, false);
  struct Case {
    float global;
    bool highest;
    float expected;
  };
  const Case cases[] = {{1.0f, true, 1.0f},  {1.0f, false, 0.3f}, {0.5f, true, 0.7f},
                        {0.5f, false, 0.3f}, {1.5f, true, 1.0f},  {0.1f, false, 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.global << (c.highest ? " highest" : " lowest"));
    ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", c.highest);
    manager.SetSurfaceGlobalOpacity(c.global);
    EXPECT_FLOAT_EQ(manager.GetMeshOpacity(mesh), c.expected);
    EXPECT_EQ(manager.GetUseHighestTagOpacity(), c.highest);
  }
  // Without tags: the global opacity, at most 1.
  auto plain = Tetrahedron("plain");
  manager.SetSurfaceGlobalOpacity(1.5f);
  EXPECT_FLOAT_EQ(manager.GetMeshOpacity(plain), 1.0f);
  manager.SetSurfaceGlobalOpacity(0.4f);
  EXPECT_FLOAT_EQ(manager.GetMeshOpacity(plain), 0.4f);
  // A tag the list does not name joins it with 1.
  mesh->SetTags({std::make_shared<std::string>("unlisted")});
  // The last case of the table left the lowest rule on, so the result is the smaller of global 0.4
  // and the new tag's 1. Under the highest rule it would be 1.
  EXPECT_FLOAT_EQ(manager.GetMeshOpacity(mesh), 0.4f);
  EXPECT_FLOAT_EQ(manager.GetTagOpacities().at("unlisted"), 1.0f);
  // Only the stored tag opacity was written.
  EXPECT_FLOAT_EQ(db.GetExperimentValue<float>("tagOpacities::low", 1.0f), 0.3f);
  EXPECT_FALSE(Has("tagOpacities::high"));
}

// Injection merges with what the manager already has: "earlier" keeps its 0.5, "cell" takes its
// stored 0.25, and "vessel", listed without a stored opacity, gets 1. The archive lies beside the
// mesh folder, named after it without a trailing "_meshes". "short" lacks that ending and has
// fewer characters than it, so its whole name is kept.
TEST_F(MeshRecords, InjectionLoadsTagsAndNamesTheArchive) {
  ASSERT_TRUE(db.PutExperimentValue("meshTags", std::vector<std::string>{"cell", "vessel"}));
  ASSERT_TRUE(db.PutExperimentValue("tagOpacities::cell", 0.25f));
  MeshManager fresh;
  fresh.SetTagOpacities({{"earlier", 0.5f}});
  fresh.InjectDB(db, tmp / "brain_meshes", false);
  const std::map<std::string, float> expected{{"cell", 0.25f}, {"earlier", 0.5f}, {"vessel", 1.0f}};
  EXPECT_EQ(fresh.GetTagOpacities(), expected);
  EXPECT_EQ(fresh.GetMeshArchivePath(), tmp / "brain.meshz");
  fresh.InjectDB(db, tmp / "short", false);
  EXPECT_EQ(fresh.GetMeshArchivePath(), tmp / "short.meshz");
}

TEST_F(MeshRecords, ColoursComeFromTheMapsOrAKeptGrey) {
  // Colours go in on a 0 to 255 scale and come out divided by 255, so 51 becomes 0.2 and 102
  // becomes 0.4. Lookup goes by mesh name, which is why a freshly built Tetrahedron finds them.
  manager.SetMeshColour("stored", glm::vec3(255, 0, 51));
  manager.SetNewMeshColour("new", glm::vec3(0, 255, 102));
  // A new-mesh colour does not displace one that is already set; otherwise "stored" would come out
  // as 1/255 in each channel.
  manager.SetNewMeshColour("stored", glm::vec3(1, 1, 1));
  EXPECT_EQ(manager.GetMeshColor(Tetrahedron("stored")), glm::vec3(1.0f, 0.0f, 0.2f));
  EXPECT_EQ(manager.GetMeshColor(Tetrahedron("new")), glm::vec3(0.0f, 1.0f, 0.4f));
  EXPECT_EQ(manager.GetMeshColor(Tetrahedron("unknown")), glm::vec3(0.8f));
  // Kept: a later colour of a new mesh of that name does not replace it.
  manager.SetNewMeshColour("unknown", glm::vec3(255, 0, 0));
  EXPECT_EQ(manager.GetMeshColor(Tetrahedron("unknown")), glm::vec3(0.8f));
}

TEST_F(MeshRecords, MeshOnlyFixUpRunsOnce) {
  const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, -2));
  // All identity: nothing to move, but the fix-up is marked done.
  manager.ApplyMeshOnlyAdjustment(world);
  EXPECT_FALSE(Has("meshTransform"));
  EXPECT_FALSE(db.GetExperimentValue<bool>("needsMeshOnlyAdjustment", true));

  // A fresh project whose mesh has its own placement.
  ASSERT_TRUE(db.DeleteExperimentKey("needsMeshOnlyAdjustment"));
  const glm::mat4 own = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0));
  // No mesh called "cell" is saved; its transform record alone makes the project count as having
  // something placed. That transform does not enter the expected mesh set matrix below.
  ASSERT_TRUE(manager.SetMeshTransform(own, "cell"));
  const glm::mat4 set = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
  ASSERT_TRUE(manager.SetMeshSetTransform(set));
  manager.ApplyMeshOnlyAdjustment(world);
  const glm::mat4 fixed = db.GetExperimentValue<glm::mat4>("meshTransform", glm::mat4(1.0f));
  // The placement an empty volume gets in the room (desktop display state).
  UserCoordinateFrameTransformation empty;
  empty.SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f)});
  empty.SetImageBox({glm::vec3(0.0f), glm::vec3(0.0f)});
  empty.ResetPositionInRoom(0);
  // Read from the right: the old set transform is applied first, then the room placement, then the
  // inverse of world. World times the stored matrix therefore gives the room placement times the
  // old set transform.
  const glm::mat4 expected = glm::inverse(world) * empty.GetTransform() * set;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(fixed[c][r], expected[c][r], 1e-5f) << c << r;
  EXPECT_FALSE(db.GetExperimentValue<bool>("needsMeshOnlyAdjustment", true));
  // A second opening leaves it alone.
  manager.ApplyMeshOnlyAdjustment(glm::mat4(1.0f));
  // Compared exactly, without the tolerance used above, because the record must be left as it was
  // and not computed again.
  EXPECT_EQ(db.GetExperimentValue<glm::mat4>("meshTransform", glm::mat4(1.0f)), fixed);
}

// The values are set after the fixture's manager was built, so what is tested is the building and
// destroying of a second one that never gets a store. ConfigManager's values are static and remain
// set for later tests in the same process.
TEST_F(MeshRecords, ShortLivedManagersLeaveTheGenerationSettings) {
  ConfigManager::SetBoolVariable("mcSimpl", true);
  ConfigManager::SetBoolVariable("mcConnectedComponents", true);
  ConfigManager::SetFloatVariable("mcSmoothness", 3.0f);
  ConfigManager::SetBoolVariable("mcSegmentation", true);
  { MeshManager shortLived; }
  EXPECT_TRUE(ConfigManager::GetBoolVariable("mcSimpl"));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("mcConnectedComponents"));
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 3.0f);
  EXPECT_TRUE(ConfigManager::GetBoolVariable("mcSegmentation"));
}

// One flag serves two sources, the selection and the hands. Dropping a hand's mesh clears the flag
// only if that mesh is not also the selected one: "c" loses it when hand 0 moves on to "b", while
// "b" keeps it when the hand lets go.
TEST_F(MeshRecords, SelectionAndHandsMoveTheSelectedFlag) {
  auto a = Tetrahedron("a");
  auto b = Tetrahedron("b");
  auto c = Tetrahedron("c");
  manager.SetSelectedMesh(a);
  EXPECT_TRUE(a->IsSelected());
  manager.SetSelectedMesh(b);
  EXPECT_FALSE(a->IsSelected());
  EXPECT_TRUE(b->IsSelected());
  EXPECT_EQ(manager.GetSelectedMesh(), b);
  // A hand highlights what it points at, never unhighlights the selection.
  manager.SetHandMesh(c, 0);
  EXPECT_TRUE(c->IsSelected());
  EXPECT_EQ(manager.GetHandMesh(0), c);
  manager.SetHandMesh(b, 0);
  EXPECT_FALSE(c->IsSelected());
  manager.SetHandMesh(nullptr, 0);
  EXPECT_TRUE(b->IsSelected());
  // "a" was deselected earlier, so its flag now comes from hand 1 alone and Update must clear both
  // the flag and the hand's mesh.
  manager.SetHandMesh(a, 1);
  manager.Update();  // the frame step ends hand highlights
  EXPECT_FALSE(a->IsSelected());
  EXPECT_EQ(manager.GetHandMesh(1), nullptr);
  manager.SetSelectedMesh(nullptr);
  EXPECT_FALSE(b->IsSelected());
}

}  // namespace
