// The key-frame tool's hand menu: building it, its actions (zoom, scrub,
// jumps, hold, delete, preview, export, the 360-degree rotations), the
// refresh of its controls every frame and the key frames drawn onto the
// timeline as markers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/WorldStateTrack.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBGUI/Timeline.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVR/IVR.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameTool.h"
#include "Toolchain/Tool.h"

namespace {

// Markers are named from these prefixes plus a time, such as "keyframe_event_1500", and
// RemoveTimelineMarker finds them by that text. A new sort of marker must carry one of the two, or
// it would stay on the timeline at the next rebuild. kRotationMarker is also the widget name
// looked up in the template document.
constexpr const char* kEventMarker = "keyframe_event";
constexpr const char* kRotationMarker = "keyframe_rotation";

glm::vec4 Colour(const char* name) { return GUILoader::GetInstance().GetColorVariable(name); }

// Replaces the alpha of a theme colour, so a translucent entry still gives a solid marker.
glm::vec4 Opaque(glm::vec4 colour) {
  colour.a = 1.0f;
  return colour;
}

std::shared_ptr<SB::MaterialInstance> SpriteInstance(const std::string& name, const char* vs,
                                                     const char* fs) {
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader(vs, fs);
  const std::shared_ptr<SB::Material> material =
      SB::MaterialManager::GetInstance().CreateMaterial(name, program);
  // Null when the material could not be created; the users of the instance test for that and leave
  // the material unset.
  return material ? material->CreateInstance(name) : nullptr;
}

// 1-based number of the key frame starting at `start`; 0 when none does.
int KeyFrameNumber(const std::map<int, int>& keys, int start) {
  // The map is ordered by start time, so counting entries gives the position on the timeline. With
  // keys at 0, 1500 and 4000, a start of 1500 is number 2.
  int number = 1;
  for (const auto& entry : keys) {
    if (entry.first == start) return number;
    ++number;
  }
  return 0;
}

// Through the widget's proxy setter, so that it finds its uniforms in the
// new material (the indices of the old one would write into wrong slots).
void SetWidgetMaterial(GUIWidget& widget, const std::shared_ptr<SB::MaterialInstance>& material) {
  // Refresh calls this on every frame, so an unchanged material returns before the proxy is copied
  // and set again.
  if (widget.GetRenderProxy().GetMaterial() == material) return;
  SB::RenderProxy proxy = widget.GetRenderProxy();
  proxy.SetMaterial(material);
  widget.SetRenderProxy(std::move(proxy));
}

// Keeps the active state and the colour in step. A control absent from the menu document arrives
// as null and is skipped.
void Activate(GUIWidget* widget, bool active, const char* on, const char* off) {
  if (!widget) return;
  widget->SetActive(active);
  widget->GetRenderProxy().SetColor(Colour(active ? on : off));
}

}  // namespace

KeyFrameToolMenuHandler::KeyFrameToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {
  // Loaded once per handler; AddRotationMarker clones the template for each span. If the document
  // or the named widget is absent, the template stays null and no spans are drawn.
  std::unique_ptr<GUIWidget> document(
      GUILoader::GetInstance().LoadDOC("RotationKeyframeTemplate.xml"));
  GUIWidget* found = document ? document->FindChild(kRotationMarker) : nullptr;
  if (found && found != document.get()) {
    // The template outlives its document: taken out before the rest goes.
    document->RemoveChild(found);
    // RemoveChild detaches the widget without destroying it, so the unique pointer becomes its
    // owner while the rest of the document is freed at the end of the constructor.
    m_rotationTemplate.reset(found);
  } else if (found) {
    // The root itself is the template, so the whole document is kept.
    m_rotationTemplate = std::move(document);
  }
}

KeyFrameToolMenuHandler::~KeyFrameToolMenuHandler() {
  m_rotationTemplate.reset();
  m_markerMaterial.reset();
}

KeyFrameManager* KeyFrameToolMenuHandler::Manager() const {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  return core ? core->GetKeyFrameManager() : nullptr;
}

// Null when there is no manager, no such track, or a track of another class. HasRotation and the
// map of key-frame times are used through this type.
std::shared_ptr<WorldStateTrack> KeyFrameToolMenuHandler::Track() const {
  const KeyFrameManager* manager = Manager();
  return manager ? std::dynamic_pointer_cast<WorldStateTrack>(
                       manager->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
                 : nullptr;
}

GUIWidget* KeyFrameToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

bool KeyFrameToolMenuHandler::IsPrimaryHand() const {
  return GetOwner() && GetOwner()->GetIsPrimary();
}

bool KeyFrameToolMenuHandler::OwnDirtyEntry() const {
  const KeyFrameManager* manager = Manager();
  if (!manager) return false;
  const std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
  // The first entry belongs to the primary hand, the second to the other.
  return IsPrimaryHand() ? dirty.first : dirty.second;
}

KeyFrameToolLogic* KeyFrameToolMenuHandler::GetLogic() const {
  return GetOwner() ? GetOwner()->FindComponent<KeyFrameToolLogic>() : nullptr;
}

// ---------------------------------------------------------------- building

GUIWidget* KeyFrameToolMenuHandler::BuildMenu() {
  LoadMenuDocument("KeyFrameToolMenu.xml");
  if (!m_menu) return nullptr;
  // The materials are created before the first Refresh and RebuildTimeline below, which put them
  // on the cursor and the markers.
  m_markerMaterial = SpriteInstance("timeline_event", "Sprite.vs", "Sprite.fs");
  m_cursorStatic = SpriteInstance("keyframe_cursor_static", "Sprite.vs", "Sprite.fs");
  m_cursorPulsing =
      SpriteInstance("keyframe_cursor_pulsing", "SpritePulsing.vs", "SpritePulsing.fs");
  // The smallest normal float: the offset follows the pointer without
  // snapping.
  if (auto* scroll = dynamic_cast<ScrollWindow*>(Find("keyframe_timeline_scrollwindow")))
    scroll->SetSnapInterval(std::numeric_limits<float>::min());
  Tool* tool = GetOwner();
  const std::shared_ptr<SB::VR::IController> controller = tool ? tool->GetController() : nullptr;
  // The zoom is stored per hand, so it needs a controller to tell which one. Without a controller
  // the menu is still returned, but with no stored zoom applied and no time callback.
  if (controller) {
    const bool right = controller->IsRightHand();
    SetTimelineZoom(ConfigManager::GetFloatVariable(right ? "timelineZoomR" : "timelineZoomL"),
                    right);
    Refresh();
    if (auto* timeline = dynamic_cast<Timeline*>(Find("keyframe_timeline"))) {
      // The press arrives during input handling; the time moves in the
      // frame's main-thread step, and not at all once this handler is gone
      // (a tool switch or a rebuild may come between).
      const std::weak_ptr<bool> alive = m_alive;
      // The callback holds a weak pointer beside this. A strong one would keep m_alive from
      // expiring with the handler, and the test in the task would then prove nothing.
      timeline->SetTimeCallback([this, alive](int32_t time) {
        TaskManager::GetInstance()->AddMainThreadTask(
            new std::function<void()>([this, alive, time] {
              if (alive.lock()) ScrubTo(time);
            }));
      });
    }
    // Forced, because a newly loaded timeline has no markers whatever the dirty entries say.
    if (const KeyFrameManager* manager = Manager()) RebuildTimeline(manager->GetTotalTime(), true);
  }
  return m_menu;
}

void KeyFrameToolMenuHandler::SetTimelineZoom(float zoom, bool right) {
  auto* slider = dynamic_cast<Slider*>(Find("keyframe_timeline_zoom_slider"));
  // A value from outside the slider (a stored setting, a script) is taken
  // within its range; one that is no number at all leaves the zoom alone.
  if (!std::isfinite(zoom)) {
    // std::clamp would not stop a NaN: its comparisons are all false, so the value would come back
    // unchanged and be saved in the settings.
    VLWARNING("Key-frame menu: the timeline zoom %g is not a number; ignored",
              static_cast<double>(zoom));
    return;
  }
  // std::clamp is undefined when the lower bound exceeds the upper one, hence the test of the
  // slider's range first.
  if (slider && slider->GetMin() <= slider->GetMax())
    zoom = std::clamp(zoom, slider->GetMin(), slider->GetMax());
  // The setter saves the settings and runs the variable-changed callback.
  ConfigManager::SetFloatVariable(right ? "timelineZoomR" : "timelineZoomL", zoom);
  // The slider gets the clamped value back, so it agrees with the saved setting and the timeline.
  if (slider) slider->SetValue(zoom);
  auto* timeline = dynamic_cast<Timeline*>(Find("keyframe_timeline"));
  if (timeline) timeline->SetZoom(zoom);
  // The scrolled length must grow with the zoom, or the end of the timeline could not be reached.
  // A base width of 400 at zoom 2.5 gives 1000.
  if (auto* scroll = dynamic_cast<ScrollWindow*>(Find("keyframe_timeline_scrollwindow")))
    scroll->SetScrollingLength(zoom * (timeline ? timeline->GetBaseWidth() : 0.0f));
}

void KeyFrameToolMenuHandler::ScrubTo(int time) {
  KeyFrameManager* manager = Manager();
  const std::shared_ptr<WorldStateTrack> track = Track();
  if (!manager || !track) return;
  // Cuts the time down to a whole tenth of a second: 1234 becomes 1200, matching the 100 ms steps
  // of the radial menu.
  int t = time - time % 100;
  const std::map<int, int> keys = track->GetKeyFrameTimes();
  // The start of the last key frame, without its hold. With the last one at 5000 the time can
  // reach 105000; on an empty track it can reach 100000.
  const int last = keys.empty() ? 0 : keys.rbegin()->first;
  t = std::min(t, last + kScrubReach);
  const KeyFrameToolLogic* logic = GetLogic();
  // In move mode the key frame is dragged along with the scrubbed time instead of being left
  // behind.
  if (logic && logic->GetMoveKeyFrame())
    manager->SetTimeAndMoveKeyFrame(KeyFrameManager::kWorldStateTrack, t);
  else
    manager->SetTime(t, false);
  Refresh();
}

// ---------------------------------------------------------------- actions

void KeyFrameToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  Tool* tool = GetOwner();
  if (!tool || !tool->GetController()) return;
  KeyFrameManager* manager = Manager();
  const std::shared_ptr<WorldStateTrack> track = Track();
  // The actions below, and Capture and Rotate, use the manager without testing it again and depend
  // on this check.
  if (!manager || !track) return;
  const std::string& name = action.action;
  if (name == "keyframe_timeline_zoom") {
    // The hand that holds the tool picks the setting, so each hand keeps its own zoom.
    SetTimelineZoom(action.x, tool->GetController()->IsRightHand());
  } else if (name == "keyframe_hold") {
    float seconds = action.x;
    auto* slider = dynamic_cast<Slider*>(Find("keyframe_hold_slider"));
    // Must come before the conversion to int further down, which is undefined for a NaN or an
    // infinity.
    if (!std::isfinite(seconds)) return;
    if (slider && slider->GetMin() <= slider->GetMax())
      seconds = std::clamp(seconds, slider->GetMin(), slider->GetMax());
    // Still needed when there is no slider to supply a lower bound.
    seconds = std::max(seconds, 0.0f);
    if (slider) slider->SetValue(seconds);
    const glm::ivec2 key = manager->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
    // A pair of -1 and -1 means that no key frame covers the current time, so there is no hold to
    // change. The slider was set above all the same, and the next Refresh puts it back to 0.
    if (key.x == -1 && key.y == -1) return;
    // Goes to the start of the key frame first. With a start of 1000, a hold of 800 and the time
    // at 1600, cutting the hold to 300 would otherwise leave the time past the key frame's end.
    manager->SetTime(key.x, false);
    // Whole milliseconds of the value the slider shows (a float slider
    // gives 0.7 as 0.69999999), then whole 100 ms.
    const int ms = static_cast<int>(std::floor(static_cast<double>(seconds) * 1000.0 + 1.0e-3));
    // Old and new start are the same, so only the hold changes. The integer division drops the
    // rest below 100 ms, turning 760 into 700.
    track->MoveKeyFrame(key.x, key.x, ms / 100 * 100);
    manager->SetAreMenusDirty(true, true);
  } else if (name == "keyframe_pause_play") {
    if (track->GetKeyFrameCount() == 0) return;
    // With move mode left on, the logic's Update would pass the advancing time to
    // SetTimeAndMoveKeyFrame on each frame and drag a key frame through the preview.
    if (KeyFrameToolLogic* logic = GetLogic()) logic->SetMoveKeyFrame(false);
    manager->SetPlayKeyFrameSequence(!manager->GetPlayKeyFrameSequence());
    manager->SetAreMenusDirty(true, true);
  } else if (name == "jump_next" || name == "jump_previous") {
    manager->JumpTimeToKeyFrame(KeyFrameManager::kWorldStateTrack, name == "jump_next");
    Refresh();
  } else if (name == "move_keyframe") {
    if (KeyFrameToolLogic* logic = GetLogic()) logic->SetMoveKeyFrame(action.value);
    // The checkbox is only redrawn inside RebuildTimeline, so the change has to be announced
    // through the dirty entries.
    manager->SetAreMenusDirty(true, true);
  } else if (name == "delete_keyframe") {
    ShowDeletePrompt();
  } else if (name == "delete_all_keyframes") {
    // ShowDeleteAllPrompt uses the core without testing it, so this check has to stay in front of
    // it.
    if (tool->GetCore() && tool->GetCore()->GetProject()) ShowDeleteAllPrompt();
  } else if (name == "360") {
    Rotate(action);
  } else if (name == "keyframe_capture") {
    // An empty track has nothing to export.
    if (track->GetKeyFrameCount() == 0) return;
    Capture();
  } else if (name == "use_controller") {
    // Needs no dirty entry, because Refresh reads this setting for the checkbox on every pass.
    ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", action.value);
  }
}

void KeyFrameToolMenuHandler::Capture() {
  KeyFrameManager* manager = Manager();
  Core* core = GetOwner()->GetCore();
  // The same button starts an export and cancels a running one.
  if (!manager->GetIsCapturing()) {
    manager->RecordMP4();
  } else {
    // The capture's receiver is detached before the capturing flag is dropped and the progress bar
    // closed.
    if (CaptureManager* capture = core->GetCaptureManager()) capture->SetReciever(nullptr);
    manager->SetIsCapturing(false);
    if (RoomManager* room = core->GetRoom())
      if (room->HasProgressBar()) room->CloseProgressBar();
  }
  // The button's text, "Export video" or "Cancel export", is set during a rebuild, so both menus
  // need one.
  manager->SetAreMenusDirty(true, true);
}

void KeyFrameToolMenuHandler::Rotate(const SB::BasicEvents::GUIAction& action) {
  KeyFrameManager* manager = Manager();
  Core* core = GetOwner()->GetCore();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  const std::string& axis = action.argument;
  // Reading the sign below starts at position 2, and std::string::compare throws when that lies
  // beyond the end. An empty argument is let through because it has a meaning of its own, and
  // switching off needs no axis.
  if (action.value && !axis.empty() && axis.size() < 5) {
    // Only the "x_pos" form names an axis and a sign.
    VLWARNING("Key-frame menu: \"%s\" names no rotation axis; ignored", axis.c_str());
    return;
  }
  if (client) {
    if (!action.value) {
      // Switching off clears the count and the direction, so the key frame added below carries no
      // rotation.
      client->UpdateRotationCount(0);
      client->UpdateRotationDirection(glm::vec3(0.0f));
    } else if (axis.empty()) {
      client->UpdateRotationCount(1);
      // No axis was named, so the rotation is switched on with the direction the manager already
      // holds.
      client->UpdateRotationDirection(manager->GetRotationDirection());
    } else {
      client->UpdateRotationCount(1);
      // Characters 2 to 4 hold the sign and character 0 the axis: "y_pos" gives (0, 1, 0) and
      // "z_neg" gives (0, 0, -1). Text other than "pos" counts as negative.
      const float sign = axis.compare(2, 3, "pos") == 0 ? 1.0f : -1.0f;
      if (axis[0] == 'x')
        client->UpdateRotationDirection(glm::vec3(sign, 0.0f, 0.0f));
      else if (axis[0] == 'y')
        client->UpdateRotationDirection(glm::vec3(0.0f, sign, 0.0f));
      else if (axis[0] == 'z')
        client->UpdateRotationDirection(glm::vec3(0.0f, 0.0f, sign));
    }
  }
  // The key frame at the time takes the rotation now shared and keeps its
  // camera.
  if (const std::shared_ptr<ITrack> track =
          manager->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
    track->AddKeyFrame(manager->GetTime(), 0, false);
  manager->SetAreMenusDirty(true, true);
  // Shows the new direction in the row at once instead of waiting for the next frame.
  Refresh();
}

void KeyFrameToolMenuHandler::ShowDeletePrompt() {
  MenuStateMachine* menus =
      GetOwner()->GetCore() ? GetOwner()->GetCore()->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  // The prompt is answered later, when a tool switch may already have destroyed this handler, so
  // its option tests this pointer before it touches any member.
  const std::weak_ptr<bool> alive = m_alive;
  menus->ShowPrompt(
      "The selected frame will be permanently deleted.", "Delete selected key frame?", "Cancel",
      "Delete", "", [] {},
      [this, alive] {
        if (!alive.lock()) return;
        // Fetched again when the option runs, not carried over from the time the prompt was
        // opened.
        KeyFrameManager* manager = Manager();
        if (!manager) return;
        manager->DeleteCurrentKeyFrame(KeyFrameManager::kWorldStateTrack);
        // Passing false jumps backwards, as for "jump_previous", so the time leaves the place that
        // was just emptied.
        manager->JumpTimeToKeyFrame(KeyFrameManager::kWorldStateTrack, false);
        manager->SetAreMenusDirty(true, true);
        Refresh();
      },
      nullptr, nullptr);
}

void KeyFrameToolMenuHandler::ShowDeleteAllPrompt() {
  // The core is used unchecked here; OnEvent opens this prompt only after testing it.
  MenuStateMachine* menus = GetOwner()->GetCore()->GetMenuStateMachine();
  if (!menus) return;
  const std::weak_ptr<bool> alive = m_alive;
  menus->ShowPrompt(
      "All frames will be permanently deleted.", "Delete all key frames?", "Cancel", "Delete", "",
      [] {},
      [this, alive] {
        if (!alive.lock()) return;
        KeyFrameManager* manager = Manager();
        if (!manager) return;
        manager->DeleteAllKeyFrames();
        // Forced, so that the old markers go at once even though no dirty entry was set.
        RebuildTimeline(manager->GetTotalTime(), true);
        Refresh();
      },
      nullptr, nullptr);
}

// ---------------------------------------------------------------- refresh

void KeyFrameToolMenuHandler::Update(float) {
  if (m_menu) Refresh();
}

// Runs on each frame and also straight after several actions, so it has to be cheap when nothing
// changed and may be called at any time. Without a menu, a manager or a track it does nothing.
void KeyFrameToolMenuHandler::Refresh() {
  KeyFrameManager* manager = Manager();
  const std::shared_ptr<WorldStateTrack> track = Track();
  if (!m_menu || !manager || !track) return;
  const int time = manager->GetTime();
  const int last = manager->GetLastTime();
  // A changed time forces a rebuild because the highlighted marker depends on it. This call also
  // sets the timeline's duration, which the cursor position below divides by, so it has to come
  // first.
  RebuildTimeline(manager->GetTotalTime(), OwnDirtyEntry() || time != last);

  auto* timeline = dynamic_cast<Timeline*>(Find("keyframe_timeline"));
  GUIWidget* cursor = Find("keyframe_timeline_cursor");
  // The test for a positive duration prevents a division by zero on an empty timeline. A time of
  // 1500 in a duration of 6000 puts the cursor at 25 percent.
  if (cursor && timeline && timeline->GetDuration() > 0)
    cursor->SetLayoutConstraint(
        AnchorTerm::LEFT, AnchorTerm::REL,
        static_cast<float>(static_cast<double>(time) / timeline->GetDuration() * 100.0));

  const std::pair<int, int> key = track->GetKeyFrameTime(time);
  // The pair is start and hold; -1 in both means that no key frame covers the time.
  const bool onKey = !(key.first == -1 && key.second == -1);
  const std::map<int, int> keys = track->GetKeyFrameTimes();
  const bool any = !keys.empty();

  // Delete, move and hold act on the key frame at the current time and need one there. Jumping,
  // deleting all, previewing and exporting only need the track to hold some key frame.
  Activate(Find("delete_keyframe_button"), onKey, "AccentDark", "InactiveButton");
  Activate(Find("move_keyframe_checkbox"), onKey, "AccentSolid", "InactiveLightGray");
  Activate(Find("prev_keyframe_button"), any, "Button", "InactiveButton");
  Activate(Find("next_keyframe_button"), any, "Button", "InactiveButton");
  Activate(Find("keyframe_hold_slider"), onKey, "AccentDark", "InactiveLightGray");
  Activate(Find("delete_all_keyframes_button"), any, "AccentDark", "InactiveButton");
  Activate(Find("pause_play_button"), any, "AccentDark", "InactiveButton");
  Activate(Find("export_button"), any, "AccentDark", "InactiveButton");

  if (auto* box = dynamic_cast<Button*>(Find("place_with_controller_checkbox")))
    box->SetChecked(ConfigManager::GetBoolVariable("placeFramesWithControllerTransform"));

  // The first key frame has nothing before it to rotate from, so it gets no rotation row, just as
  // RebuildTimeline draws no span leading to it.
  const bool rotation = onKey && any && key.first != keys.begin()->first;
  auto* slider = dynamic_cast<Slider*>(Find("keyframe_hold_slider"));
  auto* label = dynamic_cast<Label*>(Find("current_keyframe_label"));
  if (!onKey) {
    if (slider) slider->SetValue(0.0f);
    // The text is compared first, so that the layout is not marked dirty again on every frame.
    if (label && label->GetText() != "<b>No Frame</b>") {
      label->SetText("<b>No Frame</b>");
      label->MarkLayoutDirty();
    }
  }

  GUIWidget* row = Find("360_buttons_root");
  // Done outside the test for the row, so the handle follows the state even when the menu has no
  // row.
  manager->SetShowRotationHandle(rotation);
  if (row) {
    row->SetActive(rotation);
    const glm::vec4 colour = Colour(onKey ? "Button" : "InactiveButton");
    // A base colour for the whole row; when the rotation row applies, the last block of this
    // method paints over it to show the chosen direction.
    row->ForEachChild([&colour](GUIWidget* child) { child->GetRenderProxy().SetColor(colour); });
  }

  if (onKey) {
    // The hold is stored in milliseconds and shown in seconds, so 700 appears as 0.7.
    if (slider) slider->SetValue(static_cast<float>(key.second) * 0.001f);
    // The cursor is still on a key frame and uses the pulsing material between them.
    if (cursor && m_cursorStatic) SetWidgetMaterial(*cursor, m_cursorStatic);
    const std::string text = "<b>Frame " + std::to_string(KeyFrameNumber(keys, key.first)) + "</b>";
    if (label && label->GetText() != text) {
      label->SetText(text);
      label->MarkLayoutDirty();
    }
  } else if (cursor && m_cursorPulsing) {
    SetWidgetMaterial(*cursor, m_cursorPulsing);
  }

  if (rotation && row) {
    Core* core = GetOwner()->GetCore();
    const StateSync::WorldState* state = core ? core->GetWorldState() : nullptr;
    const glm::vec3 d =
        state ? state->GetRecordValue<glm::vec3>(StateSync::RecordOffset::RotationDirection)
              : glm::vec3(0.0f);
    // Exact float comparison works here because Rotate writes exactly 0, 1 or -1. A slanted
    // direction such as (0.6, 0.8, 0) matches none of the axes and selects the child named
    // "custom".
    const char* current = d == glm::vec3(1, 0, 0)    ? "x_pos"
                          : d == glm::vec3(-1, 0, 0) ? "x_neg"
                          : d == glm::vec3(0, 1, 0)  ? "y_pos"
                          : d == glm::vec3(0, -1, 0) ? "y_neg"
                          : d == glm::vec3(0, 0, 1)  ? "z_pos"
                          : d == glm::vec3(0, 0, -1) ? "z_neg"
                          : d == glm::vec3(0.0f)     ? ""
                                                     : "custom";
    const glm::vec4 chosen = Colour("AccentDarker"), other = Colour("Button");
    row->ForEachChild([&](GUIWidget* child) {
      child->GetRenderProxy().SetColor(child->GetName() == current ? chosen : other);
    });
  }
}

void KeyFrameToolMenuHandler::RebuildTimeline(int total, bool force) {
  KeyFrameManager* manager = Manager();
  const std::shared_ptr<WorldStateTrack> track = Track();
  auto* timeline = dynamic_cast<Timeline*>(Find("keyframe_timeline"));
  if (!manager || !track || !timeline) return;
  const bool own = OwnDirtyEntry();
  // A rebuild happens when the timeline has redrawn its ticks, when this hand's dirty entry is set
  // or when the caller insists. Otherwise only the duration at the end is updated.
  if (timeline->GetTicksRebuilt() || own || force) {
    ++m_rebuilds;
    // The old markers go first, or each rebuild would lay another set over them.
    timeline->ForEachChild([this](GUIWidget* child) { RemoveTimelineMarker(child); });
    const std::map<int, int> keys = track->GetKeyFrameTimes();
    // Spans first, so that the bars are drawn over them.
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (it == keys.begin()) continue;
      const auto previous = std::prev(it);
      // A span runs from the end of the previous key frame's hold to the start of this one. With a
      // key at 0 held for 500 and the next at 2000, it covers 500 to 2000.
      if (track->HasRotation(it->first))
        AddRotationMarker(timeline, previous->first + previous->second, it->first);
    }
    // With no key frame at the current time this is -1 and -1, which matches no entry in the loop
    // below, so nothing is highlighted.
    const std::pair<int, int> current = track->GetKeyFrameTime(manager->GetTime());
    int number = 1;
    for (const auto& [start, hold] : keys) {
      AddKeyFrameMarker(timeline, start, hold, start == current.first && hold == current.second,
                        number);
      ++number;
    }
    // The cursor stays over the markers.
    if (GUIWidget* cursor = timeline->FindChild("keyframe_timeline_cursor"))
      if (timeline->RemoveChild(cursor)) timeline->AddChild(cursor);
    // Only this hand's entry is cleared. The other hand has a timeline of its own and must still
    // see its entry to redraw it.
    const std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    if (IsPrimaryHand())
      manager->SetAreMenusDirty(false, dirty.second);
    else
      manager->SetAreMenusDirty(dirty.first, false);
    // Left set, this flag would cause a rebuild on every frame.
    timeline->SetTicksRebuilt(false);
    const KeyFrameToolLogic* logic = GetLogic();
    // This checkbox and the two labels below are updated only during a rebuild, so code that
    // changes move mode, capturing or previewing has to mark the menus dirty.
    if (auto* box = dynamic_cast<Button*>(Find("move_keyframe_checkbox")))
      box->SetChecked(logic && logic->GetMoveKeyFrame());
    if (auto* label = dynamic_cast<Label*>(Find("capture_button_label")))
      label->SetText(manager->GetIsCapturing() ? "Cancel export" : "Export video");
    if (auto* label = dynamic_cast<Label*>(Find("pause_play_button_label")))
      label->SetText(manager->GetPlayKeyFrameSequence() ? "Pause key frames"
                                                        : "Preview key frames");
  }
  timeline->SetDuration(total);
}

void KeyFrameToolMenuHandler::AddKeyFrameMarker(GUIWidget* timeline, int start, int hold,
                                                bool current, int number) {
  const KeyFrameManager* manager = Manager();
  if (!timeline || !manager) return;
  // At least 1, because the total is a divisor below and can be 0 for a lone key frame at time 0.
  const float total = static_cast<float>(std::max(1, manager->GetTotalTime()));
  char name[64];
  // The start time is a key of the track's map, so it makes the name unique. The prefix has 15
  // characters and an int at most 11, which fits the buffer.
  std::snprintf(name, sizeof name, "keyframe_event_%d", start);
  const std::string bar = name;

  // Each marker gets its own instance of the shared material: the sprite
  // colour lives in the instance.
  const std::shared_ptr<SB::Material> material =
      m_markerMaterial ? m_markerMaterial->GetMaterial() : nullptr;
  // Built at the first marker and then shared by all bars and highlights; their size and place
  // come from the layout constraints, not from the vertices.
  if (!m_markerQuad) {
    auto quad = std::make_shared<SB::QuadShape>();
    SB::Shape::Rebuild(*quad, glm::vec2(0.0f), glm::vec2(1.0f));
    m_markerQuad = quad;
  }
  const std::shared_ptr<SB::Shape>& quad = m_markerQuad;
  SB::RenderProxy proxy;
  proxy.SetMesh(quad);
  if (material) proxy.SetMaterial(material->CreateInstance(bar));
  // Odd and even numbers take different colours, so neighbouring bars can be told apart.
  proxy.SetColor(Opaque(Colour(number % 2 == 1 ? "AccentSolid" : "AccentBrightSolid")));

  // Positions are percentages of the total time: a start of 1500 in 6000 gives 25, and a hold of
  // 600 gives a width of 10.
  const float left = static_cast<float>(start) / total * 100.0f;
  auto* widget = new GUIWidget();
  // A key frame without a hold would have no width at all, so it gets a fixed 5 points, whatever
  // the zoom.
  if (hold > 0)
    widget->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::REL,
                                static_cast<float>(hold) / total * 100.0f);
  else
    widget->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::PT, 5.0f);
  // 40 percent high and 30 from the top, which centres the bar on the timeline.
  widget->AddLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::REL, 40.0f);
  widget->AddLayoutConstraint(AnchorTerm::TOP, AnchorTerm::REL, 30.0f);
  widget->AddLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::REL, left);
  widget->SetRenderProxy(proxy);
  // The name carries the event prefix by which RemoveTimelineMarker will recognise the bar.
  widget->SetNameAndActor(bar, nullptr);

  auto* label = new Label();
  label->SetText(" F" + std::to_string(number) + " ");
  // A negative index for the style falls back to style 0.
  label->SetFontStyle(std::max(0, TextEngine::GetInstance().GetFontStyleIndex("Minimum")));
  label->MarkLayoutDirty();
  label->SetAlignment(Label::BOTTOM);
  label->AddLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::PT, -10.0f);
  label->AddLayoutConstraint(AnchorTerm::BOTTOM, AnchorTerm::REL, -45.0f);
  label->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::ABS, 0.0f);
  label->AddLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.0f);
  label->SetNameAndActor(bar + "_label", nullptr);
  widget->AddChild(label);

  // The highlight reaches a little beyond the bar on each side: 0.5 percent wider and moved 0.25
  // to the left, 4 percent higher and starting 2 above it. A bar at 25 with width 10 gets a
  // highlight at 24.75 with width 10.5.
  if (current) {
    auto* background = new GUIWidget();
    if (hold > 0)
      background->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::REL,
                                      static_cast<float>(hold) / total * 100.0f + 0.5f);
    else
      background->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::PT, 10.0f);
    background->AddLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::REL, 44.0f);
    background->AddLayoutConstraint(AnchorTerm::TOP, AnchorTerm::REL, 28.0f);
    background->AddLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::REL, left - 0.25f);
    SB::RenderProxy back;
    back.SetMesh(quad);
    if (material) back.SetMaterial(material->CreateInstance(bar + "_background"));
    back.SetColor(Opaque(Colour("ContrastAccent")));
    background->SetRenderProxy(back);
    background->SetNameAndActor(bar + "_background", nullptr);
    // Added before the bar, so that the bar is drawn over it and only the rim shows.
    timeline->AddChild(background);
  }
  timeline->AddChild(widget);
}

void KeyFrameToolMenuHandler::AddRotationMarker(GUIWidget* timeline, int from, int to) {
  const KeyFrameManager* manager = Manager();
  if (!timeline || !manager || !m_rotationTemplate) return;
  const float total = static_cast<float>(std::max(1, manager->GetTotalTime()));
  // The clone goes to the timeline and is deleted with the other markers, while the template stays
  // with the handler for the next rebuild.
  GUIWidget* span = m_rotationTemplate->Clone();
  // The rotation prefix is kept in front of the start time, so that the span is found again when
  // the markers are cleared.
  span->SetName(kRotationMarker + std::string("_") + std::to_string(from));
  span->GetRenderProxy().SetColor(Opaque(Colour("ContrastAccent")));
  span->SetLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::REL,
                            static_cast<float>(from) / total * 100.0f);
  // The width is the share of the total time between both ends: from 500 to 2000 in 6000 gives 25
  // percent.
  span->SetLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::REL,
                            static_cast<float>(to - from) * 100.0f / total);
  timeline->AddChild(span);
}

void KeyFrameToolMenuHandler::RemoveTimelineMarker(GUIWidget* widget) {
  auto* timeline = dynamic_cast<Timeline*>(Find("keyframe_timeline"));
  if (!timeline || !widget) return;
  const std::string& name = widget->GetName();
  // Matching part of the name also catches the highlights, such as
  // "keyframe_event_1500_background". The cursor, "keyframe_timeline_cursor", contains neither
  // prefix and stays.
  if (name.find(kEventMarker) == std::string::npos &&
      name.find(kRotationMarker) == std::string::npos)
    return;
  // Deleted only once the timeline has let go of it, so the timeline never keeps a pointer to a
  // destroyed child. The name above refers into the widget and must not be read after this.
  if (timeline->RemoveChild(widget)) delete widget;
}
