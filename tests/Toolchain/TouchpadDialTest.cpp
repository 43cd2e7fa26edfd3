// The one-axis touchpad dial over a scripted controller (a finger circling,
// the dead zone, steps with and without wrap, coasting, easing to the middle
// of a step, the touch handlers a scene uses), and the pure parts of the
// landmark colour picker and of the label-name filter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/LabelTool/LabelTool.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Components/TouchpadDial.h"

namespace {

class OneAxisDialController : public SB::VR::NullController {
 public:
  OneAxisDialController() : NullController("dial", 1) {}
  const std::vector<glm::vec2>& GetAxes() override { return axes; }
  void Vibrate(float amount, int axis) override { pulses.emplace_back(amount, axis); }
  std::vector<glm::vec2> axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
  std::vector<std::pair<float, int>> pulses;
};

constexpr float kOneAxisDt = 1.0f / 90.0f;

TouchpadDial OneAxisDial(int n, bool wrap) {
  TouchpadDial dial;
  dial.itemCount = n;
  dial.inertia = false;
  dial.wrap = wrap;
  return dial;
}

// Moves the finger (radius r) from angle a to angle b in frames of `step`.
void OneAxisSweep(TouchpadDial& dial, const std::shared_ptr<OneAxisDialController>& pad, float a,
                  float b, float r = 0.9f, float step = 0.05f) {
  pad->axes[0] = r * glm::vec2(std::cos(a), std::sin(a));
  TouchpadDialTouch(dial, pad, 3);
  const int frames = static_cast<int>(std::round(std::fabs(b - a) / step));
  for (int i = 1; i <= frames; ++i) {
    const float angle = a + (b - a) * static_cast<float>(i) / static_cast<float>(frames);
    pad->axes[0] = r * glm::vec2(std::cos(angle), std::sin(angle));
    UpdateTouchpadDial(dial, pad, kOneAxisDt);
  }
}

TEST(TouchpadDial, AFreshDialCoastsAndWrapsAndHasNoSteps) {
  const TouchpadDial dial;
  EXPECT_EQ(dial.position, 0.0f);
  EXPECT_EQ(dial.velocity, 0.0f);
  EXPECT_EQ(dial.itemCount, 0);
  EXPECT_EQ(dial.currentIndex, 0);
  EXPECT_TRUE(dial.inertia);
  EXPECT_TRUE(dial.wrap);
  EXPECT_FALSE(dial.touching);
  EXPECT_EQ(dial.IndexAtPosition(), 0);
}

TEST(TouchpadDial, CirclingTurnsByFourTenthsOfTheSweptAngleAndPulsesEachStep) {
  auto pad = std::make_shared<OneAxisDialController>();
  TouchpadDial dial = OneAxisDial(8, true);
  int changes = 0;
  dial.onIndexChanged = [&] { ++changes; };
  // A quarter turn of the finger: 0.4 x pi/2 = 0.628 rad, under one step
  // of 0.785.
  OneAxisSweep(dial, pad, 0.0f, glm::half_pi<float>());
  EXPECT_NEAR(dial.position, 0.4f * glm::half_pi<float>(), 1e-4f);
  EXPECT_TRUE(dial.movedThisFrame);
  EXPECT_EQ(dial.currentIndex, 0);
  // Three more full turns: 0.4 x 6.5 pi in all = 10.4 steps, wrapped to 2.4.
  OneAxisSweep(dial, pad, glm::half_pi<float>(), glm::half_pi<float>() + 6 * glm::pi<float>());
  const float steps =
      (0.4f * (glm::half_pi<float>() + 6 * glm::pi<float>())) / (glm::pi<float>() / 4);
  EXPECT_NEAR(dial.position / (glm::pi<float>() / 4), steps - 8.0f, 1e-3f);
  EXPECT_EQ(dial.currentIndex, 2);
  EXPECT_EQ(static_cast<int>(pad->pulses.size()), changes);
  EXPECT_EQ(changes, 10);
  for (const auto& pulse : pad->pulses) EXPECT_EQ(pulse, std::make_pair(0.5f, 0));
}

TEST(TouchpadDial, NearTheCentreTheFingerOnlyGivesTheDirection) {
  auto pad = std::make_shared<OneAxisDialController>();
  TouchpadDial dial = OneAxisDial(8, true);
  OneAxisSweep(dial, pad, 0.0f, glm::pi<float>(), 0.2f);
  EXPECT_EQ(dial.position, 0.0f);
  EXPECT_FALSE(dial.movedThisFrame);
  EXPECT_NEAR(dial.lastDirection.x, -1.0f, 1e-3f);
}

TEST(TouchpadDial, WithoutWrapTheDialStopsAtItsEnds) {
  auto pad = std::make_shared<OneAxisDialController>();
  TouchpadDial dial = OneAxisDial(20, false);
  OneAxisSweep(dial, pad, 0.0f, -glm::pi<float>());
  EXPECT_EQ(dial.position, 0.0f);
  EXPECT_EQ(dial.currentIndex, 0);
  OneAxisSweep(dial, pad, 0.0f, 30 * glm::pi<float>());
  EXPECT_EQ(dial.currentIndex, 19);
  EXPECT_NEAR(dial.position, 19 * glm::two_pi<float>() / 20, 1e-4f);
}

TEST(TouchpadDial, UntouchedItEasesToTheMiddleOfItsStepAndCoastsOnlyWithInertia) {
  TouchpadDial dial = OneAxisDial(8, true);
  const float step = glm::two_pi<float>() / 8;
  dial.position = 2.1f * step;
  dial.currentIndex = 2;
  for (int i = 0; i < 200; ++i) UpdateTouchpadDial(dial, nullptr, kOneAxisDt);
  EXPECT_NEAR(dial.position / step, 2.5f, 0.03f);
  // Coasting keeps a velocity going (decaying by 0.99 a frame).
  TouchpadDial coasting;
  coasting.itemCount = 8;
  coasting.velocity = 1.0f;
  UpdateTouchpadDial(coasting, nullptr, 0.1f);
  EXPECT_NEAR(coasting.velocity, 0.99f, 1e-6f);
  // Without a controller there is no pulse and no callback.
  bool called = false;
  coasting.onIndexChanged = [&] { called = true; };
  coasting.position = 5.2f * step;
  UpdateTouchpadDial(coasting, nullptr, kOneAxisDt);
  EXPECT_FALSE(called);
}

TEST(TouchpadDial, TheSceneTouchHandlersConsumeEveryButton) {
  auto pad = std::make_shared<OneAxisDialController>();
  TouchpadDial dial;
  pad->axes[0] = glm::vec2(0.0f, 0.5f);
  EXPECT_TRUE(TouchpadDialTouch(dial, pad, 4));
  EXPECT_FALSE(dial.touching);
  EXPECT_TRUE(TouchpadDialTouch(dial, pad, 3));
  EXPECT_TRUE(dial.touching);
  EXPECT_EQ(dial.lastDirection, glm::vec2(0.0f, 1.0f));
  pad->axes[0] = glm::vec2(0.0005f, 0.0f);  // too short to normalise
  TouchpadDialTouch(dial, pad, 3);
  EXPECT_EQ(dial.lastDirection, glm::vec2(0.0005f, 0.0f));
  EXPECT_TRUE(TouchpadDialUntouch(dial, 2));
  EXPECT_TRUE(dial.touching);
  EXPECT_TRUE(TouchpadDialUntouch(dial, 3));
  EXPECT_FALSE(dial.touching);
}

// The behaviours a user feels, one row each: what the finger (or no finger)
// does over some frames, and where the dial ends, with the pulses and
// callbacks it gave.
TEST(TouchpadDial, TableOfTurnsDriftsBrakesAndJumps) {
  const float step8 = glm::two_pi<float>() / 8;
  struct Row {
    const char* name;
    int n;
    bool wrap;
    bool inertia;
    float start;     // position in items
    float velocity;  // radians per second at the start
    bool touching;
    glm::vec2 finger;  // the pad position each frame while touching
    float delta;       // radians the position is moved by hand before the frame
    bool controller;
    int frames;
    float endItems;  // expected position in items
    float endVelocity;
    int item;  // expected current item
    int pulses;
  };
  const float dt = 0.01f;
  const Row rows[] = {
      // Wrapping below 0 lands on item 7, which is reported once.
      {"wrap below 0",
       8,
       true,
       false,
       0.5f,
       0.0f,
       true,
       {0, 0},
       -0.6f * step8,
       true,
       1,
       7.9f,
       0.0f,
       7,
       1},
      // Without wrap the position stops at the ends.
      {"clamp low",
       8,
       false,
       false,
       0.5f,
       0.0f,
       true,
       {0, 0},
       -3.0f * step8,
       true,
       1,
       0.0f,
       0.0f,
       0,
       0},
      {"clamp high",
       8,
       false,
       false,
       6.5f,
       0.0f,
       true,
       {0, 0},
       3.0f * step8,
       true,
       1,
       7.0f,
       0.0f,
       7,
       1},
      // Released at 0.2 of an item it drifts by 2 dt a frame, up to 0.49.
      {"drift up",
       8,
       true,
       false,
       3.2f,
       0.0f,
       false,
       {0, 0},
       0.0f,
       true,
       1,
       3.2f + 2.0f * dt / step8,
       0.0f,
       3,
       1},
      {"drift down",
       8,
       true,
       false,
       3.8f,
       0.0f,
       false,
       {0, 0},
       0.0f,
       true,
       1,
       3.8f - 2.0f * dt / step8,
       0.0f,
       3,
       1},
      // Coasting loses 1 % a frame; a finger near the centre brakes by 10 %
      {"coast",
       8,
       true,
       true,
       2.5f,
       1.0f,
       true,
       {0, 0},
       0.0f,
       true,
       1,
       2.5f + dt * 0.99f / step8,
       0.99f,
       2,
       1},
      // (then coasting's 1 %).
      {"brake",
       8,
       true,
       true,
       2.5f,
       1.0f,
       true,
       {0.2f, 0},
       0.0f,
       true,
       1,
       2.5f + dt * 0.891f / step8,
       0.891f,
       2,
       1},
      // Inside the dead zone nothing changes at all.
      {"dead zone", 8, true, true, 2.5f, 0.0f, true, {0.005f, 0}, 0.0f, true, 1, 2.5f, 0.0f, 2, 1},
      // A jump of several items is one report of the new item.
      {"jump",
       16,
       true,
       false,
       1.5f,
       0.0f,
       true,
       {0, 0},
       5.0f * glm::two_pi<float>() / 16,
       true,
       1,
       6.5f,
       0.0f,
       6,
       1},
      // No controller: the position settles, nothing is reported.
      {"no controller",
       8,
       true,
       false,
       5.5f,
       0.0f,
       false,
       {0, 0},
       0.0f,
       false,
       1,
       5.5f,
       0.0f,
       0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pad = std::make_shared<OneAxisDialController>();
    TouchpadDial dial = OneAxisDial(row.n, row.wrap);
    dial.inertia = row.inertia;
    const float step = glm::two_pi<float>() / static_cast<float>(row.n);
    dial.position = row.start * step + row.delta;
    dial.velocity = row.velocity;
    dial.touching = row.touching;
    dial.lastDirection = glm::vec2(1.0f, 0.0f);
    pad->axes[0] = row.finger;
    int callbacks = 0;
    dial.onIndexChanged = [&] { ++callbacks; };
    for (int i = 0; i < row.frames; ++i)
      UpdateTouchpadDial(dial, row.controller ? pad : nullptr, dt);
    EXPECT_NEAR(dial.position / step, row.endItems, 1e-4f);
    EXPECT_NEAR(dial.velocity, row.endVelocity, 1e-5f);
    EXPECT_EQ(dial.currentIndex, row.item);
    EXPECT_EQ(static_cast<int>(pad->pulses.size()), row.pulses);
    EXPECT_EQ(callbacks, row.pulses);
  }
}

// Released between items, the dial comes to rest at 0.49 or 0.51 of its item
// and stays there.
TEST(TouchpadDial, ADriftingDialComesToRestBesideTheMiddleOfItsItem) {
  const float step = glm::two_pi<float>() / 8;
  for (const auto& [start, rest] : {std::pair{4.2f, 4.49f}, std::pair{4.8f, 4.51f}}) {
    TouchpadDial dial = OneAxisDial(8, true);
    dial.position = start * step;
    dial.currentIndex = 4;
    const float dt = 0.001f;
    for (int i = 0; i < 2000; ++i) UpdateTouchpadDial(dial, nullptr, dt);
    EXPECT_NEAR(dial.position / step, rest, 2.0f * dt / step + 1e-4f) << start;
    const float settled = dial.position;
    UpdateTouchpadDial(dial, nullptr, dt);
    EXPECT_NEAR(dial.position, settled, 2.0f * dt + 1e-6f);
  }
}

TEST(TouchpadDial, ALongFrameNeverCarriesARestingDialIntoAnotherStep) {
  const float step = glm::two_pi<float>() / 12;
  for (const float start : {0.0f, 0.3f, 0.7f, 0.999f}) {
    for (const float dt : {0.26f, 3.0f}) {
      TouchpadDial dial = OneAxisDial(12, true);
      dial.position = (5.0f + start) * step;
      dial.currentIndex = 5;
      for (int i = 0; i < 4; ++i) UpdateTouchpadDial(dial, nullptr, dt);
      EXPECT_EQ(dial.IndexAtPosition(), 5) << start << " " << dt;
      EXPECT_NEAR(dial.position / step, 5.5f, 0.011f) << start << " " << dt;
    }
  }
}

// ---- The colour picker's arithmetic ----

TEST(LandmarkColorPicker, TheHueRampAtItsReferencePoints) {
  using LandmarkColorPicker::HueToColor;
  const struct {
    float hue;
    glm::vec3 colour;
  } cases[] = {{0.0f, {1, 0, 0}}, {1.0f / 6, {1, 1, 0}},    {1.0f / 3, {0, 1, 0}},
               {0.5f, {0, 1, 1}}, {2.0f / 3, {0, 0, 1}},    {5.0f / 6, {1, 0, 1}},
               {1.0f, {1, 0, 0}}, {1.0f / 12, {1, 0.5f, 0}}};
  for (const auto& c : cases) {
    const glm::vec3 got = HueToColor(c.hue);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.colour[k], 1e-5f) << c.hue << " " << k;
  }
}

TEST(LandmarkColorPicker, TheSquareBlendsFromWhiteToTheHueAndDarkensToBlack) {
  using LandmarkColorPicker::PickedColor;
  const glm::vec3 red(1, 0, 0);
  EXPECT_EQ(PickedColor(red, 0.05f, 0.0f), glm::vec3(1.0f));
  EXPECT_EQ(PickedColor(red, 0.0f, 0.0f), glm::vec3(1.0f));
  EXPECT_EQ(PickedColor(red, 1.0f, 0.95f), glm::vec3(0.0f));
  EXPECT_EQ(PickedColor(red, 0.95f, 0.05f), red);
  EXPECT_NEAR(LandmarkColorPicker::Smooth(0.5f), 0.5f, 1e-5f);
  const glm::vec3 half = PickedColor(red, 0.5f, 0.5f);
  EXPECT_NEAR(half.r, 0.5f, 1e-5f);
  EXPECT_NEAR(half.g, 0.25f, 1e-5f);
}

TEST(LandmarkColorPicker, SlotsPackAsBytesAndPlaceTheCursorAndHue) {
  using namespace LandmarkColorPicker;
  EXPECT_EQ(PackColor({1.0f, 0.5f, 0.0f}), 32767);
  EXPECT_EQ(PackColor({1.0f, 1.0f, 1.0f}), 16777215);
  EXPECT_EQ(PackColor({2.0f, -1.0f, NAN}), 255);
  EXPECT_EQ(UnpackColor(32767), glm::vec3(1.0f, 127.0f / 255.0f, 0.0f));
  EXPECT_EQ(CursorForColor(glm::vec3(1.0f)), glm::vec2(-0.7f, 0.7f));
  EXPECT_EQ(HueOfColor(glm::vec3(1.0f)), 0.0f);
  const glm::vec2 red = CursorForColor({1, 0, 0});
  EXPECT_NEAR(red.x, 0.7f, 1e-6f);
  EXPECT_NEAR(red.y, 0.7f, 1e-6f);
  EXPECT_NEAR(HueOfColor({0, 1, 0}), 1.0f / 3, 1e-6f);
  EXPECT_NEAR(HueOfColor({0, 0, 1}), 2.0f / 3, 1e-6f);
  EXPECT_NEAR(HueOfColor({1, 0, 1}), 5.0f / 6, 1e-6f);
  EXPECT_NEAR(HueOfColor({1, 1, 0}), 1.0f / 6, 1e-6f) << "red wins the tie";
  // A hue read back from its ramp colour.
  for (float h : {0.05f, 0.3f, 0.55f, 0.9f}) EXPECT_NEAR(HueOfColor(HueToColor(h)), h, 1e-5f);
}

TEST(LabelToolNames, DictatedTextLosesTheForbiddenCharactersOnly) {
  EXPECT_EQ(StripForbiddenLabelCharacters("a/b.c:d \"e\" <f>|*"), "abcd e f");
  EXPECT_EQ(StripForbiddenLabelCharacters("\\/:*\"<>|."), "");
  EXPECT_EQ(StripForbiddenLabelCharacters(""), "");
  EXPECT_EQ(StripForbiddenLabelCharacters("caf\xc3\xa9 n\xc2\xb0 7, left"),
            "caf\xc3\xa9 n\xc2\xb0 7, left");
}

}  // namespace
