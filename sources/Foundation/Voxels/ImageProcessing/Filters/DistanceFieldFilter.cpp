/*
 * Runs a three-stage compute pipeline that turns a smoothed tile into a distance field. One
 * program seeds a scratch texture from the input, a second spreads the seeds between two scratch
 * textures with shrinking strides, and the first program runs again to write distances over the
 * input texture. The result is then read back into the caller's raster, whose size sets the grid
 * of all the passes. The input texture's former content is lost.
 */
#include "Foundation/Voxels/ImageProcessing/Filters/DistanceFieldFilter.h"

#include "Foundation/Voxels/ImageProcessing/Filters/FilterUniforms.h"
#include "SBFramework/SBShader/SBShaderManager.h"

std::vector<glm::ivec3> DistanceFieldFilter::FloodStrides(const glm::ivec3& size) {
  std::vector<glm::ivec3> strides;
  glm::ivec3 stride = size;
  while (stride.x + stride.y + stride.z > 3) {
    // Rounding up keeps a side of 1 at 1, so the sum ends at exactly 3. A 5 x 4 x 1 tile gives (3,
    // 2, 1), (2, 1, 1), (1, 1, 1); a single voxel gives no stride at all.
    stride = (stride + 1) / 2;
    strides.push_back(stride);
  }
  return strides;
}

std::shared_ptr<Raster> DistanceFieldFilter::Apply() {
  using namespace FilterUniforms;
  if (!m_input || !m_output || !m_output->Valid()) return nullptr;
  SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
  SB::Shader* process = shaders.GetShader("ProcessDF.cs");
  SB::Shader* flood = shaders.GetShader("DistanceField.cs");
  if (!process || !process->IsValid() || !flood || !flood->IsValid()) {
    Print(LOG_ERROR,
          "The distance-field programs \"ProcessDF.cs\" and \"DistanceField.cs\" are "
          "not available");
    return nullptr;
  }
  const glm::ivec3 size = m_output->GetSize();
  const Raster empty = Raster::ConstructEmpty(Raster::RGBA8, size);

  // Pre-process: every outside voxel is its own nearest outside voxel.
  VolumeTexture a;
  a.Upload(empty);
  glBindImageTexture(1, m_input->GetName(), 0, GL_TRUE, 0, GL_READ_ONLY, GL_R8);
  glBindImageTexture(2, a.GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
  // The program must be current before its uniforms are set, since glUniform calls write to the
  // program in use.
  process->Use();
  Set(*process, "u_resultSize", size);
  Set(*process, "u_threshold", m_threshold);
  Set(*process, "u_voxelSize", m_voxelSize);
  Set(*process, "u_preProcess", 1);
  Dispatch(size);

  // Jump flooding with halving strides.
  VolumeTexture b;
  b.Upload(empty);
  flood->Use();
  Set(*flood, "u_resultSize", size);
  Set(*flood, "u_voxelSize", m_voxelSize);
  VolumeTexture* source = &a;
  VolumeTexture* destination = &b;
  for (const glm::ivec3& stride : FloodStrides(size)) {
    source->Bind(6);
    glBindImageTexture(1, destination->GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    Set(*flood, "u_neighborStride", stride);
    Set(*flood, "u_voxels", 6);
    Dispatch(size);
    // After the swap, source names the texture just written. It therefore holds the final seeds
    // after the loop, and still the pre-processed ones if no pass ran.
    std::swap(source, destination);
  }
  source->Unbind();

  // Post-process: distances into the input texture.
  glBindImageTexture(1, m_input->GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
  glBindImageTexture(2, source->GetName(), 0, GL_TRUE, 0, GL_READ_ONLY, GL_RGBA8);
  process->Use();
  Set(*process, "u_resultSize", size);
  // Threshold and voxel size are not sent again: a program keeps its uniform values between uses.
  Set(*process, "u_preProcess", 0);
  Dispatch(size);
  glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
  glBindImageTexture(2, 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_RGBA8);

  ReadBack(*m_input, GL_RED, GL_UNSIGNED_BYTE, *m_output);
  return m_output;
}
