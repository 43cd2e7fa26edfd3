// The exercise creator tool's menu (see ExerciseCreatorTool.h).

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "Core/Core.h"
#include "Foundation/LearningModules/IExercise.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "Toolchain/Components/ExerciseCreatorTool/ExerciseCreatorTool.h"
#include "Toolchain/Tool.h"

// Entry i of this array, of s_exerciseTypes and of s_exerciseTypeDescriptions belongs to one kind
// of question, so adding or moving a kind means changing all three together with kTypeCount.
// Raising kTypeCount alone still compiles and leaves an empty name, an empty description and a
// type of 0 at the end.
const std::array<std::string, ExerciseCreatorToolMenuHandler::kTypeCount>
    ExerciseCreatorToolMenuHandler::s_exerciseTypeNames = {"Surface Selection", "Label Dragging",
                                                           "Controller"};

// The radio group's index is not itself an exercise type; OnEvent looks it up here. Index 1, for
// example, is recorded as IExercise::LabelDraggingExercise.
const std::array<int, ExerciseCreatorToolMenuHandler::kTypeCount>
    ExerciseCreatorToolMenuHandler::s_exerciseTypes = {IExercise::MeshSelectionExercise,
                                                       IExercise::LabelDraggingExercise,
                                                       IExercise::ControllerExercise};

const std::array<std::string, ExerciseCreatorToolMenuHandler::kTypeCount>
    ExerciseCreatorToolMenuHandler::s_exerciseTypeDescriptions = {
        "<c#ffffff99>Select a surface which sudents will be<n>prompted to select. The "
        "question<n>will be completed once the student<n>has selected the correct surface.</c>",
        "<c#ffffff99>Place labels in the correct positions.<n>Students will be prompted to "
        "place<n>the labels in the corresponding slots.<n>Any unused labels will be "
        "available<n>to the students.</c>",
        "<c#ffffff99>Press one or more buttons on the<n>controller. Students will be "
        "prompted<n>to replicate the button presses.</c>"};

namespace {

// The whole text as a decimal int; false for anything else.
bool ExerciseIndex(const std::string& text, int& index) {
  // Without this test an empty text would pass as 0: strtol stops at once, and the end it reports
  // is the terminating null.
  if (text.empty()) return false;
  // strtol sets errno on overflow but never clears it, so an older error would otherwise reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // "2" ends on the terminating null and is taken; "2x" stops at the x and is refused. The int
  // range is tested separately because long is wider than int on some platforms.
  if (errno != 0 || !end || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
  index = static_cast<int>(value);
  return true;
}

}  // namespace

Core* ExerciseCreatorToolMenuHandler::CoreOf() const {
  return m_tool ? m_tool->GetCore() : nullptr;
}

// Null without a tool or a core, so each caller tests the result before using it.
LearningModuleRecorderState* ExerciseCreatorToolMenuHandler::Recorder() const {
  Core* core = CoreOf();
  return core ? core->GetLearningModuleRecorderState() : nullptr;
}

bool ExerciseCreatorToolMenuHandler::IsPrimaryHand() const {
  return m_tool && m_tool->GetIsPrimary();
}

// Null until BuildMenu has loaded the document. A dynamic_cast of null is null again, so SetLabel
// and Refresh simply skip a widget that is absent.
GUIWidget* ExerciseCreatorToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void ExerciseCreatorToolMenuHandler::SetLabel(const char* widget, const std::string& text) const {
  if (auto* label = dynamic_cast<Label*>(Find(widget))) {
    label->SetText(text);
    label->MarkLayoutDirty();
  }
}

GUIWidget* ExerciseCreatorToolMenuHandler::BuildMenu() {
  LoadMenuDocument("ExerciseCreatorToolMenu.xml");
  if (!m_menu) return nullptr;
  // 3 rows of 70 points give 210. The scroll window and the radio group must use the same length,
  // or rows would be cut off or empty space scrolled into view.
  const float length = kRowHeight * static_cast<float>(kTypeCount);
  if (auto* list = dynamic_cast<ScrollWindow*>(Find("exercise_types_scrollwindow"))) {
    list->SetScrollingLength(length);
    list->SetDragThreshold(0.3f);
  }
  if (auto* radio = dynamic_cast<RadioButton*>(Find("exercise_type_radio_button"))) {
    radio->SetLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::PT, length);
    radio->SetItems(
        glm::ivec2(kTypeCount, 1), m_selectedType,
        std::vector<std::string>(s_exerciseTypeNames.begin(), s_exerciseTypeNames.end()),
        glm::vec4(-1.0f));
  }
  // Comes last because it fills in labels of the document loaded above.
  Refresh();
  return m_menu;
}

void ExerciseCreatorToolMenuHandler::Refresh() {
  const LearningModuleRecorderState* recorder = Recorder();
  SetLabel("record_exercise_label",
           recorder && recorder->IsRunning() ? "Cancel Recording" : "Record Question");
  // OnEvent stores whatever integer it parses, so the range has to be tested before the arrays are
  // indexed. With 7 selected the description becomes empty and the radio group keeps its old mark.
  const bool known = m_selectedType >= 0 && m_selectedType < kTypeCount;
  // An index the menu never sends describes nothing and marks nothing.
  if (known)
    if (auto* radio = dynamic_cast<RadioButton*>(Find("exercise_type_radio_button")))
      radio->SetSelectedIndex(m_selectedType);
  SetLabel("question_type_description",
           known ? s_exerciseTypeDescriptions[static_cast<size_t>(m_selectedType)] : std::string());
}

void ExerciseCreatorToolMenuHandler::Update(float) {
  LearningModuleRecorderState* recorder = Recorder();
  if (!m_menu || !recorder) return;
  // The pair is copied, this hand's entry (first for the primary hand, second for the other) is
  // cleared after a redraw, and the pair is written back with the other entry as it was read.
  std::pair<bool, bool> dirty = recorder->GetAreMenusDirty();
  bool& own = IsPrimaryHand() ? dirty.first : dirty.second;
  if (own) {
    Refresh();
    own = false;
  }
  recorder->SetAreMenusDirty(dirty);
}

void ExerciseCreatorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  LearningModuleRecorderState* recorder = Recorder();
  if (!recorder) return;
  if (action.action == "select_exercise_type") {
    // Only the radio group's indices arrive; other text keeps the choice.
    int index = 0;
    // No range test happens here; Refresh and the record action each make their own.
    if (ExerciseIndex(action.argument, index)) m_selectedType = index;
    recorder->SetAreMenusDirty(IsPrimaryHand() ? std::make_pair(true, false)
                                               : std::make_pair(false, true));
  } else if (action.action == "record_exercise") {
    // One button both starts and cancels. The recorder's state decides which, so either hand can
    // cancel a recording that the other one started.
    if (recorder->IsRunning()) {
      recorder->Stop();
    } else if (m_selectedType >= 0 && m_selectedType < kTypeCount) {
      recorder->RecordExercise(s_exerciseTypes[static_cast<size_t>(m_selectedType)],
                               IsPrimaryHand());
    } else {
      VLASSERT(false, "Invalid exercise type for recording");
    }
    // The button text depends on the shared recorder, so both menus have to redraw.
    recorder->SetAreMenusDirty({true, true});
  }
}
