/*
 * Holds the behaviour that the exercise kinds share: run flags, head-up messages, the reported
 * question and CSV quoting, plus the factory that turns a stored type value into an object. A kind
 * made by the factory is default constructed, so it has no core until Init passes one in. Stop and
 * Complete each set their own flag and clear the message; kinds that override them call these
 * versions first and then do their own clean-up. ReportedQuestion and CsvField work as a pair, the
 * first adding plain outer quotes and the second doubling the inner ones for the report.
 */
#include <json/value.h>

#include "Foundation/LearningModules/IExercise.h"

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/LearningModules/ControllerExercise.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/MenuExercise.h"
#include "Foundation/LearningModules/MeshSelectionExercise.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Foundation/LearningModules/SurveyExercise.h"
#include "Foundation/LearningModules/ToolSelectionExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"

// Only m_possiblePoints is set here. The copy inside m_results keeps its default of 1 until a
// kind's Init transfers the value.
IExercise::IExercise(Core* core, std::string prompt, std::string explanation, int possiblePoints,
                     std::string projectName)
    : m_core(core),
      m_prompt(std::move(prompt)),
      m_explanation(std::move(explanation)),
      m_possiblePoints(possiblePoints),
      m_projectName(std::move(projectName)) {}

namespace {
void IExerciseClearMessage(Core* core) {
  HUD* hud = core ? core->GetHUD() : nullptr;
  // An empty text with a duration of 0 replaces whatever message is up, so a prompt does not
  // linger for the rest of its 500 ms.
  if (hud) hud->ShowMessage(std::string(), 0, glm::vec2(0.0f), true);
}
}  // namespace

void IExercise::Stop() {
  m_stopped = true;
  // Dropping the mesh set ends the wait for its meshes, so a saved scene is not applied after the
  // exercise was stopped.
  m_pendingMeshes.reset();
  IExerciseClearMessage(m_core);
}

void IExercise::Complete() {
  m_completed = true;
  IExerciseClearMessage(m_core);
}

Json::Value IExercise::GetAsJson() const {
  Json::Value json(Json::objectValue);
  // GetVersion is virtual, so the object's own kind supplies the number written here.
  json["version"] = GetVersion();
  return json;
}

void IExercise::ShowPrompt() {
  HUD* hud = m_core ? m_core->GetHUD() : nullptr;
  if (hud) hud->ShowMessage(m_prompt, 500, glm::vec2(0.0f, 0.1f), false);
}

// Quotes inside the text are not doubled here; a quoted result has to pass through CsvField before
// it goes into a report.
std::string IExercise::ReportedQuestion(bool quoted) const {
  const std::string& text = m_explanation.empty() ? m_prompt : m_explanation;
  return quoted ? "\"" + text + "\"" : text;
}

IExercisePtr MakeExercise(IExercise::Types type) {
  switch (type) {
    case IExercise::MenuExercise: return std::make_shared<::MenuExercise>();
    case IExercise::MultipleChoiceExercise: return std::make_shared<::MultipleChoiceExercise>();
    case IExercise::ControllerExercise: return std::make_shared<::ControllerExercise>();
    case IExercise::PromptExercise: return std::make_shared<::PromptExercise>();
    case IExercise::MeshSelectionExercise: return std::make_shared<::MeshSelectionExercise>();
    case IExercise::ToolSelectionExercise: return std::make_shared<::ToolSelectionExercise>();
    case IExercise::LabelDraggingExercise: return std::make_shared<::LabelDraggingExercise>();
    case IExercise::VoiceExercise: return std::make_shared<::VoiceExercise>();
    case IExercise::SurveyExercise: return std::make_shared<::SurveyExercise>();
    // Also reached by NumberOfExerciseTypes, Invalid and unknown numbers from a record, so callers
    // have to check for an empty pointer.
    default: return nullptr;
  }
}

std::string IExercise::CsvField(const std::string& text) {
  // The length check keeps a lone double quote from counting as both the opening and the closing
  // one, and stops size() - 2 from wrapping around. It also guards front() and back() against an
  // empty text.
  const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
  const std::string inner = quoted ? text.substr(1, text.size() - 2) : text;
  // Examples: a,b becomes "a,b"; plain words stay as they are; "say "hi"" becomes "say ""hi""". A
  // text that arrives in quotes is rebuilt even if its inside needs no quoting.
  if (!quoted && inner.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string cell = "\"";
  for (char c : inner) {
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}
