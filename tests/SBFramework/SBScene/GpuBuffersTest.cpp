// GPU buffers and shapes on a real context: round trips, release, counted
// draws, the unit quad and a caller-given mesh drawn into a target.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBGpuBuffers.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneGLTest.h"

namespace {

using VelmoraTest::SceneGLTest;

template <typename Index>
void RoundTrip() {
  const std::vector<float> vertices = {0.5f, -1.0f, 2.0f, 3.25f, 4.0f, -5.5f, 6.0f, 7.0f, 8.0f};
  std::vector<Index> indices = {2, 0, 1, 1, 2, 0};
  indices.push_back(static_cast<Index>(sizeof(Index) == 2 ? 65535u : 70000u));  // needs the width
  SB::GpuBuffers buffers;
  EXPECT_EQ(buffers.GetVertexBuffer(), 0u);  // no GL object before Recreate/Upload
  buffers.Recreate();
  ASSERT_TRUE(buffers.Upload(vertices.data(), 3, 3 * sizeof(float), indices.data(),
                             static_cast<int>(indices.size()), sizeof(Index)));
  EXPECT_EQ(buffers.GetIndexSize(), static_cast<int>(sizeof(Index)));
  EXPECT_EQ(buffers.GetVertexCount(), 3);
  EXPECT_EQ(buffers.GetIndexCount(), 7);
  GLint boundIndices = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &boundIndices);
  EXPECT_EQ(static_cast<GLuint>(boundIndices), buffers.GetIndexBuffer());

  std::vector<float> readVertices(vertices.size(), -99.0f);
  buffers.ReadVertices(readVertices.data(), 3, 3);
  EXPECT_EQ(readVertices, vertices);
  std::vector<Index> readIndices(indices.size(), 0);
  buffers.ReadIndices(readIndices.data(), static_cast<int>(indices.size()));
  EXPECT_EQ(readIndices, indices);

  // Asking for more than was uploaded reads what there is.
  std::vector<Index> more(indices.size() + 4, 7);
  buffers.ReadIndices(more.data(), static_cast<int>(more.size()));
  EXPECT_EQ(std::vector<Index>(more.begin(), more.begin() + indices.size()), indices);
  EXPECT_EQ(more.back(), 7);

  const GLuint vertexName = buffers.GetVertexBuffer();
  buffers.Release();
  buffers.Release();
  EXPECT_EQ(buffers.GetVertexBuffer(), 0u);
  EXPECT_EQ(buffers.GetIndexBuffer(), 0u);
  EXPECT_EQ(glIsBuffer(vertexName), GL_FALSE);
}

TEST_F(SceneGLTest, GpuBuffersRoundTrip16BitIndices) { RoundTrip<uint16_t>(); }
TEST_F(SceneGLTest, GpuBuffersRoundTrip32BitIndices) { RoundTrip<uint32_t>(); }

TEST_F(SceneGLTest, GpuBuffersRefuseOtherIndexSizes) {
  SB::GpuBuffers buffers;
  const float vertex[3] = {0, 0, 0};
  const uint8_t index[3] = {0, 0, 0};
  EXPECT_FALSE(buffers.Upload(vertex, 1, 12, index, 3, 1));
  EXPECT_EQ(buffers.GetIndexSize(), 0);
}

TEST_F(SceneGLTest, BuffersReleasedAfterTheContextDeleteNothing) {
  SB::GpuBuffers buffers;
  const float vertex[3] = {0, 0, 0};
  const uint16_t index[3] = {0, 0, 0};
  ASSERT_TRUE(buffers.Upload(vertex, 1, 12, index, 3, 2));
  const GLuint name = buffers.GetVertexBuffer();
  SB::GL::SetEntryPointsLoaded(false);
  buffers.Release();
  SB::GL::SetEntryPointsLoaded(true);
  EXPECT_EQ(glIsBuffer(name), GL_TRUE);
  glDeleteBuffers(1, &name);
}

TEST_F(SceneGLTest, UnitQuadSpansMinusOneToOne) {
  SB::QuadShape quad;
  SB::Shape::Rebuild(quad, {0.0f, 0.0f}, {1.0f, 1.0f});
  ASSERT_EQ(quad.GetFloatsPerVertex(), 5);
  std::vector<float> vertices(4 * 5);
  quad.GetBuffers().ReadVertices(vertices.data(), 4, 5);
  const std::vector<float> expected = {-1, -1, 0, 0, 0, 1,  -1, 0, 1, 0,
                                       1,  1,  0, 1, 1, -1, 1,  0, 0, 1};
  EXPECT_EQ(vertices, expected);
  std::vector<uint16_t> indices(6);
  quad.GetBuffers().ReadIndices(indices.data(), 6);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));

  // Another origin and size move and scale it.
  SB::Shape::Rebuild(quad, {0.5f, -0.25f}, {0.25f, 0.5f});
  quad.GetBuffers().ReadVertices(vertices.data(), 4, 5);
  EXPECT_FLOAT_EQ(vertices[0], 0.25f);
  EXPECT_FLOAT_EQ(vertices[1], -0.75f);
  EXPECT_FLOAT_EQ(vertices[10], 0.75f);
  EXPECT_FLOAT_EQ(vertices[11], 0.25f);
}

// A quad and a mesh drawn into a target: the covered pixels and the
// triangles counted for the frame.
TEST_F(SceneGLTest, DrawsCountTrianglesAndCoverTheirPixels) {
  SB::FBO target;
  ASSERT_EQ(target.Init(32, 32, false, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, 32, 32);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SB::Shader* flat = SB::ShaderManager::GetInstance().GetShader("FlatColor.vs", "FlatColor.fs");
  ASSERT_TRUE(flat->IsValid());

  RenderStatistics& statistics = RenderStatistics::Instance();
  statistics.Tick(0.0f);  // start a clean frame

  // The right half: a quad centred at x = 0.5 of half-width 0.5.
  SB::QuadShape quad;
  SB::Shape::Rebuild(quad, {0.5f, 0.0f}, {0.5f, 1.0f});
  flat->Use();
  glUniform4f(flat->GetUniform("u_color").location, 1.0f, 0.0f, 0.0f, 1.0f);
  quad.Draw(flat);
  // Three instances of the quad (same place, same colour): 3 x 2 triangles.
  quad.DrawInstanced(flat, 3);

  // The bottom-left quarter: two triangles with 32-bit indices.
  SB::MeshShape mesh;
  mesh.SetVertices({-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0}, 3, {{SB::Shader::A_POS, 3, 0}});
  mesh.SetIndices32({0, 1, 2, 0, 2, 3});
  mesh.Upload();
  EXPECT_EQ(mesh.GetBuffers().GetIndexSize(), 4);
  glUniform4f(flat->GetUniform("u_color").location, 0.0f, 1.0f, 0.0f, 1.0f);
  mesh.Draw(flat);
  mesh.Draw(flat);

  statistics.Tick(0.0f);
  EXPECT_EQ(statistics.GetTriangles(), 2 + 2 + 2 + 6);
  EXPECT_EQ(statistics.GetDrawCalls(), 0);  // buffers count triangles only

  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(32, 32);
  auto at = [&](int x, int y, int c) { return pixels[(static_cast<size_t>(y) * 32 + x) * 4 + c]; };
  EXPECT_EQ(at(24, 16, 0), 255);  // right half red
  EXPECT_EQ(at(24, 16, 1), 0);
  EXPECT_EQ(at(4, 4, 1), 255);  // bottom-left green
  EXPECT_EQ(at(4, 28, 0), 0);   // top-left untouched
  EXPECT_EQ(at(4, 28, 1), 0);
  // The attributes are left disabled.
  GLint enabled = 1;
  glGetVertexAttribiv(static_cast<GLuint>(flat->GetStandardLocation(SB::Shader::A_POS)),
                      GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
  target.Unbind();
}

}  // namespace
