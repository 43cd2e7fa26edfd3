// The machine's frame: the tick that keeps its menus true to the
// application, the publication of the panel bits, and the render passes.
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIDrawSignature.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

namespace {

GUIWidget* Find(GUIWidget* root, const char* name) {
  return root ? root->FindChild(name) : nullptr;
}

// Gives a widget one texture (its material instance's list becomes that
// texture); nothing for a widget without a material.
void SetTexture(GUIWidget* widget, const char* file) {
  if (!widget || !widget->GetRenderProxy().GetMaterial()) return;
  widget->GetRenderProxy().GetMaterial()->GetTextures().assign(
      1, SB::TextureManager::GetInstance().GetTexture(file));
}

bool IsStereoDisplay(Core* core) {
  VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  return selector && selector->GetIsStereoDisplay();
}

}  // namespace

GUIWidget* MenuStateMachine::GetViewDocument(int view) const {
  switch (view) {
    case 0: return m_states.empty() ? nullptr : m_states.back()->GetRoot();
    case 1: return m_navigationBar;
    case 2: return m_toolbarRight;
    case 3: return m_toolbarLeft;
    case 4: return m_toolmenuRight;
    case 5: return m_toolmenuLeft;
    case 6: return m_viewerPodium;
    case 7: return m_prompt;
    case 8: return m_toolListDocument;
    case 9: return m_wristDocument;
    case 10: return m_radialLeft;
    case 11: return m_radialRight;
    default: return nullptr;
  }
}

void MenuStateMachine::UpdateScreenSize(const SB::ScreenBufferSizes& sizes) {
  m_screenSizes = sizes;
  if (m_display) m_display->SetScreenSize(sizes);
}

void MenuStateMachine::LayOutView(int view, float dt) {
  GUIWidget* document = GetViewDocument(view);
  if (!document || !m_display) return;
  const glm::ivec2 dpi = m_display->GetDPI();
  GUISurface surface = m_display->GetSurface(view);
  if (dpi.x > 0) surface.pointsPerPixelX = 72.0f / static_cast<float>(dpi.x);
  if (dpi.y > 0) surface.pointsPerPixelY = 72.0f / static_cast<float>(dpi.y);
  if (surface.heightPixels > 0)
    surface.aspect =
        static_cast<float>(surface.widthPixels) / static_cast<float>(surface.heightPixels);
  document->Layout(surface, dt, true);
}

void MenuStateMachine::FollowNarratorPanels() {
  if (!m_core || !m_narratorDisplay) return;
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  const bool playing = narration && narration->GetState() == NarrationPlayer::Playing;
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  if ((!playing && !connected) || !m_core->GetWorldState()) return;
  const uint32_t bits = m_core->GetWorldState()->GetRecordValue<uint32_t>(
      StateSync::RecordOffset::MenuPanelVisibility);
  VirtualDisplay& d = *m_narratorDisplay;
  const std::pair<int, int> views[] = {{0, 0}, {1, 1}, {4, 3}, {5, 4}, {2, 8}, {3, 9}, {8, 10}};
  for (const auto& [view, bit] : views) d.SetViewVisible(view, (bits >> bit) & 1u);
  if (bits & (1u << 10)) {
    const bool primary = (bits >> 30) & 1u;
    d.SetToolListPrimary(primary);
    d.SetViewVisible(primary ? 4 : 5, false);
  }
}

void MenuStateMachine::PublishMenuPanelVisibility() {
  if (!m_display) return;
  const VirtualDisplay& d = *m_display;
  uint32_t mask = 0;
  bool any = false;
  if (m_menuOpen) {
    any = true;
    mask |= (d.IsViewVisible(0) ? 1u : 0u) | (d.IsViewVisible(1) ? 2u : 0u) |
            (d.IsViewVisible(4) ? 8u : 0u) | (d.IsViewVisible(5) ? 16u : 0u) |
            (d.IsViewVisible(2) ? 256u : 0u) | (d.IsViewVisible(3) ? 512u : 0u);
  } else if (d.IsViewLocked(4) || d.IsViewLocked(5)) {
    any = true;
    if (d.IsViewLocked(4)) mask |= (d.IsViewVisible(4) ? 8u : 0u) | 256u;
    if (d.IsViewLocked(5)) mask |= (d.IsViewVisible(5) ? 16u : 0u) | 512u;
  }
  if (any && d.IsViewVisible(8)) {
    mask |= 1024u;
    if (d.GetIsToolListPrimary()) mask |= 1u << 30;
  }
  if (static_cast<int64_t>(mask) == m_publishedPanelBits) return;
  m_publishedPanelBits = mask;
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateMenuPanelVisibility(mask);
}

void MenuStateMachine::ApplyNavigationBar(const glm::vec4& white, const glm::vec4& grey,
                                          bool hasProject) {
  if (!m_navigationBar) return;
  struct NavigationButton {
    const char* name;
    int menuId;
    bool needsProject;
  };
  static const NavigationButton buttons[] = {
      {"ProjectsButton", 1, false},  {"ImageSettingsButton", 3, true},
      {"Export", 9, true},           {"ExitProjectButton", 0, true},
      {"TutorialsButton", 6, false}, {"SettingsButton", 2, false},
  };
  const bool stereo = IsStereoDisplay(m_core);
  const int front = m_states.back()->GetMenuID();
  const bool pageShown = m_display && m_display->IsViewVisible(0);
  for (const NavigationButton& entry : buttons) {
    if (entry.menuId == 9) continue;  // the export button keeps its document's look
    auto* button = dynamic_cast<Button*>(m_navigationBar->FindChild(entry.name));
    if (!button) continue;
    GUIWidget* icon = button->FindChild("Icon");
    const bool disabled = (entry.menuId == 6 && stereo) || (entry.needsProject && !hasProject);
    if (disabled) {
      button->SetChecked(false);
      button->SetActive(false);
      if (icon) icon->GetRenderProxy().SetColor(grey);
    } else {
      button->SetActive(true);
      if (icon) icon->GetRenderProxy().SetColor(white);
      button->SetChecked(entry.menuId == front && pageShown);
    }
  }
}

void MenuStateMachine::OnTick(float dt) {
  // 1. The prompt document a new prompt replaced.
  delete m_replacedPrompt;
  m_replacedPrompt = nullptr;
  // 2. What the session sees of the panels.
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (client && client->IsActiveState())
    PublishMenuPanelVisibility();
  else
    m_publishedPanelBits = -1;
  // 3. The narrator display shows the panels the narrator has open.
  FollowNarratorPanels();
  // 4.
  if (m_states.empty() || !m_display) return;
  // 5. A project viewer without its project.
  if (m_states.back()->GetMenuID() == IState::MENU_PROJECT_VIEWER && m_core &&
      !m_core->GetCurrentProject()) {
    PopBackToBeginning();
    PushStateOfKind(IState::MENU_MAIN);
  }
  // 6.
  m_states.back()->Update(dt);
  // 7.
  const GUILoader& loader = GUILoader::GetInstance();
  const glm::vec4 white = loader.GetColorVariable("White");
  const glm::vec4 grey = loader.GetColorVariable("InactiveLightGray");
  const glm::vec4 offWhite = loader.GetColorVariable("OffWhite");
  const bool hasProject = m_core && m_core->GetCurrentProject();
  const bool rightMenu = m_display->IsViewVisible(4);
  const bool leftMenu = m_display->IsViewVisible(5);
  const int primarySlot = m_toolchain ? m_toolchain->GetCurrentSlot(true) : 0;
  const int secondarySlot = m_toolchain ? m_toolchain->GetCurrentSlot(false) : 0;
  // 8. The pins: their texture only when the lock changed (a texture look-up
  // each frame would cost more than the rest of the tick).
  const bool locked = m_display->GetIsLocationLocked();
  for (GUIWidget* document : {m_navigationBar, m_viewerPodium}) {
    GUIWidget* pin = Find(document, "PinIcon");
    if (!pin) continue;
    pin->GetRenderProxy().SetColor(locked ? white : offWhite);
  }
  if (m_pinLookLocked != static_cast<int>(locked)) {
    m_pinLookLocked = static_cast<int>(locked);
    for (GUIWidget* document : {m_navigationBar, m_viewerPodium})
      SetTexture(Find(document, "PinIcon"), locked ? "pin_off.pvr" : "pin.pvr");
  }
  // 9. Moving and pinning the bar: not on a stereo display, not with the podium.
  const bool barHandles = !m_display->IsViewVisible(6) && !IsStereoDisplay(m_core);
  ShowWidget(Find(m_navigationBar, "LockButton"), barHandles);
  ShowWidget(Find(m_navigationBar, "GrabBar"), barHandles);
  // 10. The slot indicators, hidden while that hand's tool menu is open.
  static const char* const indicators[] = {"Indicator1", "Indicator2", "Indicator3"};
  for (int k = 0; k < 3; ++k) {
    ShowWidget(Find(m_toolbarLeft, indicators[k]), secondarySlot == k && !leftMenu);
    ShowWidget(Find(m_toolbarRight, indicators[k]), primarySlot == k && !rightMenu);
  }
  // 11.
  ApplyNavigationBar(white, grey, hasProject);
  // 12. Layout of every shown menu.
  for (int view = 0; view < VirtualDisplay::kViewCount; ++view)
    if (m_display->IsViewVisible(view)) LayOutView(view, dt);
  // 13.
  m_display->SetEnabled(m_menuOpen || m_display->IsViewVisible(6));
  // 14. What this frame and the last one popped or took out.
  DeletePopped();
  std::vector<GUIWidget*> widgets;
  widgets.swap(m_widgetsToDelete);
  for (GUIWidget* widget : widgets) delete widget;
  if (m_hiddenToolsDirty) {
    RefreshHiddenTools();
    m_hiddenToolsDirty = false;
  }
  // 15. The session's record of whose menus are open.
  if (client && client->GetState() == MultiplayerClient::Connected && client->GetUserId() >= 0 &&
      client->GetUserId() < 32 && m_core->GetWorldState()) {
    const auto bits =
        m_core->GetWorldState()->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreMenusOpen);
    const bool shared = (bits >> client->GetUserId()) & 1u;
    if (shared != m_menuOpen) client->UpdateAreMenusOpen(bits, m_menuOpen);
  }
  // 16. The tool list's look for the hand it is shown on.
  if (m_toolList && m_handHighlight && m_display->IsViewVisible(8))
    for (GUIWidget* child : m_toolList->GetChildren()) m_handHighlight(child);
  // 17. A timed prompt.
  if (m_promptTimer > 0.0f) {
    m_promptTimer -= dt;
    if (m_promptTimer <= 0.0f) m_display->SetViewVisible(7, false);
  }
  // 18. The podium.
  UpdateViewerPodium();
}

bool MenuStateMachine::PromptPictureKey(GUIWidget* document, const GUISurface& surface,
                                         std::string& key) const {
  key.clear();
  const auto put = [&key](const auto& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  put(m_promptGeneration);
  put(m_display->GetFrameBufferAllocations(7));
  put(surface.widthPixels);
  put(surface.heightPixels);
  put(m_display->GetDPI());
  // The view is cleared with the clear colour of the moment.
  GLfloat clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  put(clear);
  const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  put(srgb);
  for (int pointer = 0; pointer < 2; ++pointer) {
    const bool hidden = m_display->IsCursorHidden(7, pointer);
    put(hidden);
    if (!hidden) put(m_display->GetCursorPosition(7, pointer));
  }
  return AppendGUIDrawSignature(*document, key);
}

void MenuStateMachine::OnUIPreRender() {
  if (m_states.empty() || !m_display) return;
  TextEngine& text = TextEngine::GetInstance();
  // The text is laid out for each view's own pixels and the display's DPI.
  const glm::ivec2 savedTarget = text.GetTargetSize();
  const glm::ivec2 dpi = m_display->GetDPI();
  auto drawView = [&](int view, bool cursor) {
    GUIWidget* document = GetViewDocument(view);
    if (!document || !m_display->IsViewVisible(view)) return;
    const GUISurface surface = m_display->GetSurface(view);
    // The prompt's picture stays while it stands still: drawn again, a
    // software renderer would finish it before the panel could sample it,
    // every frame the prompt shows.
    std::string key;
    if (view == 7 && PromptPictureKey(document, surface, key) && key == m_promptPicture) return;
    text.SetTargetTexture(glm::ivec2(surface.widthPixels, surface.heightPixels));
    text.SetDPI(dpi.x, dpi.y);
    m_display->Bind(view);
    document->Draw(SB::RenderState(m_display->GetProjectionMatrix(view)), true);
    text.EndDraw();
    if (cursor) m_display->DrawCursor(view);
    m_display->UnBind();
    if (view == 7) {
      // Keyed as drawn: the draw itself writes the widgets' placements into
      // their shader values.
      if (!PromptPictureKey(document, surface, m_promptPicture)) m_promptPicture.clear();
      // The new picture goes to the renderer now, to be drawn while the
      // frame goes on rather than when the panel first samples it.
      glFlush();
    }
  };
  if (m_menuOpen || m_display->IsViewLocked(4) || m_display->IsViewLocked(5)) {
    if (!m_menusWereOpen) m_display->TrigerFadeOut();
    for (int view = 0; view <= 6; ++view) drawView(view, true);
    m_menusWereOpen = true;
  } else {
    m_menusWereOpen = false;
  }
  drawView(9, false);
  drawView(10, false);
  drawView(11, false);
  drawView(7, true);
  drawView(8, true);
  drawView(6, true);
  text.SetDPI(savedTarget.x, savedTarget.y);
  m_states.back()->OnUIPreRender();
  if (!m_menuOpen) return;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (!client || !m_display->GetHandleObject()) return;
  if (client->GetState() == MultiplayerClient::Recording ||
      (client->GetState() == MultiplayerClient::Connected && client->GetUserId() >= 0 &&
       client->GetUserId() == client->GetPresenterId()))
    client->UpdateNarrationMenuTransform(m_display->GetHandleObject()->GetTransform());
}

void MenuStateMachine::OnUIRender(const MenuRenderPass& pass) {
  if (m_states.empty()) return;
  if (m_display) {
    if (m_menuOpen)
      m_display->Draw(pass.camera, true, false);
    else if (m_display->HasHandleMenu())
      m_display->Draw(pass.camera, false, false);
  }
  m_states.back()->OnUIRender(pass);
}

void MenuStateMachine::OnNonUIRender(const MenuRenderPass& pass) {
  // From the front down, never the bottom state.
  for (size_t i = m_states.size(); i > 1; --i) {
    IState* state = m_states[i - 1];
    if (state->WantsNonUIRender()) {
      state->OnNonUIRender(pass);
      return;
    }
  }
}
