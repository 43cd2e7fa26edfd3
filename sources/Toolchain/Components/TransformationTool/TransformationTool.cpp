/*
 * Lets the hand controllers move, turn and scale the main project, the attached project or their
 * surfaces, and picks pairs of points on them. A press runs StartGrab, which copies the held
 * object's matrix into statics shared by both hands and records the hand's starting frame. Update
 * then turns the hand's present pose into a target matrix and writes it, alone or joined with the
 * tool in the other hand. A release takes the matrices afresh, so that a hand still holding
 * carries on from where the object is. The shared matrices must be set before BeginGrab, which
 * measures from them.
 */
#include "Toolchain/Components/TransformationTool/TransformationTool.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Molecular/PDBManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBScene/SBCollisionMesh.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RadialMenuDirection.h"
#include "Toolchain/Components/TransformationTool/TransformationToolSupport.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"
#include "Toolchain/Toolchain.h"

// Matrix of the held object as of the last press or release. Targets are composed from it and not
// from the previous frame, so rounding errors do not build up during a long drag.
glm::mat4 TransformationTool::s_grabMain{1.0f};
// Must go with s_grabMain. It is refilled through TtTakeMatrix or PickMeshSet, and keeps its old
// value when the new matrix has no inverse.
glm::mat4 TransformationTool::s_grabMainInverse{1.0f};
glm::mat4 TransformationTool::s_grabAttached{1.0f};
glm::mat4 TransformationTool::s_grabAttachedInverse{1.0f};
// Vector between the two pointer tips and their midpoint at the last press, both taken through the
// inverse of the grab matrix. TwoHandJoint compares the present tips with them.
glm::vec3 TransformationTool::s_startDirectionMain{0.0f};
glm::vec3 TransformationTool::s_startMidpointMain{0.0f};
glm::vec3 TransformationTool::s_startDirectionAttached{0.0f};
glm::vec3 TransformationTool::s_startMidpointAttached{0.0f};
// These two flags matter when an attached project is present: they tell which of the two objects a
// hand has taken on its own. With both false, the main and the attached object move together.
bool TransformationTool::s_mainGrabbed = false;
bool TransformationTool::s_attachedGrabbed = false;
// While set, the box tests of StartGrab and RecaptureOnRelease are passed over, so whole projects
// are taken as a pair wherever the pointer is.
bool TransformationTool::s_projectLock = false;
bool TransformationTool::s_surfacesOnly = false;
std::pair<bool, bool> TransformationTool::s_menusDirty{false, false};
// Never empty: the last entry is the open pair that PickPoint fills through back(), and the
// entries before it are complete.
std::vector<PointPair> TransformationTool::s_pointPairs(1);
// True while the open pair has its first point and waits for the second.
bool TransformationTool::s_firstPointPicked = false;
int TransformationTool::s_instances = 0;

namespace {

constexpr int kTtUp = static_cast<int>(RadialMenuDirection::Up);
constexpr int kTtDown = static_cast<int>(RadialMenuDirection::Down);
constexpr int kTtLeft = static_cast<int>(RadialMenuDirection::Left);
constexpr int kTtRight = static_cast<int>(RadialMenuDirection::Right);
constexpr int kTtRelease = 2;
// A distance below this (in the project's own units) gives no scale factor.
constexpr float kTransformMinDistance = 1e-6f;

// What WriteObject writes to.
constexpr int kTtTargetSelectedMesh = 0;
constexpr int kTtTargetMeshSet = 1;
constexpr int kTtTargetProject = 2;

// One NaN or infinite element is enough to fail, in the translation as well as in the upper 3x3
// part.
bool TtFiniteMatrix(const glm::mat4& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!std::isfinite(m[i][j])) return false;
  return true;
}
// Finite and with a volume: a matrix that can be stored, inverted and sent.
bool TtUsableMatrix(const glm::mat4& m) {
  // The determinant of the upper 3x3 part is the volume factor, so the translation plays no part
  // in it. It is taken in double because a uniform scale enters cubed: a scale of 1e-9 gives 1e-27
  // and passes, while 1e13 gives 1e39, which a float cannot hold.
  if (!TtFiniteMatrix(m)) return false;
  const double det = glm::determinant(glm::dmat3(glm::mat3(m)));
  return std::isfinite(det) && std::abs(det) > 1e-30;
}
// The inverse, or false (and `out` unchanged) for a matrix without one.
bool TtSafeInverse(const glm::mat4& m, glm::mat4& out) {
  if (!TtUsableMatrix(m)) return false;
  const glm::mat4 inverse = glm::inverse(m);
  // glm::inverse works in float here, so its result is tested on its own and not taken as finite
  // because the double determinant was.
  if (!TtFiniteMatrix(inverse)) return false;
  out = inverse;
  return true;
}
// Removes the translation only. A scale in the matrix stays in, so the transpose of the result is
// its inverse only when the input holds a pure rotation.
glm::mat4 TtRotationPart(const glm::mat4& m) { return glm::mat4(glm::mat3(m)); }

// The turn from u to v, taken twice: (cos a, sin a * axis) for the angle a
// between them, so that the halfway step towards the identity below is the
// turn itself. The vectors are made unit first: the turn must not depend on
// how long the hands' vector is in the object's units (a metre-scaled
// surface would otherwise hardly turn, a voxel-scaled volume turn double).
glm::quat TtRotationBetween(const glm::vec3& u, const glm::vec3& v) {
  const float lu = glm::length(u), lv = glm::length(v);
  // Written as a negated comparison so that a NaN length is caught too. The result is the
  // identity, meaning no turn; this is what happens with a single controller, where both tips
  // coincide and their difference is zero.
  if (!(lu > 0.0f) || !(lv > 0.0f) || !std::isfinite(lu) || !std::isfinite(lv))
    return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::vec3 a = u / lu, b = v / lv;
  const glm::vec3 xyz = glm::cross(a, b);
  // For u = (1,0,0) and v = (0,1,0) the dot product is 0 and the cross product (0,0,1), so q is
  // (0, 0,0,1), a half turn about z. Halved below it becomes (0.707, 0,0,0.707), the quarter turn
  // from u to v.
  glm::quat q(glm::dot(a, b), xyz.x, xyz.y, xyz.z);
  const float length = glm::length(q);
  if (!(length > 0.0f) || !std::isfinite(length)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return q / length;
}

// Halfway from q to the identity along the arc between them (not the
// shorter one: q is a doubled turn); linear when the two are all but equal.
glm::quat TtHalfwayToIdentity(const glm::quat& q) {
  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  // The sign must not be flipped as a shortest-path slerp would do. Hands turned by 120 degrees
  // give cosTheta = -0.5, and halfway lies the wanted 120 degree turn; with q negated the result
  // would be 60 degrees the other way.
  const float cosTheta = glm::dot(q, identity);
  // Near the identity the sine below tends to 0, so the mean is taken directly and normalized
  // instead of dividing by it.
  if (cosTheta > 0.9999999f) return glm::normalize(glm::mix(q, identity, 0.5f));
  // Rounding can leave the cosine just outside -1 to 1, where acos returns NaN.
  const float angle = std::acos(std::clamp(cosTheta, -1.0f, 1.0f));
  // For opposed vectors q is (-1, 0,0,0): the angle is pi and the sine about 0, so the division
  // for w would have no meaningful result.
  const float sine = std::sin(angle);
  // Hands swapped end for end: no turn axis exists.
  if (!(sine > 1e-6f)) return identity;
  // Slerp weights at the midpoint: both are sin(angle/2) / sin(angle), so one value serves q and
  // the identity.
  const float w = std::sin(0.5f * angle) / sine;
  return glm::normalize(w * q + w * identity);
}

// A project as one side of a grab sees it.
struct TtGrabSpace {
  VoxelProject* project = nullptr;
  ITransformation* transform = nullptr;
  bool mesh = false;
};
TtGrabSpace TtSpaceOf(VoxelProject* project, bool mesh) {
  TtGrabSpace space;
  space.project = project;
  // A null project leaves the transform null. TtRotationOf then gives the identity and TtToProject
  // returns the world point unchanged.
  space.transform = project ? project->GetTransformation() : nullptr;
  space.mesh = mesh;
  return space;
}
TtGrabSpace TtSpaceOf(VoxelProject* project) {
  // Uses the project's own mode. Callers that need one common space for both projects pass the
  // flag to the other overload instead.
  return TtSpaceOf(project, project && project->GetMoveMeshOnly());
}
glm::mat4 TtRotationOf(const TtGrabSpace& s) {
  if (!s.transform) return glm::mat4(1.0f);
  // Surface moves are measured in object space and whole-project moves in intermediate space.
  // TtToProject must choose by the same flag, or a hand's frame would mix the position of one
  // space with the axes of the other.
  return TtRotationPart(s.mesh ? s.transform->GetRotation()
                               : s.transform->GetIntermediateRotation());
}
glm::vec3 TtToProject(const TtGrabSpace& s, const glm::vec3& world) {
  if (!s.transform) return world;
  return s.mesh ? s.transform->TransformPositionToObjectSpace(world)
                : s.transform->TransformPositionToIntermediateSpace(world);
}

// No project, no manager and no selection all come out as null, so TtHasSelectedMesh can be asked
// about an attached project that is not there.
std::shared_ptr<SurfaceMesh> TtSelectedMesh(VoxelProject* project) {
  if (!project) return nullptr;
  const std::shared_ptr<MeshManager> manager = project->GetMeshManager();
  return manager ? manager->GetSelectedMesh() : nullptr;
}
bool TtHasSelectedMesh(VoxelProject* project) { return TtSelectedMesh(project) != nullptr; }

// The scale pivot of a project and how a scale s about it is applied.
struct TtPivot {
  int rule = 2;  // 0 selected mesh, 1 mesh-only project, 2 the object's origin
  // Pivot as placed by the grab matrix, in the space where the hand is measured. The distance from
  // hand to this point drives the scale factor.
  glm::vec3 point{0.0f};
  // The same pivot in the object's own coordinates, before base and grab are applied. TtScaleAbout
  // needs it there.
  glm::vec3 centre{0.0f};
  // Stays the identity except for a selected mesh, whose box lies in coordinates that the set's
  // base matrix is applied to.
  glm::mat4 base{1.0f};
  glm::mat4 baseInverse{1.0f};
};
TtPivot TtPivotOf(VoxelProject* project, const glm::mat4& grab) {
  TtPivot pivot;
  // The translation column is where the grab matrix puts the object's origin. It remains the pivot
  // when neither of the cases below applies.
  pivot.point = glm::vec3(grab[3]);
  if (!project) return pivot;
  const std::shared_ptr<SurfaceMesh> selected = TtSelectedMesh(project);
  const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
  // A selection counts only while the project moves its surfaces; otherwise the whole project is
  // scaled and the selected mesh is no pivot for it.
  if (selected && set && project->GetMoveMeshOnly()) {
    const auto box = selected->GetBoundingBox();
    pivot.rule = 0;
    pivot.centre = 0.5f * (box.first + box.second);
    pivot.base = set->GetBaseMatrix();
    if (!TtSafeInverse(pivot.base, pivot.baseInverse)) pivot.baseInverse = glm::mat4(1.0f);
    // Read from right to left: box centre, then base, then the grab matrix, which is how the
    // mesh's centre comes to its place at the press.
    pivot.point = glm::vec3(grab * pivot.base * glm::vec4(pivot.centre, 1.0f));
  } else if (project->GetIsMeshOnly() && project->GetTransformation()) {
    const auto box = project->GetTransformation()->GetBoundingBox();
    pivot.rule = 1;
    pivot.centre = 0.5f * (box.first + box.second);
    pivot.point = glm::vec3(grab * glm::vec4(pivot.centre, 1.0f));
  }
  return pivot;
}
// The result goes on the right of the grab matrix, so it acts in the object's own coordinates.
// With centre (2,0,0) and s = 3, the point (3,0,0) goes to (1,0,0), then (3,0,0), then (5,0,0),
// while the centre itself stays at (2,0,0).
glm::mat4 TtScaleAbout(const TtPivot& pivot, float s) {
  const glm::mat4 scale = glm::scale(glm::mat4(1.0f), glm::vec3(s));
  const glm::mat4 to = glm::translate(glm::mat4(1.0f), pivot.centre);
  const glm::mat4 from = glm::translate(glm::mat4(1.0f), -pivot.centre);
  switch (pivot.rule) {
    // The inverse of base brings the mesh to the coordinates in which the centre is known, and
    // base takes the scaled result back.
    case 0: return pivot.base * to * scale * from * pivot.baseInverse;
    case 1: return to * scale * from;
    default: return scale;
  }
}

// Is the world point inside the project's box (margin 0 by every caller)?
bool TtIsInsideProject(const glm::vec3& world, const ITransformation* transform,
                       float margin = 0.0f) {
  if (!transform) return false;
  const glm::vec3 q = transform->TransformPositionToObjectSpace(world);
  // The margin is given in world units and the box is in object units, hence the division by the
  // scale.
  const float m = margin / transform->GetScale();
  const auto box = transform->GetBoundingBox();
  // The comparisons are strict, so with no margin a point lying exactly on a face is outside. A
  // NaN coordinate also fails them and counts as outside.
  for (int a = 0; a < 3; ++a)
    if (!(box.first[a] < q[a] + m && box.second[a] > q[a] - m)) return false;
  return true;
}

}  // namespace

TransformationTool::TransformationTool(Tool* owner) : ToolComponent(owner) {
  // Only the first living instance resets the statics. A second tool created for the other hand
  // must not wipe a grab or a set of picked points in progress.
  if (s_instances++ == 0) {
    s_firstPointPicked = false;
    s_mainGrabbed = false;
    s_attachedGrabbed = false;
    s_projectLock = false;
    s_surfacesOnly = false;
    s_menusDirty = {false, false};
    // One empty pair, because PickPoint writes to back() without testing for an empty list.
    s_pointPairs.assign(1, PointPair{});
  }
}

// The statics keep their values after the last instance goes; the next constructor that finds the
// count at 0 clears them.
TransformationTool::~TransformationTool() { --s_instances; }

Core* TransformationTool::CoreOf() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

void TransformationTool::ClearPointPairs() {
  s_pointPairs.assign(1, PointPair{});
  s_firstPointPicked = false;
}

void TransformationTool::SetPointSetMode(int mode) {
  m_pointSetMode = mode;
  if (GetOwner()) GetOwner()->m_labelState = mode != 0 ? 1 : 0;
}

// The picked points are shared, so they go for both hands, while the mode is a member and changes
// for this tool alone.
void TransformationTool::LeavePointSetMode() {
  ClearPointPairs();
  SetPointSetMode(POINT_SET_OFF);
  SetRightButton(true);
}

// The argument says what the next press will do, not what is active now: true shows the offer to
// move surfaces only, which fits a project that at present moves as a whole.
void TransformationTool::SetRightButton(bool surfacesOnlyOffered) {
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(kTtRight, surfacesOnlyOffered ? m_surfaceOnlyOnIcon : m_surfaceOnlyOffIcon);
  radial->SetButtonLabel(kTtRight,
                         surfacesOnlyOffered ? "Transform Surfaces Only" : "Transform All Objects");
}

void TransformationTool::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_teleportIcon = textures.GetTexture("Transformation_Teleport.pvr", true);
  m_resetMeshIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
  m_laserPointerIcon = textures.GetTexture("Transformation_LaserPointer.pvr", true);
  m_surfaceOnlyOnIcon = textures.GetTexture("Transformation_SurfaceOnly_ON.pvr", true);
  m_surfaceOnlyOffIcon = textures.GetTexture("Transformation_SurfaceOnly_OFF.pvr", true);
  m_rotateDataIcon = textures.GetTexture("RotateData.pvr", true);
  // The callbacks capture this, so the radial menu must not fire them after the component is
  // destroyed.
  m_onResetSurfaces = [this] { ResetSurfaces(); };
  m_onToggleSurfacesOnly = [this] { ToggleSurfacesOnly(); };
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  // The icons and the stored callbacks are set up by now, so a tool without a radial menu merely
  // goes without buttons.
  if (!radial) return;
  radial->SetButtonIcon(kTtLeft, m_resetMeshIcon);
  radial->SetButtonCallback(kTtLeft, kTtRelease, m_onResetSurfaces);
  radial->SetButtonLabel(kTtLeft, "Reset Surfaces");
  radial->SetButtonIcon(kTtRight, m_surfaceOnlyOnIcon);
  radial->SetButtonCallback(kTtRight, kTtRelease, m_onToggleSurfacesOnly);
  radial->SetButtonLabel(kTtRight, "Transform Surfaces Only");
  radial->SetButtonIcon(kTtDown, m_laserPointerIcon);
  radial->SetButtonCallback(kTtDown, kTtRelease, [this] { TogglePointer(); });
  radial->SetButtonLabel(kTtDown, m_showPointer ? "Turn Off Pointer" : "Turn On Pointer");
  radial->SetButtonIcon(kTtUp, m_rotateDataIcon);
  radial->SetButtonCallback(kTtUp, kTtRelease, [this] { ToggleRotateData(); });
  radial->SetButtonLabel(kTtUp, "Rotate Data");
}

// ---- Radial actions ----

void TransformationTool::ToggleRotateData() {
  Core* core = CoreOf();
  BaseProject* main = core ? core->GetProject() : nullptr;
  if (!main) return;
  MultiplayerClient* client = core->GetMultiplayerClient();
  const bool spin = !main->GetRotateZ();
  // Three cases: without an active session only the local flag changes, while recording the change
  // is both sent and applied, and in the other active states it is only sent.
  if (!client || !client->IsActiveState()) {
    main->SetRotateZ(spin);
  } else if (client->GetState() == MultiplayerClient::Recording) {
    client->UpdateSpinData(spin);
    main->SetRotateZ(spin);
  } else {
    // The local flag follows when the session's state comes back.
    client->UpdateSpinData(spin);
  }
}

void TransformationTool::TogglePointer() {
  m_showPointer = !m_showPointer;
  if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    radial->SetButtonLabel(kTtDown, m_showPointer ? "Turn Off Pointer" : "Turn On Pointer");
}

void TransformationTool::ResetSurfaces() {
  Core* core = CoreOf();
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!main) return;
  MultiplayerClient* client = core->GetMultiplayerClient();
  // The attached project may be null; it then gives no mesh set and the loop skips it.
  for (VoxelProject* project : {main, core->GetAttachedProject()}) {
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    if (!set) continue;
    set->SetTransform(glm::mat4(1.0f));
    set->UpdateCutPlanes();
    set->SetIsTransformationDirty(true);
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshes()) {
      mesh->SetTransform(glm::mat4(1.0f));
      // A mesh's transform is held in two places, on the mesh and under its name in the set. Both
      // have to change together, as they do in WriteObject.
      set->SetMeshTransform(glm::mat4(1.0f), mesh->GetName());
      if (client) client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
    }
  }
}

void TransformationTool::ToggleSurfacesOnly() {
  Core* core = CoreOf();
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!main) return;
  auto turnOn = [](VoxelProject* project) {
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    const std::shared_ptr<PDBManager> pdbs = project->GetPDBManager();
    // A project with neither meshes nor PDBs ends with the mode off whatever it was before; for
    // the others the mode flips.
    const bool on =
        ((set && set->HasMeshes()) || (pdbs && pdbs->HasPDBs())) && !project->GetMoveMeshOnly();
    project->SetMoveMeshOnly(on);
    return set && set->HasMeshes();
  };
  if (!turnOn(main)) {
    if (!main->GetMoveMeshOnly())
      if (HUD* hud = core->GetHUD()) hud->ShowMessage("Project doesn't contain Meshes", 1000, true);
    return;
  }
  if (VoxelProject* attached = core->GetAttachedProject()) turnOn(attached);
  // The buttons and s_surfacesOnly follow the main project's flag as it is after the flip.
  const bool on = main->GetMoveMeshOnly();
  DefaultToolDevices* devices = GetDevices();
  const ControllerPtr own = GetOwner()->GetController();
  if (TransformationTool* other = OtherHandTool(devices ? devices->GetOtherDevice(own) : nullptr)) {
    // Both hands' grabs are dropped, because a target formed for a whole project would otherwise
    // be written to a surface in the next frame, or the other way round.
    other->m_grab.m_kind = GRAB_NONE;
    RadialMenuComponent* radial = other->GetOwner()->GetRadialMenu();
    if (radial) {
      radial->SetButtonIcon(kTtRight, on ? m_surfaceOnlyOffIcon : m_surfaceOnlyOnIcon);
      radial->SetButtonLabel(kTtRight, on ? "Transform All Objects" : "Transform Surfaces Only");
    }
  }
  m_grab.m_kind = GRAB_NONE;
  SetRightButton(!on);
  s_surfacesOnly = on;
  s_menusDirty = {true, true};
}

// ---- Buttons ----

TransformationTool* TransformationTool::OtherHandTool(const ControllerPtr& other) const {
  if (!other || !GetOwner()) return nullptr;
  const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner().lock();
  // The tool holds its chain weakly, so the chain may already be gone.
  if (!chain) return nullptr;
  const ToolPtr tool = chain->GetActiveTool(other);
  // Guards against pairing a tool with itself, which would make one hand look like a two-handed
  // grab.
  if (!tool || tool.get() == GetOwner()) return nullptr;
  return tool->FindComponent<TransformationTool>();
}

ToolComponent::ControllerPtr TransformationTool::OtherController(
    const ControllerPtr& controller) const {
  DefaultToolDevices* devices = GetDevices();
  if (!devices) return nullptr;
  const ControllerPtr first = devices->GetPrimaryController();
  const ControllerPtr second = devices->GetSecondaryController();
  // Prefers the primary controller, unless it is missing or is the one passed in, and then tries
  // the secondary. Null means that no second controller exists.
  return first && first != controller ? first : (second != controller ? second : nullptr);
}

bool TransformationTool::OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                                       uint32_t button) {
  Core* core = CoreOf();
  if (!core || !core->GetProject() || !controller) return false;
  // The touchpad starts nothing here and only the returned value varies: true when teleport is
  // switched off for this hand, in exhibit mode, or while key frames are captured during a playing
  // narration, and false otherwise.
  if (button == kTtTouchpad) {
    const bool primary = GetOwner()->GetIsPrimary();
    if (!ConfigManager::GetBoolVariable(primary ? "primaryTeleport" : "secondaryTeleport"))
      return true;
    if (const ScreenSaver* saver = core->GetScreenSaver())
      if (saver->GetIsExhibitMode()) return true;
    const KeyFrameManager* keys = core->GetKeyFrameManager();
    if (keys && keys->GetIsCapturing() && TtNarrationPlaying(core)) return true;
    return false;
  }
  // In the point modes the trigger picks and never grabs; the grip falls through to the false at
  // the end.
  if (button == kTtTrigger && m_pointSetMode != POINT_SET_OFF) {
    PickPoint(controller);
    return true;
  }
  if ((button == kTtTrigger || button == kTtGrip) && m_pointSetMode == POINT_SET_OFF) {
    StartGrab(controller, other, button);
    return true;
  }
  return false;
}

void TransformationTool::PickPoint(const ControllerPtr& controller) {
  // The size includes the open pair, so at most kMaxPointPairs - 1 pairs get completed. The list
  // grows only with a second point, so a pair that was begun can still be finished.
  if (m_pointerOnPoint || s_pointPairs.size() >= kMaxPointPairs) return;
  Core* core = CoreOf();
  VoxelProject* project = nullptr;
  if (m_pointSetMode == POINT_SET_SAME_PROJECT) {
    project = core->GetCurrentProject();
  } else if (core->GetAttachedProject()) {
    // Between projects the first point of a pair lies on the attached project and the second on
    // the main one. Without an attached project nothing is picked.
    project = s_firstPointPicked ? BaseProject::ToVoxelProject(core->GetProject())
                                 : core->GetAttachedProject();
  }
  if (!project || !project->GetTransformation()) return;
  // Kept in the project's object space, so the point stays on the object when the project is moved
  // afterwards.
  const glm::vec3 p =
      project->GetTransformation()->TransformPositionToObjectSpace(GetPointerPosition(controller));
  if (s_firstPointPicked) {
    s_pointPairs.back().second = p;
    // Opens the next pair at once, which keeps the last entry free for writing.
    s_pointPairs.emplace_back();
  } else {
    s_pointPairs.back().first = p;
  }
  s_firstPointPicked = !s_firstPointPicked;
}

std::pair<glm::vec3, glm::vec3> TransformationTool::GetPointerTipsInProject(bool attached) const {
  Core* core = CoreOf();
  DefaultToolDevices* devices = GetDevices();
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  VoxelProject* att = core ? core->GetAttachedProject() : nullptr;
  VoxelProject* project = attached ? att : main;
  if (!devices || !world || !project || !project->GetTransformation()) return {};
  ControllerPtr first = devices->GetPrimaryController();
  ControllerPtr second = devices->GetSecondaryController();
  // With only a secondary controller, that one takes the first place, so the code below needs to
  // test just the second for null.
  if (!first) std::swap(first, second);
  if (!first) return {};
  // One project in surface mode puts the tips of either project in object space, whatever that
  // project's own mode is.
  const bool mesh = (main && main->GetMoveMeshOnly()) || (att && att->GetMoveMeshOnly());
  const TtGrabSpace space = TtSpaceOf(project, mesh);
  const glm::mat4 user = project->GetTransformation()->GetUserControlledTransform();
  auto tip = [&](const ControllerPtr& c) {
    // Transposing the project's rotation undoes it, so x is the hand's orientation seen along the
    // project's axes.
    const glm::mat4 x = glm::transpose(TtRotationOf(space)) * world->Multiply(c->GetOrientation());
    // The tip lies ahead of the hand along its negative z axis. The w of 0 makes this a direction,
    // so the translation in the user matrix does not shift it.
    const glm::vec3 d = 0.07f * glm::vec3(user * x * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
    return TtToProject(space, world->TransformPoint(c->GetPosition() + d));
  };
  const glm::vec3 t1 = tip(first);
  // With one controller both tips are equal. Their difference is then zero, which
  // TtRotationBetween answers with no turn.
  return {t1, second ? tip(second) : t1};
}

// Records where this hand starts. The caller must already have set grab.m_kind and the shared grab
// matrices, since the pivots and the distances below depend on them.
void TransformationTool::BeginGrab(TransformationGrab& grab, const ControllerPtr& c) const {
  Core* core = CoreOf();
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  VoxelProject* att = core ? core->GetAttachedProject() : nullptr;
  if (!world || !main || !c) return;
  const glm::vec3 w = world->TransformPoint(c->GetPosition());
  const glm::mat4 W = TtRotationPart(world->Multiply(c->GetOrientation()));
  auto frame = [&](const TtGrabSpace& s) {
    // Hand pose in the project's space: its position there, and its orientation with the project's
    // rotation undone. UpdateOneHandGrab builds the same product, and the two must stay alike for
    // their quotient to be the hand's movement.
    return glm::translate(glm::mat4(1.0f), TtToProject(s, w)) * glm::transpose(TtRotationOf(s)) * W;
  };
  const TtGrabSpace mainSpace = TtSpaceOf(main);
  grab.m_startMain = frame(mainSpace);
  grab.m_startDistanceMain =
      glm::length(TtToProject(mainSpace, w) - TtPivotOf(main, s_grabMain).point);
  if (att) {
    const TtGrabSpace attSpace = TtSpaceOf(att);
    grab.m_startAttached = frame(attSpace);
    const TtPivot pivot = TtPivotOf(att, s_grabAttached);
    // When both objects are held, UpdateOneHandGrab divides the main distance by this value.
    // Storing the main start distance here gives both projects the same scale factor, so they keep
    // their relative size.
    grab.m_startDistanceAttached = pivot.rule != 0 && grab.m_kind == GRAB_BOTH
                                       ? grab.m_startDistanceMain
                                       : glm::length(TtToProject(attSpace, w) - pivot.point);
  } else {
    grab.m_startAttached = glm::translate(glm::mat4(1.0f), w) * W;
    grab.m_startDistanceAttached = grab.m_startDistanceMain;
  }
  // Until the first frame computes one, the target is where the object is.
  grab.m_targetMain = s_grabMain;
  grab.m_targetAttached = s_grabAttached;
}

bool TransformationTool::PickMeshSet(bool attached, const ControllerPtr& controller) {
  Core* core = CoreOf();
  VoxelProject* project =
      attached ? core->GetAttachedProject() : BaseProject::ToVoxelProject(core->GetProject());
  const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
  if (!set) return false;
  const glm::vec3 p = GetPointerPosition(controller);
  for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshes()) {
    glm::mat4 inverse;
    // A mesh flattened to no volume has no inverse, so the pointer cannot be brought into its
    // coordinates and the mesh cannot be hit.
    if (!TtSafeInverse(set->GetMeshWorldMatrix(*mesh), inverse)) continue;
    const glm::vec3 q(inverse * glm::vec4(p, 1.0f));
    const SB::CollisionMesh* model = mesh->GetCollisionModel();
    if (!model) continue;
    float distance = 0.0f;
    int crossings = 0;
    // Hit when the surface passes within 0.05 of the point in mesh coordinates, or when the point
    // is inside. For the inside test a ray along x counts crossings: from within a closed box it
    // leaves once, which is odd, and from outside it crosses twice or not at all.
    const bool hit =
        SB::MeshCollider::IntersectsSphere(*model, q, 0.05f) ||
        (SB::MeshCollider::RayCast(*model, q, glm::vec3(1.0f, 0.0f, 0.0f), distance, crossings) &&
         crossings % 2 == 1);
    if (!hit) continue;
    glm::mat4& grab = attached ? s_grabAttached : s_grabMain;
    glm::mat4& grabInverse = attached ? s_grabAttachedInverse : s_grabMainInverse;
    // Takes the transform of the whole set and not that of the mesh hit, because without a
    // selection the surfaces move as one.
    grab = set->GetTransform();
    TtSafeInverse(grab, grabInverse);
    (attached ? s_attachedGrabbed : s_mainGrabbed) = true;
    m_grab.m_kind = attached ? GRAB_ATTACHED : GRAB_MAIN;
    return true;
  }
  // On a miss neither the flags nor the grab kind change, so StartGrab can still see what the
  // other hand has taken.
  return false;
}

namespace {

// The take-what rules of a press and of a release: each fills a shared start
// matrix and its inverse (a matrix without inverse keeps the old inverse, and
// the gesture then keeps its previous target).
void TtTakeMatrix(glm::mat4& grab, glm::mat4& inverse, const glm::mat4& matrix) {
  // The matrix is stored even when it has no inverse, so the pair may not match afterwards.
  grab = matrix;
  TtSafeInverse(matrix, inverse);
}
glm::mat4 TtSelectedMeshMatrix(VoxelProject* project) {
  const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
  const std::shared_ptr<SurfaceMesh> mesh = TtSelectedMesh(project);
  if (!set || !mesh) return glm::mat4(1.0f);
  // Set and mesh combined, so the mesh is dragged in the same space as a set. WriteObject takes
  // the set's part out again before storing.
  return set->GetTransform() * mesh->GetTransform();
}
glm::mat4 TtMeshSetMatrix(VoxelProject* project) {
  const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
  return set ? set->GetTransform() : glm::mat4(1.0f);
}
glm::mat4 TtProjectMatrix(VoxelProject* project) {
  return project->GetTransformation()->GetUserControlledTransform();
}

}  // namespace

// Runs in a fixed order: choose what is held and fill the shared matrices, record this hand,
// restart the other hand, and then store the start values for a two-handed gesture.
void TransformationTool::StartGrab(const ControllerPtr& controller, const ControllerPtr& other,
                                   uint32_t button) {
  Core* core = CoreOf();
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  VoxelProject* att = core->GetAttachedProject();
  if (!main || !main->GetTransformation()) return;
  auto takeMain = [&](const glm::mat4& m) {
    TtTakeMatrix(s_grabMain, s_grabMainInverse, m);
    // Each of the two lambdas overwrites the kind, so after calling both the kind has to be set to
    // GRAB_BOTH by hand.
    m_grab.m_kind = GRAB_MAIN;
  };
  auto takeAttached = [&](const glm::mat4& m) {
    TtTakeMatrix(s_grabAttached, s_grabAttachedInverse, m);
    m_grab.m_kind = GRAB_ATTACHED;
  };
  auto tips = GetPointerTipsInProject(false);
  // The tips are measured in the project that will move: the attached one if it is in surface mode
  // and either the main project is not, or the attached one has a selected mesh.
  if (att && att->GetMoveMeshOnly() && (!main->GetMoveMeshOnly() || TtHasSelectedMesh(att)))
    tips = GetPointerTipsInProject(true);
  const glm::vec3 p = GetPointerPosition(controller);
  bool decided = false;
  if (main->GetMoveMeshOnly()) {
    if (TtHasSelectedMesh(main)) {
      takeMain(TtSelectedMeshMatrix(main));
      // With an attached project the search goes on, and a mesh selected there then takes over the
      // grab kind from the main one.
      decided = !att;
    } else if (!att) {
      takeMain(TtMeshSetMatrix(main));
      decided = true;
    } else if (!TtHasSelectedMesh(att)) {
      // Nothing is selected in either project, so the pointer decides. The main set is tried here
      // and the attached set further down.
      PickMeshSet(false, controller);
    }
  } else if (!att) {
    takeMain(TtProjectMatrix(main));
    decided = true;
  }
  if (!decided && att) {
    if (att->GetMoveMeshOnly()) {
      if (TtHasSelectedMesh(att)) {
        takeAttached(TtSelectedMeshMatrix(att));
      } else if (main->GetMoveMeshOnly() && !TtHasSelectedMesh(main)) {
        PickMeshSet(true, controller);
        // The flags may come from this hand or from one that was already holding. When both are
        // set, each hand has its own set, and the kind PickMeshSet gave this hand stands.
        if (s_attachedGrabbed) {
          if (!s_mainGrabbed) {
            tips = GetPointerTipsInProject(true);
            takeAttached(TtMeshSetMatrix(att));
          }
        } else if (s_mainGrabbed) {
          takeMain(TtMeshSetMatrix(main));
        } else {
          // The pointer touched neither set and no hand holds one: both sets are taken and move
          // together.
          takeMain(TtMeshSetMatrix(main));
          takeAttached(TtMeshSetMatrix(att));
          m_grab.m_kind = GRAB_BOTH;
        }
      } else if (!main->GetMoveMeshOnly()) {
        takeAttached(TtMeshSetMatrix(att));
      }
    } else if (main->GetMoveMeshOnly() && !TtHasSelectedMesh(main)) {
      takeMain(TtMeshSetMatrix(main));
    } else if (!main->GetMoveMeshOnly()) {
      // The main project is tested first, so it wins where the two boxes overlap.
      if (TtIsInsideProject(p, main->GetTransformation()) && !s_projectLock) {
        takeMain(TtProjectMatrix(main));
        s_mainGrabbed = true;
      } else if (TtIsInsideProject(p, att->GetTransformation()) && !s_projectLock) {
        takeAttached(TtProjectMatrix(att));
        s_attachedGrabbed = true;
      } else {
        // Pointing outside both boxes, or with the project lock on, takes both projects as a pair.
        takeMain(TtProjectMatrix(main));
        takeAttached(TtProjectMatrix(att));
        m_grab.m_kind = GRAB_BOTH;
      }
    }
  }
  // Has to follow the choice above, as it measures the start distance from the matrices just
  // taken.
  BeginGrab(m_grab, controller);
  // The shared matrices have just changed under the other hand. Its old start frame belongs to the
  // old matrices, and without a restart the object would jump.
  RestartOtherHand(other);
  const glm::vec3 t1 = tips.first, t2 = tips.second;
  // A direction, so w is 0 and only the upper 3x3 part is applied; the midpoint on the next line
  // is a position and takes the full inverse. Both projects' values come from the same two tips.
  s_startDirectionMain = glm::vec3(TtRotationPart(s_grabMainInverse) * glm::vec4(t1 - t2, 0.0f));
  s_startMidpointMain = glm::vec3(s_grabMainInverse * glm::vec4(0.5f * (t1 + t2), 1.0f));
  s_startDirectionAttached =
      glm::vec3(TtRotationPart(s_grabAttachedInverse) * glm::vec4(t1 - t2, 0.0f));
  s_startMidpointAttached = glm::vec3(s_grabAttachedInverse * glm::vec4(0.5f * (t1 + t2), 1.0f));
  // Only a move with the trigger pauses a playing narration; a grip press lets it run.
  if (TtNarrationPlaying(core) && button == kTtTrigger) core->GetNarrationPlayer()->PausePlaying();
}

void TransformationTool::RestartOtherHand(const ControllerPtr& other) {
  TransformationTool* tool = OtherHandTool(other);
  if (!tool) return;
  const int32_t k = m_grab.m_kind, o = tool->m_grab.m_kind;
  const bool single = [](int32_t kind) {
    return kind == GRAB_MAIN || kind == GRAB_ATTACHED;
  }(k == GRAB_BOTH ? o : k);
  // The other hand restarts when it is idle, holds the same thing, or when one hand holds both
  // objects and the other a single one. With one on the main and the other on the attached object
  // nothing is shared, so the other hand keeps its start values.
  if (o == GRAB_NONE || o == k || ((k == GRAB_BOTH || o == GRAB_BOTH) && single))
    tool->BeginGrab(tool->m_grab, other);
}

bool TransformationTool::OnButtonUnpress(const ControllerPtr& controller,
                                         const ControllerPtr& other, uint32_t button) {
  Core* core = CoreOf();
  if (!core || !core->GetProject()) return false;
  // No grab is started in the point modes, so a release has nothing to end.
  if (m_pointSetMode != POINT_SET_OFF) {
    m_pointerOnPoint = false;
    return true;
  }
  if (button != kTtGrip && button != kTtTrigger) return false;
  // The next three steps depend on their order: the matrices are taken first, the other hand then
  // measures from them, and RestartOtherHand still needs this hand's kind, which is cleared only
  // afterwards.
  RecaptureOnRelease(controller, other);
  RestartOtherHand(other);
  if (m_grab.m_kind != GRAB_NONE) m_grab.m_startMain = glm::mat4(1.0f);
  m_grab.m_kind = GRAB_NONE;
  if (KeyFrameManager* keys = core->GetKeyFrameManager()) {
    const glm::ivec2 time = keys->GetKeyFrameTime(1);
    // A time of (-1, -1) means there is no key frame to add; one component differing from -1 is
    // enough.
    if (keys->GetAreKeyFramesActive() && (time.x != -1 || time.y != -1))
      if (const std::shared_ptr<ITrack> track = keys->GetKeyFrameTrack(1))
        track->AddKeyFrame(time.x, time.y, false);
  }
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  VoxelProject* att = core->GetAttachedProject();
  const bool meshMode = (main && main->GetMoveMeshOnly()) || (att && att->GetMoveMeshOnly());
  RefreshHighlights(meshMode, controller);
  return true;
}

// Follows the cases of StartGrab, but sets the start matrices to where the objects are now and
// drops the flags of whatever is no longer held.
void TransformationTool::RecaptureOnRelease(const ControllerPtr& controller,
                                            const ControllerPtr& other) {
  Core* core = CoreOf();
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  VoxelProject* att = core->GetAttachedProject();
  if (!main || !main->GetTransformation()) return;
  auto takeMain = [](const glm::mat4& m) { TtTakeMatrix(s_grabMain, s_grabMainInverse, m); };
  auto takeAttached = [](const glm::mat4& m) {
    TtTakeMatrix(s_grabAttached, s_grabAttachedInverse, m);
  };
  const glm::vec3 p = GetPointerPosition(controller);
  const bool hasOther = other != nullptr;
  const glm::vec3 q = hasOther ? GetPointerPosition(other) : glm::vec3(0.0f);
  if (main->GetMoveMeshOnly()) {
    if (TtHasSelectedMesh(main)) {
      takeMain(TtSelectedMeshMatrix(main));
      // Alone, the main project is settled here; with an attached one its matrix has to be taken
      // as well.
      if (!att) return;
    } else if (!att) {
      takeMain(TtMeshSetMatrix(main));
      return;
    }
  } else if (!att) {
    takeMain(TtProjectMatrix(main));
    return;
  }
  if (att->GetMoveMeshOnly()) {
    if (TtHasSelectedMesh(att)) {
      takeAttached(TtSelectedMeshMatrix(att));
    } else if (main->GetMoveMeshOnly() && !TtHasSelectedMesh(main)) {
      TransformationTool* otherTool = OtherHandTool(other);
      if (otherTool) {
        const bool trigger = TtIsPressed(other, kTtTrigger);
        // The other hand still drags the attached set, so its flag stays and just that matrix is
        // refreshed. Otherwise the main matrix is taken, and the attached one too unless the other
        // hand holds the main set.
        if (otherTool->m_grab.m_kind == GRAB_ATTACHED && trigger) {
          s_attachedGrabbed = true;
          s_mainGrabbed = false;
          takeAttached(TtMeshSetMatrix(att));
        } else {
          s_attachedGrabbed = false;
          s_mainGrabbed = otherTool->m_grab.m_kind == GRAB_MAIN && trigger;
          takeMain(TtMeshSetMatrix(main));
          if (!s_mainGrabbed) takeAttached(TtMeshSetMatrix(att));
        }
      } else if (hasOther) {
        // The other hand carries a different tool or none, so nobody is left holding a single set.
        s_attachedGrabbed = s_mainGrabbed = false;
      }
    } else if (!main->GetMoveMeshOnly()) {
      takeAttached(TtMeshSetMatrix(att));
    }
    return;
  }
  if (main->GetMoveMeshOnly()) {
    if (!TtHasSelectedMesh(main)) takeMain(TtMeshSetMatrix(main));
    return;
  }
  const bool trigger2 = hasOther && TtIsPressed(other, kTtTrigger);
  const bool qInMain = hasOther && TtIsInsideProject(q, main->GetTransformation());
  const bool qInAtt = hasOther && TtIsInsideProject(q, att->GetTransformation());
  if (TtIsInsideProject(p, main->GetTransformation()) && !s_projectLock) {
    takeMain(TtProjectMatrix(main));
    // The flag survives only if the other hand also points into the main box with its trigger
    // down, since that hand is then still dragging the project.
    if (!(qInMain && trigger2)) s_mainGrabbed = false;
  } else if (TtIsInsideProject(p, att->GetTransformation()) && !s_projectLock) {
    takeAttached(TtProjectMatrix(att));
    if (!(qInAtt && trigger2)) s_attachedGrabbed = false;
  } else {
    takeMain(TtProjectMatrix(main));
    takeAttached(TtProjectMatrix(att));
    // Both flags go unless the other hand has its trigger down inside one of the boxes.
    if ((!qInMain && !qInAtt) || !trigger2) s_mainGrabbed = s_attachedGrabbed = false;
  }
}

void TransformationTool::OnWristSelection(const std::string& text) {
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  if (!controller) return;
  DefaultToolDevices* devices = GetDevices();
  ControllerPtr other;
  if (devices)
    other = GetOwner()->GetIsPrimary() ? devices->GetSecondaryController()
                                       : devices->GetPrimaryController();
  // Choosing on the wrist ends the grab as a release would. The trigger is named because
  // OnButtonUnpress ignores buttons other than grip and trigger.
  OnButtonUnpress(controller, other, kTtTrigger);
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would be
  // taken for one of its own.
  errno = 0;
  const long n = std::strtol(begin, &end, 10);
  // No digits leaves end at begin. A long may be wider than 32 bits, hence the separate range
  // test. Text after the number is accepted: "12abc" reads as 12 and "abc" is refused.
  if (end == begin || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
    Print(LOG_ERROR, "Wrist selection \"%s\" does not begin with a whole number", text.c_str());
    return;
  }
  if (n < 2) SetRightButton(true);
}

// ---- The frame ----

bool TransformationTool::UpdateOneHandGrab(const ControllerPtr& c) {
  Core* core = CoreOf();
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!c || !world || !main || !main->GetTransformation() || m_grab.m_kind == GRAB_NONE)
    return false;
  VoxelProject* att = core->GetAttachedProject();
  const bool separate = att != nullptr;
  // Stands in for a missing attached project so that attSpace can be formed; separate keeps the
  // attached side from being computed in that case.
  if (!att) att = main;
  const glm::vec3 w = world->TransformPoint(c->GetPosition());
  // One pulse for each 0.05 of travel since the last pulse, so a hand at rest does not buzz.
  if (glm::length(w - m_grab.m_lastPulsePosition) > 0.05f) {
    m_grab.m_lastPulsePosition = w;
    c->Vibrate(0.5f, 0);
  }
  const glm::mat4 W = TtRotationPart(world->Multiply(c->GetOrientation()));
  const TtGrabSpace mainSpace = TtSpaceOf(main);
  const TtGrabSpace attSpace = TtSpaceOf(att);
  glm::mat4 dMain(1.0f), dAtt(1.0f), sMain(1.0f), sAtt(1.0f);
  // A side whose factor or frame cannot be formed keeps its last target.
  bool mainOk = true, attOk = true;
  // The grip scales without moving and the trigger moves and turns without scaling. With both down
  // the grip wins.
  if (TtIsPressed(c, kTtGrip)) {
    const TtPivot mainPivot = TtPivotOf(main, s_grabMain);
    const float distance = glm::length(TtToProject(mainSpace, w) - mainPivot.point);
    // Hand distance from the pivot now against then: starting at 0.2 and moving out to 0.3 gives a
    // factor of 1.5. A start distance of 0 gives infinity or NaN, which the test below refuses.
    const float s = distance / m_grab.m_startDistanceMain;
    mainOk = m_grab.m_startDistanceMain > kTransformMinDistance && s > kTransformMinDistance &&
             std::isfinite(s);
    if (mainOk) sMain = TtScaleAbout(mainPivot, s);
    if (separate) {
      if (m_grab.m_kind != GRAB_BOTH) {
        const TtPivot pivot = TtPivotOf(att, s_grabAttached);
        const float sa =
            glm::length(TtToProject(attSpace, w) - pivot.point) / m_grab.m_startDistanceAttached;
        attOk = m_grab.m_startDistanceAttached > kTransformMinDistance &&
                sa > kTransformMinDistance && std::isfinite(sa);
        if (attOk) sAtt = TtScaleAbout(pivot, sa);
      } else {
        // With both held, the main project's distance is used again, so the two scale alike.
        const float sa = distance / m_grab.m_startDistanceAttached;
        attOk = m_grab.m_startDistanceAttached > kTransformMinDistance &&
                sa > kTransformMinDistance && std::isfinite(sa);
        TtPivot pivot;
        // A mesh-only project scales about the centre of its box, and others about their origin,
        // which is the rule a fresh TtPivot carries.
        if (att->GetIsMeshOnly()) {
          const auto box = att->GetTransformation()->GetBoundingBox();
          pivot.rule = 1;
          pivot.centre = 0.5f * (box.first + box.second);
        }
        if (attOk) sAtt = TtScaleAbout(pivot, sa);
      }
    }
  } else {
    auto frame = [&](const TtGrabSpace& s) {
      return glm::translate(glm::mat4(1.0f), TtToProject(s, w)) * glm::transpose(TtRotationOf(s)) *
             W;
    };
    glm::mat4 inverse;
    mainOk = TtSafeInverse(m_grab.m_startMain, inverse);
    // Present hand frame times the inverse of the starting one. An unmoved hand gives the
    // identity; one shifted by 0.1 along x without turning gives a translation of 0.1 along x.
    if (mainOk) dMain = frame(mainSpace) * inverse;
    if (separate) {
      attOk = TtSafeInverse(m_grab.m_startAttached, inverse);
      if (attOk) dAtt = frame(attSpace) * inverse;
    }
  }
  // The movement is applied on the left, in the project's space, and the scale on the right, in
  // the object's own coordinates. One of the two is the identity, depending on the button.
  const glm::mat4 targetMain = dMain * s_grabMain * sMain;
  if (mainOk && TtUsableMatrix(targetMain)) m_grab.m_targetMain = targetMain;
  if (separate) {
    const glm::mat4 targetAtt = dAtt * s_grabAttached * sAtt;
    if (attOk && TtUsableMatrix(targetAtt)) m_grab.m_targetAttached = targetAtt;
  }
  return true;
}

void TransformationTool::SetDirty(BaseProject* project) const {
  // While a narration plays, the change is not marked as dirty.
  if (project && !TtNarrationPlaying(CoreOf())) project->SetIsTransformationDirty(true);
}

void TransformationTool::WriteObject(BaseProject* base, bool, int target, const glm::mat4& matrix,
                                     bool) {
  VoxelProject* project = BaseProject::ToVoxelProject(base);
  // The last usable matrix stays in place of one that could not be formed.
  if (!project || !TtUsableMatrix(matrix)) return;
  Core* core = CoreOf();
  if (target == kTtTargetProject) {
    if (ITransformation* transform = project->GetTransformation()) {
      // Replaces the whole user transform; the matrix is the complete target and not a step to add
      // to the present one.
      transform->SetUserControlledTransform(matrix);
      SetDirty(project);
    }
    return;
  }
  const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
  if (!set) return;
  if (target == kTtTargetMeshSet) {
    set->SetTransform(matrix);
    set->SetIsTransformationDirty(true);
    return;
  }
  const std::shared_ptr<SurfaceMesh> mesh = TtSelectedMesh(project);
  glm::mat4 setInverse;
  // A selected mesh is dragged as set times mesh, so the set's transform is divided out here. With
  // a set scaled by 2 and a target scaled by 6, the mesh itself gets 3.
  if (!mesh || !TtSafeInverse(set->GetTransform(), setInverse)) return;
  const glm::mat4 relative = setInverse * matrix;
  if (!TtUsableMatrix(relative)) return;
  mesh->SetTransform(relative);
  set->SetIsTransformationDirty(true);
  set->SetMeshTransform(relative, mesh->GetName());
  if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
    client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
}

void TransformationTool::ApplyMeshSetTarget(bool attached) {
  Core* core = CoreOf();
  if (!core) return;
  VoxelProject* project = attached ? core->GetAttachedProject() : core->GetCurrentProject();
  const glm::mat4& target = attached ? m_grab.m_targetAttached : m_grab.m_targetMain;
  const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
  // Unlike the other writes this one uses this hand's own targets, so UpdateOneHandGrab must have
  // run first in the frame.
  if (!set || !TtUsableMatrix(target)) return;
  set->SetTransform(target);
  set->SetIsTransformationDirty(true);
}

void TransformationTool::OneHandWrite(bool meshMode) {
  Core* core = CoreOf();
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  VoxelProject* att = core->GetAttachedProject();
  if (meshMode) {
    // In surface mode a selected mesh goes before the whole set. Without an attached project the
    // set is the only other choice.
    if (TtHasSelectedMesh(main)) {
      WriteObject(main, false, kTtTargetSelectedMesh, m_grab.m_targetMain, true);
    } else if (!att) {
      ApplyMeshSetTarget(false);
      return;
    } else if (!TtHasSelectedMesh(att) && s_mainGrabbed) {
      WriteObject(main, false, kTtTargetMeshSet, m_grab.m_targetMain, true);
    }
    if (!att) return;
    if (TtHasSelectedMesh(att)) {
      WriteObject(att, true, kTtTargetSelectedMesh, m_grab.m_targetAttached, true);
    } else if (!TtHasSelectedMesh(main) && s_attachedGrabbed) {
      WriteObject(att, true, kTtTargetMeshSet, m_grab.m_targetAttached, true);
    } else if (!s_mainGrabbed && !s_attachedGrabbed && !TtHasSelectedMesh(main)) {
      // Nothing selected and neither set picked alone: both sets follow the hand, each with its
      // own target.
      ApplyMeshSetTarget(false);
      ApplyMeshSetTarget(true);
    }
    return;
  }
  if (att) {
    // No single project taken means the pair is held, so both are written.
    const bool neither = !s_mainGrabbed && !s_attachedGrabbed;
    if (s_mainGrabbed || neither)
      WriteObject(main, false, kTtTargetProject, m_grab.m_targetMain, false);
    if (s_attachedGrabbed || neither)
      WriteObject(att, true, kTtTargetProject, m_grab.m_targetAttached, false);
    return;
  }
  WriteObject(main, false, kTtTargetProject, m_grab.m_targetMain, false);
}

// Both hands hold the same thing: it is placed so that the midpoint, direction and distance of the
// hands carry over to it.
void TransformationTool::TwoHandJoint(int32_t kind, TransformationTool& otherTool,
                                      const ControllerPtr& controller, const ControllerPtr& other) {
  Core* core = CoreOf();
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  VoxelProject* att = core->GetAttachedProject();
  // When both objects are held, the main project provides the space for the tips and distances.
  const bool attachedForms = kind == GRAB_ATTACHED;
  VoxelProject* formProject = attachedForms ? att : main;
  if (!formProject || !controller || !other) return;
  const std::pair<glm::vec3, glm::vec3> tips = GetPointerTipsInProject(attachedForms);
  const glm::mat4& thisStart = attachedForms ? m_grab.m_startAttached : m_grab.m_startMain;
  const glm::mat4& otherStart =
      attachedForms ? otherTool.m_grab.m_startAttached : otherTool.m_grab.m_startMain;
  // Distance of the hands when the grab began, from the positions stored in the translation
  // columns of the two start frames.
  const float l0 = glm::length(glm::vec3(thisStart[3]) - glm::vec3(otherStart[3]));
  float l = 0.0f;
  if (formProject->GetMoveMeshOnly()) {
    const TtGrabSpace space = TtSpaceOf(formProject, true);
    l = glm::length(TtToProject(space, controller->GetPosition()) -
                    TtToProject(space, other->GetPosition()));
  } else {
    l = glm::length(controller->GetPosition() - other->GetPosition());
  }
  // Hands that started at one place give no scale: the objects stay.
  const float s = l / l0;
  // Hands going from 0.4 to 0.6 apart give s = 1.5. The negated comparisons also turn away NaN,
  // which 0 / 0 would give.
  if (!(l0 > kTransformMinDistance) || !(s > kTransformMinDistance) || !std::isfinite(s)) return;
  const bool meshMode = (main && main->GetMoveMeshOnly()) || (att && att->GetMoveMeshOnly());
  auto joint = [&](bool attached, glm::mat4& result) {
    const glm::mat4& g = attached ? s_grabAttached : s_grabMain;
    const glm::mat4& gi = attached ? s_grabAttachedInverse : s_grabMainInverse;
    const glm::vec3& d0 = attached ? s_startDirectionAttached : s_startDirectionMain;
    const glm::vec3& m0 = attached ? s_startMidpointAttached : s_startMidpointMain;
    // Present midpoint in the same coordinates as the stored m0, so the two can be compared
    // directly.
    const glm::vec3 c(gi * glm::vec4(0.5f * (tips.first + tips.second), 1.0f));
    const glm::vec3 v(TtRotationPart(gi) * glm::vec4(tips.first - tips.second, 0.0f));
    const glm::quat r = TtHalfwayToIdentity(TtRotationBetween(d0, v));
    // Read from the right: the old midpoint goes to the origin, scale and turn act about it, and
    // it is set down at the new midpoint. The spot between the hands thus stays between them, and
    // with unmoved hands the product is g again.
    result = g * glm::translate(glm::mat4(1.0f), c) * glm::mat4_cast(r) *
             glm::scale(glm::mat4(1.0f), glm::vec3(s)) * glm::translate(glm::mat4(1.0f), -m0);
    return TtUsableMatrix(result);
  };
  auto write = [&](VoxelProject* project, bool attached) {
    glm::mat4 e;
    if (!project || !joint(attached, e)) return;
    // When both objects are held in surface mode the whole sets are written, even if a mesh is
    // selected; a single one writes its selected mesh if there is one.
    if (!meshMode)
      WriteObject(project, attached, kTtTargetProject, e, false);
    else if (kind != GRAB_BOTH && TtHasSelectedMesh(project))
      WriteObject(project, attached, kTtTargetSelectedMesh, e, true);
    else
      WriteObject(project, attached, kTtTargetMeshSet, e, true);
  };
  if (kind == GRAB_MAIN || kind == GRAB_BOTH) write(main, false);
  if (kind == GRAB_ATTACHED || kind == GRAB_BOTH) write(att, true);
}

void TransformationTool::TwoHandEach(TransformationTool& otherTool, bool meshMode) {
  Core* core = CoreOf();
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  VoxelProject* att = core->GetAttachedProject();
  // The caller ensures that one hand holds the main and the other the attached object, so testing
  // this hand's kind is enough to assign both.
  TransformationGrab& mainHand = m_grab.m_kind == GRAB_MAIN ? m_grab : otherTool.m_grab;
  TransformationGrab& attHand = m_grab.m_kind == GRAB_ATTACHED ? m_grab : otherTool.m_grab;
  if (!meshMode) {
    // Either tool writes both whole projects here, each with the target of the hand holding it. In
    // surface mode below, a tool writes only the object in its own hand.
    WriteObject(main, false, kTtTargetProject, mainHand.m_targetMain, false);
    if (att) WriteObject(att, true, kTtTargetProject, attHand.m_targetAttached, false);
    return;
  }
  const bool attached = m_grab.m_kind == GRAB_ATTACHED;
  VoxelProject* own = attached ? att : main;
  VoxelProject* otherProject = attached ? main : att;
  const glm::mat4& target = attached ? m_grab.m_targetAttached : m_grab.m_targetMain;
  if (!own) return;
  if (TtHasSelectedMesh(own)) {
    WriteObject(own, attached, kTtTargetSelectedMesh, target, true);
  } else if (!TtHasSelectedMesh(otherProject) && (attached ? s_attachedGrabbed : s_mainGrabbed)) {
    WriteObject(own, attached, kTtTargetMeshSet, target, true);
  } else if (!attached && !att) {
    ApplyMeshSetTarget(false);
  }
  SetDirty(main);
  SetDirty(att);
}

void TransformationTool::Update(float) {
  Core* core = CoreOf();
  if (!core) return;
  const ControllerPtr controller = GetOwner()->GetController();
  // Drawn before the project is looked at, so the pointer stays visible with no project loaded.
  DrawPointer(controller);
  const int userId = TtClientState(core) == MultiplayerClient::Connected
                         ? core->GetMultiplayerClient()->GetUserId()
                         : -1;
  VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
  ToolScene* scene = GetScene();
  // Without a voxel project there is nothing to grab; the pointer and the gizmo are still drawn.
  if (!main) {
    DrawGizmo(userId);
    if (scene) scene->SetSurfaceMode(false);
    return;
  }
  VoxelProject* att = core->GetAttachedProject();
  const bool meshMode = main->GetMoveMeshOnly() || (att && att->GetMoveMeshOnly());
  if (scene) scene->SetSurfaceMode(meshMode);
  // The targets have to be ready before the two-handed cases below, because TwoHandEach writes
  // them.
  const bool oneHand = UpdateOneHandGrab(controller);
  const ControllerPtr other = OtherController(controller);
  bool twoHand = false;
  if (TransformationTool* otherTool = OtherHandTool(other)) {
    const int32_t k = m_grab.m_kind, o = otherTool->m_grab.m_kind;
    const bool kSingle = k == GRAB_MAIN || k == GRAB_ATTACHED;
    const bool oSingle = o == GRAB_MAIN || o == GRAB_ATTACHED;
    // The same kind in both hands is a joint gesture, and two different single kinds are two
    // separate drags. An idle other hand leaves twoHand false.
    if (k != GRAB_NONE && k == o) {
      twoHand = true;
      const bool primary = GetOwner()->GetIsPrimary() || otherTool->GetOwner()->GetIsPrimary();
      if (primary) TwoHandJoint(k, *otherTool, controller, other);
    } else if (kSingle && oSingle) {
      twoHand = true;
      TwoHandEach(*otherTool, meshMode);
    } else if ((k == GRAB_BOTH && oSingle) || (o == GRAB_BOTH && kSingle)) {
      twoHand = true;
      // This hand held both objects while the other holds one. It takes over the other's kind, so
      // that from the next frame on the two match and work jointly. Nothing is written in this
      // frame.
      if (o != GRAB_BOTH) m_grab.m_kind = o;
    }
  }
  if (oneHand && !twoHand) OneHandWrite(meshMode);
  RefreshHighlights(meshMode, controller);
  // On a headset a release the tool chain did not deliver (the menu took
  // it, the tool switched) must not leave the object stuck to the hand; the
  // grip holds a scaling grab just as the trigger holds a move.
  const VRSelector* selector = core->GetVRSelector();
  // Requires both buttons to be up, since a grab may be held by either one.
  if (selector && selector->ShouldUseVirtualDisplay() && m_grab.m_kind != GRAB_NONE &&
      !TtIsPressed(controller, kTtTrigger) && !TtIsPressed(controller, kTtGrip))
    OnButtonUnpress(controller, other, kTtTrigger);
  // Pairs between projects need the attached project, as the first point of each pair is kept in
  // its coordinates.
  if (m_pointSetMode != POINT_SET_OFF && (m_pointSetMode != POINT_SET_BETWEEN_PROJECTS || att))
    DrawPointPairs();
  DrawGizmo(userId);
}
