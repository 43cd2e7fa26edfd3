#pragma once
// The base page of an open volume project: the user's control panel while
// the project is open. It shows the project's thumbnail and name, the
// channel and render panel built from the current render (slider rows,
// channel buttons, palette list, render-mode check boxes), the mask display
// switches and the time-series controls, and it stays on the stack under
// the pages it pushes (colour switch, transfer function, help).
//
// While another page lies above it, it keeps listening to the wrist menu's
// view (bit 32) so that the wrist menu can switch projects under it.
//
// Engine thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/writer.h>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/IState.h"
#include "SBFramework/SBTexture/SBTexture.h"

class DoubleSlider;

// The whole text as one finite number: false for "", "12abc", "nan", "-inf"
// and numbers beyond a double ("1e999").
bool ParseTypedNumber(const std::string& text, double& out);
class GUIWidget;
class Slider;

class DenseVoxelActionMenuState : public MenuState {
 public:
  // The wrist menu's view: the receiver's mask while the page is hidden.
  static constexpr std::uint64_t kWristViewMask = 32;
  // Entries of the metadata key "estimatedHistogram".
  static constexpr size_t kHistogramBins = 256;

  explicit DenseVoxelActionMenuState(MenuStateMachine* owner);
  ~DenseVoxelActionMenuState() override;

  void Build() override;
  void Update(float dt) override;
  void Hide() override;
  void Show() override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_DENSE_VOXEL_ACTION; }

  // Rebuilds the page from the project: movie controls, presets, mask
  // switches, the channel panel, tabs, thumbnails, name, render modes and
  // palettes. Only takes the current project when there is no page.
  void UpdateFromProject();

  // ---- Time series ----
  void UpdateMovieControls();
  void SetFrameLabel(int frame, bool moveSlider);
  void SetAltFrameLabel(int frame, bool moveSlider);

  // ---- Channel panel ----
  GUIWidget* BuildChannelPanel(RenderSchemes::Render* render);
  GUIWidget* BuildSliderRow(const RenderSchemes::Render::Slider<float>& setting, float top);
  GUIWidget* BuildQualitySliderRow(const RenderSchemes::Render::Slider<float>& setting, float top);
  GUIWidget* BuildDoubleSliderRow(const RenderSchemes::Render::Slider<glm::vec2>& setting,
                                  float top);
  // The slider distance of one grey level, for each handle and direction,
  // over the slider's logarithmic positions.
  void SetDoubleSliderSteps(DoubleSlider* slider,
                            const RenderSchemes::Render::Slider<glm::vec2>& setting);
  void RefreshBrightnessRow(int channel);
  void RefreshThresholdRow(int channel);
  // While a slider is dragged everything but its row is hidden so that the
  // volume shows through; the views other than the page go too and come
  // back as they were on release.
  void SetSliderFocus(const std::string& rowName, bool focus);
  void UpdateRenderModeChecks();
  void UpdateChannelButtons();
  void UpdateShaderPresetButtons();
  // The project's (or the attached project's) library thumbnail; the
  // default texture when it has none or it does not decode (warned).
  SB::TexturePtr LoadProjectThumbnail(bool second);

  // ---- For the tests and the benchmark ----
  VoxelProject* GetProject() const { return m_project; }
  bool IsDirty() const { return m_dirty; }
  // Re-reads the controls from the project on the next tick (after a change
  // made elsewhere, such as a voice command).
  void RequestRefresh() { m_dirty = true; }
  bool GetPollHistogram() const { return m_pollHistogram; }
  bool GetTimeSeriesTabSelected() const { return m_timeSeriesTabSelected; }
  bool GetFrameSliderDragging() const { return m_frameSliderDragging; }
  int GetUpdateFromProjectCount() const { return m_rebuilds; }
  float GetElapsed() const { return m_elapsed; }
  const std::map<std::string, GUIWidget*>& GetValueLabels() const { return m_valueLabels; }
  // The number of views SetSliderFocus has hidden and restored.
  static int GetFocusViewChanges() { return s_focusViewChanges; }
  // Histogram and colocalisation requests the channel controls made.
  int GetStatisticsRequests() const { return m_statisticsRequests; }
  // The last refusal of a typed value ("" before any).
  const std::string& GetLastRefusal() const { return m_lastRefusal; }

  // ---- Channel controls ----
  // The confirm steps of the keypad: the typed text of a slider row, or of
  // one end of a double slider ("-" or "+" then its name). False, with the
  // message shown and nothing changed, when the text is refused.
  bool ConfirmTypedValue(const SB::BasicEvents::GUIAction& e, const std::string& text);
  bool ConfirmTypedEnd(const SB::BasicEvents::GUIAction& e, const std::string& text);

 private:
  void BuildActions();
  // Channel controls (their own file).
  void AddChannelControlActions();
  RenderSchemes::Render* CurrentRender() const;
  void SliderCommonStart(const SB::BasicEvents::GUIAction& e);
  // The render's uniforms to the session: while a slider is dragged at most
  // every 0.25 s (when paced), its final value always.
  void PublishUniforms(const SB::BasicEvents::GUIAction& e, bool paced);
  void RecomputeStatistics();
  void ShowRefusal(const std::string& message);
  // Calls the handler registered under the name, as if the action came.
  void CallHandler(const std::string& action, const SB::BasicEvents::GUIAction& e);
  // Debug builds: no render parameter may be NaN or infinite.
  void CheckNoNonFiniteUniforms() const;
  void OnSlider(const SB::BasicEvents::GUIAction& e);
  void OnSliderInverted(const SB::BasicEvents::GUIAction& e);
  void OnDoubleSlider(const SB::BasicEvents::GUIAction& e);
  void OnRenderMode(const SB::BasicEvents::GUIAction& e);
  void OnStep(const SB::BasicEvents::GUIAction& e, int which);
  void OnNumpad(const SB::BasicEvents::GUIAction& e);
  void OnNumpadDouble(const SB::BasicEvents::GUIAction& e);
  void OnShaderPreset(const SB::BasicEvents::GUIAction& e);
  void OnAutoThreshold(const SB::BasicEvents::GUIAction& e);
  std::string PromptText() const;
  double TypedDataMaximum() const;
  // Mask display.
  void OnMaskPreview(const SB::BasicEvents::GUIAction& e);
  void PublishMaskWord(bool masked, bool unmasked, bool colours);
  // Palette choice, closing, saving, the tablet, the two projects.
  void OnPalette(const SB::BasicEvents::GUIAction& e);
  void OnClose(const SB::BasicEvents::GUIAction& e);
  void OnSave(const SB::BasicEvents::GUIAction& e);
  void OnShowTablet(const SB::BasicEvents::GUIAction& e);
  void OnProjectSettings(bool second, const SB::BasicEvents::GUIAction& e);
  void OnWristSelection(const SB::BasicEvents::GUIAction& e);
  void OnChannelCheckBox(const SB::BasicEvents::GUIAction& e);
  void OnWristSlider(const SB::BasicEvents::GUIAction& e);
  // Time series.
  void SettleMaskBlocks(bool changed);
  void OnPlayMovie(const SB::BasicEvents::GUIAction& e);
  void OnStepFrame(bool next);
  void OnUseAltFrame(const SB::BasicEvents::GUIAction& e);
  void OnFrameHz(const SB::BasicEvents::GUIAction& e);
  void OnFrameSlider(const SB::BasicEvents::GUIAction& e);
  void OnAltFrameSlider(const SB::BasicEvents::GUIAction& e);
  // Panel steps of UpdateFromProject.
  void BuildRenderModeChecks(RenderSchemes::Render* render);
  void BuildPaletteList(RenderSchemes::Render* render);
  void RefreshChannelCheckBoxes(GUIWidget* anchor, RenderSchemes::Render* render);
  // The estimated histogram of the project; false (with 256 zero bins) when
  // the stored value is missing or damaged (warned once per damage).
  bool ReadHistogram(std::vector<glm::vec4>& bins, bool& allZero);
  // Integer data (8 and 16 bits) shows integers; 0 for other data.
  int IntegerSteps() const;
  std::string ValueText(float normalised) const;
  GUIWidget* Find(const char* name) const;

  VoxelProject* m_project = nullptr;
  GUIWidget* m_frameLabel = nullptr;
  Slider* m_frameSlider = nullptr;
  GUIWidget* m_altFrameLabel = nullptr;
  Slider* m_altFrameSlider = nullptr;
  GUIWidget* m_checkBoxTemplate = nullptr;         // owned
  GUIWidget* m_dividerTemplate = nullptr;          // owned
  GUIWidget* m_sliderTemplate = nullptr;           // owned
  GUIWidget* m_doubleSliderTemplate = nullptr;     // owned
  GUIWidget* m_channelControlsTemplate = nullptr;  // owned
  GUIWidget* m_paletteItemTemplate = nullptr;      // owned
  std::map<std::string, GUIWidget*> m_valueLabels;
  bool m_dirty = false;
  bool m_frameSliderDragging = false;
  bool m_timeSeriesTabSelected = false;
  glm::vec4 m_backgroundColor{0.0f};
  glm::vec4 m_sliderPanelColor{0.0f};
  glm::vec4 m_sliderBoxColor{0.0f};
  float m_elapsed = 0.0f;
  bool m_pollHistogram = true;
  Json::StreamWriterBuilder m_jsonWriter;
  int m_rebuilds = 0;
  // Hidden under another page (or mirrored): rebuilt widgets stay
  // unregistered, so that they never answer the pointer of view 0.
  bool m_hidden = false;
  // A damaged histogram is said once, not every frame.
  bool m_histogramWarned = false;
  int m_statisticsRequests = 0;
  std::string m_lastRefusal;

  // The focus of the last SetSliderFocus, for the whole program, and the
  // views it hid.
  static bool s_focus;
  static bool s_savedViews[14];
  static int s_focusViewChanges;
};
