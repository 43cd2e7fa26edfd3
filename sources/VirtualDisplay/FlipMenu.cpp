/*
 * Shows a ring of four buttons at the wrist while it is turned the right way, and runs an action
 * when one is pressed. Update brings the button states in line with the settings, the podium and
 * the client, derives the menu's pose from the wrist matrix and places each button; Draw then
 * renders what Update placed. Each button pairs a model with an interactive point in the object
 * scene, whose drag start calls back into the menu. Facing, shown and enabled together decide
 * whether the points are visible, while drawing depends on the first two only.
 */
#include "VirtualDisplay/FlipMenu.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/PrimativeMeshRenderer.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "PresenterStudio/Podium.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "labels/LabelTextureFactory.h"

// ---------------------------------------------------------------------------
// FlipMenuButton

FlipMenuButton::FlipMenuButton(Core* core, const std::string& modelPath) : m_core(core) {
  SB::SceneReader reader;
  reader.SetMaterialFactory(core ? core->GetMaterialFactory() : nullptr);
  m_root.reset(reader.Load(modelPath, 0));
  m_root->UpdateMaterials(true);
  m_root->SetVisible(true);
  m_point = std::make_shared<InteractivePoint>();
  m_point->SetInteractionRadius(0.045f);
  if (core && core->GetObjectScene()) core->GetObjectScene()->AddObject(m_point, "Default");
  SetState(false);
}

FlipMenuButton::~FlipMenuButton() {
  // The scene shares the point; a menu that goes away must not leave a
  // pickable button behind it.
  if (m_core && m_core->GetObjectScene())
    m_core->GetObjectScene()->RemoveObject(m_point, "Default");
}

// Also resets the colour, so a caller that wants another one must call SetColor after this, as
// OnMute does.
void FlipMenuButton::SetState(bool on) {
  m_on = on;
  m_color = on ? kOnColor : kOffColor;
}

void FlipMenuButton::SetLabel(const std::string& text) {
  m_labelText = text;
  if (!m_core || !m_core->GetLabelTextureFactory()) return;
  TextEngine& engine = TextEngine::GetInstance();
  // The text engine is one shared instance, so its target size is put back after the label has
  // been measured and made at 72 by 72.
  const glm::ivec2 saved = engine.GetTargetSize();
  engine.SetTargetSize(72, 72);
  const int style = engine.GetFontStyleIndex("ControllerLabel");
  m_labelSize = engine.MeasureText(text, style);
  m_labelTexture = m_core->GetLabelTextureFactory()->GetLabelTexture(
      text, glm::vec4(255.0f), glm::vec4(0.0f), style, m_labelSize, true);
  engine.SetTargetSize(saved.x, saved.y);
}

void FlipMenuButton::UpdateTransform(float facing) {
  const glm::mat3 rotation(m_orientation);
  // The offset is given in the menu's own axes and turns with the wrist around the common anchor.
  const glm::vec3 position = m_anchor + rotation * m_offset;
  m_point->SetTransform(position, m_orientation);
  // Grows the button in as the wrist turns: facing 0.8 gives 0, 0.85 gives 0.5, and 0.9 or more
  // gives 1. Below 0.8 the scale is negative, but FlipMenu::Draw draws nothing then. The 0.8 must
  // match the threshold in FlipMenu::Update, or buttons would pop in at a visible size.
  const float scale = std::min(10.0f * (facing - 0.8f), 1.0f);
  glm::mat4 placed = m_orientation;
  placed[3] = glm::vec4(position, 1.0f);
  // Scaling is applied on the right, so it shrinks the button about its own centre and leaves its
  // position alone.
  m_transform = glm::scale(placed, glm::vec3(scale));
}

void FlipMenuButton::Draw(SB::Model& model) {
  if (!m_core) return;
  const glm::mat3 rotation(m_orientation);
  if (!m_labelText.empty() && m_core->GetGeometryRenderer()) {
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    // The label's shift is added before rotating, so it stays on the same side of the button
    // however the wrist turns.
    const glm::vec3 labelPoint = m_anchor + rotation * (m_offset + glm::vec3(0.0f, 0.04f, -0.02f));
    geometry->AddVertex(labelPoint, 0.0005f, glm::ivec4(255, 255, 255, 255));
    geometry->SetBillboardTexture(m_labelTexture, m_labelSize,
                                  glm::ivec2(m_labelSize.x / 2, m_labelSize.y / 2));
    geometry->AddTexturedBillboards();
  }
  // The node takes its placement only here, so this must come before the model is drawn.
  m_root->SetLocalTransform(m_transform);
  m_root->MarkTransformDirty();
  for (int i = 0; i < m_root->GetChildCount(); ++i) {
    SB::SceneNode* child = m_root->GetChild(i);
    if (!child->GetRenderProxies().empty())
      child->GetRenderProxies().front().SetColor(glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
  }
  model.AddNode(m_root.get());
  model.Draw(m_core->GetCamera());
  if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer()) {
    const bool hovered = m_point->m_isHoveredByPrimary || m_point->m_isHoveredBySecondary;
    // Hovering by either hand brightens the colour by half; the alpha is passed separately and
    // stays 0.275.
    const glm::vec3 colour = m_color * (hovered ? 1.5f : 1.0f);
    // Uses the button's own matrix, so the sphere grows and shrinks with the model.
    spheres->AddSphere(m_transform, glm::vec4(colour, 0.275f));
  }
}

// ---------------------------------------------------------------------------
// FlipMenu

FlipMenu::FlipMenu(Core* core) : m_core(core) {
  struct Entry {
    const char* key;
    const char* model;
    const char* label;
    glm::vec3 offset;
    void (FlipMenu::*action)();
  };
  // The offsets form a cross in the menu's x-z plane, each button 0.1 from the anchor. The keys
  // are used as literals throughout this class, and m_buttons[...] would insert a null button for
  // a misspelt one, so a renamed key must be changed everywhere.
  const Entry entries[] = {
      {"GrabMove",
       "models/FlipMenu/Hand.bdae",
       "Grab-To-Move",
       {0.0f, 0.0f, -0.1f},
       &FlipMenu::OnGrabMove},
      {"Podium", "models/FlipMenu/Podium.bdae", "Podium", {0.0f, 0.0f, 0.1f}, &FlipMenu::OnPodium},
      {"CutSurfaces",
       "models/FlipMenu/Cut.bdae",
       "Cut Surfaces",
       {0.1f, 0.0f, 0.0f},
       &FlipMenu::OnCutSurfaces},
      {"Mute",
       "models/Microphone/Microphone.bdae",
       "Mute/Unmute",
       {-0.1f, 0.0f, 0.0f},
       &FlipMenu::OnMute},
  };
  for (const Entry& entry : entries) {
    auto button = std::make_unique<FlipMenuButton>(core, entry.model);
    button->m_offset = entry.offset;
    button->SetLabel(entry.label);
    // Copied out because the table is local to the constructor while the callback lives on. The
    // callback also holds this, so the menu must not change its address while its points exist.
    auto action = entry.action;
    button->GetPoint()->SetOnDragStart([this, action] { (this->*action)(); });
    m_buttons.emplace(entry.key, std::move(button));
  }
  m_buttons["GrabMove"]->SetState(m_grabMove && !IsMirrorMode());
  Podium* podium = core ? core->GetPodium() : nullptr;
  m_buttons["Podium"]->SetState(podium && podium->GetVisible());
  m_buttons["CutSurfaces"]->SetState(ConfigManager::GetBoolVariable("cutMesh"));
  m_buttons["Mute"]->SetState(IsMuted());
}

FlipMenu::~FlipMenu() = default;

// Uses find, so asking for an unknown key gives null and adds no entry.
FlipMenuButton* FlipMenu::GetButton(const std::string& key) const {
  auto found = m_buttons.find(key);
  return found == m_buttons.end() ? nullptr : found->second.get();
}

bool FlipMenu::IsMirrorMode() const {
  return m_core && m_core->GetWorldState() && m_core->GetWorldState()->GetIsMirrorModeEnabled();
}

bool FlipMenu::IsMuted() const {
  return m_core && m_core->GetMultiplayerClient() && m_core->GetMultiplayerClient()->GetIsMuted();
}

// The hand model holds both poses as nodes and one is hidden as the other appears; a node the
// model lacks is skipped.
void FlipMenu::ShowGrabMoveModel(bool on) {
  SB::SceneNode* root = m_buttons["GrabMove"]->GetRoot();
  if (SB::SceneNode* open = root->Find("Open")) open->SetVisible(!on);
  if (SB::SceneNode* closed = root->Find("Closed")) closed->SetVisible(on);
}

void FlipMenu::RefreshGrabMove() {
  // m_grabMove keeps the user's choice while mirror mode overrides it: with the choice on, the
  // button shows off in mirror mode and on again at the first refresh after it ends.
  const bool on = m_grabMove && !IsMirrorMode();
  m_buttons["GrabMove"]->SetState(on);
  ShowGrabMoveModel(on);
}

void FlipMenu::OnGrabMove() {
  // A press in mirror mode is ignored, so it cannot change the remembered choice unseen.
  if (IsMirrorMode()) return;
  m_grabMove = !m_grabMove;
  m_buttons["GrabMove"]->SetState(m_grabMove);
  ShowGrabMoveModel(m_grabMove);
}

void FlipMenu::OnPodium() {
  Podium* podium = m_core ? m_core->GetPodium() : nullptr;
  if (!podium) return;
  podium->SetVisible(!podium->GetVisible());
  // Read back from the podium, so the button shows the state it really has.
  m_buttons["Podium"]->SetState(podium->GetVisible());
}

void FlipMenu::OnCutSurfaces() {
  const bool cut = !ConfigManager::GetBoolVariable("cutMesh");
  // The setter also tells the settings listener.
  ConfigManager::SetBoolVariable("cutMesh", cut);
  ConfigManager::SaveConfig();
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateCutMeshes(cut);
  // Read back after the setter, so the button follows the stored setting rather than the requested
  // one.
  m_buttons["CutSurfaces"]->SetState(ConfigManager::GetBoolVariable("cutMesh"));
}

void FlipMenu::OnMute() {
  if (ConfigManager::GetBoolVariable("demoMode")) return;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  client->SetIsMuted(!client->GetIsMuted());
  const bool muted = client->GetIsMuted();
  FlipMenuButton& mute = *m_buttons["Mute"];
  mute.SetState(muted);
  // Comes after SetState, which has just set the plain on or off colour.
  mute.SetColor(muted ? FlipMenuButton::kMutedColor : FlipMenuButton::kOffColor);
}

// Changes the button's look only, not the setting behind it. For "Podium" and "CutSurfaces" the
// next Update overwrites it with the actual state.
void FlipMenu::SetButtonState(const std::string& key, bool on) {
  FlipMenuButton* button = GetButton(key);
  if (!button) {
    VLWARNING("No wrist-menu button \"%s\"", key.c_str());
    return;
  }
  button->SetState(on);
}

void FlipMenu::SetButtonsEnabled(bool enabled) {
  // Applied to the points at once instead of waiting for the next Update. Draw does not look at
  // this flag, so disabled buttons remain in view.
  m_buttonsEnabled = enabled;
  for (auto& [key, button] : m_buttons)
    button->GetPoint()->m_isVisible = m_facing && m_shown && m_buttonsEnabled;
}

void FlipMenu::Update() {
  FlipMenuButton& mute = *m_buttons["Mute"];
  mute.SetColor(IsMuted() ? FlipMenuButton::kMutedColor : FlipMenuButton::kOffColor);
  m_buttons["CutSurfaces"]->SetState(ConfigManager::GetBoolVariable("cutMesh"));
  Podium* podium = m_core ? m_core->GetPodium() : nullptr;
  m_buttons["Podium"]->SetState(podium && podium->GetVisible());

  // Facing is still last frame's here: the points follow what was drawn.
  for (auto& [key, button] : m_buttons)
    button->GetPoint()->m_isVisible = m_facing && m_shown && m_buttonsEnabled;

  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  if (!m_shown || !selector || !selector->ShouldUseVirtualDisplay()) {
    // Stops Draw in this frame already; the points are hidden at the next Update.
    m_facing = false;
    return;
  }
  // Taken before the translation is cleared below, which leaves a matrix that only turns.
  const glm::vec3 position(m_wristTransform[3]);
  glm::mat4 hand = m_wristTransform;
  hand[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  // Each glm::rotate multiplies on the right, so the turns are about the hand's own axes: 90
  // degrees about z, then 180 about y. The menu's up axis thereby becomes the hand's negative x
  // axis, and its z axis the hand's negative z.
  const glm::mat4 rotation =
      glm::rotate(glm::rotate(hand, glm::half_pi<float>(), glm::vec3(0.0f, 0.0f, 1.0f)),
                  glm::pi<float>(), glm::vec3(0.0f, 1.0f, 0.0f));
  const glm::vec3 up = glm::normalize(glm::vec3(rotation[1]));
  // Without a world transform the plain z axis stands in for the world's.
  glm::vec3 forward(0.0f, 0.0f, 1.0f);
  if (m_core->GetVRWorldTransform())
    forward = glm::normalize(glm::vec3(m_core->GetVRWorldTransform()->GetWorldMatrix()[2]));
  const float d = glm::dot(forward, up);
  // Both vectors have unit length, so d is the cosine of the angle between them, and 0.8 allows
  // about 37 degrees.
  m_facing = d > 0.8f;
  const glm::vec3 anchor = position + 0.031f * up;
  for (auto& [key, button] : m_buttons) {
    // Anchor and orientation must be set first, since UpdateTransform computes the point and the
    // matrix from them.
    button->m_anchor = anchor;
    button->m_orientation = rotation;
    button->UpdateTransform(d);
  }
}

void FlipMenu::Draw(SB::Model& model) {
  if (!m_facing || !m_shown) return;
  // Set before the loop below, so the sign matches the mute state in the same frame.
  if (SB::SceneNode* sign = m_buttons["Mute"]->GetRoot()->Find("MicSign"))
    sign->SetVisible(IsMuted());
  for (auto& [key, button] : m_buttons) button->Draw(model);
}
