// The exercises answered in a menu: the multiple-choice question and the
// survey (each on its own menu page) and the menu exercise, which follows
// the learner's menu actions.
#include <string>

#include <glm/vec2.hpp>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/LearningModules/MenuExercise.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/SurveyExercise.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MultipleChoiceMenuState.h"
#include "MenuStates/SurveyMenuState.h"
#include "SBEvents/EventManager.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

// Must stay equal to the 6 of the std::array<bool, 6> parameters and members below: the loops
// index those arrays up to this count.
constexpr int kChoiceExerciseViews = 6;

MenuStateMachine* ChoiceExerciseMenus(Core* core) {
  return core ? core->GetMenuStateMachine() : nullptr;
}

// Tolerates null menus, an empty stack and a null front page, all of which give false. A true
// result therefore also proves that menus, and the core it came from, are not null.
bool ChoiceExerciseFrontIs(MenuStateMachine* menus, IState::MenuID id) {
  return menus && menus->GetStateCount() > 0 && menus->GetFrontState() &&
         menus->GetFrontState()->GetMenuID() == id;
}

// Keeps whether a menu was open and which of the display's first six views
// were shown, then opens the menu with view 0 alone.
void ChoiceExerciseSaveAndFocus(Core* core, bool& menuOpen, std::array<bool, 6>& views) {
  MenuStateMachine* menus = ChoiceExerciseMenus(core);
  VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
  // Read before the next line opens the menu; the other way round, the kept value would be true
  // whenever there are menus.
  menuOpen = menus && menus->IsMenuOpen();
  if (menus) menus->SetIsMenuOpen(true, false);
  for (int i = 0; i < kChoiceExerciseViews; ++i) {
    // The view's visibility is read before the line below changes it. Without a display false is
    // stored, and the restore, which also needs a display, skips the views.
    views[static_cast<size_t>(i)] = display && display->IsViewVisible(i);
    if (display) display->SetViewVisible(i, i == 0);
  }
}

// Pops the page of that kind when it is in front (never another page: a
// repeated Complete or Stop must not take the learner's own menus away) and
// puts back what was kept. False when there was no such page.
bool ChoiceExercisePopAndRestore(Core* core, IState::MenuID id, bool menuOpen,
                                 const std::array<bool, 6>& views) {
  MenuStateMachine* menus = ChoiceExerciseMenus(core);
  // This check also covers null: once it passes, core cannot be null, which is why the display is
  // fetched below without another test.
  if (!ChoiceExerciseFrontIs(menus, id)) return false;
  menus->PopState();
  menus->SetIsMenuOpen(menuOpen, false);
  if (VirtualDisplay* display = core->GetVirtualDisplay())
    for (int i = 0; i < kChoiceExerciseViews; ++i)
      display->SetViewVisible(i, views[static_cast<size_t>(i)]);
  return true;
}

void ChoiceExerciseEnableMenuButton(Core* core, bool enabled) {
  if (MenuStateMachine* menus = ChoiceExerciseMenus(core)) menus->SetMenuButtonEnabled(enabled);
}

// "", "true" or "false" against a flag; any other text never matches.
bool ChoiceExerciseFlagMatches(const std::string& text, bool flag) {
  // An empty text means the author set no condition, so it matches both flag values. "false"
  // against a cleared flag gives true, while "True" or "1" fall through to the last return.
  if (text.empty()) return true;
  if (text == "true") return flag;
  if (text == "false") return !flag;
  return false;
}

}  // namespace

// ---- Multiple choice ----

bool MultipleChoiceExercise::s_savedMenuOpen = false;
// Static because a sequence of questions shares one page: the object that pushes it and the object
// that pops it can be different, and the second needs the state the first one kept.
std::array<bool, 6> MultipleChoiceExercise::s_savedViews{};

void MultipleChoiceExercise::Start() {
  m_started = true;
  MenuStateMachine* menus = ChoiceExerciseMenus(m_core);
  if (!menus) return;
  // The state is kept only when the page is newly pushed. Question 2 of 3 finds the page of
  // question 1 still in front and reuses it; saving again would overwrite the learner's views with
  // the focused layout.
  if (!ChoiceExerciseFrontIs(menus, IState::MENU_MULTIPLE_CHOICE)) {
    menus->PushState<MultipleChoiceMenuState>();
    ChoiceExerciseSaveAndFocus(m_core, s_savedMenuOpen, s_savedViews);
  }
  // The front page is the multiple-choice page on both paths here. A failed cast gives null, which
  // SetMenu ignores.
  SetMenu(dynamic_cast<MultipleChoiceMenuState*>(menus->GetFrontState()));
  menus->SetMenuButtonEnabled(false);
}

void MultipleChoiceExercise::SetMenu(MultipleChoiceMenuState* menu) {
  if (!menu) return;
  // The callback captures a bare this, so the exercise has to be alive for as long as the page can
  // deliver an answer to it. Reusing the page for the next question puts that question's callback
  // in its place.
  menu->SetAnswerCallback([this](const std::string& answer) { OnAnswer(answer); });
  menu->SetQuestion(m_options, m_prompt, m_sequence, m_totalSequenceCount, m_chosenAnswer);
}

void MultipleChoiceExercise::OnAnswer(const std::string& answer) {
  Complete();
  // The result text carries literal quotation marks, while m_chosenAnswer keeps the plain text:
  // that is the form handed back to the page by SetMenu and escaped by CsvField in the report.
  m_results.selectedAnswer = "\"" + answer + "\"";
  // All or nothing, by exact comparison: with 10 possible points and the answer "Blue", choosing
  // "Blue" earns 10 and "blue" earns 0.
  m_results.earnedPoints = answer == m_answer ? m_possiblePoints : 0;
  m_chosenAnswer = answer;
}

void MultipleChoiceExercise::Complete() {
  IExercise::Complete();
  ChoiceExerciseEnableMenuButton(m_core, true);
  // Between questions the page stays up for the next one to reuse. In a sequence of 3, completing
  // question 1 or 2 leaves it and completing question 3 pops it; going back from question 1 also
  // leaves the sequence, so it pops there too.
  if (m_sequence == m_totalSequenceCount || (m_backPressed && m_sequence == 1))
    ChoiceExercisePopAndRestore(m_core, IState::MENU_MULTIPLE_CHOICE, s_savedMenuOpen,
                                s_savedViews);
}

// Unlike Complete, this leaves the page from any position in the sequence. If Complete has already
// popped it, the front check in the helper stops a second pop.
void MultipleChoiceExercise::Stop() {
  IExercise::Stop();
  ChoiceExerciseEnableMenuButton(m_core, true);
  ChoiceExercisePopAndRestore(m_core, IState::MENU_MULTIPLE_CHOICE, s_savedMenuOpen, s_savedViews);
}

std::string MultipleChoiceExercise::GetDetailedResultsHeader() {
  return "\nMultiple Choice Questions,Question Number,Question,Earned Points,Possible "
         "Points,Options,Chosen Answer,Correct Answer";
}

std::string MultipleChoiceExercise::GetDetailedResults(int questionNumber) {
  // A question without options (made in code; JSON refuses it) leaves the
  // Options cell empty.
  const std::string firstOption = m_options.empty() ? std::string() : m_options.front();
  std::string text =
      "\n," + std::to_string(questionNumber) + "," + CsvField(m_results.explanation) + "," +
      std::to_string(m_results.earnedPoints) + "," + std::to_string(m_results.possiblePoints) +
      "," + CsvField(firstOption) + "," + CsvField(m_chosenAnswer) + "," + CsvField(m_answer);
  // Further options get rows of their own. The five commas skip the five columns before Options,
  // so with options A, B and C, A stands in the question's row and B and C line up beneath it.
  for (size_t i = 1; i < m_options.size(); ++i) text += "\n,,,,," + CsvField(m_options[i]);
  return text;
}

// ---- Survey ----

void SurveyExercise::Start() {
  m_started = true;
  MenuStateMachine* menus = ChoiceExerciseMenus(m_core);
  if (!menus) return;
  if (!ChoiceExerciseFrontIs(menus, IState::MENU_SURVEY)) {
    menus->PushState<SurveyMenuState>();
    ChoiceExerciseSaveAndFocus(m_core, m_savedMenuOpen, m_savedViews);
    // Marks that this survey owns the page. A survey page already in front is reused but not
    // claimed, so neither Complete nor Stop will pop it. The kept menu state lives in the object
    // here, as one survey both pushes and pops.
    m_pushed = true;
  }
  if (auto* menu = dynamic_cast<SurveyMenuState*>(menus->GetFrontState())) {
    menu->SetSubmitCallback([this] { Complete(); });
    menu->SetQuestions(m_options, m_prompt);
  }
  menus->SetMenuButtonEnabled(false);
}

void SurveyExercise::Complete() {
  IExercise::Complete();
  ChoiceExerciseEnableMenuButton(m_core, true);
  if (m_pushed)
    ChoiceExercisePopAndRestore(m_core, IState::MENU_SURVEY, m_savedMenuOpen, m_savedViews);
  // Gives up ownership, so a Stop after Complete cannot pop a survey page that was pushed later by
  // something else.
  m_pushed = false;
}

void SurveyExercise::Stop() {
  IExercise::Stop();
  ChoiceExerciseEnableMenuButton(m_core, true);
  if (m_pushed)
    ChoiceExercisePopAndRestore(m_core, IState::MENU_SURVEY, m_savedMenuOpen, m_savedViews);
  m_pushed = false;
}

// ---- Menu ----

bool MenuExercise::Matches(const MenuEvent& event, const SB::BasicEvents::GUIAction& action) {
  // Empty fields in the recorded event are wildcards, and the others must all agree. An event with
  // only checked set to "true" accepts any action and argument whose value flag is on.
  return (event.action.empty() || event.action == action.action) &&
         (event.argument.empty() || event.argument == action.argument) &&
         ChoiceExerciseFlagMatches(event.checked, action.value) &&
         ChoiceExerciseFlagMatches(event.pressed, action.active);
}

void MenuExercise::OnEvent(const SB::BasicEvents::GUIAction& action) {
  if (m_current >= m_events.size()) return;
  // One action advances at most one step, even if it would also satisfy the next event. An action
  // that does not match is ignored and does not reset the progress made.
  if (Matches(m_events[m_current], action)) ++m_current;
}

void MenuExercise::Update(float /*dt*/) {
  // Completion is noticed here rather than in OnEvent, which only advances the index. With 3
  // events the exercise completes on the first Update after m_current reaches 3; an empty list
  // completes on the first Update.
  if (m_current >= m_events.size()) {
    Complete();
    return;
  }
  if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
    hud->ShowMessage(m_events[m_current].prompt, 500, glm::vec2(0.0f, 0.1f), true);
}

void MenuExercise::Complete() {
  IExercise::Complete();
  // Stops further GUI actions from reaching this exercise. Stop does the same, but awards no
  // points.
  if (SB::EventManager* events = SB::EventListener<SB::BasicEvents::GUIAction>::GetEventManager())
    events->RemoveListener<SB::BasicEvents::GUIAction>(this);
  m_results.earnedPoints = m_possiblePoints;
}

void MenuExercise::Stop() {
  IExercise::Stop();
  if (SB::EventManager* events = SB::EventListener<SB::BasicEvents::GUIAction>::GetEventManager())
    events->RemoveListener<SB::BasicEvents::GUIAction>(this);
}
