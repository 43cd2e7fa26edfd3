// The counting points inside the region of interest as voxels of the
// region-of-interest mask image, by one compute pass ("Inject.cs").
#include <cmath>
#include <limits>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace {
// Packs the counting points strictly inside the region of interest into a float buffer, which one
// compute pass turns into voxels of the mask preview image. MaskDispatchShape lays the point count
// out as a grid with at most this many points per axis, and CreateMaskRasterWithPoints dispatches
// that grid. Every refusal comes before the mask is reset, so a refused call keeps the old mask. A
// current OpenGL context is needed.
constexpr int64_t kAxisLimit = 512;
}

// Fills x, then y, then z, rounding up: 513 points give (512, 2, 1), and 512 * 512 + 1 give (512,
// 512, 2). Zero gives (0, 1, 1), so callers must tell an empty list from a refused count by n.
glm::ivec3 CountingPointManager::MaskDispatchShape(int64_t n) {
  if (n < 0 || n > kAxisLimit * kAxisLimit * kAxisLimit) return glm::ivec3(0);
  if (n <= kAxisLimit) return glm::ivec3(int(n), 1, 1);
  const int64_t m = (n + kAxisLimit - 1) / kAxisLimit;
  if (m <= kAxisLimit) return glm::ivec3(int(kAxisLimit), int(m), 1);
  return glm::ivec3(int(kAxisLimit), int(kAxisLimit), int((m + kAxisLimit - 1) / kAxisLimit));
}

void CountingPointManager::CreateMaskRasterWithPoints(VoxelProject* project) {
  if (!project) return;
  std::shared_ptr<ROIManager> regions = project->GetROIManager();
  std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  if (!regions || !dvr) {
    Print(LOG_ERROR, "The counting points cannot be made a mask: the project is not shown");
    return;
  }
  // 1.
  const glm::ivec3 b = project->GetProjectFile().GetBlockSize();
  const glm::vec3 lo = regions->GetMin(), hi = regions->GetMax();
  // 2.
  std::vector<float> positions;
  for (const ColorPoint& point : m_points) {
    const glm::vec3& p = point.position;
    // A point on hi would map to one past the last voxel. NaN coordinates fail as well.
    if (lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z)
      positions.insert(positions.end(), {p.x, p.y, p.z});
  }
  const int64_t n = int64_t(positions.size() / 3);
  // 4. (Checked first: a refused pass leaves the mask as it was.)
  const glm::ivec3 d = MaskDispatchShape(n);
  if (n > 0 && d.x == 0) {
    Print(LOG_ERROR,
          "%lld counting points are more than one mask pass takes (512^3); no mask is made",
          static_cast<long long>(n));
    return;
  }
  if (b.x <= 0 || b.y <= 0 || b.z <= 0) {
    Print(LOG_ERROR, "The project's block size is not positive; no mask is made");
    return;
  }
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Inject.cs");
  if (!program || !program->IsValid()) {
    Print(LOG_ERROR, "The mask program \"Inject.cs\" is not available; no mask is made");
    return;
  }
  // 3.
  const glm::mat4 M = glm::scale(glm::translate(glm::mat4(1.0f), lo), (hi - lo) / glm::vec3(b));
  // Takes a position to voxel coordinates: with lo -1, hi 1 and b 4 on an axis, 0.5 becomes (0.5 +
  // 1) / 0.5 = 3.
  const glm::mat4 inverse = glm::inverse(M);
  // 5.
  dvr->ResetMaskPreview(false);
  const GLuint texture = dvr->GetMaskPreviewTexture().GetName();
  // 6.
  glBindImageTexture(2, texture, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
  if (!m_maskBuffer) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    m_maskBuffer = std::shared_ptr<uint32_t>(new uint32_t(name), [](uint32_t* buffer) {
      glDeleteBuffers(1, buffer);
      delete buffer;
    });
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, *m_maskBuffer);
  // Three floats per point without padding, so the shader has to index plain floats, not a vec3
  // array with its 16-byte stride.
  glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(positions.size() * sizeof(float)),
               positions.empty() ? nullptr : positions.data(), GL_DYNAMIC_READ);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, *m_maskBuffer);
  program->Use();
  const GLuint id = program->GetProgramID();
  glUniform1i(glGetUniformLocation(id, "u_pointCount"), GLint(n));
  glUniformMatrix4fv(glGetUniformLocation(id, "u_iTransform"), 1, GL_FALSE, &inverse[0][0]);
  // Rounds up to whole groups of four. Zero points give zero groups, leaving the mask as the reset
  // left it.
  glDispatchCompute(GLuint((d.x + 3) / 4), GLuint((d.y + 3) / 4), GLuint((d.z + 3) / 4));
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  // 7.
  dvr->SetMaskPreviewEnabled(true);
}
