#pragma once
// The settings menu: one root document (ConfigMenu.xml) with five tab
// buttons, a close button and the area "TabContent", into which the
// scrolling list of one of five page documents is hung: General, Rendering,
// Video, Audio and Controller. Every row is bound to a setting, to the room,
// to the current project or, while a session is connected, to the session's
// shared values, which the pages then show instead of the local ones.
//
// A page is refreshed by building it again (BuildPages): the action map is
// replaced by the handlers of the page shown, and every row is read afresh.
// A setting is committed through the settings' typed setter, which writes
// config.xml once and calls the change listener; sliders commit only when
// released. A handler never throws: bad typed, stored or shared values get
// a warning or a sane label.
//
// Engine thread only.

#include <string>
#include <vector>

#include "MenuStates/IState.h"

class GUIWidget;
class VoxelProject;

struct CaptureResolutionOption {
  std::string name;
  int width = 0;
  int height = 0;
};

class ConfigMenuState : public MenuState {
 public:
  enum Tab : int { GENERAL = 0, RENDERING = 1, VIDEO = 2, AUDIO = 3, CONTROLLER = 4 };

  explicit ConfigMenuState(MenuStateMachine* owner);
  ~ConfigMenuState() override;

  void Build() override;
  void Update(float dt) override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_CONFIG; }

  // Empties the action map, hangs the list of the current tab into
  // "TabContent", fills its rows and registers its handlers.
  void BuildPages();
  // Every tab button "Transparent"; with resetLabels, every label plain.
  void ResetTabButtons(bool resetLabels);
  // The capture mode, resolution and frame-rate labels from the settings,
  // and the option list of the stored mode.
  void RefreshCaptureLabels();
  // The device lists of the Audio page (nothing on another page).
  void RebuildInputDeviceList();
  void RebuildOutputDeviceList();
  void UpdateInputLevelMeter();

  // ---- Value rules, shared with the tests ----
  // The name shown for a skybox id: entries 0 to 7, "None" (-1), "Green
  // Screen" (-2), "Default" for any other id.
  static std::string SkyboxName(int id);
  // The part of a capture-device name from the first "(" (outer
  // parentheses removed); empty when the name has no "(".
  static std::string ShortInputDeviceName(const std::string& name);
  // The part of an output-device name between the first "(" and the last
  // ")"; empty without such a pair.
  static std::string ShortOutputDeviceName(const std::string& name);
  // Cut from the end until it fits `pixels` in the text style, with "..."
  // appended when anything was cut.
  static std::string FitToWidth(const std::string& text, const char* style, int pixels);
  // The fill (0 to 1) of level bar k (0 to 4) for a microphone level.
  static float MeterFill(float level, int bar);
  static const std::vector<CaptureResolutionOption>& ResolutionsOfMode(const std::string& mode);

  // ---- For the tests and the benchmark ----
  int GetCurrentTab() const { return m_currentTab; }
  int GetPageBuilds() const { return m_pageBuilds; }
  int GetPageBuildsOf(int tab) const { return tab >= 0 && tab < 5 ? m_pageBuildsOf[tab] : 0; }
  int GetInputListRebuilds() const { return m_inputRebuilds; }
  int GetOutputListRebuilds() const { return m_outputRebuilds; }
  int GetDevicePolls() const { return m_devicePolls; }
  bool IsInputListDirty() const { return m_inputListDirty; }
  bool IsOutputListDirty() const { return m_outputListDirty; }
  const std::vector<CaptureResolutionOption>& GetResolutionOptions() const {
    return m_resolutionOptions;
  }
  GUIWidget* GetPage(int tab) const;

 private:
  using Handler = ActionMap::Handler;
  // Registers a handler that logs, never throws, what goes wrong inside.
  void Add(const std::string& name, Handler handler);
  GUIWidget* Find(const std::string& name) const;
  void SetText(const std::string& widget, const std::string& text, int style = -1) const;
  void SetChecked(const std::string& widget, bool checked) const;
  void SetSlider(const std::string& widget, float value) const;
  void SetColour(GUIWidget* widget, const char* variable) const;
  void MarkTab(int tab);

  // The commit of one key: the typed setter (which saves once and calls the
  // change listener), then a message when the file could not be written.
  void CommitBool(const char* key, bool value);
  void CommitInt(const char* key, int value);
  void CommitFloat(const char* key, float value);
  void CommitString(const char* key, const std::string& value);
  void AfterCommit(const char* key);
  void AfterResets(const char* page);

  int ClientState() const;
  bool IsActive() const;
  // The shared skybox value read back while connected, else the setting.
  int SkyboxIdShown() const;
  bool KeepShown() const;

  void BuildGeneralPage();
  void BuildRenderingPage();
  void BuildVideoPage();
  void BuildAudioPage();
  void BuildControllerPage();
  void AddCheckBoxRows(int tab);
  void AddSlider(const char* action, const char* slider, const char* label, const char* format,
                 float scale, const char* key);
  void AddConfirmation(const char* action, const char* title, const char* text, const char* option,
                       std::function<void()> body);
  void AddTabHandlers();

  void StepSkybox(bool next, GUIWidget* label);
  void StepTable(bool next);
  void StepChairs(bool add);
  void StepFoveation(bool next, GUIWidget* label);
  void StepWorkingSet(bool up, GUIWidget* label);
  void StepFoveationQuality(bool next, GUIWidget* label);
  void StepCaptureMode(bool up);
  void StepResolution(bool up);
  void StepFrameRate(bool up);
  void TypedCaptureSize(const char* key, const SB::BasicEvents::GUIAction& e);
  void ShowScaleBar(VoxelProject* project, bool show);
  void ResetGeneral(VoxelProject* project);
  void ResetPage(const std::vector<const char*>& keys, const char* text);
  void SelectDevice(bool input, const std::string& name);
  void RebuildDeviceList(bool input);
  void FurnitureLabels(int mode);

  std::vector<CaptureResolutionOption> m_resolutionOptions;
  int m_currentTab = 0;
  GUIWidget* m_generalPage = nullptr;
  GUIWidget* m_renderingPage = nullptr;
  GUIWidget* m_videoPage = nullptr;
  GUIWidget* m_audioPage = nullptr;
  GUIWidget* m_controllerPage = nullptr;
  GUIWidget* m_audioInputItemTemplate = nullptr;
  GUIWidget* m_audioOutputItemTemplate = nullptr;
  bool m_inputListDirty = false;
  bool m_outputListDirty = false;
  float m_deviceRefreshTimer = 0.0f;
  int m_inputDeviceCount = 0;
  std::string m_inputDeviceName;
  int m_outputDeviceCount = 0;
  std::string m_outputDeviceName;
  // The maps replaced by page builds that ran inside a handler: kept until
  // the next frame, so that no running handler is destroyed under itself.
  std::vector<ActionMap> m_retiredActions;
  int m_pageBuilds = 0;
  int m_pageBuildsOf[5] = {0, 0, 0, 0, 0};
  int m_inputRebuilds = 0;
  int m_outputRebuilds = 0;
  int m_devicePolls = 0;
};
