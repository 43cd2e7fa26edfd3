// The drawing tool's controller behaviour and its menu: nodes taken from the
// pointer tip while the trigger is held, the stroke committed to the
// project's drawing when the trigger goes up, whole strokes erased in the
// grip's erase mode, the width dial, the radial menu, the previews; and the
// colour and brush radio groups of the menu.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/vector_relational.hpp>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/DrawingTool/DrawingTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

namespace {

// These ids are compared with the button argument of the handlers and also index the controller's
// list of button states.
constexpr uint32_t kDrawingLogicGrip = 2;
constexpr uint32_t kDrawingLogicTouchpad = 3;
constexpr uint32_t kDrawingLogicTrigger = 4;
// SetRadial uses these values unchecked as indices into arrays of four, so each has to lie between
// 0 and 3.
constexpr int kDrawingLogicUp = static_cast<int>(RadialMenuDirection::Up);
constexpr int kDrawingLogicDown = static_cast<int>(RadialMenuDirection::Down);
constexpr int kDrawingLogicLeft = static_cast<int>(RadialMenuDirection::Left);
constexpr int kDrawingLogicRight = static_cast<int>(RadialMenuDirection::Right);

// Tests one bit, so states 2 and 3 count as pressed while 0 and 1 do not. A missing controller or
// a list that is too short reads as released, which makes Update end the erase mode and commit a
// waiting stroke.
bool DrawingLogicPressed(const ToolComponent::ControllerPtr& controller, uint32_t button) {
  if (!controller) return false;
  const std::vector<int>& states = controller->GetButtonStates();
  return button < states.size() && (states[button] & 2) != 0;
}

// Looked up through the current project on each call. Do not keep the pointer: it is owned on the
// project's side, and another project may be current the next time.
DrawingManager* DrawingToolManagerOf(const ToolComponent& component) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(component);
  return project ? project->GetDrawingManager().get() : nullptr;
}

// The whole text as a decimal integer; false (logged) for anything else.
bool DrawingMenuParseInt(const std::string& text, int& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Requiring ptr to reach the end rejects trailing text: "3" gives 3, while "3a", " 3" and a
  // number too large for an int fail. "3a" still writes 3 to value, so callers must not use it
  // after a false result.
  const auto [ptr, error] = std::from_chars(begin, end, value);
  if (!text.empty() && error == std::errc() && ptr == end) return true;
  Print(LOG_WARNING, "Drawing menu: \"%s\" is not a menu item number; ignored", text.c_str());
  return false;
}

}  // namespace

const std::array<const char*, 5> DrawingToolLogic::kIconFiles = {
    "previous_icon.pvr", "next_icon.pvr", "x.pvr", "stopIcon.pvr", "singleVolume.pvr"};

bool DrawingToolLogic::Hand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

DrawingManager* DrawingToolLogic::Manager() const { return DrawingToolManagerOf(*this); }

// The icon, label and action are stored before the radial menu is looked up, so SelectRadial and
// the getters work without a menu too. The menu is given a callback that knows only the direction,
// so a selection runs whatever action is stored at that moment. It captures this, so the component
// must outlive that callback.
void DrawingToolLogic::SetRadial(int direction, const char* icon, const char* label,
                                 std::function<void()> action) {
  const size_t d = static_cast<size_t>(direction);
  m_radialIcons[d] = icon;
  m_radialLabels[d] = label;
  m_radialCallbacks[d] = std::move(action);
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(direction, SB::TextureManager::GetInstance().GetTexture(icon));
  radial->SetButtonCallback(direction, static_cast<int>(RadialMenuButtonEvent::Select),
                            [this, direction] { SelectRadial(direction); });
  radial->SetButtonLabel(direction, label);
}

void DrawingToolLogic::SelectRadial(int direction) {
  if (direction < 0 || direction >= 4) return;
  // A copy is called because the action may itself lead to SetRadial, which would replace the
  // stored function while it is running.
  const std::function<void()> callback = m_radialCallbacks[static_cast<size_t>(direction)];
  if (callback) callback();
}

void DrawingToolLogic::Initialize(const pugi::xml_node&) {
  for (size_t i = 0; i < kIconFiles.size(); ++i)
    m_icons[i] = SB::TextureManager::GetInstance().GetTexture(kIconFiles[i], true);
  SetRadial(kDrawingLogicUp, "stopIcon.pvr", "Swap Brush", [this] { SwapBrush(); });
  SetSharedButtons(false);
  SetRadial(kDrawingLogicDown, "x.pvr", "Clear", [this] { Clear(); });
  // The fresh dial discards all earlier settings, so the fields and the callback below have to be
  // set after this line.
  m_dial = TouchpadDial();
  m_dial.itemCount = kWidthSteps;
  m_dial.velocity = 0.0f;
  m_dial.inertia = false;
  m_dial.wrap = false;
  m_dial.onIndexChanged = [this] {
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
  m_previousDialStep = 0;
}

// Update calls this every frame; comparing with the mode last shown avoids setting the buttons
// again each time. The initial -1 matches neither mode, so the first call always goes through.
void DrawingToolLogic::SetSharedButtons(bool shared) {
  const int mode = shared ? 1 : 0;
  if (mode == m_shownShared) return;
  m_shownShared = mode;
  if (shared) {
    SetRadial(kDrawingLogicLeft, "previous_icon.pvr", "Prev Color", [this] { PreviousColor(); });
    SetRadial(kDrawingLogicRight, "next_icon.pvr", "Next Color", [this] { NextColor(); });
  } else {
    SetRadial(kDrawingLogicLeft, "previous_icon.pvr", "Undo", [this] { Undo(); });
    SetRadial(kDrawingLogicRight, "next_icon.pvr", "Redo", [this] { Redo(); });
  }
}

void DrawingToolLogic::Undo() {
  if (DrawingManager* manager = Manager()) manager->Undo();
}

void DrawingToolLogic::Redo() {
  if (DrawingManager* manager = Manager()) manager->Redo();
}

void DrawingToolLogic::Clear() {
  if (DrawingManager* manager = Manager()) manager->ClearDrawings(false);
}

// Only the manager is changed here. The radial icon and the menu's radio group follow when their
// Update methods notice a type that differs from the one they last showed.
void DrawingToolLogic::SwapBrush() {
  DrawingManager* manager = Manager();
  if (!manager) return;
  const bool hand = Hand();
  manager->SetBrushType(manager->GetBrushType(hand) == 0 ? 1 : 0, hand);
}

void DrawingToolLogic::NextColor() {
  DrawingManager* manager = Manager();
  if (!manager) return;
  const bool hand = Hand();
  const int index = manager->GetColorIndex(hand);
  // Stepping stays among the seven palette colours: past the last one it
  // wraps to the first, never into the erase mode.
  manager->SelectColorWrapped(index >= kLastPaletteColor ? 0 : index + 1, hand);
}

// The counterpart of NextColor, also staying within 0 to 6: 3 steps to 2, while 0 and the erase
// index 7 both go to 6.
void DrawingToolLogic::PreviousColor() {
  DrawingManager* manager = Manager();
  if (!manager) return;
  const bool hand = Hand();
  const int index = manager->GetColorIndex(hand);
  manager->SelectColorWrapped(
      index <= 0 || index > kLastPaletteColor ? kLastPaletteColor : index - 1, hand);
}

// Tests the nodes themselves and not the segments between them, and a node at exactly the reach
// distance does not count. The box test comes first, so a distant stroke costs no walk over its
// nodes.
bool DrawingToolLogic::StrokeTouched(const Stroke& stroke, const glm::vec3& tip, float reach) {
  // Written as a negated comparison so that a NaN reach is turned away as well as zero and
  // negative ones.
  if (stroke.empty() || !(reach > 0.0f)) return false;
  // The box of a stroke is kept while the stroke is the same: the same node
  // storage, length and end nodes (strokes in a drawing are never edited in
  // place; erasing moves them, which keeps their storage).
  StrokeBounds& bounds = m_bounds[stroke.data()];
  // A new map entry has generation 0, which forces its box to be computed. The other checks catch
  // storage that has since been reused for a different stroke.
  if (bounds.generation == 0 || bounds.size != stroke.size() ||
      bounds.first != stroke.front().position || bounds.last != stroke.back().position) {
    bounds.size = stroke.size();
    bounds.first = stroke.front().position;
    bounds.last = stroke.back().position;
    bounds.low = bounds.high = bounds.first;
    for (const SB::Records::DrawingNode& node : stroke) {
      bounds.low = glm::min(bounds.low, node.position);
      bounds.high = glm::max(bounds.high, node.position);
    }
  }
  // Marked as seen before the box test can return, otherwise PruneBounds would drop the box of
  // each stroke the tip is far from and it would be rebuilt every frame.
  bounds.generation = m_boundsGeneration;
  if (glm::any(glm::lessThan(tip, bounds.low - reach)) ||
      glm::any(glm::greaterThan(tip, bounds.high + reach)))
    return false;
  const float reach2 = reach * reach;
  for (const SB::Records::DrawingNode& node : stroke) {
    const glm::vec3 d = node.position - tip;
    if (d.x * d.x + d.y * d.y + d.z * d.z < reach2) return true;
  }
  return false;
}

// Call this once after each full pass over the strokes. A stroke skipped because a deletion moved
// it into the current index loses its box here, which costs only a rebuild at its next test. The
// generation starts at 1, so a new entry's 0 does not pass for one already seen.
void DrawingToolLogic::PruneBounds() {
  // Boxes of strokes not seen in this pass belong to erased or undone ones.
  for (auto it = m_bounds.begin(); it != m_bounds.end();)
    it = it->second.generation == m_boundsGeneration ? std::next(it) : m_bounds.erase(it);
  ++m_boundsGeneration;
}

// Callers make sure the stroke has nodes. The counter goes up afterwards, so nodes of the next
// stroke carry a new strokeId; being 16 bits wide, it returns to 0 after 65535.
void DrawingToolLogic::CommitStroke(DrawingManager& manager) {
  manager.AddStroke(m_stroke);
  m_stroke.clear();
  ++m_strokeCounter;
}

bool DrawingToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  DrawingManager* manager = Manager();
  const bool hand = Hand();
  if (button == kDrawingLogicTrigger) {
    // The flag is set even without an open project; Update then returns before it takes any nodes.
    m_drawing = true;
    return true;
  }
  if (button == kDrawingLogicGrip) {
    if (manager) {
      // The current colour has to be saved before the erase index replaces it, as it is what the
      // grip's release brings back.
      manager->SetPreviousColorIndex(manager->GetColorIndex(hand), hand);
      manager->SetColorIndex(kEraseColor, hand);
    }
    return true;
  }
  return false;
}

bool DrawingToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                       uint32_t button) {
  DrawingManager* manager = Manager();
  const bool hand = Hand();
  if (button == kDrawingLogicTrigger) {
    // A stroke still open when the trigger goes up in erase mode is neither lost nor committed
    // here. It stays in m_stroke until the colour is restored, and the check at the end of Update
    // then commits it.
    if (manager && manager->GetColorIndex(hand) != kEraseColor && !m_stroke.empty())
      CommitStroke(*manager);
    m_drawing = false;
    return true;
  }
  if (button == kDrawingLogicGrip) {
    if (manager) manager->SetColorIndex(manager->GetPreviousColorIndex(hand), hand);
    return true;
  }
  return false;
}

bool DrawingToolLogic::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                     uint32_t button) {
  if (button != kDrawingLogicTouchpad) return false;
  m_dial.touching = true;
  if (controller) {
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const glm::vec2 at = axes.empty() ? glm::vec2(0.0f) : axes[0];
    // Near the pad's centre the vector is left as it is, because normalising a zero vector yields
    // NaN. Elsewhere only the direction is kept: (0.3, 0.4) becomes (0.6, 0.8).
    m_dial.lastDirection = glm::length(at) > 0.001f ? glm::normalize(at) : at;
  }
  m_previousDialStep = 0;
  return true;
}

bool DrawingToolLogic::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                       uint32_t button) {
  if (button != kDrawingLogicTouchpad) return false;
  m_dial.touching = false;
  m_previousDialStep = 0;
  return true;
}

// Each frame runs in a fixed order: repair the erase mode, read the dial, refresh the radial
// buttons, erase or take a node, draw the previews and finally commit a finished stroke. The
// colour index is read after the repair, so a grip that has been let go stops erasing in the same
// frame.
void DrawingToolLogic::Update(float dt) {
  DrawingManager* manager = Manager();
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  Core* core = AnnotationToolSupport::CoreOf(*this);
  Tool* tool = GetOwner();
  if (!manager || !project || !core || !tool) return;
  const ControllerPtr controller = tool->GetController();
  const ITransformation* transform = project->GetTransformation();
  if (!transform) return;
  const bool hand = Hand();

  // Erase mode ends with the grip even when its release was missed.
  if (!DrawingLogicPressed(controller, kDrawingLogicGrip) &&
      manager->GetColorIndex(hand) == kEraseColor)
    manager->SetColorIndex(manager->GetPreviousColorIndex(hand), hand);

  UpdateTouchpadDial(m_dial, controller, dt);
  // The width keeps its initial 0.02 until the dial is moved. Adding one keeps index 0 from giving
  // a width of zero: index 0 means 0.005 and index 3 means 0.02.
  if (m_dial.currentIndex != m_previousDialStep && m_dial.movedThisFrame)
    m_width = static_cast<float>(m_dial.currentIndex + 1) * kWidthStep;
  m_previousDialStep = m_dial.currentIndex;

  const glm::vec3 p = GetPointerPosition(controller);
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const glm::mat4 orientation = controller ? controller->GetOrientation() : glm::mat4(1.0f);
  const glm::mat4 worldPose = world ? world->Multiply(orientation) : orientation;
  // The third column is the pose's z axis. It is stored as the node's normal in project space,
  // which the stroke preview below turns back with GetCorrectedTransform.
  const glm::vec3 direction = glm::vec3((transform->GetCorrectedITransform() * worldPose)[2]);
  // Widths are divided by this, so a zero or negative scale is replaced by 1. At scale 4 a width
  // of 0.02 is stored as 0.005, and the preview multiplies it back to 0.02.
  const float scale = transform->GetScale() > 0.0f ? transform->GetScale() : 1.0f;
  const VRSelector* selector = core->GetVRSelector();
  const float w = selector && selector->GetIsStereoDisplay() ? m_width * 0.5f : m_width;

  MultiplayerClient* client = core->GetMultiplayerClient();
  const NarrationPlayer* narration = core->GetNarrationPlayer();
  const bool shared = (client && client->GetState() == MultiplayerClient::Connected) ||
                      (narration && narration->GetState() == NarrationPlayer::Recording);
  SetSharedButtons(shared);

  const int brushType = manager->GetBrushType(hand);
  // The shown type starts at 0, which matches the icon set in Initialize, so a hand that already
  // uses brush 0 needs no change on the first frame.
  if (brushType != m_shownBrushType) {
    m_shownBrushType = brushType;
    SetRadial(kDrawingLogicUp, brushType != 0 ? "singleVolume.pvr" : "stopIcon.pvr", "Swap Brush",
              [this] { SwapBrush(); });
  }

  const int colorIndex = manager->GetColorIndex(hand);
  if (m_drawing) {
    const glm::vec3 tipInProject = transform->TransformPositionToObjectSpace(p);
    // Measured in world units, so the spacing of nodes along the hand's path does not depend on
    // the project's scale.
    const bool moved = glm::length(p - m_lastSamplePosition) > kSampleDistance;
    // Erasing looks at the strokes on each frame, even with the hand at rest; the distance moved
    // only limits how often an erase node is sent.
    if (colorIndex == kEraseColor) {
      const DrawingManager::Drawing& drawing = manager->GetLocalUserDrawing();
      const float reach = w / scale;
      for (size_t i = 0; i < drawing.size(); ++i) {
        // The stroke that moves into index i is looked at in a later frame.
        if (StrokeTouched(drawing[i], tipInProject, reach))
          manager->DeleteStroke(static_cast<int>(i));
      }
      PruneBounds();
      if (shared && moved) {
        DrawingManager::DrawingNode node;
        node.position = tipInProject;
        node.normal = direction;
        node.color = glm::vec3(manager->GetColor(hand));
        node.width = w / scale;
        node.strokeId = static_cast<uint16_t>(-1);
        node.action = DrawingManager::Erase;
        node.brushMode = brushType;
        // Recording a narration also counts as shared, so this can be reached without a client.
        if (client) client->UpdateDrawingPoints(node);
        m_lastSamplePosition = p;
      }
    } else if (moved) {
      DrawingManager::DrawingNode node;
      // Nodes are kept in project coordinates, so the stroke stays in place on the project if that
      // is moved or scaled while the hand is still drawing.
      node.position = tipInProject;
      node.normal = direction;
      node.color = glm::vec3(manager->GetColor(hand));
      node.width = w / scale;
      node.strokeId = m_strokeCounter;
      node.action = DrawingManager::Add;
      node.brushMode = brushType;
      m_stroke.push_back(node);
      if (client) client->UpdateDrawingPoints(node);
      m_lastSamplePosition = p;
    }
    if (colorIndex != kEraseColor && !m_stroke.empty()) {
      // The preview is rebuilt from all nodes each frame with the current transform. Normals are
      // transformed with w = 0, so the translation does not affect them.
      const glm::mat4 toWorld = transform->GetCorrectedTransform();
      for (const DrawingManager::DrawingNode& node : m_stroke) {
        const glm::vec3 at = glm::vec3(toWorld * glm::vec4(node.position, 1.0f));
        const glm::vec3 normal = glm::vec3(toWorld * glm::vec4(node.normal, 0.0f));
        manager->AddVertexRGBA(at, node.width * scale, glm::ivec4(glm::ivec3(node.color), 255),
                               normal);
      }
      manager->CloseStroke();
      // The whole stroke is previewed with the brush of its first node, even if the brush was
      // swapped while drawing.
      manager->PushStrokeBrushMode(m_stroke.front().brushMode);
    }
  }

  const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  // The brush marker is left out while key frames or their previews are being captured; the stroke
  // preview above is not affected by this.
  if (renderer &&
      !(keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview()))) {
    if (brushType == 0) {
      const glm::ivec3 white(255, 255, 255);
      // Three corners of a flat rectangle, 2w wide and w high: for w = 0.02 it measures 0.04 by
      // 0.02. It is turned with the hand and then moved to the tip.
      const glm::vec4 corners[3] = {{-w, w / 2, 0, 1}, {-w, -w / 2, 0, 1}, {w, w / 2, 0, 1}};
      for (const glm::vec4& corner : corners)
        renderer->AddVertex(p + glm::vec3(worldPose * corner), w, white);
      renderer->SetBillboardTexture(manager->GetColorTexture(hand), glm::ivec2(1, 1));
      renderer->AddTexturedBillboardsAlt();
    } else {
      // Scaling acts first, then the hand's rotation, then the shift to the tip, so the box turns
      // about its own centre.
      const glm::mat4 box = glm::translate(glm::mat4(1.0f), p) * worldPose *
                            glm::scale(glm::mat4(1.0f), glm::vec3(w * 0.57735056f));
      renderer->AddBoxRecord(box, manager->GetColor(hand));
      renderer->AddBoxes();
    }
  }

  // Catches strokes that OnButtonUnpress did not commit, either because no release arrived or
  // because erase mode was on at the time. It asks the button's state and not m_drawing, which
  // would still be set after a missed release.
  if (!DrawingLogicPressed(controller, kDrawingLogicTrigger) && !m_stroke.empty() &&
      manager->GetColorIndex(hand) != kEraseColor)
    CommitStroke(*manager);
}

// ---------------------------------------------------------------- menu

GUIWidget* DrawingToolMenuHandler::Find(const char* name) const {
  // Null until the menu has been loaded. Callers pass the result through dynamic_cast, so a
  // missing widget and one of another type are both skipped.
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

DrawingManager* DrawingToolMenuHandler::Manager() const { return DrawingToolManagerOf(*this); }

bool DrawingToolMenuHandler::Hand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

GUIWidget* DrawingToolMenuHandler::BuildMenu() {
  LoadMenuDocument("DrawingToolMenu.xml");
  if (!m_menu) return nullptr;
  const DrawingManager* manager = Manager();
  const bool hand = Hand();
  // Without an open project the menu is still built, with the first colour and the first brush
  // selected.
  if (auto* colours = dynamic_cast<RadioButton*>(Find("count_color_radio_button")))
    colours->SetItems(glm::ivec2(2, 4), manager ? manager->GetColorIndex(hand) : 0, GetColorNames(),
                      GetColors());
  const int brush = manager ? manager->GetBrushType(hand) : 0;
  if (auto* brushes = dynamic_cast<RadioButton*>(Find("brush_radio_button")))
    brushes->SetItems(glm::ivec2(2, 1), brush, {"Plane", "Cube"}, glm::vec4(-1.0f));
  // Remembers what the radio group now shows, so the first Update does not select the same brush
  // again.
  m_shownBrushType = brush;
  return m_menu;
}

// Both branches parse the argument before anything is changed, so text that is not a number leaves
// the colour and the brush as they were.
void DrawingToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  DrawingManager* manager = Manager();
  if (!manager) return;
  const bool hand = Hand();
  int v = 0;
  if (event.action == "select_count_color") {
    if (!DrawingMenuParseInt(event.argument, v)) return;
    manager->SelectColorWrapped(v, hand);
    // The stored colour is set as well, otherwise the next grip release would bring back the one
    // used before this choice.
    manager->SetPreviousColorIndex(v, hand);
    // (this hand is secondary, this hand is primary): the other hand's flag.
    manager->SetColorMenuFlags({!hand, hand});
  } else if (event.action == "select_brush_type") {
    if (!DrawingMenuParseInt(event.argument, v)) return;
    if (v != 0 && v != 1) {
      Print(LOG_WARNING, "Drawing menu: %d names no brush (0 plane, 1 cube); ignored", v);
      return;
    }
    manager->SetBrushType(v, hand);
    // This choice came from the radio group itself, so noting it here keeps Update from selecting
    // it a second time.
    m_shownBrushType = v;
  }
}

void DrawingToolMenuHandler::Update(float) {
  DrawingManager* manager = Manager();
  if (!manager) return;
  const bool hand = Hand();
  const int brush = manager->GetBrushType(hand);
  // Picks up brush changes made outside this menu, such as Swap Brush on the radial menu.
  if (brush != m_shownBrushType) {
    m_shownBrushType = brush;
    if (auto* brushes = dynamic_cast<RadioButton*>(Find("brush_radio_button")))
      brushes->SetSelectedIndex(brush);
  }
  std::pair<bool, bool> flags = manager->GetColorMenuFlags();
  // The first flag is meant for the primary hand and the second for the secondary. A choice by the
  // primary hand sets {false, true}, which the secondary hand's handler answers here by refreshing
  // its colour group.
  if ((flags.first && hand) || (flags.second && !hand)) {
    if (auto* colours = dynamic_cast<RadioButton*>(Find("count_color_radio_button")))
      colours->SetSelectedIndex(manager->GetPreviousColorIndex(hand));
    // Cleared once refreshed, so the radio group is not reselected every
    // frame; a flag of the other hand that is still owed is kept.
    (hand ? flags.first : flags.second) = false;
    // The flags were read into a local copy, so the cleared one takes effect only once the pair is
    // written back.
    manager->SetColorMenuFlags(flags);
  }
}
