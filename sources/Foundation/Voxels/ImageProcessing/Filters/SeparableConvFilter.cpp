/*
 * Smooths one tile of a brick with three one-axis compute passes and returns it as an 8-bit
 * raster. The setters only store the inputs; Apply checks them, then goes from the brick to the
 * output texture, on to a scratch texture and back to the output, so that no pass reads the
 * texture it writes. The region's scale shrinks the kernel, which keeps its extent roughly
 * constant in level-0 voxels.
 */
#include "Foundation/Voxels/ImageProcessing/Filters/SeparableConvFilter.h"

#include <algorithm>

#include "Foundation/Voxels/ImageProcessing/Filters/FilterUniforms.h"
#include "SBFramework/SBShader/SBShaderManager.h"

SeparableConvFilter::SeparableConvFilter(const glm::vec3& dimensions, const glm::vec3& voxelSize,
                                         float threshold)
    : IFilter(voxelSize, threshold), m_dimensions(dimensions) {}

void SeparableConvFilter::SetRegion(const glm::ivec3& offset, const glm::ivec3& size,
                                    const glm::vec3& scale) {
  m_offset = offset;
  m_size = size;
  m_scale = scale;
}

void SeparableConvFilter::Release() {
  // The input is a plain pointer that this filter does not own, so the texture must stay alive
  // until Apply has returned; the output is shared.
  m_input = nullptr;
  m_output.reset();
}

glm::ivec3 SeparableConvFilter::KernelSize() const {
  glm::ivec3 k;
  for (int a = 0; a < 3; ++a) {
    // A scale of 0 or less counts as 1, which also avoids a division by zero.
    const float scale = m_scale[a] > 0.0f ? m_scale[a] : 1.0f;
    // Halving and doubling in integers makes the size odd, so the box has a centre voxel. Kernel 5
    // at scale 2 gives int(2.5) = 2, then 3; kernel 4 at scale 1 gives 5; a kernel below the scale
    // gives 1, which leaves that axis unsmoothed.
    k[a] = static_cast<int>(std::max(m_kernel[a], scale) / scale) / 2 * 2 + 1;
  }
  return k;
}

std::shared_ptr<Raster> SeparableConvFilter::Apply() {
  using namespace FilterUniforms;
  if (!m_input || !m_output || m_size.x <= 0 || m_size.y <= 0 || m_size.z <= 0) return nullptr;
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("SeparableConv.cs");
  if (!program || !program->IsValid()) {
    Print(LOG_ERROR, "The smoothing program \"SeparableConv.cs\" is not available");
    return nullptr;
  }
  auto result = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, m_size));
  m_output->Upload(*result);
  const glm::ivec3 k = KernelSize();

  // Pass 0: the brick's channel from the offset, thresholded, along x.
  glBindImageTexture(1, m_output->GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
  m_input->Bind(6);
  program->Use();
  Set(*program, "u_kernelSize", k);
  Set(*program, "u_resultSize", m_size);
  Set(*program, "u_inputSize", m_input->GetSize());
  Set(*program, "u_min", m_offset);
  Set(*program, "u_channel", m_channel);
  Set(*program, "u_pass", 0);
  Set(*program, "u_threshold", m_threshold);
  Set(*program, "u_voxels", 6);
  Dispatch(m_size);
  m_input->Unbind();

  // Pass 1: along y into a scratch texture.
  VolumeTexture scratch;
  scratch.Upload(Raster::ConstructEmpty(Raster::R8, m_size));
  glBindImageTexture(1, scratch.GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
  m_output->Bind(6);
  // The source is now the tile itself, so offset and channel go back to 0. The threshold is 0
  // because the cut was made in pass 0; a second one would erase the faint means at the edges.
  Set(*program, "u_inputSize", m_size);
  Set(*program, "u_min", glm::ivec3(0));
  Set(*program, "u_channel", 0);
  Set(*program, "u_pass", 1);
  Set(*program, "u_threshold", 0.0f);
  Dispatch(m_size);
  m_output->Unbind();

  // Pass 2: along z back into the output.
  glBindImageTexture(1, m_output->GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
  scratch.Bind(6);
  // The other uniforms keep their values from pass 1, as the scratch texture has the same size and
  // a single channel.
  Set(*program, "u_pass", 2);
  Dispatch(m_size);
  scratch.Unbind();
  glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);

  ReadBack(*m_output, GL_RED, GL_UNSIGNED_BYTE, *result);
  return result;
}
