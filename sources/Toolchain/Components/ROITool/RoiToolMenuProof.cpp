// The Proof tab of the region tool's menu: proofreading sessions and the
// division prompt of proofreading regions.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/MaskTools/MaskProofLogger.h"
#include "Foundation/MaskTools/Supervoxels.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/ROITool/RoiToolMenuSupport.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "palette/CustomColors.h"
#include "palette/Palette.h"
#include "serialisation/SBRecords.h"

namespace {

// Shared by both hands' menus.
glm::ivec3 s_proofreadingDivisions(1);

// Leaves a bold and a colour tag open. Text appended to it must close both, colour first, as the
// labels in OnProof and UpdateProof do.
const char* const kRoiLabelPrefix = "<b><c#FFFFFF88>";

}  // namespace

// ---- Proof ----

glm::ivec3 RoiToolMenuHandler::GetProofreadingDivisions() { return s_proofreadingDivisions; }

// Cuts whole seconds into hours, minutes and seconds, dropping the larger parts when they are
// zero. For t = 4530, h is 1, m is 930 / 60 = 15 and s is 30, giving 1:15:30; t = 42 gives 42s.
std::string RoiToolMenuHandler::FormatDuration(int64_t t) {
  const int64_t h = t / 3600, m = (t % 3600) / 60, s = t % 60;
  if (h == 0 && m == 0) return std::to_string(s) + "s";
  if (h == 0) return std::to_string(m) + ":" + std::to_string(s);
  return std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s);
}

// The number comes from the octree, but only if the mask file exists; without an octree or that
// file it is 0. OnProof passes it to BeginSession and EndSession, so both ends of a session are
// counted by the same rule.
uint16_t RoiToolMenuHandler::MaskIdCount(VoxelProject& project) {
  OctreeDriver* octree = project.GetOctree();
  if (!octree) return 0;
  // The mask file sits beside the volume file, named after the project
  // file; built with the platform's separator.
  const std::filesystem::path folder =
      std::filesystem::path(project.GetProjectFile().GetPathToVlgFile().string()).parent_path();
  const std::filesystem::path projectFile(project.GetPathToProjectFile().string());
  const std::filesystem::path maskFile = folder / (projectFile.stem().string() + ".vlk");
  // With an error_code argument, exists returns false on a failed query instead of throwing, so an
  // unreachable folder also ends in 0.
  std::error_code error;
  return std::filesystem::exists(maskFile, error) ? octree->GetMaskIDCount() : 0;
}

// All three flags start false, so each case names only what the user may press. Start is offered
// while paused because OnProof uses it to resume. An unknown state returns before the first
// SetButtonState call and leaves the buttons as they were.
void RoiToolMenuHandler::UpdateLoggingButtons(int state) {
  bool start = false, stop = false, pause = false;
  switch (state) {
    case MaskProofLogger::Running: stop = pause = true; break;
    case MaskProofLogger::Paused: start = stop = true; break;
    case MaskProofLogger::NoSession: start = true; break;
    default:
      Print(
          LOG_WARNING,
          "Encountered unknown session state value in RoiToolMenuHandler::UpdateLoggingButtons()");
      return;
  }
  SetButtonState("start_logging_button", start, "AccentDark", "InactiveButton");
  SetButtonState("stop_logging_button", stop, "AccentDark", "InactiveButton");
  SetButtonState("pause_logging_button", pause, "AccentDark", "InactiveButton");
}

// Returns true for each action name it knows, even when a missing project or logger ends the work
// early; false means the name is not one of its own.
bool RoiToolMenuHandler::OnProof(const SB::BasicEvents::GUIAction& event) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  // The locked copy keeps the renderer alive until the handler returns. A non-null logger implies
  // a non-null project, which is why the stop branch may dereference project after testing logger
  // alone.
  const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
  const std::shared_ptr<MaskProofLogger> logger = dvr ? dvr->GetProofLogger() : nullptr;
  const std::string additions = std::string(kRoiLabelPrefix) + "Total Additions: </c></b>";
  if (name == "start_logging") {
    if (!project) {
      ShowHud("No project open. Aborting.", 2000);
      return true;
    }
    if (!logger) return true;
    const uint16_t n = MaskIdCount(*project);
    if (logger->GetState() == MaskProofLogger::NoSession) {
      // The project's name becomes part of a file name.
      const std::string session = "MaskProofing_" + FilterName(project->GetProjectName()) + "_" +
                                  SB::FileSystem::GenDateTimeSecStr();
      if (logger->BeginSession(session, n)) ShowHud("Proofing session started.", 2000);
      SetText("total_additions_label", additions);
      UpdateLoggingButtons(MaskProofLogger::Running);
    } else if (logger->GetState() == MaskProofLogger::Paused) {
      if (logger->UnpauseSession()) ShowHud("Proofing session unpaused.", 2000);
      UpdateLoggingButtons(MaskProofLogger::Running);
    }
  } else if (name == "stop_logging") {
    if (!logger) return true;
    if (logger->EndSession(MaskIdCount(*project))) ShowHud("Proofing session finished.", 2000);
    UpdateLoggingButtons(MaskProofLogger::NoSession);
    // Starting a session wrote this label without a number; the count is added here, after
    // EndSession has received the closing mask count.
    SetText("total_additions_label", additions + std::to_string(logger->GetAdditionCount()));
  } else if (name == "pause_logging") {
    if (!logger) return true;
    if (logger->PauseSession()) ShowHud("Proofing session paused.", 2000);
    UpdateLoggingButtons(MaskProofLogger::Paused);
  } else if (name == "create_proofreading_rois") {
    if (!project) {
      ShowHud("Open a project before creating ROIs.", 2000);
      return true;
    }
    Core* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus) return true;
    // The prompt starts from one division per axis each time, and as the value is shared this also
    // resets the other hand's choice. The creating callback reads it when it runs, so it sees the
    // steps made by OnDivisionPromptAction.
    s_proofreadingDivisions = glm::ivec3(1);
    menus->ShowSetterPrompt(
        "ProofreadingDivisionPrompt.xml", [] {},
        [this] {
          // Looked up again when the callback runs, since the project may have changed while the
          // prompt was open.
          VoxelProject* p = Project();
          const std::shared_ptr<ROIManager> r = p ? p->GetROIManager() : nullptr;
          if (!r) return;
          r->CreateProofreadingROIs(s_proofreadingDivisions);
          ShowHud("Created proofreading ROIs.", 2000);
        },
        [this](const SB::BasicEvents::GUIAction& e) { OnDivisionPromptAction(e); }, 1.5f);
  } else {
    return false;
  }
  return true;
}

// The argument packs axis and sense into one number from 0 to 5: half of it is the axis, odd adds
// one and even takes one away. So 3 gives axis 1 and step +1, moving y from 1 to 2, while 2 at a
// value of 1 gives 0 and is clamped back to 1. Other arguments are ignored.
void RoiToolMenuHandler::OnDivisionPromptAction(const SB::BasicEvents::GUIAction& event) {
  int v = 0;
  if (!RoiMenuParse(event.argument, v) || v < 0 || v > 5) return;
  const int axis = v / 2;
  const int step = v % 2 == 1 ? 1 : -1;
  s_proofreadingDivisions[axis] = std::clamp(s_proofreadingDivisions[axis] + step, 1, 8);
  static const char* const labels[3] = {"Label_x_value", "Label_y_value", "Label_z_value"};
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->UpdateSetterPromptLabels({labels[axis], std::to_string(s_proofreadingDivisions[axis])});
}

// Writes nothing without a session, so the labels then keep the text they last received.
void RoiToolMenuHandler::UpdateProof(VoxelProject& project) {
  const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  const std::shared_ptr<MaskProofLogger> logger = dvr ? dvr->GetProofLogger() : nullptr;
  if (!logger || logger->GetState() == MaskProofLogger::NoSession) return;
  const int64_t t = std::llround(logger->GetSessionDuration());
  const std::string prefix = kRoiLabelPrefix;
  SetText("session_time_label", prefix + "Session Time: </c></b>" + FormatDuration(t));
  SetText("merge_count_label",
          prefix + "Merge Count: </c></b>" + std::to_string(logger->GetMergeCount()));
  SetText("deletion_count_label",
          prefix + "Deletions Count: </c></b>" + std::to_string(logger->GetDeletionCount()));
}
