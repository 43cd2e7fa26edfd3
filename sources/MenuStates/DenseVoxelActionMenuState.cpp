/*
 * Runs the menu page of a voxel project: it loads the widget tree from layout documents, ties
 * action names to handlers, and copies the state of project and renderer back into the widgets.
 * Control comes in through GUI events, which the action map sends to the handlers, and through
 * Update. Many handlers change the project and only set m_dirty; the next Update then rebuilds the
 * page from the project. Playback changes take the lighter route through UpdateMovieControls.
 * Build has to find a project and load the layout before Update does anything. While the page is
 * hidden it still handles actions, but only those of the wrist view.
 */
#include "MenuStates/DenseVoxelActionMenuState.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/ThumbnailImage.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "MenuStates/KeyFrameHook.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "MenuStates/WristMenu.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "VirtualDisplay/Tablet.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

using SB::BasicEvents::GUIAction;

namespace {

// The echo of a change made elsewhere carries this value (or below).
constexpr float kEcho = -999.0f;

// Accepts the result of Find directly: a null widget, or one that is not a Label, fails the cast
// and nothing happens. A negative style leaves the label's font style as it is.
void SetText(GUIWidget* widget, const std::string& text, int style = 3) {
  if (auto* label = dynamic_cast<Label*>(widget)) {
    label->SetText(text);
    if (style >= 0) label->SetFontStyle(style);
    label->MarkLayoutDirty();
  }
}

void SetChecked(GUIWidget* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(widget)) button->SetChecked(checked);
}

void SetEnabled(GUIWidget* widget, bool enabled) {
  if (auto* button = dynamic_cast<Button*>(widget)) button->SetEnabled(enabled);
}

// The colour is looked up by its name at the time of the call, so the widget does not follow a
// later change of that variable by itself.
void SetColorVariable(GUIWidget* widget, const char* name) {
  if (widget) widget->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(name));
}

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Kept apart from Printed because a variadic call does not convert its arguments to fit the
// format: %d needs a real int, and a double there would be undefined behaviour.
std::string PrintedInt(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

namespace {

// The page's texts change with the project (names, values, frames) and
// the render's options: each is laid out within its box when drawn.
void FitEveryLabel(GUIWidget* widget) {
  // Null is accepted because the constructor passes template pointers straight from LoadDOC
  // without checking them.
  if (!widget) return;
  if (auto* label = dynamic_cast<Label*>(widget)) label->SetFitToBox(true);
  for (GUIWidget* child : widget->GetChildren()) FitEveryLabel(child);
}

}  // namespace

// The static members have one copy for all instances, so their values outlive a single page and
// are not reset when a new one is built.
bool DenseVoxelActionMenuState::s_focus = false;
bool DenseVoxelActionMenuState::s_savedViews[14] = {};
int DenseVoxelActionMenuState::s_focusViewChanges = 0;

// Loads the templates that this object keeps until its destructor. They do not depend on a
// project, so they are fetched here and not in Build; the check box template is the exception, as
// it is taken out of the page itself.
DenseVoxelActionMenuState::DenseVoxelActionMenuState(MenuStateMachine* owner)
    : MenuState(owner, __FILE__, __LINE__) {
  GUILoader& loader = GUILoader::GetInstance();
  // The line leaves its document (whose root fills its parent), which goes.
  if (GUIWidget* dividers = loader.LoadDOC("DividerTemplate.xml")) {
    // Detached before its document is deleted, because the pointer is kept beyond that and freed
    // in the destructor.
    m_dividerTemplate = dividers->RemoveChildByName("Divider");
    delete dividers;
  }
  if (GUIWidget* palettes = loader.LoadDOC("PaletteItemTemplate.xml")) {
    // The item leaves its document, which goes.
    m_paletteItemTemplate = palettes->RemoveChildByName("Palette");
    delete palettes;
  }
  m_sliderTemplate = loader.LoadDOC("SliderTemplate.xml");
  m_doubleSliderTemplate = loader.LoadDOC("DoubleSliderTemplate.xml");
  m_channelControlsTemplate = loader.LoadDOC("ChannelControls.xml");
  for (GUIWidget* t : {m_sliderTemplate, m_doubleSliderTemplate, m_channelControlsTemplate})
    FitEveryLabel(t);
}

// The templates are owned here, since each was detached from its document or loaded as a whole.
// Deleting a null one, from a layout that did not load, does nothing.
DenseVoxelActionMenuState::~DenseVoxelActionMenuState() {
  delete m_checkBoxTemplate;
  delete m_dividerTemplate;
  delete m_paletteItemTemplate;
  delete m_sliderTemplate;
  delete m_doubleSliderTemplate;
  delete m_channelControlsTemplate;
  // The event manager must not keep a listener that points to a destroyed page. The cast names the
  // same base subobject that Show and Hide remove.
  if (SB::EventManager* events = GetEventManager())
    events->RemoveListener<GUIAction>(static_cast<SB::EventListener<GUIAction>*>(this));
}

// Returns null before the layout is loaded and for a name that is not found, so results need a
// check or one of the null-tolerant helpers at the top.
GUIWidget* DenseVoxelActionMenuState::Find(const char* name) const {
  return m_root ? m_root->FindChild(name) : nullptr;
}

// Sets up the page once. After either early return m_project is null, which makes Update and the
// handlers wrapped by withProject do nothing, so a half-built page stays inert.
void DenseVoxelActionMenuState::Build() {
  m_project = GetCurrentProject();
  if (!m_project) return;
  m_root = GUILoader::GetInstance().LoadDOC("VolumeActionMenu.xml");
  if (!m_root) {
    m_project = nullptr;
    return;
  }
  FitEveryLabel(m_root);
  ListenForActions(kAllViews);
  // 3. The frame-rate slider over the rate table.
  if (auto* hz = dynamic_cast<Slider*>(Find("FrameHzSlider"))) {
    hz->SetValue(1.0f);
    // The range stops half a step before the end index: with ten rates it ends at 9.5, which
    // OnFrameHz truncates to 9. A range up to 10 would let the far end wrap round to index 0.
    hz->SetRange(0.0f, static_cast<float>(m_project->GetFrameHzIndexEnd()) - 0.5f);
    hz->SetValue(static_cast<float>(m_project->GetFrameHzIndex()));
  }
  // 4. The frame sliders over the frames.
  m_frameSliderDragging = false;
  // A project without frames gets the range 0 to 0, not one that ends at -1.
  const float lastFrame = static_cast<float>(std::max(0, m_project->GetFrameCount() - 1));
  // The frame sliders and labels are kept as pointers because Update and the drag handlers use
  // them often. They belong to the tree under m_root, and UpdateFromProject must not replace them.
  m_frameSlider = dynamic_cast<Slider*>(Find("FrameSlider"));
  m_frameLabel = Find("FrameLabel");
  if (m_frameSlider) m_frameSlider->SetRange(0.0f, lastFrame);
  m_altFrameSlider = dynamic_cast<Slider*>(Find("AltFrameSlider"));
  m_altFrameLabel = Find("AltFrameLabel");
  if (m_altFrameSlider) m_altFrameSlider->SetRange(0.0f, lastFrame);
  // 5.
  VoxelProject* current = GetCore()->GetCurrentProject();
  // The time series tab opens first only if there is more than one frame; otherwise the
  // segmentation settings are shown.
  m_timeSeriesTabSelected = current && current->GetFrameCount() > 1;
  // 6. The render-mode box template leaves the page.
  m_checkBoxTemplate = m_root->RemoveChildByName("CheckBoxTemplate");
  // Once detached, the template serves only as a pattern and must not answer events.
  if (m_checkBoxTemplate) m_checkBoxTemplate->UnregisterListeners();
  // 7.
  if (GetCore()->GetAttachedProject()) SetColorVariable(Find("ThumbnailBackground"), "Accent");
  // 8.
  SetFrameLabel(m_project->GetCurrentFrameId(), true);
  SetAltFrameLabel(m_project->GetAltFrameId(), true);
  // 9.
  UpdateFromProject();
  // 10. The display colours, back from linear.
  const auto displayColour = [this](const char* name) {
    // Raises red, green and blue to the power 1/2.2 and leaves alpha alone: a linear 0.5 becomes
    // about 0.73. A widget that is missing gives transparent black.
    GUIWidget* widget = Find(name);
    glm::vec4 c = widget ? widget->GetRenderProxy().GetColor() : glm::vec4(0.0f);
    const float g = 0.45454544f;
    return glm::vec4(std::pow(c.r, g), std::pow(c.g, g), std::pow(c.b, g), c.a);
  };
  m_backgroundColor = displayColour("Background");
  m_sliderPanelColor = displayColour("SliderPanel");
  m_sliderBoxColor = displayColour("SliderBox");
  // 11.
  m_jsonWriter["indentation"] = "";
  // 12.
  BuildActions();
}

// Starts from an empty map, so that calling it again leaves no old handlers behind. Handlers that
// use m_project without a check of their own must be wrapped in withProject.
void DenseVoxelActionMenuState::BuildActions() {
  m_actions = ActionMap();
  // Only asks for a rebuild. However many such events arrive between two updates, the page is
  // rebuilt once.
  const auto refresh = [this](const GUIAction&) { m_dirty = true; };
  // The project is tested when the event arrives, not when the handler is added, because m_project
  // can change or become null later. The inner function is copied into the closure, so it outlives
  // this method.
  auto withProject = [this](auto fn) {
    return [this, fn](const GUIAction& e) {
      if (m_project) fn(e);
    };
  };
  // Not wrapped in withProject: an echo has to move the check box even if there is no project, and
  // OnMaskPreview tests for one itself.
  m_actions.Add("show_mask_octree", [this](const GUIAction& e) { OnMaskPreview(e); });
  m_actions.Add("show_mask_colors", withProject([this](const GUIAction& e) {
                  // The project hands out a weak reference, so the renderer may be gone. The
                  // locked pointer keeps it alive until the handler ends.
                  std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock();
                  if (!dvr) return;
                  dvr->SetShowMaskLayer(e.value);
                  // The word sent to the session holds all three switches at once, so the new
                  // value goes out together with the two that did not change, as read from the
                  // renderer.
                  PublishMaskWord(dvr->GetShowMaskedVoxels(), dvr->GetShowUnmaskedVoxels(),
                                  e.value);
                }));
  m_actions.Add("show_masked_voxels", withProject([this](const GUIAction& e) {
                  std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock();
                  if (!dvr) return;
                  dvr->SetShowMaskedVoxels(e.value);
                  PublishMaskWord(e.value, dvr->GetShowUnmaskedVoxels(), dvr->GetShowMaskLayer());
                }));
  // Sends no mask word, because the word built by PublishMaskWord has no bit for this switch.
  m_actions.Add("show_invisibly_masked_voxels", withProject([this](const GUIAction& e) {
                  if (std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock())
                    dvr->SetShowInvisiblyMaskedVoxels(e.value);
                }));
  m_actions.Add("show_unmasked_voxels", withProject([this](const GUIAction& e) {
                  std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock();
                  if (!dvr) return;
                  dvr->SetShowUnmaskedVoxels(e.value);
                  PublishMaskWord(dvr->GetShowMaskedVoxels(), e.value, dvr->GetShowMaskLayer());
                }));
  m_actions.Add("thresholded_masks", [](const GUIAction& e) {
    // The setter saves the settings and calls the variable-changed callback.
    ConfigManager::SetBoolVariable("showThresholdedMasks", e.value);
  });
  m_actions.Add("volaction_close", [this](const GUIAction& e) { OnClose(e); });
  m_actions.Add("palette", withProject([this](const GUIAction& e) { OnPalette(e); }));
  m_actions.Add("volaction_loop", withProject([this](const GUIAction&) {
                  m_project->ToggleLoop();
                  UpdateMovieControls();
                }));
  m_actions.Add("use_alt_frame", withProject([this](const GUIAction& e) { OnUseAltFrame(e); }));
  m_actions.Add("mm_help", [this](const GUIAction&) { m_owner->PushStateOfKind(MENU_HELP); });
  m_actions.Add("volaction_play_movie",
                withProject([this](const GUIAction& e) { OnPlayMovie(e); }));
  m_actions.Add("volaction_previous_frame",
                withProject([this](const GUIAction&) { OnStepFrame(false); }));
  m_actions.Add("volaction_next_frame",
                withProject([this](const GUIAction&) { OnStepFrame(true); }));
  m_actions.Add("frameHzSlider", withProject([this](const GUIAction& e) { OnFrameHz(e); }));
  // The tab actions only store the choice. Update shows and hides the two panels on each call, so
  // no rebuild is needed.
  m_actions.Add("show_time_series_settings",
                withProject([this](const GUIAction&) { m_timeSeriesTabSelected = true; }));
  m_actions.Add("show_segmentation_settings",
                withProject([this](const GUIAction&) { m_timeSeriesTabSelected = false; }));
  m_actions.Add("volaction_colorSwitch",
                [this](const GUIAction&) { m_owner->PushStateOfKind(MENU_COLOR_SWITCH); });
  m_actions.Add("volaction_transferFunction", [this](const GUIAction&) {
    // The render shows the transfer function as its palette while it is edited.
    if (RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr) {
      schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
      SetChecked(Find("TFCheckBox"), true);
      // The transfer function takes the place of the listed palettes, so no box in the list may
      // stay checked. OnPalette does the reverse and clears TFCheckBox.
      if (GUIWidget* list = Find("LUTList"))
        list->ForEachChild([](GUIWidget* child) { SetChecked(child, false); });
      m_project->SharePalette();
    }
    // Outside the condition on purpose of the flow: the editor state is pushed even if the project
    // has no render schemes.
    m_owner->PushStateOfKind(MENU_TRANSFER_FUNCTION);
  });
  m_actions.Add("slider_action_frame",
                withProject([this](const GUIAction& e) { OnFrameSlider(e); }));
  m_actions.Add("slider_action_alt_frame",
                withProject([this](const GUIAction& e) { OnAltFrameSlider(e); }));
  m_actions.Add("volaction_regen_content", refresh);
  m_actions.Add("close_menu", [this](const GUIAction&) {
    if (VirtualDisplay* display = m_owner->GetVirtualDisplay()) display->SetViewVisible(0, false);
  });
  m_actions.Add("volaction_save", withProject([this](const GUIAction& e) { OnSave(e); }));
  m_actions.Add("volaction_show_tablet", [this](const GUIAction& e) { OnShowTablet(e); });
  m_actions.Add("wrist_selection_action", [this](const GUIAction& e) { OnWristSelection(e); });
  m_actions.Add("update_shader_settings", refresh);
  m_actions.Add("checkbox_channel_select",
                withProject([this](const GUIAction& e) { OnChannelCheckBox(e); }));
  m_actions.Add("channel_select", withProject([this](const GUIAction& e) {
                  GUIWidget* anchor = Find("ChannelButtonsAnchor");
                  if (!anchor) return;
                  // The position among the anchor's children is the channel index: a match on the
                  // third child selects 2. Children that are not buttons are counted as well, so
                  // adding any other widget before a button shifts the channels.
                  int index = 0;
                  for (GUIWidget* child : anchor->GetChildren()) {
                    auto* button = dynamic_cast<Button*>(child);
                    if (button && button->GetArgument() == e.argument) {
                      m_project->SetChannelControlState(index);
                      m_dirty = true;
                      return;
                    }
                    ++index;
                  }
                }));
  // The wrist menu's own actions pass here too (the page hears every view);
  // its listener handles them.
  m_actions.Add("ToggleChn", [](const GUIAction&) {});
  m_actions.Add("ToggleSelection", [](const GUIAction&) {});
  m_actions.Add("wrist_slider_action",
                withProject([this](const GUIAction& e) { OnWristSlider(e); }));
  // These two need both projects, not just m_project, and OnProjectSettings checks for them
  // itself.
  m_actions.Add("first_project_settings",
                [this](const GUIAction& e) { OnProjectSettings(false, e); });
  m_actions.Add("second_project_settings",
                [this](const GUIAction& e) { OnProjectSettings(true, e); });
  AddChannelControlActions();
}

// ---- Show, hide, update ----

void DenseVoxelActionMenuState::Show() {
  m_hidden = false;
  IState::Show();
  if (SB::EventManager* events = GetEventManager()) {
    // Removed before it is added again, so that the wrist-only registration left by Hide is
    // replaced and no action arrives twice.
    events->RemoveListener<GUIAction>(static_cast<SB::EventListener<GUIAction>*>(this));
    if (m_root) ListenForActions(kAllViews);
  }
  // Actions handled while the page was hidden may have changed the project, so it is rebuilt at
  // the next Update.
  m_dirty = true;
}

void DenseVoxelActionMenuState::Hide() {
  // Not the base's: the receiver stays enabled, on the wrist menu's view
  // only, so that the wrist menu reaches the page under another one.
  m_hidden = true;
  // The widgets stop listening altogether; only this object is registered again below, for the
  // wrist view.
  if (m_root) m_root->UnregisterListeners();
  if (SB::EventManager* events = GetEventManager()) {
    events->RemoveListener<GUIAction>(static_cast<SB::EventListener<GUIAction>*>(this));
    if (m_root) ListenForActions(kWristViewMask);
  }
}

// Gives three outcomes. Valid data returns true, with allZero telling whether any bin is filled
// yet. A read error or a wrong size returns false with zeroed bins and allZero false, which ends
// the polling in Update. Without a project it returns false with allZero true, so a caller would
// go on waiting.
bool DenseVoxelActionMenuState::ReadHistogram(std::vector<glm::vec4>& bins, bool& allZero) {
  bins.assign(kHistogramBins, glm::vec4(0.0f));
  allZero = true;
  if (!m_project) return false;
  std::vector<glm::vec4> stored;
  try {
    ProjectIO::DBAccessor accessor = m_project->GetProjectFile().GetDBAccessor();
    stored = accessor.Get<std::vector<glm::vec4>>("estimatedHistogram", bins);
  } catch (const std::exception& error) {
    // Both kinds of failure share this flag, so a page logs at most one histogram warning even if
    // it reads again at each rebuild.
    if (!m_histogramWarned)
      Print(LOG_WARNING, "The estimated histogram of %s cannot be read (%s); the panel shows none",
            m_project->GetProjectName().c_str(), error.what());
    m_histogramWarned = true;
    allZero = false;
    return false;
  }
  if (stored.size() != kHistogramBins) {
    // Damaged: no histogram is shown, and it is not waited for any longer.
    if (!m_histogramWarned)
      Print(LOG_WARNING,
            "The estimated histogram of %s holds %zu entries instead of %zu; the panel shows none",
            m_project->GetProjectName().c_str(), stored.size(), kHistogramBins);
    m_histogramWarned = true;
    allZero = false;
    return false;
  }
  // A single bin with one component other than zero is enough to count as data.
  for (const glm::vec4& bin : stored)
    if (bin != glm::vec4(0.0f)) allZero = false;
  bins = std::move(stored);
  return true;
}

// The steps run in order: polling can set m_dirty, and the rebuild then follows in the same call.
// The later steps refresh what may change without an event to this page, such as the frame during
// playback.
void DenseVoxelActionMenuState::Update(float dt) {
  if (!GetCore() || !GetCore()->GetCurrentProject() || !m_root || !m_project) return;
  // 1. The estimated histogram, until it holds data.
  if (m_pollHistogram) {
    std::vector<glm::vec4> bins;
    bool allZero = true;
    ReadHistogram(bins, allZero);
    // Also true when the histogram is unreadable or damaged, so that polling ends then too instead
    // of reading the project file on every update.
    if (!allZero) {
      m_dirty = true;
      m_pollHistogram = false;
    }
  }
  // 2.
  if (m_dirty) {
    // Cleared before the rebuild, so that a request raised during it is kept for the next Update.
    m_dirty = false;
    UpdateFromProject();
  } else if (m_project->AreMovieControlsDirty()) {
    // Must be cleared before the call, because UpdateMovieControls sets the flag again while the
    // rate slider is being dragged. In the other order that retry would be lost and the slider
    // would keep an old position.
    m_project->SetAreMovieControlsDirty(false);
    UpdateMovieControls();
  }
  // 3.
  if (!m_frameSliderDragging) SetFrameLabel(m_project->GetCurrentFrameId(), true);
  // 4.
  UpdateRenderModeChecks();
  UpdateChannelButtons();
  // 5.
  VoxelProject* current = GetCore()->GetCurrentProject();
  // A project with one frame has no tabs to switch; its panels stay as UpdateFromProject set them.
  if (current->GetFrameCount() > 1) {
    ShowWidget(Find("TimeSeriesSettings"), m_timeSeriesTabSelected);
    ShowWidget(Find("SegmentationSettings"), !m_timeSeriesTabSelected);
    SetColorVariable(Find("TimeSeriesTabButton"),
                     m_timeSeriesTabSelected ? "Background" : "Transparent");
    SetColorVariable(Find("SegmentationTabButton"),
                     m_timeSeriesTabSelected ? "Transparent" : "Background");
  }
  // 6.
  if (std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock()) {
    GUIWidget* colours = Find("MaskColorsCheckbox");
    SetChecked(colours, dvr->GetShowMaskLayer());
    SetEnabled(colours, dvr->IsMaskPreviewEnabled());
  }
  // 7.
  m_elapsed += dt;
}

// Rebuilds everything that depends on the project. It fetches the project again first, as another
// one may have become current, and replaces the channel panel with a new one. Do not keep pointers
// to widgets of that panel across a call.
void DenseVoxelActionMenuState::UpdateFromProject() {
  // 1.
  m_project = GetCurrentProject();
  if (!m_root || !m_project) return;
  ++m_rebuilds;
  Core* core = GetCore();
  // 2.
  UpdateMovieControls();
  UpdateShaderPresetButtons();
  // 3. The mask switches.
  if (std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock()) {
    const bool preview = dvr->IsMaskPreviewEnabled();
    // The order matters: the loop below enables the first five boxes only while the preview runs.
    // The preview switch must stay last and outside that loop, or it would be disabled with the
    // others and could not be turned on again.
    const std::pair<const char*, bool> boxes[] = {
        {"MaskColorsCheckbox", dvr->GetShowMaskLayer()},
        {"MaskedVoxelsCheckbox", dvr->GetShowMaskedVoxels()},
        {"InvisiblyMaskedVoxelsCheckbox", dvr->GetShowInvisiblyMaskedVoxels()},
        {"UnmaskedVoxelsCheckbox", dvr->GetShowUnmaskedVoxels()},
        {"ThresholdedMasksCheckbox", ConfigManager::GetBoolVariable("showThresholdedMasks")},
        {"MaskOctreePreviewCheckbox", preview}};
    for (const auto& [name, checked] : boxes) SetChecked(Find(name), checked);
    for (int i = 0; i < 5; ++i) SetEnabled(Find(boxes[i].first), preview);
  }
  // 4. The channel panel, built again from the current render.
  RenderSchemes* schemes = m_project->GetRenderSchemes();
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  m_valueLabels.clear();
  if (GUIWidget* old = m_root->RemoveChildByName("RootAutoGeneratedSliders")) {
    // Its listeners go before the panel is deleted, so that no event is delivered to a widget that
    // no longer exists.
    old->UnregisterListeners();
    delete old;
  }
  if (GUIWidget* box = Find("SliderBox"); box && render) box->AddChild(BuildChannelPanel(render));
  // 5.
  if (GUIWidget* panel = Find("CheckBoxPanel")) panel->DeleteChildren();
  // 6. Tabs.
  VoxelProject* current = core->GetCurrentProject();
  // Having no current project counts as a single frame. In that case the segmentation settings are
  // shown whatever tab is stored, and the stored choice itself is not changed.
  const bool single = !current || current->GetFrameCount() < 2;
  const bool shownTimeSeries = !single && m_timeSeriesTabSelected;
  ShowWidget(Find("TimeSeriesSettings"), shownTimeSeries);
  ShowWidget(Find("SegmentationSettings"), !shownTimeSeries);
  // The heading's box holds its line (centred where a 14-point box of top
  // 25 or 35 had it).
  if (GUIWidget* w = Find("ViewMaskDataLabel"))
    w->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, single ? 18.0f : 28.0f);
  if (GUIWidget* w = Find("MaskOctreePreviewCheckbox"))
    w->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, single ? 40.0f : 50.0f);
  if (GUIWidget* w = Find("ViewMaskDataDesc"))
    w->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, single ? 65.0f : 75.0f);
  // The tab row is hidden for a single frame, and the three anchors above then move up by 10
  // points: 28 to 18, 50 to 40 and 75 to 65.
  ShowWidget(Find("TimeSeriesSegmentationToggle"), !single);
  // 7. 8. Thumbnails and their frames.
  VoxelProject* attached = core->GetAttachedProject();
  if (GUIWidget* first = Find("FirstProjectThumbnail")) {
    if (const auto& material = first->GetRenderProxy().GetMaterial())
      material->SetTexture(0, LoadProjectThumbnail(false));
    // The first thumbnail appears only beside an attached project, when there are two to choose
    // from.
    first->SetActive(attached != nullptr);
  }
  // "Accent" marks the thumbnail of the project that the page is showing and "Line" the other one.
  // With no project attached there is nothing to tell apart, so the first keeps "Line".
  if (attached && m_project == attached) {
    SetColorVariable(Find("SecondThumbnailBackground"), "Accent");
    SetColorVariable(Find("ThumbnailBackground"), "Line");
  } else if (!attached) {
    SetColorVariable(Find("ThumbnailBackground"), "Line");
  } else {
    SetColorVariable(Find("ThumbnailBackground"), "Accent");
    SetColorVariable(Find("SecondThumbnailBackground"), "Line");
  }
  ShowWidget(Find("SecondThumbnailBackground"), attached != nullptr);
  // 9. The name.
  TextEngine& text = TextEngine::GetInstance();
  const int large = text.GetFontStyleIndex("Large");
  if (attached) {
    if (GUIWidget* label = Find("ProjectNameLabel"))
      label->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, 155.0f);
    if (GUIWidget* second = Find("SecondProjectThumbnail"))
      if (const auto& material = second->GetRenderProxy().GetMaterial())
        material->SetTexture(0, LoadProjectThumbnail(true));
  }
  // The line breaks are computed for the same font style that the label then uses; with another
  // style the lines would not fit the width. Beside two thumbnails the wrap width drops from 1000
  // to 850.
  SetText(Find("ProjectNameLabel"),
          text.GetWordWrappedString(m_project->GetProjectName(), attached ? 850 : 1000, large),
          large);
  // 10. 11. Render modes and palettes.
  if (render) {
    BuildRenderModeChecks(render);
    BuildPaletteList(render);
  }
  // The widgets just built were not there when the page was registered, so they are registered
  // here. While the page is hidden this is skipped, since Hide has silenced its widgets.
  if (GUIWidget* panel = Find("CheckBoxPanel"); panel && !m_hidden)
    panel->RegisterListeners(GetEventManager(), 1);
  UpdateRenderModeChecks();
}

// Begins with the default image and returns it whenever something is lacking: the project, the
// library, its entry, the thumbnail text or a successful decode. Uploading needs a current GL
// context on the calling thread.
SB::TexturePtr DenseVoxelActionMenuState::LoadProjectThumbnail(bool second) {
  SB::TexturePtr texture =
      SB::TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", true);
  Core* core = GetCore();
  BaseProject* project =
      second ? static_cast<BaseProject*>(core->GetAttachedProject()) : core->GetProject();
  VolumeLibrary* library = core->GetVolumeLibrary();
  if (!project || !library || !library->HasEntry(project->GetProjectName())) return texture;
  const std::string thumbnail = library->GetEntry(project->GetProjectName()).thumbnail;
  if (thumbnail.empty()) return texture;
  ThumbnailImage image;
  std::string error;
  if (!DecodeThumbnailText(thumbnail, 4, image, error)) {
    Print(LOG_WARNING, "The thumbnail of \"%s\" does not decode (%s); the default is shown",
          project->GetProjectName().c_str(), error.c_str());
    return texture;
  }
  SB::TexturePtr decoded = SB::Texture::Create();
  decoded->Bind(0);
  // Tells GL that rows follow each other without padding. This is state of the GL context, not of
  // the texture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The upload reads four bytes per pixel, which image.pixels must provide. With the sRGB format
  // GL turns red, green and blue into linear values when sampling; alpha is not converted.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, image.width, image.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, image.pixels.data());
  // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps. Without this line
  // the texture would be incomplete and could not be sampled properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  decoded->SetSize(image.width, image.height);
  decoded->Unbind();
  return decoded;
}

// ---- Mask display ----

void DenseVoxelActionMenuState::OnMaskPreview(const GUIAction& e) {
  // Echoes carry -999 exactly: anything at or below it only moves the box.
  if (e.x <= kEcho && m_root) {
    SetChecked(Find("MaskOctreePreviewCheckbox"), e.value);
  } else if (m_project && m_project->GetOctree()) {
    // With the page loaded, an event whose x is 0 gets here and changes the octree, while one with
    // x of -999 stops at the branch above and is not applied a second time.
    m_project->GetOctree()->ToggleMaskPreviewMode(e.value);
  }
  // The rebuild also enables or disables the five boxes that depend on the preview.
  m_dirty = true;
}

// Must be given the state of all three switches, because the word replaces the whole state and
// does not describe a single change. Without a multiplayer client nothing is sent.
void DenseVoxelActionMenuState::PublishMaskWord(bool masked, bool unmasked, bool colours) {
  MultiplayerClient* client = GetCore() ? GetCore()->GetMultiplayerClient() : nullptr;
  if (!client) return;
  // Bit 4 is set in every word. Masked and colours on with unmasked off gives 4 + 8 + 32 = 44.
  client->UpdateShowHideMasks(4 | (masked ? 8 : 0) | (unmasked ? 16 : 0) | (colours ? 32 : 0));
}

// ---- Palettes, closing, saving, tablet, two projects ----

void DenseVoxelActionMenuState::OnPalette(const GUIAction& e) {
  // Makes the list behave like radio buttons. It runs before the test of e.value, so pressing the
  // palette that is already chosen checks its box again instead of leaving none checked.
  if (GUIWidget* list = Find("LUTList"))
    list->ForEachChild([&](GUIWidget* child) {
      if (auto* button = dynamic_cast<Button*>(child))
        button->SetChecked(button->GetArgument() == e.argument);
    });
  // An unchecking event changes neither the project nor the session.
  if (!e.value) return;
  RenderSchemes* schemes = m_project->GetRenderSchemes();
  if (!schemes) return;
  if (!schemes->HasPalette(e.argument)) {
    Print(LOG_WARNING, "There is no palette \"%s\"", e.argument.c_str());
    return;
  }
  SetChecked(Find("TFCheckBox"), false);
  schemes->SetCurrentPalette(e.argument);
  // Takes no palette argument, so it has to follow SetCurrentPalette.
  m_project->SharePalette();
  // A palette chosen while key frames are edited becomes part of the
  // animation.
  AddKeyFrameIfEditing(GetCore());
}

// Stops narration and presentation first, then closes through the session or locally.
void DenseVoxelActionMenuState::OnClose(const GUIAction&) {
  Core* core = GetCore();
  if (!core) return;
  if (NarrationPlayer* narration = core->GetNarrationPlayer())
    if (narration->GetState() == NarrationPlayer::Playing ||
        narration->GetState() == NarrationPlayer::Paused)
      narration->StopPlaying();
  if (PresentationManager* presentations = core->GetPresentationManager())
    if (presentations->GetState() == PresentationManager::Playing)
      presentations->StopPlaying(false);
  MultiplayerClient* client = core->GetMultiplayerClient();
  // Active covers more than Connected: a client that is active but not Connected sends these
  // messages and then goes on to the local close below.
  if (client && client->IsActiveState()) {
    client->UpdateOpenedProject("\n");
    client->UpdateAttachedProject("\n");
    // The render values go the project's one way to the session.
    for (VoxelProject* project : {core->GetCurrentProject(), core->GetAttachedProject()})
      if (project) project->ShareClosedProject();
    // In a live session the shared state closes the project everywhere.
    if (client->GetState() == MultiplayerClient::Connected) return;
  }
  if (m_project) m_project->SetPlayState(false, true);
  // Copied to a local because the first pop may remove this page; reading m_owner for the second
  // pop would then touch a destroyed object.
  MenuStateMachine* owner = m_owner;
  owner->PopState();
  owner->PopState();
}

// The save runs later, when the prompt is confirmed. The lambda holds the project that was shown
// when the button was pressed, so the settings go to that one even if m_project changes in the
// meantime.
void DenseVoxelActionMenuState::OnSave(const GUIAction&) {
  VoxelProject* project = m_project;
  MenuStateMachine* owner = m_owner;
  GUIWidget* icon = Find("Save icon");
  owner->ShowPrompt(
      "This will save changes to visualization settings, but will not alter<n>the original data.",
      "Save visualization settings?", "Cancel", "Save", "", [] {},
      [project, owner, icon] {
        project->SaveSettings();
        SetColorVariable(icon, "OffWhite");
        owner->ShowPrompt("Settings saved", 1.0f);
      },
      {});
}

void DenseVoxelActionMenuState::OnShowTablet(const GUIAction& e) {
  Core* core = GetCore();
  Tablet* tablet = core ? core->GetTablet() : nullptr;
  if (tablet) {
    tablet->SetIsVisible(e.value);
    if (e.value) {
      // Histogram and colocalisation are computed when the tablet is shown, not when it is hidden.
      if (VoxelProject* current = core->GetCurrentProject()) {
        current->CreateHistogram();
        current->CalculateColoc();
      }
      if (SB::Camera* camera = core->GetCamera()) {
        glm::mat4 m = camera->GetCameraToWorldMatrix();
        // Each glm call multiplies on the right, so the offset is along the camera's own axes:
        // 0.05 left, 0.4 down and 0.75 ahead, as a GL camera looks along -z. The tablet is then
        // turned by 180, 200 and 72 degrees about its z, y and x axes. Changing the order of the
        // calls would change the pose.
        m = glm::translate(m, glm::vec3(-0.05f, -0.4f, -0.75f));
        m = glm::rotate(m, 3.1415927f, glm::vec3(0, 0, 1));
        m = glm::rotate(m, 3.4906588f, glm::vec3(0, 1, 0));
        m = glm::rotate(m, 1.2566371f, glm::vec3(1, 0, 0));
        tablet->SetTransform(m);
      }
    }
  }
  m_dirty = true;
}

// Makes one of two loaded projects the current one; with only one loaded it does nothing. The flag
// is taken from the other project before the chosen one gets it, so the two are never both
// current.
void DenseVoxelActionMenuState::OnProjectSettings(bool second, const GUIAction& e) {
  Core* core = GetCore();
  VoxelProject* first = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
  if (!first || !attached) return;
  if (!second) {
    // Runs only when the first project is chosen, and then for both projects.
    first->DilateMasks(false);
    attached->DilateMasks(false);
  }
  VoxelProject* chosen = second ? attached : first;
  VoxelProject* other = second ? first : attached;
  attached->SetIsBound(false);
  other->SetIsCurrent(false);
  other->SetMoveMeshOnly(false);
  chosen->SetIsCurrent(true);
  chosen->CreateHistogram();
  chosen->CalculateColoc();
  chosen->FadeBoundingBox();
  other->StopFadingBoundingBox();
  m_owner->ReloadProjectDependentMenus(first->GetChannelCount());
  SetColorVariable(Find(second ? "SecondThumbnailBackground" : "ThumbnailBackground"), "Accent");
  SetColorVariable(Find(second ? "ThumbnailBackground" : "SecondThumbnailBackground"), "Line");
  // This page listens to the wrist view too, so the event also reaches its own OnWristSelection,
  // which fetches the new m_project and resets the slider ranges.
  GUIAction selection;
  selection.action = "wrist_selection_action";
  selection.argument = e.argument;
  selection.active = true;
  if (SB::EventManager* events = GetEventManager())
    events->GetChannel<GUIAction>().Dispatch(selection, kWristViewMask);
}

void DenseVoxelActionMenuState::OnWristSelection(const GUIAction&) {
  m_project = GetCurrentProject();
  if (m_project) {
    // The new project may have another number of frames, and the old range could then offer frames
    // it does not have.
    const float last = static_cast<float>(std::max(0, m_project->GetFrameCount() - 1));
    if (m_frameSlider) m_frameSlider->SetRange(0.0f, last);
    if (m_altFrameSlider) m_altFrameSlider->SetRange(0.0f, last);
  }
  m_dirty = true;
}

// ---- Channel switches ----

void DenseVoxelActionMenuState::OnChannelCheckBox(const GUIAction& e) {
  int c = 0;
  // Channels are numbered from 0 here. Text that is not a number from 0 to 3 is rejected before it
  // can be used as an index.
  if (!ParseMenuInt(e.argument, 0, 3, c)) {
    Print(LOG_WARNING,
          "checkbox_channel_select: \"%s\" is not a channel from 0 to 3; nothing changes",
          e.argument.c_str());
    return;
  }
  VoxelProject* current = GetCore()->GetCurrentProject();
  RenderSchemes* schemes = current ? current->GetRenderSchemes() : nullptr;
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render) return;
  // The echo mark is in y here, not in x as in OnMaskPreview. An echo updates the check box and
  // the slider, but neither switches the render again nor sends a toggle.
  const bool echo = e.y <= kEcho;
  if (!echo) SwitchRenderChannel(GetCore(), c, e.value);
  // Widget names count from 1: argument "2" belongs to Channel3CheckBox.
  SetChecked(Find(("Channel" + std::to_string(c + 1) + "CheckBox").c_str()), e.value);
  SB::EventManager* events = GetEventManager();
  if (!events) return;
  GUIAction slider;
  slider.action = "wrist_slider_action";
  slider.argument = e.argument;
  // Switching on brings back the stored slider value and switching off sends -19. The event also
  // returns to this page, where OnWristSlider writes x into the render's brightness.
  slider.x = e.value ? render->GetSliderValues()[c] : -19.0f;
  events->GetChannel<GUIAction>().Dispatch(slider, kWristViewMask);
  if (echo) return;
  GUIAction toggle;
  toggle.action = "ToggleChn";
  toggle.argument = e.argument;
  toggle.value = e.value;
  // Marked as an echo because SwitchRenderChannel has already made the change.
  toggle.x = kEcho;
  events->GetChannel<GUIAction>().Dispatch(toggle, kWristViewMask);
}

void DenseVoxelActionMenuState::OnWristSlider(const GUIAction& e) {
  int i = 0;
  if (!ParseMenuInt(e.argument, 0, 3, i)) {
    Print(LOG_WARNING, "wrist_slider_action: \"%s\" is not a channel from 0 to 3; nothing changes",
          e.argument.c_str());
    return;
  }
  RenderSchemes* schemes = m_project->GetRenderSchemes();
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render) return;
  bool changed = false;
  // Channels 0 to 2 are the components of one three-part uniform, so argument "1" writes value[1];
  // channel 3 has a float of its own. The names are compared exactly, including the two spaces in
  // "Brightness  Ch. 4".
  if (i == 3) {
    for (auto& s : render->GetFloatVect())
      if (s.name == "Brightness  Ch. 4" && s.value != e.x) {
        s.value = e.x;
        changed = true;
      }
  } else {
    for (auto& s : render->GetVect3())
      if (s.name == "Brightness" && s.value[i] != e.x) {
        s.value[i] = e.x;
        changed = true;
      }
  }
  // The channel switch that sent this has already told the session; a
  // value that changes nothing is not sent again.
  if (changed) m_project->ShareShaderUniforms();
  m_dirty = true;
}

// ---- Time series ----

void DenseVoxelActionMenuState::SetFrameLabel(int frame, bool moveSlider) {
  if (m_frameLabel) SetText(m_frameLabel, PrintedInt("<b>Frame:</b> %d ", frame));
  // Handlers of the slider's own events pass false, so that the slider is not moved by the event
  // it has just sent.
  if (moveSlider && m_frameSlider) m_frameSlider->SetValue(static_cast<float>(frame));
}

void DenseVoxelActionMenuState::SetAltFrameLabel(int frame, bool moveSlider) {
  if (m_altFrameLabel) SetText(m_altFrameLabel, PrintedInt("<b>Alt.:</b> %d ", frame));
  if (moveSlider && m_altFrameSlider) m_altFrameSlider->SetValue(static_cast<float>(frame));
}

void DenseVoxelActionMenuState::UpdateMovieControls() {
  if (!m_project || !m_root) return;
  SetFrameLabel(m_project->GetCurrentFrameId(), true);
  SetAltFrameLabel(m_project->GetAltFrameId(), true);
  SetChecked(Find("PlayPauseCheckBox"), m_project->GetPlayState());
  // The box is checked when the project does not loop.
  SetChecked(Find("LoopCheckBox"), !m_project->IsLooping());
  SetText(Find("FrameHzLabel"), Printed("%.1f <b>Hz</b>", m_project->GetFrameHzValue()));
  if (auto* hz = dynamic_cast<Slider*>(Find("FrameHzSlider"))) {
    if (hz->IsDragging())
      m_project->SetAreMovieControlsDirty(true);  // tried again when it is let go
    else
      hz->SetValue(static_cast<float>(m_project->GetFrameHzIndex()));
  }
}

// Called before playback starts and before another frame is loaded, while the frame to which the
// pending mask blocks belong is still the current one. The argument tells whether the frame is
// about to change.
void DenseVoxelActionMenuState::SettleMaskBlocks(bool changed) {
  if (OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr) {
    octree->ClearOutdatedMaskRasters();
    octree->SaveUpdatedMaskBlocks(changed);
  }
}

void DenseVoxelActionMenuState::OnPlayMovie(const GUIAction&) {
  const bool playing = m_project->GetPlayState();
  // Needed only on starting, since playing moves on to other frames; pausing stays on the current
  // one.
  if (!playing) SettleMaskBlocks(true);
  m_project->SetPlayState(!playing, true);
  m_dirty = true;
}

void DenseVoxelActionMenuState::OnStepFrame(bool next) {
  SettleMaskBlocks(true);
  if (next)
    m_project->LoadNextFrame();
  else
    m_project->LoadPreviousFrame();
  m_dirty = true;
}

void DenseVoxelActionMenuState::OnUseAltFrame(const GUIAction&) {
  if (!m_frameSlider || !m_altFrameSlider) return;
  // Both values are read before anything changes, because UpdateMovieControls moves the sliders.
  // With frame 3 and alternative 7, the alternative becomes 3 and frame 7 is loaded.
  const float a = m_frameSlider->GetValue(), b = m_altFrameSlider->GetValue();
  SettleMaskBlocks(static_cast<int>(a) != static_cast<int>(b));
  m_project->SetAltFrameId(static_cast<int>(a));
  m_project->LoadFrame(static_cast<int>(b), true);
  m_project->UpdateKeyFrameTime();
  UpdateMovieControls();
}

void DenseVoxelActionMenuState::OnFrameHz(const GUIAction& e) {
  const int size = m_project->GetFrameHzIndexEnd();
  // Also prevents a division by zero in the remainder below.
  if (size <= 0) return;
  // Truncated, not rounded: 8.7 is index 8.
  const int index = ((static_cast<int>(e.x) % size) + size) % size;
  // A drag can send many events within one step; only a new index is passed on to the project.
  if (index == m_project->GetFrameHzIndex()) return;
  m_project->SetFrameHzIndex(index, true);
  UpdateMovieControls();
}

void DenseVoxelActionMenuState::OnFrameSlider(const GUIAction& e) {
  const int frame = static_cast<int>(e.x);
  // While the slider is dragged only the label follows; the frame is loaded on release. Positions
  // are truncated, so 7.9 means frame 7.
  if (!e.active) {
    // Must come before LoadFrame, as it compares the wanted frame with the one still loaded.
    SettleMaskBlocks(frame != m_project->GetCurrentFrameId());
    m_project->LoadFrame(frame, true);
    m_project->UpdateKeyFrameTime();
    UpdateMovieControls();
  }
  SetFrameLabel(frame, false);
  // Until release this keeps Update from putting the slider back to the project's frame.
  m_frameSliderDragging = e.active;
}

void DenseVoxelActionMenuState::OnAltFrameSlider(const GUIAction& e) {
  // Applied at every event, even during a drag, because no frame is loaded from here.
  m_project->SetAltFrameId(static_cast<int>(e.x));
  SetAltFrameLabel(static_cast<int>(e.x), false);
}
