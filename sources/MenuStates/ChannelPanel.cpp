// The channel and render panel of the volume action menu: the slider rows
// built from the current render, the channel block with its buttons, the
// palette list, the render-mode check boxes, the preset buttons and the
// focus display of a dragged slider.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/Core.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuValueFormat.h"
#include "MenuStates/MenuWidgets.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

using FloatSetting = RenderSchemes::Render::Slider<float>;
using PairSetting = RenderSchemes::Render::Slider<glm::vec2>;

// A null widget, or one that is not a Label, is passed over, so callers can hand in the result of
// a FindChild unchecked. A negative style leaves the font style as it is, which the button
// captions rely on by passing -1.
void SetLabel(GUIWidget* widget, const std::string& text, int style) {
  if (auto* label = dynamic_cast<Label*>(widget)) {
    label->SetText(text);
    if (style >= 0) label->SetFontStyle(style);
    label->MarkLayoutDirty();
  }
}

// The scale multiplies red, green and blue but not alpha, so a factor such as 1.25 brightens a
// widget without changing how opaque it is. A null widget is ignored.
void Colour(GUIWidget* widget, const char* name, float scale = 1.0f) {
  if (!widget) return;
  glm::vec4 c = GUILoader::GetInstance().GetColorVariable(name);
  widget->GetRenderProxy().SetColor(glm::vec4(glm::vec3(c) * scale, c.a));
}

void Check(GUIWidget* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(widget)) button->SetChecked(checked);
}

// The render must not be null. Either the COLORMAP option is on, or the render is the one named
// "ColorMap" with ZMAP off. The palette panel and the focus display share this test, so both agree
// on when the panel may be seen.
bool UsesColourMap(RenderSchemes::Render* render) {
  return render->IsOptionEnabled("COLORMAP") ||
         (render->GetName() == "ColorMap" && !render->IsOptionEnabled("ZMAP"));
}

int MediumStyle() { return TextEngine::GetInstance().GetFontStyleIndex("Medium"); }

// The name must match exactly, spaces included. Null means that the render has no such setting,
// and callers use that to tell which settings a scheme offers.
const FloatSetting* FindFloat(const RenderSchemes::Render& render, const std::string& name) {
  for (const FloatSetting& s : render.GetFloatVect())
    if (s.name == name) return &s;
  return nullptr;
}
const RenderSchemes::Render::Slider<glm::vec3>* FindVec3(const RenderSchemes::Render& render,
                                                         const std::string& name) {
  for (const auto& s : render.GetVect3())
    if (s.name == name) return &s;
  return nullptr;
}
const RenderSchemes::Render::Slider<glm::vec4>* FindVec4(const RenderSchemes::Render& render,
                                                         const std::string& name) {
  for (const auto& s : render.GetVect4())
    if (s.name == name) return &s;
  return nullptr;
}

// A two-value setting made of component c of the "RGBA <name> Low" and
// "RGBA <name> High" settings.
bool ChannelPair(const RenderSchemes::Render& render, const std::string& name, int c,
                 PairSetting& out) {
  // Component x of the result belongs to the low handle and y to the high one: "Threshold" with c
  // = 2 reads element 2 of "RGBA Threshold Low" and of "RGBA Threshold High". Both lookups come
  // before the first write, so on failure the caller's pair keeps what it held. Name and status
  // are not filled in, and c must lie in 0 to 3.
  const auto* low = FindVec4(render, "RGBA " + name + " Low");
  const auto* high = FindVec4(render, "RGBA " + name + " High");
  if (!low || !high) return false;
  out.value = glm::vec2(low->value[c], high->value[c]);
  out.min = glm::vec2(low->min[c], high->min[c]);
  out.max = glm::vec2(low->max[c], high->max[c]);
  // Scale and unit come from the low setting alone. A caller that needs those of the high setting
  // has to look it up itself, as the channel rows do for their labels.
  out.logScale = low->logScale;
  out.unit = low->unit;
  return true;
}

}  // namespace

// The result is the largest grey level of integer data, 255 for type 0 and 65535 for type 1. Zero
// means that there is no such count, either because the type is another one or because no project
// is set, and callers then have to take a separate path.
int DenseVoxelActionMenuState::IntegerSteps() const {
  if (!m_project) return 0;
  const int type = static_cast<int>(m_project->GetProjectFile().GetDataType());
  return type == 0 ? 255 : type == 1 ? 65535 : 0;
}

// With integer data the fraction is shown as a grey level: 0.5 with 255 steps gives 127.5, which
// lround takes away from zero to 128. Without steps the fraction itself is printed.
std::string DenseVoxelActionMenuState::ValueText(float normalised) const {
  const int steps = IntegerSteps();
  if (steps == 0) return FloatToMenuText(normalised);
  return IntToMenuText(static_cast<int>(std::lround(normalised * static_cast<float>(steps))));
}

// The caller owns the returned row until it is added to a parent. Without a template the row is a
// bare widget, and each later step tolerates the missing children. The setting's name is the key
// that ties things together: it becomes the slider's name, its action argument and the key of its
// value label.
GUIWidget* DenseVoxelActionMenuState::BuildSliderRow(const FloatSetting& setting, float top) {
  GUIWidget* row = m_sliderTemplate ? m_sliderTemplate->Clone() : new GUIWidget();
  auto* slider = dynamic_cast<Slider*>(row->FindChild("ScrubbingSlider"));
  if (slider) slider->SetRange(setting.min, setting.max);
  row->ClearAnchors();
  row->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
  row->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, top);
  row->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::REL, 100.0f);
  row->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.1f);
  if (slider) {
    slider->SetAction("slider_action");
    slider->SetArgument(setting.name);
    // From here on the slider is found under the setting's name and no longer as
    // "ScrubbingSlider". BuildQualitySliderRow, BuildChannelPanel and RefreshBrightnessRow look it
    // up that way.
    slider->SetName(setting.name);
  }
  if (auto* edit = dynamic_cast<Button*>(row->FindChild("edit_slider_value_button")))
    edit->SetArgument(setting.name);
  SetLabel(row->FindChild("Title"), setting.name, MediumStyle());
  GUIWidget* value = row->FindChild("SliderValue");
  // The map keeps a plain pointer into the row, so the entry is good only while that row lives. A
  // later row of the same name replaces it. The pointer may be null when the template has no such
  // label, which SetLabel accepts.
  m_valueLabels[setting.name] = value;
  SetLabel(value, FormatMenuFloat(setting), 3);
  if (slider) slider->SetValue(setting.value);
  return row;
}

// The slider runs backwards: it shows max + min - value, so with a range of 1 to 5 a stored 2
// appears as 4. Mirroring twice gives the stored value back, which is why the slider also gets its
// own inverted action in place of the plain one.
GUIWidget* DenseVoxelActionMenuState::BuildQualitySliderRow(const FloatSetting& setting,
                                                            float top) {
  // "Quality" warns in red: its template is the danger one.
  GUIWidget* templ = m_sliderTemplate;
  GUIWidget* danger = nullptr;
  if (setting.name == "Quality") {
    danger = GUILoader::GetInstance().LoadDOC("DangerSliderTemplate.xml");
    if (danger) templ = danger;
  }
  // BuildSliderRow clones whatever m_sliderTemplate points to, so the member is swapped for the
  // length of that call. It has to be put back before the danger template is deleted, or it would
  // point at freed memory. The row is a clone and outlives its template.
  GUIWidget* saved = m_sliderTemplate;
  m_sliderTemplate = templ;
  GUIWidget* row = BuildSliderRow(setting, top);
  m_sliderTemplate = saved;
  delete danger;
  const float inverted = setting.max + setting.min - setting.value;
  // BuildSliderRow has already set the plain action and the unmirrored value, so both are replaced
  // here, as is the label text below. Doing this before the row is built would have no effect.
  if (auto* slider = dynamic_cast<Slider*>(row->FindChild(setting.name))) {
    slider->SetAction("slider_action_inverted");
    slider->SetValue(inverted);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ", static_cast<double>(inverted));
  SetLabel(m_valueLabels[setting.name], text, 3);
  return row;
}

// Both handles share one track, which spans min.x to max.x of the setting. The two value labels
// are stored under the name plus "Min" and "Max", for example "WindowMin" and "WindowMax", and the
// refresh methods use the same keys.
GUIWidget* DenseVoxelActionMenuState::BuildDoubleSliderRow(const PairSetting& setting, float top) {
  GUIWidget* row = m_doubleSliderTemplate ? m_doubleSliderTemplate->Clone() : new GUIWidget();
  auto* slider = dynamic_cast<DoubleSlider*>(row->FindChild("DoubleScrubbingSlider"));
  if (slider) slider->SetRange(setting.min.x, setting.max.x);
  row->ClearAnchors();
  row->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, top);
  row->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::REL, 100.0f);
  row->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
  row->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.1f);
  // These two rows have an automatic button, and each shows just its own. The slider's left offset
  // depends on the channel count: 250 points for a single channel, 0 when there are several.
  const bool window = setting.name == "Window", threshold = setting.name == "Threshold";
  if (window || threshold) {
    const bool multi = m_project && m_project->GetChannelCount() > 1;
    if (slider) slider->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, multi ? 0.0f : 250.0f);
    if (GUIWidget* title = row->FindChild("Title"))
      title->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, -205.0f);
  }
  ShowWidget(row->FindChild("AutoWindowButton"), window);
  ShowWidget(row->FindChild("AutoThresholdButton"), threshold);
  if (slider) {
    slider->SetAction("double_slider_action");
    slider->SetArgument(setting.name);
    slider->SetName(setting.name);
  }
  SetLabel(row->FindChild("Title"), setting.name, MediumStyle());
  GUIWidget* low = row->FindChild("SliderValueMin");
  GUIWidget* high = row->FindChild("SliderValueMax");
  m_valueLabels[setting.name + "Min"] = low;
  m_valueLabels[setting.name + "Max"] = high;
  // The handle values are on the slider's own scale, so they are converted for display first.
  // ValueText then expects a fraction of the data range and turns it into a grey level where the
  // data type has one.
  const float lowShown = MenuDisplayValue(setting.value.x, setting.min.x, setting.max.x,
                                          setting.logScale, setting.unit);
  const float highShown = MenuDisplayValue(setting.value.y, setting.min.y, setting.max.y,
                                           setting.logScale, setting.unit);
  SetLabel(low, ValueText(lowShown), MediumStyle());
  SetLabel(high, ValueText(highShown), MediumStyle());
  if (slider) {
    SetDoubleSliderSteps(slider, setting);
    // The stored pair may reach past its limits, so the lower handle is raised to its minimum and
    // the upper one cut to its maximum. The labels above were made from the values before this
    // cut.
    slider->SetMinValue(std::max(setting.value.x, setting.min.x));
    slider->SetMaxValue(std::min(setting.value.y, setting.max.y));
  }
  // The histogram stays hidden in a resting row; SetSliderFocus shows it while this row has the
  // focus.
  ShowWidget(row->FindChild("SliderHistogram"), false);
  // The sign in front of the name tells the edit action which end is meant: "-Window" for the
  // lower value, "+Window" for the upper.
  if (auto* edit = dynamic_cast<Button*>(row->FindChild("edit_lower_value_button")))
    edit->SetArgument("-" + setting.name);
  if (auto* edit = dynamic_cast<Button*>(row->FindChild("edit_upper_value_button")))
    edit->SetArgument("+" + setting.name);
  return row;
}

void DenseVoxelActionMenuState::SetDoubleSliderSteps(DoubleSlider* slider,
                                                     const PairSetting& setting) {
  if (!slider) return;
  // Zero steps lead to the formula with the type number. Without a project, type 1 stands in,
  // which gives 2^16 - 1 = 65535 levels.
  const int steps = IntegerSteps();
  const int type = m_project ? static_cast<int>(m_project->GetProjectFile().GetDataType()) : 1;
  // One grey level of the data, as a fraction of its range.
  const double g = steps ? 1.0 / steps : 1.0 / (std::ldexp(1.0, 8 * (type + 1)) - 1.0);
  // The slider is logarithmic in the normalised value v: x = ln(f v + e)
  // over the handle's range [a, b], e = e^a, f = e^b - e^a.
  const auto distances = [g](double x, double a, double b, double& up, double& down) {
    // One grey level covers a different slider distance at each position. With a = 0 and b = ln
    // 256, e is 1 and f is 255; for g = 1/255 the step up from the bottom is ln(2/1), about 0.693,
    // while the step down from the top is ln(256/255), about 0.004. A single fixed step would
    // therefore skip levels at one end and crawl at the other.
    const double e = std::exp(a), f = std::exp(b) - std::exp(a);
    // An empty or reversed range has no levels to step through. Returning zero steps here also
    // keeps the division by f below from dividing by zero.
    if (f <= 0.0) {
      up = down = 0.0;
      return;
    }
    const double v = (std::exp(x) - e) / f;
    const double here = f * v + e;
    up = std::fabs(std::log((f * (v + g) + e) / here));
    // Close to the lower end, v - g can fall so far under zero that the logarithm has no real
    // value. The step then becomes the remaining distance to a, so it lands on the end of the
    // range.
    const double below = f * (v - g) + e;
    down = below > 0.0 ? std::fabs(std::log(below / here)) : std::fabs(x - a);
  };
  double lowUp, lowDown, highUp, highDown;
  // Steps up and down differ even at one position, and each handle is measured against its own
  // limits, so four distances are needed.
  distances(setting.value.x, setting.min.x, setting.max.x, lowUp, lowDown);
  distances(setting.value.y, setting.min.y, setting.max.y, highUp, highDown);
  slider->SetSteps(static_cast<float>(lowUp), static_cast<float>(lowDown),
                   static_cast<float>(highUp), static_cast<float>(highDown));
}

// The order of the anchor's children matters: child 0 is the global button and child k belongs to
// channel k. m_project is used without a check, so callers must make sure that it is set.
void DenseVoxelActionMenuState::RefreshChannelCheckBoxes(GUIWidget* anchor,
                                                         RenderSchemes::Render* render) {
  if (!anchor || !render) return;
  const int n = m_project->GetChannelCount();
  const auto* brightness = FindVec3(*render, "Brightness");
  // Brightness is a three-part setting, so channel 4 has a separate float of its own. The two
  // spaces in its name are part of the key, and the lookup fails without them.
  const FloatSetting* fourth = FindFloat(*render, "Brightness  Ch. 4");
  const auto& children = anchor->GetChildren();
  for (size_t i = 0; i < children.size(); ++i) {
    GUIWidget* button = children[i];
    const int k = static_cast<int>(i);
    GUIWidget* box = button->FindChild("Channel" + std::to_string(k) + "CheckBox");
    // Buttons past the channel count are greyed, hidden and unchecked: with two channels that is
    // children 3 and 4. Child 0 passes, but no branch below touches its check box.
    if (k > n) {
      Colour(button, "InactiveGray");
      Colour(button->FindChild(button->GetName() + "Stripe"), "InactiveGray");
      ShowWidget(button, false);
      Check(box, false);
      continue;
    }
    // A channel at its minimum brightness counts as switched off.
    if (k >= 1 && k <= 3 && brightness)
      Check(box, brightness->value[k - 1] != brightness->min[k - 1]);
    else if (k == 4 && fourth)
      Check(box, fourth->value != fourth->min);
  }
}

// The caller receives a new root that it owns, and an empty one if there is no render or project,
// never null. With one channel the enabled settings become plain rows. With two or more, only
// Quality and Opacity stay at the top, and the per-channel settings move into a block below them
// that depends on the selected channel.
GUIWidget* DenseVoxelActionMenuState::BuildChannelPanel(RenderSchemes::Render* render) {
  auto* root = new GUIWidget();
  root->SetName("RootAutoGeneratedSliders");
  root->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::TOP, AnchorTerm::PT, 20.0f);
  root->AddAnchor(AnchorTerm::RIGHT, AnchorTerm::ABS, 0.0f);
  root->AddAnchor(AnchorTerm::BOTTOM, AnchorTerm::ABS, 0.0f);
  if (!render || !m_project) return root;
  const auto isGlobal = [](const std::string& name) {
    return name == "Quality" || name == "Opacity";
  };
  const int channels = m_project->GetChannelCount();
  const bool multi = channels >= 2;
  std::vector<glm::vec4> bins;
  bool allZero = true;
  ReadHistogram(bins, allZero);
  // Records whether the histogram held nothing when these rows were filled. The bins are handed to
  // the rows once here, so counts that arrive later need another pass.
  m_pollHistogram = allZero;
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
  glm::mat4 accentMatrix(0.0f);
  // Only the first column is filled, so the accent colour is tied to the first histogram component
  // alone. The power of 2.2 is the usual approximation for turning a display colour into linear
  // light, and the result is doubled: 0.5 becomes about 0.218 and then 0.435.
  accentMatrix[0] = 2.0f * glm::vec4(std::pow(accent.r, 2.2f), std::pow(accent.g, 2.2f),
                                     std::pow(accent.b, 2.2f), std::pow(accent.a, 2.2f));
  RenderSchemes* schemes = m_project->GetRenderSchemes();
  const auto histogramOf = [&](GUIWidget* row, const glm::mat4& matrix) {
    auto* histogram = dynamic_cast<Histogram*>(row->FindChild("SliderHistogram"));
    // Returning the null variable instead of nullptr keeps both return statements of the lambda at
    // the same type, which its deduced return type requires.
    if (!histogram) return histogram;
    histogram->SetValues(bins);
    histogram->SetColorMatrix(matrix);
    ShowWidget(histogram, false);
    return histogram;
  };
  // Global rows.
  float top = 0.04f;
  for (const FloatSetting& setting : render->GetFloatVect()) {
    // A row is 0.1 high and the next starts 0.12 further down, leaving a gap of 0.02. Skipped
    // settings do not advance top, so three rows sit at 0.04, 0.16 and 0.28, and whatever follows
    // begins at 0.40.
    if (!setting.status || (multi && !isGlobal(setting.name))) continue;
    GUIWidget* row = setting.name == "Quality" ? BuildQualitySliderRow(setting, top)
                                               : BuildSliderRow(setting, top);
    if (isGlobal(setting.name))
      delete row->RemoveChildByName("SliderHistogram");
    else
      histogramOf(row, accentMatrix);
    root->AddChild(row);
    top += 0.12f;
  }
  for (const PairSetting& setting : render->GetVect2()) {
    if (!setting.status || (multi && !isGlobal(setting.name))) continue;
    GUIWidget* row = BuildDoubleSliderRow(setting, top);
    if (Histogram* histogram = histogramOf(row, accentMatrix))
      if (!histogram->GetUseRenderSchemes()) histogram->SetUseRenderSchemes(schemes != nullptr);
    root->AddChild(row);
    top += 0.12f;
  }
  if (multi && m_channelControlsTemplate) {
    const int state = m_project->GetChannelControlState();
    // State 0 is the global view and 1 to 4 select a channel, so c is -1 in the global view. Each
    // use of c as an index must stay behind a check of state.
    const int c = state - 1;
    const auto inChannelNames = [](const std::string& name) {
      return name == "Brightness" || name == "Contrast" || name == "Window" || name == "Threshold";
    };
    GUIWidget* block = m_channelControlsTemplate->Clone();
    block->SetName("ChannelControls");
    if (GUIWidget* anchor = block->FindChild("ChannelControlAnchor"))
      anchor->SetAnchor(AnchorTerm::TOP, AnchorTerm::ABS, top);
    GUIWidget* sliders = block->FindChild("ChannelSliders");
    RefreshChannelCheckBoxes(block->FindChild("ChannelButtonsAnchor"), render);
    glm::mat4 matrix = m_project->GetColorMatrix();
    glm::vec4 selector(0.0f);
    // A glm matrix is indexed by column, and column c carries the colour of channel c. Clearing
    // the others leaves one channel in the histogram: state 2 keeps column 1 and makes the
    // selector (0, 1, 0, 0). In the global view the whole matrix is kept.
    if (state >= 1 && state <= 4) {
      const glm::vec4 column = matrix[c];
      matrix = glm::mat4(0.0f);
      matrix[c] = column;
      selector[c] = 1.0f;
    }
    const auto perChannelHistogram = [&](GUIWidget* row) {
      Histogram* histogram = histogramOf(row, matrix);
      if (histogram && state >= 1 && state <= 4) histogram->SetChannelSwitch(selector);
      return histogram;
    };
    float rowTop = 0.21f;
    for (const FloatSetting& setting : render->GetFloatVect()) {
      if (!inChannelNames(setting.name)) continue;
      // The row is built from a copy, so the render's own setting is not altered. Only value and
      // limits are replaced by those of the selected channel; the name stays "Brightness" or
      // "Contrast", which keeps the labels, actions and lookups the same in each state.
      FloatSetting shown = setting;
      std::string label;
      if (state >= 1 && state <= 4 && setting.name == "Contrast") {
        if (const auto* contrast = FindVec4(*render, "Contrast")) {
          shown.value = contrast->value[c];
          shown.min = contrast->min[c];
          shown.max = contrast->max[c];
          label = FormatMenuVec4Component(*contrast, c);
        }
      } else if (state >= 1 && state <= 3 && setting.name == "Brightness") {
        if (const auto* brightness = FindVec3(*render, "Brightness")) {
          shown.value = brightness->value[c];
          shown.min = brightness->min[c];
          shown.max = brightness->max[c];
          label = FormatMenuVec3Component(*brightness, c);
        }
      } else if (state == 4 && setting.name == "Brightness") {
        if (const FloatSetting* fourth = FindFloat(*render, "Brightness  Ch. 4")) {
          shown.value = fourth->value;
          shown.min = fourth->min;
          shown.max = fourth->max;
          label = FormatMenuFloat(*fourth);
        }
      }
      GUIWidget* row = BuildSliderRow(shown, rowTop);
      // BuildSliderRow has already written a text using the format of the plain setting. It is
      // replaced by the one made from the channel's setting; an empty label means that no such
      // setting was found or the view is global, and the first text stands.
      if (!label.empty()) SetLabel(m_valueLabels[setting.name], label, 3);
      // For channel 4 the same label is registered under both names, so an update that arrives
      // under the float's own name finds it too.
      if (state == 4 && setting.name == "Brightness")
        m_valueLabels["Brightness  Ch. 4"] = m_valueLabels[setting.name];
      perChannelHistogram(row);
      if (auto* slider = row->FindChild(setting.name))
        slider->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, 0.0f);
      if (sliders)
        sliders->AddChild(row);
      else
        block->AddChild(row);
      rowTop += 0.12f;
    }
    for (const PairSetting& setting : render->GetVect2()) {
      if (!setting.status || !inChannelNames(setting.name)) continue;
      PairSetting shown = setting;
      // The check of state comes first, so ChannelPair is never given an index of -1. If it
      // returns false, shown is still the untouched copy of the global setting and the row
      // displays that.
      const bool perChannel =
          state >= 1 && state <= 4 && ChannelPair(*render, setting.name, c, shown);
      shown.name = setting.name;
      GUIWidget* row = BuildDoubleSliderRow(shown, rowTop);
      if (perChannel) {
        // perChannel is true only if both settings were found, so these lookups cannot come back
        // null. The labels are written again because ChannelPair took scale and unit from the low
        // setting, whereas here the high value uses its own.
        const auto* low = FindVec4(*render, "RGBA " + setting.name + " Low");
        const auto* high = FindVec4(*render, "RGBA " + setting.name + " High");
        const float lo =
            MenuDisplayValue(low->value[c], low->min[c], low->max[c], low->logScale, low->unit);
        const float hi = MenuDisplayValue(high->value[c], high->min[c], high->max[c],
                                          high->logScale, high->unit);
        SetLabel(m_valueLabels[setting.name + "Min"], ValueText(lo), 3);
        SetLabel(m_valueLabels[setting.name + "Max"], ValueText(hi), 3);
      }
      if (Histogram* histogram = perChannelHistogram(row))
        if (!histogram->GetUseRenderSchemes()) histogram->SetUseRenderSchemes(schemes != nullptr);
      if (sliders)
        sliders->AddChild(row);
      else
        block->AddChild(row);
      rowTop += 0.12f;
    }
    root->AddChild(block);
    // The channel buttons of the page.
    static const char* const labels[] = {"Global", "Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
    if (GUIWidget* anchor = block->FindChild("ChannelButtonsAnchor")) {
      const auto& buttons = anchor->GetChildren();
      // The limits keep the loop inside the children, the channels in use and the five captions.
      // With two channels it handles Global, Ch. 1 and Ch. 2, and the buttons hidden by
      // RefreshChannelCheckBoxes stay grey.
      for (size_t i = 0; i < buttons.size() && static_cast<int>(i) <= channels && i < 5; ++i) {
        GUIWidget* button = buttons[i];
        const bool selected = static_cast<int>(i) == state;
        Colour(button, selected ? "Button" : "DarkBackground");
        SetLabel(button->FindChild("ChannelLabel"),
                 selected ? std::string("<b>") + labels[i] + "</b>" : std::string(labels[i]), -1);
        if (button->GetName() != "GlobalButton")
          if (GUIWidget* stripe = button->FindChild(button->GetName() + "Stripe")) {
            // Button i stands for channel i - 1, since child 0 is the global button.
            const glm::vec3 rgb = m_project->GetColorForChannel(static_cast<int>(i) - 1);
            stripe->GetRenderProxy().SetColor(glm::vec4(rgb, 1.0f));
          }
      }
    }
  }
  // The new widgets join the event manager only while the menu exists and is visible. Otherwise
  // the root is returned without listeners.
  if (m_root && !m_hidden && GetEventManager()) root->RegisterListeners(GetEventManager(), 1);
  return root;
}

// The set of boxes comes from the first render of the scheme, whichever render is current; the
// render passed in merely decides which boxes are disabled. Boxes are appended to the panel and
// none are removed, so the panel should not still hold those of an earlier call.
void DenseVoxelActionMenuState::BuildRenderModeChecks(RenderSchemes::Render* render) {
  GUIWidget* panel = Find("CheckBoxPanel");
  RenderSchemes* schemes = m_project->GetRenderSchemes();
  RenderSchemes::Render* first = schemes ? schemes->GetRender(0) : nullptr;
  if (!panel || !m_checkBoxTemplate || !first) return;
  std::vector<RenderSchemes::Render::Option> entries = first->GetOptions();
  // The swap below reaches back three places from the end. With fewer entries the unsigned
  // subtraction would wrap round to a huge index.
  if (entries.size() < 3) {
    Print(LOG_WARNING, "The first render has %zu options; the render-mode row needs three",
          entries.size());
    return;
  }
  // entries is a copy, so the render keeps its own order. With five options, those at index 2 and
  // 3 change places.
  std::swap(entries[entries.size() - 3], entries[entries.size() - 2]);
  // The shipped first render has no colour-map option: the box after its
  // options brings the colour-map render, whose palette list holds the
  // transfer function (and so its editor).
  const bool colourMapOption =
      std::any_of(entries.begin(), entries.end(),
                  [](const RenderSchemes::Render::Option& o) { return o.name == "COLORMAP"; });
  bool colourMapRender = false;
  for (int r = 0; r < schemes->GetRenderCount(); ++r)
    if (schemes->GetRender(r)->GetName() == "ColorMap") colourMapRender = true;
  const bool hasGradient =
      std::any_of(entries.begin(), entries.end(),
                  [](const RenderSchemes::Render::Option& o) { return o.name == "GRAD"; });
  // The row is walked in slots of one box: each box sits in the middle of
  // its slot, a divider takes 0.4 of one. Surface and Average (two boxes
  // and their divider) take the room before "GRAD", or, in a scheme
  // without it, the room after the first divider; then the whole row is
  // spread over the panel, so that no box shares its slot with another.
  struct Placed {
    std::string name, label, parameter;
    float slot;
    bool disabled;
  };
  std::vector<Placed> placed;
  std::vector<float> dividers;
  float s = 0.0f;
  bool fixedPlaced = false;
  // A divider is stored as the slot of the box it follows, here Average at s + 1. The position
  // moves on by 2.4: two boxes and the 0.4 of the divider.
  const auto placeFixed = [&] {
    placed.push_back({"Surface", "Surface", "SURFACE", s, false});
    placed.push_back({"Average", "Average", "AVERAGE", s + 1.0f, false});
    dividers.push_back(s + 1.0f);
    s += 2.4f;
    fixedPlaced = true;
  };
  // The options are walked from last to first, so the last one ends up leftmost. DIFF gets no box
  // and takes no slot.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->name == "DIFF") continue;
    if (it->name == "GRAD" && !fixedPlaced) placeFixed();
    const bool disabled = (!it->hideif.empty() && render->IsOptionEnabled(it->hideif)) ||
                          (schemes->GetCurrentRenderID() == 1 && it->name == "GRAD");
    placed.push_back({it->name, it->text, it->name, s, disabled});
    s += 1.0f;
    if (it->addDivider == "True" || it->addDivider == "true") {
      // s has already moved past the box just placed, so s - 1 is that box's slot.
      dividers.push_back(s - 1.0f);
      s += 0.4f;
      if (!hasGradient && !fixedPlaced) placeFixed();
    }
  }
  // Covers a scheme with neither GRAD nor a divider. Surface and Average are thus placed exactly
  // once on each path, which also keeps s at 2.4 or more, so the division by s is sound.
  if (!fixedPlaced) placeFixed();
  if (!colourMapOption && colourMapRender) {
    placed.push_back({"ColorMap", "Colour Map", "COLORMAP", s, false});
    s += 1.0f;
  }
  const float v = 1.0f / s;
  const auto divider = [&](float left) {
    if (!m_dividerTemplate) return;
    GUIWidget* line = m_dividerTemplate->Clone();
    line->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, -1.0f);
    line->SetAnchor(AnchorTerm::LEFT, AnchorTerm::REL, left);
    panel->AddChild(line);
  };
  for (const Placed& p : placed) {
    GUIWidget* clone = m_checkBoxTemplate->Clone();
    if (p.disabled) {
      if (auto* button = dynamic_cast<Button*>(clone)) button->SetEnabled(false);
      clone->SetActive(false);
    }
    // Worked through for options A, B and GRAD without dividers: A is in slot 0, B in 1, Surface
    // in 2, Average in 3 and GRAD in 4.4, so s is 5.4. A lands at 50 / 5.4 = 9.3 percent and GRAD
    // at 490 / 5.4 = 90.7 percent, the same distance from either edge.
    const float left = (50.0f + 100.0f * p.slot) * v;
    if (!clone->GetAnchors().empty()) {
      const AnchorTerm last = clone->GetAnchors().back();
      clone->SetAnchor(last.kind, AnchorTerm::REL, left);
    } else {
      clone->AddAnchor(AnchorTerm::LEFT, AnchorTerm::REL, left);
    }
    auto* caption = dynamic_cast<Label*>(clone->FindChild("CheckBoxLabel"));
    if (caption) {
      caption->SetText(p.label);
      if (p.disabled) caption->SetColor(glm::ivec4(30, 30, 30, 255));
    }
    // UpdateRenderModeChecks finds each box again by this name. The action argument can differ
    // from it, as with "Surface" and "SURFACE".
    clone->SetName(p.name);
    if (auto* button = dynamic_cast<Button*>(clone)) {
      button->SetAction("checkbox_action");
      button->SetArgument(p.parameter);
    }
    panel->AddChild(clone);
  }
  // A slot ends at 100 and the divider's gap reaches to 140, so 120 puts the line in the middle of
  // the gap after its box.
  for (float slot : dividers) divider((120.00001f + 100.0f * slot) * v);
}

void DenseVoxelActionMenuState::BuildPaletteList(RenderSchemes::Render* render) {
  // The shipped scheme has no "COLORMAP" option: its colour-map render maps
  // values through the palette unless it shows depth.
  const bool colourMap = UsesColourMap(render);
  for (const char* name : {"SliderBox", "SliderTitlePanel"})
    if (GUIWidget* w = Find(name))
      w->SetAnchor(AnchorTerm::RIGHT, AnchorTerm::REL, colourMap ? 10.0f : 0.0f);
  ShowWidget(Find("LUTPanel"), colourMap);
  RenderSchemes* schemes = m_project->GetRenderSchemes();
  auto* list = dynamic_cast<ScrollWindow*>(Find("LUTList"));
  // Even when there is no list to build, the transfer-function box must show the right state, so
  // it is set before leaving.
  if (!colourMap || !list || !schemes || !m_paletteItemTemplate) {
    Check(Find("TFCheckBox"),
          schemes && schemes->GetCurrentPaletteID() == RenderSchemes::k_transferFunctionPaletteID);
    return;
  }
  // The items must leave the event manager before they are deleted, or it could go on calling
  // widgets that no longer exist. The list is registered again at the end, once it holds the new
  // items, and then only if the menu is visible.
  list->UnregisterListeners();
  list->DeleteChildren();
  int shown = 0;
  for (const auto& [id, texture] : GetPalettes()) {
    if (!texture) {
      // The scheme file names a palette whose picture did not load.
      Print(LOG_WARNING, "The palette \"%s\" has no texture; it is left out of the list",
            id.c_str());
      continue;
    }
    GUIWidget* item = m_paletteItemTemplate->Clone();
    item->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, 20.0f);
    // The position follows the items really added, not the palettes, so one without a texture
    // leaves no hole: if the second of three is skipped, the third sits at 85 and the list is 170
    // long.
    item->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, 85.0f * static_cast<float>(shown));
    if (const auto& material = item->GetRenderProxy().GetMaterial())
      material->SetTexture(0, texture);
    Colour(item, "Button");
    if (auto* button = dynamic_cast<Button*>(item)) {
      button->SetArgument(id);
      button->SetChecked(id == schemes->GetCurrentPaletteID());
    }
    list->AddChild(item);
    ++shown;
  }
  list->SetSnapInterval(85.0f);
  list->SetScrollingLength(85.0f * static_cast<float>(shown));
  if (GetEventManager() && !m_hidden) list->RegisterListeners(GetEventManager(), 1);
  Check(Find("TFCheckBox"),
        schemes->GetCurrentPaletteID() == RenderSchemes::k_transferFunctionPaletteID);
}

// Options without a box, such as DIFF, are skipped. Average is not an option of its own: it is
// checked when the render is neither Surface nor ColorMap and no projection box is on.
void DenseVoxelActionMenuState::UpdateRenderModeChecks() {
  GUIWidget* panel = Find("CheckBoxPanel");
  RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr;
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!panel || !render) return;
  bool projection = false;
  for (const RenderSchemes::Render::Option& option : render->GetOptions()) {
    GUIWidget* box = panel->FindChild(option.name);
    if (!box) continue;
    const bool on = render->IsOptionEnabled(option.name);
    Check(box, on);
    if (on && (option.name == "MAXPROJECTION" || option.name == "EMISSION")) projection = true;
  }
  const bool surface = render->GetName() == "Surface";
  const bool colourMap = render->GetName() == "ColorMap";
  Check(panel->FindChild("Surface"), surface);
  Check(panel->FindChild("ColorMap"), colourMap);
  Check(panel->FindChild("Average"), !surface && !colourMap && !projection);
}

void DenseVoxelActionMenuState::UpdateChannelButtons() {
  if (!m_root || !m_project) return;
  const int state = m_project->GetChannelControlState();
  const std::string selected =
      state == 0 ? std::string("GlobalButton") : "Channel" + std::to_string(state) + "Button";
  // All buttons go back to the plain colour first and the selected one is coloured last; the other
  // way round the reset would wipe out the selection.
  Colour(Find("GlobalButton"), "Button");
  for (int i = 1; i <= 4; ++i) {
    GUIWidget* button = Find(("Channel" + std::to_string(i) + "Button").c_str());
    if (!button) break;
    Colour(button, "Button");
  }
  Colour(Find(selected.c_str()), "Background");
}

void DenseVoxelActionMenuState::UpdateShaderPresetButtons() {
  if (!m_root || !m_project) return;
  for (int i = 1; i <= 3; ++i) {
    const std::string digit = std::to_string(i);
    GUIWidget* button = Find(("Shader Preset " + digit).c_str());
    // The project counts presets from 0 and the buttons from 1, so preset 0 marks button 1. The
    // current preset is drawn brighter, a stored one plain and an empty one grey.
    const bool current = i == m_project->GetShaderPreset() + 1;
    if (current)
      Colour(button, "Button", 1.25f);
    else if (m_project->HasShaderPreset(i - 1))
      Colour(button, "Button");
    else
      Colour(button, "InactiveLightGray");
    SetLabel(Find(("Preset " + digit + " Label").c_str()), current ? "<b>" + digit + "</b>" : digit,
             -1);
  }
}

// The toggle must come before the settings are read, because the slider and label show the values
// it leaves behind. The project is the core's current one, not m_project.
void DenseVoxelActionMenuState::RefreshBrightnessRow(int channel) {
  VoxelProject* current = GetCore() ? GetCore()->GetCurrentProject() : nullptr;
  RenderSchemes* schemes = current ? current->GetRenderSchemes() : nullptr;
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render) return;
  render->ToggleIntensityByChannel(channel, true, GetCore());
  GUIWidget* row = m_root ? m_root->FindChild("Brightness") : nullptr;
  auto* slider = dynamic_cast<Slider*>(row);
  // Testing with count first avoids the empty entry that the index operator would add for a
  // missing key.
  GUIWidget* label = m_valueLabels.count("Brightness") ? m_valueLabels["Brightness"] : nullptr;
  if (current->GetChannelControlState() == 4) {
    if (const FloatSetting* fourth = FindFloat(*render, "Brightness  Ch. 4")) {
      if (slider) slider->SetValue(fourth->value);
      SetLabel(label, FormatMenuFloat(*fourth), 3);
    }
  } else if (const auto* brightness = FindVec3(*render, "Brightness")) {
    // Brightness has three components, so the index is held to 0 to 2.
    const int c = std::clamp(channel, 0, 2);
    if (slider) slider->SetValue(brightness->value[c]);
    SetLabel(label, FormatMenuVec3Component(*brightness, c), 3);
  }
}

// The channel counts from 0, and anything outside 0 to 3 is ignored before the render is touched.
// If the scheme has no per-channel threshold pair, the toggle still takes place but the row is
// left alone.
void DenseVoxelActionMenuState::RefreshThresholdRow(int channel) {
  VoxelProject* current = GetCore() ? GetCore()->GetCurrentProject() : nullptr;
  RenderSchemes* schemes = current ? current->GetRenderSchemes() : nullptr;
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render || channel < 0 || channel > 3) return;
  render->ToggleThresholdByChannel(channel, true);
  PairSetting pair;
  if (!ChannelPair(*render, "Threshold", channel, pair)) return;
  if (auto* slider =
          dynamic_cast<DoubleSlider*>(m_root ? m_root->FindChild("Threshold") : nullptr)) {
    slider->SetMinValue(pair.value.x);
    slider->SetMaxValue(pair.value.y);
  }
  const float lo = MenuDisplayValue(pair.value.x, pair.min.x, pair.max.x, pair.logScale, pair.unit);
  const float hi = MenuDisplayValue(pair.value.y, pair.min.y, pair.max.y, pair.logScale, pair.unit);
  if (m_valueLabels.count("ThresholdMin"))
    SetLabel(m_valueLabels["ThresholdMin"], ValueText(lo), 3);
  if (m_valueLabels.count("ThresholdMax"))
    SetLabel(m_valueLabels["ThresholdMax"], ValueText(hi), 3);
}

// The menu part runs on each call, while the views of the display change only when the focus does.
// rowName has to equal the text of the row's title, which is the setting's name.
void DenseVoxelActionMenuState::SetSliderFocus(const std::string& rowName, bool focus) {
  if (m_root) {
    const glm::vec4 clear(0.0f);
    const auto frame = [&](const char* name, const char* keep, const glm::vec4& colour) {
      if (GUIWidget* w = Find(name)) w->SetFrameHidden(keep, focus, focus ? clear : colour);
    };
    // These calls go inwards, each frame naming the child that leads on to the sliders, so the
    // dragged row stays on screen while everything around it goes. Without focus the stored
    // colours are put back.
    frame("Background", "body", m_backgroundColor);
    frame("body", "SliderPanel", clear);
    frame("SliderPanel", "SliderBox", m_sliderPanelColor);
    frame("SliderBox", "RootAutoGeneratedSliders", m_sliderBoxColor);
    const auto rows = [&](GUIWidget* parent) {
      if (!parent) return;
      for (GUIWidget* row : parent->GetChildren()) {
        // The channel block may contain the dragged row, so hiding it whole would hide that row
        // too. Its rows are handled separately through "ChannelSliders".
        if (row->GetName() == "ChannelControls") continue;
        auto* title = dynamic_cast<Label*>(row->FindChild("Title"));
        const bool named = title && title->GetText() == rowName;
        if (!named) row->SetVisible(!focus);
        if (named) ShowWidget(row->FindChild("SliderHistogram"), focus);
      }
    };
    rows(Find("RootAutoGeneratedSliders"));
    const bool multi = m_project && m_project->GetChannelCount() > 1;
    if (multi) {
      rows(Find("ChannelSliders"));
      if (GUIWidget* w = Find("ChannelButtonBackground")) w->SetVisible(!focus);
      if (GUIWidget* w = Find("ChannelButtonsAnchor")) w->SetVisible(!focus);
      if (GUIWidget* w = Find("ChannelSelectorDivider"))
        w->SetFrameHidden("ChannelSliders", focus, clear);
    }
    RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr;
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    // Losing the focus must not reveal a panel that was not in use, so the conditions for showing
    // it are tested again rather than simply undoing the hiding. The same goes for the time-series
    // toggle, which needs more than one frame.
    if (GUIWidget* w = Find("LUTPanel")) w->SetVisible(render && UsesColourMap(render) && !focus);
    ShowWidget(Find("TimeSeriesSegmentationToggle"),
               m_project && m_project->GetFrameCount() > 1 && !focus);
  }
  // The other views, once per change of focus.
  if (focus == s_focus) return;
  s_focus = focus;
  VirtualDisplay* display = m_owner->GetVirtualDisplay();
  if (!display) return;
  // The view number is also the index into s_savedViews, which therefore needs at least 14
  // entries. View 0 is left as it is.
  for (int view = 1; view <= 13; ++view) {
    if (focus) {
      s_savedViews[view] = display->IsViewVisible(view);
      display->SetViewVisible(view, false);
    } else {
      display->SetViewVisible(view, s_savedViews[view]);
    }
  }
  ++s_focusViewChanges;
}
