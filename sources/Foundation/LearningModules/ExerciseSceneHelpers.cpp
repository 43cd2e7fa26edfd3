// What the exercises that act in the scene share: buttons in the object
// scene with their labels, the continue button in front of the learner,
// the project an exercise needs and the standard tools; and the prompt
// exercise, which shows one of those buttons.
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/PrimativeMeshRenderer.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/LearningModules/IExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Toolchain.h"
#include "cards/CardManager.h"
#include "labels/LabelTextureFactory.h"

// The caller's pointer is replaced by a fresh button, and the scene gets a reference too, so
// caller and scene own it together. Without a core or an object scene the button still exists and
// can be dereferenced by the caller.
void ExerciseScene::CreateButton(Core* core, std::shared_ptr<InteractivePoint>& button,
                                 std::function<void()> press, const std::string& group) {
  button = std::make_shared<InteractivePoint>();
  button->SetInteractionRadius(0.05f);
  button->m_isVisible = true;
  // The press function is attached to the end of a drag, so it runs when the button is let go and
  // not when it is first grabbed.
  button->SetOnDragEnd(std::move(press));
  if (ObjectScene* scene = core ? core->GetObjectScene() : nullptr) scene->AddObject(button, group);
}

// Without a label factory both outputs keep the values they came in with, so callers have to
// initialise them and test the texture before drawing.
void ExerciseScene::CreateLabelTexture(Core* core, const std::string& text, SB::TexturePtr& texture,
                                       glm::ivec2& size) {
  LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
  if (!labels) return;
  TextEngine& engine = TextEngine::GetInstance();
  // The text engine is one shared instance, so its target size is saved here and put back at the
  // end. Other text would otherwise be laid out at 72 by 72 from then on. The factory check comes
  // first so that no return can leave the size changed.
  const glm::ivec2 target = engine.GetTargetSize();
  const int style = engine.GetFontStyleIndex("Medium");
  engine.SetTargetSize(72, 72);
  // The measurement has to follow SetTargetSize and precede GetLabelTexture, which takes the
  // measured size as an argument.
  size = engine.MeasureText(text, style);
  texture = labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), style, size, false);
  engine.SetTargetSize(target.x, target.y);
}

void IExercise::CreateButton(std::shared_ptr<InteractivePoint>& button, std::function<void()> press,
                             const std::string& group) {
  ExerciseScene::CreateButton(m_core, button, std::move(press), group);
}

void IExercise::CreateLabelTexture(const std::string& text, SB::TexturePtr& texture,
                                   glm::ivec2& size) {
  ExerciseScene::CreateLabelTexture(m_core, text, texture, size);
}

glm::vec3 IExercise::ContinuePosition(const glm::vec3& anchor, const glm::mat4& world, float k1,
                                      float k2) {
  const float length = glm::length(world[2]);
  // A collapsed third column gives a zero direction here; dividing by its zero length would put
  // NaN into the button's position.
  const glm::vec4 n = length > 0.0f ? world[2] / length : glm::vec4(0.0f);
  // The translation counts twice: the button stands ahead of the world's
  // origin as seen from the head.
  return anchor + 2.0f * glm::vec3(world[3]) - 0.4f * glm::vec3(n) - k1 * glm::vec3(world[2]) -
         k2 * glm::vec3(world[1]);
}

glm::mat4 IExercise::ContinueModel(const glm::vec3& position, bool highlighted) {
  // The scale is applied before the translation, so highlighting grows the sphere around its own
  // centre and does not shift it.
  return glm::scale(glm::translate(glm::mat4(1.0f), position),
                    glm::vec3(highlighted ? 0.9f : 0.8f));
}

// Meant to be called once per frame while the button is wanted, because the position follows the
// current anchor and world matrix. Without a world transform nothing changes, not even the
// visibility.
void IExercise::DrawContinueButton(InteractivePoint& button, const SB::TexturePtr& label,
                                   const glm::ivec2& labelSize, const ContinueLook& look) {
  SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
  if (!world) return;
  button.m_isVisible = true;
  const glm::vec3 p =
      ContinuePosition(world->GetTransformedAnchor(), world->GetWorldMatrix(), look.k1, look.k2);
  // Hovering with either hand is enough to switch both the colour and the size.
  const bool highlighted = button.m_isHoveredByPrimary || button.m_isHoveredBySecondary;
  if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer())
    spheres->AddSphere(ContinueModel(p, highlighted),
                       highlighted ? look.highlightColour : look.colour);
  // The interactive point is moved to where the sphere was just drawn; without this the learner
  // would see the button in one place and have to grab it in another. It happens even when there
  // is no sphere renderer or label.
  button.SetTransform(p, glm::mat4(1.0f));
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (!geometry || !label) return;
  geometry->AddVertex(p, 0.0005f, glm::ivec4(255));
  geometry->SetBillboardTexture(label, labelSize, labelSize / 2);
  geometry->AddTexturedBillboards();
}

// Only the scene lets go of the buttons. An exercise's own shared pointer stays set, so a non-null
// button pointer does not mean that the button is still in the scene.
void IExercise::ClearExerciseObjects() {
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    scene->ClearGroup(kButtonGroup);
}

void IExercise::EnsureProjectOpen() {
  if (m_projectName.empty() || !m_core) return;
  const BaseProject* project = m_core->GetCurrentProject();
  // A project that is already open is left alone, so starting a second exercise on the same
  // project does not restore it again.
  if (project && project->GetProjectName() == m_projectName) return;
  CardManager* cards = m_core->GetCardManager();
  if (!cards) return;
  // Apart from the project name the card keeps its default values. The result is not checked here;
  // WaitForProject finds out later whether the project has become the current one.
  CardRecord card;
  card.m_projectName = m_projectName;
  cards->RestoreState(card, true, false);
}

std::string IExercise::MissingProjectText(const std::string& projectName) {
  return "The project \"" + projectName + "\" is not in the library";
}

// Once this returns true, the core and its current project are both non-null, and callers rely on
// that to use them unchecked. The messages last 500 ms, so a caller that polls every frame keeps
// them up.
bool IExercise::WaitForProject(bool prompt) {
  const BaseProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (project && project->GetProjectName() == m_projectName) return true;
  const VolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr;
  // A project counts as missing only if there is a library to ask and a name to ask for. Without
  // either, the exercise just waits, showing its prompt if that was requested.
  const bool missing = library && !m_projectName.empty() && !library->HasEntry(m_projectName);
  HUD* hud = m_core ? m_core->GetHUD() : nullptr;
  if (hud && missing) {
    const std::string text = MissingProjectText(m_projectName);
    hud->ShowMessage(prompt ? m_prompt + "\n\n" + text : text, 500, glm::vec2(0.0f, 0.1f),
                     false);
  } else if (prompt) {
    ShowPrompt();
  }
  return false;
}

// SetTool takes a hand and a tool but no slot, so each step selects the slot first. The order of
// the steps matters as well: slot 1 is filled before slot 0, which leaves both hands on slot 0 at
// the end.
void IExercise::ResetHandTools() {
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  const std::shared_ptr<Toolchain> toolchain = m_toolchain;
  struct Step {
    bool primary;
    unsigned slot;
    const char* tool;
  } steps[] = {{true, 1, "CutplaneTool"},
               {false, 1, "CutplaneTool"},
               {true, 0, "transformTool"},
               {false, 0, "transformTool"}};
  for (const Step& step : steps) {
    if (toolchain) {
      if (step.primary)
        toolchain->SelectToolSlot(step.slot);
      else
        toolchain->SelectSecondaryToolSlot(step.slot);
    }
    if (menus) menus->SetTool(step.primary, step.tool);
  }
}

// ---- Prompt ----

namespace {
void PromptExerciseCloseMenu(Core* core) {
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  // An open menu is closed through its own button, so this comes before the button is disabled.
  // The check keeps the press from reaching a menu that is already closed.
  if (menus->IsMenuOpen()) menus->OnMenuButton();
  menus->SetMenuButtonEnabled(false);
}
}  // namespace

// The menu button stays disabled from here until Complete or Stop enables it again, so one of the
// two has to follow every start.
void PromptExercise::Start() {
  m_started = true;
  PromptExerciseCloseMenu(m_core);
}

void PromptExercise::Complete() {
  IExercise::Complete();
  if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    menus->SetMenuButtonEnabled(true);
  // GetButtonGroup names the group to empty, so the clean-up goes through it and not through
  // ClearExerciseObjects, which is fixed to kButtonGroup.
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    scene->ClearGroup(GetButtonGroup());
  // Pressing on past a prompt earns nothing, whatever the possible points say.
  m_results.earnedPoints = 0;
}

// Leaving early needs the same clean-up as completing, since Complete may never have run. The
// results are not touched.
void PromptExercise::Stop() {
  IExercise::Stop();
  if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    menus->SetMenuButtonEnabled(true);
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    scene->ClearGroup(GetButtonGroup());
}
