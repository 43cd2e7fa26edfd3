#include "Projects/VoxelProject/VoxelProject.h"
#include "Foundation/Voxels/Octree/ProfileRayCaster.h"
#include "Projects/VoxelProject/BlockSelector.h"
#include "Projects/VoxelProject/Crosshair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <exception>

#include <boost/filesystem/operations.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/InputManager.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Online/DVIDGrabber.h"
#include "Foundation/HeadSlabManager/HeadSlabManager.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/Voxels/AutoAnnotation/AutoTracker/AutoTracker.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Molecular/PDBManager.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/CutPlanes/StoredCutPlanes.h"
#include "Foundation/Voxels/Live/LiveProjectBuilder.h"
#include "Foundation/Voxels/Octree/DataSliceRenderer.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/Tablet.h"
#include "labels/LabelTextureFactory.h"

namespace {

namespace fs = boost::filesystem;

constexpr int32_t kToggleKey = 48;  // F5 in the engine's key codes
constexpr uint8_t kAllChannels = 15;
constexpr float kCitationUnitsPerPixel = 0.00015f;

// The key handler of a project: the input manager keeps its handlers for
// its own lifetime, so the handler asks whether its project still exists.
class ToggleCurrentHandler : public ButtonHandler {
 public:
  ToggleCurrentHandler(const VoxelProject* owner, std::weak_ptr<VoxelProject*> project,
                       void (*toggle)(VoxelProject*))
      : ButtonHandler(InputManager::ACTION_RELEASED),
        m_owner(owner),
        m_project(std::move(project)),
        m_toggle(toggle) {}
  const void* GetOwnerObject() const override { return m_owner; }
  void Invoke() override {
    if (std::shared_ptr<VoxelProject*> project = m_project.lock()) {
      if (*project) m_toggle(*project);
    }
  }

 private:
  const VoxelProject* m_owner;
  std::weak_ptr<VoxelProject*> m_project;
  void (*m_toggle)(VoxelProject*);
};

std::wstring ToWide(const char* path) {
  std::mbstate_t state{};
  const char* source = path;
  const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<size_t>(-1)) return {};
  std::wstring wide(length, L'\0');
  source = path;
  state = std::mbstate_t{};
  std::mbsrtowcs(wide.data(), &source, length, &state);
  return wide;
}

// The histogram panel listens on this bit.
constexpr std::uint64_t kHistogramEvents = 64;

// A 4x4 matrix with the given diagonal, as the session stores matrices.
Json::Value Matrix(float diagonal) {
  Json::Value matrix(Json::arrayValue);
  for (int i = 0; i < 16; ++i) matrix.append(i % 5 == 0 ? diagonal : 0.0f);
  return matrix;
}

}  // namespace

glm::vec3 VoxelProject::GetColorRGB(int32_t id) {
  static const glm::vec3 kTable[10] = {
      {1.0f, 0.0f, 0.0f},    {1.0f, 0.4f, 0.0f}, {1.0f, 0.933f, 0.0f},   {0.0f, 1.0f, 0.0f},
      {0.0f, 0.6f, 1.0f},    {0.0f, 0.0f, 1.0f}, {0.67f, 0.286f, 0.67f}, {1.0f, 1.0f, 1.0f},
      {0.31f, 0.31f, 0.31f}, {0.0f, 0.0f, 0.0f}};
  if (id < 0 || id > 9) return glm::vec3(0.0f);
  return kTable[id];
}

VoxelProject::CitationPanelGeometry VoxelProject::ComputeCitationPanel(int w, int h, float s,
                                                                       const glm::vec3& m) {
  const float a = kCitationUnitsPerPixel;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  CitationPanelGeometry g;
  g.centre = glm::vec2(m.x + fw * a * s, m.z + fh * a * s);
  g.backgroundHalfExtent = glm::vec2((fw * a + 0.0015f) * s, (fh * a + 0.0015f) * s);
  g.textHalfExtent = glm::vec2(fw * a * s, fh * a * s);
  g.backgroundHeight = m.y - 0.009f * s;
  g.textBelowHeight = m.y - 0.01f * s;
  g.textAboveHeight = m.y - 0.008f * s;
  return g;
}

std::string VoxelProject::CitationMarkup(const std::string& citation) {
  std::string text = citation;
  const size_t feed = text.find('\n');
  if (feed != std::string::npos) text.replace(feed, 1, "<n>");
  const size_t ret = text.find('\r');
  if (ret != std::string::npos) text.erase(ret, 1);
  return "<b>Citation</b><n>" + text;
}

VoxelProject::VoxelProject(Core* core, bool attached)
    : BaseProject(core, attached),
      m_project(),
      m_self(std::make_shared<VoxelProject*>(this)),
      m_taskPool(std::make_unique<PacedTaskManager>()) {
  FramePlayback::Links links;
  links.frameCount = [this] { return m_project.GetFrameCount(); };
  links.showFrame = [this](int frame) {
    if (m_octree) m_octree->SetFrame(frame);
  };
  links.missingBricks = [this] { return m_octree ? m_octree->GetCountOfMissingBlock() : 0; };
  links.keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  links.attached = attached;
  m_playback.SetLinks(std::move(links));
  CreateMultivariatePlots();
}

VoxelProject::~VoxelProject() {
  // The geometry task must not start on a project half torn down.
  LockForTeardown();
  *m_self = nullptr;
  Core* core = GetCore();
  // The region manager writes its mask blocks out while the octree exists.
  // (The mesh manager flags its mesh menus dirty and is released here once
  // it exists.)
  ReleaseROIManager();
  // The drawing writer finishes its last write before the store closes.
  if (GetDrawingManager()) GetDrawingManager()->FlushStore();
  // A current project takes the measuring tools' scale bar out of the object
  // scene, unless the session is connected.
  if (core && m_isCurrent && ConfigManager::GetBoolVariable("scaleBar") &&
      core->GetMultiplayerState() != 2 && core->GetObjectScene())
    core->GetObjectScene()->RemoveObject(GetMeasuringToolManager()->GetScaleBar(), "Default");
  // The project's input handlers go; the other owners' handlers keep their
  // order.
  if (core != nullptr && core->GetInputManager() != nullptr)
    core->GetInputManager()->RemoveButtonHandlers(this);
  // The other participants forget this project's transform, planes and
  // annotations, unless a narration is putting back a recorded scene (the
  // session state is then the narration's, not ours).
  const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
  const bool restoring = narration != nullptr && narration->GetIsRestoringState();
  if (!restoring && m_sessionPublisher) {
    for (const SessionUpdate& update : SessionResetUpdates()) m_sessionPublisher(update);
  }
  // Each scatter plot's points leave the scene. (Their interactive objects
  // leave the object scene once it exists.)
  for (auto& [source, plot] : m_multivariateDataMap) {
    if (plot) plot->ClearScenePoints();
  }
  SetTransformation(nullptr);
  // (The menu state machine's hidden-tools list is flagged dirty here once
  // the menus exist.)
  if (core != nullptr && core->GetEventManager() != nullptr) {
    SB::BasicEvents::GUIAction action;
    action.action = "histogramTab";
    action.value = true;
    action.pointer = 0;
    core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action,
                                                                               kHistogramEvents);
  }
  // The counter's tasks run on the project's workers: it goes first.
  m_autoCounter.reset();
  // The project's workers stop before anything their tasks may use goes.
  m_taskPool.reset();
  // The live builder waits for a frame being converted before the driver and
  // the facade it writes through are released.
  m_liveBuilder.reset();
  m_octree.reset();
  m_dataSliceRenderer.reset();
  m_dvr.reset();
  m_renderSchemes.reset();
  m_project.Close();
}

void VoxelProject::Init() {
  // 1.
  SetTransformation(std::make_unique<UserCoordinateFrameTransformation>());
  // 2-4: the GL side, only with a GL core.
  if (HasRenderers()) {
    m_dvr = std::make_shared<DenseVoxelRenderer>();
    m_dvr->Init(100, 100);
    m_dataSliceRenderer = std::make_shared<DataSliceRenderer>();
    m_dataSliceRenderer->Init();
    m_renderSchemes = std::make_unique<RenderSchemes>();
  }
  // 5.
  if (HasRenderers()) m_crosshair = std::make_shared<Crosshair>(GetCore());
  // 6.
  m_octree = OctreeDriver::Create();
  // 7.
  m_playback.ResetTimerAndLoadState();
  // 8.
  GetTransformation()->SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});
  // 9. (No saved-view restore exists yet.)
  // 10.
  Core* core = GetCore();
  if (core && core->GetInputManager()) {
    core->GetInputManager()->AddButtonHandler(
        kToggleKey,
        new ToggleCurrentHandler(this, m_self, [](VoxelProject* p) { p->ToggleIsCurrent(); }));
  }
  // 11. No VR selector yet: never the in-VR virtual display.
  const std::string foveation = ConfigManager::GetStringVariable("foveatedRendering");
  const bool virtualDisplay = false;
  const bool stereoDisplay = false;
  SetFoveated(foveation == "Auto" ? (virtualDisplay && !stereoDisplay) : foveation == "On");
}

void VoxelProject::SetFoveated(bool on) {
  m_foveated = on;
  if (m_dvr) m_dvr->SetFoveated(on);
}

bool VoxelProject::GetIsFoveatedEnabled() const { return m_dvr ? m_dvr->IsFoveated() : m_foveated; }

void VoxelProject::ResetDataSliceRenderer() {
  if (m_dataSliceRenderer) m_dataSliceRenderer->Reset();
}

int VoxelProject::GetChannelCount() const { return static_cast<int>(m_project.GetChannelCount()); }

glm::vec3 VoxelProject::GetColorForChannel(int channel) const {
  VLASSERT(channel >= 0 && channel < 4, "i < this->length()");
  if (channel < 0 || channel >= 4) return glm::vec3(0.0f);
  return glm::vec3(m_colorMatrix[channel]);
}

void VoxelProject::RestoreCutPlanes(ProjectIO::DBAccessor& accessor, bool resetAndShare) {
  StoredCutPlanes stored;
  try {
    stored = LoadStoredCutPlanes(accessor);
  } catch (const std::exception& error) {
    Print(LOG_WARNING,
          "The stored cut planes under \"cutPlaneList\" and \"cutPlaneChannels\" cannot be read "
          "(%s); the project opens without cut planes",
          error.what());
    stored = StoredCutPlanes();
  }
  // A plane that is not four finite numbers would clip everything or
  // nothing, depending on the GPU; the whole list is dropped.
  for (const glm::vec4& plane : stored.planes) {
    if (!std::isfinite(plane.x) || !std::isfinite(plane.y) || !std::isfinite(plane.z) ||
        !std::isfinite(plane.w)) {
      Print(LOG_WARNING,
            "The stored cut planes under \"cutPlaneList\" hold a value that is not a finite "
            "number; the project opens without cut planes");
      stored = StoredCutPlanes();
      break;
    }
  }
  if (stored.planes.size() > 10) {
    Print(LOG_WARNING,
          "The stored cut planes under \"cutPlaneList\" are %zu planes; only ten slots exist, "
          "the first ten are used",
          stored.planes.size());
    stored.planes.resize(10);
  }
  for (size_t i = 0; i < stored.planes.size(); ++i) {
    const uint8_t mask = i < stored.channels.size() ? stored.channels[i] : kAllChannels;
    m_octree->SetCutPlaneObject(stored.planes[i], mask, resetAndShare);
    // (The mesh set takes the plane's slot here once meshes exist.)
    m_octree->NextCutplane();
  }
  m_octree->PreviousCutplane();
}

void VoxelProject::BuildCitationPanel() {
  Core* core = GetCore();
  if (!HasRenderers() || !core || !core->GetLabelTextureFactory()) return;
  const std::string text = CitationMarkup(m_citation);
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetDPI(72, 72);
  const int style = engine.GetFontStyleIndex("Large");
  const glm::ivec2 size = engine.MeasureText(text, style);
  m_citationPanelSize = size + glm::ivec2(50, 50);
  m_citationTexture = core->GetLabelTextureFactory()->GetLabelTexture(
      text, glm::vec4(255.0f), glm::vec4(0.01f), style, m_citationPanelSize, true);
  m_citationBackgroundTexture =
      SB::TextureManager::GetInstance().GetTexture("citationBackground.pvr");
}

void VoxelProject::StartLiveBuilder(ProjectIO::DBAccessor& accessor) {
  std::string directory;
  try {
    directory = accessor.Get("liveDirectory", std::string());
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored \"liveDirectory\" cannot be read (%s); no folder is watched",
          error.what());
    return;
  }
  if (directory.empty()) return;
  // Relative folders are taken from the working folder.
  boost::system::error_code code;
  const fs::path folder = fs::absolute(fs::path(directory));
  if (!fs::is_directory(folder, code)) {
    Print(LOG_INFO, "The stored live folder %s does not exist; no folder is watched",
          folder.string().c_str());
    return;
  }
  Print(LOG_INFO, "Watching the live folder %s", folder.string().c_str());
  m_liveBuilder = std::make_shared<LiveProjectBuilder>(m_project, m_octree);
}

void VoxelProject::PlaceBoxes() {
  // The brick pyramid's box is centred on the origin; the image starts at
  // its minimum corner and the padding to whole bricks follows it.
  const glm::vec3 lo = -m_projectDimensions * 0.5f;
  const glm::vec3 hi = m_projectDimensions * 0.5f;
  ITransformation* placement = GetTransformation();
  placement->SetBoundingBox({lo, hi});
  const glm::ivec3 image = m_project.GetUnpaddedImageDimensions();
  if (image.x > 0 && image.y > 0 && image.z > 0)
    placement->SetImageBox({lo, glm::min(hi, lo + glm::vec3(image) * m_project.GetVoxelSize())});
}

void VoxelProject::StartFromDisplayWindow(Raster& root) {
  RenderSchemes& schemes = *m_renderSchemes;
  const int count = schemes.GetRenderCount();
  if (count == 0) return;
  if (!RenderSchemes::HasStoredWindow(m_project, 0, schemes.GetRender(0)->GetName())) {
    const std::string window =
        ProjectIO::DisplayWindowText(ProjectIO::EstimateDisplayWindows(m_project, root));
    if (!window.empty()) schemes.ApplyWindowText(0, window);
  }
  for (int r = 1; r < count; ++r) {
    if (!RenderSchemes::HasStoredWindow(m_project, 0, schemes.GetRender(r)->GetName()))
      schemes.CopyWindowSliders(0, r);
  }
}

void VoxelProject::InjectSkeleton(const ProjectIO::DBAccessor& accessor) {
  try {
    GetSWCManager()->InjectDB(accessor);
  } catch (const std::exception& error) {
    // The volume is still worth showing; the skeleton stays as it was and
    // untouched in the store.
    Print(LOG_ERROR, "The neuron skeleton of %s cannot be read (%s); it is not shown",
          m_projectPath.string().c_str(), error.what());
  }
}

void VoxelProject::ReloadStructures() { InjectStructures(m_project.GetDBAccessor()); }

void VoxelProject::InjectStructures(const ProjectIO::DBAccessor& accessor) {
  // The geometry pass iterates the structures and reads their placement on
  // a pool worker: it waits until they are replaced.
  const std::unique_lock<std::mutex> hold = HoldGeometryPass();
  GetPDBManager()->SetTransform(GetSWCManager()->GetTransform());
  try {
    GetPDBManager()->InjectDB(accessor);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The molecular structures of %s cannot be read (%s); they are not shown",
          m_projectPath.string().c_str(), error.what());
  }
}

void VoxelProject::InjectCountingPoints(const ProjectIO::DBAccessor& accessor) {
  try {
    GetCountProofreader()->InjectDB(accessor);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The proofreading session of %s cannot be read (%s); it is not shown",
          m_projectPath.string().c_str(), error.what());
  }
  try {
    GetCountingPointManager()->InjectDB(accessor);
  } catch (const std::exception& error) {
    // Nothing is shown rather than a part of the count; the store is left
    // as it is.
    Print(LOG_ERROR, "The counting points of %s cannot be read (%s); they are not shown",
          m_projectPath.string().c_str(), error.what());
  }
}

void VoxelProject::InjectDecorations(const ProjectIO::DBAccessor& accessor) {
  try {
    GetDecoratorToolManager()->InjectDB(accessor);
  } catch (const std::exception& error) {
    // The decorations stay as they were; the store keeps its records.
    Print(LOG_ERROR, "The decorations of %s cannot be read (%s); they are not shown",
          m_projectPath.string().c_str(), error.what());
  }
  if (const std::shared_ptr<DVIDGrabber> dvid = GetDVIDGrabber()) dvid->LoadSettings(accessor);
  try {
    GetDrawingManager()->InjectDB(accessor);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The drawing of %s cannot be read (%s); it is not shown",
          m_projectPath.string().c_str(), error.what());
  }
}

void VoxelProject::InjectMeshes(const ProjectIO::DBAccessor& accessor) {
  m_meshSet = std::make_shared<MeshSet>(GetCore(), GetIsAttached());
  // The manager lives as long as the project, which holds the source.
  GetMeshManager()->InstallMeshViewSource(*this, m_meshSet);
  // Its runs turn this project's meshing requests into meshes.
  GetMeshManager()->InstallMeshingSink(*this);
  try {
    GetMeshManager()->InjectDB(accessor,
                               std::filesystem::path(m_project.GetPathToMeshes().string()),
                               m_project.IsSigned());
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The mesh tags of %s cannot be read (%s); they are not shown",
          m_projectPath.string().c_str(), error.what());
  }
  // The stored meshes are listed (boxes while they load) and load on the
  // manager's pool; they join the set in the frames that follow.
  try {
    GetMeshManager()->ListStoredMeshes(m_meshSet);
    GetMeshManager()->LoadStoredMeshes(m_meshSet, m_project.GetCurrentExperiment());
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The stored meshes of %s cannot be read (%s); they are not shown",
          m_projectPath.string().c_str(), error.what());
  }
}

void VoxelProject::PlaceMeshSet() {
  const ITransformation* placement = GetTransformation();
  if (!m_meshSet || !placement) return;
  // Mesh vertices are stored in the volume's physical units from the
  // image's first corner, where the brick pyramid's box, centred on the
  // origin, starts. The shift goes into the base matrix, under the set's own
  // matrix: that one is what the user moved ("meshTransform", identity for a
  // set never moved) and keeps that meaning in the files already stored.
  const auto box = placement->GetBoundingBox();
  m_meshSet->SetBaseMatrix(glm::translate(glm::mat4(1.0f), -(box.second - box.first) * 0.5f));
}

void VoxelProject::ReinjectDB() {
  if (!m_isOpen) return;
  InjectSkeleton(m_project.GetDBAccessor());
  InjectStructures(m_project.GetDBAccessor());
  InjectCountingPoints(m_project.GetDBAccessor());
  InjectDecorations(m_project.GetDBAccessor());
  GetMeasuringToolManager()->LoadFromDB(m_project.GetDBAccessor());
  GetLineageTrackingManager()->InjectDB(m_project.GetDBAccessor());
  InjectLabels(m_project.GetDBAccessor());
  InjectLandmarks(m_project.GetDBAccessor());
  InjectMeshes(m_project.GetDBAccessor());
  PlaceMeshSet();
}

bool VoxelProject::OpenProjectFile(const char* path, bool attached, bool resetAndShare) {
  if (!path || !m_octree || !GetTransformation()) {
    Print(LOG_ERROR, "A volume project was opened before it was initialised");
    return false;
  }
  // 1. (The volume library is consulted here once it exists.)
  // 2.
  m_projectPath = fs::path(ToWide(path));
  // 3. Storage reports what is wrong itself; a project that is not
  // complete is never shown as if it were.
  ProjectIO::Project project = ProjectIO::OpenProject(fs::path(path));
  const ProjectIO::ProjectStatus status = project.GetStatus();
  if (status != ProjectIO::PS_VALID) {
    const char* why = status == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED
                          ? "its conversion was interrupted; convert it again"
                      : status == ProjectIO::PS_CONVERTING
                          ? "it is still being converted"
                          : "it is not a project that can be opened (see the messages above)";
    Print(LOG_ERROR, "Could not open the project %s: %s", path, why);
    project.Close();
    return false;
  }
  m_project = project;
  // The root brick the display window is estimated from, when the project
  // stores none: the estimates at the end are computed on the same brick
  // rather than decoding it twice more while the first frame is drawn. (Read
  // on a worker beside the octree set-up instead, it slowed the set-up by
  // more than it saved.)
  Raster root;
  // 4. (The library entry is updated here once the library exists.)
  // 5.
  const int c = GetChannelCount();
  for (int i = 0; i < 4; ++i) m_channelEnabled[i] = i < c;
  m_colorIds = {c < 2 ? WHITE : RED, GREEN, BLUE, VIOLET};
  for (int i = 0; i < 4; ++i) SetColorForChannel(i, GetColorRGB(m_colorIds[i]));
  // 6. (Key frames arrive with the key-frame manager.)
  // 7.
  m_voxelUnit = m_project.GetVoxelUnit();
  SetProjectName(m_project.GetProjectName());
  SetColorBlindMode();
  // 8.
  m_octree->Init(m_project, static_cast<UserCoordinateFrameTransformation*>(GetTransformation()),
                 m_renderSchemes.get(), m_dvr.get(), GetCore(), GetIsAttached());
  m_octree->SetRegionManager(GetROIManager());
  // 9.
  LoadMaskColorMap(1);
  // 10. A project opened while a video is captured at the highest quality
  // (a replayed narration opening it) is drawn as the projects that were
  // open when the capture began: every brick at full resolution, the finest
  // stride, no foveation; the end of the capture recovers them.
  if (KeyFrameManager* keyFrames = GetCore() ? GetCore()->GetKeyFrameManager() : nullptr;
      keyFrames && keyFrames->GetIsCapturing() &&
      ConfigManager::GetBoolVariable("useHighDataQuality")) {
    m_octree->SetForceHighRes(true);
    keyFrames->SaveStrideAndFoveation(this);
    SetFoveated(false);
  }
  // 11.
  if (m_project.GetBlockHash().empty()) m_project.CreateBlockHash();
  // 12-13.
  if (m_renderSchemes) {
    m_renderSchemes->LoadShaderSettings(m_project, 0);
    StartFromDisplayWindow(root);
    m_saveV2Preset = m_renderSchemes->ShouldSaveV2Preset(m_project);
    for (int r : {0, 1, 3}) {
      if (r < m_renderSchemes->GetRenderCount())
        m_renderSchemes->GetRender(r)->EnableOption("COLORRGB", c > 1, false);
    }
  }
  // 14. The skeleton's records are in the project's own frame (foreign
  // layouts place them off the volume's centre). (Structures arrive with
  // their subsystem.)
  GetSWCManager()->SetTransform(m_project.GetSWCTransform());
  // 15, 16. The mask statistics plot (its rows come from the statistics) and
  // the imported table.
  ConnectMaskPlots();
  LoadAnnotationTable(m_project.GetDBAccessor());
  // 17.
  m_blockSelector = std::make_shared<BlockSelector>(this, GetCore());
  ConnectStatistics();
  // 18. The annotation managers that exist load their records.
  ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (std::shared_ptr<ROIManager> regions = GetROIManager()) regions->InjectDB(accessor);
  InjectSkeleton(accessor);
  InjectStructures(accessor);
  // The proofreading walk resumes where it stopped.
  if (Constants::swc_proofread_tool) GetSWCManager()->ReadJSON(this);
  InjectCountingPoints(accessor);
  InjectDecorations(accessor);
  GetMeasuringToolManager()->LoadFromDB(accessor);
  // A graph that cannot be read is logged and not shown; the store keeps it.
  GetLineageTrackingManager()->InjectDB(accessor);
  InjectLabels(accessor);
  InjectLandmarks(accessor);
  InjectMeshes(accessor);
  m_autoTracker = std::make_shared<AutoTracker>(GetCore(), attached);
  m_autoTracker->InjectDB(accessor);
  if (std::shared_ptr<CutPlaneManager> cutPlanes = GetCutPlaneManager()) {
    try {
      cutPlanes->LoadColorList(m_project.GetDBAccessor());
    } catch (const std::exception& error) {
      Print(LOG_WARNING, "The stored \"cutPlanesColorList\" cannot be read (%s); defaults are used",
            error.what());
    }
  }
  // The user's key frames of the main project (an attached one keeps the
  // main project's timeline).
  if (KeyFrameManager* keyFrames =
          !attached && GetCore() ? GetCore()->GetKeyFrameManager() : nullptr) {
    try {
      keyFrames->InjectDB(accessor);
    } catch (const std::exception& error) {
      Print(LOG_WARNING, "The stored key frames cannot be read (%s); they are left out",
            error.what());
    }
  }
  // 20.
  m_projectDimensions = GetStackSize();
  m_frameCount = m_project.GetFrameCount();
  if (m_dvr) m_dvr->SetProjectVoxelSize(m_project.GetVoxelSize());
  // 21-22. No meshes yet: the box is centred on the origin.
  PlaceBoxes();
  // The meshes sit on the volume's box.
  PlaceMeshSet();
  // 23.
  if (resetAndShare) {
    ResetPositionInRoom();
    SetIsTransformationDirty(true);
  }
  // 24-25. (Meshes arrive with their subsystem.)
  // 26.
  if (Core* core = GetCore(); core && m_isCurrent && core->GetObjectScene() &&
                              ConfigManager::GetBoolVariable("scaleBar") &&
                              core->GetMultiplayerState() != 2) {
    GetMeasuringToolManager()->ResetScaleBar();
    core->GetObjectScene()->AddObject(GetMeasuringToolManager()->GetScaleBar(), "Default");
  }
  // 27.
  RestoreCutPlanes(accessor, resetAndShare);
  // 28. The core loads the font styles when it starts; reading the font
  // files again for every opened project only costs time (about 80 ms).
  if (HasRenderers() && TextEngine::GetInstance().GetFontStyleCount() == 0) Core::LoadFontStyles();
  // 29.
  m_citation = m_project.GetCitation();
  if (!m_citation.empty()) BuildCitationPanel();
  // 30.
  ReadFrameRate(accessor);
  // 31.
  LoadSavedColorMatrix(true);
  // 32. (The auto tracker arrives with automatic tracking.)
  // 33.
  StartLiveBuilder(accessor);
  // 34. (Nothing is shared before a session exists.)
  // 35.
  ProjectIO::EstimateTotalGrayValue(m_project, root);
  ProjectIO::EstimateHistogram(m_project, root);
  // 36.
  m_currentExperiment = accessor.ReadCurrentExperimentName();
  // 37.
  GetTransformation()->SetUseIntermediateTransform(false, 0);
  // 38. (Narration and learning modules arrive with their subsystems.)
  m_isOpen = true;
  (void)attached;  // the key-frame manager's store is left alone for attached projects
  return true;
}

void VoxelProject::SetIsCurrent(bool current) {
  const bool old = m_isCurrent;
  m_isCurrent = current;
  Core* core = GetCore();
  if (core && core->GetMultiplayerState() == 2) return;
  ObjectScene* scene = core ? core->GetObjectScene() : nullptr;
  if (!scene || !ConfigManager::GetBoolVariable("scaleBar")) return;
  MeasuringToolManager& measuring = *GetMeasuringToolManager();
  if (old && !current) scene->RemoveObject(measuring.GetScaleBar(), "Default");
  if (!old && current) {
    measuring.ResetScaleBar();
    scene->AddObject(measuring.GetScaleBar(), "Default");
  }
}

void VoxelProject::ToggleIsCurrent() {
  // (No VR selector yet: never the in-VR virtual display.) A waiting
  // dilation belongs to the project the user leaves.
  DilateMasks(false);
  Core* core = GetCore();
  if (core && core->HasAttachedProject()) {
    const bool wasCurrent = m_isCurrent;
    m_isCurrent = !m_isCurrent;
    if (wasCurrent)
      StopFadingBoundingBox();
    else
      FadeBoundingBox();
    if (SB::EventManager* events = core->GetEventManager()) {
      SB::BasicEvents::GUIAction action;
      action.action = "wrist_selection_action";
      action.argument = GetIsAttached() ? "1" : "0";
      action.value = true;
      action.pointer = 0;
      events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 32);
    }
    return;
  }
  m_isCurrent = true;
  FadeBoundingBox();
}

void VoxelProject::Update(float dt) {
  Core* core = GetCore();
  // 1.
  BaseProject::Update(dt);
  if (m_isOpen) {
    // 2.
    if (m_autoTracker) m_autoTracker->Update(GetGrFront().get());
    // 3. The current source's scatter plot.
    if (GetCurrentMultivariateDataSource() != MVD::NONE) {
      if (std::shared_ptr<MVD::Visualization>& plot =
              m_multivariateDataMap[GetCurrentMultivariateDataSource()])
        plot->Update();
    }
    if (m_crosshair) m_crosshair->Draw();
    if (m_blockSelector) m_blockSelector->Draw();
    // 4. The correction scale, checked every frame and written only when it
    // changes: the geometry task started above reads the placement on a
    // worker while this frame goes on.
    if (ITransformation* placement = GetTransformation()) {
      const glm::vec3 correction = ConfigManager::GetBoolVariable("forceIsotropicity")
                                       ? IsotropicCorrection(m_project.GetVoxelSize())
                                       : glm::vec3(1.0f);
      if (placement->GetCorrectionScale() != correction) placement->SetCorrectionScale(correction);
    }
    // 5.
    if (m_liveBuilder) UpdateLiveProject();
    // 6. A captured narration runs the movie at the capture rate.
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
    const bool capturing = keyFrames != nullptr && keyFrames->GetIsCapturing();
    const bool narrationPlaying =
        narration != nullptr && narration->GetState() == NarrationPlayer::Playing;
    if (capturing && narrationPlaying) {
      m_playback.AdvanceTimer(dt, true, ConfigManager::GetIntVariable("captureFrameRate"));
      if (m_octree) {
        m_octree->SetUseFakeHeadPosition(true);
        m_octree->SetUseHeadClipping(false);
      }
    } else {
      m_playback.AdvanceTimer(dt);
      if (m_octree) {
        m_octree->SetUseFakeHeadPosition(capturing);
        // (The screen saver also switches head clipping off once it exists.)
        m_octree->SetUseHeadClipping(!capturing);
      }
    }
    // 7. (Shared project settings arrive with the session.)
    // 8.
    m_playback.Step();
    // 9.
    if (m_octree) m_octree->Update();
    // 10. (No mask blocks wait to be saved before mask editing exists.)
    m_playback.CompleteLoad(false);
    // 11.
    if (ConfigManager::GetBoolVariable("showCitation") && !m_citation.empty() && m_citationTexture)
      DrawCitationPanel();
    // 12. The meshes, cut by the volume's planes while "cutMesh" (or, while
    // shared state is replayed, its shared value) is on.
    if (m_meshSet) {
      const StateSync::WorldState* shared = core ? core->GetWorldState() : nullptr;
      const bool replayed = narrationPlaying || (core && core->GetMultiplayerState() == 2);
      const bool cut = shared && replayed
                           ? shared->GetRecordValue<bool>(StateSync::RecordOffset::CutMeshes)
                           : ConfigManager::GetBoolVariable("cutMesh");
      m_meshSet->SetCutPlaneCount(
          cut && m_octree ? std::clamp(m_octree->GetCutPlaneCount(), 0, MeshSet::kMaxCutPlanes)
                          : 0);
      const glm::vec3 head = core && core->GetVRWorldTransform()
                                 ? core->GetVRWorldTransform()->GetTransformedAnchor()
                                 : m_meshEye;
      const ITransformation* placement = GetTransformation();
      m_meshSet->Update(GetGrFront().get(),
                        placement ? placement->TransformPositionToObjectSpace(head) : head, dt);
    }
    // 13-14. (Room text and counting arrive with their subsystems.)
    // 15. Fresh statistics reach the tablet's Histogram and Colocalization
    // tabs. A histogram made for the mask statistics table is of one mask
    // only: it waits until the table is done and the user's own is back.
    if (m_octree && core) {
      if (Tablet* tablet = core->GetTablet()) {
        if (m_octree->GetIsHistogramReady() && m_maskStatisticsQueue.empty() &&
            !m_maskStatisticsPending) {
          tablet->SetHistogram(m_octree->GetHistogram(), m_colorMatrix);
          tablet->SetAverageIntensities(m_octree->GetAverageIntensities(), m_colorMatrix);
          tablet->SetPorosity(m_octree->GetPorosity());
          m_octree->SetIsHistogramReady(false);
        }
        if (m_octree->GetIsColocReady()) {
          tablet->SetColocalization(m_octree->GetColocCoeff());
          m_octree->SetIsColocReady(false);
        }
      }
    }
    // 16-18. The head slab follows the viewer.
    if (GetSlabManager() && core) GetSlabManager()->Update(core->GetVRWorldTransform(), this);
    // 19.
    if (m_liveBuilder) m_liveBuilder->Update();
    // 20.
    if (m_followShared || narrationPlaying) m_playback.Follow(m_sharedPlayback);
  }
  // 21.
  if (m_taskPool) m_taskPool->Update();
}

void VoxelProject::UpdateLiveProject() {
  // The project grew in space: the box, the driver and the placement follow.
  const glm::vec3 dimensions = m_project.GetProjectDimensions();
  if (dimensions != m_projectDimensions) {
    m_projectDimensions = dimensions;
    PlaceBoxes();
    if (m_octree) {
      m_octree->Init(m_project,
                     static_cast<UserCoordinateFrameTransformation*>(GetTransformation()),
                     m_renderSchemes.get(), m_dvr.get(), GetCore(), GetIsAttached());
    }
    ResetPositionInRoom();
  }
  // A new frame arrived: show the newest.
  const int frames = m_project.GetFrameCount();
  if (frames != m_frameCount) {
    m_frameCount = frames;
    m_playback.LoadFrame(frames - 1, true);
  }
}

void VoxelProject::MakeLiveProject() {
  m_liveBuilder.reset();
  m_liveBuilder = std::make_shared<LiveProjectBuilder>(m_project, m_octree);
}

void VoxelProject::SetSessionPublisher(SessionPublisher publisher) {
  m_sessionPublisher = publisher;
  m_playback.GetLinks().publish = std::move(publisher);
}

glm::vec3 VoxelProject::IsotropicCorrection(const glm::vec3& voxelSize) {
  if (voxelSize.x <= 0.0f || voxelSize.y <= 0.0f || voxelSize.z <= 0.0f) return glm::vec3(1.0f);
  const glm::vec3 inverse = 1.0f / (voxelSize * voxelSize);
  const float k = 3.0f / (inverse.x + inverse.y + inverse.z);
  return glm::vec3(std::sqrt(inverse.x * k), std::sqrt(inverse.y * k), std::sqrt(inverse.z * k));
}

std::vector<SessionUpdate> VoxelProject::SessionResetUpdates() const {
  std::vector<SessionUpdate> updates;
  updates.push_back({GetIsAttached() ? "UpdateAttachedProjectTransform" : "UpdateProjectTransform",
                     Matrix(0.0f)});
  Json::Value cutPlanes(Json::objectValue);
  cutPlanes["planes"] = Json::Value(Json::arrayValue);
  cutPlanes["channels"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < 10; ++i) {
    Json::Value plane(Json::arrayValue);
    for (int c = 0; c < 4; ++c) plane.append(0.0f);
    cutPlanes["planes"].append(plane);
    cutPlanes["channels"].append(kAllChannels);
  }
  updates.push_back({"UpdateCutplanes", cutPlanes});
  // (One identity transform per mesh follows here once the mesh set exists.)
  for (const char* setter :
       {"UpdateCountingPoints", "UpdateCountingPointColorMap", "UpdateMultiTrackingSeries"})
    updates.push_back({setter, Json::Value(Json::arrayValue)});
  updates.push_back({"UpdateMultiTrackingHash", Json::Value("")});
  for (const char* setter :
       {"UpdateArrowDecorations", "UpdateBoxDecorations", "UpdateAngleMeasurements",
        "UpdateLengthMeasurements", "UpdateLabels", "UpdateSurfaceTagOpacities"})
    updates.push_back({setter, Json::Value(Json::arrayValue)});
  updates.push_back({"UpdateRayCasterTransform", Matrix(1.0f)});
  updates.push_back({"UpdateIsRayCasterSaved", Json::Value(false)});
  updates.push_back({"UpdateMVDSource", Json::Value(0)});
  Json::Value opacity(Json::arrayValue);
  opacity.append("\t");
  opacity.append(0.0f);
  updates.push_back({"UpdateMeshOpacities", opacity});
  updates.push_back({"UpdateProjectMeshes", Json::Value("\t")});
  return updates;
}

void VoxelProject::OnNonUIRender(int depthTexture, bool multisample, SB::Camera* camera) {
  if (!m_isOpen || !camera) return;
  ITransformation* placement = GetTransformation();
  // 1.
  if (m_dataSliceRenderer && m_renderSchemes) {
    const glm::mat4 colour = m_octree ? m_octree->GetColorMatrix() : glm::mat4(1.0f);
    m_dataSliceRenderer->Render(camera, placement->GetCorrectedTransform(),
                                m_renderSchemes->GetCurrentRender(), &colour);
  }
  // 2.
  m_meshEye = camera->GetPosition();
  if (m_meshSet) m_meshSet->Render(*camera);
  // 3.
  if (std::shared_ptr<GeometryRenderer> front = GetGrFront())
    front->Draw(camera, placement->GetTransform());
  // 4.
  if (const std::shared_ptr<DVIDGrabber> dvid = GetDVIDGrabber()) dvid->Draw(camera, this);
  // 5.
  StepMaskStatistics();
  // 6.
  if (m_octree) {
    m_octree->Draw(static_cast<unsigned>(depthTexture), multisample, camera);
    m_octree->OnDrawFinish();
  }
}

void VoxelProject::DrawCitationPanel() {
  std::shared_ptr<GeometryRenderer> front = GetGrFront();
  ITransformation* placement = GetTransformation();
  if (!front || !placement) return;
  const float s = placement->GetScale();
  const glm::vec3 m = placement->GetBoundingBox().first;
  const int w = m_citationPanelSize.x;
  const int h = m_citationPanelSize.y;
  const CitationPanelGeometry g = ComputeCitationPanel(w, h, s, m);
  const glm::ivec4 white(255, 255, 255, 255);
  auto plane = [&](const glm::vec2& half, float y, const SB::TexturePtr& texture, glm::ivec2 size) {
    front->AddVertex(glm::vec3(g.centre.x - half.x, y, g.centre.y - half.y), 0.0f, white);
    front->AddVertex(glm::vec3(g.centre.x + half.x, y, g.centre.y - half.y), 0.0f, white);
    front->AddVertex(glm::vec3(g.centre.x - half.x, y, g.centre.y + half.y), 0.0f, white);
    front->SetBillboardTexture(texture, size, glm::ivec2(w / 2, h / 2));
    front->AddTexturedBillboardsAlt();
  };
  if (m_citationBackgroundTexture)
    plane(g.backgroundHalfExtent, g.backgroundHeight, m_citationBackgroundTexture,
          glm::ivec2(w + 10, h + 10));
  plane(g.textHalfExtent, g.textBelowHeight, m_citationTexture, glm::ivec2(w, h));
  plane(g.textHalfExtent, g.textAboveHeight, m_citationTexture, glm::ivec2(w, h));
}
