/*
 * Turns plug positions on a widget page into colour ids in the current project, and those ids back
 * into plug positions. Build loads the page and caches its widgets; until that has worked, Update
 * returns at once and the only action OnEvent acts on is the exit one. m_colorIds is the state the
 * parts share: drags, the palette switch and reloads from the project write it, and Update seats
 * each plug that isn't held from it. Edits made here go through SetColour, which writes both the
 * array and the project.
 */
#include "MenuStates/ColorSwitchMenuState.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "MenuStates/KeyFrameHook.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Draggable.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBMaterials/SBMaterial.h"

using SB::BasicEvents::GUIAction;

namespace {

// Accepts null, so callers can pass a failed lookup or cast straight in and a page lacking some
// widgets still works.
void Shown(GUIWidget* widget, bool shown) {
  if (!widget) return;
  widget->SetVisible(shown);
  widget->SetActive(shown);
}

}  // namespace

ColorSwitchMenuState::ColorSwitchMenuState(MenuStateMachine* owner) : IState(owner) {}

ColorSwitchMenuState::~ColorSwitchMenuState() {
  // m_listening is set only after registration, so a state whose Build stopped early has nothing
  // to remove.
  if (m_listening)
    if (SB::EventManager* events = IState::GetEventManager())
      events->RemoveListener<GUIAction>(this);
}

void ColorSwitchMenuState::Build() {
  VoxelProject* project = GetCurrentProject();
  if (!project) return;
  if (SB::EventManager* events = IState::GetEventManager()) {
    // Registered before the page is loaded, so the exit action still closes this state when
    // loading fails.
    events->AddListener<GUIAction>(this, 0x7FFFFFFFFFFFFFFFull);
    m_listening = true;
  }
  m_root = GUILoader::GetInstance().LoadDOC("ColorSwitchMenu.xml");
  if (!m_root) return;
  // The count and the wires must both be set before FindChannelWidgets runs, because it shows or
  // hides the wires by that count.
  m_channelCount = project->GetChannelCount();
  for (int i = 0; i < 4; ++i)
    m_wires[static_cast<size_t>(i)] = m_root->FindChild("wire" + std::to_string(i + 1));
  FindChannelWidgets();
  m_colorsBlock = m_root->FindChild("ColorsBlock");
  m_channelBlock = m_root->FindChild("ChannelBlock");
  // Only channels the project has are read; the remaining entries keep their kStartColours values.
  for (int i = 0; i < std::min(m_channelCount, 4); ++i)
    m_colorIds[static_cast<size_t>(i)] = static_cast<int>(project->GetColorIdForChannel(i));
  if (auto* box = dynamic_cast<Button*>(m_root->FindChild("colorblind_checkbox")))
    box->SetChecked(ConfigManager::GetBoolVariable("useColorBlindMode"));
}

// Looks up handles and plugs by one-based name, then shows the first m_channelCount rows and hides
// the rest: with 2 channels, rows 3 and 4 disappear. It can be run again after the count changes.
void ColorSwitchMenuState::FindChannelWidgets() {
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    const auto k = static_cast<size_t>(i);
    m_channelHandles[k] = m_root->FindChild("Channel#" + n);
    m_endPoints[k] = dynamic_cast<Draggable*>(m_root->FindChild("EndPoint" + n));
    const bool shown = i < m_channelCount;
    Shown(m_wires[k], shown);
    Shown(m_channelHandles[k], shown);
    Shown(m_root->FindChild("Channel#" + n + "Background"), shown);
    Shown(m_endPoints[k], shown);
  }
}

glm::vec2 ColorSwitchMenuState::SocketPoint(int channel, int socket) const {
  // The mask wraps the channel into 0 to 3, so 5 reads plug 1. The socket number is not clamped.
  const Draggable* plug = m_endPoints[static_cast<size_t>(channel & 3)];
  if (!m_colorsBlock || !m_channelBlock || !plug) return glm::vec2(0.0f);
  const float left = m_colorsBlock->GetCentre().x - m_colorsBlock->GetHalfSize().x;
  const float height = 2.0f * m_colorsBlock->GetHalfSize().y;
  const float p = 0.05f * height;
  return glm::vec2(left - plug->GetHalfSize().x, m_channelBlock->GetCentre().y + height / 2.0f -
                                                     p / 2.0f -
                                                     2.0f * p * static_cast<float>(socket));
}

// The channel indexes the array unmasked, so it must be 0 to 3. The plug itself moves on the next
// Update.
void ColorSwitchMenuState::SetColour(int channel, int id) {
  m_colorIds[static_cast<size_t>(channel)] = id;
  if (VoxelProject* project = GetCurrentProject())
    project->SetColorIdForChannel(channel, static_cast<VoxelProject::Colors>(id));
}

void ColorSwitchMenuState::Update(float) {
  if (!m_root || !m_colorsBlock || !m_channelBlock || !m_wires[0]) return;
  const int count = std::min(m_channelCount, 4);
  // The first wire's rectangle is the coordinate frame for all the cables.
  const GUIWidget* frame = m_wires[0];
  const glm::vec2 c = frame->GetCentre(), s = frame->GetHalfSize();
  // Both half sizes are divisors below, so zero must not get past here.
  if (s.x <= 0.0f || s.y <= 0.0f) return;  // not laid out yet
  // 1. The connectors' heights in the cable frame (0 at its top).
  for (int i = 0; i < count; ++i)
    if (GUIWidget* handle = m_channelHandles[static_cast<size_t>(i)])
      m_channelParams[static_cast<size_t>(i)] =
          1.0f - (handle->GetCentre().y - (c.y - s.y)) / s.y * 0.5f;
  // 2. The plugs.
  const glm::vec2 cc = m_colorsBlock->GetCentre(), ch = m_colorsBlock->GetHalfSize();
  const glm::vec2 bc = m_channelBlock->GetCentre(), bh = m_channelBlock->GetHalfSize();
  const float H = 2.0f * ch.y, L = cc.x - ch.x, p = 0.05f * H;
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<size_t>(i);
    Draggable* plug = m_endPoints[k];
    if (!plug) continue;
    const glm::vec2 at = plug->GetPosition();
    // A plug may only be held in the gap between the columns.
    if (at.x - 0.1f > L || at.x < bc.x + bh.x + 0.1f || at.y - 0.1f > cc.y + ch.y ||
        at.y + 0.1f < cc.y - ch.y) {
      // Clearing m_dragging skips the release branch, so a plug pulled out of the gap chooses no
      // colour and goes back to the socket of its stored id.
      if (plug->IsDragging()) plug->StopDragging();
      m_dragging[k] = false;
    }
    if (plug->IsDragging()) {
      m_dragging[k] = true;
      // A held plug must not reach the SetPosition below, which would pull it back to its socket.
      continue;
    }
    // True only on the first update after a release inside the gap, so a drop writes the colour
    // and key frame once.
    if (m_dragging[k]) {
      // Just let go: the socket at that height.
      const float socket = ((bc.y + H / 2.0f - p / 2.0f) - at.y) / p * 0.5f;
      // Sockets are 2p apart, hence the half. With H = 200, p = 10 and bc.y = 0, socket 0 is at
      // 95; a drop at 42 gives 2.65, which rounds to socket 3. The clamp keeps drops near the ends
      // on a real socket.
      const int id = std::clamp(static_cast<int>(std::lround(socket)), 0, 9);
      SetColour(i, id);
      m_dragging[k] = false;
      // A colour of the user's own ends the colour-blind palette.
      ConfigManager::SetBoolVariable("useColorBlindMode", false);
      if (auto* box = dynamic_cast<Button*>(m_root->FindChild("colorblind_checkbox")))
        box->SetChecked(false);
      AddKeyFrameIfEditing(GetCore());
    }
    plug->SetPosition(
        glm::vec2(L - plug->GetHalfSize().x,
                  bc.y + H / 2.0f - p / 2.0f - 2.0f * p * static_cast<float>(m_colorIds[k])));
  }
  // 3. The cables.
  for (int i = 0; i < count; ++i) {
    // This runs after the plugs are placed, so a cable ends where its plug is in this same update.
    const auto k = static_cast<size_t>(i);
    Draggable* plug = m_endPoints[k];
    if (!plug) continue;
    const glm::vec2 at = plug->GetPosition();
    // Height runs from 0 at the frame's top to 1 at its bottom, and x from 0 at the left to 1 at
    // the right; a plug at the centre gives 0.5 for both.
    m_endPointParams[k].y = 1.0f - (at.y - (c.y - s.y)) / s.y * 0.5f;
    m_endPointParams[k].x = (at.x - (c.x - s.x)) / s.x * 0.5f;
    GUIWidget* wire = m_wires[k];
    const auto& material = wire ? wire->GetRenderProxy().GetMaterial() : nullptr;
    // The vector's order is connector height, plug height, plug x. Materials without the parameter
    // are left alone.
    if (material && material->GetParameterIndex("u_splineParam") >= 0)
      material->SetVec3("u_splineParam", glm::vec3(m_channelParams[k], m_endPointParams[k].y,
                                                   m_endPointParams[k].x));
  }
}

void ColorSwitchMenuState::ToggleColorBlind() {
  const int count = m_channelCount;
  if (!ConfigManager::GetBoolVariable("useColorBlindMode")) {
    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    if (count < 2) {
      SetColour(0, 7);
    } else {
      for (int i = 0; i < 4; ++i) SetColour(i, kColorBlindColours[static_cast<size_t>(i)]);
    }
  } else {
    ConfigManager::SetBoolVariable("useColorBlindMode", false);
    // Switching off writes the starting palette, not the colours in use before; a project with
    // fewer than two channels keeps its present colour.
    if (count >= 2)
      for (int i = 0; i < 4; ++i) SetColour(i, kStartColours[static_cast<size_t>(i)]);
  }
  AddKeyFrameIfEditing(GetCore());
}

// Copies the project's ids into m_colorIds and moves the plugs at once, without writing to the
// project or adding a key frame.
void ColorSwitchMenuState::RefreshColours() {
  VoxelProject* project = GetCurrentProject();
  if (!project || !m_colorsBlock || !m_channelBlock) return;
  const float H = 2.0f * m_colorsBlock->GetHalfSize().y;
  const float L = m_colorsBlock->GetCentre().x - m_colorsBlock->GetHalfSize().x;
  const float p = H / 19.0f;
  for (int i = 0; i < std::min(m_channelCount, 4); ++i) {
    const auto k = static_cast<size_t>(i);
    m_colorIds[k] = static_cast<int>(project->GetColorIdForChannel(i));
    if (Draggable* plug = m_endPoints[k])
      plug->SetPosition(
          glm::vec2(L - plug->GetHalfSize().x, m_channelBlock->GetCentre().y + H / 2.0f - p / 2.0f -
                                                   2.0f * p * static_cast<float>(m_colorIds[k])));
  }
}

void ColorSwitchMenuState::OnEvent(const GUIAction& e) {
  // Handled before the project and page checks so that the page can be left without either.
  if (e.action == "colorSwitch_exit") {
    m_owner->PopState();
    return;
  }
  VoxelProject* project = GetCurrentProject();
  if (!project || !m_root) return;
  if (e.action == "color_blind") {
    ToggleColorBlind();
  } else if (e.action == "wrist_selection_action") {
    m_channelCount = project->GetChannelCount();
    for (int i = 0; i < std::min(m_channelCount, 4); ++i)
      m_colorIds[static_cast<size_t>(i)] = static_cast<int>(project->GetColorIdForChannel(i));
    // Needs the new m_channelCount, since it decides which rows are visible.
    FindChannelWidgets();
  } else if (e.action == "update_shader_settings") {
    RefreshColours();
  }
}

void ColorSwitchMenuState::Close() { m_owner->PopState(); }
