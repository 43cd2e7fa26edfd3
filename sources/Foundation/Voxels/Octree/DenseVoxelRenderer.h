#pragma once
// The GPU render state of one volume: the off-screen targets into which the
// bricks are ray-marched, the screen grids every volume pass rasterises (a
// plain one and a foveated one), the blit and depth programs, the per-volume
// uniform state, and the GPU side of mask editing (preview texture, brush,
// probe, queue of strokes received from other participants).
//
// The octree driver drives every pass: BeginVolumePass, RenderBrick per
// brick, EndVolumePass. Off-screen passes put the frame buffer binding,
// viewport, depth write mask, depth function and scissor state back as they
// found them.
//
// Engine thread only; no member is locked.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBGpuBuffers.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "serialisation/SBRecords.h"

namespace SB {
class Camera;
}
class MaskProofLogger;

using SB::Records::MaskStroke;

namespace Constants {
constexpr int max_cut_plane_size = 10;
}

// Box: minimum corner then maximum corner, in volume space.
using Box = float[6];

// Blend state of the volume passes: 0 off, 1 max, 2 additive, 3 alpha,
// 4 premultiplied alpha; other values change nothing.
void SetBlendMode(int32_t mode);

// The id with the highest count among 1..65535 (counts compared unsigned,
// the lowest id wins ties), 0 when every count is 0.
uint16_t FindMostCountedMaskID(const uint32_t* counts);

class DenseVoxelRenderer {
 public:
  // A brick of a mask dilation: its box normalised to 0..1 of the volume
  // box, the GL name of its voxel texture, and the GL name of its 16-bit
  // mask block (the block the dilation writes).
  struct DilationBrick {
    float box[6];
    int32_t texture;
    int32_t maskTexture;
  };

  DenseVoxelRenderer();
  ~DenseVoxelRenderer();
  DenseVoxelRenderer(const DenseVoxelRenderer&) = delete;
  DenseVoxelRenderer& operator=(const DenseVoxelRenderer&) = delete;

  void Init(int16_t gridWidth, int16_t gridHeight);

  // ---- Passes ----
  // A volume pass that the caller knows will draw no brick (drawsBricks
  // false: nothing of the volume is on the GPU yet) leaves the GL state as a
  // pass that draws does, for what the frame draws after it, but neither
  // resizes nor clears the targets, converts the scene depth or composites:
  // no brick reads the depth, and a transparent target laid over the frame
  // changes no pixel. On the software rasteriser those full-screen passes
  // are most of the first frame after a project opens.
  void BeginVolumePass(SB::Camera* camera, bool multisampledDepth, const glm::ivec2& targetSize,
                       bool drawsBricks = true);
  void RenderBrick(SB::Camera* camera, SB::Shader* program, const glm::vec3& headPosition);
  void EndVolumePass();
  void BeginSlicePass(SB::Camera* camera, bool multisampledDepth, const glm::ivec2& targetSize);
  void EndSlicePass();
  SB::FBO* GetColorBuffer() { return &m_colorTarget; }
  void BindColorBuffer();
  bool ComputeScissorRect(SB::Camera* camera, glm::ivec4& rect) const;

  // ---- Per-brick and per-volume state ----
  void SetBrickTransforms(const glm::mat4& inverseWorld, const glm::mat4& world) {
    m_IW = inverseWorld;
    m_W = world;
  }
  void SetBrickExtent(const glm::vec3& extent) { m_brickExtent = extent; }
  void SetVoxelScaleFromSpacing(const glm::vec3& spacing);
  float GetVoxelScale() const { return m_voxelScale; }
  void SetVoxelScaleEnabled(bool on) { m_voxelScaleEnabled = on; }
  bool GetVoxelScaleEnabled() const { return m_voxelScaleEnabled; }
  void SetCutPlane(int index, const glm::vec4& plane, uint8_t channelMask);
  void ClearCutPlanes() { m_cutPlaneCount = 0; }
  int GetCutPlaneCount() const { return m_cutPlaneCount; }
  const std::vector<glm::vec4>& GetCutPlanes() const { return m_cutPlanes; }
  const uint32_t* GetCutPlaneChannels() const { return m_cutPlaneChannels; }
  void SetZRange(const glm::vec2& range) { m_zRange = range; }
  void SetColorMatrix(const glm::mat4& m) { m_colorMatrix = m; }
  const glm::mat4& GetColorMatrix() const { return m_colorMatrix; }
  void SetMaskColorTexture(SB::TexturePtr texture) { m_maskColorTexture = std::move(texture); }
  void SetMaskColor(uint16_t id, uint32_t rgba);
  void SetMaskSampleTransform(const glm::mat4& m) { m_maskSampleTransform = m; }
  void SetRoiBox(const glm::vec3& min, const glm::vec3& max, bool reset);
  glm::mat4 GetRoiInverseTransform() const { return m_roiInverseTransform; }
  glm::mat4 GetRoiTransform() const { return m_roiTransform; }
  void SetCubeRotation(const glm::mat4& m) { m_cubeRotation = m; }
  const glm::mat4& GetCubeRotation() const { return m_cubeRotation; }
  void SetProjectVoxelSize(const glm::vec3& size) { m_projectVoxelSize = size; }
  void SetVolumeBlendMode(int32_t mode) { m_volumeBlendMode = mode; }
  void SetCompositeBlendMode(int32_t mode) { m_compositeBlendMode = mode; }
  void SetFoveated(bool on) { m_foveated = on; }
  bool IsFoveated() const { return m_foveated; }
  void SetMaskPreviewEnabled(bool on) { m_maskPreviewEnabled = on; }
  bool IsMaskPreviewEnabled() const { return m_maskPreviewEnabled; }
  void SetShowMaskedVoxels(bool on) { m_showMaskedVoxels = on; }
  bool GetShowMaskedVoxels() const { return m_showMaskedVoxels; }
  void SetShowInvisiblyMaskedVoxels(bool on) { m_showInvisiblyMaskedVoxels = on; }
  bool GetShowInvisiblyMaskedVoxels() const { return m_showInvisiblyMaskedVoxels; }
  void SetShowUnmaskedVoxels(bool on) { m_showUnmaskedVoxels = on; }
  bool GetShowUnmaskedVoxels() const { return m_showUnmaskedVoxels; }
  void SetShowMaskLayer(bool on) { m_showMaskLayer = on; }
  bool GetShowMaskLayer() const { return m_showMaskLayer; }
  // A region of interest is drawn (read by the driver, menus and tools).
  void SetIsRoi(bool on) { m_isRoi = on; }
  bool GetIsRoi() const { return m_isRoi; }
  // The mask brush's 32-bit state; a selected region starts it at 0.
  void SetBrushState(uint32_t state) { m_brushState = state; }
  uint32_t GetBrushState() const { return m_brushState; }
  void SetMaskID(uint16_t id) { m_maskID = id; }
  uint16_t GetMaskID() const { return m_maskID; }
  void SetMaskChanged(bool on) { m_maskChanged = on; }
  bool IsMaskChanged() const { return m_maskChanged; }
  void SetIdOperationActive(bool on) {
    m_idOperationActive = on;
    if (!on) m_clearMaskID = 0;
  }
  bool IsIdOperationActive() const { return m_idOperationActive; }
  void SetIdOperationPending(bool on) { m_idOperationPending = on; }
  bool IsIdOperationPending() const { return m_idOperationPending; }
  void SetFlatStroke(bool on) { m_flatStroke = on; }
  bool IsFlatStroke() const { return m_flatStroke; }
  void SetMaskScale(const glm::vec3& scale) { m_maskScale = scale; }
  void SetBrickDimensions(const glm::ivec3& dims) { m_brickDimensions = (dims + 3) & ~3; }
  glm::ivec3 GetBrickDimensions() const { return m_brickDimensions; }
  // Asks for a stroke with the current mask id: painted by the octree
  // driver's next stroke cycle. Refused (false, with a logged error and
  // GetLastStrokeError) for a position or cube rotation that is not finite,
  // a radius that is not above 0, or painting (not erasing) mask id 0.
  bool SetBrushStroke(const glm::vec3& position, float radius, bool erase, int brushType);
  const std::string& GetLastStrokeError() const { return m_lastStrokeError; }
  // The stroke cycle (see OctreeDriver::OnDrawFinish): a stroke or an id
  // operation found by a probe is pending; arming it ends pending, makes an
  // id operation active and marks edits made; ending the edits also ends
  // the id operation and clears the clear mask id.
  bool IsStrokePending() const { return m_strokePending || m_idOperationPending; }
  void ArmStroke() {
    m_strokePending = false;
    if (m_idOperationPending) {
      m_idOperationPending = false;
      m_idOperationActive = true;
    }
    m_editsMade = true;
  }
  bool AreEditsMade() const { return m_editsMade; }
  void SetEditsMade(bool on) {
    m_editsMade = on;
    if (!on) SetIdOperationActive(false);
  }
  // The mask octree program's editing pass (brush, probe, removal, merge)
  // and its down-sampling pass, each compiled without the other's path, when
  // first asked for (see Init).
  SB::Shader* GetMaskOctreeProgram();
  SB::Shader* GetMaskDownSampleProgram();
  const std::shared_ptr<MaskProofLogger>& GetProofLogger() const { return m_proofLogger; }
  // Another log in its place (one with its own clock); null is ignored.
  void SetProofLogger(std::shared_ptr<MaskProofLogger> logger) {
    if (logger) m_proofLogger = std::move(logger);
  }
  glm::vec3 GetBrushPosition() const { return m_brushPosition; }
  float GetBrushRadius() const { return m_brushRadius; }
  bool GetErase() const { return m_erase; }
  void SetClearMaskID(uint16_t id) {
    m_clearMaskID = id;
    m_maskChanged = true;
    if (id != 0) {
      m_strokePending = true;
      m_probeOnlyPending = false;
    }
  }
  uint16_t GetClearMaskID() const { return m_clearMaskID; }
  void RequestProbe(const glm::vec3& position, float radius, int mode);
  bool IsProbeRequested() const { return m_probeRequested; }
  bool IsPairProbe() const { return m_pairProbe; }
  bool IsDeleteProbe() const { return m_deleteProbe; }
  void ResetProbeIDs() { m_firstProbeID = m_secondProbeID = 0; }
  uint32_t GetProbeIDs() const { return (uint32_t(m_firstProbeID) << 16) | m_secondProbeID; }
  uint16_t GetFirstProbeID() const { return m_firstProbeID; }
  void SetFirstProbeID(uint16_t id) { m_firstProbeID = id; }
  uint16_t GetSecondProbeID() const { return m_secondProbeID; }
  // Queues a stroke received from another participant; refused (false,
  // logged) when it removes or merges id 0, or when a brush stroke has a
  // position, radius or matrix that is not finite, a radius not above 0 or
  // paints id 0. A removal of an id is applied as received.
  bool QueueStroke(const MaskStroke& stroke);
  bool HasQueuedStrokes() const { return !m_strokes.empty(); }
  void ClearQueuedStrokes() { m_strokes.clear(); }
  bool IsBrickOutsideBrush(const float box[6]) const;
  // The voxels of a block of imageSize voxels spanning nodeBox of volumeBox
  // that the edit pass must visit for the current brush: every voxel the
  // whole dispatch over the brick dimensions can change lies in
  // [first, last] on each axis. The box holds
  // the brush's exact reach, widened for single-precision rounding and by a
  // voxel; an id removal or merge, or a brush whose matrix cannot be
  // inverted, gets the whole brick. Empty (some last < first) when the
  // brush reaches no voxel of the brick.
  struct BrushVoxelBox {
    glm::ivec3 first{0};
    glm::ivec3 last{-1};
    bool IsEmpty() const { return last.x < first.x || last.y < first.y || last.z < first.z; }
  };
  BrushVoxelBox GetBrushVoxelBox(const float nodeBox[6], const float volumeBox[6],
                                 const glm::ivec3& imageSize) const;
  bool RunMaskPass(int node, const float nodeBox[6], const float volumeBox[6],
                   const float roiBox[6]);
  bool RunProbePass(const float nodeBox[6], const float volumeBox[6], const float roiBox[6]);
  void ApplyQueuedStrokes(const float volumeBox[6], const float roiBox[6]);
  void ResetMaskPreview(bool keepRaster);
  VolumeTexture GetMaskPreviewTexture() const { return m_maskPreview; }
  std::shared_ptr<Raster> GetMaskPreviewRaster() const { return m_maskPreviewRaster; }
  void RequestMaskDilation(int channel, const glm::vec2& thresholds) {
    m_dilationState = 1;
    m_dilationChannel = channel;
    m_dilationThresholds = thresholds;
  }
  void CancelMaskDilation() { m_dilationState = 0; }
  int GetMaskDilationState() const { return m_dilationState; }
  int GetMaskDilationChannel() const { return m_dilationChannel; }
  glm::vec2 GetMaskDilationThresholds() const { return m_dilationThresholds; }
  void SetMaskDilationAllowed(bool on) { m_dilationAllowed = on; }
  bool IsMaskDilationAllowed() const { return m_dilationAllowed; }
  // Replaces the bricks of the next dilation; a requested dilation (state 1)
  // then has its bricks (state 2).
  void SetDilationBricks(std::vector<DilationBrick> bricks) {
    m_dilationBricks = std::move(bricks);
    if (m_dilationState == 1) m_dilationState = 2;
  }
  const std::vector<DilationBrick>& GetDilationBricks() const { return m_dilationBricks; }
  // One dilation step over the handed bricks (state 2), clipped to the
  // region roiBox (normalised to 0..1 of the volume box like the bricks):
  // every masked voxel's id grows into those of its 26 neighbours, across
  // brick borders, whose intensity in the requested channel lies inside the
  // thresholds. Returns, per brick, whether its mask changed. The state
  // returns to 0 and the bricks are dropped. No bricks, an empty region or
  // thresholds that are not numbers do nothing but log one line.
  std::vector<bool> RunMaskDilation(const float roiBox[6]);

  // The compute programs handed to the statistics passes, by name ("Mask",
  // "Count", "Histogram", "Colocal", "IntenVsDis", "Dilate", "DilateShells",
  // "DilateApply", "HistogramDirect": the histogram's fetch, bin and count
  // alone, for bricks whose display mapping is the identity;
  // "HistogramGather": adds the copies of the intensity list's bins to a
  // brick's counters; "HistogramDirect r16" and the like: the direct
  // program reading the voxels through an image of that format, bound at
  // image unit 3); null for another name. Each is compiled when first asked
  // for (see Init).
  SB::Shader* GetComputeProgram(const char* name);
  // The name of the direct histogram program that reads bricks of this GL
  // internal format through an image, or null when bricks of the format are
  // read through the sampler.
  static const char* HistogramImageProgramName(uint32_t internalFormat);
  // How many compute programs GetComputeProgram knows by name.
  static constexpr int kComputeProgramCount = 22;

  // ---- Inspection (tests, statistics) ----
  int GetGridIndexCount() const { return m_gridIndexCount; }
  int GetGridVertexCount() const { return int(m_gridWidth) * int(m_gridHeight); }
  uint32_t GetGridBuffer(bool foveated) const { return foveated ? m_gridFoveated : m_gridPlain; }
  uint32_t GetGridIndexBuffer() const { return m_gridIndices; }
  glm::ivec2 GetRenderTargetSize() const { return m_targetSize; }
  // The screen grid with the factor (4 foveated, 1 plain): x, y, u, v per vertex.
  std::vector<float> BuildScreenGrid(float factor) const;
  // Draws the current grid with the bound program (a_pos, a_uv).
  void DrawGrid();
  // What the passes draw with the bound program: the foveated grid, or the
  // plain grid's outer corners alone as two triangles (the same pixels, the
  // same varyings up to interpolation rounding). Without draw, only the
  // vertex state is set as the drawing leaves it.
  void DrawScreen(bool draw = true);

 private:
  static void LoadMaskOctreeProgram(SB::Shader& program, const char* define, const char* name);
  void SetBrushType(float type) { m_cubeRotation[3][3] = type; }
  void StartPass(const glm::ivec2& targetSize);
  void DrawGridWith(uint32_t buffer, uint32_t indices, int32_t count, bool draw = true);

  uint32_t m_gridFoveated = 0;
  uint32_t m_gridIndices = 0;
  uint32_t m_gridPlain = 0;
  // Six indices into the plain grid: its corners as two triangles.
  uint32_t m_gridCorners = 0;
  int32_t m_gridIndexCount = 0;
  glm::vec3 m_brickExtent{0.0f};
  float m_voxelScale = 1.0f;
  bool m_voxelScaleEnabled = true;
  glm::mat4 m_roiInverseTransform{1.0f};
  glm::mat4 m_roiTransform{1.0f};
  glm::mat4 m_maskSampleTransform{1.0f};
  int32_t m_cutPlaneCount = 0;
  std::vector<glm::vec4> m_cutPlanes;
  uint32_t m_cutPlaneChannels[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  glm::vec2 m_zRange{0.0f};
  SB::FBO m_colorTarget;
  uint32_t m_savedFramebuffer = 0;
  glm::ivec4 m_savedViewport{0};
  bool m_savedScissorEnabled = false;
  glm::ivec4 m_savedScissorBox{0};
  glm::ivec2 m_targetSize{0};
  bool m_savedDepthMask = false;
  bool m_savedSRGB = false;
  uint32_t m_savedDepthFunc = 0;
  bool m_distanceFade = false;
  SB::Shader* m_blitProgram = nullptr;
  SB::Shader* m_computePrograms[kComputeProgramCount] = {};
  SB::Shader* m_maskOctreeProgram = nullptr;
  SB::Shader* m_maskDownSampleProgram = nullptr;
  // Whether each program above had its compile since Init.
  bool m_computeCompiled[kComputeProgramCount] = {};
  bool m_maskOctreeCompiled = false;
  bool m_maskDownSampleCompiled = false;
  glm::mat4 m_W{1.0f};
  glm::mat4 m_IW{1.0f};
  glm::mat4 m_cubeRotation{1.0f};
  glm::vec3 m_projectVoxelSize{1.0f};
  glm::mat4 m_colorMatrix{1.0f};
  bool m_foveated = false;
  SB::TexturePtr m_noiseTexture;
  SB::TexturePtr m_maskColorTexture;
  int32_t m_volumeBlendMode = 0;
  int32_t m_compositeBlendMode = 4;
  int16_t m_gridWidth = 0;
  int16_t m_gridHeight = 0;
  SB::GpuBuffers m_quad;
  SB::FloatFBO m_depthBuffer;
  // Only its texture serves: the colour target's second attachment during
  // a volume pass (the length of ray each pixel's mean holds so far).
  SB::FloatFBO m_meanWeights;
  // The volume pass begun last draws no brick (see BeginVolumePass).
  bool m_passDrawsNothing = false;
  SB::Shader* m_depthBlitProgram = nullptr;
  SB::Shader* m_depthBlitMSProgram = nullptr;
  VolumeTexture m_maskPreview;
  std::shared_ptr<Raster> m_maskPreviewRaster;
  bool m_idOperationActive = false;
  bool m_idOperationPending = false;
  bool m_maskPreviewEnabled = false;
  std::deque<MaskStroke> m_strokes;
  glm::ivec3 m_brickDimensions{0};
  glm::vec3 m_maskScale{0.0f};
  bool m_maskChanged = false;
  bool m_strokePending = false;
  // Pending only because of a probe, with no brush stroke since.
  bool m_probeOnlyPending = false;
  bool m_editsMade = false;
  bool m_probeOnlyPass = false;
  std::string m_lastStrokeError;
  std::shared_ptr<MaskProofLogger> m_proofLogger;
  bool m_flatStroke = false;
  glm::vec3 m_brushPosition{0.0f};
  float m_brushRadius = 0.0f;
  bool m_erase = false;
  uint16_t m_maskID = 1;
  uint16_t m_clearMaskID = 0;
  uint16_t m_firstProbeID = 0;
  uint16_t m_secondProbeID = 0;
  bool m_probeRequested = false;
  bool m_pairProbe = false;
  bool m_deleteProbe = false;
  bool m_dilationAllowed = false;
  glm::vec2 m_dilationThresholds{0.0f, 1.0f};
  int32_t m_dilationChannel = 0;
  std::vector<DilationBrick> m_dilationBricks;
  int32_t m_dilationState = 0;
  bool m_showMaskedVoxels = true;
  bool m_showInvisiblyMaskedVoxels = true;
  bool m_showUnmaskedVoxels = true;
  bool m_showMaskLayer = true;
  bool m_isRoi = false;
  uint32_t m_brushState = 0;
};
