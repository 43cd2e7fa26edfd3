// A surface mesh's drawing and material texture on a real context (Mesa
// llvmpipe under Xvfb): where each vertex attribute is fed from, read back
// with glGetVertexAttrib*; the 3-D material texture of a stored material
// image, compressed and raw; the noise stand-in; damaged material images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SceneGLTest.h"
#include "platform/SBGL.h"

namespace {

using VelmoraTest::SceneGLTest;

// A program that reads every attribute the mesh may feed and the material.
SB::Shader MaterialProgram() {
  // Each input and u_mtlCount ends up in an output, so the linker keeps them active; one that went
  // unused could have location -1 and fail the checks below. Colour is divided by 255 and the
  // normal by 127 because both arrive as unnormalised integers. The fourth normal byte, the layer,
  // becomes the third texture coordinate.
  const std::string vs =
      "#version 450 compatibility\n"
      "in vec3 a_pos; in vec4 a_normal; in vec3 a_color; in vec2 a_uv;\n"
      "uniform float u_mtlCount; out vec4 v_c; out vec3 v_uvw;\n"
      "void main() {\n"
      "  v_c = vec4(a_color / 255.0 + a_normal.xyz / 127.0, u_mtlCount);\n"
      "  v_uvw = vec3(a_uv, a_normal.w);\n"
      "  gl_Position = vec4(a_pos, 1.0);\n"
      "}\n";
  const std::string fs =
      "#version 450 compatibility\n"
      "in vec4 v_c; in vec3 v_uvw; uniform sampler3D u_material; out vec4 colour;\n"
      "void main() { colour = v_c + texture(u_material, v_uvw); }\n";
  SB::Shader shader;
  SB::FileHandle v(new SB::MemoryFileCopy(vs.data(), vs.size()), "MaterialTest.vs");
  SB::FileHandle f(new SB::MemoryFileCopy(fs.data(), fs.size()), "MaterialTest.fs");
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value; callers
  // check IsValid() themselves.
  EXPECT_TRUE(shader.LoadFromFiles(v, f, SB::FileHandle(), "", "MaterialTest"));
  return shader;
}

// A quad of two triangles in the stride's layout.
void Upload(SurfaceMesh& mesh, int stride) {
  // The word count per vertex has to match the stride: x, y, z and the packed normal make 4, an
  // odd stride adds a colour word, and a stride above 5 adds two coordinate words. So 5 is 4+1, 6
  // is 4+2 and 7 is 4+1+2.
  std::vector<float> words;
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& c : corners) {
    const int8_t normal[4] = {0, 0, 127, 1};
    const uint8_t color[4] = {200, 10, 30, 1};
    float n, col;
    // Copies the four bytes bit for bit into a float slot; a numeric conversion would destroy the
    // packing.
    std::memcpy(&n, normal, 4);
    std::memcpy(&col, color, 4);
    words.insert(words.end(), {c[0], c[1], 0.0f, n});
    if (stride % 2 == 1) words.push_back(col);
    // Maps a corner from -1..1 to 0..1, so (-1, 1) gets the coordinates (0, 1).
    if (stride > 5) words.insert(words.end(), {(c[0] + 1) / 2, (c[1] + 1) / 2});
  }
  mesh.SetVertexData(std::move(words), stride);
  mesh.SetIndices16({0, 1, 2, 0, 2, 3});
  mesh.UploadGeometry(false);
}

// The array state of one attribute. The offset is in bytes and the size in components.
struct Feed {
  bool enabled;
  GLint size, type, stride, normalized;
  intptr_t offset;
};

// GL keeps an attribute's pointer state after the array is disabled and the buffer unbound, which
// is why this can be called once Render has returned.
Feed FeedOf(GLuint location) {
  Feed f{};
  GLint enabled = 0;
  glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  f.enabled = enabled != 0;
  glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &f.size);
  glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &f.type);
  glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &f.stride);
  glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &f.normalized);
  // With a vertex buffer bound, the "pointer" GL stores is a byte offset into that buffer, so it
  // is turned back into an integer.
  void* pointer = nullptr;
  glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  f.offset = reinterpret_cast<intptr_t>(pointer);
  return f;
}

TEST_F(SceneGLTest, EachStrideFeedsTheAttributesFromTheirOffsets) {
  SB::Shader shader = MaterialProgram();
  ASSERT_TRUE(shader.IsValid());
  const int pos = shader.GetStandardLocation(SB::Shader::A_POS);
  const int normal = shader.GetStandardLocation(SB::Shader::A_NORMAL);
  const int color = shader.GetStandardLocation(SB::Shader::A_COLOR);
  const int uv = shader.GetStandardLocation(SB::Shader::A_UV);
  // A location of -1 would turn into a huge GLuint in the casts below, so the test stops here if
  // one is missing.
  ASSERT_TRUE(pos >= 0 && normal >= 0 && color >= 0 && uv >= 0);
  struct Case {
    int stride;
    intptr_t colorOffset;  // -1: not fed
    intptr_t uvOffset;
  };
  // Offsets are in bytes: four words come first, so whatever follows starts at 16. Only with
  // stride 7 do the coordinates move on to 20, behind the 4-byte colour word.
  for (const Case c : {Case{4, -1, -1}, Case{5, 16, -1}, Case{6, -1, 16}, Case{7, 16, 20}}) {
    SCOPED_TRACE(c.stride);
    SurfaceMesh mesh("quad");
    Upload(mesh, c.stride);
    // Marks that show which attributes the drawing set.
    for (int location : {pos, normal, color, uv})
      glVertexAttribPointer(static_cast<GLuint>(location), 1, GL_FLOAT, GL_FALSE, 0,
                            reinterpret_cast<const void*>(999));
    // An attribute the drawing leaves alone keeps the mark 999, which is no offset of this layout;
    // one that it feeds gets a real offset.
    mesh.Render(&shader);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Feed p = FeedOf(static_cast<GLuint>(pos));
    EXPECT_EQ(p.offset, 0);
    EXPECT_EQ(p.size, 3);
    EXPECT_EQ(p.type, GL_FLOAT);
    // The mesh counts its stride in floats, GL in bytes: 7 becomes 28.
    EXPECT_EQ(p.stride, 4 * c.stride);
    const Feed n = FeedOf(static_cast<GLuint>(normal));
    EXPECT_EQ(n.offset, 12);
    EXPECT_EQ(n.size, 4);
    EXPECT_EQ(n.type, GL_BYTE);
    EXPECT_EQ(n.normalized, GL_FALSE) << "the shader sees -127..127 and the layer";
    const Feed col = FeedOf(static_cast<GLuint>(color));
    EXPECT_EQ(col.offset, c.colorOffset < 0 ? 999 : c.colorOffset);
    if (c.colorOffset >= 0) {
      EXPECT_EQ(col.size, 3);
      EXPECT_EQ(col.type, GL_UNSIGNED_BYTE);
      EXPECT_EQ(col.normalized, GL_FALSE);
    }
    const Feed t = FeedOf(static_cast<GLuint>(uv));
    EXPECT_EQ(t.offset, c.uvOffset < 0 ? 999 : c.uvOffset);
    if (c.uvOffset >= 0) EXPECT_EQ(t.size, 2);
    for (const Feed& f : {p, n, col, t}) EXPECT_FALSE(f.enabled) << "disabled after drawing";
    // Starts at -1 so that a query that writes nothing cannot pass for "no buffer bound".
    GLint buffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(buffer, 0) << "buffers unbound after drawing";
  }
  // A mesh with colours and coordinates that takes the flags of a material
  // without colours still reads its coordinates where its own layout holds
  // them, after the colour word.
  auto plain = std::make_shared<SurfaceMesh>("plain");
  Upload(*plain, 6);
  SurfaceMesh coloured("coloured");
  Upload(coloured, 7);
  // The shared material comes from a mesh of stride 6, where coordinates start at 16. In this mesh
  // 16 is the colour word, so an offset worked out from the shared flags alone would read colour
  // bytes as a coordinate.
  coloured.ShareMaterial(plain);
  // The marks are needed again: the loop's last case, stride 7, left the offsets 16 and 20, and
  // the 20 expected below would then hold even if this drawing fed nothing.
  for (int location : {color, uv})
    glVertexAttribPointer(static_cast<GLuint>(location), 1, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<const void*>(999));
  coloured.Render(&shader);
  EXPECT_EQ(FeedOf(static_cast<GLuint>(color)).offset, 999) << "colours are off";
  EXPECT_EQ(FeedOf(static_cast<GLuint>(uv)).offset, 20);
  shader.DeleteProgram();
}

// Makes a valid record of 5 x 3 x 2 RGB texels, 90 bytes in tight rows of 15, and hands the same
// bytes back in pixels for comparison. Tests that need a bad or unusual record change this one.
MeshMaterialRecord TwoLayerRgb(bool compressed, std::vector<uint8_t>& pixels) {
  MeshMaterialRecord material;
  material.m_pixelFormat = Raster::RGB8;
  material.m_size = glm::ivec3(5, 3, 2);
  pixels.resize(5 * 3 * 2 * 3);
  // 37 and 251 have no common factor, so the 90 bytes all differ (i = 7 gives 259 % 251 = 8) and a
  // shifted row or swapped layer shows up.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 % 251);
  material.m_rawSize = static_cast<int32_t>(pixels.size());
  if (compressed) {
    std::vector<char> block;
    EXPECT_TRUE(MeshGeometryFile::Compress(pixels.data(), pixels.size(), 0, block));
    // The block's length is stored next to the block and has to agree with it; CreateTexture
    // refuses a record where the two differ.
    material.m_compressedSize = static_cast<int32_t>(block.size());
    material.m_textureBlob.assign(block.begin(), block.end());
  } else {
    // -1 marks a blob that holds the texels uncompressed.
    material.m_compressedSize = -1;
    material.m_textureBlob = pixels;
  }
  return material;
}

TEST_F(SceneGLTest, ATwoLayerRgbMaterialBecomesAnSrgbTextureOfDepthTwo) {
  // Both storage forms must end in the same texture, so the checks are shared.
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "compressed" : "raw");
    std::vector<uint8_t> pixels;
    SurfaceMesh mesh("textured");
    Upload(mesh, 6);
    ASSERT_TRUE(mesh.CreateTexture(TwoLayerRgb(compressed, pixels)));
    EXPECT_EQ(mesh.GetMaterialCount(), 2);
    ASSERT_NE(mesh.GetMaterialTexture(), nullptr);
    EXPECT_EQ(mesh.GetFallbackTexture(), nullptr);
    glBindTexture(GL_TEXTURE_3D, mesh.GetMaterialTexture()->GetName());
    GLint width = 0, height = 0, depth = 0, format = 0, minFilter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(format, GL_SRGB8);
    // GL's default minifying filter needs mipmaps, and a texture with only level 0 would be
    // incomplete under it.
    EXPECT_EQ(minFilter, GL_LINEAR);
    std::vector<uint8_t> back(pixels.size());
    // Rows are 15 bytes. Under the default pack alignment of 4 GL would step 16 bytes per row and
    // write up to byte 95 of a 90-byte vector. The default is put back right after the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_3D, 0);
    EXPECT_EQ(back, pixels) << "every texel of both layers, rows 5 texels wide";

    // Drawing binds it on unit 10 and leaves the unit empty afterwards.
    SB::Shader shader = MaterialProgram();
    // glUniform1i writes to the current program, so the program must be in use before the sampler
    // is pointed at unit 10.
    shader.Use();
    glUniform1i(shader.GetUniform("u_material").location, 10);
    mesh.Render(&shader);
    GLint bound = -1;
    // The binding query answers for the active unit only, so unit 10 is selected for it and unit 0
    // restored afterwards.
    glActiveTexture(GL_TEXTURE10);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(bound, 0);
    GLfloat count = 0;
    glGetUniformfv(shader.GetProgramID(), shader.GetUniform("u_mtlCount").location, &count);
    EXPECT_EQ(count, 2.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    shader.DeleteProgram();
  }
}

// An imported texture keeps a raster's rows, padded to 4 bytes: 5 RGB texels
// take 16 bytes a row, not 15.
TEST_F(SceneGLTest, AMaterialWithPaddedRowsUploadsTheTexelsWithoutThePadding) {
  std::vector<uint8_t> pixels;
  MeshMaterialRecord material = TwoLayerRgb(false, pixels);
  std::vector<uint8_t> padded;
  // Three rows in each of two layers give 6 rows of 15 + 1 bytes, 96 in all against 90 tight ones.
  // The 0xee filler would turn up in the read-back if padding were taken for texels.
  for (size_t row = 0; row < 3 * 2; ++row) {
    padded.insert(padded.end(), pixels.begin() + 15 * row, pixels.begin() + 15 * (row + 1));
    padded.push_back(0xee);
  }
  material.m_textureBlob = padded;
  // The recorded size has to follow the blob to 96, or the record would be refused as damaged
  // instead of being read as padded.
  material.m_rawSize = static_cast<int32_t>(padded.size());
  SurfaceMesh mesh("padded");
  Upload(mesh, 6);
  ASSERT_TRUE(mesh.CreateTexture(material));
  glBindTexture(GL_TEXTURE_3D, mesh.GetMaterialTexture()->GetName());
  std::vector<uint8_t> back(pixels.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_3D, 0);
  EXPECT_EQ(back, pixels);
  // Unpack alignment is global GL state: a value left changed by the upload would alter how later
  // textures' rows are read.
  GLint unpack = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  EXPECT_EQ(unpack, 4);
}

// Only the pixel format changes; the blob keeps its 90 bytes. Unlike a damaged image, an
// unsupported type makes CreateTexture succeed, with the fallback texture set in place of the
// material texture and a layer count of 1 given to the shader.
TEST_F(SceneGLTest, AnUnsupportedImageTypeDrawsWithNoiseAndOneLayer) {
  std::vector<uint8_t> pixels;
  MeshMaterialRecord material = TwoLayerRgb(false, pixels);
  material.m_pixelFormat = Raster::R8;
  SurfaceMesh mesh("grey");
  Upload(mesh, 6);
  ASSERT_TRUE(mesh.CreateTexture(material));
  EXPECT_EQ(mesh.GetMaterialTexture(), nullptr);
  ASSERT_NE(mesh.GetFallbackTexture(), nullptr);
  EXPECT_GT(mesh.GetFallbackTexture()->GetWidth(), 0);
  SB::Shader shader = MaterialProgram();
  mesh.Render(&shader);
  GLfloat count = 0;
  glGetUniformfv(shader.GetProgramID(), shader.GetUniform("u_mtlCount").location, &count);
  EXPECT_EQ(count, 1.0f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  shader.DeleteProgram();
}

// Each case damages one aspect of a valid record. CreateTexture must then return false and leave
// neither a material nor a fallback texture.
TEST_F(SceneGLTest, DamagedMaterialImagesLeaveTheMeshWithoutMaterial) {
  struct Case {
    const char* what;
    bool compressed;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*damage)(MeshMaterialRecord&);
    bool keepsCoordinates;
  };
  // The sizes are only slightly off on purpose: the raw size drops from 90 to 87, the raw payload
  // to 89 bytes, and the block length is one too high.
  const Case cases[] = {
      {"empty blob", false, [](MeshMaterialRecord& m) { m.m_textureBlob.clear(); }, false},
      {"raw size disagrees with the image", false, [](MeshMaterialRecord& m) { m.m_rawSize -= 3; },
       false},
      {"raw payload shorter", false, [](MeshMaterialRecord& m) { m.m_textureBlob.pop_back(); },
       false},
      {"block length disagrees", true, [](MeshMaterialRecord& m) { m.m_compressedSize += 1; },
       false},
      {"truncated block", true,
       [](MeshMaterialRecord& m) {
         m.m_textureBlob.resize(m.m_textureBlob.size() / 2);
         // The length is corrected to the shortened block, so the length check agrees and the
         // damage can only show when the block is decompressed.
         m.m_compressedSize = static_cast<int32_t>(m.m_textureBlob.size());
       },
       false},
      {"no layers", false, [](MeshMaterialRecord& m) { m.m_size.z = 0; }, false},
      {"negative width", false, [](MeshMaterialRecord& m) { m.m_size.x = -5; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pixels;
    MeshMaterialRecord material = TwoLayerRgb(c.compressed, pixels);
    c.damage(material);
    SurfaceMesh mesh("damaged");
    // Stride 7 has both colours and coordinates, which lets the end of the loop show that a failed
    // texture switches off the coordinates but not the colours.
    Upload(mesh, 7);
    EXPECT_FALSE(mesh.CreateTexture(material));
    EXPECT_EQ(mesh.GetMaterialTexture(), nullptr);
    EXPECT_EQ(mesh.GetFallbackTexture(), nullptr);
    EXPECT_EQ(mesh.GetMaterialCount(), 0);
    EXPECT_EQ(mesh.HasTextureCoordinates(), c.keepsCoordinates);
    EXPECT_TRUE(mesh.HasColors());
  }
}

}  // namespace
