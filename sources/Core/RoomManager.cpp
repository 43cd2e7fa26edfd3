/*
 * Loads the room and its furniture, then on each Update dims or brightens the room, places tables
 * and chairs, and paints the wall screens. Init comes first: it stores m_core, which LoadModel
 * uses unchecked, and fills the pointers into the room model that later methods walk. Several
 * settings have two sources, and SharedMode chooses between the values from SetSharedItems and the
 * local ones. Text and pictures share one render target; m_displayState decides whether Update
 * paints text over it. On a stereo display GetNode withholds the room, and DrawDisplayFrame draws
 * walls and sets cut planes.
 */
#include "Core/RoomManager.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBRenderProxy.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/SBGL.h"

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kRampSeconds = 3.0f;
constexpr float kDimLevel = 0.4f;

const char* const kConferenceTableModel = "models/ConferenceTable/ConferenceTable.bdae";
const char* const kRoundTableModel = "models/RoundTable/RoundTable.bdae";
const char* const kChairModel = "models/OfficeChair/OfficeChair.bdae";

// A proxy keeps its colour linear (RGB raised to 2.2): the colour as it was
// given, to give again.
glm::vec4 DisplayColour(const glm::vec4& linear) {
  // Undoes the 2.2 power: a linear 0.5 comes back as about 0.73. Without this, giving the colour
  // to the proxy again would darken it twice.
  const float inverse = 1.0f / 2.2f;
  return {std::pow(linear.r, inverse), std::pow(linear.g, inverse), std::pow(linear.b, inverse),
          linear.a};
}

// KeepFloorAndTV asks this only about direct children of the room root, so a listed name deeper in
// the model has no effect there.
bool IsFloorOrScreen(const std::string& name) {
  return name == "Box001" || name == "Box002" || name == "Box003" || name == "Plane014" ||
         name == "Plane007";
}

// Turns the chair about its own vertical axis first and moves it afterwards; in the other order
// the angle would also swing the position round the origin.
glm::mat4 ChairAt(const glm::vec3& position, float angle) {
  return glm::rotate(glm::translate(glm::mat4(1.0f), position), angle, glm::vec3(0, 0, 1));
}
}  // namespace

// Twelve names: three fixed ones and Camera_000 to Camera_008. The list is built on the first call
// and kept; Init refuses a room that lacks one of them.
const std::vector<std::string>& RoomManager::RequiredNodes() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"TV", "WalkingDummyMin", "WalkingDummyMax"};
    for (int i = 0; i <= 8; ++i) {
      char name[16];
      std::snprintf(name, sizeof(name), "Camera_%03d", i);
      list.emplace_back(name);
    }
    return list;
  }();
  return names;
}

RoomManager::RoomManager() = default;

// Owns the four model roots. m_screens and m_partColours hold plain pointers into m_room, so
// nothing is deleted through them.
RoomManager::~RoomManager() {
  delete m_room;
  delete m_conferenceTable;
  delete m_roundTable;
  delete m_chair;
}

// The caller owns the returned root. A root without children counts as a failed load and is
// deleted here, so callers need to test only for null.
SB::SceneNode* RoomManager::LoadModel(const std::string& path, int flag) {
  SB::SceneReader reader;
  reader.SetMaterialFactory(m_core->GetMaterialFactory());
  SB::SceneNode* root = reader.Load(path, flag);
  if (root && root->GetChildCount() == 0) {
    delete root;
    return nullptr;
  }
  return root;
}

// False has two meanings. Without a core or material factory nothing is set up; without a usable
// room the furniture, the screen target and the brightness state are still prepared, and the other
// methods skip the room because m_room is null.
bool RoomManager::Init(Core* core, const std::string& roomModel) {
  m_core = core;
  if (!core || !core->GetMaterialFactory()) return false;
  const char* const kRoomModel = roomModel.c_str();
  m_room = LoadModel(roomModel, 0);
  // The entries hold addresses of room proxies; SetBrightness collects them afresh when the list
  // is empty.
  m_partColours.clear();
  if (!m_room) {
    Print(LOG_ERROR, "Room: the room model %s could not be loaded; running without the room",
          kRoomModel);
  } else {
    std::string missing;
    for (const std::string& name : RequiredNodes())
      if (!m_room->Find(name)) missing += (missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) {
      Print(LOG_ERROR, "Room: the room model %s lacks the nodes %s; running without the room",
            kRoomModel, missing.c_str());
      delete m_room;
      m_room = nullptr;
    }
  }
  if (m_room) {
    // A negative skybox id selects the solid wall, 0 and above the windowed one.
    HideWindows(ConfigManager::GetIntVariable("skyboxID") < 0);
    m_room->UpdateMaterials(true);
  }

  m_conferenceTable = LoadModel(kConferenceTableModel, 0);
  m_roundTable = LoadModel(kRoundTableModel, 0);
  m_chair = LoadModel(kChairModel, 1);
  for (SB::SceneNode* node : {m_conferenceTable, m_roundTable, m_chair})
    if (node) node->UpdateMaterials(true);

  if (m_room) {
    m_room->SetLocalTransform(glm::mat4(1.0f));
    m_room->MarkInstancesDirty();
  }
  if (m_conferenceTable) {
    m_conferenceTable->SetLocalTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.8f)));
    m_conferenceTable->MarkInstancesDirty();
    // Tables and chair stay hidden until LayoutSeating runs with a mode other than 0.
    m_conferenceTable->SetVisible(false);
  }
  if (m_roundTable) {
    m_roundTable->SetLocalTransform(glm::scale(glm::mat4(1.0f), glm::vec3(1.1f)));
    m_roundTable->MarkInstancesDirty();
    m_roundTable->SetVisible(false);
  }
  if (m_chair) m_chair->SetVisible(false);

  if (m_room) {
    for (const char* name : {"Object004", "Object006", "Object007", "Object008", "Object009",
                             "Object010", "Object011"}) {
      SB::SceneNode* node = m_room->Find(name);
      if (node && !node->GetRenderProxies().empty())
        node->GetRenderProxies().front().SetFullyLit(true);
    }
  }

  // Thirteen chair instances: every node below the chair root carries one
  // more copy of its first matrix and one more instance colour, the part's
  // own.
  if (m_chair) {
    std::vector<SB::SceneNode*> stack = {m_chair};
    while (!stack.empty()) {
      SB::SceneNode* node = stack.back();
      stack.pop_back();
      const glm::mat4 first = node->GetLocalTransform();
      // One short of kPreparedChairs, because a new node already carries its local transform as
      // its first instance.
      for (int i = 0; i < kPreparedChairs - 1; ++i) {
        node->GetInstances().push_back(first);
        for (SB::RenderProxy& proxy : node->GetRenderProxies())
          proxy.AddInstanceColor(DisplayColour(proxy.GetColor()));
      }
      for (int i = 0; i < node->GetChildCount(); ++i) stack.push_back(node->GetChild(i));
    }
  }

  if (m_room) {
    // Column 3 of a transform is its translation. Find is used unchecked because the RequiredNodes
    // test has already passed.
    m_walkMax = glm::vec3(m_room->Find("WalkingDummyMax")->GetWorldTransform()[3]);
    m_walkMin = glm::vec3(m_room->Find("WalkingDummyMin")->GetWorldTransform()[3]);
    // TV is required and comes first; the other two join only if the model has them.
    m_screens = {m_room->Find("TV")};
    for (const char* name : {"TV001", "TV002"})
      if (SB::SceneNode* node = m_room->Find(name)) m_screens.push_back(node);
  }

  m_screenFontStyle = TextEngine::GetInstance().GetFontStyleIndex("Regular");
  // Size of the text page. DisplayRaster resizes the target to fit a picture, and Update brings it
  // back to this size when text is shown again.
  m_screenWidth = 640;
  m_screenHeight = 420;
  m_screenTarget = std::make_unique<SB::FBO>();
  m_screenTarget->Init(m_screenWidth, m_screenHeight, false, true, false, true);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  m_brightnessState = 0;
  m_brightness = 1.0f;
  // Bright and settled: the timer stands past the end of a ramp, so that a
  // project opened in the first seconds dims from 1 rather than jumping to
  // where a ramp started at start-up would be.
  m_brightnessTimer = kRampSeconds;
  m_chairCount = 0;
  return m_room != nullptr;
}

// ---------------------------------------------------------------------------
// Shared mode.

bool RoomManager::SharedMode() const {
  if (!m_core) return false;
  const int narration = m_core->GetNarrationPlayer() ? m_core->GetNarrationPlayer()->GetState() : 0;
  // A session client connected, or a narration playing or paused.
  return m_core->GetMultiplayerState() == 2 || narration == NarrationPlayer::Playing ||
         narration == NarrationPlayer::Paused;
}

void RoomManager::SetSharedItems(const SharedItems& items) {
  // Works on a copy and stores it whole. A value that cannot be used keeps the earlier one (a NaN
  // brightness, furniture 4), while one merely out of range is limited: brightness 1.7 becomes 1.
  SharedItems clean = items;
  if (!std::isfinite(clean.brightness)) clean.brightness = m_shared.brightness;
  clean.brightness = std::clamp(clean.brightness, 0.0f, 1.0f);
  clean.chairCount = static_cast<uint8_t>(std::min<int>(clean.chairCount, kPreparedChairs));
  if (clean.furniture > 3) clean.furniture = m_shared.furniture;
  // The skybox without the flag must be a known id (-2 green screen, -1 none, 0 and above).
  if (clean.skyboxId % 8 < -2) clean.skyboxId = m_shared.skyboxId;
  m_shared = clean;
}

int RoomManager::Skybox() const {
  // The shared id packs two things: the remainder by 8 is the skybox, and a non-zero quotient is
  // the flag that keeps floor and TV. So 10 is skybox 2 with the flag. Division truncates towards
  // zero, so -10 is skybox -2 with the flag and -2 is the same without it.
  if (SharedMode()) return m_shared.skyboxId % 8;
  return ConfigManager::GetIntVariable("skyboxID");
}

// ---------------------------------------------------------------------------
// Visibility.

bool RoomManager::GetNodeTransform(const std::string& name, glm::mat4& transform) const {
  SB::SceneNode* node = m_room ? m_room->Find(name) : nullptr;
  if (!node) return false;
  transform = node->GetWorldTransform();
  return true;
}

// Gives the room to draw, or null for none; the order of the tests is their priority. A stereo
// display comes before the rest. A capture then gets a visible room even with passthrough on or
// skybox -2. Passthrough is next, and only after it do the visibility flags count.
SB::SceneNode* RoomManager::GetNode() {
  if (!m_room || !m_core) return nullptr;
  if (VRSelector* selector = m_core->GetVRSelector(); selector && selector->GetIsStereoDisplay())
    return nullptr;
  if (m_roomVisible && m_core->GetKeyFrameManager() &&
      m_core->GetKeyFrameManager()->GetIsCapturing())
    return m_room;
  if (m_core->GetMultiplayerState() == 2 && m_shared.passthrough) return nullptr;
  const bool visible = SharedMode() ? m_shared.roomOn : m_roomVisible;
  const int skybox = Skybox();
  // With m_keepTVandFloor the model is returned even for a hidden room, because KeepFloorAndTV has
  // switched off the children that must not show.
  if (m_keepTVandFloor || (visible && skybox != -2)) return m_room;
  return nullptr;
}

void RoomManager::SetRoomVisibleState(bool visible) {
  if (visible == m_roomVisible) return;
  m_roomVisible = visible;
  // Which children show depends on m_roomVisible, so it is worked out again after the change.
  KeepFloorAndTV(SharedMode() ? (m_shared.skyboxId / 8 != 0) : m_keepTVandFloor);
}

void RoomManager::KeepFloorAndTV(bool keep) {
  const int skybox = Skybox();
  const bool hidden = !m_roomVisible || skybox == -2;
  if (m_room) {
    for (int i = 0; i < m_room->GetChildCount(); ++i) {
      SB::SceneNode* child = m_room->GetChild(i);
      // Only hidden and keep together reduce the room to its floor and screens; in the other cases
      // the loop shows every direct child again.
      child->SetVisible(!(hidden && keep) || IsFloorOrScreen(child->GetName()));
    }
  }
  // The loop may just have shown both walls, so one has to be hidden again. In the reduced room
  // neither is to show, and the call is left out.
  if (!(hidden && keep)) HideWindows(skybox < 0);
  m_keepTVandFloor = keep;
}

void RoomManager::HideWindows(bool hide) {
  if (!m_room) return;
  SB::SceneNode* solid = m_room->Find("wall_px001");
  SB::SceneNode* windowed = m_room->Find("wall_px002");
  if (!windowed) return;
  // Two walls that are both hidden stay hidden, so a change of skybox cannot bring one back into
  // the reduced room.
  if ((solid && solid->IsVisible()) || windowed->IsVisible()) {
    if (solid) solid->SetVisible(hide);
    windowed->SetVisible(!hide);
  }
}

void RoomManager::SetBrightness(float brightness) {
  if (!m_room) return;
  // The tint scales each part's own colour: a part that carries only a
  // colour keeps its hue as the room dims (a textured part's is white).
  if (m_partColours.empty()) {
    // Collected before the first tint is written: read later, the colours would already be dimmed,
    // and each call would darken them further. This walk must visit the nodes in the same order as
    // the one below.
    std::vector<SB::SceneNode*> stack = {m_room};
    while (!stack.empty()) {
      SB::SceneNode* node = stack.back();
      stack.pop_back();
      for (SB::RenderProxy& proxy : node->GetRenderProxies())
        m_partColours.emplace_back(&proxy, DisplayColour(proxy.GetColor()));
      for (int i = 0; i < node->GetChildCount(); ++i) stack.push_back(node->GetChild(i));
    }
  }
  std::vector<SB::SceneNode*> stack = {m_room};
  size_t part = 0;
  while (!stack.empty()) {
    SB::SceneNode* node = stack.back();
    stack.pop_back();
    // Screens get plain white at full level, so a picture on them does not dim with the walls.
    const bool screen = std::find(m_screens.begin(), m_screens.end(), node) != m_screens.end();
    const float a = screen ? 1.0f : brightness;
    for (SB::RenderProxy& proxy : node->GetRenderProxies()) {
      // The position in the walk finds the stored colour and the address confirms it; on a
      // mismatch the part is tinted from white. At brightness 0.4 a stored 0.5 becomes 0.2.
      const bool known = part < m_partColours.size() && m_partColours[part].first == &proxy;
      const glm::vec3 own = known && !screen ? glm::vec3(m_partColours[part].second) : glm::vec3(1.0f);
      proxy.SetColor(glm::vec4(own * a, 1.0f));
      // Screen proxies count too, since they were recorded as well; skipping them would shift the
      // later entries.
      ++part;
    }
    for (int i = 0; i < node->GetChildCount(); ++i) stack.push_back(node->GetChild(i));
  }
}

// ---------------------------------------------------------------------------
// Per-frame update.

void RoomManager::Update(float dt) {
  m_brightnessTimer += dt;
  const bool shared = SharedMode();
  const bool automatic =
      shared ? m_shared.autoBrightness : ConfigManager::GetBoolVariable("useAutoRoomBrightness");
  if (m_core && m_core->GetVRSelector() && m_core->GetVRSelector()->GetIsStereoDisplay())
    DrawDisplayFrame();
  if (shared) {
    // Shared seating overwrites the local members before LayoutSeating reads them.
    m_tableMode = m_shared.furniture;
    m_chairCount = m_shared.chairCount;
  }
  UpdateBrightness(automatic);
  PutScreensAwayBehindProject();

  if (m_displayState == 0 && m_screenTarget) {
    int w = 0, h = 0;
    m_screenTarget->GetSize(w, h);
    if (w != m_screenWidth || h != m_screenHeight) {
      m_screenTarget->Resize(m_screenWidth, m_screenHeight);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    UpdateDisplayContent();
  }
  // Text lasts for one frame: lines must be pushed again before each Update, and those pushed
  // while a picture is shown are dropped.
  m_textLines.clear();
  LayoutSeating();

  if (m_core && m_core->GetMultiplayerState() == 2 && m_shared.passthrough && m_screenTarget) {
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    if (geometry) {
      const glm::ivec4 white(255, 255, 255, 255);
      // Three corners describe the panel: the ends of the lower edge, 0.32 apart, then the upper
      // corner over the first. It leans back, rising about 0.154 while moving 0.12 in y.
      geometry->AddVertex(glm::vec3(-0.16f, -0.5f, 0.72584f), 0.01f, white);
      geometry->AddVertex(glm::vec3(0.16f, -0.5f, 0.72584f), 0.01f, white);
      geometry->AddVertex(glm::vec3(-0.16f, -0.38f, 0.88f), 0.01f, white);
      geometry->SetBillboardTexture(m_screenTarget->GetColorTexture(),
                                    glm::ivec2(m_screenWidth, m_screenHeight),
                                    glm::ivec2(m_screenWidth / 2, m_screenHeight / 2));
      geometry->AddTexturedQuad(false);
    }
  }
}

void RoomManager::PutScreensAwayBehindProject() {
  // The screen on the far wall sits straight behind an open volume at the
  // start pose, a black panel against which the volume cannot be seen: while
  // it has nothing to show but its text it is put away.
  // The frame around it goes with it: in its own dark colour it is as
  // black a panel.
  const bool away = m_core && m_core->GetProject() && m_displayState == 0;
  // Once the screens are back nothing is written here until they are put away again, so visibility
  // set by KeepFloorAndTV is not overruled on each frame.
  if (!away && !m_screensAway) return;
  for (SB::SceneNode* screen : m_screens) {
    if (!screen) continue;
    screen->SetVisible(!away);
    // A screen directly under the room root has the root as its parent, and hiding that would hide
    // the whole room.
    if (SB::SceneNode* frame = screen->GetParent(); frame && frame != m_room)
      frame->SetVisible(!away);
  }
  m_screensAway = away;
}

void RoomManager::UpdateBrightness(bool automatic) {
  const bool project = m_core && m_core->GetProject();
  if (automatic && m_manualBrightness) {
    // Picks the settled state opposite to the one wanted: with a project open it is bright, so the
    // switch below starts dimming; without one it is dim, and brightening starts.
    m_brightnessState = project ? 0 : 2;
    m_manualBrightness = false;
    // Settled in that state: the next ramp starts from its beginning.
    m_brightnessTimer = std::max(m_brightnessTimer, kRampSeconds);
  }
  // Each ramp takes 3 s from end to end; a reversal restarts the timer at
  // 3 - elapsed, so that the new ramp starts from the level reached.
  auto bright = [&] {
    // Used in the bright and brightening states: an open project turns them to dimming. From a
    // settled state the timer is past 3, so the maximum starts the ramp at 0.
    if (project) {
      m_brightnessState = 1;
      m_brightnessTimer = std::max(kRampSeconds - m_brightnessTimer, 0.0f);
    }
  };
  auto dim = [&] {
    if (!project) {
      m_brightnessState = 3;
      // A project closed 1 s into dimming, at level 1 - 0.6 * 1 / 3 = 0.8, sets the timer to 2,
      // and brightening starts from 0.4 + 0.6 * 2 / 3 = 0.8.
      m_brightnessTimer = std::max(kRampSeconds - m_brightnessTimer, 0.0f);
    }
  };
  if (!automatic || m_brightnessState == 4) {
    // State 4 holds a chosen level without ramps. m_manualBrightness records it, so that the
    // change back to automatic is noticed above.
    m_brightnessState = 4;
    m_manualBrightness = true;
    float target =
        SharedMode() ? m_shared.brightness : ConfigManager::GetFloatVariable("roomBrightness");
    // A NaN would pass through the clamp and differ from m_brightness on every frame, so the
    // current level is kept instead.
    if (!std::isfinite(target)) target = m_brightness;
    target = std::clamp(target, 0.0f, 1.0f);
    if (target != m_brightness) {
      m_brightness = target;
      SetBrightness(m_brightness);
    }
    return;
  }
  // States: 0 bright, 1 dimming, 2 dim, 3 brightening; 4 was handled above. The settled states 0
  // and 2 write no colours and only watch for a project to open or close.
  switch (m_brightnessState) {
    case 0: bright(); break;
    case 1:
      if (m_brightnessTimer > kRampSeconds) {
        m_brightnessState = 2;
        // Set exactly, since a frame rarely falls on the very end of the ramp.
        m_brightness = kDimLevel;
      } else {
        // Linear from 1 to 0.4: halfway, at 1.5 s, the level is 0.7.
        m_brightness = 1.0f - (1.0f - kDimLevel) * m_brightnessTimer / kRampSeconds;
      }
      SetBrightness(m_brightness);
      // Asked after the level is written, so a project closed during the ramp reverses it from the
      // next frame on.
      dim();
      break;
    case 2: dim(); break;
    case 3:
      if (m_brightnessTimer > kRampSeconds) {
        m_brightnessState = 0;
        m_brightness = 1.0f;
      } else {
        m_brightness = kDimLevel + (1.0f - kDimLevel) * m_brightnessTimer / kRampSeconds;
      }
      SetBrightness(m_brightness);
      bright();
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Seating.

void RoomManager::SetTableSeating(uint8_t mode) {
  // Mode 0 leaves the furniture as it is, 1 is the conference table, 2 the round table, and 3 two
  // chairs without a table. A value above 3 keeps the current mode.
  if (mode > 3) {
    Print(LOG_WARNING, "Room: seating mode %d does not exist (0 to 3)", mode);
    return;
  }
  m_tableMode = mode;
}

void RoomManager::SetChairCount(int count) { m_chairCount = std::clamp(count, 0, kPreparedChairs); }

void RoomManager::LayoutSeating() {
  if (m_tableMode == 0) return;
  const int n = std::clamp(m_chairCount, 0, kPreparedChairs);
  std::vector<glm::mat4> chairs;
  if (m_tableMode == 1) {
    if (m_conferenceTable) m_conferenceTable->SetVisible(true);
    if (m_roundTable) m_roundTable->SetVisible(false);
    // An odd chair goes to the first side: 5 chairs give 3 at y = -1, with x = -2, -1 and 0, and 2
    // at y = 1.
    const int sideA = n == 1 ? 1 : (n + 1) / 2;
    const int sideB = n == 1 ? 0 : n / 2;
    for (int i = 0; i < sideA; ++i) chairs.push_back(ChairAt(glm::vec3(i - 2, -1, 0), -kPi / 2));
    for (int i = 0; i < sideB; ++i) chairs.push_back(ChairAt(glm::vec3(i - 2, 1, 0), kPi / 2));
  } else if (m_tableMode == 2) {
    if (m_roundTable) m_roundTable->SetVisible(true);
    if (m_conferenceTable) m_conferenceTable->SetVisible(false);
    for (int i = 0; i < n; ++i) {
      // Steps of 30 degrees whatever the count, so a few chairs fill only part of the circle:
      // chair 3 is turned by 90 degrees and stands at (1.3, 0).
      const float angle = static_cast<float>(i) * kPi / 6.0f;
      const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1));
      const glm::vec3 position = glm::vec3(turn * glm::vec4(0.0f, -1.3f, 0.0f, 1.0f));
      // Facing the centre: the chair of angle 0 stands at -y and looks along +y.
      chairs.push_back(ChairAt(position, angle + kPi / 2));
    }
  } else {
    if (m_conferenceTable) m_conferenceTable->SetVisible(false);
    if (m_roundTable) m_roundTable->SetVisible(false);
    // This mode ignores the chair count, which is why the visibility test below names mode 3 on
    // its own.
    chairs.push_back(ChairAt(glm::vec3(0, -1, 0), -kPi / 2));
    chairs.push_back(ChairAt(glm::vec3(0, 1, 0), kPi / 2));
  }
  if (m_chair) {
    m_chair->MarkInstancesDirty();
    // Replaces the instances prepared in Init; RenderNodes draws one chair for each matrix in this
    // list.
    m_chair->GetInstances() = chairs;
    m_chair->SetVisible(m_tableMode == 3 || m_chairCount != 0);
  }
  m_chairTransforms = chairs;
}

void RoomManager::SetHighlightedChair(bool on, const glm::mat4& transform) {
  // Chairs accumulate while on is true; turning it off drops them together and does not look at
  // transform.
  if (on)
    m_highlightedChairs.push_back(transform);
  else
    m_highlightedChairs.clear();
  m_highlightOn = on;
}

void RoomManager::SetSelectedChairTransform(const glm::mat4& transform) {
  m_selectedChair = transform;
  m_selectedChairSet = true;
}

void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation) {
  if (!m_selectedChairSet || !transformation) return;
  transformation->SetIntermediateTransform(m_selectedChair);
  const glm::vec3 p = transformation->GetIntermediateTranslation();
  const glm::mat4 r = transformation->GetIntermediateRotation();
  const glm::mat4 i = glm::inverse(r);
  // For a pure rotation the fourth row is zero and the inverse is the transpose, so this is the
  // negated x axis of the chair in world space. A chair turned by -90 degrees has its x axis along
  // -y, which gives a step of one unit along +y.
  const glm::vec3 d =
      glm::normalize(glm::vec3(i[0][3] - i[0][0], i[1][3] - i[1][0], i[2][3] - i[2][0]));
  transformation->SetIntermediateTranslation(p + d);
  // Multiplied on the right, so the quarter turn is about the chair's own z axis.
  transformation->SetIntermediateRotation(glm::rotate(r, kPi / 2, glm::vec3(0, 0, 1)));
}

void RoomManager::RenderNodes(SB::Model& model) {
  if (!m_chair || !m_chair->IsVisible() || !m_core || !m_core->GetCamera()) return;
  // Each part of the chair once per placed chair: the chair's matrix times
  // the part's own.
  const std::vector<glm::mat4>& chairs = m_chair->GetInstances();
  std::vector<std::pair<SB::SceneNode*, glm::mat4>> stack;
  // Starts at the children, so a proxy on the chair root itself is not drawn here. Each entry
  // pairs a node with its transform relative to that root.
  for (int i = 0; i < m_chair->GetChildCount(); ++i)
    stack.emplace_back(m_chair->GetChild(i), m_chair->GetChild(i)->GetLocalTransform());
  while (!stack.empty()) {
    auto [node, local] = stack.back();
    stack.pop_back();
    // Skips the whole subtree, as the children of a hidden node are not pushed.
    if (!node->IsVisible()) continue;
    for (const SB::RenderProxy& proxy : node->GetRenderProxies()) {
      for (const glm::mat4& chair : chairs) {
        model.GetRenderProxies().push_back(proxy);
        // Each copy carries a single instance: 4 chairs with 3 proxies add 12 entries to the
        // model.
        model.GetRenderProxies().back().GetInstanceTransforms().assign(1, chair * local);
      }
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
      stack.emplace_back(node->GetChild(i), local * node->GetChild(i)->GetLocalTransform());
  }
  model.Draw(m_core->GetCamera());
}

// ---------------------------------------------------------------------------
// Screens.

void RoomManager::PushTextline(const char* format, ...) {
  // A line holds at most 1023 characters, and vsnprintf cuts the rest. The arguments must match
  // the format, as with printf.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  m_textLines += '\n';
  m_textLines += buffer;
}

void RoomManager::ApplyScreenTexture(bool fullyLit) {
  if (!m_screenTarget) return;
  for (SB::SceneNode* screen : m_screens) {
    if (!screen || screen->GetRenderProxies().empty()) continue;
    SB::RenderProxy& proxy = screen->GetRenderProxies().front();
    if (proxy.GetMaterial()) proxy.GetMaterial()->SetTexture(0, m_screenTarget->GetColorTexture());
    // Only switches full lighting on; SetDisplayState and DisplayOffscreenCapture switch it off
    // for text.
    if (fullyLit) proxy.SetFullyLit(true);
  }
}

void RoomManager::UpdateDisplayContent() {
  if (!m_screenTarget) return;
  m_screenTarget->Bind();
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glViewport(0, 0, m_screenWidth, m_screenHeight);
  TextEngine& text = TextEngine::GetInstance();
  text.SetTargetSize(72, 72);
  text.SetTargetTexture(glm::ivec2(m_screenWidth, m_screenHeight));
  text.DrawText(m_textLines, glm::ivec4(255, 255, 255, 255), m_screenFontStyle, glm::vec2(30, 10),
                0, true);
  // Comes before Unbind, while drawing still goes to the screen target.
  text.EndDraw();
  m_screenTarget->Unbind();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ApplyScreenTexture(false);
}

void RoomManager::ClearFrameBuffer() {
  if (!m_screenTarget) return;
  m_screenTarget->Bind();
  glClearColor(m_screenClearColour.r, m_screenClearColour.g, m_screenClearColour.b,
               m_screenClearColour.a);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Shows a picture on the screens and stops the text. Each failure returns before the target is
// resized, so what was on the screens stays.
bool RoomManager::DisplayRaster(Raster raster, bool keepCopy) {
  if (!m_screenTarget) return false;
  const glm::ivec3 size = raster.GetSize();
  if (!raster.Valid() || size.x <= 0 || size.y <= 0) {
    Print(LOG_ERROR, "Room: an empty image cannot be shown on the screens");
    return false;
  }
  Raster upload = raster;
  GLenum format = GL_RGB;
  switch (raster.GetDataType()) {
    case Raster::R8: upload = Raster::Combine(raster, raster, raster); break;
    case Raster::RGB8: break;
    case Raster::RGBA8: format = GL_RGBA; break;
    default:
      Print(LOG_ERROR,
            "Room: images of data type %d cannot be shown on the screens (R8, RGB8 or RGBA8 only)",
            static_cast<int>(raster.GetDataType()));
      return false;
  }
  // The upload reads through a raw pointer, so a buffer shorter than the image must be refused
  // here.
  if (!upload.Valid() || upload.GetBufferSize() < upload.GetDataSize()) return false;
  // The picture keeps its proportions: it is centred on a black canvas of
  // the screens' 3:2 shape.
  const glm::ivec4 canvas = ScreenCanvas(size.x, size.y);
  if (canvas.x != size.x || canvas.y != size.y) {
    Raster framed = Raster::ConstructEmpty(upload.GetDataType(), glm::ivec3(canvas.x, canvas.y, 1));
    if (!framed.Valid()) {
      Print(LOG_ERROR, "Room: no memory to show an image of %d x %d", size.x, size.y);
      return false;
    }
    framed.Place(upload, glm::ivec3(canvas.z, canvas.w, 0));
    upload = framed;
  }
  m_screenTarget->Resize(canvas.x, canvas.y);
  const SB::TexturePtr& texture = m_screenTarget->GetColorTexture();
  if (texture) {
    texture->Bind(0);
    // Rows start at multiples of four bytes, as the raster keeps them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // With 5 RGB pixels a row has 15 bytes and the next one starts at byte 16.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, canvas.x, canvas.y, format, GL_UNSIGNED_BYTE,
                    upload.GetData());
    texture->Unbind();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ApplyScreenTexture(true);
  m_displayState = 1;
  // Keeps the picture as it was given, not the framed one, since showing it again goes through the
  // framing anew.
  if (keepCopy) m_keptRaster = raster;
  return true;
}

// Returns the canvas width and height, then the x and y offset of the picture on it; zeros for an
// empty size.
glm::ivec4 RoomManager::ScreenCanvas(int width, int height) {
  if (width <= 0 || height <= 0) return glm::ivec4(0);
  // Wider than 3:2: bands above and below; narrower: bands left and right.
  if (static_cast<int64_t>(width) * 2 >= static_cast<int64_t>(height) * 3) {
    // Rounds to the nearest: 1920 x 1080 gets a height of 3841 / 3 = 1280 and a y offset of 100.
    // The products are 64-bit, so large sizes do not overflow.
    const int canvasHeight = static_cast<int>((static_cast<int64_t>(width) * 2 + 1) / 3);
    return glm::ivec4(width, canvasHeight, 0, (canvasHeight - height) / 2);
  }
  // Rounds up: 1000 x 1000 gets a width of 3001 / 2 = 1500 and an x offset of 250.
  const int canvasWidth = static_cast<int>((static_cast<int64_t>(height) * 3 + 1) / 2);
  return glm::ivec4(canvasWidth, height, (canvasWidth - width) / 2, 0);
}

void RoomManager::DisplaySlideRaster() {
  // Puts the kept picture back, for example after a capture has painted over it; in text state
  // nothing happens.
  if (m_keptRaster.Valid() && m_displayState == 1) DisplayRaster(m_keptRaster, false);
}

void RoomManager::DisplayOffscreenCapture(Raster raster, float progress) {
  // Opens the bar on the first captured frame only; CloseProgressBar resets the flag.
  if (!m_progressBarShown && m_openCallback) {
    m_progressBarShown = true;
    m_openCallback->PerformVoidCallbackStringArg("Video Rendering");
  }
  UpdateProgressBar(progress);
  // DisplayRaster sets state 1 and full lighting. The earlier state is put back, so that a capture
  // does not count as a displayed picture, and for text the lighting is undone too.
  const int state = m_displayState;
  DisplayRaster(std::move(raster), false);
  m_displayState = state;
  if (state == 0) {
    for (SB::SceneNode* screen : m_screens)
      if (screen && !screen->GetRenderProxies().empty())
        screen->GetRenderProxies().front().SetFullyLit(false);
  }
}

void RoomManager::SetDisplayState(int state) {
  m_displayState = state;
  // Undoes the full lighting of a picture; the next Update restores the target's size and paints
  // the text.
  if (state == 0) {
    for (SB::SceneNode* screen : m_screens)
      if (screen && !screen->GetRenderProxies().empty())
        screen->GetRenderProxies().front().SetFullyLit(false);
  }
}

// ---------------------------------------------------------------------------
// Progress bar. (The heads-up display mirrors it once it exists.)

void RoomManager::OpenProgressBar(std::string caption) {
  if (!m_openCallback) return;
  m_progressBarShown = true;
  m_openCallback->PerformVoidCallbackStringArg(caption);
}

void RoomManager::UpdateProgressBar(float fraction) {
  // A fraction of 1 or more is not reported; the end is signalled by CloseProgressBar. The
  // callback gets a percentage, 25 for 0.25.
  if (!m_updateCallback || !std::isfinite(fraction) || fraction >= 1.0f) return;
  m_updateCallback->PerformVoidCallbackFloatArg(fraction * 100.0f);
}

void RoomManager::CloseProgressBar() {
  if (!m_closeCallback) return;
  m_closeCallback->PerformVoidCallback();
  m_progressBarShown = false;
}

void RoomManager::SetProgressBarCancelAction(int action) {
  if (m_cancelCallback) m_cancelCallback->PerformVoidCallbackIntArg(action);
}

// ---------------------------------------------------------------------------
// Stereo display frame.

std::vector<RoomManager::WallQuad> RoomManager::DisplayWalls(int state, float W, float H, float D,
                                                             bool wallMount) {
  // Each quad is three corners relative to the display offset, with x centred on it. State 5 runs
  // in depth from 0 to D, state 6 from -D / 2 to D / 2; any other state gives no quads.
  const float w = W / 2.0f;
  std::vector<WallQuad> quads;
  const glm::vec3 bright(2.0f), dark(0.0f), mid(1.0f);
  if (state == 5) {
    // Height of the second corner of both side walls: on the floor with wall mount, otherwise at
    // H.
    const float a = wallMount ? 0.0f : H;
    quads.push_back({{{w, 0, 0}, {-w, 0, 0}, {w, H, 0}}, bright});
    quads.push_back({{{-w, 0, 0}, {-w, a, D}, {-w, H, 0}}, dark});
    quads.push_back({{{w, 0, 0}, {w, a, D}, {w, H, 0}}, dark});
    quads.push_back({{{w, H, 0}, {-w, H, 0}, {w, H, D}}, mid});
    if (wallMount) quads.push_back({{{w, 0, D}, {-w, 0, D}, {w, H, D}}, bright});
  } else if (state == 6) {
    const float b = -D / 2.0f, f = D / 2.0f;
    quads.push_back({{{w, 0, b}, {-w, 0, b}, {w, H, b}}, bright});
    quads.push_back({{{-w, 0, b}, {-w, 0, f}, {-w, H, b}}, dark});
    quads.push_back({{{w, 0, b}, {w, 0, f}, {w, H, b}}, dark});
    quads.push_back({{{w, H, b}, {-w, H, b}, {w, H, f}}, mid});
    if (wallMount) quads.push_back({{{w, 0, f}, {-w, 0, f}, {w, H, f}}, bright});
  }
  return quads;
}

void RoomManager::DrawDisplayFrame() {
  VRSelector* selector = m_core->GetVRSelector();
  // Held to the end of the function, so the back end cannot be destroyed while vr is in use.
  const std::shared_ptr<SB::VR::IVR> held = selector ? selector->GetVR() : nullptr;
  SB::VR::IVR* vr = held.get();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  if (!vr || !world) return;
  const glm::vec3 O = world->GetOffset();
  const float W = vr->GetDisplayWidth();
  const float H = vr->GetDisplayHeight();
  const float D = vr->GetDisplayDepth();
  const bool wallMount = ConfigManager::GetBoolVariable("srdWallMountMode");
  const bool clipping = ConfigManager::GetBoolVariable("srdClipping");
  // Cleared before the tests below, so that without a project or clipping the list is empty rather
  // than stale.
  m_lastClipPlanes.clear();

  VoxelProject* project = m_core->GetCurrentProject();
  if (project && clipping && project->GetTransformation()) {
    const glm::mat4 M = project->GetTransformation()->GetCorrectedITransform();
    // Starts at index 0; each use of plane then moves on through NextCutplaneObject.
    if (OctreeDriver* octree = project->GetOctree()) octree->SelectCutplaneIndex(0);
    auto plane = [&](const glm::vec3& normal, const glm::vec3& point) {
      const glm::vec3 n = glm::normalize(normal);
      const glm::vec3 q = glm::vec3(M * glm::vec4(point, 1.0f));
      // The plane through q: normal (0, 1, 0) and a point at y = 2 give (0, 1, 0, -2).
      const glm::vec4 p(n, -glm::dot(n, q));
      m_lastClipPlanes.push_back(p);
      project->SetCutPlaneObject(p, 15, false);
      project->NextCutplaneObject();
    };
    const glm::vec3 M0(M[0]), M1(M[1]), M2(M[2]);
    const bool roomVisible = m_roomVisible;
    // The normals point into the display box. A scalar shifts all three coordinates of O, but with
    // perpendicular axes in M only the one along the normal counts, here y. Four planes are set in
    // any case, a fifth for wall mount or a hidden room, and a sixth for a hidden room.
    plane(M1, wallMount ? O - H / 2.0f : O);
    plane(-M2, O + D);
    plane(M0, O - W / 2.0f);
    plane(-M0, O + W / 2.0f);
    if (!roomVisible || wallMount) plane(glm::vec3(M * glm::vec4(0, 0, 1, 0)), O);
    if (!roomVisible) plane(glm::vec3(M * glm::vec4(0, -1, 0, 0)), O + H);
  }

  // Only the walls depend on the room being visible; the cut planes above are set either way.
  if (!m_roomVisible) return;
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (!geometry) return;
  SB::TexturePtr square = SB::TextureManager::GetInstance().GetTexture("Square.pvr");
  geometry->SetBillboardTexture(square, glm::ivec2(128, 128), glm::ivec2(64, 64));
  for (const WallQuad& quad : DisplayWalls(selector->GetState(), W, H, D, wallMount)) {
    const glm::ivec3 colour(quad.colour);
    for (const glm::vec3& corner : quad.corners) geometry->AddVertex(O + corner, 0.05f, colour);
    geometry->AddTexturedQuad(false);
  }
}
