#include "Projects/BaseProject.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/Molecular/PDBManager.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/HeadSlabManager/HeadSlabManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Online/DVIDGrabber.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"

namespace {

// 60 degree vertical field of view, aspect 1.777, near 0.15, far 100.
glm::mat4 FrustumPerspective() {
  glm::mat4 p(1.0f);
  p[0][0] = 0.9747051f;
  p[1][1] = 1.7320509f;
  p[2][2] = -1.0030046f;
  p[2][3] = -1.0f;
  p[3][2] = -0.3004507f;
  p[3][3] = 0.0f;
  return p;
}

// The fade runs 5 seconds from opaque to gone.
int FadedAlpha(int32_t fadeClock) {
  return static_cast<int>(255.0f - static_cast<float>(fadeClock) * 0.051f);
}

}  // namespace

BaseProject::BaseProject(Core* core, bool attached) : m_core(core), m_attached(attached) {
  static const glm::vec3 kCorners[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                        {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  for (int i = 0; i < 8; ++i) m_cubeCorners[i] = kCorners[i];
  m_inverseProjection = glm::inverse(FrustumPerspective());
  // The skeleton needs no GL: its records are read and exported headless.
  m_swcManager = std::make_shared<SWCManager>();
  // Mesh records are read and written headless as well.
  m_meshManager = std::make_shared<MeshManager>(core);
  // Counts are read, imported and exported headless too.
  m_countProofreader = std::make_shared<CountProofreader>();
  m_countingPointManager = std::make_shared<CountingPointManager>();
  m_countingPointManager->InjectCore(core);
  m_countingPointManager->BindProject(this);
  // Measurements are read, imported and exported headless as well.
  m_measuringToolManager = std::make_shared<MeasuringToolManager>();
  m_measuringToolManager->SetCore(core);
  m_lineageTrackingManager = std::make_shared<LineageTrackingManager>();
  m_lineageTrackingManager->InjectCore(core);
  // Labels are read, converted and exchanged headless too.
  m_labelManager = std::make_shared<LabelManager>(core);
  // Landmarks are read and exported headless too.
  m_landmarkManager = std::make_shared<LandmarkManager>(core, attached);
  // Decorations and drawings are stored and received headless too; the
  // drawing manager makes its textures and program only with GL.
  m_decoratorToolManager = std::make_shared<DecoratorToolManager>();
  m_decoratorToolManager->InjectCore(core);
  m_drawingManager = std::make_shared<DrawingManager>(core);
  // Molecular structures are listed and read headless as well.
  m_pdbManager = std::make_shared<PDBManager>(core);
  m_dvidGrabber = DVIDGrabber::Create();
  // A window-less core has no GL context: nothing that needs one is made.
  if (!core || !core->GetGeometryRenderer()) return;
  // Of the annotation managers only those that exist are made here, in
  // their place in the order.
  m_cutPlaneManager = std::make_shared<CutPlaneManager>(core);
  m_roiManager = std::make_shared<ROIManager>(core, attached);
  m_roiManager->BindProject(this);
  m_slabManager = std::make_shared<HeadSlabManager>();
  m_rayCaster = std::make_shared<RayCaster>(core);
  m_grA = std::make_shared<GeometryRenderer>(10);
  m_grA->LoadShaders();
  m_grB = std::make_shared<GeometryRenderer>(10);
  m_grB->LoadShaders();
  m_back = m_grA;
  m_front = m_grB;
  m_swapReady = std::make_shared<std::atomic<bool>>(true);
}

void BaseProject::ReleaseROIManager() {
  if (!m_roiManager) return;
  m_roiManager->OnDestroy();
  // A copy held elsewhere must not reach this project any more.
  m_roiManager->BindProject(nullptr);
  m_roiManager.reset();
}

void BaseProject::InjectLandmarks(const ProjectIO::DBAccessor& accessor) {
  m_landmarkManager->InjectDB(accessor);
}

void BaseProject::InjectLabels(const ProjectIO::DBAccessor& accessor) {
  try {
    m_labelManager->InjectDB(accessor);
  } catch (const std::exception& error) {
    // The store keeps what could not be read; nothing of it is shown.
    Print(LOG_ERROR, "The labels of %s cannot be read (%s); they are not shown",
          m_projectName.c_str(), error.what());
  }
}

BaseProject::~BaseProject() {
  // A copy of the manager held elsewhere must not reach this project.
  if (m_countingPointManager) m_countingPointManager->BindProject(nullptr);
  // Normally released by the derived destructor already.
  if (m_roiManager) m_roiManager->BindProject(nullptr);
  m_roiManager.reset();
  // (The key-frame manager's user key frames are reset here once it exists.)
  if (!m_teardownLock.owns_lock()) m_teardownLock = std::unique_lock<std::mutex>(*m_geometryMutex);
  m_abandoned->store(true);
  m_teardownLock.unlock();
}

void BaseProject::LockForTeardown() {
  if (!m_teardownLock.owns_lock()) m_teardownLock = std::unique_lock<std::mutex>(*m_geometryMutex);
}

void BaseProject::UpdateAlpha(float a) {
  // The renderers draw their geometry with the skeleton alpha.
  m_projectAlpha = a;
  if (m_grA) m_grA->SetSWCAlpha(a * a);
  if (m_grB) m_grB->SetSWCAlpha(a * a);
}

void BaseProject::FadeBoundingBox() {
  m_boundingBoxEnabled = true;
  m_boundingBoxFading = true;
  m_fadeClock = 0;
}

void BaseProject::StopFadingBoundingBox() {
  m_boundingBoxEnabled = false;
  m_boundingBoxFading = false;
}

void BaseProject::SetBoundingBoxEnabled(bool enabled, const glm::ivec4& colour) {
  if (m_boundingBoxFading) {
    if (!enabled) return;
    m_boundingBoxFading = false;
  }
  m_boundingBoxEnabled = enabled;
  m_boundingBoxColor = colour;
}

void BaseProject::SetFrustum(const glm::vec3& origin, const glm::mat4& matrix) {
  m_frustumOrigin = origin;
  m_frustumMatrix = matrix;
  m_frustumShown = true;
}

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position) {
  m_defaultPosition = position;
  m_defaultPlacementSet = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation) {
  m_defaultRotation = rotation;
  m_defaultPlacementSet = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale) {
  m_defaultScale = scale;
  m_defaultPlacementSet = true;
}

void BaseProject::SetProjectDefaultScale(float scale) { SetProjectDefaultScale(glm::vec3(scale)); }

void BaseProject::ToggleRoom() {
  // The room arrives with the room manager; without it there is nothing to toggle.
}

void BaseProject::ResetPositionInRoom() {
  if (!m_transformation) return;
  if (m_defaultPlacementSet) {
    m_transformation->SetTranslation(m_defaultPosition);
    m_transformation->SetRotation(glm::mat4_cast(m_defaultRotation));
    m_transformation->SetScale(m_defaultScale.x);
  } else {
    // No VR selector yet: the desktop state 0.
    m_transformation->ResetPositionInRoom(0);
    if (m_attached) {
      m_transformation->SetTranslation(m_transformation->GetTranslation() +
                                       Constants::attached_project_offset);
    }
  }
  // No session can switch the mirror mode on yet.
  m_transformation->SetIntermediateTransform(glm::mat4(1.0f));
  m_transformationDirty = true;
}

void BaseProject::Update(float dt) {
  if (!m_core || !HasRenderers()) return;
  // 1.
  m_fadeClock += static_cast<int32_t>(dt * 1000.0f);
  // 2.
  if (m_dvidGrabber) m_dvidGrabber->Update(dt);
  if (m_meshManager) m_meshManager->Update();
  // 3. Automatic rotation about the axis through the project's own position.
  static const glm::vec3 kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    if (!m_rotate[axis] || !m_transformation) continue;
    glm::mat4 m = m_transformation->GetTransform();
    const glm::vec3 t(m[3]);
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat4 r = glm::rotate(glm::mat4(1.0f), -0.5f * dt, kAxes[axis]);
    m_transformation->SetTransform(glm::translate(glm::mat4(1.0f), t) * r * m);
    m_transformationDirty = true;
  }
  // 4. Geometry buffers: the skeleton's clip planes on the renderer drawn
  // now, then the next pass queued once the previous one has finished.
  m_swcManager->UpdateSynchronous(m_front.get(), this);
  if (m_swapReady->load()) {
    m_swapReady->store(false);
    std::swap(m_front, m_back);
    StartGeometryTask(dt);
    UpdateAlpha(m_projectAlpha);
  } else {
    m_front->Clear(true);
  }
  // 5. Bounding box (no key-frame capture and no stereo display exist yet).
  if (m_boundingBoxEnabled && ConfigManager::GetBoolVariable("showBoundingBox")) {
    if (m_boundingBoxFading) {
      const int alpha = FadedAlpha(m_fadeClock);
      if (alpha < 0) {
        m_boundingBoxColor.a = 0;
        m_boundingBoxEnabled = false;
        m_boundingBoxFading = false;
      } else {
        m_boundingBoxColor.a = alpha;
      }
    }
    if (m_transformation) m_transformation->DrawDashedBox(m_front.get(), m_boundingBoxColor);
  }
  // 6. The annotation managers that exist, in their order (the landmark,
  // lineage and measuring managers join once they exist).
  if (m_roiManager) m_roiManager->Update(m_front.get(), this);
  if (m_rayCaster) m_rayCaster->Update(dt);
  m_countingPointManager->Update(dt, m_front.get(), m_core->GetRoom(), this);
  m_landmarkManager->Update(this, m_front.get(), m_core->GetLabelTextureFactory());
  m_lineageTrackingManager->Update(this, m_front.get(), m_core->GetLabelTextureFactory());
  if (m_countingPointManager->GetState() == 1)
    m_countProofreader->Update(dt, m_front.get(), m_core->GetRoom(), this);
  m_measuringToolManager->Update(m_front.get(), this, m_core->GetLabelTextureFactory());
  m_labelManager->Update(this, m_front.get());
  m_decoratorToolManager->Update(m_front.get(), this, dt);
  m_drawingManager->Update(dt);
  m_pdbManager->UpdateSynchronous(m_front.get(), this);
  // 7. No session shares a mirror mode and no VR selector exists yet.
  if (m_transformation && m_transformation->SetUseIntermediateTransform(false, 0))
    m_transformationDirty = true;
  // 8.
  RenderFrustum();
}

std::unique_lock<std::mutex> BaseProject::HoldGeometryPass() {
  if (m_teardownLock.owns_lock()) return {};
  return std::unique_lock<std::mutex>(*m_geometryMutex);
}

GeometryPassFrame BaseProject::GetGeometryPassFrame() const {
  GeometryPassFrame frame;
  if (m_transformation) {
    frame.placement = m_transformation->GetTransform();
    frame.placementScale = m_transformation->GetScale();
    if (m_core && m_core->GetVRWorldTransform()) {
      frame.viewerInObjectSpace = m_transformation->TransformPositionToObjectSpace(
          m_core->GetVRWorldTransform()->GetTransformedAnchor());
    }
  }
  frame.structureMatrix = PDBManager::StructureMatrix(const_cast<BaseProject*>(this));
  return frame;
}

void BaseProject::StartGeometryTask(float dt) {
  // The pass reads the placement and the viewer as they stand when it is
  // queued: the engine thread moves both while the pass runs.
  const GeometryPassFrame frame = GetGeometryPassFrame();
  // The task keeps its own references: it may run after this object is gone.
  std::shared_ptr<GeometryRenderer> back = m_back;
  std::shared_ptr<std::atomic<bool>> swapReady = m_swapReady;
  std::shared_ptr<std::mutex> mutex = m_geometryMutex;
  std::shared_ptr<std::atomic<bool>> abandoned = m_abandoned;
  std::shared_ptr<SWCManager> skeleton = m_swcManager;
  std::shared_ptr<PDBManager> structures = m_pdbManager;
  auto* task = new TaskManager::Task(
      [back, swapReady, mutex, abandoned, skeleton, structures, frame, dt](std::function<void()>&) {
        std::lock_guard<std::mutex> lock(*mutex);
        if (!abandoned->load()) {
          back->Clear(false);
          skeleton->Update(back.get(), frame);
          structures->Update(back.get(), frame);
          (void)dt;
        }
        swapReady->store(true);
      },
      "project geometry");
  TaskManager::GetInstance()->AddTask(task);
}

void BaseProject::RenderFrustum() {
  if (!m_frustumShown || !m_core) return;
  GeometryRenderer* renderer = m_core->GetGeometryRenderer();
  if (!renderer) return;
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid") * 255.0f;
  glm::ivec4 colour(accent);
  int alpha = FadedAlpha(m_fadeClock);
  if (alpha < 0) {
    alpha = 0;
    m_frustumShown = false;
  }
  colour.a = alpha;
  glm::vec3 q[8];
  const glm::mat4 place = glm::translate(glm::mat4(1.0f), m_frustumOrigin) * m_frustumMatrix;
  for (int i = 0; i < 8; ++i) {
    glm::vec4 p = m_inverseProjection * glm::vec4(m_cubeCorners[i], 1.0f);
    p /= p.w;
    q[i] = glm::vec3(place * p);
  }
  for (int i : {0, 1, 3, 2, 0}) renderer->AddVertex(q[i], 0.001f, colour);
  renderer->AddLineStrip();
  static const int kEdges[4][2] = {{0, 4}, {1, 5}, {3, 7}, {2, 6}};
  for (const auto& edge : kEdges) {
    renderer->AddVertex(q[edge[0]], 0.001f, colour);
    renderer->AddVertex(q[edge[1]], 0.001f, colour);
    renderer->AddLineStrip();
  }
}
