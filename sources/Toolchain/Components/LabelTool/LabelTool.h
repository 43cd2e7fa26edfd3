#pragma once
// The label tool: the current label name is shown at the pointer, a trigger
// click places a copy and its text then follows the pointer until the next
// click drops it (a lead line joins it to the placed point), placed labels
// are dragged by either point, the grip held erases, circling on the
// touchpad changes the current name, and the radial menu shows or hides the
// labels, sizes new labels and adds a name by dictation. The labels
// themselves are the current project's LabelManager's.
//
// Two components, the split of the annotation tools without a scene:
// - LabelToolLogic: the controller behaviour and the cursor;
// - LabelToolMenuHandler: the list of names, choosing and deleting one,
//   showing, clearing and adding.
// A tool acts only on Core::GetCurrentProject and does nothing without one.
//
// Engine thread only.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/LabelManager/LabelManager.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"

class Core;
class GUIWidget;
class VoxelProject;

// A dictated or typed label name without the characters file names and the
// label keys cannot hold: \ / : * " < > | and the full stop.
std::string StripForbiddenLabelCharacters(std::string text);

// A menu text that fits `maxWidth` pixels of the text engine's default
// style: the longest prefix (whole UTF-8 characters) that fits, followed by
// "..." when anything was cut; markup in the text is shown as the
// characters it is.
std::string FitMenuText(const std::string& text, int maxWidth);

class LabelToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  static constexpr int kDialItems = 8;
  static constexpr int kMaxLabelSize = 7;
  static constexpr float kScalePerSize = 0.00025f;
  // A drop nearer than this (world units) to the placed point has no lead
  // line.
  static constexpr float kLeadLineMinimum = 0.01f;
  static constexpr const char* kDictationText = "Dictate new label:";
  static constexpr float kDictationSilence = 2.0f;

  explicit LabelToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~LabelToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  void SetUpRadialMenu();
  void ToggleShowLabels();
  void IncreaseSize();
  void DecreaseSize();
  // The dictation prompt on the core's voice prompt; its accept adds the
  // dictated name to the project (the menu's "add_label" uses the same).
  void StartDictation();
  static void StartLabelDictation(Core* core, std::function<void()> onSave);
  // A non-empty dictated text becomes a new name of the current experiment
  // and the current name.
  static void CreateLabelFromDictation(Core* core, VoxelProject* project);
  // The names and placed labels read again; false (logged) when the store
  // holds a record that cannot be read.
  static bool ReloadLabels(LabelManager& manager);
  void DrawEraser();

  // The label under the pointer or being moved, looked up in the manager
  // (null when there is none or it has gone).
  LabelManager::PlacedLeaderLabelInfo* GetGrabbedLabel();
  bool GetMoving() const { return m_moving; }
  bool GetEraseMode() const { return m_eraseMode; }
  bool GetGrabSecondAnchor() const { return m_grabSecondAnchor; }
  const glm::vec3& GetGrabStartPosition() const { return m_grabStartPosition; }
  int GetLabelSize() const { return m_labelSize; }
  float GetLabelScale() const { return m_labelScale; }
  bool GetRadialCleared() const { return m_radialCleared; }
  TouchpadDial& GetDial() { return m_dial; }
  int GetLastDialIndex() const { return m_lastDialIndex; }
  // The radial labels set up last, Up, Down, Left, Right (empty: cleared),
  // and what selecting each runs.
  const std::string& GetRadialLabel(int direction) const;
  void SelectRadial(int direction);

 private:
  void SetRadial(int direction, const SB::TexturePtr& icon, const std::string& label,
                 std::function<void()> callback);
  void ClearRadial();
  void Grab(LabelManager::PlacedLeaderLabelInfo* label);
  void Release();
  void RefreshShowButton();

  // The grabbed label is remembered by what it holds, never by its place in
  // the manager's list, which the other hand, a reload or the session may
  // change; it is found again before each use.
  std::optional<LabelManager::PlacedLeaderLabelInfo> m_grabbedLabel;
  glm::vec3 m_grabStartPosition{0.0f};
  // The first point the grabbed label was last stored with: its store key.
  glm::vec3 m_storedPosition{0.0f};
  bool m_grabSecondAnchor = false;
  float m_labelScale = 0.00075f;
  int m_labelSize = 3;
  TouchpadDial m_dial;
  int m_lastDialIndex = 0;
  bool m_eraseMode = false;
  bool m_moving = false;
  bool m_radialCleared = false;
  bool m_triggerDown = false;
  SB::TexturePtr m_showTexture, m_hideTexture, m_nextTexture, m_previousTexture, m_newTexture;
  std::array<std::string, 4> m_radialLabels;
  std::array<std::function<void()>, 4> m_radialCallbacks;
};

class LabelToolMenuHandler : public ToolMenuHandler {
 public:
  static constexpr float kItemHeight = 90.0f;
  // Names wider than this (text engine pixels) are cut with "...".
  static constexpr int kNameWidth = 850;
  static constexpr const char* kHint =
      "Add labels from the 2D interface via<n>Project > Labels.<n> <n>These labels can be "
      "placed in the data<n>using this tool.";

  explicit LabelToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  ~LabelToolMenuHandler() override;
  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  void RefreshMenu();
  void FillLabelList();
  // The prompt's "Delete": the name at the recorded index, checked again
  // now (the list may have changed while the prompt was open).
  // `label` is the name the index stood for when the question was asked.
  static void DeleteLabelDefinition(Core* core, VoxelProject* project,
                                    const SB::BasicEvents::GUIAction& event,
                                    const std::string& label);
  void CreateLabelFromDictation();

 private:
  bool IsPrimaryHand() const;
  GUIWidget* Find(const char* name) const;

  GUIWidget* m_itemTemplate = nullptr;
  bool m_building = false;
};
