// The label-dragging exercise in the scene: the exercise's labels in place
// of the project's own while it runs, the free targets, the continue button,
// the scoring and its report; and where a dragged label snaps to.

#include "Foundation/LearningModules/LabelDraggingExercise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <glm/geometric.hpp>

#include "Core/Core.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Toolchain.h"

namespace {

// The learner's labels are dropped on the targets with the label tool in
// the primary hand's third slot.
constexpr unsigned kLabelDraggingToolSlot = 2;

}  // namespace

// The reported question is taken before the prompt is word wrapped, so the inserted line breaks do
// not end up in the report.
void LabelDraggingExercise::Init(Core* core) {
  m_core = core;
  m_results.explanation = ReportedQuestion(true);
  m_results.possiblePoints = m_possiblePoints;
  if (!core) return;
  TextEngine& engine = TextEngine::GetInstance();
  m_prompt = engine.GetWordWrappedString(m_prompt, 1800, engine.GetFontStyleIndex("Heading1"));
}

// Shrinks the snapping reach and the target spheres along with a project scaled below its default
// size, but never enlarges them. Scale 0.5 with default 2 gives 0.25; scale 3 with default 2 gives
// 1.5, which is cut to 1.
float LabelDraggingExercise::ScaleRatio() const {
  const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  if (!t) return 1.0f;
  const float relative = t->GetScale() / t->GetDefaultScaleFactor();
  // A scale that cannot divide counts as the default size.
  return std::isfinite(relative) && relative > 0.0f ? std::min(relative, 1.0f) : 1.0f;
}

// Takes and returns world positions. The nearest target within reach wins, and on equal distances
// the earlier one; with no target in reach the position comes back unchanged. At a scale ratio of
// 0.5 the reach is 0.04 * 0.5 = 0.02.
glm::vec3 LabelDraggingExercise::GetPositionCollision(const glm::vec3& position) const {
  const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  if (!t) return position;
  const float reach = 0.04f * ScaleRatio();
  float best = std::numeric_limits<float>::max();
  glm::vec3 result = position;
  for (const glm::vec3& target : m_labelPositions) {
    const glm::vec3 world = t->TransformPositionToWorldSpace(target);
    const float d = glm::distance(world, position);
    if (d < reach && d < 1.0f && d < best) {
      best = d;
      result = world;
    }
  }
  return result;
}

// Compares positions in the project's own space, unlike GetPositionCollision, so the score does
// not depend on how large or where the learner has the project. With targets 0.3 and 0.2 away the
// second one's text is returned; with none closer than 1 the result is empty.
std::string LabelDraggingExercise::GetExpectedText(const glm::vec3& position) const {
  if (!m_core || !m_core->GetCurrentProject()) return std::string();
  float best = 1.0f;
  std::string text;
  // Positions and texts are paired by index, so entries beyond the shorter list are ignored.
  for (size_t i = 0; i < m_labelPositions.size() && i < m_labelTexts.size(); ++i) {
    const float d = glm::distance(m_labelPositions[i], position);
    if (d < best) {
      best = d;
      text = m_labelTexts[i];
    }
  }
  return text;
}

// Opening the project is only requested here. The labels and the saved scene wait for Update,
// which sees when the project has become the current one.
void LabelDraggingExercise::Start() {
  m_started = true;
  EnsureProjectOpen();
  ResetHandTools();
  const std::shared_ptr<Toolchain> toolchain =
      m_toolchain ? m_toolchain : (m_core ? m_core->GetToolchain() : nullptr);
  // Has to come after ResetHandTools, which ends on slot 0, and before SetTool, so that the label
  // tool lands in the third slot and the transformation tool keeps the first.
  if (toolchain) toolchain->SelectToolSlot(kLabelDraggingToolSlot);
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (menus) {
    menus->SetTool(true, "LabelTool");
    if (menus->IsMenuOpen()) menus->OnMenuButton();
    menus->SetMenuButtonEnabled(false);
  }
  // The callback holds a bare this, so the button must not be pressed once the exercise is gone.
  // Complete then runs inside the button's own callback and clears the scene group;
  // m_continueButton still holds a reference, which keeps the button alive until the callback
  // returns.
  CreateButton(m_continueButton, [this] { Complete(); });
  // Not pickable before it is first drawn, once every target has a label.
  m_continueButton->m_isVisible = false;
  CreateLabelTexture("Continue", m_continueLabel, m_continueLabelSize);
}

void LabelDraggingExercise::Update(float /*dt*/) {
  // Another project or none: the exercise waits, without a prompt (but
  // naming a project the library lacks).
  if (!WaitForProject(false)) return;
  VoxelProject* project = m_core->GetCurrentProject();
  const std::shared_ptr<LabelManager> labels = project->GetLabelManager();
  // One-time setup on the first frame with the right project open. EndRun clears the flag, so a
  // later run sets up again.
  if (!m_labelsLoaded) {
    // Objects of version 1 or 2 skip the saved scene and run in the project as it stands.
    if (m_version > 2) {
      try {
        ApplyWorldState(m_worldState);
      } catch (const std::exception& error) {
        // An unreadable scene is logged and the exercise goes on with its labels. The flag set
        // below keeps the failed read from being repeated every frame.
        Print(LOG_ERROR, "The saved scene of \"%s\" cannot be read: %s\n",
              ReportedQuestion(false).c_str(), error.what());
      }
    }
    // Sorts a copy, because m_labelTexts has to keep its order to match m_labelPositions by index.
    // The learner gets the labels in sorted order and not in that of the targets.
    std::vector<std::string> sorted = m_labelTexts;
    std::sort(sorted.begin(), sorted.end());
    if (labels) {
      if (m_placedLabels.empty()) {
        labels->LoadLabels(sorted);
      } else {
        // Running again after a completion: the earlier placements come
        // back, and only the texts none of them carries are left to place.
        std::multiset<std::string> placed;
        for (const PlacedLabel& label : m_placedLabels) placed.insert(label.text);
        std::vector<std::string> free;
        for (const std::string& text : sorted) {
          const auto it = placed.find(text);
          if (it == placed.end())
            free.push_back(text);
          else
            placed.erase(it);
        }
        labels->LoadLabels(free, m_placedLabels);
      }
    }
    m_labelsLoaded = true;
  }
  // The saved meshes' transforms and opacities, once they have loaded.
  UpdateMeshWorldState();
  const ITransformation* t = project->GetTransformation();
  // Read again every frame, since the learner moves the labels between frames. Without a label
  // manager the list is empty and every target is drawn as free.
  const std::vector<PlacedLabel> placed =
      labels ? labels->GetPlacedLabels() : std::vector<PlacedLabel>();
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (t && geometry) {
    const float r = ScaleRatio();
    for (size_t i = 0; i < m_labelPositions.size(); ++i) {
      const glm::vec3 t1 = t->TransformPositionToWorldSpace(m_labelPositions[i]);
      // A target without a second position falls back on its first, which makes the comparison
      // below fail and leaves out the line and its end point.
      const glm::vec3 second =
          i < m_secondLabelPositions.size() ? m_secondLabelPositions[i] : m_labelPositions[i];
      const glm::vec3 t2 = t->TransformPositionToWorldSpace(second);
      // Measured in world space against the same 0.01 * r that sizes the target's sphere. This is
      // tighter than the snapping reach of 0.04 * r, so a label that is merely near a target
      // leaves its sphere showing.
      const bool taken = std::any_of(placed.begin(), placed.end(), [&](const PlacedLabel& label) {
        return glm::distance(t->TransformPositionToWorldSpace(label.position), t1) < 0.01f * r;
      });
      if (!taken) {
        geometry->AddVertex(t1, 0.01f * r, glm::ivec4(100, 175, 100, 100));
        geometry->AddSpheres();
      }
      if (second != m_labelPositions[i]) {
        geometry->AddVertex(t1, 0.002f, glm::ivec4(14, 12, 12, 255));
        geometry->AddVertex(t2, 0.002f, glm::ivec4(14, 12, 12, 255));
        geometry->AddLineStrip();
        geometry->AddVertex(t2, 0.004f, glm::ivec4(255));
        geometry->AddPoints();
      }
    }
  }
  if (m_continueButton) {
    // The counts are compared anew each frame: with 3 targets the button appears at 3 placed
    // labels and hides again if one is taken away. An exercise without targets shows it at once.
    if (placed.size() == m_labelPositions.size()) {
      DrawContinueButton(*m_continueButton, m_continueLabel, m_continueLabelSize);
    } else {
      // Not pickable (and not drawn) until every target has a label.
      m_continueButton->m_isVisible = false;
    }
  }
  // The message lasts 500 ms, so renewing it every frame keeps the prompt up for as long as the
  // exercise is updated.
  ShowPrompt();
}

// Shared by Complete and Stop to undo what Start did to the menu and the primary hand.
void LabelDraggingExercise::EndRun() {
  m_labelsLoaded = false;
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (menus) menus->SetMenuButtonEnabled(true);
  const std::shared_ptr<Toolchain> toolchain =
      m_toolchain ? m_toolchain : (m_core ? m_core->GetToolchain() : nullptr);
  // The learner may have switched slots meanwhile, so the third slot is selected again before its
  // tool is taken out. Otherwise "None" would go to whichever slot is active. The hand then ends
  // on slot 0.
  if (toolchain) toolchain->SelectToolSlot(kLabelDraggingToolSlot);
  if (menus) menus->SetTool(true, "None");
  if (toolchain) toolchain->SelectToolSlot(0);
}

void LabelDraggingExercise::Complete() {
  IExercise::Complete();
  // Comes before the project check, so the menu button and the tools are restored even if no
  // project is open any more.
  EndRun();
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!project) return;
  const std::shared_ptr<LabelManager> labels = project->GetLabelManager();
  m_results.earnedPoints = 0;
  // The placements have to be copied before LoadLabelsFromDB brings back the project's own labels.
  // The copy serves the score, the detailed report and the next run, which starts from these
  // placements.
  m_placedLabels = labels ? labels->GetPlacedLabels() : std::vector<PlacedLabel>();
  // One point for each label whose text equals that of its nearest target: 4 labels with 2 swapped
  // earn 2. The reset above keeps a repeated run from adding to the old score.
  for (const PlacedLabel& label : m_placedLabels)
    if (GetExpectedText(label.position) == label.text) ++m_results.earnedPoints;
  ClearExerciseObjects();
  if (labels) labels->LoadLabelsFromDB();
}

// Neither the points nor m_placedLabels change, so an abandoned run leaves the results of an
// earlier completion in place.
void LabelDraggingExercise::Stop() {
  IExercise::Stop();
  EndRun();
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (project)
    if (const std::shared_ptr<LabelManager> labels = project->GetLabelManager())
      labels->LoadLabelsFromDB();
  ClearExerciseObjects();
}

std::string LabelDraggingExercise::GetDetailedResultsHeader() {
  return "\nLabel Dragging Exercises,Question Number,Prompt,Earned Points,Possible Points,Correct "
         "Labels,Placed Labels";
}

// Relies on the placements stored by Complete and on an open project, since GetExpectedText
// returns an empty text without one. The first target shares its row with the question's data, and
// each further target gets a row of its own.
std::string LabelDraggingExercise::GetDetailedResults(int questionNumber) {
  std::string text =
      "\n," + std::to_string(questionNumber) + "," + CsvField(m_results.explanation) + "," +
      std::to_string(m_results.earnedPoints) + "," + std::to_string(m_results.possiblePoints) + ",";
  const size_t targets = std::min(m_labelPositions.size(), m_labelTexts.size());
  for (size_t i = 0; i < targets; ++i) {
    std::string placedText;
    // Looks for the first placed label whose nearest target carries this text, and reports what
    // was actually put there, right or wrong. If there is none, the cell is an empty pair of
    // quotes.
    for (const PlacedLabel& label : m_placedLabels) {
      if (GetExpectedText(label.position) == m_labelTexts[i]) {
        placedText = label.text;
        break;
      }
    }
    // The added outer quotes make CsvField quote the cell in every case: the label Left "A" is
    // written as "Left ""A""".
    text += CsvField("\"" + m_labelTexts[i] + "\"") + "," + CsvField("\"" + placedText + "\"");
    // Five commas skip the blank, number, prompt, earned and possible columns, so the next pair
    // lines up under the two label columns. The last target adds no such row start.
    if (i + 1 < targets) text += "\n,,,,,";
  }
  return text;
}
