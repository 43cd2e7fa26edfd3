#pragma once
// The exercise creator tool: a teacher records questions for a learning
// module from the headset. The hand menu lists the three kinds of question
// that can be recorded, describes the chosen one, and its record button
// starts or cancels the recording through the core's learning-module
// recorder, which does the recording itself. The logic component adds
// nothing to a plain component.
//
// The chosen kind belongs to each hand's menu; whether a recording runs
// belongs to the recorder, whose menus-dirty pair keeps both hands' record
// buttons in step.
//
// Engine thread only.

#include <array>
#include <string>

#include "SBEvents/GUIEvents.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class Core;
class GUIWidget;
class LearningModuleRecorderState;

class ExerciseCreatorToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit ExerciseCreatorToolLogic(Tool* owner) : ToolComponent(owner) {}
};

class ExerciseCreatorToolMenuHandler : public ToolMenuHandler {
 public:
  static constexpr int kTypeCount = 3;
  // The radio group's row height in points.
  static constexpr float kRowHeight = 70.0f;
  // The kinds of question, their exercise types and descriptions, indexed
  // alike.
  static const std::array<std::string, kTypeCount> s_exerciseTypeNames;
  static const std::array<int, kTypeCount> s_exerciseTypes;
  static const std::array<std::string, kTypeCount> s_exerciseTypeDescriptions;

  explicit ExerciseCreatorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner), m_tool(owner) {}

  void Initialize(const pugi::xml_node&) override {}
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  GUIWidget* BuildMenu() override;
  using ToolMenuHandler::OnEvent;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  // The record button's text, the radio group's mark and the description
  // of the chosen kind.
  void Refresh();

  int GetSelectedType() const { return m_selectedType; }

 private:
  Core* CoreOf() const;
  LearningModuleRecorderState* Recorder() const;
  bool IsPrimaryHand() const;
  GUIWidget* Find(const char* name) const;
  void SetLabel(const char* widget, const std::string& text) const;

  Tool* m_tool;
  int m_selectedType = 0;
};
