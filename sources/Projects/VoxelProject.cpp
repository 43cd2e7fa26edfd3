/*
 * Runs a volume project frame by frame: it advances the movie, updates the octree driver and the
 * optional live builder, and hands resets to the session when the project goes away. BindVolume
 * supplies the volume and driver, and the playback reaches both through callbacks installed in the
 * constructor. Update follows a fixed order, with live changes first, then the timer and frame
 * step, then the driver, and the shared playback state last. The driver and the builder may be
 * absent, so their uses are guarded.
 */
#include "Projects/VoxelProject.h"

#include <cmath>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/InputManager.h"
#include "Foundation/Voxels/Live/LiveProjectBuilder.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"

namespace {

// The histogram panel listens on this bit.
constexpr std::uint64_t kHistogramEvents = 64;

Json::Value Matrix(float diagonal) {
  Json::Value matrix(Json::arrayValue);
  // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, whether it is read by rows or by
  // columns. A diagonal of 0 gives the all-zero matrix, 1 the identity.
  for (int i = 0; i < 16; ++i) matrix.append(i % 5 == 0 ? diagonal : 0.0f);
  return matrix;
}

}  // namespace

VoxelProject::VoxelProject(Core* core, bool attached) : BaseProject(core, attached) {
  // The callbacks capture this and look up the driver when called, so they work before BindVolume
  // and after the driver is replaced. Until there is a driver, no bricks count as missing.
  FramePlayback::Links links;
  links.frameCount = [this] { return m_project.GetFrameCount(); };
  links.showFrame = [this](int frame) {
    if (m_octreeDriver) m_octreeDriver->SetFrame(frame);
  };
  links.missingBricks = [this] {
    return m_octreeDriver ? m_octreeDriver->GetCountOfMissingBlock() : 0;
  };
  links.keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  links.attached = attached;
  m_playback.SetLinks(std::move(links));
}

VoxelProject::~VoxelProject() {
  Core* core = GetCore();
  // Input handlers that call into this project go first: nothing may reach
  // it once its members start going. The other owners' handlers keep their
  // order.
  if (core != nullptr && core->GetInputManager() != nullptr)
    core->GetInputManager()->RemoveButtonHandlers(this);

  // The other participants forget this project's transform, planes and
  // annotations, unless a narration is putting back a recorded scene (the
  // session state is then the narration's, not ours).
  const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
  const bool restoring = narration != nullptr && narration->GetIsRestoringState();
  if (!restoring && m_sessionPublisher) {
    // Runs while the members are still alive, since the publisher is a member and the updates
    // depend on whether the project is attached.
    for (const SessionUpdate& update : SessionResetUpdates()) m_sessionPublisher(update);
  }

  SetTransformation(nullptr);

  if (core != nullptr && core->GetEventManager() != nullptr) {
    SB::BasicEvents::GUIAction action;
    action.action = "histogramTab";
    action.state = true;
    action.pointerIndex = 0;
    core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action,
                                                                               kHistogramEvents);
  }

  // The live builder waits for a frame being converted before the driver and
  // the facade it writes through are released.
  m_liveBuilder.reset();
}

void VoxelProject::BindVolume(ProjectIO::Project project, std::shared_ptr<OctreeDriver> driver,
                              VolumePlacement* placement) {
  m_project = std::move(project);
  m_octreeDriver = std::move(driver);
  m_placement = placement;
  // Read from m_project because the parameter has been moved from. These values are the baseline
  // for UpdateLiveProject, so binding alone does not count as a change. The placement stays a raw
  // pointer that a later driver Init receives, so it must remain valid until then.
  m_cachedDimensions = m_project.GetProjectDimensions();
  m_cachedFrameCount = m_project.GetFrameCount();
}

void VoxelProject::SetSessionPublisher(SessionPublisher publisher) {
  // Copied here before the move below; the destructor needs its own publisher besides the one the
  // playback holds.
  m_sessionPublisher = publisher;
  m_playback.GetLinks().publish = std::move(publisher);
}

// Finds factors that make voxel size times factor equal on the three axes, with squares adding up
// to 3, so cubic voxels give 1. For a size of (1, 1, 2) the inverse squares are 1, 1 and 0.25, k
// is 1.333 and the factors are about 1.155, 1.155 and 0.577. A size of zero or less on one axis
// turns the correction off.
glm::vec3 VoxelProject::IsotropicCorrection(const glm::vec3& voxelSize) {
  if (voxelSize.x <= 0.0f || voxelSize.y <= 0.0f || voxelSize.z <= 0.0f) return glm::vec3(1.0f);
  const glm::vec3 inverse = 1.0f / (voxelSize * voxelSize);
  const float k = 3.0f / (inverse.x + inverse.y + inverse.z);
  return glm::vec3(std::sqrt(inverse.x * k), std::sqrt(inverse.y * k), std::sqrt(inverse.z * k));
}

void VoxelProject::MakeLiveProject() {
  // Releases the old builder before the new one is constructed; assigning directly would let both
  // exist for a moment on the same project and driver.
  m_liveBuilder.reset();
  m_liveBuilder = std::make_shared<LiveProjectBuilder>(m_project, m_octreeDriver);
}

void VoxelProject::Update(float dt) {
  Core* core = GetCore();

  // Correction scale, every frame.
  m_correctionScale = ConfigManager::GetBoolVariable("forceIsotropicity")
                          ? IsotropicCorrection(m_project.GetVoxelSize())
                          : glm::vec3(1.0f);

  // Comes before the playback steps, so a changed size has already reinitialised the driver when
  // this frame is chosen.
  if (m_liveBuilder) UpdateLiveProject();

  // Capture timing: a captured narration runs the movie at the capture rate.
  const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
  const bool capturing = keyFrames != nullptr && keyFrames->GetIsCapturing();
  const bool narrationPlaying = narration != nullptr && narration->GetState() == NarrationPlayer::Playing;
  // The narration decides only which timer is used. The head settings follow capturing in both
  // branches: the fake head position is on and head clipping off whenever a capture runs.
  if (capturing && narrationPlaying) {
    m_playback.AdvanceTimer(dt, true, ConfigManager::GetIntVariable("captureFrameRate"));
    if (m_octreeDriver) {
      m_octreeDriver->SetUseFakeHeadPosition(true);
      m_octreeDriver->SetUseHeadClipping(false);
    }
  } else {
    m_playback.AdvanceTimer(dt);
    if (m_octreeDriver) {
      m_octreeDriver->SetUseFakeHeadPosition(capturing);
      m_octreeDriver->SetUseHeadClipping(!capturing);
    }
  }

  // Stepping comes before the driver's update because showFrame sets the driver's frame.
  // CompleteLoad follows that update, when the count of missing bricks reflects it.
  m_playback.Step();

  if (m_octreeDriver) m_octreeDriver->Update();
  m_playback.CompleteLoad(false);

  if (m_liveBuilder) m_liveBuilder->Update();

  if (m_followShared || narrationPlaying) m_playback.Follow(m_sharedPlayback);
}

void VoxelProject::UpdateLiveProject() {
  const glm::vec3 dimensions = m_project.GetProjectDimensions();
  // Size is handled before the frame count, so the driver is set up for the new dimensions before
  // a frame is loaded. Frames count from zero: growth from 5 to 6 loads frame 5.
  if (dimensions != m_cachedDimensions) {
    m_cachedDimensions = dimensions;
    if (m_octreeDriver) {
      m_octreeDriver->Init(m_project, m_placement, nullptr, nullptr, GetCore(), GetIsAttached());
    }
  }
  const int frames = m_project.GetFrameCount();
  if (frames != m_cachedFrameCount) {
    m_cachedFrameCount = frames;
    // Jump to the newest frame.
    m_playback.LoadFrame(frames - 1, true);
  }
}

std::vector<SessionUpdate> VoxelProject::SessionResetUpdates() const {
  std::vector<SessionUpdate> updates;
  updates.push_back({GetIsAttached() ? "UpdateAttachedProjectTransform" : "UpdateProjectTransform",
                     Matrix(0.0f)});
  Json::Value cutPlanes(Json::objectValue);
  cutPlanes["planes"] = Json::Value(Json::arrayValue);
  cutPlanes["channels"] = Json::Value(Json::arrayValue);
  // Ten entries fill the ten plane and channel slots of SharedProjectSettings, so no plane of the
  // closed project is left over in a slot.
  for (int i = 0; i < 10; ++i) {
    Json::Value plane(Json::arrayValue);
    for (int c = 0; c < 4; ++c) plane.append(0.0f);
    cutPlanes["planes"].append(plane);
    cutPlanes["channels"].append(15);
  }
  updates.push_back({"UpdateCutplanes", cutPlanes});
  // One identity transform per mesh of the mesh set: the mesh set comes
  // with the meshes of the volume.
  for (const char* setter :
       {"UpdateCountingPoints", "UpdateCountingPointColorMap", "UpdateMultiTrackingSeries"})
    updates.push_back({setter, Json::Value(Json::arrayValue)});
  updates.push_back({"UpdateMultiTrackingHash", Json::Value("")});
  for (const char* setter : {"UpdateArrowDecorations", "UpdateBoxDecorations",
                             "UpdateAngleMeasurements", "UpdateLengthMeasurements", "UpdateLabels",
                             "UpdateSurfaceTagOpacities"})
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
