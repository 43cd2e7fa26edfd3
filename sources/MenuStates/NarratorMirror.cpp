// The narrator mirror: the narrator's menus, tool menus, lasers and radial
// menus on the second display, as every other participant of a session (or
// the viewer of a narration) sees them. The narrator's own machine publishes
// what is mirrored; here it is read back from the shared world state.
#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"

#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MenuWidgets.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

constexpr int kUserSlots = 32;
// The world state records controllers relative to the world from this
// version on (earlier ones hold the pointer's origin as it was).
constexpr int32_t kWorldRelativeControllersVersion = 24;
// The pointer tip in the controller's frame.
const glm::vec3 kTipOffset(0.0f, -0.038041360f, 0.070376515f);

bool NarrationPlaying(const Core* core) {
  const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
  return narration && narration->GetState() == NarrationPlayer::Playing;
}

glm::mat4 ControllerMatrix(const StateSync::WorldState& world, int user, bool right) {
  const size_t base = right ? StateSync::RecordOffset::HandleTransformsSecond
                            : StateSync::RecordOffset::HandleTransformsFirst;
  return world.GetRecordValue<glm::mat4>(base + 64 * static_cast<size_t>(user));
}

}  // namespace

void MenuStateMachine::SetNarratorVirtualDisplay(VirtualDisplay* display) {
  m_narratorDisplay = display;
  // Another participant's hands: their poses come from the session as they
  // are, so the controllers keep them unsmoothed.
  m_remoteLeft = std::make_shared<SB::VR::NullController>("left", 0);
  m_remoteLeft->SetRightHand(false);
  m_remoteRight = std::make_shared<SB::VR::NullController>("right", 1);
  m_remoteRight->SetRightHand(true);
}

void MenuStateMachine::DeleteNarratorMenu() {
  if (!m_narratorMenu) return;
  // The pointer goes first: whatever the page's destructor reaches finds
  // no narrator menu to delete a second time.
  IState* menu = m_narratorMenu;
  m_narratorMenu = nullptr;
  Disconnect(menu);
  delete menu;
}

bool MenuStateMachine::AcceptNarrationMenuState(uint16_t state) {
  const int id = state & 0xFF;
  const int32_t user = state >> 8;
  // Menu kinds this program has; anything else is a damaged or foreign
  // value, said once per value.
  const bool known = id <= IState::MENU_TOOL_SELECTION || id == IState::MENU_MULTIPLE_CHOICE ||
                     id == IState::MENU_SURVEY;
  if (!known) {
    if (m_refusedNarrationState != state)
      Print(LOG_WARNING, "The narrator's menu %d is no menu of this program; it is not shown", id);
    m_refusedNarrationState = state;
    return false;
  }
  if (state == 0) return true;
  // In a live session only the presenter's page is mirrored; a recorded
  // narration carries its narrator's pages.
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (!client || client->GetState() != MultiplayerClient::Connected || NarrationPlaying(m_core))
    return true;
  if (user != client->GetPresenterId()) return false;
  if (user < 0 || user >= kUserSlots || !((client->GetClientSlots() >> user) & 1u)) {
    if (m_refusedNarrationState != state)
      Print(LOG_WARNING, "The narrator's menu is not shown: user %d is not in the session",
            static_cast<int>(user));
    m_refusedNarrationState = state;
    return false;
  }
  return true;
}

void MenuStateMachine::UpdateNarrationMenuState(uint16_t state) {
  if (!AcceptNarrationMenuState(state)) return;
  const int id = state & 0xFF;
  const int32_t user = state >> 8;
  const bool noMenu = id == IState::MENU_NONE || id == IState::MENU_PROJECT_VIEWER;
  if (user == m_narratorId && noMenu) {
    m_mirrorOn = false;
  } else if (user != m_narratorId || !m_mirrorOn) {
    m_narratorRightTool.clear();
    m_narratorLeftTool.clear();
    m_narratorId = user;
    m_mirrorOn = !noMenu;
  }
  const bool same = m_narratorMenu ? m_narratorMenu->GetMenuID() == id : id == IState::MENU_NONE;
  if (same) {
    // The shared settings changed under a mirrored volume menu: its rows
    // follow the project.
    if (m_regenerateNarratorMenu) {
      m_regenerateNarratorMenu = false;
      if (id == IState::MENU_DENSE_VOXEL_ACTION && m_core && m_core->GetCurrentProject())
        if (auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(m_narratorMenu))
          volume->UpdateFromProject();
    }
    return;
  }
  {
    if (id >= 1 && id <= 6) {
      DeleteNarratorMenu();
      const auto maker = m_stateMakers.find(id);
      if (maker == m_stateMakers.end() || !maker->second) {
        // The session repeats the kind every frame: said once per kind.
        if (m_unmirroredKind != id)
          Print(LOG_WARNING, "The narrator's menu %d cannot be shown: no page of that kind", id);
        m_unmirroredKind = id;
        return;
      }
      m_narratorMenu = maker->second(this);
      if (!m_narratorMenu) return;
      m_narratorMenu->m_toolchain = m_toolchain;
      m_narratorMenu->Build();
      // Shown, never answering: registered and then hidden, as a page
      // below the front one is.
      if (m_narratorMenu->GetRoot() && m_eventManager)
        m_narratorMenu->GetRoot()->RegisterListeners(m_eventManager, kNavigationBarBit);
      m_narratorMenu->Hide();
      // A page's own Hide may keep listening to a view (the volume menu
      // hears the wrist menu): a mirror hears nothing at all.
      m_narratorMenu->SetDisabled(true);
      if (m_eventManager)
        if (auto* receiver =
                dynamic_cast<SB::EventListener<SB::BasicEvents::GUIAction>*>(m_narratorMenu))
          m_eventManager->RemoveListener<SB::BasicEvents::GUIAction>(receiver);
      return;
    }
    // Not a page that is mirrored: it goes, though never inside its own
    // handler, so a completion on the engine thread deletes it.
    if (m_narratorMenu) {
      Disconnect(m_narratorMenu);
      IState* leaving = m_narratorMenu;
      m_narratorMenu = nullptr;
      auto* task = new TaskManager::Task(
          [leaving](std::function<void()>& onDone) { onDone = [leaving] { delete leaving; }; },
          "delete the narrator's menu");
      TaskManager::GetInstance()->AddTask(task);
    }
  }
}

void MenuStateMachine::UpdateNarratorToolMenu(bool right) {
  GUIWidget* menu = right ? m_mirrorToolmenuRight : m_mirrorToolmenuLeft;
  if (!menu) return;
  GUIWidget* name = menu->FindChild(right ? "ToolNameRight" : "ToolNameLeft");
  GUIWidget* icon = menu->FindChild(right ? "ToolIconRight" : "ToolIconLeft");
  GUIWidget* content = menu->FindChild(right ? "UserContentRight" : "UserContentLeft");
  const std::string& toolName = right ? m_narratorRightTool : m_narratorLeftTool;
  if (toolName.empty() || !m_toolchain) return;
  ToolPtr tool = m_toolchain->GetToolFactory()->FindTool(toolName, right);
  if (!tool) {
    Print(LOG_WARNING, "The narrator's tool \"%s\" is not in this tool chain", toolName.c_str());
    return;
  }
  const ToolDisplayStrings& strings = tool->GetDisplayStrings();
  if (auto* label = dynamic_cast<Label*>(name)) label->SetText(strings.displayName);
  if (icon) {
    if (icon->GetRenderProxy().GetMaterial())
      icon->GetRenderProxy().GetMaterial()->GetTextures().assign(
          1, SB::TextureManager::GetInstance().GetTexture(strings.iconFile));
    icon->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Button"));
  }
  if (!content) return;
  // What the content showed goes (a copy of a tool's menu is the mirror's).
  content->ForEachChild([&](GUIWidget* child) {
    content->RemoveChild(child);
    DeleteWidgetLater(child);
  });
  // A copy of the tool's menu: the handler's own menu stays where it is.
  if (ToolMenuHandler* handler = tool->GetMenuHandler())
    if (GUIWidget* widget = handler->CreateMenuInstance()) content->AddChild(widget);
}

void MenuStateMachine::OnNarratorUIPreRender() {
  if (!m_narratorMenu || !m_mirrorOn) {
    m_mirrorPlaced = m_mirrorOn;
    return;
  }
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (client && client->GetUserId() == m_narratorId) return;
  const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
  if (!world || !m_narratorDisplay) return;
  const bool validNarrator = m_narratorId >= 0 && m_narratorId < kUserSlots;
  // 3. Where the narrator holds the menus, and the narrator's lasers.
  if (m_mirrorPlaced) {
    m_narratorDisplay->SetHandleObjectTransform(
        world->GetRecordValue<glm::mat4>(StateSync::RecordOffset::NarrationMenuTransform));
    const SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    const bool worldRelative =
        world->GetRecordValue<int32_t>(StateSync::RecordOffset::RecordVersion) >=
        kWorldRelativeControllersVersion;
    const uint32_t menusOpen = SharedMenusOpen();
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    const bool drawLasers =
        ConfigManager::GetBoolVariable("RenderToolsForScreenshot") ||
        !(m_core->GetKeyFrameManager() && m_core->GetKeyFrameManager()->GetIsCapturing());
    for (int hand = 0; hand < 2 && validNarrator; ++hand) {
      glm::mat4 matrix = ControllerMatrix(*world, m_narratorId, hand == 0);
      glm::vec3 origin(matrix[3]);
      if (worldRelative && worldTransform) {
        matrix = worldTransform->MultiplyInverse(matrix);
        origin = worldTransform->InverseTransformPoint(glm::vec3(
            ControllerMatrix(*world, m_narratorId, hand == 0) * glm::vec4(kTipOffset, 1.0f)));
      }
      const glm::vec3 direction = -glm::vec3(matrix[2]);
      const bool open = (menusOpen >> m_narratorId) & 1u;
      const MenuViewIntersection hit =
          m_narratorDisplay->GetIntersection(origin, direction, hand, open, true);
      if (hit.distance > 0.0f && drawLasers && geometry) {
        const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("Accent");
        const glm::ivec4 colour(glm::clamp(accent, 0.0f, 1.0f) * 255.0f);
        geometry->AddVertex(origin + 0.05f * direction, 0.002f, colour);
        geometry->AddVertex(origin + hit.distance * direction, 0.002f, colour);
        geometry->AddLineStrip();
      }
    }
  } else {
    // The first frame: the shared placement may not have arrived yet, so
    // the mirror is too small to see.
    m_narratorDisplay->SetHandleObjectTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.001f)));
  }
  // 4. The narrator's tools in the mirrored tool menus.
  if (validNarrator) {
    for (bool right : {true, false}) {
      std::vector<std::string> names;
      world->GetSection(right ? 4 : 5, names);
      const size_t slot = static_cast<size_t>(m_narratorId);
      std::string& kept = right ? m_narratorRightTool : m_narratorLeftTool;
      if (slot < names.size() && !names[slot].empty() && names[slot] != kept) {
        kept = names[slot];
        UpdateNarratorToolMenu(right);
      }
    }
  }
  m_mirrorPlaced = true;
  // 6. A page that lost its tree is built again.
  if (!m_narratorMenu->GetRoot()) {
    const int id = m_narratorMenu->GetMenuID();
    DeleteNarratorMenu();
    UpdateNarrationMenuState(static_cast<uint16_t>((m_narratorId & 0xFF) << 8 | (id & 0xFF)));
    if (!m_narratorMenu) return;
  }
  // 7. The mirrored pages drawn into the narrator display's views.
  TextEngine& text = TextEngine::GetInstance();
  const glm::ivec2 savedTarget = text.GetTargetSize();
  const glm::ivec2 dpi = m_narratorDisplay->GetDPI();
  auto draw = [&](int view, GUIWidget* document) {
    if (!document || !m_narratorDisplay->IsViewVisible(view)) return;
    GUISurface surface = m_narratorDisplay->GetSurface(view);
    if (dpi.x > 0) surface.pointsPerPixelX = 72.0f / static_cast<float>(dpi.x);
    if (dpi.y > 0) surface.pointsPerPixelY = 72.0f / static_cast<float>(dpi.y);
    if (surface.heightPixels > 0)
      surface.aspect =
          static_cast<float>(surface.widthPixels) / static_cast<float>(surface.heightPixels);
    document->Layout(surface, 0.1f, true);
    text.SetTargetTexture(glm::ivec2(surface.widthPixels, surface.heightPixels));
    text.SetDPI(dpi.x, dpi.y);
    m_narratorDisplay->Bind(view);
    document->Draw(SB::RenderState(m_narratorDisplay->GetProjectionMatrix(view)), true);
    text.EndDraw();
    m_narratorDisplay->DrawCursor(view);
    m_narratorDisplay->UnBind();
  };
  draw(0, m_narratorMenu->GetRoot());
  draw(1, m_navigationBar);
  draw(2, m_mirrorToolbarRight);
  draw(3, m_mirrorToolbarLeft);
  draw(4, m_mirrorToolmenuRight);
  draw(5, m_mirrorToolmenuLeft);
  draw(8, m_toolListDocument);
  text.SetDPI(savedTarget.x, savedTarget.y);
}

void MenuStateMachine::OnNarratorUIRender(const MenuRenderPass& pass) {
  if (!m_core || !m_narratorDisplay) return;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  const int32_t localUser = client ? client->GetUserId() : -1;
  if (localUser != m_narratorId && m_mirrorOn) m_narratorDisplay->Draw(pass.camera, true, true);
  const int clientState = client ? client->GetState() : MultiplayerClient::Offline;
  const bool narrating = NarrationPlaying(m_core);
  if (clientState != MultiplayerClient::Connected && clientState != MultiplayerClient::Paused &&
      !narrating)
    return;
  const StateSync::WorldState* world = m_core->GetWorldState();
  if (!world) return;
  const SB::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
  const uint32_t slots = client ? client->GetClientSlots() : 0u;
  const uint32_t leftOpen =
      world->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreLeftRadialMenusOpen);
  const uint32_t rightOpen =
      world->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreRightRadialMenusOpen);
  for (int i = 0; i < kUserSlots; ++i) {
    const bool other = ((slots >> i) & 1u) && i != localUser;
    if (!other && !(narrating && i == 0)) continue;
    const uint32_t bit = 1u << i;
    const glm::mat4 left = ControllerMatrix(*world, i, false);
    const glm::mat4 right = ControllerMatrix(*world, i, true);
    // A radial menu stays where the hand was when it opened.
    if ((leftOpen & bit) && !(m_leftRadialOpen & bit)) m_frozenLeft[static_cast<size_t>(i)] = left;
    if ((rightOpen & bit) && !(m_rightRadialOpen & bit))
      m_frozenRight[static_cast<size_t>(i)] = right;
    m_leftRadialOpen = (m_leftRadialOpen & ~bit) | (leftOpen & bit);
    m_rightRadialOpen = (m_rightRadialOpen & ~bit) | (rightOpen & bit);
    auto pose = [&](SB::VR::IController& controller, const glm::mat4& matrix) {
      if (worldTransform) {
        controller.SetPosition(worldTransform->InverseTransformPoint(glm::vec3(matrix[3])));
        controller.SetOrientation(worldTransform->MultiplyInverse(matrix));
      } else {
        controller.SetPosition(glm::vec3(matrix[3]));
        controller.SetOrientation(matrix);
      }
    };
    if (m_remoteLeft) pose(*m_remoteLeft, left);
    if (m_remoteRight) pose(*m_remoteRight, right);
    const bool leftShown = (leftOpen & bit) != 0, rightShown = (rightOpen & bit) != 0;
    m_narratorDisplay->SetViewVisible(12, leftShown);
    m_narratorDisplay->SetViewVisible(13, rightShown);
    if (leftShown) {
      m_narratorDisplay->SetActiveRadialSections(false, 15);
      m_narratorDisplay->SetSelectedRadial(
          world->GetRecordValue<uint8_t>(StateSync::RecordOffset::LeftRadialMenuSelection +
                                         static_cast<size_t>(i)),
          false);
      m_narratorDisplay->SetRadialTransform(m_frozenLeft[static_cast<size_t>(i)], false);
    }
    if (rightShown) {
      m_narratorDisplay->SetActiveRadialSections(true, 15);
      m_narratorDisplay->SetSelectedRadial(
          world->GetRecordValue<uint8_t>(StateSync::RecordOffset::RightRadialMenuSelection +
                                         static_cast<size_t>(i)),
          true);
      m_narratorDisplay->SetRadialTransform(m_frozenRight[static_cast<size_t>(i)], true);
    }
    m_narratorDisplay->SetControllers(m_remoteRight, m_remoteLeft);
    m_narratorDisplay->Draw(pass.camera, false, true);
  }
}
