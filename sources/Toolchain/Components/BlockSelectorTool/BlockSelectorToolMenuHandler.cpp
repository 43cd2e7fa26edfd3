// The block selector tool's menu and the segmentation runs it starts.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/AutoAnnotation/OrganSegmentation/CTScanOrganSegmenter.h"
#include "Foundation/Voxels/MaskOctree/MaskOctreeRasterExtractor.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/BlockSelector.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVR/IVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"
#include "platform/KnownFolders.h"

namespace fs = boost::filesystem;

// Shared by all handler instances, so a second request from another menu is dropped while a
// delayed start is waiting. RequestInference sets it and the waiting worker clears it, which is
// why it is atomic. It covers only the wait before a run, not the run itself.
std::atomic<bool> BlockSelectorToolMenuHandler::s_inferencePending{false};

namespace {

constexpr int kBlockSelectorValueStyle = 4;
constexpr const char* kBlockSelectorNoProject = "Please open a project";
// Without a cell model installed the run has nothing to call.
constexpr const char* kBlockSelectorNoCellModel =
    "Cellpose-SAM is not available in this build: no cell segmentation model is installed.";
constexpr const char* kBlockSelectorNoSelection =
    "Please use block selector tool to select inference area.";
constexpr const char* kBlockSelectorDelayedStart =
    "Inference will begin shortly, turning VR off.\nPlease remove the VR headset.";
constexpr const char* kBlockSelectorNoMetadata =
    "Unfortunately we don't have enough metadata to apply totalsegmentator to this project. "
    "Please recreate a Velmora project from the original DICOM files, and then try "
    "totalSegmentator again on that project.";
constexpr const char* kBlockSelectorOrganRunning =
    "We are creating masks for your data. This may take several minutes.";
constexpr const char* kBlockSelectorOrganDone = "TotalSegmentator has created masks for your data!";
constexpr const char* kBlockSelectorOrganFailed =
    "TotalSegmentator has failed to create masks for your data. Please contact us for support.";

// Guards the clock and the poll interval, which the setters may replace while a delayed start
// reads them on a worker. As a function-local static it is built on first use.
std::mutex& BlockSelectorClockMutex() {
  static std::mutex mutex;
  return mutex;
}
BlockSelectorToolMenuHandler::Clock& BlockSelectorClock() {
  static BlockSelectorToolMenuHandler::Clock clock = [] {
    return std::chrono::steady_clock::now();
  };
  return clock;
}
std::chrono::milliseconds& BlockSelectorPollInterval() {
  static std::chrono::milliseconds interval{50};
  return interval;
}
// The clock is called with the lock held and the mutex is not recursive, so an injected clock must
// not call SetClock or SetClockPollInterval.
std::chrono::steady_clock::time_point BlockSelectorNow() {
  std::lock_guard<std::mutex> lock(BlockSelectorClockMutex());
  return BlockSelectorClock()();
}

// Empty until SetCellSegmentationModel installs a model. RunCellSegmentation checks it before it
// queues anything, and RunCellposeInference takes its own copy for the run.
std::shared_ptr<CellSegmentationModel>& BlockSelectorCellModel() {
  static std::shared_ptr<CellSegmentationModel> model;
  return model;
}

// The whole text as a decimal integer; false for anything else.
bool BlockSelectorParseInt(const std::string& text, int& value) {
  // std::from_chars skips no blanks and takes no plus sign, so " 1" and "+1" fail. "12a" parses 12
  // but stops before the end and fails too, and a number too large for int is reported as an
  // error. "-1" is accepted, so callers check the range themselves.
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  return !text.empty() && error == std::errc() && ptr == end;
}

// Without a core or a HUD the message is dropped silently, so callers need no check of their own.
void BlockSelectorShow(Core* core, const std::string& text, int milliseconds) {
  if (HUD* hud = core ? core->GetHUD() : nullptr) hud->ShowMessage(text, milliseconds, true);
}

std::string BlockSelectorWrapped(const char* text) {
  TextEngine& engine = TextEngine::GetInstance();
  // A negative style index is raised to 0, so the wrapping still gets a usable index when the
  // lookup finds no such style.
  const int style = std::max(0, engine.GetFontStyleIndex("Large"));
  return engine.GetWordWrappedString(text, 700, style);
}

// A folder for one organ-segmentation run that only this user reaches, below
// the program's shared data; empty when it cannot be made.
std::string BlockSelectorMakeRunFolder() {
  const std::string base = SB::Platform::GetKnownFolderPath(SB::Platform::KnownFolder::ProgramData);
  if (base.empty()) return {};
  const fs::path root = fs::path(base) / "Velmora" / "totalSegmentatorResults";
  // The error code keeps this call from throwing. Its value is not read, because a missing root
  // makes mkdtemp fail below and the function then answers with an empty string.
  boost::system::error_code ec;
  fs::create_directories(root, ec);
  std::string pattern = (root / "run-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and it
  // creates the folder with access for its owner only. The path comes back without a trailing
  // slash; the export call adds one.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

// A null model uninstalls the current one, after which a cell run stops with the "no model"
// notice.
void SetCellSegmentationModel(std::shared_ptr<CellSegmentationModel> model) {
  BlockSelectorCellModel() = std::move(model);
}

void RunCellposeInference(CellSegmentationResult& result, VoxelProject* project, int channel,
                          int flags) {
  // The local copy keeps the model alive for the whole call even if another is installed
  // meanwhile. Without a model or a project the result is left untouched, so the caller sees the
  // values it was constructed with.
  const std::shared_ptr<CellSegmentationModel> model = BlockSelectorCellModel();
  if (model && project) model->Run(result, *project, channel, flags);
}

// Queued callbacks hold their own copy of this shared flag, so they can still read it after the
// handler is gone. Each must test it before it uses the handler.
BlockSelectorToolMenuHandler::~BlockSelectorToolMenuHandler() { *m_alive = false; }

void BlockSelectorToolMenuHandler::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(BlockSelectorClockMutex());
  // An empty clock restores the steady clock, so the stored function is always callable.
  BlockSelectorClock() = clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); };
}

void BlockSelectorToolMenuHandler::SetClockPollInterval(std::chrono::milliseconds interval) {
  // The waiting worker reads the interval anew before each sleep, so a change takes effect from
  // its next step.
  std::lock_guard<std::mutex> lock(BlockSelectorClockMutex());
  BlockSelectorPollInterval() = interval;
}

std::vector<std::string> BlockSelectorToolMenuHandler::ChannelNames(int count) {
  std::vector<std::string> names;
  // Labels count from 1 while channel indices count from 0: a count of 3 gives "Ch. 1" to "Ch. 3",
  // and channel 0 is "Ch. 1". A count of 0 or less still gives one name, so the radio button is
  // not left empty.
  for (int i = 0; i < std::max(count, 1); ++i) names.push_back("Ch. " + std::to_string(i + 1));
  return names;
}

std::string BlockSelectorToolMenuHandler::CellSizeText(float size) {
  // The cast drops the fraction, so 12.9 is shown as 12 although the stored size keeps it.
  return "    " + std::to_string(static_cast<int>(size)) + "\nvoxels";
}

GUIWidget* BlockSelectorToolMenuHandler::Find(const char* name) const {
  // Null before the menu is loaded. Callers put the answer through dynamic_cast, which turns null
  // or a widget of another type into null, so a control missing from the layout is skipped.
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

GUIWidget* BlockSelectorToolMenuHandler::BuildMenu() {
  LoadMenuDocument("BlockSelectorToolMenu.xml");
  if (!m_menu) return nullptr;
  // The order of the items is the meaning of m_modelIndex: RunInference takes 0 for the first and
  // 1 for the second. A new model must be added here, in the range check of "select_ml_model" and
  // in RunInference.
  if (auto* models = dynamic_cast<RadioButton*>(Find("ml_model_radio_button"))) {
    models->SetItems(glm::ivec2(2, 1), 0,
                     {"<b>Cellpose-SAM:</b>\nUse it to annotate cell bodies",
                      "<b>TotalSegmentator:</b>\nSegment organs from CT scan data"},
                     GUILoader::GetInstance().GetColorVariable("AccentSolid"));
  }
  m_organSegmentationRunning = false;
  RefreshResolutionControls();
  // Agrees with item 0, which SetItems selected above.
  m_modelIndex = 0;
  RefreshMenu();
  return m_menu;
}

void BlockSelectorToolMenuHandler::RefreshResolutionControls() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
  if (!selector) return;
  const int level = selector->GetLevel();
  if (auto* label = dynamic_cast<Label*>(Find("resolution_level_value"))) {
    // Levels count from 0 in the selector and from 1 in the menu, so level 0 reads "1".
    label->SetText(std::to_string(level + 1));
    label->SetFontStyle(kBlockSelectorValueStyle);
  }
  if (auto* slider = dynamic_cast<Slider*>(Find("resolution_slider"))) {
    // A pyramid height of 3 gives the range 1 to 4, which stands for levels 0 to 3.
    slider->SetRange(1.0f, static_cast<float>(project->GetProjectFile().GetPyramidHeight() + 1));
    slider->SetValue(static_cast<float>(level + 1));
  }
}

void BlockSelectorToolMenuHandler::RefreshMenu() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const int channels = project ? std::max(project->GetChannelCount(), 1) : 1;
  // The index can be out of range after a change to a project with fewer channels, or because the
  // menu action checks only the lower bound. With two channels, an index of 3 falls back to 0.
  if (m_inferenceChannel < 0 || m_inferenceChannel >= channels) m_inferenceChannel = 0;
  if (auto* radio = dynamic_cast<RadioButton*>(Find("inference_channels_radio_button")))
    radio->SetItems(glm::ivec2(1, channels), m_inferenceChannel, ChannelNames(channels),
                    glm::vec4(-1.0f));
  // NaN has to be tested before the clamp: its comparisons with NaN are all false, so std::clamp
  // would hand NaN back. The default chosen instead differs from the stored value and is therefore
  // written back below.
  const float stored = ConfigManager::GetFloatVariable("vlFindCellSize");
  const float size =
      std::isnan(stored) ? kDefaultCellSize : std::clamp(stored, kMinCellSize, kMaxCellSize);
  // Written back only when the clamp changed it: the settings file is not
  // rewritten every frame the menu shows.
  if (!(size == stored)) ConfigManager::SetFloatVariable("vlFindCellSize", size);
  if (auto* label = dynamic_cast<Label*>(Find("cell_size_value"))) {
    label->SetText(CellSizeText(size));
    label->SetFontStyle(kBlockSelectorValueStyle);
  }
  if (auto* slider = dynamic_cast<Slider*>(Find("cell_size_slider"))) slider->SetValue(size);
  // The "show size" state lives in the tool's logic component, not in the settings; without that
  // component the box is unchecked.
  const BlockSelectorToolLogic* logic =
      GetOwner() ? GetOwner()->FindComponent<BlockSelectorToolLogic>() : nullptr;
  if (auto* box = dynamic_cast<Button*>(Find("show_size_checkbox")))
    box->SetChecked(logic && logic->GetShowSize());
  if (auto* box = dynamic_cast<Button*>(Find("use_3d_checkbox")))
    box->SetChecked(ConfigManager::GetBoolVariable("use3DCellpose"));
}

void BlockSelectorToolMenuHandler::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
  if (!selector) return;
  // One flag for the primary hand's menu and one for the other's. Each handler clears only its own
  // and passes the other through unchanged, since clearing both would leave the other hand's menu
  // showing an old level.
  const auto [primaryDirty, secondaryDirty] = selector->GetMenuDirtyFlags();
  const bool primary = GetOwner() && GetOwner()->GetIsPrimary();
  if (primary && primaryDirty) {
    RefreshResolutionControls();
    selector->SetMenuDirtyFlags(0, secondaryDirty);
  } else if (!primary && secondaryDirty) {
    RefreshResolutionControls();
    selector->SetMenuDirtyFlags(primaryDirty, 0);
  }
  // Runs on every update with a selector, whatever the flags say, so cell size, channel and check
  // boxes also follow changes made elsewhere.
  RefreshMenu();
}

// Lets the handlers of both hands reread the level on their next Update.
void BlockSelectorToolMenuHandler::SetBothDirty(VoxelProject& project) {
  if (const std::shared_ptr<BlockSelector> selector = project.GetBlockSelector())
    selector->SetMenuDirtyFlags(1, 1);
}

void BlockSelectorToolMenuHandler::ChangeCellSize(float size, bool updateSlider) {
  // The clamp does not stop NaN, so callers replace NaN with the default before they call.
  size = std::clamp(size, kMinCellSize, kMaxCellSize);
  // The setter saves the settings and runs the variable-changed callback.
  ConfigManager::SetFloatVariable("vlFindCellSize", size);
  if (auto* label = dynamic_cast<Label*>(Find("cell_size_value"))) label->SetText(CellSizeText(size));
  // False when the slider itself sent the change, true for the plus and minus buttons, where the
  // slider has to follow.
  if (updateSlider) {
    if (auto* slider = dynamic_cast<Slider*>(Find("cell_size_slider"))) slider->SetValue(size);
  }
  if (VoxelProject* project = AnnotationToolSupport::CurrentProject(*this)) SetBothDirty(*project);
}

void BlockSelectorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& a = event.action;
  // Handled before the project check, because choosing a model needs no open project. The actions
  // below need a block selector and otherwise end in the "open a project" notice.
  if (a == "select_ml_model") {
    int index = 0;
    if (!BlockSelectorParseInt(event.argument, index) || index < 0 || index > 1) {
      Print(LOG_WARNING, "Block selector menu: \"%s\" names no model; ignored",
            event.argument.c_str());
      return;
    }
    m_modelIndex = index;
    return;
  }
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
  if (!selector) {
    BlockSelectorShow(core, kBlockSelectorNoProject, 2000);
    return;
  }
  const bool primary = GetOwner() && GetOwner()->GetIsPrimary();
  if (a == "select_all") {
    selector->SelectAll();
  } else if (a == "unselect_all") {
    selector->UnselectAll();
  } else if (a == "set_cell_size") {
    ChangeCellSize(std::isnan(event.x) ? kDefaultCellSize : event.x, false);
  } else if (a == "inc_cell_size" || a == "dec_cell_size") {
    // The stored value may still be NaN or outside the limits here. The min and max below bound
    // the step, and ChangeCellSize clamps once more.
    float size = ConfigManager::GetFloatVariable("vlFindCellSize");
    if (std::isnan(size)) size = kDefaultCellSize;
    ChangeCellSize(a == "inc_cell_size" ? std::min(size + 1.0f, kMaxCellSize)
                                        : std::max(size - 1.0f, kMinCellSize),
                   true);
  } else if (a == "use_3d") {
    ConfigManager::SetBoolVariable("use3DCellpose", event.value);
    // Marks only the other hand's menu; this hand's own flag is set to 0.
    selector->SetMenuDirtyFlags(primary ? 0 : 1, primary ? 1 : 0);
  } else if (a == "set_resolution_level") {
    // NaN would pass through the clamp below, and converting it to int is undefined.
    if (!std::isfinite(event.x)) {
      Print(LOG_WARNING, "Block selector menu: a level that is not a number; ignored");
      return;
    }
    // Keeps the value within what an int can hold, since converting a larger float is undefined.
    // The bound is far wider than the slider's range; it does not limit the level itself.
    const float clamped = std::clamp(event.x, -1.0e6f, 1.0e6f);
    // The fraction is dropped and the menu's count from 1 undone: 3.7 becomes 3, which is level 2.
    selector->SetLevel(static_cast<int>(clamped) - 1);
    SetBothDirty(*project);
    // Shows the level the selector reports after the call, not the one asked for, so the label
    // agrees with it if the two differ.
    if (auto* label = dynamic_cast<Label*>(Find("resolution_level_value")))
      label->SetText(std::to_string(selector->GetLevel() + 1));
  } else if (a == "show_size") {
    if (auto* logic = GetOwner() ? GetOwner()->FindComponent<BlockSelectorToolLogic>() : nullptr)
      logic->SetShowSize(event.value);
  } else if (a == "do_inference") {
    RequestInference();
  } else if (a == "select_inference_channel") {
    int channel = 0;
    if (!BlockSelectorParseInt(event.argument, channel) || channel < 0) {
      Print(LOG_WARNING, "Block selector menu: \"%s\" names no channel; ignored",
            event.argument.c_str());
      return;
    }
    // Not checked against the project's channel count here; RefreshMenu resets an index that is
    // too high to 0.
    m_inferenceChannel = channel;
  }
}

void BlockSelectorToolMenuHandler::RequestInference() {
  // A repeated press during the wait is ignored without a message, so one wait leads to one run.
  if (s_inferencePending) return;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VRSelector* vr = core ? core->GetVRSelector() : nullptr;
  const std::shared_ptr<SB::VR::IVR> backEnd = vr ? vr->GetVR() : nullptr;
  // The desktop back ends have no hardware; anything else is worn or a
  // stereo display the user has to leave first.
  const bool worn = backEnd && backEnd->GetHardwareType() != SB::VR::IVR::HW_NONE;
  // With no core, selector or back end nothing counts as worn, and the run starts at once.
  if (!worn) {
    RunInference();
    return;
  }
  BlockSelectorShow(core, kBlockSelectorDelayedStart, 5000);
  // Set before the task is queued, so a press that follows at once is already refused.
  s_inferencePending = true;
  // Counted from the request, however long the task waits for a worker.
  const auto start = BlockSelectorNow();
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [this, alive = m_alive, start](std::function<void()>& onDone) {
        while (BlockSelectorNow() < start + kDelayedStart) {
          std::chrono::milliseconds interval;
          {
            // The lock covers only the read. Sleeping with it held would block the setters and
            // every other reader of the clock.
            std::lock_guard<std::mutex> lock(BlockSelectorClockMutex());
            interval = BlockSelectorPollInterval();
          }
          std::this_thread::sleep_for(interval);
        }
        // Cleared outside the check of the handler's life, so a handler destroyed during the wait
        // cannot leave the flag set and block all later requests.
        s_inferencePending = false;
        onDone = [this, alive] {
          if (*alive) RunInference();
        };
      },
      "Delayed segmentation start"));
}

void BlockSelectorToolMenuHandler::RunInference() {
  // Looked up now rather than captured with the request: during a delayed start the project may
  // have been closed or changed.
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) return;
  if (m_modelIndex == 0)
    RunCellSegmentation(*project);
  else if (m_modelIndex == 1)
    RunOrganSegmentation(*project);
}

void BlockSelectorToolMenuHandler::RunCellSegmentation(VoxelProject& project) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!BlockSelectorCellModel()) {
    BlockSelectorShow(core, kBlockSelectorNoCellModel, 4000);
    return;
  }
  const std::shared_ptr<BlockSelector> selector = project.GetBlockSelector();
  // Unselecting single blocks leaves the selection shown: the run needs a
  // block that is still selected.
  if (!selector || !selector->GetShowSelection() || selector->GetSelectedNodeIds().empty()) {
    BlockSelectorShow(core, kBlockSelectorNoSelection, 2000);
    return;
  }
  // Comes after the checks, so a refused run leaves the VR state as it was.
  if (VRSelector* vr = core ? core->GetVRSelector() : nullptr) vr->TrySetState(0);

  // The model runs on the engine thread; a worker stays with the run until
  // that half is done.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Kept as an address to compare with the current project; it is used only once that comparison
  // shows the project is still the open one.
  VoxelProject* target = &project;
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [this, alive = m_alive, done, target, core](std::function<void()>&) {
        // The copies captured here include the alive and done flags, so the function can still run
        // after the worker has stopped waiting. It sets done even when it skips the result,
        // otherwise the worker would keep polling while the handler lives.
        TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([=] {
          // The project may have been closed meanwhile.
          if (*alive && core && core->GetCurrentProject() == target) ApplyCellposeResult(target);
          *done = true;
        }));
        // A handler gone meanwhile never runs its half: the worker is freed.
        while (!*done && *alive) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      },
      "Cell segmentation"));

  // The preview and region settings are applied here and not in ApplyCellposeResult, so they hold
  // even when the segmentation then fails.
  const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
  if (dvr) dvr->SetMaskPreviewEnabled(true);
  if (const std::shared_ptr<ROIManager> roi = project.GetROIManager()) {
    roi->SetIsRoiDrawn(true);
    roi->SetMaskEditMode(0);
    roi->SetEnableResizingForMaskOctree(true);
    roi->SetLocked(true);
  }
  if (const std::shared_ptr<DenseVoxelRenderer> still = project.GetDVR().lock())
    still->SetIsRoi(true);
}

void BlockSelectorToolMenuHandler::ApplyCellposeResult(VoxelProject* project) {
  if (!project) return;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  CellSegmentationResult result;
  RunCellposeInference(result, project, m_inferenceChannel, 0);
  // On failure the method stops before it touches the octree, the region box or the mask display.
  if (!result.succeeded) {
    Print(LOG_ERROR, "Cell segmentation failed: %s", result.message.c_str());
    BlockSelectorShow(core,
                      result.message.empty() ? "Cell segmentation failed." : result.message, 4000);
    return;
  }
  OctreeDriver* octree = project->GetOctree();
  // Only the success flag and the message are read from the result; the masks are taken up by
  // rereading the project's mask octree file, which must therefore follow the run.
  if (octree) octree->ReadMaskOctreeFile();

  const std::shared_ptr<BlockSelector> selector = project->GetBlockSelector();
  // Read after the run, so the region box follows the selection as it is now, not as it was when
  // the run was requested.
  const std::vector<uint64_t> ids =
      selector ? selector->GetSelectedNodeIds() : std::vector<uint64_t>();
  const std::shared_ptr<ROIManager> roi = project->GetROIManager();
  if (!ids.empty() && roi && project->GetTransformation()) {
    const int level = selector->GetLevel();
    // Any branching factor other than 4 is treated as 8.
    const int K = project->GetProjectFile().GetTreeK() == 4 ? 4 : 8;
    const auto [lo, hi] = project->GetTransformation()->GetBoundingBox();
    // Each level halves a block's side. At level 2 the factor is 0.25, so a volume from 0 to 512
    // in x has blocks 128 wide, and a block with x coordinate 3 gets a box from 384 to 512. Only
    // the first selected block sets the box, however many are selected.
    const float s = std::pow(0.5f, static_cast<float>(level));
    glm::vec3 extent = s * (hi - lo);
    // With a branching factor of 4 the blocks are not split in z, so the box spans the full
    // height.
    if (K == 4) extent.z = hi.z - lo.z;
    const glm::ivec3 cell =
        BlockSelector::GetNodeCoordinates(static_cast<int64_t>(ids.front()), K, level);
    const glm::vec3 roiMin = lo + glm::vec3(cell) * extent;
    roi->SetRoiBB(roiMin, roiMin + extent, true);
  }
  if (octree) {
    octree->SetResolutionMode(1);
    octree->UpdateFixedLevel(0, true);
    octree->ClearMaskNodes(false, false);
  }
  if (roi) roi->SetAreMenusDirty({true, true});
  // Sent last, after the masks have been reread and the region set, so listeners act on the new
  // state. Without an event manager the masks are loaded but this event is not sent.
  if (core && core->GetEventManager()) {
    SB::BasicEvents::GUIAction show;
    show.action = "show_mask_octree";
    show.value = true;
    show.x = -999.9f;
    show.active = false;
    core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(show, 1);
  }
}

void BlockSelectorToolMenuHandler::RunOrganSegmentation(VoxelProject& project) {
  // The flag belongs to this handler and is set only once the export call has succeeded, so a
  // start that failed earlier can be tried again.
  if (m_organSegmentationRunning) return;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  const ProjectIO::Project& file = project.GetProjectFile();
  // Copied by value, like the path below, because the project is closed before the worker uses
  // them.
  const glm::mat4 affine = file.GetNIfTIAffine();
  const glm::vec4 biasAndScale = file.GetDCMBiasAndScale();
  // The first column of a usable affine cannot be all zero, as the matrix would then be singular.
  // Such a matrix is taken to mean that the project lacks the metadata, and the run ends before
  // any folder is made.
  if (affine[0] == glm::vec4(0.0f)) {
    ErrorMessage("%s", kBlockSelectorNoMetadata);
    return;
  }
  const fs::path path = file.GetPathToVlgFile();
  const std::string runFolder = BlockSelectorMakeRunFolder();
  MaskOctreeRasterExtractor* extractor = core ? core->GetMaskOctreeExtractor() : nullptr;
  if (runFolder.empty() || !extractor) {
    Print(LOG_ERROR, "Organ segmentation of %s not started: %s", path.c_str(),
          runFolder.empty() ? "no private folder for its files could be made"
                            : "the exporter is missing");
    BlockSelectorShow(core, BlockSelectorWrapped(kBlockSelectorOrganFailed), 8000);
    return;
  }
  // The image the model reads goes into the run's own folder, so nothing
  // another run or user left there is taken for it.
  if (!extractor->ExportTiffFile(file, runFolder + "/", {m_inferenceChannel}, false)) {
    // No task has been queued yet, so the run's folder has to be removed here; the error code
    // keeps a failed removal from throwing.
    boost::system::error_code ec;
    fs::remove_all(runFolder, ec);
    BlockSelectorShow(core, BlockSelectorWrapped(kBlockSelectorOrganFailed), 8000);
    return;
  }
  m_organSegmentationRunning = true;
  // The long duration, about 16 minutes, keeps the notice up during the run;
  // FinishOrganSegmentation shows the outcome.
  BlockSelectorShow(core, BlockSelectorWrapped(kBlockSelectorOrganRunning), 1000000);
  // The core cannot be null here, since the extractor was obtained from it.
  if (MenuStateMachine* menus = core->GetMenuStateMachine()) menus->CloseProject();
  // The model's run opens the project's files itself: they must be closed.
  if (core->GetCurrentProject() == &project) core->SetProject(nullptr);

  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [this, alive = m_alive, path, affine, biasAndScale, runFolder,
       extractor](std::function<void()>& onDone) {
        // The export was queued first; the model reads only a whole image.
        extractor->WaitForJobs();
        bool success = false;
        if (!extractor->GetLastJobSucceeded()) {
          Print(LOG_ERROR, "Organ segmentation of %s stopped: the image export failed",
                path.c_str());
          boost::system::error_code ec;
          fs::remove_all(runFolder, ec);
        } else {
          CTScanOrganSegmenter segmenter;
          success = segmenter.CreateTotalSegmentatorMask(path, affine, biasAndScale, runFolder);
        }
        // Set after success and failure alike, so the running flag is cleared and the project
        // reopened in both cases. If the handler is gone, neither happens.
        onDone = [this, alive, success, path] {
          if (*alive) FinishOrganSegmentation(success, path);
        };
      },
      "Organ segmentation"));
}

void BlockSelectorToolMenuHandler::FinishOrganSegmentation(bool success,
                                                           const fs::path& projectPath) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  BlockSelectorShow(core, BlockSelectorWrapped(success ? kBlockSelectorOrganDone : kBlockSelectorOrganFailed),
                    8000);
  // Cleared before the early return below, so a missing event manager does not block later runs.
  m_organSegmentationRunning = false;
  if (!core || !core->GetEventManager()) return;
  SB::BasicEvents::GUIAction open;
  open.action = "dense_voxel_action";
  // The main menu opens library entries by name: the entry of the project's
  // file when the library lists it, else the file itself.
  open.argument = projectPath.string();
  if (VolumeLibrary* library = core->GetVolumeLibrary()) {
    // An empty name means the library does not list the file, and the path set above stays as the
    // argument.
    const VolumeLibrary::LibraryEntry entry = library->GetEntryFromPath(projectPath.string());
    if (!entry.name.empty()) open.argument = entry.name;
  }
  // Reopens the project that RunOrganSegmentation closed, whether or not masks were made.
  core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(open, 1);
}
