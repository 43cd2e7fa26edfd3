#pragma once
// The ray caster tool: a measuring box hangs from the controller, the
// current project's RayCaster casts rays through it when the trigger is
// released, and the result becomes a site that is saved or discarded from
// the radial menu. Two components, built by the tool chain from
// Toolchain.xml:
// - RayCasterToolLogic: the box (its size snapped to whole voxels, its
//   length stepped from the radial menu, its orientation the controller's or
//   one of the volume's axes), the preview, the cast, the reset and the save,
//   and what of them a multiplayer session gets;
// - RayCasterToolMenuHandler: "RayCasterToolMenu.xml", the measurement
//   read-outs and the ray caster's settings.
// Both hands' instances act on one ray caster; its menu-refresh pair (first
// the primary hand's, then the secondary's) tells each hand's menu to
// refresh, and each menu clears only its own flag.
//
// Session rule: while connected (state 2) a change of the shared caster is
// only sent and comes back through the session state; while recording
// (state 3) it is sent and applied; otherwise it is applied only.
//
// Engine thread only.

#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class Core;
class GUIWidget;
class RayCaster;
class VoxelProject;

class RayCasterToolLogic : public ToolComponent {
 public:
  // Box orientations: the controller's, or rays along the volume's z, x or
  // y axis, towards the side the controller's -y axis points to.
  enum RayCasterLockMode : int32_t { Unlocked = 0, Axial = 1, Sagittal = 2, Coronal = 3 };
  static constexpr float kLengthStep = 0.0025f;
  static constexpr float kMinLength = 0.0025f;
  static constexpr float kMaxLength = 0.5f;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit RayCasterToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~RayCasterToolLogic() override;

  // The trigger release casts at the box (CastAtBox).
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  // Loads the icons and binds the four radial directions.
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  // Hands the box to the ray caster (or the session) and marks a site
  // pending; only for the trigger, with a project and a controller, while
  // no result is shown.
  bool CastAtBox(uint32_t button);
  void ResetRayCaster();
  void SaveActiveSite();
  void StartIncreasing() { m_increasingLength = true, m_decreasingLength = false; }
  void StartDecreasing() { m_increasingLength = false, m_decreasingLength = true; }
  void StopResizing() { m_increasingLength = false, m_decreasingLength = false; }

  float GetBoxHalfSide() const { return m_boxHalfSize.x; }
  // Snapped to whole voxels of the main volume project; nothing without one.
  void SetBoxHalfSide(float side);
  int32_t GetLockMode() const { return m_lockMode; }
  void SetLockMode(int32_t mode) { m_lockMode = mode; }

  const glm::mat4& GetBoxTransform() const { return m_boxTransform; }
  const glm::mat4& GetBoxPose() const { return m_boxPose; }
  const glm::vec3& GetBoxHalfSize() const { return m_boxHalfSize; }
  const glm::vec3& GetSavedBoxHalfSize() const { return m_savedBoxHalfSize; }
  bool GetIsFlipped() const { return m_flipped; }
  bool GetIsIncreasing() const { return m_increasingLength; }
  bool GetIsDecreasing() const { return m_decreasingLength; }

  // One voxel as a fraction of the stack's width, and a side snapped to it:
  // at least one voxel, otherwise rounded to the nearest whole voxel.
  static float SnapSide(float side, double step);

 private:
  Core* CoreOf() const;
  RayCaster* CurrentCaster() const;
  int ClientState() const;
  // The snapping step of the main volume project; false without one.
  bool SnapStep(double& step) const;
  void UpdateBox();

  glm::mat4 m_boxTransform{1.0f};
  glm::mat4 m_boxPose{1.0f};
  glm::vec3 m_boxHalfSize{0.015f, 0.08f, 0.015f};
  glm::vec3 m_savedBoxHalfSize{0.015f, 0.08f, 0.015f};
  bool m_increasingLength = false;
  bool m_decreasingLength = false;
  bool m_flipped = false;
  int32_t m_lockMode = Unlocked;
  SB::TexturePtr m_increaseIcon;
  SB::TexturePtr m_decreaseIcon;
  SB::TexturePtr m_resetIcon;
  SB::TexturePtr m_saveIcon;
};

class RayCasterToolMenuHandler : public ToolMenuHandler {
 public:
  explicit RayCasterToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  // The prompt's "Delete": the current project's ray caster forgets its
  // saved sites and results (the identity box shared with the session);
  // nothing without a project.
  void DeleteSavedSites();

  void RefreshHistogram();
  void RefreshThresholdSlider();
  void RefreshMeasurementTexts();
  void RefreshLockModeRadio();
  void RefreshCheckboxes();
  void RefreshBoxScale();

  RayCasterToolLogic* GetLogic() const;
  GUIWidget* GetMenuRoot() const { return m_menu; }

 private:
  Core* CoreOf() const;
  VoxelProject* CurrentProject() const;
  bool IsPrimaryHand() const;
  // A change made in this hand's menu: the other hand's menu refreshes.
  void RaiseOtherHandsFlag(RayCaster& caster) const;
  GUIWidget* Find(const char* name) const;
  void SetLabel(const char* name, const std::string& text) const;
  // The cross-section area text of a half side.
  void SetAreaText(float halfSide) const;
  void RefreshLaunchCheckbox() const;
};
