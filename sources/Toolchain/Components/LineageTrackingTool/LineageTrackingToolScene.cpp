// The lineage tracking tool's scene and menu. The scene holds the frame
// skip and the colour, steps frames with a touchpad dial of eight steps,
// writes the state on the controller's 150 x 75 screen and draws the pointer
// marker; the menu sets the frame skip, the colour and four switches, each
// hand's menu refreshing the other's through the manager's menus-dirty pair.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingTool.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

namespace {

// Takes the variant with a leading number. The call picks between the two overloads by argument
// count: this one needs a format with %lld and then two %d, the other one just two %d. The
// arguments reach snprintf unchecked, so a format that doesn't match is undefined behaviour. Text
// beyond 255 characters is cut off, still terminated.
std::string LineageSceneFormat(const char* format, long long first, int frame, int skip) {
  char text[256];
  std::snprintf(text, sizeof text, format, first, frame, skip);
  return text;
}

std::string LineageSceneFormat(const char* format, int frame, int skip) {
  char text[256];
  std::snprintf(text, sizeof text, format, frame, skip);
  return text;
}

// The whole text as a decimal integer; false for anything else.
bool LineageMenuParseInt(const std::string& text, int& value) {
  // from_chars skips no leading spaces and takes no plus sign. For "12a" it stops at the "a", so
  // ptr != end gives false although value already holds 12; callers may use value only after true.
  // A number too large for int is reported through error.
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  return !text.empty() && error == std::errc() && ptr == end;
}

}  // namespace

// ---------------------------------------------------------------- scene

LineageTrackingToolScene::LineageTrackingToolScene(Tool* owner) : ToolScene(owner) {}

// Defined in this source file, where SB::FBO is a complete type, as deleting the owned
// m_screenTarget requires.
LineageTrackingToolScene::~LineageTrackingToolScene() = default;

// May be null; ScreenText and Draw then fall back to LTS_SELECT.
LineageTrackingToolLogic* LineageTrackingToolScene::Logic() const {
  return GetLineageTrackingToolLogic(*this);
}

void LineageTrackingToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_dial = TouchpadDial();
  m_dial.itemCount = kDialSteps;
  m_dial.wrap = true;
  m_dial.inertia = false;
  m_dial.velocity = 0.0f;
  // The callback captures this, so it must not be run after the scene is gone. The owner is looked
  // up on each call because it can be null.
  m_dial.onIndexChanged = [this] {
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
  // Starting level with the dial keeps the first Update from seeing a change and stepping a frame
  // nobody asked for.
  m_lastDialItem = m_dial.currentIndex;
  m_frameSkip = 1;
  m_colorIndex = 0;
  m_screenTarget = std::make_unique<SB::FBO>();
  m_screenTarget->Init(kScreenWidth, kScreenHeight, false, true, false, false);
  m_screenShader =
      SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.vs", "TabletScreenShader.fs");
}

// The display node is looked up again on each load, so it belongs to the model now in use. It
// stays null when there is no model, and Draw hands it on as it is.
void LineageTrackingToolScene::LoadModel(bool primary) {
  ToolScene::LoadModel(primary);
  const std::shared_ptr<SB::SceneNode> root = GetModel();
  m_displayNode = root ? root->Find("display") : nullptr;
  // The screen is drawn in a pass of its own, never with the model.
  if (m_displayNode) m_displayNode->SetVisible(false);
}

bool LineageTrackingToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                             uint32_t button) {
  return TouchpadDialTouch(m_dial, controller, button);
}

bool LineageTrackingToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                               uint32_t button) {
  return TouchpadDialUntouch(m_dial, button);
}

// Moves the project by one dial step: m_frameSkip frames forward or back from the current frame,
// with pending octree mask work dealt with first.
void LineageTrackingToolScene::StepFrame(VoxelProject& project, bool forward) {
  // Mask edits of the frame being left are kept before another frame shows.
  if (OctreeDriver* octree = project.GetOctree()) {
    // Both calls must come before either LoadFrame below, since they concern the frame still
    // loaded.
    octree->ClearOutdatedMaskRasters();
    octree->SaveUpdatedMaskBlocks(true);
  }
  // Frame ids count from 0, so with 10 frames the last id is 9. If the current id is 12, frame 9
  // is loaded and the dial step is used up by that correction, without the skip being applied. A
  // count of 0 bypasses this branch.
  const int frame = project.GetCurrentFrameId();
  const int count = project.GetFrameCount();
  if (count > 0 && frame >= count) {
    // The series became shorter (a reload) while its last frames showed.
    project.LoadFrame(count - 1, true);
    return;
  }
  // A target outside the series is refused by the project: the frame stays.
  project.LoadFrame(forward ? frame + m_frameSkip : frame - m_frameSkip, true);
}

// Advances the dial, turns a change of its index into at most one frame step, then redraws the
// screen, so the text already shows the frame just loaded. Without a project nothing runs, and the
// dial and m_lastDialItem both keep their values.
void LineageTrackingToolScene::Update(float dt) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project) return;
  Tool* tool = GetOwner();
  UpdateTouchpadDial(m_dial, tool ? tool->GetController() : nullptr, dt);
  const int c = m_lastDialItem;
  const int d = m_dial.currentIndex;
  // Stored before any stepping, so each change of index is acted on once.
  m_lastDialItem = d;
  const int last = kDialSteps - 1;
  // Turning the dial to lower steps goes forward in time; the wrap between
  // the ends is one step, and a jump over several steps is one frame step.
  bool forward = false, back = false;
  // The two wrap cases have to be tested before the plain comparisons. With eight steps, 0 to 7 is
  // forward, but d > c alone would read it as back; 7 to 0 is the mirror case.
  if (c == 0 && d == last)
    forward = true;
  else if (c == last && d == 0)
    back = true;
  else if (d < c)
    forward = true;
  else if (d > c)
    back = true;
  // With a frame skip of 3 at frame 10, turning from step 5 to step 2 asks for frame 13, not 19.
  if (forward || back) StepFrame(*project, forward);
  DrawScreen();
}

// Builds the controller text from the current project, logic state and scene settings. Everything
// is read anew on each call, so no cached text needs to be invalidated.
std::string LineageTrackingToolScene::ScreenText() const {
  const VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const LineageTrackingToolLogic* logic = Logic();
  const std::shared_ptr<LineageTrackingManager> manager =
      project ? project->GetLineageTrackingManager() : nullptr;
  // Shown counting from 1: frame id 0 reads as 1, and 0 appears only when there is no project.
  const int F = project ? project->GetCurrentFrameId() + 1 : 0;
  const int S = m_frameSkip;
  const LineageToolState state = logic ? logic->GetState() : LTS_SELECT;
  // The track is found through the logic's current point; -1 stands for a missing manager or
  // logic. The cast matches the %lld in the formats.
  const long long track =
      manager && logic
          ? static_cast<long long>(manager->GetTrackFromPoint(logic->GetCurrentPointId()))
          : -1;
  switch (state) {
    case LTS_ERASE:
      return LineageSceneFormat(
          "<c#a0a010ff>Erasing Tracks</c><n>Frame: <c#a0a010ff>%d</c><n>Frame Skip: "
          "<c#a0a010ff>%d</c>",
          F, S);
    case LTS_SELECT:
      return LineageSceneFormat(
          "<c#a0a010ff>Select Existing Track</c><n>Frame: <c#a0a010ff>%d</c><n>Frame Skip: "
          "<c#a0a010ff>%d</c>",
          F, S);
    case LTS_LINK:
      return LineageSceneFormat(
          "Linking Track: <c#a0a010ff>%lld</c><n>Frame: <c#a0a010ff>%d</c><n>Frame Skip: "
          "<c#a0a010ff>%d</c>",
          track, F, S);
    // The colour name is a string, which neither helper overload accepts, so this case formats
    // into its own buffer.
    case LTS_COLOR: {
      char text[256];
      std::snprintf(text, sizeof text,
                    "Change Color: <c#a0a010ff>%s</c><n>Frame: <c#a0a010ff>%d</c><n>Frame Skip: "
                    "<c#a0a010ff>%d</c>",
                    GetLineageColorName(m_colorIndex).c_str(), F, S);
      return text;
    }
    case LTS_CONFIRM_ERASE:
      return LineageSceneFormat(
          "<c#a0a010ff>Confirm Erase</c><n>Frame: <c#a0a010ff>%d</c><n>Frame Skip: "
          "<c#a0a010ff>%d</c>",
          F, S);
    // These two states leave the switch and share the "Current Track" text below.
    case LTS_PLACE:
    case LTS_MOVE: break;
  }
  return LineageSceneFormat(
      "Current Track: <c#a0a010ff>%lld</c><n>Frame: <c#a0a010ff>%d</c><n>Frame Skip: "
      "<c#a0a010ff>%d</c>",
      track, F, S);
}

void LineageTrackingToolScene::DrawScreen() {
  if (!m_screenTarget || !AnnotationToolSupport::CurrentProject(*this)) return;
  const std::string text = ScreenText();
  // The pass object lives until the function returns, so its destructor runs after the text has
  // been drawn. The text is built before it starts.
  const AnnotationToolSupport::ScreenTextPass pass(*m_screenTarget, kScreenWidth, kScreenHeight);
  TextEngine& engine = pass.Engine();
  // A negative index for the style name is raised to 0, so the text is still drawn, in the first
  // style.
  const int style = std::max(0, engine.GetFontStyleIndex("Small"));
  engine.DrawText(text, glm::ivec4(255, 255, 255, 255), style, glm::vec2(10, 25), 0, false);
}

// Draws the model, then the screen, then a marker at the pointer tip whose shape follows the logic
// state. The screen does not depend on a controller; the marker does.
void LineageTrackingToolScene::Draw(SB::Model* batch, SB::Camera* camera) {
  ToolScene::Draw(batch, camera);
  AnnotationToolSupport::DrawScreenPart(m_displayNode, m_screenShader, m_screenTarget.get(),
                                        camera);
  Core* core = AnnotationToolSupport::CoreOf(*this);
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  Tool* tool = GetOwner();
  if (!renderer || !tool || !tool->GetController()) return;
  UserGeometrySync* sync = core->GetUserGeometrySync();
  const glm::vec3 tip = GetPointerPosition(tool->GetController());
  // Scales the sphere and point markers: a multiplier of 2 gives 0.008 while recolouring and 0.002
  // in the ordinary states.
  const float m = ConfigManager::GetFloatVariable("radiusMultiplier");
  const glm::ivec4 colour(GetLineageColorValue(m_colorIndex), 255);
  const LineageTrackingToolLogic* logic = Logic();
  const LineageToolState state = logic ? logic->GetState() : LTS_SELECT;
  if (state == LTS_COLOR) {
    renderer->AddVertex(tip, m * 0.004f, colour);
    if (sync) sync->AddSpheres();
    renderer->AddSpheres();
  } else if (state == LTS_ERASE) {
    // The erase cross ignores both the multiplier and the chosen colour, so it stays the same size
    // and red.
    DrawAxisCross(renderer, sync, tip, 0.01f, 0.001f, glm::ivec4(255, 0, 0, 255));
  } else {
    renderer->AddVertex(tip, m * 0.001f, colour);
    if (sync) sync->AddPoints();
    renderer->AddPoints();
  }
}

// ---------------------------------------------------------------- menu

GUIWidget* LineageTrackingToolMenuHandler::Find(const char* name) const {
  // Null without a menu or a matching child. Callers put the result through dynamic_cast, which
  // passes null on, so a widget that is absent or of another type is simply skipped.
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

LineageTrackingToolScene* LineageTrackingToolMenuHandler::Scene() const {
  return dynamic_cast<LineageTrackingToolScene*>(GetScene());
}

void LineageTrackingToolMenuHandler::ShowFrameSkip(int frameSkip) {
  auto* label = dynamic_cast<Label*>(Find("frame_skip_value"));
  if (!label) return;
  char text[32];
  // The 32 bytes hold any 32-bit int with its sign, the two spaces and the terminator.
  std::snprintf(text, sizeof text, " %d ", frameSkip);
  label->SetText(text);
  label->SetFontStyle(std::max(0, TextEngine::GetInstance().GetFontStyleIndex("Large")));
}

// Loads the menu and fills its widgets from the scene, the settings and the logic, so a newly
// built menu shows the current state instead of the document's defaults.
GUIWidget* LineageTrackingToolMenuHandler::BuildMenu() {
  LoadMenuDocument("LineageTrackingToolMenu.xml");
  if (!m_menu) return nullptr;
  const LineageTrackingToolScene* scene = Scene();
  // Without a scene, 1 is shown, the same value Initialize gives m_frameSkip.
  const int skip = scene ? scene->GetFrameSkip() : 1;
  if (auto* slider = dynamic_cast<Slider*>(Find("frame_skip_slider")))
    slider->SetValue(static_cast<float>(skip));
  ShowFrameSkip(skip);
  if (auto* colours = dynamic_cast<RadioButton*>(Find("lineage_color_radio_button")))
    colours->SetItems(glm::ivec2(2, 4), 0, GetColorNames(), GetColors());
  RefreshCheckBoxes();
  return m_menu;
}

// Three boxes mirror settings that both hands share; the recolour box mirrors this tool's own
// logic state and is unchecked when there is no logic.
void LineageTrackingToolMenuHandler::RefreshCheckBoxes() {
  const auto check = [this](const char* name, bool checked) {
    if (auto* box = dynamic_cast<Button*>(Find(name))) box->SetChecked(checked);
  };
  check("show_series_numbers_checkbox", ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
  check("erase_mode_checkbox", ConfigManager::GetBoolVariable("eraseEntireOnionSeries"));
  check("lineage_trails_checkbox", ConfigManager::GetBoolVariable("showOnionTrails"));
  const LineageTrackingToolLogic* logic = GetLineageTrackingToolLogic(*this);
  check("recolor_mode_checkbox", logic && logic->GetState() == LTS_COLOR);
}

// Dispatches on the action name. Frame skip and colour are handled first because they need only
// the scene; the switches after them need the project's lineage manager and are ignored without
// one.
void LineageTrackingToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& a = event.action;
  LineageTrackingToolScene* scene = Scene();
  if (a == "lineage_frame_skip") {
    // The slider's value; a value text, when the event has one, must be a
    // number as a whole.
    float value = event.x;
    if (!event.argument.empty()) {
      const char* begin = event.argument.data();
      const char* end = begin + event.argument.size();
      const auto [ptr, error] = std::from_chars(begin, end, value);
      if (error != std::errc() || ptr != end) {
        Print(LOG_WARNING, "Lineage menu: the frame skip \"%s\" is not a number; ignored",
              event.argument.c_str());
        return;
      }
    }
    // The finite test is needed in its own right: NaN compares false with everything, so the upper
    // limit would let it through to the int conversion. Exactly 1000000 is still accepted.
    if (!std::isfinite(value) || value > 1.0e6f) {
      Print(LOG_WARNING, "Lineage menu: the frame skip %g is out of range; ignored",
            static_cast<double>(value));
      return;
    }
    // The conversion drops the fraction: 2.9 becomes 2, and 0.6 becomes 0, which triggers the
    // warning below.
    const int skip = static_cast<int>(value);
    if (skip < 1) Print(LOG_WARNING, "Lineage menu: a frame skip of %d steps by 1 frame", skip);
    if (scene) scene->SetFrameSkip(skip);
    // Reads the value back from the scene, so the label shows what the scene holds, not what was
    // requested.
    ShowFrameSkip(scene ? scene->GetFrameSkip() : std::max(1, skip));
    return;
  }
  if (a == "select_lineage_color") {
    int index = 0;
    if (!LineageMenuParseInt(event.argument, index)) {
      Print(LOG_WARNING, "Lineage menu: \"%s\" names no lineage colour; ignored",
            event.argument.c_str());
      return;
    }
    if (scene) scene->SetColorIndex(index);
    return;
  }
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager =
      project ? project->GetLineageTrackingManager() : nullptr;
  if (!manager) return;
  // Maps the action to its setting's name. Any other action gives null and goes on to the recolour
  // test.
  const char* setting = a == "lineage_series_numbers" ? "showOnionSeriesNumbers"
                        : a == "lineage_trails"       ? "showOnionTrails"
                        : a == "erase_mode"           ? "eraseEntireOnionSeries"
                                                      : nullptr;
  if (setting) {
    // The setter saves the settings file and runs the variable-changed
    // callback.
    ConfigManager::SetBoolVariable(setting, event.value);
    const bool hand = GetOwner() && GetOwner()->GetIsPrimary();
    // The first flag is for the primary hand's menu, the second for the other's. A change made on
    // the primary hand writes {false, true}, so only the other menu refreshes. The call replaces
    // the whole pair.
    manager->SetAreMenusDirty({!hand, hand});
    return;
  }
  // Recolouring is a state of this tool's logic and not a saved setting, so no menu is marked
  // dirty. Switching it off goes to LTS_SELECT, whatever state came before it.
  if (a == "recolor_mode") {
    if (LineageTrackingToolLogic* logic = GetLineageTrackingToolLogic(*this))
      logic->SetState(event.value ? LTS_COLOR : LTS_SELECT);
  }
}

// Picks up changes made on the other hand's menu by polling the manager's flags.
void LineageTrackingToolMenuHandler::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LineageTrackingManager> manager =
      project ? project->GetLineageTrackingManager() : nullptr;
  if (!manager) return;
  // A local copy: each hand clears only its own flag and writes the other back as read. From
  // {true, true} the primary hand leaves {false, true}, and the other menu still refreshes on its
  // own update.
  std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
  const bool hand = GetOwner() && GetOwner()->GetIsPrimary();
  if (hand && dirty.first) {
    RefreshCheckBoxes();
    dirty.first = false;
    manager->SetAreMenusDirty(dirty);
  } else if (!hand && dirty.second) {
    RefreshCheckBoxes();
    dirty.second = false;
    manager->SetAreMenusDirty(dirty);
  }
}
