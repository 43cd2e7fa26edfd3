#pragma once
// The state of plain viewing: no page of its own. When built it makes the
// core's new, empty volume project (which the opener then fills); comma and
// period step the frames, the keypad turns the project about its own axes
// at one radian a second while a key is held; leaving the stack closes the
// projects.
//
// Engine thread only.

#include "MenuStates/IState.h"

class ProjectViewerMenuState : public IState {
 public:
  // Program key codes of the keys it listens to.
  static constexpr int kComma = 39, kPeriod = 40;
  static constexpr int kKeypad1 = 56, kKeypad2 = 57, kKeypad4 = 59, kKeypad6 = 61, kKeypad7 = 62,
                       kKeypad8 = 63;

  explicit ProjectViewerMenuState(MenuStateMachine* owner) : IState(owner) {}

  void Build() override;
  void OnPop() override;
  void Update(float dt) override;
  bool WantsNonUIRender() const override { return true; }
  bool HasMenu() const override { return false; }
  MenuID GetMenuID() const override { return MENU_PROJECT_VIEWER; }

  int GetRotateX() const { return m_rotateX; }
  int GetRotateY() const { return m_rotateY; }
  int GetRotateZ() const { return m_rotateZ; }

 private:
  void PreviousFrame();
  void NextFrame();
  // Bit 0: the first key of the pair held (turns by -dt), bit 1: the second (+dt).
  int m_rotateX = 0;
  int m_rotateY = 0;
  int m_rotateZ = 0;
};
