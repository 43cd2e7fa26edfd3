#pragma once
// The transfer-function editor of the open volume: a colour bar with one
// anchor per colour stop, an opacity curve over the data's histogram whose
// anchors are added, moved and removed by pointing into it, a colour picker
// and named presets. Every change reaches the transfer function (the volume
// renderer's palette) and the editor's shaders at once, and the session
// through the project once it is final.
//
// Engine thread only.

#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "MenuStates/IState.h"
#include "MenuStates/TransferFunctionPresets.h"

class TransferFunction;
class GUIWidget;

class TransferFunctionMenuState : public SB::EventListener<SB::BasicEvents::GUIAction>,
                                  public IState {
 public:
  // Presets on one page of the preset list.
  static constexpr int kPresetsPerPage = 6;

  explicit TransferFunctionMenuState(MenuStateMachine* owner);
  ~TransferFunctionMenuState() override;

  void Build() override;
  void Update(float dt) override;
  void Close() override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_TRANSFER_FUNCTION; }
  void OnEvent(const SB::BasicEvents::GUIAction& e) override;

  // ---- Editing ----
  void RebuildColorAnchors();
  void AddColorAnchor(const glm::vec3& color, float position);
  // After every change: the key-frame hook, the colour table, the editor's
  // shaders and (when `publish`) the session.
  void Apply(bool publish);
  // A point of the histogram (0..1 each way from its lower left corner).
  void DragOpacity(const glm::vec2& point, bool dragging);
  void SetDraggingMode(bool dragging);

  // ---- Colour picker and presets ----
  void SetColorMenu(bool open, bool edit);
  // The colour drawn under the cursor (root coordinates, origin at the
  // centre) in the last frame of view 0.
  void PickColor(const glm::vec2& cursor);
  static glm::vec3 HueColor(float degrees);
  void SetPresetMenu(bool open);
  void ShowPresetPage(int page);
  void AddPresetButton(const std::string& name, float top);
  bool ReadPreset(const std::string& name, bool fromDefaults);
  bool SavePreset(const std::string& name);
  void LoadPresetFile();

  // ---- For the tests ----
  TransferFunction* GetTransferFunction() const { return m_transferFunction; }
  const std::vector<glm::vec4>& GetColorTable() const { return m_colorTable; }
  bool GetRemoveOpacityMode() const { return m_removeOpacityMode; }
  int GetColorAnchorCount() const { return m_colorAnchorCount; }
  int GetPresetPage() const { return m_presetPage; }
  const std::string& GetPresetName() const { return m_presetName; }
  const glm::vec3& GetPickedColor() const { return m_pickedColor; }
  const TransferFunctionPresets& GetPresets() const { return m_presets; }
  // The last message shown to the user about the preset file.
  const std::string& GetPresetMessage() const { return m_presetMessage; }
  int GetPublications() const { return m_publications; }

 private:
  // Takes a colour anchor off the bar (and its slider handle) for deletion
  // at the next update.
  void DropColorAnchor(GUIWidget* bar, GUIWidget* anchor, int index);
  // A colour anchor dragged along the bar: the event names the stop, or,
  // as the bar's own slider sends it, the stops follow its handles.
  void OnColorSliderChange(const SB::BasicEvents::GUIAction& e);
  GUIWidget* Find(const char* name) const;
  void SetUniforms(GUIWidget* widget, const char* name, const std::vector<glm::vec4>& values);
  void ShowPresetMessage(const std::string& message);

  GUIWidget* m_anchorTemplate = nullptr;        // owned
  GUIWidget* m_presetButtonTemplate = nullptr;  // owned
  TransferFunction* m_transferFunction = nullptr;
  bool m_removeOpacityMode = false;
  bool m_opacityDragging = false;
  bool m_histogramPending = false;
  int m_editColorIndex = 0;
  int m_colorAnchorCount = 0;
  int m_presetPage = 0;
  glm::vec3 m_pickedColor{1.0f, 0.0f, 0.0f};
  TransferFunctionPresets m_presets;
  std::string m_presetName;
  std::vector<glm::vec4> m_colorTable = std::vector<glm::vec4>(256, glm::vec4(0.0f));
  std::vector<GUIWidget*> m_removedWidgets;
  bool m_listening = false;
  std::string m_presetMessage;
  int m_publications = 0;
};
