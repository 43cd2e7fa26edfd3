#pragma once
// The narrator tool: a presenter records, plays, pauses, stops and
// fast-forwards narrated scenes and steps the podium's slides from the radial
// menu (NarratorToolLogic), and runs the tool menu with the playback
// controls, the audio gain and the scene browser (NarratorToolMenuHandler).
//
// Both hands' instances drive the application's one narration player and
// presentation manager; what the two menus must agree on (the highlighted
// name, the three selection flags) lives in the player or in class statics.
// The tool keeps no settings of its own and writes no files: deleting and
// renaming go through the narration library.
//
// Engine thread only.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "SBEvents/GUIEvents.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class Core;
class GUIWidget;
namespace SB {
class Texture;
}

// The radial buttons, the microphone meter, the playing-time label and the
// recording dot. Every frame the buttons follow the narration player's
// state (0 idle, 1 recording, 2 playing, 3 paused, 4 recorded and waiting
// for the save question).
class NarratorToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // The meter's bars: the weight of the microphone amplitude in each
  // bar's height (metres per amplitude unit), and the tallest bar.
  static constexpr std::array<float, 5> kBarWeights = {0.000005f, 0.00003f, 0.00005f, 0.00004f,
                                                       0.00001f};
  static constexpr float kBarFloor = 0.001f;
  static constexpr float kBarCeiling = 0.1f;

  explicit NarratorToolLogic(Tool* owner);
  ~NarratorToolLogic() override;

  // Loads the icons, makes the callbacks and binds the slide buttons; the
  // element's parameters are not read.
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  // Direction 0: Play (play) or Pause; cleared without show.
  void SetPlayPauseButton(bool show, bool play);
  // Direction 1: Record (record) or Stop; cleared without show.
  void SetRecordStopButton(bool show, bool record);
  // Direction 3 Next Slide and direction 2 Previous Slide; cleared without
  // show.
  void SetSlideButtons(bool show);
  // Direction 3 Fast Forward, run every frame while it is highlighted; the
  // slide buttons' Previous stays.
  void SetFastForwardButton(bool show);

  // Starts a countdown to a recording named after the teleprompter's script,
  // the open project or the time; nothing while connected to a session
  // (state 2 or 4). The menu's capture button does the same.
  void StartRecording() { StartRecording(CoreOf()); }
  static void StartRecording(Core* core);

  // The heights the meter draws for a microphone amplitude (a level below 1
  // counts as 1): min(A * weight + 0.001, 0.1) per bar.
  static std::array<float, 5> BarHeights(int amplitude);
  // The label "<grey>m:ss</grey> <bold>/ m:ss</bold>" of whole seconds.
  static std::string TimeLabel(double elapsedSeconds, double totalSeconds);
  // The recording's name: the teleprompter's script while it shows one, the
  // open project's name, else the local time; names are made safe as one
  // file name of the narration folder.
  static std::string RecordingName(Core* core);

  float GetBlinkPhase() const { return m_blinkPhase; }
  int GetPreviousState() const { return m_previousState; }

 private:
  Core* CoreOf() const;
  bool IsPrimaryHand() const;
  // The icon on a direction, set only when it changes (every setting builds
  // a material instance).
  void ShowIcon(int direction, const std::shared_ptr<SB::Texture>& icon);
  void StepSlide(bool forward);
  void Draw(float dt, int state);

  Tool* m_tool;
  float m_blinkPhase = 0.0f;
  int m_previousState = 0;
  std::vector<float> m_barHeights = std::vector<float>(5, 0.0f);
  std::shared_ptr<SB::Texture> m_playIcon, m_pauseIcon, m_captureIcon, m_stopIcon, m_nextIcon,
      m_previousIcon;
  std::function<void()> m_onPlay, m_onPause, m_onRecord, m_onStop, m_onFastForward, m_onNextSlide,
      m_onPreviousSlide;
  std::array<const SB::Texture*, 4> m_shownIcons{};
  std::array<bool, 4> m_iconKnown{};
};

// The tool menu of one hand: state line, playback controls, gain slider and
// the scene browser over the narration and presentation libraries.
class NarratorToolMenuHandler : public ToolMenuHandler {
 public:
  // The browser's row pitch in points.
  static constexpr float kRowPitch = 85.0f;

  // One narration-section entry before it becomes a row: a folder (kind 0,
  // its path) or a file (kind 1, its name with extension).
  struct SceneListEntry {
    int kind = 0;
    std::string text;
  };

  explicit NarratorToolMenuHandler(Tool* owner);
  ~NarratorToolMenuHandler() override;

  void Initialize(const pugi::xml_node&) override {}
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  GUIWidget* BuildMenu() override;
  // A fresh "NarratorToolMenu.xml" without the set-up of BuildMenu (the
  // narrator mirror shows it).
  GUIWidget* CreateMenuInstance() override;
  using ToolMenuHandler::OnEvent;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;

  void SetPlaybackButtonsActive(bool active, bool playing);
  void SetCaptureButtonActive(bool active);
  void SetDeleteButtonActive(bool active);
  void SetTrimButtonActive(bool active);
  void SetStateDescription(const std::string& text);

  // ---- Scene browser ----
  // Rebuilds "recordings_scrollwindow": the narration section (folders,
  // scenes and learning modules of the folder being browsed) while the
  // presentation folder is the root, the presentation section while the
  // narration folder is the root.
  void RefreshSceneList();
  // Deletes the highlighted entry's file (the kind that is highlighted) and
  // tells the other hand's menu.
  void DeleteSelectedScene();
  // Renames the file of the copied "rename_narration" action to the
  // dictated name, in the file's own folder; a taken name is refused with
  // a warning.
  void RenameScene(const SB::BasicEvents::GUIAction& action);
  // The text without \ / : * ? " < > | and '.'.
  static std::string SanitizeFileName(std::string text);
  // Byte-wise after C tolower; a prefix sorts first.
  static bool CompareNamesIgnoringCase(const std::string& a, const std::string& b);

  static bool GetIsPresentationSelected() { return s_presentationSelected; }
  static bool GetIsLearningModuleSelected() { return s_learningModuleSelected; }
  static bool GetFilterOpenedProjects() { return s_filterOpenedProjects; }
  // Back to the start-up values (tests; a new engine).
  static void ResetSharedFlags() {
    s_presentationSelected = s_learningModuleSelected = s_filterOpenedProjects = false;
    s_hadProject = false;
  }

  const boost::filesystem::path& GetNarrationFolder() const { return m_narrationFolder; }
  const boost::filesystem::path& GetPresentationFolder() const { return m_presentationFolder; }
  bool GetNarrationRootOpen() const { return m_narrationRootOpen; }
  bool GetPresentationRootOpen() const { return m_presentationRootOpen; }

 private:
  Core* CoreOf() const;
  bool IsPrimaryHand() const;
  GUIWidget* Find(const char* name) const;
  // This hand's flag of a pair, and the pair with it cleared.
  bool Own(const std::pair<bool, bool>& pair) const {
    return IsPrimaryHand() ? pair.first : pair.second;
  }
  std::pair<bool, bool> ClearOwn(std::pair<bool, bool> pair) const {
    (IsPrimaryHand() ? pair.first : pair.second) = false;
    return pair;
  }
  void SetBothDirty() const;
  void ResetScroll() const;
  void ShowBackButton(bool shown) const;
  void Activate(const char* widget, bool active) const;
  void SetLabel(const char* widget, const std::string& text) const;
  void OnListAction(const SB::BasicEvents::GUIAction& action);
  // A row cloned from the template, without the named descendants.
  GUIWidget* CloneRow(std::initializer_list<const char*> removed) const;

  Tool* m_tool;
  GUIWidget* m_buttonTemplate = nullptr;
  bool m_narrationRootOpen = true;
  bool m_presentationRootOpen = true;
  boost::filesystem::path m_narrationFolder = "narration";
  boost::filesystem::path m_presentationFolder;
  int m_previousState = 0;
  // Shared with the prompts' answers: cleared when the handler goes, so an
  // answer that comes after the tools are gone does nothing.
  std::shared_ptr<NarratorToolMenuHandler*> m_self;

  static bool s_presentationSelected;
  static bool s_learningModuleSelected;
  static bool s_filterOpenedProjects;
  // Whether a project was open at the last update of either hand's menu:
  // the first to see it closed marks both menus, so each is rebuilt once.
  static bool s_hadProject;
};
