#pragma once
// The help page: a tab of tutorial presentations the user can start from
// inside the scene, a tab of the voice commands, and links to two online
// help pages opened in the desktop's web browser after the user agrees.
//
// Engine thread only.

#include <string>

#include "MenuStates/IState.h"

class GUIWidget;

class HelpMenuState : public MenuState {
 public:
  static constexpr int kTutorialCount = 6;
  static constexpr float kTutorialPitch = 85.0f;

  explicit HelpMenuState(MenuStateMachine* owner);
  ~HelpMenuState() override;
  void Build() override;
  void Update(float dt) override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_HELP; }

  // Fills the tutorials list with one button per tutorial.
  void BuildTutorialList();

  // The tutorials in list order: title and presentation file.
  static const char* TutorialTitle(int i);
  static const char* TutorialFile(int i);

 private:
  void ShowTutorialsTab(bool tutorials);
  void PlayTutorial(const std::string& path);
  void AskToOpen(bool commands);

  GUIWidget* m_itemTemplate = nullptr;
};
