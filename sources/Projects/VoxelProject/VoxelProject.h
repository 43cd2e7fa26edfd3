#pragma once
// A volume project in the scene: the base project extended by the octree
// driver, the dense voxel renderer, render schemes, frames and channels.
// Made in three calls, in this order: the constructor, Init, then
// OpenProjectFile. Engine thread only, except the project's own task pool.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "Projects/BaseProject.h"
#include "Projects/FramePlayback.h"
#include "Projects/SessionUpdate.h"
#include "Projects/SharedProjectSettings.h"
#include "SBFramework/SBTexture/SBTexture.h"

class BlockSelector;
class AutoTracker;
class MeshSet;
class Crosshair;
class DenseVoxelRenderer;
class DataSliceRenderer;
class LiveProjectBuilder;
class OctreeDriver;
class ProfileRayCaster;
class RenderSchemes;
class TaskManager;
class GeometryRenderer;
namespace SB {
class Camera;
}
namespace MVD {
enum DataSource : int;
struct VisualizationPoint;
class Visualization;
}  // namespace MVD

class VoxelProject : public BaseProject {
 public:
  // The ten display colours of a channel, stored and shared as ids.
  enum Colors : int32_t {
    RED = 0,
    ORANGE = 1,
    YELLOW = 2,
    GREEN = 3,
    LIGHT_BLUE = 4,
    BLUE = 5,
    VIOLET = 6,
    WHITE = 7,
    GREY = 8,
    BLACK = 9,
  };
  // The r, g, b of a colour id 0..9; black for any other value.
  static glm::vec3 GetColorRGB(int32_t id);

  // Where the citation panel's two rectangles stand (see DrawCitationPanel):
  // centre in x and z, the background's and the text's half extents, and
  // the heights of the background and of the text below and above it.
  struct CitationPanelGeometry {
    glm::vec2 centre{0.0f};
    glm::vec2 backgroundHalfExtent{0.0f};
    glm::vec2 textHalfExtent{0.0f};
    float backgroundHeight = 0.0f;
    float textBelowHeight = 0.0f;
    float textAboveHeight = 0.0f;
  };
  // For a panel of w x h pixels under a box whose minimum corner is m, at scale s.
  static CitationPanelGeometry ComputeCitationPanel(int w, int h, float s, const glm::vec3& m);
  // "<b>Citation</b><n>" and the citation with its first line feed turned
  // into "<n>" and its first carriage return removed.
  static std::string CitationMarkup(const std::string& citation);

  VoxelProject(Core* core, bool attached);
  ~VoxelProject() override;

  Type GetType() const override { return TYPE_VOXEL; }
  VoxelProject* ToVoxelProject() override { return this; }
  std::string GetProjectUnit() const override { return m_voxelUnit; }

  // Builds the rendering members; once, before OpenProjectFile.
  virtual void Init();
  // Binds the project at `path` (a path in the current multibyte code page).
  // False, with a message naming the path and nothing bound to the octree
  // driver, when storage could not open it as a complete project.
  virtual bool OpenProjectFile(const char* path, bool attached, bool resetAndShare = true);
  // Reloads the annotation managers that read the store when it has changed
  // under the open project (another experiment, an import into the store).
  // A skeleton that cannot be read is logged and left as it was.
  void ReinjectDB() override;
  // Reads the molecular structures the store lists again (a script that
  // recorded one). Engine thread; the geometry pass, which draws them on a
  // worker, is held off while they are replaced.
  void ReloadStructures();

  void Update(float dt) override;
  void OnNonUIRender(int depthTexture, bool multisample, SB::Camera* camera) override;

  // ---- Current project ----
  bool GetIsCurrent() const { return m_isCurrent; }
  void SetIsCurrent(bool current);
  bool GetIsBound() const { return m_isBound; }
  void SetIsBound(bool bound) { m_isBound = bound; }
  void SetIsAdjustingUniforms(bool adjusting) { m_isAdjustingUniforms = adjusting; }
  void SetFoveated(bool on);
  bool GetIsFoveatedEnabled() const;
  void ResetDataSliceRenderer();

  // ---- Frames and playback ----
  int GetFrameCount() const { return m_playback.GetFrameCount(); }
  // Shows the frame; one outside the file or the one shown is ignored.
  void LoadFrame(int frame, bool share = true) { m_playback.LoadFrame(frame, share); }
  void LoadFirstFrame() { m_playback.LoadFirstFrame(); }
  void LoadNextFrame() { m_playback.LoadNextFrame(); }
  void LoadPreviousFrame() { m_playback.LoadPreviousFrame(); }
  void SetPlayState(bool playing, bool share = true) { m_playback.SetPlayState(playing, share); }
  bool GetPlayState() const { return m_playback.IsPlaying(); }
  bool IsPlaying() const { return m_playback.IsPlaying(); }
  bool IsLooping() const { return m_playback.IsLooping(); }
  void ToggleLoop() { m_playback.ToggleLoop(); }
  void SetFrameHzIndex(int index, bool share = true) { m_playback.SetFrameHzIndex(index, share); }
  int GetFrameHzIndex() const { return m_playback.GetFrameHzIndex(); }
  float GetFrameHzValue() const { return m_playback.GetFrameHzValue(); }
  int GetFrameHzIndexEnd() const { return m_playback.GetFrameHzIndexEnd(); }
  void ResetFrameHz() { m_playback.ResetFrameHz(); }
  void UpdateKeyFrameTime() { m_playback.UpdateKeyFrameTime(); }
  float GetCurrentFrameTime() const { return m_playback.GetCurrentFrameTime(); }
  int GetCurrentFrameId() const { return m_playback.GetCurrentFrameId(); }
  int GetAltFrameId() const { return m_playback.GetAltFrameId(); }
  void SetAltFrameId(int frame) { m_playback.SetAltFrameId(frame); }
  // Load state other than 2 (loaded).
  bool IsBusy() const { return m_playback.IsBusy(); }
  bool IsMovieStalling() const { return m_playback.IsMovieStalling(); }
  bool AreMovieControlsDirty() const { return m_playback.AreMovieControlsDirty(); }
  void SetAreMovieControlsDirty(bool dirty) { m_playback.SetAreMovieControlsDirty(dirty); }
  float GetStartTime() const { return m_playback.GetStartTime(); }
  float GetEndTime() const { return m_playback.GetEndTime(); }
  const FramePlayback& GetPlayback() const { return m_playback; }
  // Makes the project follow the acquisition folder of its metadata.
  void MakeLiveProject();

  // ---- The multi-user session ----
  // Where the project's shared changes go; none without a session.
  void SetSessionPublisher(SessionPublisher publisher);
  bool HasSessionPublisher() const { return static_cast<bool>(m_sessionPublisher); }
  // The playback state the session holds for this project; followed while
  // `follow` (connected) or while a narration plays.
  void SetSharedPlayback(const FramePlayback::Shared& shared, bool follow) {
    m_sharedPlayback = shared;
    m_followShared = follow;
  }
  // What closing the project tells the session, in sending order: its
  // transform, planes, mesh transforms and annotations reset to nothing.
  std::vector<SessionUpdate> SessionResetUpdates() const;
  // Publishes every view setting (render, colours, planes, transfer
  // function); nothing while a narration plays.
  void ShareProjectSettings() override;
  // A volume seen through the mean along each ray is faint against the
  // room: unless the project has saved settings for its preset or they
  // choose an optical model, a project opened for viewing (from the command
  // line or the menus alike) starts in the maximum projection. Nothing is
  // stored for it.
  void StartInMaximumProjection();
  // Publishes the selected variant of the current render ("UpdateShaderVariant",
  // or "UpdateAttachedShaderVariant" for the attached project); nothing
  // without a session or a render.
  void ShareShaderVariant() const;
  // Publishes the render chosen: its variant, then its render id (index 0
  // is sent as 100 for a project kept in the second preset form); nothing
  // while a narration plays.
  void ShareRenderChoice() const;
  // Publishes the transfer function's colour stops and opacity anchors.
  void ShareTransferFunction() const;
  // Publishes the palette in use (its id, and for the first project its
  // raster); nothing while a narration plays.
  void SharePalette() const;
  // Tells the session that no render of this project is shown any more:
  // empty uniforms, variant -1, colour matrix and palettes unset.
  void ShareClosedProject() const;
  // Publishes the current render's uniforms; nothing while a narration plays.
  void ShareShaderUniforms() const;
  // Applies the session's view settings (see SharedProjectSettings for the
  // checks already made on them).
  void ReceiveSharedProjectSettings(const SharedProjectSettings& shared);
  // The same from the engine's shared world state (a saved scene restored
  // into it), through the same checks; nothing without a core.
  void ReceiveSharedProjectSettings();
  // The scatter-plot source the session holds (0 none ... 3 annotated masks).
  MVD::DataSource GetCurrentMultivariateDataSource() const;
  // The source the scatter-plot tool chose for this participant.
  void SetCurrentMultivariateDataSource(MVD::DataSource source);

  // ---- Placement ----
  // The correction scale that makes voxels of the given size look cubic:
  // proportional to the inverse voxel size, with squared length 3.
  static glm::vec3 IsotropicCorrection(const glm::vec3& voxelSize);

  // ---- Stored settings and shader presets ----
  // Presets are 0..9: their keys drop the first P characters of
  // "colorSwitch::" and "playbackHz". Others are refused with a warning.
  static constexpr int kPresetCount = 10;
  int GetShaderPreset() const { return m_shaderPreset; }
  bool HasShaderPreset(int preset) const;
  void SetShaderPreset(int preset);
  // Preset 0..9 only (see the frame-rate key); sets the number alone.
  void SetShaderPresetIndex(int preset);
  // Writes the render settings, colour ids and frame rate of the current
  // preset. A failing stream write throws the stream error.
  void SaveShaderSettings();
  void SaveCutPlanes();
  void SaveCutPlanesColorList();
  // The annotation scatter plot's four axis columns ("mvdAxisIndex").
  void SaveAnnotationMVDAxisIndex();
  // The above; the scatter plot's axes only while it shows.
  void SaveSettings();

  // ---- Channels and colours ----
  int GetChannelCount() const;
  Colors GetColorIdForChannel(int channel) const { return m_colorIds[channel & 3]; }
  // Ignored while a narration plays; an id outside 0..9 is refused.
  void SetColorIdForChannel(int channel, Colors id);
  glm::vec3 GetColorForChannel(int channel) const;
  glm::mat4 GetColorMatrix() const { return m_colorMatrix; }
  // The matrix the renderer gets: column i zeroed while channel i is off.
  glm::mat4 GetDisplayedColorMatrix() const;
  bool GetChannelEnabled(int channel) const { return m_channelEnabled[channel & 3]; }
  void SetColorBlindMode();
  // Inverts the switch of a channel below 4; always re-sends the matrix.
  void ToggleColorChannelSwitch(unsigned channel);
  // "red" ... "black"; "" for any other value.
  static const std::string GetColorNameStr(Colors color);
  // Exact, case-sensitive match of a display name; 9 (black) when none.
  static Colors GetColorTypeFromStr(const std::string& name);
  int32_t GetChannelControlState() const { return m_channelControlState; }
  void SetChannelControlState(int32_t state) { m_channelControlState = state; }

  // ---- Cut planes and slab ----
  // A plane into the current slot; after a slab, it replaces the slab.
  void SetCutPlaneObject(const glm::vec4& plane, uint8_t channelMask, bool share = false) override;
  // Two planes into slots 0 and 1 that keep the layer between them.
  void SetSlab(const glm::vec4& first, const glm::vec4& second, uint8_t channelMask,
               bool share = false) override;
  void ResetCutPlaneObject() override;
  // Slot + 1, wrapping from 9 to 0; slot - 1, not below 0.
  void NextCutplaneObject() override;
  void PreviousCutplaneObject() override;
  // Always ten planes; empty slots are (0, 0, 0, 0).
  std::vector<glm::vec4> GetPlaneList() const;
  int GetPlaneCount() const;
  bool GetIsSlab() const { return m_slab; }
  bool HasOnScreenCutPlaneConfig() const { return m_onScreenCutPlaneConfig; }
  void SetHasOnScreenCutPlaneConfig(bool on) { m_onScreenCutPlaneConfig = on; }

  // ---- Masks ----
  // Uploads the colour map "maskColorMap::<id>" of the current experiment
  // (256 x 256 RGBA, one texel per mask id) and hands it to the renderer. A
  // missing or short map is rebuilt through the project first; false when
  // there is still none to upload.
  bool LoadMaskColorMap(int id = 1);
  SB::TexturePtr GetMaskColorMapTexture() const { return m_maskColorMap; }
  void AllowMaskDilation(bool allow);
  // Entry `id` of the region manager's mask colour table; 0 past its end.
  uint32_t GetMaskColorByID(uint16_t id) const;
  // The current mask id of the region manager, the octree driver and the
  // renderer. With `countVolume` the volumes per mask id are counted again;
  // otherwise a mask with no known volume gets an empty histogram at once.
  void SetMaskID(uint16_t id, bool countVolume);
  // On: grows the painted masks by one step, unless a dilation is already
  // waiting or nothing was painted. Off: the waiting dilation is dropped.
  void DilateMasks(bool on);
  // ---- Automatic counter ----
  // The tile-wise automatic counter runs on the project's task pool. The
  // automatic annotation makes it through the factory it installs here (a
  // threshold in 1/255 .. 1 and the caller's flag); without a factory
  // nothing is started.
  class AutoCounterRun {
   public:
    virtual ~AutoCounterRun() = default;
    virtual void Start() = 0;
    // 0 .. 1.
    virtual float GetProgress() const = 0;
    virtual bool IsDone() const = 0;
    // True for a run that found nothing to count (no tile): it is dropped
    // as soon as it has started, so a new count may start.
    virtual bool IsEmpty() const { return false; }
  };
  using AutoCounterFactory = std::function<std::shared_ptr<AutoCounterRun>(
      VoxelProject& project, TaskManager& pool, float threshold, bool flag)>;
  void SetAutoCounterFactory(AutoCounterFactory factory) {
    m_autoCounterFactory = std::move(factory);
  }
  // Starts a counter over the channel "autoCountChn" at the low native
  // threshold of the current render; refused while one is running.
  void TiledConvolution(bool flag = true);
  // Drops the counter.
  void ResetAutoCounter();
  // True without a counter; otherwise whether the counter reports itself done.
  bool AreClimbersDone() const;
  AutoCounterRun* GetAutoCounter() const { return m_autoCounter.get(); }

  // The masks whose statistics rows are still to be computed (one per
  // rendered frame, from the back), when the scatter plot shows the mask
  // statistics; the annotated-mask plot is rebuilt instead when it shows.
  void CreateStackForMaskMVD();
  const std::vector<uint16_t>& GetMaskStatisticsQueue() const { return m_maskStatisticsQueue; }
  // The mask statistics row of `id` from the voxel counts per intensity of
  // its histogram (histogram[i][c]: voxels of channel c at intensity i),
  // into the mask-statistics plot.
  void UpdateMaskMVD(uint16_t id, const std::vector<glm::vec4>& histogram);
  // Draws the current source's scatter plot, unless a point is selected in it.
  void DrawMVD(SB::Camera* camera);
  // One scatter plot per source; a missing one is added empty by lookups.
  std::map<MVD::DataSource, std::shared_ptr<MVD::Visualization>>& GetMultivariateDataMap() {
    return m_multivariateDataMap;
  }
  // The column of the annotated-mask table that holds mask ids.
  std::string m_annotatedMaskIDColumnName;
  // Palette colour of a mask id in the scatter plots: ((id - 1) mod 16) + 1,
  // the remainder taking the dividend's sign (id 0 gives 0).
  static int MaskPaletteColorNumber(int id);
  // One row of the mask-statistics table: id, volume, then per channel below
  // `channelCount` its min, max, sum (intensity x volume), mean and standard
  // deviation. histogram[i] holds the voxel counts of the four channels at
  // intensity i; `voxelVolume` is the volume of one voxel.
  static std::vector<std::string> MaskStatisticsRow(uint16_t id,
                                                    const std::vector<glm::vec4>& histogram,
                                                    int channelCount, float voxelVolume,
                                                    float maskVolume, const glm::vec4& means);

  // ---- Meshes from the volume ----
  // The marching-cubes uniforms for meshing `channel` of a render: what the
  // user sees with that render's sliders.
  struct MeshingParameters {
    bool useColorMap = false;
    glm::vec2 nativeThreshold{0.0f, 1.0f};
    float contrast = 0.0f;
    float intensity = 0.0f;
    glm::vec2 threshold{0.0f, 1.0f};
    glm::vec2 window{0.0f, 1.0f};
  };
  static MeshingParameters ComputeMeshingParameters(const RenderSchemes::Render& render,
                                                    int channel, int channelCount);
  // What a mesh run asks of the mesh workers. The mesh manager takes it
  // through the sink; without one nothing is queued.
  struct MeshingRequest {
    // The region to mesh, normalised for marching cubes (minimum, maximum).
    std::pair<glm::vec3, glm::vec3> roi{glm::vec3(0.0f), glm::vec3(1.0f)};
    std::vector<uint16_t> ids;
    std::map<uint16_t, std::string> names;
    MeshingParameters parameters;
    int frame = 0;
    bool byIntensity = false;
  };
  using MeshingSink = std::function<void(const MeshingRequest&)>;
  // `pending` tells whether the mesh workers are still busy with an earlier
  // request; a new one is then refused.
  void SetMeshingSink(MeshingSink sink, std::function<bool()> pending = {}) {
    m_meshingSink = std::move(sink);
    m_meshTasksPending = std::move(pending);
  }
  void SetMeshChannel(int channel) { m_meshChannel = channel; }
  // What the other participants see of the project's meshes: the opacity
  // per tag, the global opacity, the mesh set's transform and each mesh's
  // own. The mesh manager gives it; without it nothing of the meshes is
  // shared.
  struct MeshView {
    std::vector<std::pair<std::string, float>> tagOpacities;
    float globalOpacity = 1.0f;
    glm::mat4 transform{1.0f};
    std::vector<std::pair<std::string, glm::mat4>> meshTransforms;
  };
  void SetMeshViewSource(std::function<MeshView()> source) { m_meshView = std::move(source); }
  MeshView GetMeshView() const { return m_meshView ? m_meshView() : MeshView(); }
  // Meshes every mask in the volume, or only the current one with
  // "mcSingleMask", as the current render shows the meshing channel.
  void CreateMesh();
  // Meshes the intensity regions: the first call asks the octree driver for
  // the list of intensities, the driver calls again once it is ready.
  void CreateMeshByIntensity();

  // ---- Accessors ----
  OctreeDriver* GetOctree() const { return m_octree.get(); }
  // The project's meshes in the scene; made anew whenever the store opens.
  std::shared_ptr<MeshSet> GetMeshSetPtr() const { return m_meshSet; }
  ProjectIO::Project GetProjectFile() const { return m_project; }
  boost::filesystem::path GetPathToProjectFile() const { return m_projectPath; }
  glm::vec3 GetStackSize() const { return m_project.GetProjectDimensions(); }
  int GetCachedFrameCount() const { return m_frameCount; }
  const std::string& GetCitation() const { return m_citation; }
  const std::string& GetCurrentExperimentName() const { return m_currentExperiment; }
  std::weak_ptr<DenseVoxelRenderer> GetDVR() const { return m_dvr; }
  std::shared_ptr<DataSliceRenderer> GetDataSliceRenderer() const { return m_dataSliceRenderer; }
  std::shared_ptr<LiveProjectBuilder> GetLiveProjectBuilder() const { return m_liveBuilder; }
  RenderSchemes* GetRenderSchemes() const { return m_renderSchemes.get(); }
  bool GetIsMeshOnly() const { return m_meshOnly; }
  bool GetSaveV2Preset() const { return m_saveV2Preset; }
  glm::ivec2 GetCitationPanelSize() const { return m_citationPanelSize; }
  SB::TexturePtr GetCitationTexture() const { return m_citationTexture; }
  // Whether OpenProjectFile bound a project.
  bool IsOpen() const { return m_isOpen; }
  // Made by Init (with GL) and OpenProjectFile; drawn by Update.
  std::shared_ptr<Crosshair> GetCrosshair() const { return m_crosshair; }
  std::shared_ptr<BlockSelector> GetBlockSelector() const { return m_blockSelector; }
  // The tracking boxes; made by OpenProjectFile (null before).
  std::shared_ptr<AutoTracker> GetAutoTracker() const { return m_autoTracker; }

  // ---- Statistics ----
  // Ask the octree driver for a new intensity histogram under the current
  // settings, or (with more than one channel) a new colocalisation.
  void CreateHistogram();
  // Asks the octree driver to sample the ray caster's rays in its next draw.
  void CastRays();
  void CalculateColoc();
  // Ask the octree driver for a histogram from which its next draw sets the
  // window (0.3 of the non-zero voxels saturated at the low end) or the
  // threshold of every channel.
  void AutoWindow();
  void AutoThreshold();

 private:
  void ToggleIsCurrent();
  void DrawCitationPanel();
  void SetColorForChannel(int channel, const glm::vec3& rgb);
  void ShareShaderSettings() const;
  void Publish(const char* setter, const char* attachedSetter, Json::Value value) const;
  void PublishCutPlanes() const;
  void PublishMeshOpacities(const MeshView& view) const;
  void PublishMeshTransforms(const MeshView& view) const;
  bool NarrationPlays() const;
  // Shared settings that changed what the menus show: the narrator's mirror
  // is rebuilt at its next tick, and an open volume action menu re-reads
  // the project at once (RefreshMenus); FlagNarratorMenu only the former.
  void RefreshMenus() const;
  void FlagNarratorMenu() const;
  void LoadSavedColorMatrix(bool migrate);
  void RestoreCutPlanes(ProjectIO::DBAccessor& accessor, bool resetAndShare);
  void ReadFrameRate(ProjectIO::DBAccessor& accessor);
  void BuildCitationPanel();
  void StartLiveBuilder(ProjectIO::DBAccessor& accessor);
  // Every render starts from the project's display window: the stored one,
  // or for a project that stores none one computed from its coarsest level
  // and held in memory only (the project is not rewritten for it).
  // `root` keeps the root brick read when the window has to be estimated.
  void StartFromDisplayWindow(Raster& root);
  // The bounding box from the project's (padded) dimensions, and the image
  // box inside it from the image's own size.
  void PlaceBoxes();
  // Loads the stored skeleton; one that cannot be read is logged and kept.
  void InjectSkeleton(const ProjectIO::DBAccessor& accessor);
  void InjectStructures(const ProjectIO::DBAccessor& accessor);
  // Loads the counting points and the saved proofreading session; a store
  // that cannot be read is logged and left as it is.
  void InjectCountingPoints(const ProjectIO::DBAccessor& accessor);
  // The arrow and box decorations and the drawing.
  void InjectDecorations(const ProjectIO::DBAccessor& accessor);
  // A new mesh set, and the mesh manager bound to the store.
  void InjectMeshes(const ProjectIO::DBAccessor& accessor);
  // Puts the mesh set's meshes on the volume: its base matrix from the
  // bounding box, which must be placed first.
  void PlaceMeshSet();
  void UpdateLiveProject();
  // Hands the octree driver what its statistics need of this project.
  void ConnectStatistics();
  // The plots of the four sources, and the mask plots' callbacks.
  void CreateMultivariatePlots();
  void ConnectMaskPlots();
  // The imported table named by "mvdName" into the annotation and annotated-
  // mask plots; a table that cannot be read is reported and not shown.
  void LoadAnnotationTable(ProjectIO::DBAccessor accessor);
  // One step of the mask statistics queue; the render hook's.
  void StepMaskStatistics();
  bool MeshingRefused() const;
  void SendMeshingRequest(MeshingRequest& request);
  int MaskScatterplotPointSelectedOrHovered(const MVD::VisualizationPoint& point) const;
  void MaskScatterplotPointSelected(const MVD::VisualizationPoint& point);
  void MaskScatterplotPointHovered(const MVD::VisualizationPoint& point);
  bool MaskScatterplotCustomizeColorsPointColors(const std::string& column,
                                                 std::vector<MVD::VisualizationPoint>& points);
  int AnnotatedMaskScatterplotPointSelectedOrHovered(const MVD::VisualizationPoint& point);
  void AnnotatedMaskScatterplotPointSelected(const MVD::VisualizationPoint& point);
  void AnnotatedMaskScatterplotPointHovered(const MVD::VisualizationPoint& point);
  bool AnnotatedMaskScatterplotCustomizeColorsPointColors(
      const std::string& column, std::vector<MVD::VisualizationPoint>& points);

  std::string m_mvdKeyColumnName;
  boost::filesystem::path m_projectPath;
  std::unique_ptr<RenderSchemes> m_renderSchemes;
  std::string m_voxelUnit;
  std::shared_ptr<DenseVoxelRenderer> m_dvr;
  std::shared_ptr<DataSliceRenderer> m_dataSliceRenderer;
  std::shared_ptr<LiveProjectBuilder> m_liveBuilder;
  SB::TexturePtr m_citationTexture;
  SB::TexturePtr m_citationBackgroundTexture;
  glm::ivec2 m_citationPanelSize{0, 0};
  int32_t m_channelControlState = 0;
  std::string m_currentExperiment;
  std::string m_citation;
  glm::mat4 m_colorMatrix{1.0f};
  std::array<Colors, 4> m_colorIds{RED, RED, RED, RED};
  std::array<bool, 4> m_channelEnabled{false, false, false, false};
  ProjectIO::Project m_project;
  std::shared_ptr<OctreeDriver> m_octree;
  bool m_createHistogram = false;
  bool m_cutPlaneObject = false;
  bool m_isAdjustingUniforms = false;
  bool m_onScreenCutPlaneConfig = false;
  int32_t m_shaderPreset = 0;
  bool m_isCurrent = true;
  bool m_isBound = true;
  glm::vec3 m_projectDimensions{0.0f};
  int32_t m_frameCount = 0;
  bool m_meshOnly = false;
  bool m_saveV2Preset = false;
  bool m_foveated = false;
  bool m_isOpen = false;
  // Tells the key handler registered with the core's input manager that
  // this project is gone (the manager keeps its handlers until it goes).
  std::shared_ptr<VoxelProject*> m_self;
  // Frames and playback (see FramePlayback).
  FramePlayback m_playback;
  SessionPublisher m_sessionPublisher;
  FramePlayback::Shared m_sharedPlayback;
  bool m_followShared = false;
  bool m_slab = false;
  int m_multivariateDataSource = 0;
  SB::TexturePtr m_maskColorMap;
  MeshingSink m_meshingSink;
  AutoCounterFactory m_autoCounterFactory;
  std::shared_ptr<AutoCounterRun> m_autoCounter;
  std::function<bool()> m_meshTasksPending;
  std::function<MeshView()> m_meshView;
  std::map<MVD::DataSource, std::shared_ptr<MVD::Visualization>> m_multivariateDataMap;
  // The scatter plots' spheres (all four plots share it); null without GL.
  std::shared_ptr<GeometryRenderer> m_grScatter;
  std::vector<uint16_t> m_maskStatisticsQueue;
  // A statistics pass has run since the queue last emptied.
  bool m_maskStatisticsPending = false;
  int m_meshChannel = 0;
  std::unique_ptr<TaskManager> m_taskPool;
  std::shared_ptr<Crosshair> m_crosshair;
  std::shared_ptr<BlockSelector> m_blockSelector;
  std::shared_ptr<AutoTracker> m_autoTracker;
  std::shared_ptr<MeshSet> m_meshSet;
  // The viewer's position of the last scene draw, for the mesh order when
  // no head is tracked.
  glm::vec3 m_meshEye{0.0f};
  std::unique_ptr<ProfileRayCaster> m_profileRayCaster;
};
