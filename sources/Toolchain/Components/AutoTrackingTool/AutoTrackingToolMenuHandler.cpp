// The auto-tracking tool's menu: channel, lambda, the tracking run and
// deleting every box or track.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/Voxels/AutoAnnotation/AutoTracker/AutoTracker.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingTool.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/ToolPrompt.h"

// Static, so the menus of both hands share it and a run requested from one blocks a request from
// the other. StartTracker sets it, and it is cleared after the immediate run or at the end of the
// delayed one.
std::atomic<bool> AutoTrackingToolMenuHandler::s_trackingPending{false};

namespace {

constexpr int kAutoTrackingValueStyle = 4;
// The tracker's run walks the boxes, but this build has no predictor to
// follow them from frame to frame: the user is told, not left waiting.
constexpr const char* kAutoTrackingNoPredictor =
    "Auto tracking is not available in this build: no tracking model is installed, so the boxes "
    "were not tracked.";
constexpr const char* kAutoTrackingDelayedStart =
    "Auto Tracking will begin shortly, turning VR off.\nPlease remove the VR headset.";

// Guards the clock and the poll interval, which the waiting task reads while a setter may be
// replacing them. As a function-local static it is created on first use.
std::mutex& AutoTrackingClockMutex() {
  static std::mutex mutex;
  return mutex;
}
// Returns a reference to the shared clock, so the caller has to hold AutoTrackingClockMutex for as
// long as it uses it.
AutoTrackingToolMenuHandler::Clock& AutoTrackingClock() {
  static AutoTrackingToolMenuHandler::Clock clock = [] { return std::chrono::steady_clock::now(); };
  return clock;
}
// Pause between two looks at the clock, 50 ms unless replaced. The same mutex applies.
std::chrono::milliseconds& AutoTrackingPollInterval() {
  static std::chrono::milliseconds interval{50};
  return interval;
}

// Accepts the text only if all of it is one integer in range: "3" passes, while "", " 3", "+3" and
// "3a" fail. On failure value may already have been written, as "3a" stores 3, so callers must
// test the result first.
bool AutoTrackingParseInt(const std::string& text, int& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  return !text.empty() && error == std::errc() && ptr == end;
}

// Two decimals, so 0.1 reads "0.10". The caller clamps lambda to 0..1, which fits the buffer
// easily.
std::string AutoTrackingLambdaText(float lambda) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(lambda));
  return text;
}

}  // namespace

AutoTrackingToolMenuHandler::~AutoTrackingToolMenuHandler() = default;

// An empty clock restores the steady clock. A wait in progress uses the new clock from its next
// look, but still compares it with a start time taken from the old one.
void AutoTrackingToolMenuHandler::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(AutoTrackingClockMutex());
  AutoTrackingClock() = clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); };
}

// A wait in progress picks the new interval up after its current sleep.
void AutoTrackingToolMenuHandler::SetClockPollInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(AutoTrackingClockMutex());
  AutoTrackingPollInterval() = interval;
}

// Callers put the result through dynamic_cast, so a null and a widget of another type are both
// simply skipped.
GUIWidget* AutoTrackingToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

GUIWidget* AutoTrackingToolMenuHandler::BuildMenu() {
  LoadMenuDocument("AutoTrackingToolMenu.xml");
  if (!m_menu) return nullptr;
  // Runs after loading because it fills widgets that must already exist.
  RefreshMenu();
  return m_menu;
}

void AutoTrackingToolMenuHandler::RefreshMenu() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  // At least one channel, so the radio has an item to show even without a project.
  const int channels = project ? std::max(project->GetChannelCount(), 1) : 1;
  // A channel the project does not have is never shown nor tracked.
  if (m_inferenceChannel < 0 || m_inferenceChannel >= channels) m_inferenceChannel = 0;
  if (auto* radio = dynamic_cast<RadioButton*>(Find("inference_channels_radio_button")))
    radio->SetItems(glm::ivec2(1, channels), m_inferenceChannel,
                    BlockSelectorToolMenuHandler::ChannelNames(channels), glm::vec4(-1.0f));
  float lambda = ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA");
  // NaN is caught first because std::clamp would pass it through unchanged. Other values are
  // limited for display, 1.7 becoming 1, and the stored setting is not rewritten here.
  lambda = std::isnan(lambda) ? 0.0f : std::clamp(lambda, 0.0f, 1.0f);
  if (auto* slider = dynamic_cast<Slider*>(Find("lambda_tta_slider"))) slider->SetValue(lambda);
  if (auto* label = dynamic_cast<Label*>(Find("lambda_tta_value"))) {
    label->SetText(AutoTrackingLambdaText(lambda));
    label->SetFontStyle(kAutoTrackingValueStyle);
  }
}

void AutoTrackingToolMenuHandler::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<AutoTracker> tracker = project ? project->GetAutoTracker() : nullptr;
  if (!tracker) return;
  // A copy of the flags, first for the primary hand and second for the secondary. Each menu clears
  // its own half and writes the pair back, so the other hand's pending refresh survives.
  std::pair<bool, bool> dirty = tracker->GetMenuRefreshFlags();
  const bool primary = GetOwner() && GetOwner()->GetIsPrimary();
  if (primary && dirty.first) {
    RefreshMenu();
    dirty.first = false;
    tracker->SetMenuRefreshFlags(dirty);
  } else if (!primary && dirty.second) {
    RefreshMenu();
    dirty.second = false;
    tracker->SetMenuRefreshFlags(dirty);
  }
  // Repeated on every update that finds a tracker, whether or not the menu was refreshed.
  tracker->RequestDraw(true);
}

// Without a tracker every action is dropped. That also proves project non-null for the code below.
void AutoTrackingToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<AutoTracker> tracker = project ? project->GetAutoTracker() : nullptr;
  if (!tracker) return;
  const std::string& a = event.action;
  if (a == "select_inference_channel") {
    int channel = 0;
    // Only the lower bound is checked here. A channel beyond the project's count is put back to 0
    // by the next RefreshMenu.
    if (!AutoTrackingParseInt(event.argument, channel) || channel < 0) {
      Print(LOG_WARNING, "Auto-tracking menu: \"%s\" names no channel; ignored",
            event.argument.c_str());
      return;
    }
    m_inferenceChannel = channel;
  } else if (a == "set_lambda_tta") {
    // Infinity or NaN from the event would otherwise end up in the saved settings, so 0.1 replaces
    // it.
    const float lambda = std::isfinite(event.x) ? event.x : 0.1f;
    // The setter saves the settings and runs the variable-changed callback.
    ConfigManager::SetFloatVariable("AutoTrackerLambdaTTA", lambda);
    // Marks both hands, so each menu shows the new value at its own next Update.
    tracker->SetMenuRefreshFlags({true, true});
  } else if (a == "start_tracker") {
    StartTracker();
  } else if (a == "delete_all_tracks" || a == "delete_all_boxes") {
    ToolPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
    // Without a prompt to confirm with, nothing is deleted.
    if (!prompt) return;
    // Copied into a bool because the callback runs later, when the event and its action string may
    // be gone.
    const bool tracks = a == "delete_all_tracks";
    if (tracks)
      prompt->SetTitleAndText("Are you sure you want to delete all tracking series?",
                              "Delete Tracks?");
    else
      prompt->SetTitleAndText("Are you sure you want to delete all Auto Track bounding boxes?",
                              "Delete Boxes?");
    prompt->SetOption1Text("Cancel");
    // Cancelling changes nothing, so the callback is empty.
    prompt->SetOption1Callback([] {});
    prompt->SetOption2Text("Delete");
    // The project of the question, while it is still the one open.
    std::weak_ptr<AutoTracker> weakTracker = tracker;
    std::weak_ptr<LineageTrackingManager> weakTracks = project->GetLineageTrackingManager();
    // Weak pointers keep an open question from prolonging the life of the tracker or the track
    // manager. If the object is gone by the time of the answer, the lock fails and nothing
    // happens.
    prompt->SetOption2Callback([tracks, weakTracker, weakTracks] {
      if (tracks) {
        if (const auto manager = weakTracks.lock()) manager->DeleteAllTracks();
      } else if (const auto boxes = weakTracker.lock()) {
        boxes->RemoveAllBoundingBoxes();
      }
    });
    prompt->Show();
  }
}

// Has two paths: without a virtual display the tracker runs at once inside this call, otherwise
// the user gets a notice and a task waits before the run.
void AutoTrackingToolMenuHandler::StartTracker() {
  // One run at a time: a second press while one waits or runs is ignored.
  if (s_trackingPending) return;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  VRSelector* vr = core ? core->GetVRSelector() : nullptr;
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  // A missing VR selector is treated as a desktop session.
  if (!vr || !vr->ShouldUseVirtualDisplay()) {
    s_trackingPending = true;
    if (const std::shared_ptr<AutoTracker> tracker = project ? project->GetAutoTracker() : nullptr)
      tracker->Track();
    s_trackingPending = false;
    if (HUD* hud = core ? core->GetHUD() : nullptr)
      hud->ShowMessage(kAutoTrackingNoPredictor, 5000, true);
    return;
  }
  // A non-null selector came from core, so core is valid on this path.
  if (HUD* hud = core->GetHUD()) hud->ShowMessage(kAutoTrackingDelayedStart, 5000, true);
  // Set before the task is queued, so a second press during the wait is already refused.
  s_trackingPending = true;
  // Captures nothing, so the task can take its own copy. The clock is called with the mutex held,
  // so an injected clock must not call SetClock or SetClockPollInterval, which would deadlock.
  const auto now = [] {
    std::lock_guard<std::mutex> lock(AutoTrackingClockMutex());
    return AutoTrackingClock()();
  };
  // Counted from the request, however long the task waits for a worker.
  const auto start = now();
  // The task captures core but not this handler, so the menu may be destroyed during the wait.
  TaskManager::GetInstance()->AddTaskToFront(new TaskManager::Task(
      [core, now, start](std::function<void()>& onDone) {
        // Polls instead of sleeping through the whole delay, so that an injected clock can end the
        // wait early. The run may start up to about one interval late.
        while (now() < start + kDelayedStart) {
          std::chrono::milliseconds interval;
          {
            // The inner scope releases the mutex before the sleep, otherwise the setters and the
            // other readers would be blocked for the whole interval.
            std::lock_guard<std::mutex> lock(AutoTrackingClockMutex());
            interval = AutoTrackingPollInterval();
          }
          std::this_thread::sleep_for(interval);
        }
        // The tracking itself is left to the completion callback, which is set only once the wait
        // is over.
        onDone = [core] {
          // The project open when the wait ends; none, nothing is tracked.
          VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
          if (const std::shared_ptr<AutoTracker> tracker =
                  current ? current->GetAutoTracker() : nullptr) {
            tracker->Track();
            if (HUD* hud = core->GetHUD()) hud->ShowMessage(kAutoTrackingNoPredictor, 5000, true);
          }
          // Outside the tracker test, so a project closed during the wait does not block later
          // starts.
          s_trackingPending = false;
        };
      },
      "Delayed tracking start"));
}
