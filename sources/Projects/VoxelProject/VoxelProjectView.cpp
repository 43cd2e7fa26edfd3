// What a volume project shows of its channels, cut planes and masks, and
// what it asks of the mesh workers: colour names and switches, cut planes
// and slabs, the mask colour map, the mask statistics rows and the
// marching-cubes parameters. Engine thread only.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBNumberText.h"
#include "platform/SBGL.h"

namespace {

// The position in this table is the numeric value of the matching Colors entry, and both lookups
// below rely on that. Reordering the names or the enum alone would silently pair names with the
// wrong colours.
const char* const kColorNames[10] = {"red",  "orange", "yellow", "green", "light blue",
                                     "blue", "violet", "white",  "grey",  "black"};

constexpr int kMaskMapSide = 256;

// Component c of a vec3 or vec4 slider of that name, or the fallback.
float ChannelComponent(const RenderSchemes::Render& render, const char* name, int c,
                       float fallback) {
  // NAN is passed as the default, so a NaN coming back means that no slider of that name supplied
  // the component. Component 3 skips this step because a vec3 has no such index. For the others a
  // vec3 value wins over a vec4 one.
  if (c < 3) {
    const glm::vec3 v3 = render.GetEffectiveVec3(name, glm::vec3(NAN));
    if (!std::isnan(v3[c])) return v3[c];
  }
  const glm::vec4 v4 = render.GetEffectiveVec4(name, glm::vec4(NAN));
  if (!std::isnan(v4[c])) return v4[c];
  return fallback;
}

std::string Number(double v) {
  char text[64];
  SB::FormatNumbers(text, sizeof text, "%f", v);
  return text;
}

}  // namespace

// ---- Colours and switches ----

const std::string VoxelProject::GetColorNameStr(Colors color) {
  // Values outside the ten names give an empty string instead of an index past the table.
  if (color < 0 || color > 9) return std::string();
  return kColorNames[color];
}

// The match is exact and case-sensitive. An unknown name also yields BLACK, so a caller cannot
// tell it from "black".
VoxelProject::Colors VoxelProject::GetColorTypeFromStr(const std::string& name) {
  for (int i = 0; i < 10; ++i)
    if (name == kColorNames[i]) return static_cast<Colors>(i);
  return BLACK;
}

void VoxelProject::ToggleColorChannelSwitch(unsigned channel) {
  // A channel from 4 upwards changes no switch, but channel 0's own colour is still written back
  // below.
  if (channel < 4) m_channelEnabled[channel] = !m_channelEnabled[channel];
  SetColorForChannel(0, GetColorForChannel(0));
}

// ---- Cut planes and slab ----

void VoxelProject::SetCutPlaneObject(const glm::vec4& plane, uint8_t channelMask, bool share) {
  // Without a driver nothing changes, neither the slab flag nor the mesh set.
  if (!m_octree) return;
  // A single plane after a slab replaces the slab.
  if (m_slab) {
    m_octree->ResetCutplane(true);
    m_slab = false;
  }
  m_octree->SetCutPlaneObject(plane, channelMask, share);
  if (share && m_renderSchemes && m_renderSchemes->GetCurrentRender())
    Publish("UpdateShaderVariant", "UpdateAttachedShaderVariant",
            m_renderSchemes->GetCurrentRender()->GetActiveVariant());
  // The meshes are cut by the same plane under the driver's current index, which keeps surface and
  // volume clipped alike. The index is read after the driver took the plane.
  if (m_meshSet) m_meshSet->SetCutPlane(plane, m_octree->GetCutplaneIndex());
}

// Builds a slab from two planes in neighbouring driver slots: the old planes are reset, the first
// plane is set, the index steps forward for the second and then back again. The current index
// therefore ends on the first plane, and each plane reaches the mesh set under the index that was
// current when it was set.
void VoxelProject::SetSlab(const glm::vec4& first, const glm::vec4& second, uint8_t channelMask,
                           bool share) {
  if (!m_octree) return;
  ResetCutPlaneObject();
  m_octree->SetCutPlaneObject(first, channelMask, share);
  if (m_meshSet) m_meshSet->SetCutPlane(first, m_octree->GetCutplaneIndex());
  NextCutplaneObject();
  m_octree->SetCutPlaneObject(second, channelMask, share);
  if (m_meshSet) m_meshSet->SetCutPlane(second, m_octree->GetCutplaneIndex());
  PreviousCutplaneObject();
  PublishCutPlanes();
  // Set last, because the reset above clears it. While it is true, the next single plane resets
  // the driver's planes before it is applied.
  m_slab = true;
}

void VoxelProject::ResetCutPlaneObject() {
  if (m_octree) m_octree->ResetCutplane(true);
  m_slab = false;
}

void VoxelProject::NextCutplaneObject() {
  if (m_octree) m_octree->NextCutplane();
}

void VoxelProject::PreviousCutplaneObject() {
  if (m_octree) m_octree->PreviousCutplane();
}

// The list has exactly ten entries whatever the driver returns: missing planes are filled with
// zero vectors and surplus ones are cut off. Use GetPlaneCount to learn how many are real.
std::vector<glm::vec4> VoxelProject::GetPlaneList() const {
  std::vector<glm::vec4> planes = m_octree ? m_octree->GetCutPlaneList() : std::vector<glm::vec4>();
  planes.resize(10, glm::vec4(0.0f));
  return planes;
}

int VoxelProject::GetPlaneCount() const { return m_octree ? m_octree->GetCutPlaneCount() : 0; }

// ---- Masks ----

bool VoxelProject::LoadMaskColorMap(int id) {
  ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (!accessor.IsOpen()) return false;
  const std::string key = "maskColorMap::" + std::to_string(id);
  // A read that throws ends as the same empty raster that serves as the default, so an unreadable
  // map and an absent one both go on to the rebuild below.
  auto read = [&]() {
    try {
      return accessor.GetExperimentValue(key.c_str(), Raster());
    } catch (const std::exception& error) {
      Print(LOG_WARNING, "The mask colour map \"%s\" cannot be read (%s)", key.c_str(),
            error.what());
      return Raster();
    }
  };
  // The texture takes 256 x 256 texels of four bytes, nothing shorter.
  auto usable = [](const Raster& map) {
    // glTexImage2D gets a bare pointer and reads 256 * 256 * 4 = 262144 bytes from it without
    // knowing the buffer's length, so format, size and byte count are all checked first.
    return map.Valid() && map.GetDataType() == Raster::RGBA8 &&
           map.GetSize() == glm::ivec3(kMaskMapSide, kMaskMapSide, 1) &&
           map.GetBufferSize() >= size_t{kMaskMapSide} * kMaskMapSide * 4;
  };
  Raster map = read();
  if (!usable(map)) {
    // The rebuild takes the id as uint8_t. Without this range check, 256 would wrap to 0 and
    // address another map.
    if (id >= 1 && id <= 255)
      m_project.UpdateMaskColorMap(m_project.GetDBAccessor().GetCurrentExperiment(), {}, {},
                                   static_cast<uint8_t>(id));
    map = read();
  }
  if (!usable(map)) {
    // Never uploaded from an empty buffer: the renderer keeps its map.
    Print(LOG_WARNING, "The mask colour map \"%s\" is missing and could not be rebuilt",
          key.c_str());
    return false;
  }
  // Checked only after the read and rebuild, so without renderers the stored map may still be
  // renewed although the method returns false. The GL calls start below this line.
  if (!HasRenderers()) return false;
  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(7);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, kMaskMapSide, kMaskMapSide, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, map.GetData());
  // Nearest filtering keeps neighbouring palette entries from blending into colours that belong to
  // no mask. It also suits a texture with only level 0, since GL's default minifying filter
  // expects mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  texture->SetSize(kMaskMapSide, kMaskMapSide);
  texture->Unbind();
  // Makes unit 0 active again, so that later texture calls that name no unit do not land on the
  // mask map's unit.
  glActiveTexture(GL_TEXTURE0);
  m_maskColorMap = texture;
  if (m_dvr) m_dvr->SetMaskColorTexture(texture);
  return true;
}

void VoxelProject::AllowMaskDilation(bool allow) {
  if (m_dvr) m_dvr->SetMaskDilationAllowed(allow);
}

// Ids from 1 upwards cycle through the numbers 1 to 16: 16 gives 16, 17 gives 1 and 35 gives 3. Id
// 0 gives 0, since -1 % 16 is -1 in C++.
int VoxelProject::MaskPaletteColorNumber(int id) { return ((id - 1) % 16) + 1; }

// The row holds the id and volume, then five cells per channel: lowest and highest intensity
// present, volume-weighted sum, mean and standard deviation. With two voxels in bin 10, two in bin
// 20, a voxel volume of 0.5 and a mean of 15, they are 10, 20, 30, 15 and 5. The mean is the
// caller's and is not recomputed from the histogram.
std::vector<std::string> VoxelProject::MaskStatisticsRow(uint16_t id,
                                                         const std::vector<glm::vec4>& histogram,
                                                         int channelCount, float voxelVolume,
                                                         float maskVolume, const glm::vec4& means) {
  std::vector<std::string> row{std::to_string(id), Number(maskVolume)};
  // A histogram bin is a vec4, so no more than four channels can be indexed.
  const int n = std::clamp(channelCount, 0, 4);
  for (int c = 0; c < n; ++c) {
    double sum = 0.0;
    double voxels = 0.0;
    // The limits start crossed so that the first filled bin replaces both. A channel without
    // voxels keeps them and shows 255 as low and 0 as high.
    int low = 255;
    int high = 0;
    for (size_t i = 0; i < histogram.size(); ++i) {
      const double count = histogram[i][c];
      sum += static_cast<double>(i) * count * voxelVolume;
      voxels += count;
      if (count > 0.0) {
        low = std::min(low, static_cast<int>(i));
        high = std::max(high, static_cast<int>(i));
      }
    }
    const double mean = means[c];
    // The spread about the mean over the mask's voxels; none without voxels.
    double variance = 0.0;
    if (voxels > 0.0) {
      for (size_t i = 0; i < histogram.size(); ++i) {
        const double d = static_cast<double>(i) - mean;
        variance += d * d * histogram[i][c] / voxels;
      }
    }
    const double sd = variance > 0.0 ? std::sqrt(variance) : 0.0;
    for (double v : {static_cast<double>(low), static_cast<double>(high), sum, mean, sd})
      row.push_back(Number(v));
  }
  return row;
}

// ---- Meshes from the volume ----

VoxelProject::MeshingParameters VoxelProject::ComputeMeshingParameters(
    const RenderSchemes::Render& render, int channel, int channelCount) {
  MeshingParameters p;
  const int c = std::clamp(channel, 0, 3);
  const bool multi = channelCount > 1;
  p.useColorMap = render.IsOptionEnabled("COLORMAP");
  // The native threshold is held within 0 to 1, the same scale on which CreateMeshByIntensity sets
  // its whole range.
  p.nativeThreshold =
      glm::clamp(render.GetNativeThreshold(c, multi), glm::vec2(0.0f), glm::vec2(1.0f));
  p.contrast = render.GetEffectiveFloat("Contrast", 1.0f);
  p.intensity = render.GetEffectiveFloat("Brightness", 1.0f);
  p.threshold = render.GetEffectiveVec2("Threshold", glm::vec2(0.0f, 1.0f));
  p.window = render.GetEffectiveVec2("Window", glm::vec2(0.0f, 1.0f));
  if (multi) {
    // Channel values scale the overall ones: an overall contrast of 1.5 and a channel contrast of
    // 0.5 give 0.75. A missing channel slider counts as 1 and changes nothing.
    p.contrast *= ChannelComponent(render, "Contrast", c, 1.0f);
    p.intensity *= c == 3 ? render.GetEffectiveFloat("Brightness  Ch. 4", 1.0f)
                          : ChannelComponent(render, "Brightness", c, 1.0f);
    // A channel's limits can only tighten the overall range, never widen it. If they cross, the
    // range collapses onto its upper end: (0.2, 0.8) with a channel low of 0.3 and high of 0.25
    // becomes (0.25, 0.25).
    auto narrow = [&](glm::vec2& range, const char* lowName, const char* highName) {
      range.x = std::max(range.x, ChannelComponent(render, lowName, c, range.x));
      range.y = std::min(range.y, ChannelComponent(render, highName, c, range.y));
      if (range.y <= range.x) range.x = range.y;
    };
    narrow(p.threshold, "RGBA Threshold Low", "RGBA Threshold High");
    narrow(p.window, "RGBA Window Low", "RGBA Window High");
  }
  return p;
}

// A false result also guarantees that m_octree is set, and both mesh methods use the driver
// afterwards without testing it again.
bool VoxelProject::MeshingRefused() const {
  if (!m_isCurrent || !m_octree) return true;
  if (m_meshTasksPending && m_meshTasksPending()) {
    Print(LOG_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
    return true;
  }
  return false;
}

// Completes the caller's request in place with the region of interest and the current frame, then
// passes it to the sink. Without a region manager, roi keeps its initial value.
void VoxelProject::SendMeshingRequest(MeshingRequest& request) {
  if (const std::shared_ptr<ROIManager> regions = GetROIManager())
    request.roi = regions->GetNormalizedRoiForMarchingCubes();
  request.frame = GetCurrentFrameId();
  if (!m_meshingSink) {
    Print(LOG_INFO, "No mesh manager takes meshing requests; nothing is meshed");
    return;
  }
  m_meshingSink(request);
}

void VoxelProject::CreateMesh() {
  if (MeshingRefused() || !m_renderSchemes) return;
  const RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
  if (render == nullptr) return;
  MeshingRequest request;
  request.parameters = ComputeMeshingParameters(*render, m_meshChannel, GetChannelCount());
  const std::shared_ptr<ROIManager> regions = GetROIManager();
  // In single-mask mode the region manager's mask id takes precedence over the driver's. Otherwise
  // all ids the driver lists are meshed in one request.
  if (ConfigManager::GetBoolVariable("mcSingleMask"))
    request.ids = {regions ? regions->GetMaskID() : m_octree->GetMaskID()};
  else
    request.ids = m_octree->GetMaskedTags();
  if (request.ids.empty()) {
    // The ids present are known once the mask volumes were counted.
    Print(LOG_INFO, "No mask ids are known in the volume; nothing is meshed");
    return;
  }
  if (regions) {
    request.names = regions->GetMaskIdNameMap(request.ids);
  } else {
    const std::vector<std::string> names =
        m_project.GetMaskNamesByIDs(m_project.GetDBAccessor().GetCurrentExperiment(), request.ids);
    // Names are matched to ids by position. If fewer names come back, the remaining ids stay
    // without an entry in the map.
    for (size_t i = 0; i < request.ids.size() && i < names.size(); ++i)
      request.names[request.ids[i]] = names[i];
  }
  SendMeshingRequest(request);
}

// Runs in two passes. The first finds no list, asks the driver for one and returns. The
// intensityListReady hook set in ConnectStatistics then calls this method again, and that pass
// sends the request.
void VoxelProject::CreateMeshByIntensity() {
  const std::shared_ptr<MeshManager> meshes = GetMeshManager();
  if (MeshingRefused()) {
    // A refused job must clear the started mark here, because no mesh task will follow to end it.
    if (meshes) meshes->SetIntensityJobStarted(false);
    return;
  }
  // First the driver lists the intensities present; it calls again then.
  if (!m_octree->GetIsIntensityListReady()) {
    // The started mark is left alone on this path, since the job is still waiting for the driver's
    // list.
    m_octree->SetCreateHistogram(true, 3, false);
    return;
  }
  MeshingRequest request;
  request.byIntensity = true;
  request.ids = m_octree->GetIntensityList();
  for (uint16_t id : request.ids) request.names[id] = std::to_string(id);
  // The list is used up by this request, so the next call asks the driver for a fresh one instead
  // of meshing old intensities.
  m_octree->SetIsIntensityListReady(false);
  // Every intensity is its own region: no colour map, the whole range.
  request.parameters.useColorMap = false;
  request.parameters.nativeThreshold = glm::vec2(0.0f, 1.0f);
  SendMeshingRequest(request);
  // From here the job's own mesh tasks say that it runs.
  if (meshes) meshes->SetIntensityJobStarted(false);
}
