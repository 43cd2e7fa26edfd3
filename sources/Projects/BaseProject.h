#pragma once
// A project placed in the scene: its placement in the room (installed by the
// derived class), the default placement, the bounding box with its fade, an
// optional camera-frustum outline, a slow automatic rotation about the world
// axes, the per-project annotation managers that exist (the neuron skeleton
// among them), and two geometry
// renderers used in turn (one is drawn while a worker task refills the
// other). The core owns the projects it is handed and deletes them through
// this base.
//
// Threads: the engine thread, except the geometry task, which runs on the
// shared task pool and touches only the back renderer and the shared flags,
// under the geometry mutex. A derived destructor takes that mutex first
// (LockForTeardown); the base destructor sets the abandoned flag before
// releasing it, so a task that starts after destruction does nothing. The
// task never reads the placement or the viewer: Update copies what it needs
// into a GeometryPassFrame when it queues it. What the task draws (the
// structures, the skeleton's records) is replaced on the engine thread only
// while HoldGeometryPass keeps the task off.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Projects/GeometryPassFrame.h"
#include "Projects/ITransformation.h"

class Core;
class VoxelProject;
class SparseVoxelProject;
class MeshManager;
class MeshSetProject;
class GeometryRenderer;
class CutPlaneManager;
class RayCaster;
class ROIManager;
class SWCManager;
class CountingPointManager;
class LineageTrackingManager;
class CountProofreader;
class MeasuringToolManager;
class HeadSlabManager;
class LabelManager;
class LandmarkManager;
namespace ProjectIO {
class DBAccessor;
}
class DecoratorToolManager;
class DrawingManager;
class DVIDGrabber;
class PDBManager;
namespace SB {
class Camera;
}

namespace Constants {
// Where an attached project stands beside the main one.
inline const glm::vec3 attached_project_offset{1.42f, 0.0f, 0.0f};
// The texture size in pixels of a two-part controller button label.
inline constexpr int buttonLabelWidth = 400;
inline constexpr int buttonLabelHeight = 88;
}  // namespace Constants

class BaseProject {
 public:
  enum Type : int32_t { TYPE_BASE = 0, TYPE_VOXEL = 1 };

  // `attached` is true for the second project shown beside the main one.
  // With a null core, or a core without GL, no manager but the skeleton and
  // the counting points (with their proofreader) and no geometry renderer is
  // made, and Update does nothing.
  BaseProject(Core* core, bool attached);
  virtual ~BaseProject();
  BaseProject(const BaseProject&) = delete;
  BaseProject& operator=(const BaseProject&) = delete;

  virtual Type GetType() const = 0;
  virtual void OnNonUIRender(int depthTexture, bool multisample, SB::Camera* camera) = 0;
  virtual void Update(float dt);
  virtual void SetCutPlaneObject(const glm::vec4&, unsigned char, bool) {}
  virtual void SetSlab(const glm::vec4&, const glm::vec4&, unsigned char, bool) {}
  virtual void ResetCutPlaneObject() {}
  virtual void NextCutplaneObject() {}
  virtual void PreviousCutplaneObject() {}
  virtual void ReinjectDB() {}
  virtual std::string GetProjectUnit() const { return ""; }
  virtual void ShareProjectSettings() {}

  // Null unless the project is of that kind.
  virtual VoxelProject* ToVoxelProject() { return nullptr; }
  virtual SparseVoxelProject* ToSparseVoxelProject() { return nullptr; }
  virtual MeshSetProject* ToMeshSetProject() { return nullptr; }
  static VoxelProject* ToVoxelProject(BaseProject* project) {
    return project ? project->ToVoxelProject() : nullptr;
  }
  static SparseVoxelProject* ToSparseVoxelProject(BaseProject* project) {
    return project ? project->ToSparseVoxelProject() : nullptr;
  }

  // ---- Bounding box ----
  void FadeBoundingBox();
  void StopFadingBoundingBox();
  // While fading, false is ignored and true ends the fade.
  void SetBoundingBoxEnabled(bool enabled, const glm::ivec4& colour);
  bool GetIsBoundingBoxEnabled() const { return m_boundingBoxEnabled; }
  bool GetIsBoundingBoxFading() const { return m_boundingBoxFading; }
  // RGBA 0..255; while fading the alpha is the one last drawn.
  const glm::ivec4& GetBoundingBoxColor() const { return m_boundingBoxColor; }

  // ---- Frustum outline ----
  void SetFrustum(const glm::vec3& origin, const glm::mat4& matrix);
  bool GetIsFrustumShown() const { return m_frustumShown; }
  void RenderFrustum();
  const glm::mat4& GetProjection() const { return m_inverseProjection; }

  // ---- Placement ----
  ITransformation* GetTransformation() const { return m_transformation.get(); }
  // What the geometry pass reads of the placement and the viewer, as they
  // stand now (engine thread; the pass gets this copy).
  GeometryPassFrame GetGeometryPassFrame() const;
  void ResetPositionInRoom();
  void SetProjectDefaultPosition(const glm::vec3& position);
  void SetProjectDefaultRotation(const glm::quat& rotation);
  void SetProjectDefaultScale(const glm::vec3& scale);
  void SetProjectDefaultScale(float scale);
  bool GetIsTransformationDirty() const { return m_transformationDirty; }
  void SetIsTransformationDirty(bool dirty) { m_transformationDirty = dirty; }
  void SetRotateX(bool on) { m_rotate[0] = on; }
  void SetRotateY(bool on) { m_rotate[1] = on; }
  void SetRotateZ(bool on) { m_rotate[2] = on; }
  bool GetRotateX() const { return m_rotate[0]; }
  bool GetRotateY() const { return m_rotate[1]; }
  bool GetRotateZ() const { return m_rotate[2]; }
  void ToggleRoom();

  // ---- Plain accessors ----
  bool GetIsAttached() const { return m_attached; }
  bool GetMoveMeshOnly() const { return m_moveMeshOnly; }
  void SetMoveMeshOnly(bool moveMeshOnly) { m_moveMeshOnly = moveMeshOnly; }
  const std::string& GetProjectName() const { return m_projectName; }
  void SetProjectName(std::string name) { m_projectName = std::move(name); }
  std::shared_ptr<GeometryRenderer> GetGrFront() const { return m_front; }
  std::shared_ptr<CutPlaneManager> GetCutPlaneManager() const { return m_cutPlaneManager; }
  // The project owns its ray caster; callers get the pointer (null without GL).
  RayCaster* GetRayCaster() const { return m_rayCaster.get(); }
  // The project's regions of interest and mask blocks (null without GL).
  std::shared_ptr<ROIManager> GetROIManager() const { return m_roiManager; }
  // The project's neuron skeleton (made with the project, GL or not).
  std::shared_ptr<SWCManager> GetSWCManager() const { return m_swcManager; }
  // The keeper of the project's mesh records, opacities and selection.
  std::shared_ptr<MeshManager> GetMeshManager() const { return m_meshManager; }
  // The project's counting points and their proofreader (made with the
  // project, GL or not).
  std::shared_ptr<CountingPointManager> GetCountingPointManager() const {
    return m_countingPointManager;
  }
  std::shared_ptr<CountProofreader> GetCountProofreader() const { return m_countProofreader; }
  // The project's length and angle measurements and its scale bar (made
  // with the project, GL or not; drawn only with GL).
  std::shared_ptr<MeasuringToolManager> GetMeasuringToolManager() const {
    return m_measuringToolManager;
  }
  // The slab that follows the viewer's head (null without GL).
  std::shared_ptr<HeadSlabManager> GetSlabManager() const { return m_slabManager; }
  // The project's lineage tracks (made with the project, GL or not).
  std::shared_ptr<LineageTrackingManager> GetLineageTrackingManager() const {
    return m_lineageTrackingManager;
  }
  // The project's text labels (made with the project, GL or not; pictures
  // and drawing only with GL).
  std::shared_ptr<LabelManager> GetLabelManager() const { return m_labelManager; }
  std::shared_ptr<LandmarkManager> GetLandmarkManager() const { return m_landmarkManager; }
  // The project's arrow and box decorations and its free-hand drawings (made
  // with the project, GL or not; drawn only with GL).
  std::shared_ptr<DecoratorToolManager> GetDecoratorToolManager() const {
    return m_decoratorToolManager;
  }
  std::shared_ptr<DrawingManager> GetDrawingManager() const { return m_drawingManager; }
  std::shared_ptr<PDBManager> GetPDBManager() const { return m_pdbManager; }
  // The slices of the project's linked DVID volume (made with the project,
  // fetching only once the project names a DVID server).
  std::shared_ptr<DVIDGrabber> GetDVIDGrabber() const { return m_dvidGrabber; }
  // The milliseconds the fade has run.
  int32_t GetFadeClock() const { return m_fadeClock; }

 protected:
  // Keeps the geometry pass (a pool task drawing the skeleton and the
  // structures) off while the engine thread replaces what it draws; empty
  // when the project's teardown already holds it. Engine thread.
  std::unique_lock<std::mutex> HoldGeometryPass();
  Core* GetCore() const { return m_core; }
  void SetTransformation(std::unique_ptr<ITransformation> transformation) {
    m_transformation = std::move(transformation);
  }
  // Both geometry renderers get the alpha a squared.
  void UpdateAlpha(float a);
  // The derived destructor's first step: holds the geometry mutex until the
  // base destructor has set the abandoned flag.
  void LockForTeardown();
  // Whether this object was built with a GL core (renderers exist).
  bool HasRenderers() const { return m_grA != nullptr; }
  // Ends the region manager's mask work and lets it go while the project's
  // octree still exists (a derived destructor calls it first).
  void ReleaseROIManager();
  // Hands the store to the label manager, which loads (and converts) the
  // labels; a store it cannot read is logged and its labels are not shown.
  void InjectLabels(const ProjectIO::DBAccessor& accessor);
  // Hands the store to the landmark manager, which loads the landmarks (a
  // record it cannot read is logged and skipped).
  void InjectLandmarks(const ProjectIO::DBAccessor& accessor);

 private:
  void StartGeometryTask(float dt);

  std::unique_ptr<ITransformation> m_transformation;
  std::shared_ptr<CutPlaneManager> m_cutPlaneManager;
  std::shared_ptr<ROIManager> m_roiManager;
  std::shared_ptr<RayCaster> m_rayCaster;
  std::shared_ptr<SWCManager> m_swcManager;
  std::shared_ptr<MeshManager> m_meshManager;
  std::shared_ptr<CountingPointManager> m_countingPointManager;
  std::shared_ptr<CountProofreader> m_countProofreader;
  std::shared_ptr<MeasuringToolManager> m_measuringToolManager;
  std::shared_ptr<HeadSlabManager> m_slabManager;
  std::shared_ptr<LineageTrackingManager> m_lineageTrackingManager;
  std::shared_ptr<LabelManager> m_labelManager;
  std::shared_ptr<LandmarkManager> m_landmarkManager;
  std::shared_ptr<DecoratorToolManager> m_decoratorToolManager;
  std::shared_ptr<DrawingManager> m_drawingManager;
  std::shared_ptr<PDBManager> m_pdbManager;
  std::shared_ptr<DVIDGrabber> m_dvidGrabber;
  bool m_boundingBoxEnabled = false;
  bool m_boundingBoxFading = false;
  bool m_defaultPlacementSet = false;
  bool m_transformationDirty = false;
  int32_t m_fadeClock = 0;
  Core* m_core;
  glm::vec3 m_defaultPosition{0.0f};
  glm::quat m_defaultRotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 m_defaultScale{1.0f};
  bool m_frustumShown = false;
  glm::vec3 m_frustumOrigin{0.0f};
  glm::mat4 m_frustumMatrix{1.0f};
  glm::vec3 m_cubeCorners[8];
  glm::mat4 m_inverseProjection{1.0f};
  std::shared_ptr<GeometryRenderer> m_grA;
  std::shared_ptr<GeometryRenderer> m_grB;
  std::shared_ptr<GeometryRenderer> m_back;
  std::shared_ptr<GeometryRenderer> m_front;
  std::shared_ptr<std::atomic<bool>> m_swapReady;
  float m_projectAlpha = 1.0f;
  std::string m_projectName;
  bool m_attached;
  bool m_moveMeshOnly = false;
  std::shared_ptr<std::mutex> m_geometryMutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::atomic<bool>> m_abandoned = std::make_shared<std::atomic<bool>>(false);
  std::unique_lock<std::mutex> m_teardownLock;
  bool m_rotate[3] = {false, false, false};
  glm::ivec4 m_boundingBoxColor{76, 157, 189, 100};
};
