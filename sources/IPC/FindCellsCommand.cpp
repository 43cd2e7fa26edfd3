// Prepares the current volume project for the cell finder and runs it: the
// cell size setting, every finest-level block selected, the VR display off,
// the finder, then the mask preview on. Everything but the checks of the
// text runs on the engine thread, which uses the selection, the display
// state and the preview every frame.

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "IPC/internal/EngineThreadWithin.h"
#include "IPC/internal/IPCCommands.h"
#include "Projects/VoxelProject.h"
#include "Projects/VoxelProject/BlockSelector.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorTool.h"

using namespace IPCDetail;

namespace {

// Default of the wait for the engine thread to take the work up.
constexpr int kFindCellsWaitSecondsDefault = 60;

}  // namespace

int64_t DigitsValueOf(const std::string& field) {
  if (field.empty()) return -1;
  int64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return -1;
    // Anything past what a 32-bit int holds counts as too large alike.
    value = std::min<int64_t>(value * 10 + (c - '0'), int64_t(1) << 31);
  }
  return value;
}

void FindCellsCommand::Execute(const void* data, size_t size) {
  const std::vector<std::string> fields = SplitFields(PayloadText(data, size), ' ');
  const int64_t diameter = fields.size() < 2 ? -1 : DigitsValueOf(fields[0]);
  const int64_t channel = fields.size() < 2 ? -1 : DigitsValueOf(fields[1]);
  if (diameter < 0 || channel < 0) {
    PushMessage("Invalid argument for running vlFind; arguments must be positive integers.");
    Finish();
    return;
  }
  if (diameter < 1 || diameter > 200) {
    PushMessage("Channel diameter must be between 1 and 200.");
    Finish();
    return;
  }
  const auto limit = WaitLimit("ipcFindCellsWaitSeconds", kFindCellsWaitSecondsDefault);
  RunOnEngineThreadWithin(
      shared_from_this(),
      [diameter, channel](IPCCommand& command) {
        // The size is kept even when the channel is then refused.
        ConfigManager::SetFloatVariable("vlFindCellSize", static_cast<float>(diameter));
        Core* core = command.GetCore();
        VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
        if (channel < 1 || channel > 4) {
          command.PushMessage("Channel number must be between 1 and 4.");
        } else if (!project) {
          command.PushMessage("Project must be open to run vlFind.");
        } else if (project->GetChannelCount() < channel) {
          command.PushMessage("Project does not contain specified channel.");
        } else {
          if (const std::shared_ptr<BlockSelector> selector = project->GetBlockSelector()) {
            selector->SetLevel(project->GetProjectFile().GetPyramidHeight());
            selector->SelectAll();
          }
          if (VRSelector* vr = core->GetVRSelector()) vr->TrySetState(0);
          CellSegmentationResult result;
          RunCellposeInference(result, project, static_cast<int>(channel - 1), 1);
          if (OctreeDriver* octree = project->GetOctree()) octree->ToggleMaskPreviewMode(true);
          command.PushMessage(result.succeeded         ? std::string("vlFind finished.")
                              : result.message.empty() ? std::string("vlFind failed.")
                                                       : "vlFind failed: " + result.message);
        }
        command.Finish();
      },
      limit,
      [limit](IPCCommand& command) {
        command.PushMessage("vlFind did not start: the engine did not answer within " +
                            std::to_string(limit.count() / 1000) + " seconds.");
        command.Finish();
      });
}
