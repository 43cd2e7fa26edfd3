#pragma once
// The watch worn on a VR controller: a small model whose four seven-segment
// digits show the local time (hours and minutes, 24-hour clock). The core
// builds one; the frame loop updates it every frame and draws it while it is
// to be shown; the tool chain places it on the controller.
//
// Engine thread only (GL for Init and Draw).

#include <array>
#include <ctime>
#include <functional>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBTexture/SBTexture.h"

class Core;
namespace SB {
class SceneNode;
}

class Wristwatch {
 public:
  explicit Wristwatch(Core* core);
  ~Wristwatch();
  Wristwatch(const Wristwatch&) = delete;
  Wristwatch& operator=(const Wristwatch&) = delete;

  // Loads the digit textures and the model; needs the GL context.
  void Init();
  // Refreshes the digits from the local time (dt is not used).
  void Update(float dt);
  void Draw();
  // Places the watch on the controller: the controller's pose moved by the
  // mounting offset of the controller kind and wrist hand.
  void SetTransform(const glm::mat4& controllerPose);
  glm::mat4 GetTransform() const;
  void SetControllerKind(int kind) { m_controllerKind = kind; }
  int GetControllerKind() const { return m_controllerKind; }

  // The mounting offset (metres, controller frame) for a controller kind and
  // the wrist the watch is worn on.
  static glm::vec3 MountingOffset(int controllerKind, bool primaryWristHand);

  // The local calendar time; the system's unless replaced.
  void SetClock(std::function<std::tm()> clock) { m_clock = std::move(clock); }

  SB::SceneNode* GetRoot() const { return m_root.get(); }
  const SB::TexturePtr& GetDigitTexture(int digit) const;

 private:
  void SetDigit(const char* node, int digit);

  Core* m_core;
  std::unique_ptr<SB::SceneNode> m_root;
  SB::Model m_model;
  int m_controllerKind = 0;
  std::array<SB::TexturePtr, 10> m_digits{};
  // -1: nothing shown yet, so the first update sets every digit even when
  // the time starts at 00:00.
  int m_lastHour = -1;
  int m_lastMinute = -1;
  std::function<std::tm()> m_clock;
};
