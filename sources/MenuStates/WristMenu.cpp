/*
 * Turns GUI actions on the wrist view into channel switches and project choices. The constructor
 * registers the object for GUIAction under kMask, and OnEvent picks a handler by the action's
 * name. A valid click changes the render or the projects and is then dispatched again under
 * another action name, so it does not come back into a handler here. Check boxes are looked up by
 * name under m_root, which is null until SetRoot gives it a document.
 */
#include "MenuStates/WristMenu.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Core/Core.h"
#include "MenuStates/KeyFrameHook.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"

using SB::BasicEvents::GUIAction;

namespace {

// Echoes of a change made elsewhere carry -999 (or less).
constexpr float kEcho = -999.0f;

// Null as soon as one link from the core to the render is missing, so callers test a single
// pointer.
RenderSchemes::Render* CurrentRender(Core* core) {
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
  return schemes ? schemes->GetCurrentRender() : nullptr;
}

}  // namespace

// `out` is written only on success. The character test keeps out what strtoll alone would accept,
// such as leading spaces or a plus sign. "007" gives 7; a lone "-" passes the loop, but strtoll
// then consumes nothing and `end` stays at the start, which is refused.
bool ParseMenuInt(const std::string& text, int low, int high, int& out) {
  if (text.empty() || text.size() > 12) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(text[i])) || (i == 0 && text[i] == '-')))
      return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The range is tested on the wide value, before the cast to int could cut digits off.
  if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

void SwitchRenderChannel(Core* core, int channel, bool on) {
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  RenderSchemes::Render* render = CurrentRender(core);
  // The render is reached through the same project, so `project` needs no test of its own below.
  if (!render) return;
  // Has to come before the toggles, which change the channel's state in the render.
  if (!on) render->SaveSliderValue(channel);
  // Without the core the render shares nothing itself: the project does,
  // once, after both changes.
  render->ToggleIntensityByChannel(channel, on, nullptr);
  render->ToggleThresholdByChannel(channel, on);
  project->ShareShaderUniforms();
  project->CreateHistogram();
  project->CalculateColoc();
}

WristMenu::WristMenu(Core* core) : m_core(core) {
  if (SB::EventManager* events = core ? core->GetEventManager() : nullptr)
    events->AddListener<GUIAction>(this, kMask);
}

// The core must outlive this object: its event manager is asked for here, to drop the pointer the
// constructor registered.
WristMenu::~WristMenu() {
  if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
    events->RemoveListener<GUIAction>(this);
}

void WristMenu::SetRoot(GUIWidget* root) {
  m_root = root;
  if (m_root) RefreshChannels();
}

void WristMenu::RefreshChannels() {
  if (!m_root || !m_core || m_core->HasAttachedProject()) return;
  VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
  RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!project) return;
  // Channels past the fourth have no box here. Without a render the boxes are coloured all the
  // same and shown checked.
  for (int i = 0; i < project->GetChannelCount() && i < 4; ++i) {
    GUIWidget* box = m_root->FindChild("Checkbox" + std::to_string(i));
    if (!box) continue;
    box->GetRenderProxy().SetColor(glm::vec4(project->GetColorForChannel(i), 1.0f));
    if (auto* button = dynamic_cast<Button*>(box))
      button->SetChecked(render ? render->IsChannelEnabled(i) : true);
  }
}

// The value is set to 3 even when no box is found; switching on leaves the value as it is.
void WristMenu::SetChannelCheckbox(int channel, bool off) {
  if (!m_root || !m_core || m_core->HasAttachedProject() || channel < 0 || channel > 3) return;
  auto* box = dynamic_cast<Button*>(m_root->FindChild("Checkbox" + std::to_string(channel)));
  if (off)
    if (RenderSchemes::Render* render = CurrentRender(m_core))
      render->SetSliderValue(channel, 3.0f);
  if (box) box->SetChecked(!off);
}

void WristMenu::OnEvent(const GUIAction& event) {
  if (event.action == "ToggleChn")
    OnToggleChannel(event);
  else if (event.action == "ToggleSelection")
    OnToggleSelection(event);
}

void WristMenu::OnToggleChannel(const GUIAction& event) {
  int channel = 0;
  // The render keeps four per-channel values: anything else changes nothing.
  if (!ParseMenuInt(event.argument, 0, 3, channel)) {
    Print(LOG_WARNING, "ToggleChn: \"%s\" is not a channel from 0 to 3; nothing changes",
          event.argument.c_str());
    return;
  }
  // An echo only moves the check mark: switching the render for it would announce the same change
  // again.
  if (event.x <= kEcho) {
    if (m_root)
      if (auto* box = dynamic_cast<Button*>(m_root->FindChild("Checkbox" + event.argument)))
        box->SetChecked(event.value);
    return;
  }
  if (!m_root) return;
  RenderSchemes::Render* render = CurrentRender(m_core);
  if (!render) return;
  SwitchRenderChannel(m_core, channel, event.value);
  // A channel switched while an animation is edited becomes part of it, as
  // the volume menu's own changes do.
  AddKeyFrameIfEditing(m_core);
  GUIAction echo;
  echo.action = "checkbox_channel_select";
  echo.argument = event.argument;
  echo.value = event.value;
  // Read after the switch, so a channel going on reports the value the render holds now.
  echo.x = event.value ? render->GetSliderValues()[channel] : -19.0f;
  echo.y = kEcho;
  echo.active = false;
  if (SB::EventManager* events = m_core->GetEventManager())
    events->GetChannel<GUIAction>().Dispatch(echo, kMask);
}

// Needs both projects open: 0 selects the first, 1 the attached one, 2 both. The fading box marks
// what is selected, and the statistics are those of the chosen project, or of the first when both
// are.
void WristMenu::OnToggleSelection(const GUIAction& event) {
  int choice = 0;
  if (!ParseMenuInt(event.argument, 0, 2, choice)) {
    Print(LOG_WARNING, "ToggleSelection: \"%s\" is not a choice from 0 to 2; nothing changes",
          event.argument.c_str());
    return;
  }
  VoxelProject* a = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
  VoxelProject* b = m_core ? m_core->GetAttachedProject() : nullptr;
  if (!a || !b) return;
  a->DilateMasks(false);
  b->DilateMasks(false);
  if (choice == 0) {
    b->SetIsBound(false);
    b->SetIsCurrent(false);
    b->SetMoveMeshOnly(false);
    a->SetIsCurrent(true);
    a->CreateHistogram();
    a->CalculateColoc();
    a->FadeBoundingBox();
    b->StopFadingBoundingBox();
  } else if (choice == 1) {
    // The mirror image of choice 0, except that the binding is cleared on the attached project in
    // both cases.
    b->SetIsBound(false);
    b->SetIsCurrent(true);
    b->CreateHistogram();
    b->CalculateColoc();
    a->SetIsCurrent(false);
    a->SetMoveMeshOnly(false);
    b->FadeBoundingBox();
    a->StopFadingBoundingBox();
  } else {
    m_core->ResetProjectSelection();
    a->CreateHistogram();
    a->CalculateColoc();
    a->FadeBoundingBox();
    b->FadeBoundingBox();
  }
  GUIAction selection;
  selection.action = "wrist_selection_action";
  selection.argument = event.argument;
  selection.active = true;
  if (SB::EventManager* events = m_core->GetEventManager())
    events->GetChannel<GUIAction>().Dispatch(selection, kMask);
}
