// Statistics of the octree driver: the GPU passes that run at the end of a
// Draw over the bricks of its draw list (histogram, colocalisation, volume
// per mask id, intensity profile, mask cull), the finishing steps that read
// their storage buffers back and publish the results, and the voxel query.
//
// Storage buffers larger than the GL limit (or the setting
// "statisticsBufferLimitMB") are filled in groups of bricks, each group with
// a buffer of its own that is read back and summed before the next; a
// request whose single brick does not fit is refused with an error naming
// it. Engine thread only.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MaskTools/HistogramThreshold.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/ProfileRayCaster.h"
#include "Foundation/Voxels/Octree/internal/ProgramUniforms.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

using namespace OctreeUniforms;

namespace {

enum class Pass { Histogram, Coloc, Count, Profile, Cull };

const char* ProgramName(Pass pass) {
  switch (pass) {
    case Pass::Histogram: return "Histogram";
    case Pass::Coloc: return "Colocal";
    case Pass::Count: return "Count";
    case Pass::Profile: return "IntenVsDis";
    case Pass::Cull: return "Mask";
  }
  return "";
}

const char* RequestName(Pass pass, int histogramMode) {
  switch (pass) {
    case Pass::Histogram:
      return histogramMode == 3   ? "intensity list (65536 bins)"
             : histogramMode == 1 ? "automatic window"
             : histogramMode == 2 ? "automatic threshold"
                                  : "histogram";
    case Pass::Coloc: return "colocalisation";
    case Pass::Count: return "mask volume";
    case Pass::Profile: return "intensity profile";
    case Pass::Cull: return "mask cull";
  }
  return "";
}

struct DisplayUniforms {
  glm::vec4 intensity{1.0f};
  glm::vec4 contrast{1.0f};
  glm::vec4 thresholdLow{0.0f};
  glm::vec4 thresholdHigh{1.0f};
  glm::vec4 windowLow{0.0f};
  glm::vec4 windowHigh{1.0f};
};

// What the current render shows; neutral without a render.
DisplayUniforms DisplayOf(const RenderSchemes::Render* render) {
  DisplayUniforms u;
  if (render == nullptr) return u;
  const float b = render->GetEffectiveFloat("Brightness", 1.0f);
  const float c = render->GetEffectiveFloat("Contrast", 1.0f);
  const glm::vec2 t = render->GetEffectiveVec2("Threshold", glm::vec2(0.0f, 1.0f));
  const glm::vec2 w = render->GetEffectiveVec2("Window", glm::vec2(0.0f, 1.0f));
  if (!render->IsOptionEnabled("COLORRGB")) {
    u.intensity = glm::vec4(b, 0.0f, 0.0f, 0.0f);
    u.contrast = glm::vec4(c);
    u.thresholdLow = glm::vec4(t.x);
    u.thresholdHigh = glm::vec4(t.y);
    u.windowLow = glm::vec4(w.x);
    u.windowHigh = glm::vec4(w.y);
    return u;
  }
  const glm::vec3 bv = render->GetEffectiveVec3("Brightness", glm::vec3(1.0f));
  const float b4 = render->GetEffectiveFloat("Brightness  Ch. 4", 1.0f);
  const glm::vec4 cv = render->GetEffectiveVec4("Contrast", glm::vec4(1.0f));
  const glm::vec4 tl = render->GetEffectiveVec4("RGBA Threshold Low", glm::vec4(0.0f));
  const glm::vec4 th = render->GetEffectiveVec4("RGBA Threshold High", glm::vec4(1.0f));
  const glm::vec4 wl = render->GetEffectiveVec4("RGBA Window Low", glm::vec4(0.0f));
  const glm::vec4 wh = render->GetEffectiveVec4("RGBA Window High", glm::vec4(1.0f));
  u.intensity = b * glm::vec4(bv, b4);
  for (int j = 0; j < 4; ++j) {
    const float h = std::min(t.y, th[j]);
    const float v = std::min(w.y, wh[j]);
    u.contrast[j] = c * cv[j];
    u.thresholdHigh[j] = h;
    u.thresholdLow[j] = std::min(h, std::max(t.x, tl[j]));
    u.windowHigh[j] = v;
    u.windowLow[j] = std::min(v, std::max(w.x, wl[j]));
  }
  return u;
}

void SetDisplayUniforms(const SB::Shader* p, const DisplayUniforms& u) {
  SetVec4(p, "u_intensity", u.intensity);
  SetVec4(p, "u_contrast", u.contrast);
  SetVec4(p, "u_threshold_low", u.thresholdLow);
  SetVec4(p, "u_threshold_high", u.thresholdHigh);
  SetVec4(p, "u_window_low", u.windowLow);
  SetVec4(p, "u_window_high", u.windowHigh);
}

template <typename T>
void SetSlider(std::vector<RenderSchemes::Render::Slider<T>>& sliders, const char* name,
               const T& value) {
  for (auto& slider : sliders) {
    if (slider.name == name) slider.value = value;
  }
}

// ln((1 - x) e^-4 + x) for bin b of 255: the stored value of a log-scale
// slider from -4 to 0 whose effective value is b / 255.
float SliderValueOfBin(int bin) {
  const float x = static_cast<float>(bin) / 255.0f;
  return std::log((1.0f - x) * std::exp(-4.0f) + x);
}

// The grid of a brick: one work group per 4 x 4 x 4 voxels, rounded up so
// that the voxels of a brick side that is not a multiple of 4 are counted too
// (the programs test the bounds). The histogram programs loop over the
// voxels instead, one group per z slice: on llvmpipe a grid of one group per
// 64 voxels costs, empty, more than counting them does.
glm::ivec3 BrickGroups(Pass pass, const glm::ivec3& size) {
  const glm::ivec3 voxels = glm::max(size, glm::ivec3(0));
  if (pass == Pass::Histogram)
    return voxels.x > 0 && voxels.y > 0 ? glm::ivec3(1, 1, voxels.z) : glm::ivec3(0);
  return (voxels + 3) / 4;
}

void DispatchBrick(Pass pass, const glm::ivec3& size) {
  const glm::ivec3 groups = BrickGroups(pass, size);
  if (groups.x > 0 && groups.y > 0 && groups.z > 0) {
    glDispatchCompute(static_cast<GLuint>(groups.x), static_cast<GLuint>(groups.y),
                      static_cast<GLuint>(groups.z));
  }
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
}

GLuint MakeStorageBuffer(GLuint binding, size_t counters) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  // Zeroed on the GPU: no host array of zeros crosses the bus.
  glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(counters * 4), nullptr,
               GL_DYNAMIC_READ);
  const GLuint zero = 0;
  glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
  return buffer;
}

void ReadBack(GLuint buffer, uint32_t* out, size_t counters) {
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(counters * 4), out);
}

void DeleteStorageBuffer(GLuint binding, GLuint buffer) {
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
}

}  // namespace

// ---- Requests and results ----

void OctreeDriver::SetCreateHistogram(bool create, int mode, bool updateMasks) {
  // A pending request holds off new ones, except that an automatic window or
  // threshold takes the place of a plain histogram: switching a channel on
  // asks for one, so the click that switches a channel on and sets its
  // threshold would otherwise lose the threshold. The plain histogram is not
  // lost: an automatic pass leaves the request standing in plain mode.
  const bool automaticOverPlain = create && (mode == 1 || mode == 2) && m_histogramMode == 0 &&
                                  !m_histogramUpdateMasks && !updateMasks;
  if (m_createHistogram && !automaticOverPlain) return;
  if (mode < 0 || mode > 3) {
    Print(LOG_WARNING, "Histogram mode %d is not 0 ... 3; the request is refused.", mode);
    return;
  }
  m_createHistogram = create;
  m_histogramMode = mode;
  m_histogramUpdateMasks = updateMasks;
}

void OctreeDriver::ResetHistogram() {
  const int channels = static_cast<int>(m_project.GetChannelCount());
  m_averageIntensities = glm::vec4(0.0f);
  for (int c = std::max(channels, 0); c < 4; ++c) m_averageIntensities[c] = -1.0f;
  m_histogram.assign(256, glm::vec4(0.0f));
  m_porosity = 0.0f;
}

void OctreeDriver::SetAutoWindowSaturatedPercentage(const glm::vec2& f) {
  m_autoWindowSaturation = f.x + f.y >= 1.0f ? glm::vec2(std::min(f.x, f.y)) : f;
}

std::vector<uint16_t> OctreeDriver::GetMaskedTags() const {
  std::vector<uint16_t> tags;
  if (!m_maskedVolume) return tags;
  for (uint32_t id = 1; id < 65536; ++id) {
    if (m_maskedVolume[id] > 0.0f) tags.push_back(static_cast<uint16_t>(id));
  }
  return tags;
}

void OctreeDriver::ResetMaskedVolume() {
  if (m_maskedVolume) std::fill(m_maskedVolume.get(), m_maskedVolume.get() + 65536, 0.0f);
  MarkRegionMenusDirty();
}

// The mask lists of the region menus show the volumes per id: they are
// rebuilt when those change.
void OctreeDriver::MarkRegionMenusDirty() {
  if (const std::shared_ptr<ROIManager> regions = m_regionManager.lock())
    regions->SetAreMenusDirty({true, true});
}

uint64_t OctreeDriver::GetStatisticsBufferLimit() const {
  GLint64 largest = 0;
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &largest);
  uint64_t limit = largest > 0 ? static_cast<uint64_t>(largest) : (uint64_t(1) << 27);
  const int settingMB = ConfigManager::GetIntVariable("statisticsBufferLimitMB");
  if (settingMB > 0) limit = std::min(limit, static_cast<uint64_t>(settingMB) << 20);
  return limit;
}

void OctreeDriver::NoteLeftOut(int node) { m_drawLeftOut.push_back(node); }

// ---- The statistics step of Draw ----

void OctreeDriver::RunStatistics() {
  if (!m_createHistogram && !m_calculateColoc && !m_countVolume && !m_getIntenVsDis && !m_cullMask)
    return;
  if (m_renderer == nullptr) return;
  const std::vector<DrawItem> list = GetDrawList();
  const size_t n = list.size();
  // Nothing drawn: every request stays pending, no buffer is made.
  if (n == 0) return;

  const Pass pass = m_createHistogram  ? Pass::Histogram
                    : m_calculateColoc ? Pass::Coloc
                    : m_countVolume    ? Pass::Count
                    : m_getIntenVsDis  ? Pass::Profile
                                       : Pass::Cull;
  auto clearRequest = [&] {
    switch (pass) {
      case Pass::Histogram:
        m_createHistogram = false;
        m_histogramMode = 0;
        break;
      case Pass::Coloc: m_calculateColoc = false; break;
      case Pass::Count: m_countVolume = false; break;
      case Pass::Profile: m_getIntenVsDis = false; break;
      case Pass::Cull: m_cullMask = false; break;
    }
  };
  // 32-bit integer bricks are integer textures, which the statistics
  // programs cannot sample: refused rather than counted wrong.
  if (m_project.GetDataType() == ProjectIO::UINT32 && pass != Pass::Count) {
    m_lastStatisticsError = std::string("The ") + RequestName(pass, m_histogramMode) +
                            " is not computed for 32-bit integer projects; the request is refused.";
    Print(LOG_ERROR, "%s", m_lastStatisticsError.c_str());
    clearRequest();
    return;
  }
  SB::Shader* program = m_renderer->GetComputeProgram(ProgramName(pass));
  if (program == nullptr || !program->IsValid()) {
    m_lastStatisticsError = std::string("The ") + RequestName(pass, m_histogramMode) +
                            " cannot be computed: the compute program \"" + ProgramName(pass) +
                            "\" is not available.";
    Print(LOG_ERROR, "%s", m_lastStatisticsError.c_str());
    clearRequest();
    return;
  }

  // Blocks that should have been drawn but are not stored or cannot be
  // read: the result covers the rest, and says so.
  {
    std::set<int> leftOut(m_drawLeftOut.begin(), m_drawLeftOut.end());
    m_statisticsLeftOut.assign(leftOut.begin(), leftOut.end());
    if (!m_statisticsLeftOut.empty()) {
      std::string nodes;
      for (size_t i = 0; i < m_statisticsLeftOut.size() && i < 16; ++i) {
        nodes += (i ? ", " : "") + std::to_string(m_statisticsLeftOut[i]);
      }
      if (m_statisticsLeftOut.size() > 16) nodes += ", ...";
      Print(LOG_ERROR,
            "The %s of frame %d leaves out %zu block(s) that are not stored or could not be read "
            "(nodes %s); they are not counted.",
            RequestName(pass, m_histogramMode), m_frame, m_statisticsLeftOut.size(), nodes.c_str());
    }
  }

  const int C = std::clamp(static_cast<int>(m_project.GetChannelCount()), 1, 4);
  const int B = m_histogramMode == 3 ? 65536 : 256;
  const glm::vec3 boxMin(m_box[0], m_box[1], m_box[2]);
  const glm::vec3 extent = glm::vec3(m_box[3], m_box[4], m_box[5]) - boxMin;
  const glm::vec3 safeExtent = glm::max(extent, glm::vec3(1e-30f));
  const glm::vec3 blockSize = glm::max(glm::vec3(m_blockSize), glm::vec3(1.0f));

  // 1.
  m_brickWeights.reset(new float[n]);
  for (size_t i = 0; i < n; ++i) {
    const float* b = list[i].box;
    m_brickWeights[i] = ((b[3] - b[0]) / blockSize.x) * ((b[4] - b[1]) / blockSize.y) *
                        ((b[5] - b[2]) / blockSize.z);
  }

  // Counters per brick, and the limit of one buffer.
  const uint64_t limit = GetStatisticsBufferLimit();
  uint64_t perBrick = 0;
  switch (pass) {
    case Pass::Histogram: perBrick = static_cast<uint64_t>(C) * B + 1; break;
    case Pass::Coloc: perBrick = 3; break;
    case Pass::Count: perBrick = 65536; break;
    default: break;
  }
  if (perBrick * 4 > limit) {
    char message[320];
    std::snprintf(message, sizeof message,
                  "The %s over %d channel(s) needs %llu bytes of counters per brick, above the "
                  "storage buffer limit of %llu bytes; the request is refused.",
                  RequestName(pass, m_histogramMode), C,
                  static_cast<unsigned long long>(perBrick * 4),
                  static_cast<unsigned long long>(limit));
    m_lastStatisticsError = message;
    Print(LOG_ERROR, "%s", message);
    clearRequest();
    m_brickWeights.reset();
    return;
  }

  // Intensity profile set-up; it may leave the request pending.
  if (pass == Pass::Profile && !SetUpIntensityProfile()) {
    m_brickWeights.reset();
    return;
  }
  m_lastStatisticsError.clear();

  // 3.
  program->Use();
  RenderSchemes::Render* render =
      m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
  // 4.
  const bool neutral = pass == Pass::Histogram && m_histogramMode != 0;
  SetDisplayUniforms(program, neutral ? DisplayUniforms() : DisplayOf(render));
  // 5.
  const bool m = m_renderer->IsMaskPreviewEnabled() && !m_ignoreMaskOctree;
  SetInt(program, "u_useMask", m ? 1 : 0);
  SetUInt(program, "u_maskID", m_maskID);
  SetFloat(program, "u_maskType", m ? 1.0f : 0.0f);
  // 6.
  ProfileRayCaster* caster = nullptr;
  switch (pass) {
    case Pass::Histogram:
      SetInt(program, "u_channelCount", C);
      SetInt(program, "u_resolution", B);
      if (m_histogramMode == 3) SetInt(program, "u_useMask", 0);
      break;
    case Pass::Coloc: {
      // The pair the project's region manager chose; the first two channels
      // without one.
      const std::shared_ptr<ROIManager> regions = m_regionManager.lock();
      const glm::ivec2 pair = regions ? regions->GetColocChannels() : glm::ivec2(0, 1);
      SetInt(program, "u_chn1", std::clamp(pair.x, 0, 3));
      SetInt(program, "u_chn2", std::clamp(pair.y, 0, 3));
      break;
    }
    case Pass::Profile: {
      caster = m_statisticsHooks.rayCaster ? m_statisticsHooks.rayCaster() : nullptr;
      SetInt(program, "u_disIntervalCount", m_intenVsDisCount);
      SetMat4(program, "u_boxITransform", glm::inverse(caster->GetTransform()));
      SetVec3(program, "u_objectDimensions", extent);
      SetVec2(program, "u_planeRes", caster->GetSize());
      glm::vec4 weights(0.0f);
      for (int c = 0; c < C; ++c) weights[c] = 1.0f / static_cast<float>(C);
      SetVec4(program, "u_weights", weights);
      break;
    }
    case Pass::Cull: {
      const VolumeTexture& first = m_nodes[static_cast<size_t>(list[0].node)].texture;
      SetIVec3(program, "u_rasterSize", first.GetSize());
      if (!m_renderer->IsMaskPreviewEnabled()) {
        const VolumeTexture preview = m_renderer->GetMaskPreviewTexture();
        if (preview.HasTexture())
          glBindImageTexture(2, preview.GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
      }
      SetIVec3(program, "u_rangeMin", glm::ivec3(-1));
      SetIVec3(program, "u_rangeMax", glm::ivec3(-1));
      SetInt(program, "u_colormap", 5);
      SetFloat(program, "u_positiveMask", 1.0f);
      SetInt(program, "u_cullOnly", 1);
      SetInt(program, "u_cullValue", m_maskID);
      if (render != nullptr) {
        const auto thresholds = render->GetNativeThresholds(C);
        SetVec4(program, "u_nativeThresholdLow", thresholds.first);
        SetVec4(program, "u_nativeThresholdHigh", thresholds.second);
        if (C == 1) {
          SetVec2(
              program, "u_nativeThreshold",
              glm::clamp(render->GetNativeThreshold(0, false), glm::vec2(0.0f), glm::vec2(1.0f)));
        }
      }
      SetInt(program, "u_cullPaint", 1);
      break;
    }
    case Pass::Count: break;
  }
  // 7.
  const bool roi = render != nullptr && render->IsOptionEnabled("ROI");
  const glm::mat4 roiInverse = roi ? m_renderer->GetRoiInverseTransform() : glm::mat4(1.0f);
  SetMat4(program, "u_roiITransform", roiInverse);
  SetInt(program, "u_voxels", 0);
  SetInt(program, "u_mask", 6);

  // The histogram's direct program (fetch, bin, count) serves the bricks
  // where the full program's display mapping, threshold, mask and region
  // tests would change nothing; it counts the same integers. It reads the
  // voxels through an image, with a variant per texture format (see
  // Histogram.cs), for the formats among the bricks that have one; bricks of
  // another format, or whose variant did not compile, are read through the
  // sampler by the plain direct program. Each is compiled only when a brick
  // of the pass needs it.
  bool directServes = false;
  SB::Shader* direct = nullptr;
  std::vector<std::pair<uint32_t, SB::Shader*>> imageDirect;
  if (pass == Pass::Histogram) {
    const DisplayUniforms shown = neutral ? DisplayUniforms() : DisplayOf(render);
    directServes = !(m && m_histogramMode != 3);
    for (int c = 0; c < C && directServes; ++c) {
      directServes = shown.intensity[c] == 1.0f && shown.contrast[c] == 1.0f &&
                     shown.windowLow[c] == 0.0f && shown.windowHigh[c] == 1.0f &&
                     shown.thresholdLow[c] <= 0.0f && shown.thresholdHigh[c] >= 1.0f;
    }
  }
  auto prepareDirect = [&](const char* name) -> SB::Shader* {
    SB::Shader* candidate = m_renderer->GetComputeProgram(name);
    if (candidate == nullptr || !candidate->IsValid()) return nullptr;
    candidate->Use();
    SetInt(candidate, "u_channelCount", C);
    SetInt(candidate, "u_resolution", B);
    SetInt(candidate, "u_voxels", 0);
    return candidate;
  };
  if (directServes) {
    bool samplerWanted = false;
    for (const DrawItem& item : list) {
      const size_t d = static_cast<size_t>(item.node);
      if (d >= m_nodes.size() || !m_nodes[d].texture.IsValid()) continue;
      const uint32_t format = m_nodes[d].texture.GetInternalFormat();
      const bool known = std::any_of(imageDirect.begin(), imageDirect.end(),
                                     [&](const auto& entry) { return entry.first == format; });
      if (known) continue;
      const char* name = DenseVoxelRenderer::HistogramImageProgramName(format);
      SB::Shader* variant = name != nullptr ? prepareDirect(name) : nullptr;
      samplerWanted = samplerWanted || variant == nullptr;
      imageDirect.emplace_back(format, variant);
    }
    if (samplerWanted) direct = prepareDirect("HistogramDirect");
    program->Use();
  }
  auto imageDirectFor = [&](uint32_t format) -> SB::Shader* {
    for (const auto& [held, variant] : imageDirect) {
      if (held == format) return variant;
    }
    return nullptr;
  };
  bool imageBound = false;
  // The intensity list's bins do not fit in a work group's shared memory:
  // its atomics go to copies of the brick's bins, one per work group modulo
  // their number, which the gather program adds to the brick's counters
  // after each brick. Groups running at once then mostly write apart; with
  // them all on the same counters, the cores fought over their cache lines.
  SB::Shader* gather = nullptr;
  if (pass == Pass::Histogram && static_cast<uint64_t>(C) * B > 1024) {
    SB::Shader* candidate = m_renderer->GetComputeProgram("HistogramGather");
    if (candidate != nullptr && candidate->IsValid()) gather = candidate;
  }
  SB::Shader* bound = program;
  // Whether every voxel centre of a brick maps inside the region of
  // interest, with a margin far above the float error of the full program's
  // test: the map is affine, so the eight corner centres decide.
  auto wholeInsideRegion = [&](const glm::vec3& bbMin, const glm::vec3& bbMax,
                               const glm::ivec3& size) {
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0)))) return false;
    const glm::vec3 lo = 0.5f / glm::vec3(size);
    const glm::vec3 hi = 1.0f - lo;
    constexpr float margin = 1e-4f;
    for (int k = 0; k < 8; ++k) {
      const glm::vec3 t((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
      const glm::vec3 r = glm::vec3(roiInverse * glm::vec4(glm::mix(bbMin, bbMax, t), 1.0f));
      if (glm::any(glm::lessThan(r, glm::vec3(margin))) ||
          glm::any(glm::greaterThan(r, glm::vec3(1.0f - margin))))
        return false;
    }
    return true;
  };

  // Host sums of the counter passes.
  if (pass == Pass::Histogram) {
    m_histogramSums.assign(static_cast<size_t>(B) * C, 0.0);
    std::fill(std::begin(m_channelTotals), std::end(m_channelTotals), 0.0);
    m_extraSum = 0.0;
  } else if (pass == Pass::Count) {
    if (!m_maskedVolume) m_maskedVolume.reset(new float[65536]);
  }
  std::vector<double> countSums(pass == Pass::Count ? 65536 : 0, 0.0);
  double colocSums[3] = {0.0, 0.0, 0.0};

  unsigned copies = 0;  // of the intensity list's bins, per buffer group
  auto dispatchBrick = [&](size_t i, size_t slot) {
    const DrawItem& item = list[i];
    const size_t d = static_cast<size_t>(item.node);
    // 8.1-8.2. The node's mask texture is bound as it stands; bringing it
    // up to date first is mask editing's step.
    const VolumeTexture& texture = m_nodes[d].texture;
    texture.Bind(0);
    const bool maskBound = m && d < m_maskVoxelGrids.size();
    if (maskBound) m_maskVoxelGrids[d].Bind(6);
    // 8.3.
    const glm::vec3 bbMin =
        (glm::vec3(item.box[0], item.box[1], item.box[2]) - boxMin) / safeExtent;
    const glm::vec3 bbMax =
        (glm::vec3(item.box[3], item.box[4], item.box[5]) - boxMin) / safeExtent;
    if (directServes) {
      SB::Shader* wanted = program;
      if (texture.IsValid() && wholeInsideRegion(bbMin, bbMax, texture.GetSize())) {
        if (SB::Shader* variant = imageDirectFor(texture.GetInternalFormat())) {
          wanted = variant;
          glBindImageTexture(3, texture.GetName(), 0, GL_TRUE, 0, GL_READ_ONLY,
                             texture.GetInternalFormat());
          imageBound = true;
        } else if (direct != nullptr) {
          wanted = direct;
        }
      }
      if (wanted != bound) {
        wanted->Use();
        bound = wanted;
      }
    }
    SetInt(bound, "u_listItem", static_cast<int>(slot));
    SetVec3(bound, "u_bbMin", bbMin);
    SetVec3(bound, "u_bbMax", bbMax);
    // 8.4.
    if (pass == Pass::Profile) {
      const int k = m_treeK == 8 ? 8 : 4;
      uint32_t weight = 1;
      for (int l = GetLevel(item.node); l < m_project.GetPyramidHeight(); ++l)
        weight *= static_cast<uint32_t>(k);
      SetUInt(program, "u_voxelWeight", weight);
    } else if (pass == Pass::Cull && m_renderer->IsMaskPreviewEnabled() &&
               d < m_maskVoxelGrids.size() && m_maskVoxelGrids[d].HasTexture()) {
      glBindImageTexture(2, m_maskVoxelGrids[d].GetName(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
      // Queuing the culled block for saving is mask editing's step.
    }
    // 8.5.
    DispatchBrick(pass, texture.IsValid() ? texture.GetSize() : glm::ivec3(0));
    if (copies > 0 && texture.IsValid()) {
      gather->Use();
      SetInt(gather, "u_listItem", static_cast<int>(slot));
      glDispatchCompute(static_cast<GLuint>((static_cast<uint64_t>(C) * B + 1023) / 1024), 1, 1);
      glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
      bound->Use();
    }
    // 8.6.
    texture.Unbind();
    if (maskBound) m_maskVoxelGrids[d].Unbind();
  };

  if (pass == Pass::Histogram || pass == Pass::Coloc || pass == Pass::Count) {
    const GLuint binding = pass == Pass::Histogram ? 4 : pass == Pass::Coloc ? 2 : 3;
    const size_t groupSize =
        static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(n, limit / (perBrick * 4))));
    for (size_t g0 = 0; g0 < n; g0 += groupSize) {
      const size_t g = std::min(groupSize, n - g0);
      const size_t counters = static_cast<size_t>(perBrick) * g;
      std::vector<uint32_t>& host = pass == Pass::Coloc ? m_colocBuffer : m_statisticsBuffer;
      uint32_t* out = nullptr;
      if (pass == Pass::Count) {
        m_countBuffer.reset(new uint32_t[counters]);
        out = m_countBuffer.get();
      } else if (pass == Pass::Histogram) {
        CreateHistogramBuffer(g);
        out = host.data();
      } else {
        host.assign(counters, 0u);
        out = host.data();
      }
      // Up to 16 copies of one brick's bins after the counters, as many as
      // the buffer limit leaves room for; fewer than two would not help.
      copies = 0;
      if (gather != nullptr) {
        const uint64_t room = limit / 4 > counters ? limit / 4 - counters : 0;
        const uint64_t fit = room / (static_cast<uint64_t>(C) * B);
        copies = fit >= 2 ? static_cast<unsigned>(std::min<uint64_t>(fit, 16)) : 0;
      }
      const size_t scratch = static_cast<size_t>(copies) * static_cast<size_t>(C) * B;
      const GLuint buffer = MakeStorageBuffer(binding, counters + scratch);
      if (pass == Pass::Histogram) {
        // Only the full program counts the voxels outside the threshold.
        if (bound != program) {
          program->Use();
          bound = program;
        }
        SetUInt(program, "u_offset", static_cast<unsigned>(static_cast<uint64_t>(C) * B * g));
        std::vector<SB::Shader*> counting = {direct, gather, program};
        for (const auto& entry : imageDirect) counting.push_back(entry.second);
        for (SB::Shader* p : counting) {
          if (p == nullptr) continue;
          p->Use();
          SetUInt(p, "u_copies", copies);
          SetUInt(p, "u_scratch", static_cast<unsigned>(counters));
          if (p == gather) {
            SetInt(p, "u_channelCount", C);
            SetInt(p, "u_resolution", B);
          }
        }
      }
      for (size_t i = g0; i < g0 + g; ++i) dispatchBrick(i, i - g0);
      ReadBack(buffer, out, counters);
      DeleteStorageBuffer(binding, buffer);
      // Weighted sums of this group (the finishing steps publish them).
      for (size_t j = 0; j < g; ++j) {
        const double weight = m_brickWeights[g0 + j];
        if (pass == Pass::Histogram) {
          const uint32_t* bins = out + j * static_cast<size_t>(C) * B;
          for (int c = 0; c < C; ++c) {
            double total = 0.0;
            double* sums = m_histogramSums.data() + static_cast<size_t>(c) * B;
            for (int k = 0; k < B; ++k) {
              const uint32_t count = bins[static_cast<size_t>(c) * B + k];
              if (count == 0) continue;
              sums[k] += count * weight;
              total += count * weight;
            }
            m_channelTotals[c] += total;
          }
          m_extraSum += out[static_cast<size_t>(C) * B * g + j] * weight;
        } else if (pass == Pass::Coloc) {
          for (int s = 0; s < 3; ++s) colocSums[s] += out[j * 3 + s] * weight;
        } else {
          const uint32_t* ids = out + j * 65536;
          for (size_t id = 0; id < 65536; ++id) {
            if (ids[id] != 0) countSums[id] += ids[id] * weight;
          }
        }
      }
      if (pass == Pass::Histogram) m_statisticsBuffer.clear();
    }
  } else if (pass == Pass::Profile) {
    CreateIntensityProfileBuffer();
    const GLuint buffer = static_cast<GLuint>(m_profileBuffer);
    for (size_t i = 0; i < n; ++i) dispatchBrick(i, i);
    ReadBack(buffer, m_statisticsBuffer.data(), m_statisticsBuffer.size());
    DeleteStorageBuffer(1, buffer);
    m_profileBuffer = 0;
  } else {
    for (size_t i = 0; i < n; ++i) dispatchBrick(i, i);
  }

  // The image unit lets go of the last brick's texture.
  if (imageBound) glBindImageTexture(3, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);

  // 9.
  switch (pass) {
    case Pass::Histogram: FinishHistogram(); break;
    case Pass::Coloc:
      m_colocCoeff =
          glm::vec2(colocSums[1] > 0.0 ? static_cast<float>(colocSums[0] / colocSums[1]) : 0.0f,
                    colocSums[2] > 0.0 ? static_cast<float>(colocSums[0] / colocSums[2]) : 0.0f);
      m_colocBuffer.clear();
      m_calculateColoc = false;
      m_isColocReady = true;
      break;
    case Pass::Count:
      for (size_t id = 0; id < 65536; ++id) m_maskedVolume[id] = static_cast<float>(countSums[id]);
      FinishMaskedVolume();
      m_countVolume = false;
      break;
    case Pass::Profile:
      FinishIntensityProfile();
      m_getIntenVsDis = false;
      break;
    case Pass::Cull:
      // Handing the culled blocks to saving is mask editing's step.
      m_cullMask = false;
      break;
  }
  // 10.
  m_brickWeights.reset();
  m_countBuffer.reset();
}

// ---- Finishing steps ----

void OctreeDriver::CreateHistogramBuffer(size_t bricks) {
  const int C = std::clamp(static_cast<int>(m_project.GetChannelCount()), 1, 4);
  const size_t B = m_histogramMode == 3 ? 65536 : 256;
  const size_t count = bricks * (static_cast<size_t>(C) * B + 1);
  if (count == 0) return;
  m_statisticsBuffer.assign(count, 0u);
}

void OctreeDriver::FinishHistogram() {
  const int C = std::clamp(static_cast<int>(m_project.GetChannelCount()), 1, 4);
  const int B = m_histogramMode == 3 ? 65536 : 256;
  // 2-4: the sums gathered group by group.
  m_histogram.assign(static_cast<size_t>(B), glm::vec4(0.0f));
  for (int c = 0; c < C; ++c) {
    const double* sums = m_histogramSums.data() + static_cast<size_t>(c) * B;
    for (int k = 0; k < B; ++k)
      m_histogram[static_cast<size_t>(k)][c] = static_cast<float>(sums[k]);
  }
  double porosity = m_extraSum;
  // 5.
  if (m_channelTotals[0] != 0.0) porosity /= m_channelTotals[0];
  m_porosity = static_cast<float>(porosity);
  // 6.
  m_statisticsBuffer.clear();
  m_histogramSums.clear();
  m_brickWeights.reset();
  // 7.
  if (m_histogramMode == 3) {
    m_intensityList.clear();
    for (int j = 1; j < 65536; ++j) {
      if (m_histogram[static_cast<size_t>(j)][0] > 0.0f)
        m_intensityList.push_back(static_cast<uint16_t>(j));
    }
    m_histogramMode = 0;
    m_isHistogramReady = false;
    m_createHistogram = false;
    m_isIntensityListReady = true;
    if (m_statisticsHooks.intensityListReady) m_statisticsHooks.intensityListReady();
    return;
  }
  // The mask statistics take voxel counts, not the normalised, log-scaled
  // shares published below: each brick's weight (its volume per voxel)
  // becomes finest-level voxels.
  std::vector<glm::vec4> maskCounts;
  if (m_histogramUpdateMasks) {
    const glm::vec3 extent =
        glm::vec3(m_box[3], m_box[4], m_box[5]) - glm::vec3(m_box[0], m_box[1], m_box[2]);
    const glm::vec3 voxels(m_project.GetProjectDimensionsInUnitVoxels());
    double perVolume = 1.0;
    for (int a = 0; a < 3; ++a) perVolume *= extent[a] > 0.0f ? voxels[a] / extent[a] : 0.0;
    maskCounts.resize(m_histogram.size());
    for (size_t k = 0; k < m_histogram.size(); ++k) {
      for (int c = 0; c < 4; ++c)
        maskCounts[k][c] = static_cast<float>(std::round(m_histogram[k][c] * perVolume));
    }
  }
  // 8: normalised in double, so that equal counts give equal shares.
  for (int c = 0; c < C; ++c) {
    const double total = m_channelTotals[c];
    if (total == 0.0) continue;
    for (int k = 0; k < 256; ++k) {
      m_histogram[static_cast<size_t>(k)][c] =
          static_cast<float>(static_cast<double>(m_histogram[static_cast<size_t>(k)][c]) / total);
    }
  }
  RenderSchemes::Render* render =
      m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
  const bool automatic = m_histogramMode == 1 || m_histogramMode == 2;
  if (m_histogramMode == 1) {
    // 9: automatic window.
    glm::vec4 low(-4.0f), high(0.0f);
    for (int c = 0; c < C; ++c) {
      auto p = [&](int b) { return static_cast<double>(m_histogram[static_cast<size_t>(b)][c]); };
      int L = 0;
      int H = 255;
      if (p(0) != 1.0) {
        const double rest = 1.0 - p(0);
        double sum = 0.0;
        for (int b = 1; b <= 255; ++b) {
          sum += p(b) / rest;
          if (p(b) > 0.0 && sum > m_autoWindowSaturation.x) {
            L = b - 1;
            break;
          }
        }
        if (L < 255) {
          sum = 0.0;
          for (int k = 255; k > L; --k) {
            sum += p(k) / rest;
            if (p(k) > 0.0 && sum > m_autoWindowSaturation.y) {
              H = k;
              break;
            }
          }
        }
      }
      low[c] = SliderValueOfBin(L);
      high[c] = SliderValueOfBin(H);
    }
    m_histogramMode = 0;
    m_isHistogramReady = false;
    if (render != nullptr) {
      SetSlider(render->GetVect2(), "Window",
                C == 1 ? glm::vec2(low[0], high[0]) : glm::vec2(-4.0f, 0.0f));
      if (render->IsOptionEnabled("COLORRGB")) {
        SetSlider(render->GetVect4(), "RGBA Window Low", low);
        SetSlider(render->GetVect4(), "RGBA Window High", high);
      }
    }
  } else if (m_histogramMode == 2) {
    // 10: automatic threshold.
    glm::vec4 thr(-4.0f);
    for (int c = 0; c < C; ++c) {
      int t = 0;
      if (static_cast<double>(m_histogram[0][c]) != 1.0) {
        std::vector<double> values(255);
        for (int b = 1; b <= 255; ++b)
          values[static_cast<size_t>(b - 1)] = m_histogram[static_cast<size_t>(b)][c];
        t = ComputeHistogramThreshold(values);
      }
      thr[c] = SliderValueOfBin(t);
    }
    m_histogramMode = 0;
    m_isHistogramReady = false;
    if (render != nullptr) {
      SetSlider(render->GetVect2(), "Threshold",
                C == 1 ? glm::vec2(thr[0], 0.0f) : glm::vec2(-4.0f, 0.0f));
      if (render->IsOptionEnabled("COLORRGB")) {
        SetSlider(render->GetVect4(), "RGBA Threshold Low", thr);
        SetSlider(render->GetVect4(), "RGBA Threshold High", glm::vec4(0.0f));
      }
    }
  } else {
    // 12: plain histogram.
    glm::vec4 average(0.0f);
    for (int b = 1; b < 256; ++b)
      average += static_cast<float>(b) * m_histogram[static_cast<size_t>(b)];
    for (int c = C; c < 4; ++c) average[c] = -1.0f;
    m_averageIntensities = average;
    const float scale = 1.0f / std::log2(101.0f);
    for (glm::vec4& bin : m_histogram) {
      for (int c = 0; c < 4; ++c) bin[c] = std::log2(100.0f * bin[c] + 1.0f) * scale;
    }
    m_isHistogramReady = true;
    m_createHistogram = false;
  }
  // 11: the menus and the other participants follow the new settings.
  if (automatic && m_statisticsHooks.autoSettingsApplied) m_statisticsHooks.autoSettingsApplied();
  // 13.
  if (m_histogramUpdateMasks) {
    if (m_statisticsHooks.maskHistogram) m_statisticsHooks.maskHistogram(m_maskID, maskCounts);
    m_histogramUpdateMasks = false;
  }
}

void OctreeDriver::FinishMaskedVolume() {
  m_brickWeights.reset();
  m_countBuffer.reset();
  MarkRegionMenusDirty();
  if (m_statisticsHooks.maskedVolumeReady) m_statisticsHooks.maskedVolumeReady();
}

// ---- Intensity profile ----

bool OctreeDriver::SetUpIntensityProfile() {
  ProfileRayCaster* caster = m_statisticsHooks.rayCaster ? m_statisticsHooks.rayCaster() : nullptr;
  if (caster == nullptr) {
    m_lastStatisticsError =
        "The intensity profile cannot be computed: the project has no ray caster.";
    Print(LOG_ERROR, "%s", m_lastStatisticsError.c_str());
    m_getIntenVsDis = false;
    return false;
  }
  const std::vector<DrawItem> list = GetDrawList();
  const int h = m_project.GetPyramidHeight();
  // 1: the coarsest level drawn.
  int smallest = list.front().node;
  for (const DrawItem& item : list) smallest = std::min(smallest, item.node);
  const int L = GetLevel(smallest);
  const glm::vec3 v = m_project.GetVoxelSize();
  // 2.
  caster->SetVoxelSize(v * std::ldexp(1.0f, h - L));
  // 3: the root must be on the GPU; otherwise the request waits. In
  // fixed-level mode only the drawn level stays on the GPU (the root is
  // evicted for good), and the bricks listed are all there: the profile is
  // served from them.
  if (m_resolutionMode != 1 && !m_nodes[0].texture.IsValid()) return false;
  // 3.1: widen the grid by 12 rays on every side so that the median filter
  // of the caster has whole neighbourhoods at the edges.
  const glm::vec2 s = caster->GetSize();
  const int f = m_statisticsHooks.medianFilterSize ? m_statisticsHooks.medianFilterSize() : 0;
  if (s.x <= 256.0f - static_cast<float>(f / 2 + 1)) {
    const glm::mat4 T = caster->GetTransform();
    const glm::vec3 t(T[3]);
    glm::mat4 R(1.0f);
    for (int i = 0; i < 3; ++i) {
      const glm::vec3 column(T[i]);
      const float length = glm::length(column);
      R[i] = glm::vec4(length > 0.0f ? column / length : column, 0.0f);
    }
    caster->SetSavedTransform(true, T);
    const float q = (s.x + 24.0f) / s.x;
    const glm::mat4 widened = glm::translate(glm::mat4(1.0f), t) * R *
                              glm::scale(glm::mat4(1.0f), glm::vec3(q, 1.0f, q)) *
                              glm::transpose(R) * glm::translate(glm::mat4(1.0f), -t) * T;
    caster->SetTransform(widened);
    caster->SetSize(glm::vec2(s.x + 24.0f, s.y + 24.0f));
  }
  // 3.2: one interval per voxel along the rays, at most 512.
  const float F = m_treeK == 8 ? std::ldexp(1.0f, -(h - L)) : 1.0f;
  const glm::vec4 d = caster->GetTransform() * glm::vec4(0.0f, -8.0f, 0.0f, 0.0f);
  const glm::vec3 safeV = glm::max(v, glm::vec3(1e-30f));
  const float count =
      std::round(glm::length(glm::vec3(d.x / safeV.x, d.y / safeV.y, d.z / safeV.z)) * F);
  m_intenVsDisCount = static_cast<int>(std::clamp(count, 0.0f, 512.0f));
  // The cells of the whole grid must fit one buffer.
  const glm::vec2 size = caster->GetSize();
  const uint64_t bytes = static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) *
                         static_cast<uint64_t>(m_intenVsDisCount) * 3 * 4;
  if (bytes > GetStatisticsBufferLimit()) {
    char message[256];
    std::snprintf(
        message, sizeof message,
        "The intensity profile needs %llu bytes of counters, above the storage buffer limit of "
        "%llu bytes; the request is refused.",
        static_cast<unsigned long long>(bytes),
        static_cast<unsigned long long>(GetStatisticsBufferLimit()));
    m_lastStatisticsError = message;
    Print(LOG_ERROR, "%s", message);
    m_getIntenVsDis = false;
    return false;
  }
  return true;
}

void OctreeDriver::CreateIntensityProfileBuffer() {
  ProfileRayCaster* caster = m_statisticsHooks.rayCaster ? m_statisticsHooks.rayCaster() : nullptr;
  const glm::ivec2 size = caster != nullptr ? glm::ivec2(caster->GetSize()) : glm::ivec2(0);
  // Every brick adds into the same cells, so one set of w x h x I x 3.
  const size_t count = static_cast<size_t>(std::max(size.x, 0)) *
                       static_cast<size_t>(std::max(size.y, 0)) *
                       static_cast<size_t>(std::max(m_intenVsDisCount, 0)) * 3;
  m_statisticsBuffer.assign(count, 0u);
  m_profileBuffer = MakeStorageBuffer(1, std::max<size_t>(count, 1));
}

void OctreeDriver::FinishIntensityProfile() {
  ProfileRayCaster* caster = m_statisticsHooks.rayCaster ? m_statisticsHooks.rayCaster() : nullptr;
  if (caster == nullptr) return;
  const glm::ivec2 size = glm::ivec2(caster->GetSize());
  const size_t rays =
      static_cast<size_t>(std::max(size.x, 0)) * static_cast<size_t>(std::max(size.y, 0));
  const size_t I = static_cast<size_t>(std::max(m_intenVsDisCount, 0));
  std::vector<std::vector<float>> values(rays, std::vector<float>(I, 0.0f));
  std::vector<std::vector<float>> second(rays, std::vector<float>(I, 0.0f));
  std::vector<std::vector<float>> weights(rays, std::vector<float>(I, 0.0f));
  for (size_t r = 0; r < rays; ++r) {
    for (size_t k = 0; k < I; ++k) {
      const size_t cell = (k + r * I) * 3;
      if (cell + 2 >= m_statisticsBuffer.size()) break;
      values[r][k] = static_cast<float>(m_statisticsBuffer[cell]);
      second[r][k] = static_cast<float>(m_statisticsBuffer[cell + 1]);
      weights[r][k] = static_cast<float>(m_statisticsBuffer[cell + 2]);
    }
  }
  caster->UpdateProfile(values, second, weights);
  m_statisticsBuffer.clear();
}

// ---- Voxel query ----

uint32_t OctreeDriver::GetValueAtPosition(int frame, int channel, const glm::vec3& position) {
  const int channels = static_cast<int>(m_project.GetChannelCount());
  if (channel < 0 || channel >= channels || frame < 0 || frame >= m_project.GetFrameCount())
    return 0;
  int node = 0;
  glm::ivec3 voxel(0);
  if (!LocateLeaf(position, node, voxel)) return 0;
  const Raster raster = FetchLeaf(frame, node);
  if (!raster.Valid()) return 0;
  return SampleOf(raster, voxel, channel);
}

bool OctreeDriver::LocateLeaf(const glm::vec3& position, int& leaf, glm::ivec3& voxel) const {
  const int h = m_project.GetPyramidHeight();
  const glm::ivec3 block = m_project.GetBlockSize();
  const int K = m_project.GetTreeK();
  if (h < 0 || block.x <= 0 || block.y <= 0 || block.z <= 0 || (K != 8 && K != 4)) return false;
  // 1.
  const int blocks = 1 << h;
  const glm::ivec3 grid(blocks, blocks, K == 8 ? blocks : 1);
  glm::vec3 p = position + 0.5f * glm::vec3(grid * block);
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  if (p.x < 0.0f || p.y < 0.0f || p.z < 0.0f) return false;
  glm::ivec3 pi = glm::ivec3(glm::floor(p));
  // 2.
  glm::ivec3 coord = pi / block;
  if (coord.x >= grid.x || coord.y >= grid.y || coord.z >= grid.z) return false;
  // 3.
  int64_t node = (K == 8 ? (int64_t(1) << (3 * h)) - 1 : (int64_t(1) << (2 * h)) - 1) / (K - 1);
  int e = blocks;
  int64_t kl = 1;
  for (int l = 0; l < h - 1; ++l) kl *= K;
  for (int l = h - 1; l >= 0; --l) {
    const int axes = K == 8 ? 3 : 2;
    for (int a = 0; a < axes; ++a) {
      if (coord[a] >= e / 2) {
        coord[a] -= e / 2;
        pi[a] -= (e / 2) * block[a];
        node += (int64_t(1) << a) * kl;
      }
    }
    e /= 2;
    kl = l > 0 ? kl / K : 1;
  }
  leaf = static_cast<int>(node);
  voxel = pi;
  return true;
}

Raster OctreeDriver::FetchLeaf(int frame, int node) const {
  // 4: ask, then poll until the block arrives or the wait runs out.
  Raster raster = m_project.GetBlock(frame, node, true);
  const double timeout = std::max(0.0f, ConfigManager::GetFloatVariable("highResolutionTimeout"));
  const auto start = std::chrono::steady_clock::now();
  while (!raster.Valid()) {
    const bool exists = m_project.DoesBlockExist(frame, node);
    // A block never stored holds zeros: nothing was lost, nothing to report.
    if (!exists && !m_project.IsBlockDamaged(frame, node)) return Raster();
    if (!exists ||
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
            timeout) {
      Print(LOG_ERROR, "The voxel value at node %lld of frame %d could not be read; 0 is returned.",
            static_cast<long long>(node), frame);
      return Raster();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    raster = m_project.GetBlock(frame, node, false);
  }
  return raster;
}

uint32_t OctreeDriver::SampleOf(const Raster& raster, const glm::ivec3& pi, int channel) const {
  const int channels = static_cast<int>(m_project.GetChannelCount());
  // 5.
  const glm::ivec3 size = raster.GetSize();
  if (pi.x < 0 || pi.y < 0 || pi.z < 0 || pi.x >= size.x || pi.y >= size.y || pi.z >= size.z)
    return 0;
  // 6.
  const Raster::DataType type = raster.GetDataType();
  const uint64_t row = Raster::GetScanLineSizeAligned(type, size.x);
  const int sampleBytes =
      Raster::GetBytesPerVoxel(type) / std::max(Raster::GetChannelCount(type), 1);
  const uint8_t* at =
      raster.GetData() +
      (static_cast<uint64_t>(pi.z) * size.y + static_cast<uint64_t>(pi.y)) * row +
      (static_cast<uint64_t>(pi.x) * channels + static_cast<uint64_t>(channel)) * sampleBytes;
  switch (m_project.GetDataType()) {
    case ProjectIO::UINT8: return *at;
    case ProjectIO::UINT16: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      return v;
    }
    case ProjectIO::UINT32: {
      uint32_t v;
      std::memcpy(&v, at, 4);
      return v;
    }
    case ProjectIO::FLOAT: {
      float v;
      std::memcpy(&v, at, 4);
      return std::isfinite(v) && v > 0.0f
                 ? static_cast<uint32_t>(std::min(std::round(v), 4294967295.0f))
                 : 0u;
    }
    case ProjectIO::HALF_FLOAT: {
      uint16_t bits;
      std::memcpy(&bits, at, 2);
      // Half to float: sign, 5-bit exponent, 10-bit mantissa.
      const int exponent = (bits >> 10) & 0x1F;
      const int mantissa = bits & 0x3FF;
      if ((bits & 0x8000) != 0 || exponent == 0x1F) return 0;
      const float v = exponent == 0
                          ? std::ldexp(static_cast<float>(mantissa), -24)
                          : std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
      return static_cast<uint32_t>(std::round(v));
    }
  }
  return 0;
}
