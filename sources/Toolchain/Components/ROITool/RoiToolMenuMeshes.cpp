// The Meshes tab of the region tool's menu: the marching-cubes settings,
// surfaces of the locked region, and the supervoxel job.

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

// Shared by both hands' menus: the save prompt is offered once per job.
bool s_meshJobWasRunning = false;

}  // namespace

// ---- Meshes ----

float RoiToolMenuHandler::RoundSmoothness(float x) {
  // Tested before the clamp, since a NaN would pass through it. After that, 14 becomes 12, -1
  // becomes 0 and 7.5 rounds up to 8.
  if (!std::isfinite(x)) return 0.0f;
  return std::round(std::clamp(x, 0.0f, 12.0f));
}

// Answers true for a name of this tab and false otherwise, and only ever raises the two flags.
// Segmentation, single mask and separate components exclude each other: switching one on switches
// the other two off. Segmentation is kept in the mesh manager, the others in the configuration.
bool RoiToolMenuHandler::OnMeshes(const SB::BasicEvents::GUIAction& event, bool& refresh,
                                  bool& other) {
  const std::string& name = event.action;
  VoxelProject* project = Project();
  const std::shared_ptr<MeshManager> meshes = project ? project->GetMeshManager() : nullptr;
  if (name == "positive_mask") {
    SetConfigBool("positiveMask", event.value);
    // A single mask needs the positive mask, so switching the latter off takes the former with it.
    // Switching it on again does not bring the single mask back.
    if (!event.value) {
      SetConfigBool("mcSingleMask", false);
      refresh = true;
    }
    other = true;
  } else if (name == "MC_Chn") {
    int channel = 0;
    if (!meshes || !RoiMenuParse(event.argument, channel)) return true;
    GUIWidget* list = Find("MC_CheckboxList");
    // The list holds two children per channel with the checkbox first, so channel 3 has its box at
    // child 6.
    const auto tick = [list](int c, bool on) {
      // Only the list's own children: a channel past them is listed by none.
      if (!list || c < 0 || static_cast<size_t>(2 * c) >= list->GetChildren().size()) return;
      if (auto* box = dynamic_cast<Button*>(list->GetChildren()[static_cast<size_t>(2 * c)]))
        box->SetChecked(on);
    };
    // The old channel is unticked before SetMeshChannel replaces it, as it could not be asked for
    // afterwards. Choosing the same channel again ends with its box ticked.
    tick(meshes->GetMeshChannel(), false);
    meshes->SetMeshChannel(channel);
    tick(channel, true);
    other = true;
  } else if (name == "mc_segmentations") {
    if (!meshes) return true;
    meshes->SetSegmentation(event.value);
    if (event.value) {
      SetConfigBool("mcConnectedComponents", false);
      SetConfigBool("mcSingleMask", false);
      refresh = true;
    }
    other = true;
  } else if (name == "mc_singleMask") {
    if (!meshes) return true;
    if (event.value) {
      // Switching this on also switches the positive mask on, as it depends on it, and clears the
      // two competing modes. Switching it off touches nothing else.
      SetConfigBool("mcSingleMask", true);
      SetConfigBool("positiveMask", true);
      SetConfigBool("mcConnectedComponents", false);
      meshes->SetSegmentation(false);
      refresh = true;
    } else {
      SetConfigBool("mcSingleMask", false);
    }
    other = true;
  } else if (name == "separate_components") {
    // The choice is stored even without a project, but clearing the other two modes needs the mesh
    // manager.
    SetConfigBool("mcConnectedComponents", event.value);
    if (meshes && event.value) {
      meshes->SetSegmentation(false);
      SetConfigBool("mcSingleMask", false);
      refresh = true;
    }
    if (meshes) other = true;
  } else if (name == "simplify_mesh") {
    SetConfigBool("mcSimpl", event.value);
    other = true;
  } else if (name == "mc_sliders") {
    // The action does not say which slider moved; the argument does. The stored value is the
    // rounded one, so the configuration and the label agree: 3.6 is kept and shown as 4.
    if (event.argument == "mc_smoothness" && std::isfinite(event.x)) {
      const float s = RoundSmoothness(event.x);
      ConfigManager::SetFloatVariable("mcSmoothness", s);
      if (!ConfigManager::SaveConfig())
        Print(LOG_WARNING, "The smoothness could not be saved to the configuration");
      SetText("smoothness_selection_label", std::to_string(static_cast<int>(s)));
    }
    other = true;
  } else if (name == "create_supervoxels") {
    // Only asks. The work starts from the callback once the user confirms.
    ShowPrompt("Create supervoxels?", "This will overwrite existing masks.", "Create",
               [this] { StartSupervoxels(); });
  } else if (name == "create_mesh") {
    ShowPrompt("Create surfaces?", "This might take a while.", "Create",
               [this] { CreateSurfaces(); });
  } else {
    return false;
  }
  return true;
}

void RoiToolMenuHandler::CreateSurfaces() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  const std::shared_ptr<MeshManager> meshes = project ? project->GetMeshManager() : nullptr;
  if (!roi || !meshes) return;
  // The slider is read again at the start of a run, and without one the surfaces get no smoothing.
  // The value is stored before the checks below, so it is kept even if the run is refused.
  float s = 0.0f;
  if (auto* slider = dynamic_cast<Slider*>(Find("mc_smoothness_slider")))
    s = RoundSmoothness(slider->GetValue());
  ConfigManager::SetFloatVariable("mcSmoothness", s);
  if (!ConfigManager::SaveConfig())
    Print(LOG_WARNING, "The smoothness could not be saved to the configuration");
  MarkOtherHandMenuDirty();
  if (!roi->IsRoiValid()) {
    Print(LOG_INFO, "[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]");
    return;
  }
  // One run at a time: a new one is refused while mesh tasks are pending or an intensity job is
  // marked as started.
  if (meshes->HasPendingMeshTasks() || meshes->GetIntensityJobStarted()) {
    Print(LOG_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
    return;
  }
  // Surfaces are made only of a locked region; otherwise the run ends here without a message.
  if (!roi->GetLocked()) return;
  // The run smooths its surfaces with the slider's passes.
  meshes->SetSmoothingIterations(static_cast<int32_t>(s));
  if (meshes->GetSegmentation()) {
    // Before the call: the project clears it as soon as the meshing is
    // queued, which may be at once.
    meshes->SetIntensityJobStarted(true);
    project->CreateMeshByIntensity();
  } else {
    project->CreateMesh();
  }
  Core* core = GetOwner()->GetCore();
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->SetAreHiddenToolsDirty(true);
  // If the region is not shown, it is set to the bounding box of the whole volume and marked as
  // drawn.
  if (!roi->GetShowRoi()) {
    const auto box = project->GetTransformation()->GetBoundingBox();
    roi->SetRoiBB(box.first, box.second, true);
    roi->SetIsRoiDrawn(true);
    roi->SetPerformRoi(true);
  }
  // Reached only when a run was really requested. UpdateMeshJob counts pending tasks as a surface
  // run only while RoiToolLogic reports that surfaces are being created.
  RoiToolLogic::BeginSurfaceCreation();
}

void RoiToolMenuHandler::StartSupervoxels() {
  VoxelProject* project = Project();
  const std::shared_ptr<ROIManager> roi = project ? project->GetROIManager() : nullptr;
  if (!roi) return;
  const ProjectIO::Project file = project->GetProjectFile();
  const glm::vec3 v = file.GetVoxelSize();
  const glm::vec3 stack = project->GetStackSize();
  // The region is measured from the centre of the stack, so half the stack is added before
  // dividing by the voxel size. With a stack of 100, a minimum of -20 and a voxel of 0.5, the
  // first voxel is 60; a maximum of 10 gives 120, hence an extent of 60.
  const glm::vec3 origin = (stack * 0.5f + roi->GetMin()) / v;
  const glm::vec3 extent = glm::abs(origin - (stack * 0.5f + roi->GetMax()) / v);
  // The conversion to whole voxels cuts off fractions, so an origin of 60.7 reads from 60.
  const Raster read = ReadProjectRegion(file, 0, file.GetPyramidHeight(), glm::ivec3(origin),
                                        glm::ivec3(extent), true);
  // An empty result means there is nothing to cluster, so the menus are brought up to date and no
  // job starts.
  if (read.GetSize().x <= 0 || read.GetSize().y <= 0 || read.GetSize().z <= 0) {
    RefreshWidgets();
    MarkOtherHandMenuDirty();
    return;
  }
  // At most one block's voxels reach the clustering.
  Raster region = read.Resize(file.GetBlockSize(), true);
  // These values hold only if the menu has no such slider.
  float compactness = 0.1f, count = 100.0f;
  // A slider not moved yet may hold a value below its range.
  const auto sliderValue = [this](const char* name, float fallback) {
    auto* slider = dynamic_cast<Slider*>(Find(name));
    return slider ? std::clamp(slider->GetValue(), slider->GetMin(), slider->GetMax()) : fallback;
  };
  compactness = sliderValue("segmentCompactnessSlider", compactness);
  count = sliderValue("segmentCountSlider", count);
  if (GUIWidget* icon = Find("supervoxelLoadingIcon")) icon->SetVisible(true);
  MarkOtherHandMenuDirty();

  // The threshold window of the current render, as fractions of the range.
  float low = 0.0f, high = 1.0f;
  // Without a render or a "Threshold" parameter the window stays at 0 to 1, the whole range.
  RenderSchemes* schemes = project->GetRenderSchemes();
  if (RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr)
    if (const auto* t =
            RenderSchemes::Render::FindParameter(render->GetVect2(), std::string("Threshold"))) {
      const glm::vec2 a = t->value, lo = t->min, hi = t->max;
      if (!t->logScale) {
        low = a.x;
        high = a.y;
      } else if (t->unit) {
        // Logarithmic limits are turned back with exp and then expressed as a fraction of the
        // range: if exp gives 11 for the value, 1 for the minimum and 101 for the maximum, the
        // fraction is 10 / 100 = 0.1.
        low = std::min((std::exp(a.x) - std::exp(lo.x)) / (std::exp(hi.x) - std::exp(lo.x)),
                       std::exp(hi.x));
        high = std::min((std::exp(a.y) - std::exp(lo.y)) / (std::exp(hi.y) - std::exp(lo.y)),
                        std::exp(hi.y));
      } else {
        // Without the unit flag, the exponentials themselves are taken as the fractions.
        low = std::exp(a.x);
        high = std::exp(a.y);
      }
    }
  const int channels = std::max(1, static_cast<int>(file.GetChannelCount()));
  Raster mask = ThresholdMask(region, channels, low, high);
  const uint8_t* marks = mask.GetData();
  // If no sample lies inside the threshold window, clustering would have no voxel to work on, so
  // the job ends before a task is made.
  if (std::all_of(marks, marks + mask.GetDataSize(), [](uint8_t b) { return b == 0; })) {
    RefreshWidgets();
    MarkOtherHandMenuDirty();
    return;
  }
  // The worker reads only what is captured here; the answer comes back to
  // the engine thread, which checks that the project and its lock still
  // hold.
  const std::weak_ptr<int> alive = m_alive;
  auto task = new TaskManager::Task(
      [this, alive, project, region = std::move(region), mask = std::move(mask), v, compactness,
       count](std::function<void()>& onDone) {
        // The labels sit behind a shared pointer, so that copying the callback below does not copy
        // the raster.
        auto labels = std::make_shared<Raster>(
            ComputeSupervoxels(region, mask, v, compactness, static_cast<int>(count)));
        // The handler may be gone by the time the answer arrives. The weak token tells, and "this"
        // is touched only while the token is alive.
        onDone = [this, alive, project, labels] {
          if (!alive.expired()) ApplySupervoxels(project, *labels);
        };
      },
      "Supervoxels");
  TaskManager::GetInstance()->AddTask(task);
}

void RoiToolMenuHandler::ApplySupervoxels(VoxelProject* project, const Raster& labels) {
  // A project closed, or a region unlocked, meanwhile: the job ends here.
  if (!project || project != Project()) return;
  const std::shared_ptr<ROIManager> roi = project->GetROIManager();
  const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  // The preview is overwritten only if the region is still locked; otherwise the computed labels
  // are dropped.
  if (!roi || !dvr || !roi->GetLocked()) return;
  if (labels.GetSize().x <= 0) {
    ShowHud(kNoSupervoxelsMessage, 3000);
    return;
  }
  dvr->ResetMaskPreview(false);
  // The assignment replaces the whole raster, so labels of another size are first resized to that
  // of the preview.
  if (const std::shared_ptr<Raster> target = dvr->GetMaskPreviewRaster())
    *target =
        labels.GetSize() == target->GetSize() ? labels : labels.Resize(target->GetSize(), true);
  dvr->ResetMaskPreview(true);
  dvr->SetMaskPreviewEnabled(true);
  // The masks have changed, so the histogram, the colocalisation and the voxel counts are
  // requested again.
  project->CreateHistogram();
  project->CalculateColoc();
  if (OctreeDriver* octree = project->GetOctree()) octree->SetCountVolume(true);
  MarkOtherHandMenuDirty();
}

// Gives one byte per voxel: 1 if at least one channel lies strictly between the two limits,
// otherwise 0. The limits are fractions of the sample type's full range. An unsupported layout
// returns the mask without any mark.
Raster RoiToolMenuHandler::ThresholdMask(const Raster& region, int channels, float low,
                                         float high) {
  // The loops below write only ones, so they rely on the new raster starting out as zeros.
  Raster mask = Raster::ConstructEmpty(Raster::R8, region.GetSize());
  if (channels < 1) return mask;
  // The size of one sample: 6 bytes per voxel in 3 channels make 2. Sizes other than 1, 2 and 4
  // cannot be read below.
  const int bytes = region.GetBytesPerVoxel() / channels;
  if (bytes != 1 && bytes != 2 && bytes != 4) return mask;
  // The largest sample value: 255, 65535 or 4294967295. It is a double because a float cannot hold
  // the last one exactly.
  const double top = std::ldexp(1.0, 8 * bytes) - 1.0;
  const double lo = static_cast<double>(low) * top;
  const double hi = static_cast<double>(high) * top;
  const glm::ivec3 size = region.GetSize();
  // Each row is padded to a multiple of 4 bytes, in the input and in the mask: 5 voxels of 3 bytes
  // take 16 bytes instead of 15, and their mask row takes 8 instead of 5.
  const size_t rowIn = (static_cast<size_t>(size.x) * region.GetBytesPerVoxel() + 3) & ~size_t(3);
  const size_t rowOut = (static_cast<size_t>(size.x) + 3) & ~size_t(3);
  const uint8_t* in = region.GetData();
  uint8_t* out = mask.GetData();
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y) {
      const size_t row = static_cast<size_t>(z) * size.y + y;
      const uint8_t* src = in + row * rowIn;
      uint8_t* dst = out + row * rowOut;
      for (int x = 0; x < size.x; ++x)
        for (int k = 0; k < channels; ++k) {
          // The channels of a voxel lie next to each other, so the index runs over voxel times
          // channels plus channel.
          const uint8_t* sample = src + (static_cast<size_t>(x) * channels + k) * bytes;
          double t = 0.0;
          if (bytes == 1) {
            t = sample[0];
          } else if (bytes == 2) {
            uint16_t v;
            // Copied bytewise, as a sample's address need not be aligned for its type.
            std::memcpy(&v, sample, 2);
            t = v;
          } else {
            uint32_t v;
            std::memcpy(&v, sample, 4);
            t = v;
          }
          // Both limits are excluded: with the window at 0 and 1, 8-bit samples of 0 and 255 stay
          // unmarked. The first channel that fits settles the voxel, and the rest are skipped.
          if (lo < t && t < hi) {
            dst[x] = 1;
            break;
          }
        }
    }
  return mask;
}

void RoiToolMenuHandler::RefreshMeshes(VoxelProject* project) {
  const std::shared_ptr<MeshManager> meshes = project ? project->GetMeshManager() : nullptr;
  SetChecked("positive_mask_checkbox", ConfigManager::GetBoolVariable("positiveMask"));
  SetChecked("components_checkbox", ConfigManager::GetBoolVariable("mcConnectedComponents"));
  SetChecked("simpl_checkbox", ConfigManager::GetBoolVariable("mcSimpl"));
  SetChecked("single_mask_checkbox", ConfigManager::GetBoolVariable("mcSingleMask"));
  SetChecked("seg_checkbox", meshes && meshes->GetSegmentation());
  const float s = ConfigManager::GetFloatVariable("mcSmoothness");
  if (auto* slider = dynamic_cast<Slider*>(Find("mc_smoothness_slider"))) slider->SetValue(s);
  SetText("smoothness_selection_label", std::to_string(static_cast<int>(s)));
  // The configuration values above are shown in any case. The channel widgets depend on the open
  // project, so they are hidden and the method ends before it reads the project.
  if (!project) {
    if (GUIWidget* w = Find("MC_CheckboxList")) w->SetVisible(false);
    if (GUIWidget* w = Find("MC_Segmentation")) w->SetVisible(false);
    return;
  }
  const int channels = static_cast<int>(project->GetProjectFile().GetChannelCount());
  // Segmentation by intensity is offered only for a single channel; projects with more get the
  // channel list instead.
  if (GUIWidget* w = Find("MC_Segmentation")) w->SetActive(channels == 1);
  GUIWidget* list = Find("MC_CheckboxList");
  if (channels >= 2) {
    if (GUIWidget* w = Find("MC_Segmentation")) w->SetVisible(false);
    if (!list) return;
    const std::vector<GUIWidget*>& children = list->GetChildren();
    // The list offers four channels; more are listed by none of its children.
    for (size_t i = 0; i < children.size() && i < 8; ++i) {
      // Two children share a channel: 0 and 1 belong to channel 0, 6 and 7 to channel 3. With
      // three channels, the last two are hidden.
      const int c = static_cast<int>(i / 2);
      children[i]->SetVisible(c < channels);
      if (i % 2 == 0)
        if (auto* box = dynamic_cast<Button*>(children[i]))
          box->SetChecked(c == meshes->GetMeshChannel());
    }
  } else {
    if (list) list->SetVisible(false);
    if (GUIWidget* w = Find("MC_Segmentation")) w->SetVisible(true);
  }
}

void RoiToolMenuHandler::UpdateMeshJob(VoxelProject& project) {
  const std::shared_ptr<MeshManager> meshes = project.GetMeshManager();
  if (!meshes) return;
  // Pending mesh tasks alone are not enough: the run must also have been announced through
  // BeginSurfaceCreation, so other mesh work does not lead to the save prompt.
  const bool running = (meshes->HasPendingMeshTasks() || meshes->GetIntensityJobStarted()) &&
                       RoiToolLogic::IsCreatingSurfaces();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VRSelector* vr = core ? core->GetVRSelector() : nullptr;
  // Acts only on the change from running to finished. On the virtual display no prompt is shown.
  if (!running && s_meshJobWasRunning && !(vr && vr->ShouldUseVirtualDisplay()))
    if (RoiToolLogic* logic = Logic()) logic->ShowSurfacePrompt(true);
  // Stored last, since the test above needs the previous state. It is stored even if no prompt was
  // shown, so a finished run is not reported later.
  s_meshJobWasRunning = running;
}
