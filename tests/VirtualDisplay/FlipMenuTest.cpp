// The wrist menu in a running engine (Xvfb): when it shows and can be picked
// for a given wrist angle, and what each of its four buttons toggles.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/PrimativeMeshRenderer.h"
#include "Core/VRSelector.h"
#include "Multiplayer/MultiplayerClient.h"
#include "PresenterStudio/Podium.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "VirtualDisplay/FlipMenu.h"

// These tests drive the wrist menu of a real Core with no headset: they pose a wrist matrix, run
// Update, or call a button's drag-start callback, then read the result back from the buttons, the
// podium, the multiplayer client or the settings. A pose reaches the buttons only through Update,
// so pickable flags, scales and positions are read after Frames. The fixture builds a new Core for
// each test, while the settings sit behind static calls and outlive it, so two of them are saved
// and put back.
bool HasGLContext();

namespace {

const char* const kKeys[] = {"GrabMove", "Podium", "CutSurfaces", "Mute"};

class FlipMenuTest : public ::testing::Test {
 protected:
  // Without a GL context the skip returns before the Core is built, and the test body does not
  // run.
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    menu = core->GetFlipMenu();
    ASSERT_NE(menu, nullptr);
    savedCut = ConfigManager::GetBoolVariable("cutMesh");
    savedDemo = ConfigManager::GetBoolVariable("demoMode");
    SetMode(5);
  }
  // GoogleTest calls TearDown even after a skip in SetUp. The null check then keeps values that
  // were never read from being written to the settings.
  void TearDown() override {
    if (!core) return;
    ConfigManager::SetBoolVariable("cutMesh", savedCut);
    ConfigManager::SetBoolVariable("demoMode", savedDemo);
  }
  // SetUp picks state 5, one of the states in which the menu can face the user. Tests that need
  // another state call this again before Frames.
  void SetMode(int state) {
    core->GetVRSelector()->SetState(state, std::make_shared<SB::VR::NullVR>());
  }
  // A wrist pose at (0.3, 1.2, -0.4) whose menu "up" axis makes the cosine
  // d with the world's forward axis. The menu's up is the wrist's -x axis.
  glm::mat4 Wrist(float d) const {
    // Column 2 is the world's forward axis; normalizing removes any scale, so d is a true cosine.
    const glm::vec3 f = glm::normalize(glm::vec3(core->GetVRWorldTransform()->GetWorldMatrix()[2]));
    // The helper axis must not be parallel to f, or the cross product would be zero and normalize
    // would give NaN. When f is nearly vertical, x replaces y.
    const glm::vec3 side = glm::normalize(
        glm::cross(f, std::abs(f.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0)));
    // f and side are perpendicular unit vectors, so up has length 1 and its dot product with f is
    // d. For d = 0.85 the side part is about 0.527. d must stay within -1 to 1, or the root is
    // NaN.
    const glm::vec3 up = d * f + std::sqrt(1.0f - d * d) * side;
    const glm::vec3 x = -up;
    // At d = 1, x is exactly -f, and a cross product with f alone would be zero. The offset tilts
    // the second vector away from it.
    const glm::vec3 y = glm::normalize(glm::cross(x, f + glm::vec3(0.1f, 0.2f, 0.3f)));
    const glm::vec3 z = glm::cross(x, y);
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(x, 0);
    m[1] = glm::vec4(y, 0);
    m[2] = glm::vec4(z, 0);
    m[3] = glm::vec4(0.3f, 1.2f, -0.4f, 1.0f);
    return m;
  }
  // Two frames, so that the pickable flags follow the facing of the wrist.
  void Frames(float d) {
    menu->SetTransform(Wrist(d));
    menu->Update();
    menu->Update();
  }
  // The sphere renderer belongs to the Core, so it is emptied first to count only what the menu
  // adds, and again afterwards to leave nothing behind.
  int SpheresDrawn() {
    PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
    spheres->ClearSpheres();
    SB::Model model;
    menu->Draw(model);
    const int count = spheres->GetSphereCount();
    spheres->ClearSpheres();
    return count;
  }
  // Reads the flags as the last Update left them.
  int Pickable() const {
    int count = 0;
    for (const char* key : kKeys) count += menu->GetButton(key)->GetPoint()->m_isVisible ? 1 : 0;
    return count;
  }
  // Calls the callback directly, with no selection step, so it works whatever the wrist pose or
  // pickable flag.
  void Grab(const char* key) { menu->GetButton(key)->GetPoint()->m_onDragStart(); }
  // ASSERT needs a void function, so a missing node is recorded with EXPECT and reported as not
  // visible. The test still fails, even inside an EXPECT_FALSE.
  static bool Visible(FlipMenuButton* button, const char* node) {
    SB::SceneNode* found = button->GetRoot()->Find(node);
    EXPECT_NE(found, nullptr) << node;
    return found && found->IsVisible();
  }

  std::unique_ptr<Core> core;
  FlipMenu* menu = nullptr;
  bool savedCut = false;
  bool savedDemo = false;
};

TEST_F(FlipMenuTest, TheWristAngleDecidesWhetherAndHowLargeTheButtonsShow) {
  struct Row {
    float d;
    bool facing;
    float scale;
  };
  // The facing rows fit a ramp of (d - 0.8) / 0.1 capped at 1: 0.85 gives 0.5, 0.9 gives 1. The
  // 0.799 row sits just under its start.
  const std::vector<Row> rows = {
      {0.0f, false, 0.0f}, {0.5f, false, 0.0f}, {0.799f, false, 0.0f},
      {0.85f, true, 0.5f}, {0.9f, true, 1.0f},  {1.0f, true, 1.0f},
  };
  for (const Row& row : rows) {
    Frames(row.d);
    EXPECT_EQ(menu->GetIsFacing(), row.facing) << row.d;
    EXPECT_EQ(Pickable(), row.facing ? 4 : 0) << row.d;
    EXPECT_EQ(SpheresDrawn(), row.facing ? 4 : 0) << row.d;
    if (!row.facing) continue;
    for (const char* key : kKeys) {
      const glm::mat4& m = menu->GetButton(key)->GetTransform();
      // The length of the first column is the button's scale along x.
      EXPECT_NEAR(glm::length(glm::vec3(m[0])), row.scale, 1e-4f) << key << " " << row.d;
    }
  }
  // The buttons form a cross of radius 0.1 around the anchor above the wrist.
  Frames(1.0f);
  const glm::vec3 wrist(0.3f, 1.2f, -0.4f);
  for (const char* key : kKeys) {
    const glm::vec3 at(menu->GetButton(key)->GetTransform()[3]);
    const glm::vec3 anchor = menu->GetButton(key)->m_anchor;
    EXPECT_NEAR(glm::length(anchor - wrist), 0.031f, 1e-5f);
    EXPECT_NEAR(glm::length(at - anchor), 0.1f, 1e-5f) << key;
    // The point that is picked must lie where the button is drawn.
    EXPECT_NEAR(glm::length(menu->GetButton(key)->GetPoint()->m_position - at), 0.0f, 1e-6f);
  }
}

TEST_F(FlipMenuTest, HiddenByTheToolChainOrOutsideVirtualDisplayModesNothingFaces) {
  menu->SetIsShown(false);
  Frames(1.0f);
  EXPECT_FALSE(menu->GetIsFacing());
  EXPECT_EQ(Pickable(), 0);
  EXPECT_EQ(SpheresDrawn(), 0);

  // Shown again, so that in the loops below only the mode decides.
  menu->SetIsShown(true);
  for (int state : {0, 1, 4}) {
    SetMode(state);
    Frames(1.0f);
    EXPECT_FALSE(menu->GetIsFacing()) << state;
    EXPECT_EQ(Pickable(), 0) << state;
    EXPECT_EQ(SpheresDrawn(), 0) << state;
  }
  for (int state : {2, 3, 5}) {
    SetMode(state);
    Frames(1.0f);
    EXPECT_TRUE(menu->GetIsFacing()) << state;
  }
}

TEST_F(FlipMenuTest, MuteTogglesTheSessionMicrophoneExceptInDemoMode) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  FlipMenuButton* mute = menu->GetButton("Mute");
  ASSERT_FALSE(client->GetIsMuted());

  ConfigManager::SetBoolVariable("demoMode", true);
  Grab("Mute");
  EXPECT_FALSE(client->GetIsMuted());
  EXPECT_EQ(mute->GetColor(), FlipMenuButton::kOffColor);

  ConfigManager::SetBoolVariable("demoMode", false);
  Grab("Mute");
  EXPECT_TRUE(client->GetIsMuted());
  EXPECT_EQ(mute->GetColor(), FlipMenuButton::kMutedColor);
  // Update must keep the muted colour that the grab set.
  menu->Update();
  EXPECT_EQ(mute->GetColor(), FlipMenuButton::kMutedColor);
  Frames(1.0f);
  // The count is ignored; the call is made for its Draw, before the sign's visibility is read.
  SpheresDrawn();
  EXPECT_TRUE(Visible(mute, "MicSign"));

  Grab("Mute");
  EXPECT_FALSE(client->GetIsMuted());
  menu->Update();
  EXPECT_EQ(mute->GetColor(), FlipMenuButton::kOffColor);
  SpheresDrawn();
  EXPECT_FALSE(Visible(mute, "MicSign"));

  // Muted elsewhere (the selector's panel): the bubble follows at Update.
  client->SetIsMuted(true);
  menu->Update();
  EXPECT_EQ(mute->GetColor(), FlipMenuButton::kMutedColor);
}

TEST_F(FlipMenuTest, GrabMoveTogglesUnlessTheSessionMirrors) {
  FlipMenuButton* grab = menu->GetButton("GrabMove");
  EXPECT_FALSE(menu->GetIsGrabMoveEnabled());
  EXPECT_TRUE(Visible(grab, "Open"));
  EXPECT_FALSE(Visible(grab, "Closed"));

  core->GetMultiplayerClient()->UpdateIsMirrorModeEnabled(true);
  Grab("GrabMove");
  EXPECT_FALSE(menu->GetIsGrabMoveEnabled());
  EXPECT_FALSE(grab->GetState());
  EXPECT_TRUE(Visible(grab, "Open"));

  core->GetMultiplayerClient()->UpdateIsMirrorModeEnabled(false);
  Grab("GrabMove");
  EXPECT_TRUE(menu->GetIsGrabMoveEnabled());
  EXPECT_TRUE(grab->GetState());
  EXPECT_EQ(grab->GetColor(), FlipMenuButton::kOnColor);
  EXPECT_FALSE(Visible(grab, "Open"));
  EXPECT_TRUE(Visible(grab, "Closed"));

  // Mirror mode switched on later: the refresh shows the mode off while
  // keeping it for when mirroring ends.
  core->GetMultiplayerClient()->UpdateIsMirrorModeEnabled(true);
  menu->RefreshGrabMove();
  EXPECT_FALSE(grab->GetState());
  EXPECT_TRUE(Visible(grab, "Open"));
}

TEST_F(FlipMenuTest, ThePodiumButtonTracksThePodium) {
  Podium* podium = core->GetPodium();
  FlipMenuButton* button = menu->GetButton("Podium");
  ASSERT_FALSE(podium->GetVisible());
  EXPECT_FALSE(button->GetState());

  Grab("Podium");
  EXPECT_TRUE(podium->GetVisible());
  EXPECT_TRUE(button->GetState());

  // Closed by its own button, which tells the menu.
  podium->SetVisible(false);
  // No Update runs in between, so this call alone must switch the button off.
  menu->SetButtonState("Podium", false);
  EXPECT_FALSE(button->GetState());

  // Shown elsewhere without telling the menu: the next frame catches up.
  podium->SetVisible(true);
  menu->Update();
  EXPECT_TRUE(button->GetState());

  // An unknown key changes nothing.
  menu->SetButtonState("Nothing", true);
  for (const char* key : kKeys) EXPECT_NE(menu->GetButton(key), nullptr);
}

TEST_F(FlipMenuTest, CutSurfacesTogglesTheSetting) {
  // The stored setting may start either way, so it is forced off, and Update brings the button in
  // line with it.
  ConfigManager::SetBoolVariable("cutMesh", false);
  menu->Update();
  FlipMenuButton* button = menu->GetButton("CutSurfaces");
  EXPECT_FALSE(button->GetState());
  Grab("CutSurfaces");
  EXPECT_TRUE(ConfigManager::GetBoolVariable("cutMesh"));
  // Read without another Update: the grab itself must change both the setting and the button.
  EXPECT_TRUE(button->GetState());
  Grab("CutSurfaces");
  EXPECT_FALSE(ConfigManager::GetBoolVariable("cutMesh"));
  EXPECT_FALSE(button->GetState());
}

}  // namespace
