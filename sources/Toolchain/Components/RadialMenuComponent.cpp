/*
 * Runs the radial menu of one hand: a touchpad press opens it, each frame works out which
 * direction the touch or the pointer tip is on, and releasing the trigger or touchpad can run that
 * direction's callback and close the menu. The hovered direction in m_hovered links these steps
 * and is also reported to the multiplayer client. Whether the menu is open is not stored here but
 * asked of the virtual display. In touchpad mode the menu follows the controller; otherwise it
 * stands at an anchor, and point objects around that anchor are searched for the tip.
 */
#include "Toolchain/Components/RadialMenuComponent.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

using D = RadialMenuDirection;

constexpr uint32_t kRadialMenuTouchpad = 3;
constexpr uint32_t kRadialMenuTrigger = 4;
// Used only as an index into the button states, while the touchpad and trigger values are compared
// with the button of an event.
constexpr uint32_t kRadialMenuGrip = 2;

// The range 0 to 7 is also the range of bits in the active mask, so a callback stored under
// another number never sets a bit.
bool RadialMenuIsButton(int direction) { return direction >= 0 && direction < 8; }

// The direction of the largest score; an equal later score wins, as when
// the scores are keys of one ordered map filled in this order.
template <size_t N>
D RadialMenuLargestScore(const std::pair<float, D> (&scores)[N]) {
  float best = scores[0].first;
  D direction = scores[0].second;
  for (size_t i = 1; i < N; ++i) {
    if (scores[i].first >= best) {
      best = scores[i].first;
      direction = scores[i].second;
    }
  }
  return direction;
}

// A touch that is not finite or lies within the dead zone is the centre.
bool RadialMenuIsCentre(const glm::vec2& axes) {
  // A NaN compares false with the dead zone, so without this test it would go on to the scores and
  // come out as a real direction.
  if (!std::isfinite(axes.x) || !std::isfinite(axes.y)) return true;
  return std::sqrt(axes.x * axes.x + axes.y * axes.y) < RadialMenuComponentBase::kDeadZone;
}

}  // namespace

// ---- Classification ----

RadialMenuDirection RadialMenuComponent::ClassifyTouch(const glm::vec2& axes) {
  // Picks the axis with the largest reach. On an exact diagonal the order of the list decides:
  // (0.5, 0.5) scores 0.5 for Up and then for Right, and the later one wins, so diagonals go to
  // the sideways buttons.
  if (RadialMenuIsCentre(axes)) return D::Center;
  const float x = axes.x, y = axes.y;
  const std::pair<float, D> scores[] = {{y, D::Up}, {-y, D::Down}, {x, D::Right}, {-x, D::Left}};
  return RadialMenuLargestScore(scores);
}

RadialMenuDirection HexaRadialMenuComponent::ClassifyTouch(const glm::vec2& axes) {
  // The factor 0.55 sets the borders between sectors: UpRight beats Right once 0.55x + y exceeds
  // x, that is when y is above 0.45x, about 24 degrees. So (0.8, 0.3) scores 0.74 against 0.8 and
  // is Right, while (0.8, 0.4) scores 0.84 and is UpRight. Straight up ties UpLeft with UpRight,
  // and the later entry, UpRight, wins.
  if (RadialMenuIsCentre(axes)) return D::Center;
  const float x = axes.x, y = axes.y;
  const std::pair<float, D> scores[] = {{y - 0.55f * x, D::UpLeft},
                                        {-0.55f * x - y, D::DownLeft},
                                        {0.55f * x + y, D::UpRight},
                                        {0.55f * x - y, D::DownRight},
                                        {x, D::Right},
                                        {-x, D::Left}};
  return RadialMenuLargestScore(scores);
}

// ---- Construction ----

RadialMenuComponentBase::RadialMenuComponentBase(Tool* owner) : ToolComponent(owner) {}

RadialMenuComponentBase::~RadialMenuComponentBase() {
  m_lastHoveredObject.reset();
  m_buttons.clear();
  m_buttonScene.reset();
  m_document.reset();
  for (auto& map : m_callbacks) map.clear();
  m_labels.clear();
}

RadialMenuComponent::RadialMenuComponent(Tool* owner) : RadialMenuComponentBase(owner) {
  CreateButtons({D::Up, D::Down, D::Left, D::Right});
}

HexaRadialMenuComponent::HexaRadialMenuComponent(Tool* owner) : RadialMenuComponentBase(owner) {
  CreateButtons({D::UpRight, D::DownRight, D::UpLeft, D::DownLeft, D::Left, D::Right});
}

// Called from the derived constructors, which know their directions. It keeps m_buttons and
// m_buttonDirections in step: the handle at an index belongs to the direction at the same index,
// and PlaceButtonsIfMoved, HoveredButton and EnableButtons rely on that. Each handle is held both
// by the scene and by m_buttons.
void RadialMenuComponentBase::CreateButtons(std::vector<RadialMenuDirection> directions) {
  m_buttonScene = std::make_unique<ObjectScene>();
  m_buttonDirections = std::move(directions);
  for (size_t i = 0; i < m_buttonDirections.size(); ++i) {
    auto button = std::make_shared<InteractivePoint>();
    button->SetInteractionRadius(kButtonRadius);
    m_buttonScene->AddObject(button, "Default");
    m_buttons.push_back(std::move(button));
  }
}

void RadialMenuComponentBase::Initialize(const pugi::xml_node&) {
  LoadMenuDocument();
  m_blankTexture = SB::TextureManager::GetInstance().GetTexture("blank.pvr", true);
}

// The component takes ownership of the loaded document. It stays null when loading fails, so other
// methods test it before touching its widgets.
bool RadialMenuComponentBase::LoadMenuDocument() {
  m_document.reset(GUILoader::GetInstance().LoadDOC(GetXMLFileName()));
  return m_document != nullptr;
}

int RadialMenuComponentBase::DirectionIndex(const std::string& suffix) {
  const D direction = RadialMenuDirectionFromSuffix(suffix);
  return direction == D::None ? -1 : static_cast<int>(direction);
}

// ---- Button API ----

void RadialMenuComponentBase::SetButtonCallback(int direction, int kind, Callback callback) {
  // Kinds outside 0 to 3 would index past the callback maps and are ignored. An empty callback
  // erases the entry instead of being stored: UpdateActiveSections counts entries, and Run calls
  // what it finds without testing it.
  if (kind < 0 || kind > 3) return;
  auto& map = m_callbacks[static_cast<size_t>(kind)];
  if (callback)
    map[direction] = std::move(callback);
  else
    map.erase(direction);
}

void RadialMenuComponentBase::SetButtonIcon(int direction, std::shared_ptr<SB::Texture> texture) {
  // Null means the blank texture, which is how ClearButton empties a button. Before Initialize has
  // loaded that texture it is null as well, and the new material then gets no texture.
  if (!texture) texture = m_blankTexture;
  if (m_document) {
    const std::string name = RadialMenuDirectionName(static_cast<D>(direction));
    // The widget is matched by its direction's name, and every part below it shares one new
    // material instance. Both loops run over copied child lists.
    for (GUIWidget* child : std::vector<GUIWidget*>(m_document->GetChildren())) {
      if (child->GetName() != name) continue;
      SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("SpriteTexturedUndoGamma.vs",
                                                                      "SpriteTexturedUndoGamma.fs");
      std::shared_ptr<SB::Material> material =
          SB::MaterialManager::GetInstance().CreateMaterial("Radial Icon Material", shader);
      std::shared_ptr<SB::MaterialInstance> instance =
          material->CreateInstance("Radial Icon Material");
      if (texture) instance->GetTextures().push_back(texture);
      for (GUIWidget* part : std::vector<GUIWidget*>(child->GetChildren()))
        part->GetRenderProxy().SetMaterial(instance);
    }
  }
  Tool* tool = GetOwner();
  // The document is passed to the menu state machine again after each icon change, even when no
  // widget matched.
  SetAsRadialMenuRoot(tool && tool->GetIsPrimary());
}

void RadialMenuComponentBase::SetButtonLabel(int direction, const std::string& text) {
  m_labels[direction] = text;
}

std::string RadialMenuComponentBase::GetButtonLabel(int direction) const {
  const auto found = m_labels.find(direction);
  return found != m_labels.end() ? found->second : std::string();
}

// Removes the direction from all four callback maps, so its bit is gone from the mask at the next
// UpdateActiveSections. The label becomes an empty string, which GetButtonLabel also returns for a
// direction that never had one.
void RadialMenuComponentBase::ClearButton(int direction) {
  SetButtonIcon(direction, nullptr);
  for (RadialMenuButtonEvent kind : {RadialMenuButtonEvent::Select, RadialMenuButtonEvent::Enter,
                                     RadialMenuButtonEvent::Exit, RadialMenuButtonEvent::Hover})
    m_callbacks[static_cast<size_t>(kind)].erase(direction);
  m_labels[direction].clear();
}

// Sets one bit for each button direction with a callback of whatever kind, so a button that has
// only a hover callback counts as active. Callbacks on directions 0 and 3 give 1 | 8 = 9. The mask
// is stored for EnableButtons and passed to the display; a false result keeps OnButtonPress from
// opening the menu.
bool RadialMenuComponentBase::UpdateActiveSections() {
  uint32_t mask = 0;
  for (const auto& map : m_callbacks)
    for (const auto& entry : map)
      if (RadialMenuIsButton(entry.first)) mask |= 1u << entry.first;
  m_activeSections = mask;
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  if (core && core->GetVirtualDisplay()) {
    const ControllerPtr& controller = tool->GetController();
    // The controller decides which hand's sections are set; the tool's own flag is used only when
    // it has no controller.
    const bool primary = controller ? controller->IsRightHand() : tool->GetIsPrimary();
    core->GetVirtualDisplay()->SetActiveRadialSections(primary, static_cast<int>(mask));
  }
  return mask != 0;
}

void RadialMenuComponentBase::SetAsRadialMenuRoot(bool primary) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  if (core && core->GetMenuStateMachine())
    core->GetMenuStateMachine()->SetRadialMenuRoot(m_document.get(), primary);
}

// Tells the virtual display first, so the selection is passed on even when no document is loaded.
// In the document, the widget bearing the direction's name gets the accent colour and its siblings
// turn grey, which also removes the previous highlight.
void RadialMenuComponentBase::HighlightDirection(RadialMenuDirection direction, bool primary) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  if (core && core->GetVirtualDisplay())
    core->GetVirtualDisplay()->SetSelectedRadial(static_cast<int>(direction), primary);
  if (!m_document) return;
  const std::string name = RadialMenuDirectionName(direction);
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
  const glm::vec4 grey(40.0f / 255.0f, 40.0f / 255.0f, 40.0f / 255.0f, 1.0f);
  m_document->ForEachChild([&](GUIWidget* child) {
    child->GetRenderProxy().SetColor(child->GetName() == name ? accent : grey);
  });
}

// ---- Helpers ----

bool RadialMenuComponentBase::IsPrimaryTool() const {
  Tool* tool = GetOwner();
  return tool && tool->GetIsPrimary();
}

// The view's visibility is the one record of the open state. Without a virtual display this is
// false and SetOpen does nothing, so the menu cannot open.
bool RadialMenuComponentBase::IsOpen() const {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  return core && core->GetVirtualDisplay() &&
         core->GetVirtualDisplay()->IsViewVisible(RadialView());
}

void RadialMenuComponentBase::SetOpen(bool open) const {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  if (core && core->GetVirtualDisplay())
    core->GetVirtualDisplay()->SetViewVisible(RadialView(), open);
}

bool RadialMenuComponentBase::IsTouchpadMode() const {
  return ConfigManager::GetBoolVariable(IsPrimaryTool() ? "primaryRadialMenuTouchpadMode"
                                                        : "secondaryRadialMenuTouchpadMode");
}

void RadialMenuComponentBase::Pulse(const ControllerPtr& controller) const {
  if (controller) controller->Vibrate(1.0f, 0);
}

void RadialMenuComponentBase::Run(RadialMenuButtonEvent kind, RadialMenuDirection direction) const {
  // None is no button the menu shows: a callback registered for it never runs.
  if (direction == D::None) return;
  const auto& map = m_callbacks[static_cast<size_t>(kind)];
  const auto found = map.find(static_cast<int>(direction));
  if (found == map.end()) return;
  // A copy: the callback may change the menu's own buttons.
  const Callback callback = found->second;
  callback();
}

// Runs the hovered direction's callback before clearing m_hovered, which would otherwise leave
// nothing to run. Closing is left to the caller, so the callback still runs with the menu open.
void RadialMenuComponentBase::Select(const ControllerPtr& controller) {
  Pulse(controller);
  Run(RadialMenuButtonEvent::Select, m_hovered);
  HighlightDirection(D::Center, controller && controller->IsRightHand());
  m_hovered = D::None;
}

void RadialMenuComponentBase::PlaceInFrontOfViewer(const ControllerPtr& controller) {
  // The placed anchor and frame stay those of the buttons' last placement:
  // taking the current ones here would leave the buttons where they were
  // when the menu reopens at the spot a trigger release already moved the
  // anchor to.
  if (!controller) return;
  m_anchor = GetPointerPosition(controller);
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  // Without a world transform the viewer is taken to be at the origin.
  const glm::vec3 head = world ? world->GetTransformedAnchor() : glm::vec3(0.0f);
  glm::vec2 toHead(head.x - m_anchor.x, head.y - m_anchor.y);
  // A viewer straight above or below the tip gives no horizontal direction:
  // the menu then faces along +y rather than taking a frame of NaNs.
  const float length = glm::length(toHead);
  const glm::vec2 uv = length > 0.0f && std::isfinite(length) ? toHead / length : glm::vec2(0, 1);
  // Builds an upright frame that faces the viewer: the second column is world z, the third points
  // level towards the head, and the first is the horizontal at right angles to both. With the head
  // along +y, uv is (0, 1) and the first column becomes (-1, 0, 0).
  m_menuFrame = glm::mat4(glm::vec4(-uv.y, uv.x, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
                          glm::vec4(uv.x, uv.y, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  if (core && core->GetVirtualDisplay()) {
    // m_menuFrame stays free of translation, since PlaceButtonsIfMoved adds the anchor itself;
    // only the display's copy carries the position.
    glm::mat4 placed = m_menuFrame;
    placed[3] = glm::vec4(m_anchor, 1.0f);
    core->GetVirtualDisplay()->SetRadialTransform(placed, controller->IsRightHand());
  }
}

// Called each frame in touchpad mode, so the menu follows the hand. It moves only the displayed
// menu: anchor, frame and handles stay put, because this mode picks by touch position.
void RadialMenuComponentBase::AttachToController(const ControllerPtr& controller) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  if (!controller || !core || !core->GetVirtualDisplay()) return;
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const glm::vec3 position = controller->GetPointerPosition();
  const glm::vec3 p = world ? world->TransformPoint(position) : position;
  glm::mat4 w = controller->GetPointerTransform();
  w[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  if (world) w = world->Multiply(w);
  for (int c = 0; c < 3; ++c) w[c] *= 0.5f;
  // Tilts the menu by -60 degrees about its own x axis. The axes were halved just before, so for
  // axes of unit length the offsets 0.2 and 0.14 in the next step come to 0.1 and 0.07.
  glm::mat4 r = glm::rotate(w, -1.0471976f, glm::vec3(1.0f, 0.0f, 0.0f));
  r[3] = glm::vec4(glm::vec3(w[3]) + p + 0.2f * glm::vec3(r[1]) + 0.14f * glm::vec3(r[2]), 1.0f);
  core->GetVirtualDisplay()->SetRadialTransform(r, controller->IsRightHand());
}

void RadialMenuComponentBase::PlaceButtonsIfMoved() {
  // Re-placed when either the anchor or the frame moved: a menu reopened at
  // a new spot may keep its frame (or its anchor), and its buttons must
  // follow all the same.
  if (m_anchor == m_placedAnchor && m_menuFrame == m_placedFrame) return;
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  const bool stereo = core && core->GetVRSelector() && core->GetVRSelector()->GetIsStereoDisplay();
  // The handles sit closer together on a stereo display. An offset of (1, 0) lands 0.03 from the
  // anchor along the frame's first axis there, and 0.1 otherwise.
  const float spacing = stereo ? 0.03f : 0.1f;
  const glm::vec3 x(m_menuFrame[0]), y(m_menuFrame[1]);
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    const glm::vec2 o = RadialMenuDirectionOffset2D(m_buttonDirections[i]);
    m_buttons[i]->SetTransform(m_anchor + spacing * (o.x * x + o.y * y), glm::mat4(1.0f));
  }
  // Recorded once the handles are placed, so later frames return early until the anchor or the
  // frame changes.
  m_placedAnchor = m_anchor;
  m_placedFrame = m_menuFrame;
}

RadialMenuDirection RadialMenuComponentBase::HoveredButton(const ControllerPtr& controller) {
  InteractiveObjectPtr found =
      controller ? m_buttonScene->GetNearestObject(GetPointerPosition(controller), 0.0f) : nullptr;
  auto button = std::dynamic_pointer_cast<InteractivePoint>(found);
  // Starts from the current direction, which therefore holds while the tip stays on the same
  // handle; the lookup by index is needed only when the handle changes. No handle near the tip
  // means Center.
  RadialMenuDirection direction = m_hovered;
  if (!button) {
    direction = D::Center;
  } else if (button != m_lastHoveredObject) {
    for (size_t i = 0; i < m_buttons.size(); ++i)
      if (m_buttons[i] == button) direction = m_buttonDirections[i];
  }
  m_lastHoveredObject = button;
  return direction;
}

void RadialMenuComponentBase::EnableButtons(uint32_t mask) {
  // A hidden handle takes no part in the scene's search.
  for (size_t i = 0; i < m_buttons.size(); ++i)
    m_buttons[i]->m_isVisible = (mask >> static_cast<int>(m_buttonDirections[i])) & 1u;
}

// ---- Frames ----

void RadialMenuComponentBase::UpdateMenu(float dt) {
  Tool* tool = GetOwner();
  // A closed menu hides its handles but still runs Update, so the multiplayer client learns that
  // it is closed. The qualified call goes to this class's own version and bypasses overrides.
  if (!IsOpen()) {
    EnableButtons(0);
    RadialMenuComponentBase::Update(dt);
    return;
  }
  // Repeated each frame because callbacks may be added or removed while the menu is open.
  UpdateActiveSections();
  const ControllerPtr controller = tool ? tool->GetController() : nullptr;
  const bool touchpad = IsTouchpadMode();
  if (touchpad) {
    AttachToController(controller);
  } else {
    PlaceButtonsIfMoved();
    // Moving the tip too far from the anchor closes the menu without selecting. The rest of the
    // frame is skipped; on the next one the closed branch hides the handles and reports the state.
    if (!controller || glm::length(GetPointerPosition(controller) - m_anchor) > kLeaveDistance) {
      SetOpen(false);
      return;
    }
  }
  if (touchpad) {
    const glm::vec2 axes =
        controller && !controller->GetAxes().empty() ? controller->GetAxes()[0] : glm::vec2(0.0f);
    m_hovered = ClassifyTouchPosition(axes);
  } else {
    m_hovered = HoveredButton(controller);
  }
  const bool primary = controller && controller->IsRightHand();
  // On a change the old direction gets Exit before the new one gets Enter: going from Up to Right
  // runs Exit for Up, then Enter for Right. m_previousHovered is updated in between, so the same
  // change is not handled twice.
  if (m_hovered != m_previousHovered) {
    Pulse(controller);
    Run(RadialMenuButtonEvent::Exit, m_previousHovered);
    HighlightDirection(m_hovered, primary);
    m_previousHovered = m_hovered;
    SetAsRadialMenuRoot(primary);
    Run(RadialMenuButtonEvent::Enter, m_hovered);
  }
  // Runs on every open frame, including the one in which Enter ran.
  Run(RadialMenuButtonEvent::Hover, m_hovered);
  // Shows only handles with a callback to the next frame's search. As the closed branch hid them
  // all, the first frame after opening finds none and yields Center.
  EnableButtons(m_activeSections);
  RadialMenuComponentBase::Update(dt);
}

void RadialMenuComponentBase::Update(float) {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  if (!core) return;
  const bool open = IsOpen();
  MultiplayerClient* client = core->GetMultiplayerClient();
  NarrationPlayer* narration = core->GetNarrationPlayer();
  // Sends the open flag and hovered direction every frame while a session is active or the
  // narration player's state is 1.
  if (client && (client->IsActiveState() || (narration && narration->GetState() == 1))) {
    const auto selection = static_cast<uint8_t>(m_hovered);
    if (IsPrimaryTool()) {
      client->UpdateAreRightRadialMenusOpen(open);
      client->UpdateRightRadialSelection(selection);
    } else {
      client->UpdateAreLeftRadialMenusOpen(open);
      client->UpdateLeftRadialSelection(selection);
    }
  }
  if (open)
    if (SwipeControlComponent* swipe = tool->GetSwipeControl()) swipe->ConsumeInput();
}

// ---- Buttons ----

bool RadialMenuComponentBase::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                            uint32_t button) {
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  Tool* tool = GetOwner();
  const bool primary = controller && controller->IsRightHand();
  if (button == kRadialMenuTouchpad) {
    SetAsRadialMenuRoot(primary);
    const bool wasOpen = IsOpen();
    // Notes that this press met an open menu, so its release selects and closes even at the
    // centre. The press that opens the menu leaves the flag alone.
    if (wasOpen) m_openAtPress = true;
    const ControllerPtr& own = tool ? tool->GetController() : controller;
    bool gripHeld = false;
    if (own) {
      const std::vector<int>& states = own->GetButtonStates();
      gripHeld = states.size() > kRadialMenuGrip && (states[kRadialMenuGrip] & 2);
    }
    const bool teleport =
        ConfigManager::GetBoolVariable(IsPrimaryTool() ? "primaryTeleport" : "secondaryTeleport");
    // The mask is refreshed only if the menu is closed, and a menu without an active button does
    // not open.
    if (!wasOpen && UpdateActiveSections()) {
      SwipeControlComponent* swipe = tool ? tool->GetSwipeControl() : nullptr;
      // With the grip held and teleport enabled for this hand, the press does not open the menu,
      // unless the swipe component is in its menu mode.
      if (gripHeld && teleport && !(swipe && swipe->IsMenuSwipeMode())) return false;
      // Placed before being shown, so it does not appear at its old spot. In touchpad mode
      // UpdateMenu positions it each frame instead.
      if (!IsTouchpadMode()) PlaceInFrontOfViewer(controller);
      SetOpen(true);
      Core* core = tool ? tool->GetCore() : nullptr;
      if (core && core->GetVirtualDisplay()) core->GetVirtualDisplay()->StartScaleTimer(primary);
      // Ends a hover left from the last use. Setting both fields to None then makes the first
      // frame's result count as a change, so its Enter callback and highlight are not skipped.
      Run(RadialMenuButtonEvent::Exit, m_hovered);
      m_hovered = D::None;
      m_previousHovered = D::None;
      if (swipe) swipe->ConsumeInput();
    }
    return false;
  }
  if (button == kRadialMenuTrigger) {
    if (!IsOpen()) return false;
    // Only a trigger press made while the menu is open arms the release; letting go of a trigger
    // held since before the opening selects nothing.
    m_triggerArmed = true;
    return true;
  }
  return false;
}

bool RadialMenuComponentBase::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                              uint32_t button) {
  const bool primary = controller && controller->IsRightHand();
  if (button == kRadialMenuTrigger) {
    // Moves the anchor before the open test, so this happens on each release in this mode. The
    // selection is unaffected, because Select uses the direction found in the last frame.
    if (!IsTouchpadMode()) PlaceInFrontOfViewer(controller);
    if (!IsOpen() || !m_triggerArmed) return false;
    Select(controller);
    SetOpen(false);
    m_triggerArmed = false;
    return true;
  }
  if (button == kRadialMenuTouchpad) {
    SetAsRadialMenuRoot(primary);
    // Tells a click from a hold. Released at the centre after the opening press, the menu stays
    // open for a second press; released on a button, it selects at once. When the press met an
    // open menu, the release closes it wherever the hover is.
    if (IsOpen() && (m_openAtPress || m_hovered != D::Center)) {
      Select(controller);
      m_triggerArmed = false;
      SetOpen(false);
      m_openAtPress = false;
    }
    return true;
  }
  return false;
}

bool RadialMenuComponentBase::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&,
                                              uint32_t button) {
  // Lifting the finger ends the hover only while the menu is open. After a release that closed it,
  // Select has already set m_hovered to None and nothing runs.
  if (button == kRadialMenuTouchpad && IsOpen()) Run(RadialMenuButtonEvent::Exit, m_hovered);
  return false;
}
