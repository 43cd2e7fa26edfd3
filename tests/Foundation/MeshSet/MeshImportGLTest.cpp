// An imported texture reloaded as the renderer takes it: an OBJ whose one
// material names a palette PNG of 211 x 211 pixels (rows of 633 bytes, kept
// padded to 636 in the material file) becomes a GL texture whose texels are
// PIL's decoding of the same file, bottom row first (OBJ counts v from the
// image's bottom row, the renderer from the texture's first).
#include <gtest/gtest.h>

#include <leveldb/options.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SceneGLTest.h"
#include "platform/SBGL.h"
#include "serialisation/SBSerialisation.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using VelmoraTest::SceneGLTest;

TEST_F(SceneGLTest, AnImportedObjTextureReloadsAsTheImageItNamed) {
  VelmoraTest::TempDir tmp;
  const fs::path image = "/usr/share/assimp/models/glTF2/BoxTextured-glTF/CesiumLogoFlat.png";
  fs::create_directories(tmp / "in");
  fs::copy(image, tmp / "in/logo.png");
  std::ofstream(tmp / "in/box.mtl") << "newmtl logo\nmap_Kd logo.png\n";
  std::ofstream(tmp / "in/box.obj")
      << "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl logo\n"
         "f 1/1 2/2 3/3\n";
  ProjectIO::DBAccessor db;
  leveldb::Options options;
  options.create_if_missing = true;
  db.SetDBPath((tmp / "db").string());
  std::string error;
  ASSERT_TRUE(db.Open(options, &error)) << error;
  SurfaceMesh imported("box");
  ASSERT_TRUE(imported.LoadOBJ(tmp / "in/box.obj", db, tmp / "meshes"));

  const fs::path folder = tmp / "meshes" / db.ReadCurrentExperimentName();
  const std::string bytes = VelmoraTest::ReadFileBytes(folder / "box.mtl");
  SB::FileHandle handle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "material");
  SB::StreamReader reader(handle);
  MeshMaterialRecord material;
  Serialize(reader, material);
  ASSERT_EQ(material.m_size, glm::ivec3(211, 211, 1));
  EXPECT_EQ(material.m_rawSize, 636 * 211);

  SurfaceMesh reloaded("box");
  const bool cancelled = false;
  ASSERT_TRUE(reloaded.LoadGeometryFile(folder / "box", cancelled));
  ASSERT_TRUE(reloaded.HasTextureCoordinates());
  ASSERT_TRUE(reloaded.CreateTexture(material));
  ASSERT_NE(reloaded.GetMaterialTexture(), nullptr);
  glBindTexture(GL_TEXTURE_3D, reloaded.GetMaterialTexture()->GetName());
  std::vector<uint8_t> texels(211 * 211 * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_3D, 0);

  const fs::path expected = tmp / "expected.rgb";
  const auto r = VelmoraTest::RunCommand("/usr/bin/python3 -c \"import PIL.Image as I; open('" +
                                         expected.string() + "','wb').write(I.open('" +
                                         image.string() + "').convert('RGB').tobytes())\" 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string top = VelmoraTest::ReadFileBytes(expected);
  ASSERT_EQ(top.size(), texels.size());
  std::string want;
  for (size_t row = 211; row-- > 0;) want += top.substr(row * 211 * 3, 211 * 3);
  EXPECT_TRUE(
      std::equal(texels.begin(), texels.end(), reinterpret_cast<const uint8_t*>(want.data())));
}

}  // namespace
