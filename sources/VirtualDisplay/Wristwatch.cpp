/*
 * Turns the clock's hour and minute into digit textures on four nodes of a loaded model, then
 * places and draws that model. Init has to run before the first Update: Update records the time as
 * shown even while there is no model to show it on. After that only digits whose value changed are
 * touched. SetTransform moves the same root node that Draw renders.
 */
#include "VirtualDisplay/Wristwatch.h"

#include <chrono>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace {

std::tm SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

Wristwatch::Wristwatch(Core* core) : m_core(core), m_clock(SystemLocalTime) {}

Wristwatch::~Wristwatch() = default;

void Wristwatch::Init() {
  for (int i = 0; i < 10; ++i)
    m_digits[static_cast<size_t>(i)] = SB::TextureManager::GetInstance().GetTexture(
        "7_segment_" + std::to_string(i) + ".pvr", true);
  SB::SceneReader reader;
  reader.SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
  m_root.reset(reader.Load("models/Wristwatch/Wristwatch.bdae", 0));
  m_root->UpdateMaterials(true);
  auto colour = [this](const char* name, const glm::vec4& c) {
    SB::SceneNode* node = m_root->Find(name);
    if (node && !node->GetRenderProxies().empty()) node->GetRenderProxies().front().SetColor(c);
  };
  colour("WatchBody", glm::vec4(0.3f, 0.3f, 0.3f, 1.0f));
  colour("WatchBody2", glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

// Returns a reference, so an out-of-range digit needs the static empty texture to refer to.
const SB::TexturePtr& Wristwatch::GetDigitTexture(int digit) const {
  static const SB::TexturePtr none;
  return digit >= 0 && digit < 10 ? m_digits[static_cast<size_t>(digit)] : none;
}

void Wristwatch::SetDigit(const char* name, int digit) {
  if (!m_root) return;
  SB::SceneNode* node = m_root->Find(name);
  if (!node || node->GetRenderProxies().empty()) return;
  const auto& material = node->GetRenderProxies().front().GetMaterial();
  if (material) material->SetTexture(0, GetDigitTexture(digit));
}

void Wristwatch::Update(float) {
  const std::tm local = m_clock();
  const int h = local.tm_hour;
  const int m = local.tm_min;
  if (h != m_lastHour) {
    // The test for a negative last hour is needed because -1 / 10 is 0 in C++: a first hour of 7
    // would otherwise leave the tens digit unset. Later, 9 to 10 sets both digits and 10 to 11
    // only the units.
    if (m_lastHour < 0 || h / 10 != m_lastHour / 10) SetDigit("segDisplay_0", h / 10);
    SetDigit("segDisplay_1", h % 10);
    m_lastHour = h;
  }
  if (m != m_lastMinute) {
    if (m_lastMinute < 0 || m / 10 != m_lastMinute / 10) SetDigit("segDisplay_2", m / 10);
    SetDigit("segDisplay_3", m % 10);
    m_lastMinute = m;
  }
}

void Wristwatch::Draw() {
  if (!m_root || !m_core) return;
  m_model.AddNode(m_root.get());
  m_model.Draw(m_core->GetCamera());
}

glm::vec3 Wristwatch::MountingOffset(int controllerKind, bool primary) {
  switch (controllerKind) {
    case 0: return primary ? glm::vec3(-0.03f, -0.02f, -0.01f) : glm::vec3(-0.03f, 0.02f, -0.01f);
    case 2: return primary ? glm::vec3(-0.03f, -0.15f, 0.0f) : glm::vec3(-0.03f, 0.15f, -0.03f);
    case 3: return primary ? glm::vec3(-0.03f, -0.05f, 0.0f) : glm::vec3(-0.03f, 0.05f, 0.0f);
    default: return primary ? glm::vec3(-0.02f, -0.06f, 0.0f) : glm::vec3(-0.02f, 0.06f, 0.0f);
  }
}

void Wristwatch::SetTransform(const glm::mat4& pose) {
  if (!m_root) return;
  const glm::vec3 offset =
      MountingOffset(m_controllerKind, ConfigManager::GetBoolVariable("isPrimaryWristHand"));
  glm::mat4 placed = pose;
  // Only the translation column changes, so the pose's rotation stays. The offset turns with the
  // controller; for an unrotated pose at (1, 2, 3), kind 0 on the primary wrist gives (0.97, 1.98,
  // 2.99).
  placed[3] = pose * glm::vec4(offset, 1.0f);
  m_root->SetLocalTransform(placed);
  m_root->MarkTransformDirty();
}

glm::mat4 Wristwatch::GetTransform() const {
  // Identity until Init has loaded the model.
  return m_root ? m_root->GetLocalTransform() : glm::mat4(1.0f);
}
