/*
 * Fills a raster by running a compute program over a brick's textures and copying the result back
 * into the raster's own memory. PrepareBrickOnGpu checks its inputs, binds the sources that
 * Covering accepts, uploads the raster as the target image, sets uniforms, dispatches and
 * downloads. The steps share OpenGL state rather than variables: uniforms go to the current
 * program, so Use must precede them, and the two barriers order the dispatch after earlier image
 * writes and before the readback.
 */
#include "Foundation/Voxels/MarchingCubes/BrickPreparation.h"

#include <memory>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"

namespace MarchingCubes {

namespace {

// A location of -1 means the program has no such active uniform, for instance because the linker
// dropped it as unused, and the value is skipped. The program must already be current, since
// glUniform takes no program argument.
void UniformInt(const SB::Shader& program, const char* name, int value) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform1i(location, value);
}

void UniformFloat(const SB::Shader& program, const char* name, float value) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform1f(location, value);
}

void UniformIVec3(const SB::Shader& program, const char* name, const glm::ivec3& value) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform3i(location, value.x, value.y, value.z);
}

// A texture that does not cover the brick (the 4 x 4 x 4 placeholder of a
// brick that is not resident, or none) is left unbound: its unit reads
// zero, outside, and the program needs no bounds test of its own.
uint32_t Covering(uint32_t name, const glm::ivec3& brick) {
  // glIsTexture also rejects stale names, so the size queries below run on existing textures only.
  if (name == 0 || glIsTexture(name) == GL_FALSE) return 0;
  // Zeros make a failed query count as not covering, since the brick measures at least 1 on each
  // axis.
  GLint size[3] = {0, 0, 0};
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &size[0]);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &size[1]);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_DEPTH, &size[2]);
  return size[0] >= brick.x && size[1] >= brick.y && size[2] >= brick.z ? name : 0;
}

// Leaves the given unit active; the caller goes back to unit 0 when it has finished binding.
void BindTexture3D(int unit, uint32_t name) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_3D, name);
}

}  // namespace

bool PrepareBrickOnGpu(Raster& raster, const SB::Shader& program, const BrickTexturePairs& textures,
                       const RasterRange& range, int channel, int bytesPerChannel,
                       bool splitByLabel, bool cullOnly) {
  if (!raster.Valid()) {
    Print(LOG_ERROR, "Brick preparation: the raster to fill is empty.");
    return false;
  }
  if (!program.IsValid()) {
    Print(LOG_ERROR, "Brick preparation: the mask program is not usable.");
    return false;
  }
  // 1.
  const bool positive = ConfigManager::GetBoolVariable("positiveMask");
  // 2.
  const bool bindVoxels = cullOnly || !positive;
  // The raster has one extra voxel per axis, so 65 gives a brick of 64; the lower bound keeps a
  // one-voxel axis at 1 instead of 0.
  const glm::ivec3 brick = glm::max(raster.GetSize() - glm::ivec3(1), glm::ivec3(1));
  for (int k = 0; k < 8; ++k) {
    const BrickTextures& pair = textures[static_cast<size_t>(k)];
    if (bindVoxels) BindTexture3D(kVoxelUnit + k, Covering(pair.voxels, brick));
    BindTexture3D(kMaskUnit + k, Covering(pair.mask, brick));
  }
  // 3. Labels go up as R16: a half-float texture written through an r16
  // image and read back as unsigned shorts would turn labels into converted
  // floats.
  if (splitByLabel && raster.GetDataType() == Raster::RHF) {
    raster = Raster::ConstructEmpty(Raster::R16, raster.GetSize());
    if (!raster.Valid()) return false;
  }
  VolumeTexture target;
  if (splitByLabel) {
    target.Upload(raster);
    // GL_TRUE binds all slices as one layered image; with GL_FALSE the program could write a
    // single slice only.
    glBindImageTexture(kLabelImageUnit, target.GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
  } else {
    target.UploadBytes(raster);
    glBindImageTexture(kByteImageUnit, target.GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
  }
  // 4.
  program.Use();
  const glm::ivec3 size = raster.GetSize();
  UniformIVec3(program, "u_rasterSize", size);
  // A 4-byte voxel with 2 bytes per channel gives 2; a channel size of zero or less sends 0
  // instead of dividing by it.
  UniformInt(program, "u_channelCount",
             bytesPerChannel > 0 ? raster.GetBytesPerVoxel() / bytesPerChannel : 0);
  UniformIVec3(program, "u_rangeMin", range.min);
  UniformIVec3(program, "u_rangeMax", range.max);
  UniformInt(program, "u_colormap", kColormapUnit);
  UniformInt(program, "u_voxels", kVoxelUnit);
  UniformInt(program, "u_mask", kMaskUnit);
  // Here k counts neighbours alone, the brick itself being u_voxels and u_mask: u_v0 reads unit 7
  // and u_m0 unit 15, up to units 13 and 21 for k = 6.
  for (int k = 0; k < 7; ++k) {
    const std::string index = std::to_string(k);
    UniformInt(program, ("u_v" + index).c_str(), kVoxelUnit + 1 + k);
    UniformInt(program, ("u_m" + index).c_str(), kMaskUnit + 1 + k);
  }
  UniformFloat(program, "u_positiveMask", positive ? 1.0f : 0.0f);
  UniformInt(program, "u_channel", channel);
  UniformInt(program, "u_bpChn", bytesPerChannel);
  UniformInt(program, "u_splitByID", splitByLabel ? 1 : 0);
  UniformInt(program, "u_cullOnly", cullOnly ? 1 : 0);
  // 5.
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  // Group counts round up: 65 voxels take 17 groups, which span 68. Image stores at the 3 surplus
  // positions fall outside the texture and have no effect.
  glDispatchCompute(static_cast<GLuint>(PreparationGroups(size.x)),
                    static_cast<GLuint>(PreparationGroups(size.y)),
                    static_cast<GLuint>(PreparationGroups(size.z)));
  // This barrier bit covers glGetTextureImage, so the download below sees what the program stored.
  glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
  // 6.
  for (int k = 0; k < 8; ++k) {
    if (bindVoxels) BindTexture3D(kVoxelUnit + k, 0);
    BindTexture3D(kMaskUnit + k, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindImageTexture(splitByLabel ? kLabelImageUnit : kByteImageUnit, 0, 0, GL_TRUE, 0,
                     GL_WRITE_ONLY, splitByLabel ? GL_R16 : GL_R8);
  // 7. Rows come back padded to 4 bytes, as the raster keeps them.
  GLint previousAlignment = 4;
  // The pack alignment is global state, so the previous value is put back after the download.
  glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // A row of 65 one-byte texels occupies 68 bytes here. The size argument makes OpenGL refuse the
  // copy if it would not fit in the raster.
  glGetTextureImage(target.GetName(), 0, GL_RED,
                    splitByLabel ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                    static_cast<GLsizei>(raster.GetDataSize()), raster.GetData());
  glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
  return true;
}

}  // namespace MarchingCubes
