/*
 * Applies voice commands to the open project: visibility of key frames, counting points, traces
 * and tracks, surface opacity, cut planes and closing. OnEvent looks up the current project for
 * each event and stores it in m_currentProject, which the handlers then read. Handlers that change
 * a project feature first call RequireProject and leave if it returns true. Traces, tracks and
 * cuts are also changed in the attached project when one is bound, and surface and cut changes are
 * captured in the key frame being edited.
 */
#include "SphinxVoiceController/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"

#include <functional>
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

#include "Capture/CaptureManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SphinxVoiceController/VoiceCommandHandlers/HandlerWords.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VoiceCmd {

namespace {

// One show-or-hide feature of the project (or of the core, for key frames).
struct ProjectFeature {
  // Command suggested to the user when the switch word was not heard.
  const char* hint;
  // Begins with a space, as it follows "Already showing" or "Already hiding" directly.
  const char* suffix;
  const char* confirmation;
  // Reads the current state, which decides what "toggle" does and whether there is anything to
  // change.
  std::function<bool()> get;
  std::function<void(bool)> set;
};

}  // namespace

ProjectVoiceCommandHandler::ProjectVoiceCommandHandler(Core* core)
    : VoiceCommandHandler(core, GetProjectCommands()) {}

void ProjectVoiceCommandHandler::OnEvent(const VoiceCommandEvent& event) {
  // Must come before the switch: the handlers rely on this pointer, and one left from an earlier
  // event could belong to a closed project.
  m_currentProject = m_core ? m_core->GetCurrentProject() : nullptr;
  switch (event.command) {
    case VC_KEY_FRAMES:
    case VC_COUNTING_POINTS:
    case VC_TRACES:
    case VC_TRACKS: HandleVisibility(event); break;
    case VC_SURFACES: HandleSurfaces(event); break;
    case VC_RESET_CUTS: HandleResetCuts(); break;
    case VC_CLOSE_PROJECT: HandleCloseProject(); break;
    default: break;
  }
}

// True means that the project is missing and the user has been told, so the caller must return.
// False also implies that m_core is set, since the project was obtained through it; that is why
// the handlers use m_core without a test afterwards.
bool ProjectVoiceCommandHandler::RequireProject() const {
  if (m_currentProject) return false;
  ShowMessage("Open a project to change a project feature");
  return true;
}

// Each case fills a ProjectFeature with texts and two functions, and the shared code below does
// the rest. Key frames belong to the core, yet they too need an open project because of the test
// at the start.
void ProjectVoiceCommandHandler::HandleVisibility(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  VoxelProject* project = m_currentProject;
  VoxelProject* bound = m_core->HasBoundProject() ? m_core->GetAttachedProject() : nullptr;
  ProjectFeature feature;
  switch (event.command) {
    case VC_KEY_FRAMES: {
      KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
      if (!keyFrames) return;
      feature = {"Show key frames", " key frames", "Key frames turned ",
                 [keyFrames] { return keyFrames->GetAreKeyFramesActive(); },
                 [keyFrames](bool on) { keyFrames->SetAreKeyFramesActive(on); }};
      break;
    }
    case VC_COUNTING_POINTS: {
      std::shared_ptr<CountingPointManager> counting = project->GetCountingPointManager();
      if (!counting) return;
      // The functions hold a copy of the shared pointer, so the manager stays alive as long as
      // they do.
      feature = {"Show counting points", " counting points", "Counting Points turned ",
                 [counting] { return counting->GetShowCount(); },
                 [counting](bool on) {
                   counting->SetShowCount(on, {true, true});
                 }};
      break;
    }
    case VC_TRACES: {
      std::shared_ptr<SWCManager> traces = project->GetSWCManager();
      if (!traces) return;
      // The state is read from the current project alone but written to both. With traces on here
      // and off in the bound project, "toggle" turns both off.
      feature = {"Show traces", " traces", "Traces turned ",
                 [traces] { return traces->GetShowSWC(); },
                 [traces, bound](bool on) {
                   traces->SetShowSWC(on);
                   if (bound && bound->GetSWCManager()) bound->GetSWCManager()->SetShowSWC(on);
                 }};
      break;
    }
    case VC_TRACKS: {
      // One frame means no time series, so the user gets an explanation in place of a switch that
      // would show nothing.
      if (project->GetFrameCount() == 1) {
        ShowMessage("Tracks are not enabled for non-timeseries projects");
        return;
      }
      std::shared_ptr<LineageTrackingManager> tracks = project->GetLineageTrackingManager();
      if (!tracks) return;
      feature = {"Show tracks", " tracks", "Tracks turned ",
                 [tracks] { return tracks->GetShowPoints(); },
                 [tracks, bound](bool on) {
                   tracks->SetShowPoints(on);
                   if (bound && bound->GetLineageTrackingManager())
                     bound->GetLineageTrackingManager()->SetShowPoints(on);
                 }};
      break;
    }
    default: return;
  }
  // Read only after the case is chosen, because the hint comes from the feature. On a single-frame
  // project the message about tracks therefore wins over the hint.
  const std::string word = ArgumentWord(event, ARG_SWITCH);
  if (word.empty()) {
    ShowNotUnderstood(feature.hint);
    return;
  }
  const bool current = feature.get();
  const bool on = IsEnableWord(word);
  bool next = on;
  if (word == "toggle") {
    next = !current;
  } else if (current == on) {
    ShowMessage(std::string("Already ") + (on ? "showing" : "hiding") + feature.suffix);
    return;
  }
  feature.set(next);
  ShowMessage(feature.confirmation + std::string(next ? "on" : "off"));
}

// Sets the opacity to fully shown or fully hidden, both globally and for each tag. There is no
// "already" answer, so "show" also brings half-transparent surfaces to 1.0.
void ProjectVoiceCommandHandler::HandleSurfaces(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  const std::string word = ArgumentWord(event, ARG_SWITCH);
  if (word.empty()) {
    ShowNotUnderstood("Show Surfaces");
    return;
  }
  std::shared_ptr<MeshManager> meshes = m_currentProject->GetMeshManager();
  if (!meshes) return;
  bool on = IsEnableWord(word);
  // Any opacity above 0 counts as on: at 0.4, "toggle" gives 0.0, and the next one gives 1.0.
  if (word == "toggle") on = !(meshes->GetSurfaceGlobalOpacity() > 0.0f);
  const float opacity = on ? 1.0f : 0.0f;
  meshes->SetSurfaceGlobalOpacity(opacity);
  for (const auto& [tag, value] : meshes->GetTagOpacities()) {
    (void)value;
    meshes->SetTagOpacity(tag, opacity, true);
  }
  // Comes after the loop, so that the mesh set applies the new tag values and not the old ones.
  if (std::shared_ptr<MeshSet> set = m_currentProject->GetMeshSetPtr()) set->ApplyTagOpacities();
  meshes->SetAreMenusDirty({true, true});
  // Captures the current world state, so it has to follow the opacity changes.
  CaptureWorldStateKeyFrame(m_core);
  ShowMessage(std::string("Surfaces turned ") + (on ? "on" : "off"));
}

void ProjectVoiceCommandHandler::HandleResetCuts() {
  if (RequireProject()) return;
  m_currentProject->ResetCutPlaneObject();
  m_currentProject->SetHasOnScreenCutPlaneConfig(false);
  // The bound project gets the same two steps; otherwise its cuts would remain while those of the
  // current project are gone.
  if (m_core->HasBoundProject())
    if (VoxelProject* attached = m_core->GetAttachedProject()) {
      attached->ResetCutPlaneObject();
      attached->SetHasOnScreenCutPlaneConfig(false);
    }
  if (MultiplayerClient* client = m_core->GetMultiplayerClient()) {
    // Both lists have ten entries, one byte for each plane; change their lengths together.
    std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
    client->UpdateCutplanes(planes, std::vector<uint8_t>(10, 15));
  }
  CaptureWorldStateKeyFrame(m_core);
  if (std::shared_ptr<CutPlaneManager> cuts = m_currentProject->GetCutPlaneManager())
    cuts->SetAreMenusDirty({true, true});
  ShowMessage("Cutplanes reset");
}

// Does its own test instead of calling RequireProject, because the message differs.
void ProjectVoiceCommandHandler::HandleCloseProject() {
  if (!m_currentProject) {
    ShowMessage("Open a project to close a project");
    return;
  }
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  if (!menus) return;
  // A local copy lets the function below capture the core itself; naming m_core there would
  // capture this handler instead.
  Core* core = m_core;
  // The options run later, from the task manager: each looks the projects
  // up again rather than trusting pointers of this moment.
  const auto exit = [menus] { menus->CloseProject(); };
  const auto saveAndExit = [core, menus] {
    // Settings are saved before CloseProject is called, while the projects can still be looked up.
    if (VoxelProject* current = core->GetCurrentProject()) current->SaveSettings();
    if (VoxelProject* attached = core->GetAttachedProject()) attached->SaveSettings();
    if (CaptureManager* capture = core->GetCaptureManager()) {
      capture->SetReciever(nullptr);
      capture->SetIsThumbnailCapture(false);
    }
    menus->ShowPrompt("Settings saved", 1.0f);
    menus->CloseProject();
  };
  // The three functions at the end stand in the order of the button labels: Cancel does nothing,
  // Exit closes without saving the settings, and Save & Exit does both.
  menus->ShowPrompt(
      "Your annotations are saved automatically, but if you want to\nsave changes to "
      "visualization settings, press <b>Save & Exit</b>.",
      "Exit the project?", "Cancel", "Exit", "Save & Exit", [] {}, exit, saveAndExit);
}

}  // namespace VoiceCmd
