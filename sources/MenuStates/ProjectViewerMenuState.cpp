/*
 * Sets up a fresh volume project for viewing and turns key events into frame steps and rotation.
 * Build hands the project to the core and registers the key handlers. The keypad handlers only
 * record held keys as bits in the three rotate fields; Update reads those bits on each tick and
 * applies the turn. Frame steps skip the bits and act on the current project as soon as the key is
 * released.
 */
#include "MenuStates/ProjectViewerMenuState.h"

#include <functional>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Core/InputManager.h"
#include "Core/ScreenSaver.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"

namespace {
// A handler that sets or clears one bit of a key pair's set.
class BitHandler : public ButtonHandler {
 public:
  BitHandler(int32_t action, const void* owner, int* bits, int bit, bool set)
      : ButtonHandler(action), m_owner(owner), m_bits(bits), m_bit(bit), m_set(set) {}
  void Invoke() override {
    if (m_set)
      *m_bits |= m_bit;
    else
      *m_bits &= ~m_bit;
  }
  const void* GetOwnerObject() const override { return m_owner; }

 private:
  const void* m_owner;
  int* m_bits;
  int m_bit;
  bool m_set;
};
}  // namespace

void ProjectViewerMenuState::Build() {
  if (!m_owner->IsProjectViewerState()) return;
  Core* core = GetCore();
  if (!core) return;
  auto* project = new VoxelProject(core, false);
  project->Init();
  core->SetProject(project);
  project->ResetFrameHz();
  const ScreenSaver* saver = core->GetScreenSaver();
  const NarrationPlayer* narration = core->GetNarrationPlayer();
  const bool screenSaver = saver && saver->GetIsScreenSaverOn();
  // A missing saver or player counts as inactive. The camera is reset only when neither is active,
  // so a running screen saver or narration keeps the camera it has.
  const bool narrating = narration && (narration->GetState() == NarrationPlayer::Playing ||
                                       narration->GetState() == NarrationPlayer::Recording ||
                                       narration->GetIsRestoringState());
  if (!screenSaver && !narrating)
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
      keyFrames->ResetCameraTransformation();
  InputManager* input = GetInputManager();
  if (!input) return;
  // The handlers carry the whole object's address, which is what the
  // machine pauses and removes them by.
  auto* self =
      const_cast<ProjectViewerMenuState*>(static_cast<const ProjectViewerMenuState*>(KeyOwner()));
  input->AddButtonHandler(
      kComma, new MemberButtonHandler<ProjectViewerMenuState>(
                  InputManager::ACTION_RELEASED, self, &ProjectViewerMenuState::PreviousFrame));
  input->AddButtonHandler(
      kPeriod, new MemberButtonHandler<ProjectViewerMenuState>(InputManager::ACTION_RELEASED, self,
                                                               &ProjectViewerMenuState::NextFrame));
  // The bits pointers lead into this object, so the handlers must be removed before it is
  // destroyed.
  const struct {
    int first, second;
    int* bits;
  } pairs[] = {{kKeypad4, kKeypad6, &m_rotateX},
               {kKeypad2, kKeypad8, &m_rotateY},
               {kKeypad1, kKeypad7, &m_rotateZ}};
  for (const auto& pair : pairs) {
    // The first key gets bit 1 and the second bit 2: keypad 4 makes m_rotateX 1, keypad 6 makes it
    // 2, both together 3.
    for (int which = 0; which < 2; ++which) {
      const int key = which == 0 ? pair.first : pair.second;
      const int bit = 1 << which;
      input->AddButtonHandler(
          key, new BitHandler(InputManager::ACTION_PRESSED, KeyOwner(), pair.bits, bit, true));
      // Release clears just its own bit, so letting go of keypad 4 while 6 is held takes m_rotateX
      // from 3 to 2 and the turn goes on.
      input->AddButtonHandler(
          key, new BitHandler(InputManager::ACTION_RELEASED, KeyOwner(), pair.bits, bit, false));
    }
  }
}

void ProjectViewerMenuState::PreviousFrame() {
  if (VoxelProject* project = GetCurrentProject()) project->LoadPreviousFrame();
}

void ProjectViewerMenuState::NextFrame() {
  if (VoxelProject* project = GetCurrentProject()) project->LoadNextFrame();
}

void ProjectViewerMenuState::Update(float dt) {
  if (m_rotateX == 0 && m_rotateY == 0 && m_rotateZ == 0) return;
  Core* core = GetCore();
  BaseProject* project = core ? core->GetProject() : nullptr;
  ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  if (!transformation) return;
  glm::mat4 rotation = transformation->GetRotation();
  const struct {
    int bits;
    glm::vec3 axis;
  } turns[] = {{m_rotateX, glm::vec3(1, 0, 0)},
               {m_rotateY, glm::vec3(0, 1, 0)},
               {m_rotateZ, glm::vec3(0, 0, 1)}};
  // glm::rotate multiplies on the right, which makes the axes the project's own; the X, Y, Z order
  // therefore affects the result. With both keys of a pair held, the -dt and +dt turns cancel out.
  for (const auto& turn : turns) {
    if (turn.bits & 1) rotation = glm::rotate(rotation, -dt, turn.axis);
    if (turn.bits & 2) rotation = glm::rotate(rotation, dt, turn.axis);
  }
  transformation->SetRotation(rotation);
}

void ProjectViewerMenuState::OnPop() {
  m_owner->ReloadWristMenu(0, false);
  if (Core* core = GetCore()) core->CloseProjects();
}
