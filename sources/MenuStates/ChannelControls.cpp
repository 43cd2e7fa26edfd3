// The channel and render panel in use: the slider, double-slider, step and
// keypad handlers, the render-mode boxes and the shader presets. Each change
// goes into the current render at once (the next frame draws it) and to the
// session through the project, paced while a slider is dragged.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/KeyFrameHook.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuValueFormat.h"
#include "MenuStates/WristMenu.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"

using SB::BasicEvents::GUIAction;

namespace {

using FloatSetting = RenderSchemes::Render::Slider<float>;
using PairSetting = RenderSchemes::Render::Slider<glm::vec2>;
using Vec3Setting = RenderSchemes::Render::Slider<glm::vec3>;
using Vec4Setting = RenderSchemes::Render::Slider<glm::vec4>;

// How long a dragged slider waits between two publications.
constexpr float kPublishInterval = 0.25f;

// Returns the first exact match as a pointer into the list, so callers edit the setting in place.
// The pointer holds only while the vector is not resized.
template <typename T>
RenderSchemes::Render::Slider<T>* FindIn(std::vector<RenderSchemes::Render::Slider<T>>& list,
                                         const std::string& name) {
  for (auto& s : list)
    if (s.name == name) return &s;
  return nullptr;
}

// A null widget or one of another type fails the cast and is ignored, so callers pass lookup
// results unchecked.
void Label3(GUIWidget* widget, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(widget)) {
    label->SetText(text);
    label->SetFontStyle(3);
    label->MarkLayoutDirty();
  }
}

Button* AsButton(GUIWidget* widget) { return dynamic_cast<Button*>(widget); }

bool Finite(float v) { return std::isfinite(v); }
bool Finite(const glm::vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The keypad's bounds of a slider row: the value typed is the value shown.
struct TypedBounds {
  const char* name;
  double lowest;
  double highest;
  const char* format;
};
// The limits for Opacity and Brightness are exponentials of slider positions, since
// ConfirmTypedValue takes the logarithm: 403.4288 is e to the 6th, and the lower ends correspond
// to -10 and -19. The number of decimals follows the lowest value, as 5.6e-9 would print as zero
// with fewer than nine.
constexpr TypedBounds kTypedBounds[] = {
    {"Quality", 0.05, 10.0, "Value must be between %.2f and %.2f."},
    {"Contrast", 0.5, 10.0, "Value must be between %.2f and %.2f."},
    {"Opacity", 4.539993e-5, 403.4288, "Value must be between %.5f and %.5f."},
    {"Brightness", 5.6027964e-9, 403.4288, "Value must be between %.9f and %.9f."},
};

// `format` must take exactly two doubles. Text beyond 127 characters is cut off.
std::string Format2(const char* format, double a, double b) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

bool ParseTypedNumber(const std::string& text, double& out) {
  // The whole text, one finite number: "", "12abc", "nan", "-inf" and
  // "1e999" (beyond double) are no numbers a slider can take.
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would reject a good number. Leading blanks are accepted, trailing ones are not,
  // because the end pointer must reach the terminator. `out` is written only on success.
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// ---- Shared steps ----

RenderSchemes::Render* DenseVoxelActionMenuState::CurrentRender() const {
  // Null when the project, its schemes or the current render is missing. The pointer names the
  // render current at this moment, so fetch it again after ActivateRender.
  RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr;
  return schemes ? schemes->GetCurrentRender() : nullptr;
}

// Needs m_project, which the registered handlers check beforehand. It runs before the value is
// examined, so the event that ends a drag releases the focus and the adjusting state even if its
// value is then refused.
void DenseVoxelActionMenuState::SliderCommonStart(const GUIAction& e) {
  if (GUIWidget* icon = Find("Save icon"))
    icon->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("White"));
  SetSliderFocus(e.argument, e.active);
  m_project->SetIsAdjustingUniforms(e.active);
}

// With pacing, an event from a running drag is dropped until more than kPublishInterval has
// passed: at 0.2 it is skipped, at 0.26 it goes out. The event that ends the drag has `active`
// false and passes at any time, so the final value is not lost.
void DenseVoxelActionMenuState::PublishUniforms(const GUIAction& e, bool paced) {
  if (paced && e.active && m_elapsed <= kPublishInterval) return;
  m_elapsed = 0.0f;
  // The project's one way to the session; it sends nothing while a
  // narration plays (the narration puts back its own recorded values).
  m_project->ShareShaderUniforms();
}

// Works on the core's current project and does nothing without one. The slider handlers ask for it
// when a drag ends, not on every movement.
void DenseVoxelActionMenuState::RecomputeStatistics() {
  if (VoxelProject* current = GetCore() ? GetCore()->GetCurrentProject() : nullptr) {
    current->CreateHistogram();
    current->CalculateColoc();
    ++m_statisticsRequests;
  }
}

// The message is passed as an argument to "%s" so that a percent sign in it is not read as a
// format.
void DenseVoxelActionMenuState::ShowRefusal(const std::string& message) {
  // A user's mistake: one line in the log, the message on the display.
  Print(LOG_WARNING, "%s", message.c_str());
  if (HUD* hud = GetCore() ? GetCore()->GetHUD() : nullptr) hud->ShowMessage(message, 2000);
  m_lastRefusal = message;
}

// Lets the step buttons and the keypad take the same path as a dragged slider. The event is copied
// so that its action can be set to the handler's own name; an action nobody registered is ignored.
void DenseVoxelActionMenuState::CallHandler(const std::string& action, const GUIAction& e) {
  const auto& handlers = m_actions.GetHandlers();
  const auto it = handlers.find(action);
  if (it == handlers.end()) return;
  GUIAction forwarded = e;
  forwarded.action = action;
  it->second(forwarded);
}

// Does nothing when NDEBUG is defined, so the handlers still have to refuse bad values themselves.
void DenseVoxelActionMenuState::CheckNoNonFiniteUniforms() const {
#ifndef NDEBUG
  const RenderSchemes::Render* render = CurrentRender();
  if (!render) return;
  for (const auto& s : render->GetFloatVect())
    VLASSERT(std::isfinite(s.value), "render parameter %s is not finite", s.name.c_str());
  for (const auto& s : render->GetVect2())
    VLASSERT(Finite(s.value), "render parameter %s is not finite", s.name.c_str());
  // One NaN or infinity makes the whole sum non-finite, and opposite infinities add up to NaN, so
  // a single test covers all components.
  for (const auto& s : render->GetVect3())
    VLASSERT(std::isfinite(s.value.x + s.value.y + s.value.z), "render parameter %s is not finite",
             s.name.c_str());
  for (const auto& s : render->GetVect4())
    VLASSERT(std::isfinite(s.value.x + s.value.y + s.value.z + s.value.w),
             "render parameter %s is not finite", s.name.c_str());
#endif
}

// ---- Sliders ----

void DenseVoxelActionMenuState::OnSlider(const GUIAction& e) {
  SliderCommonStart(e);
  RenderSchemes::Render* render = CurrentRender();
  const float v = e.x;
  if (!render || !Finite(v)) {
    if (!Finite(v))
      Print(LOG_WARNING, "slider_action: the value of \"%s\" is not a number; nothing changes",
            e.argument.c_str());
    if (render && Finite(v)) PublishUniforms(e, true);
    return;
  }
  const std::string& name = e.argument;
  // States 1 to 4 select a channel, whose component index is one less. In any other state, and for
  // Opacity in every state, the value goes to the render's plain float setting in the last branch.
  const int s = m_project->GetChannelControlState();
  if (s >= 1 && s <= 4 && name != "Opacity") {
    const int c = s - 1;
    // Any slider of the channel moved off the brightness minimum switches
    // the channel back on; at the minimum its box goes off.
    float minimum = 0.0f;
    // Stays false when the render has no brightness setting to compare with; the channel's box is
    // then left alone.
    bool haveMinimum = false;
    // The brightness vector has three components, so the fourth channel keeps its own float
    // setting. Its name contains two spaces before "Ch." and is matched exactly.
    if (s == 4) {
      if (FloatSetting* fourth = FindIn(render->GetFloatVect(), "Brightness  Ch. 4")) {
        minimum = fourth->min;
        haveMinimum = true;
      }
    } else if (Vec3Setting* brightness = FindIn(render->GetVect3(), "Brightness")) {
      minimum = brightness->min[c];
      haveMinimum = true;
    }
    Button* box = AsButton(Find(("Channel" + std::to_string(s) + "CheckBox").c_str()));
    if (box && haveMinimum) {
      if (v == minimum) {
        box->SetChecked(false);
      } else if (!box->GetChecked()) {
        box->SetChecked(true);
        RefreshThresholdRow(c);
      }
    }
    bool changed = false;
    const Vec3Setting* brightness = FindIn(render->GetVect3(), "Brightness");
    // The value is put into a copy, so formatting does not alter the render's setting. Component 0
    // stands in for whichever channel is being edited, and without a Brightness setting a default
    // one is used.
    const auto brightnessText = [&](float first) {
      Vec3Setting copy = brightness ? *brightness : Vec3Setting{};
      copy.value[0] = first;
      return FormatMenuVec3Component(copy, 0);
    };
    WristMenu* wrist = m_owner->GetWristMenu();
    // The first list that holds the name wins: four-component settings serve every channel, then
    // comes the fourth channel's own brightness, and last the three-component settings. The last
    // case is limited to channels 1 to 3, because index 3 would lie outside a vec3.
    if (Vec4Setting* four = FindIn(render->GetVect4(), name)) {
      four->value[c] = v;
      if (m_valueLabels.count(name)) Label3(m_valueLabels[name], FloatToMenuText(v));
      changed = true;
    } else if (s == 4 && name == "Brightness") {
      if (FloatSetting* fourth = FindIn(render->GetFloatVect(), "Brightness  Ch. 4")) {
        fourth->value = v;
        if (m_valueLabels.count("Brightness  Ch. 4"))
          Label3(m_valueLabels["Brightness  Ch. 4"], brightnessText(v));
        // The wrist menu's flag runs opposite to the panel's box: true means the channel is at its
        // minimum, which is to say off.
        if (wrist) wrist->SetChannelCheckbox(3, v == fourth->min);
        changed = true;
      }
    } else if (s <= 3) {
      if (Vec3Setting* three = FindIn(render->GetVect3(), name)) {
        three->value[c] = v;
        if (m_valueLabels.count(name)) Label3(m_valueLabels[name], brightnessText(v));
        if (name == "Brightness" && wrist) wrist->SetChannelCheckbox(c, v == three->min[0]);
        changed = true;
      }
    }
    if (changed) {
      // A key frame is added only when a setting took the value; the statistics also wait until
      // the slider is released.
      AddKeyFrameIfEditing(GetCore());
      if (!e.active) RecomputeStatistics();
    }
  } else if (FloatSetting* setting = FindIn(render->GetFloatVect(), name)) {
    // Reached outside the channel states or for Opacity: one value for the whole render. Releasing
    // Quality or Opacity does not start new statistics.
    setting->value = v;
    if (m_valueLabels.count(name)) Label3(m_valueLabels[name], FormatMenuFloat(*setting));
    AddKeyFrameIfEditing(GetCore());
    if (!e.active && name != "Quality" && name != "Opacity") RecomputeStatistics();
  }
  // Checked before publishing, so that in a debug build a bad value stops here and not in the
  // session.
  CheckNoNonFiniteUniforms();
  PublishUniforms(e, true);
}

// The counterpart of OnSlider for a parameter that runs against its slider. It starts no new
// statistics, even on release.
void DenseVoxelActionMenuState::OnSliderInverted(const GUIAction& e) {
  SliderCommonStart(e);
  RenderSchemes::Render* render = CurrentRender();
  if (!render) return;
  if (!Finite(e.x)) {
    Print(LOG_WARNING,
          "slider_action_inverted: the value of \"%s\" is not a number; nothing changes",
          e.argument.c_str());
    return;
  }
  // Mirrors the value within the range: with limits 0.5 and 10, a slider at 10 stores 0.5 and one
  // at 2 stores 8.5. The label shows the slider's own value, not the stored one.
  if (FloatSetting* p = FindIn(render->GetFloatVect(), e.argument)) {
    // The slider's right end is the parameter's minimum.
    p->value = p->max + p->min - e.x;
    if (m_valueLabels.count(e.argument)) Label3(m_valueLabels[e.argument], FloatToMenuText(e.x));
    AddKeyFrameIfEditing(GetCore());
  }
  CheckNoNonFiniteUniforms();
  PublishUniforms(e, true);
}

// Stores the two ends of a range, either for one channel or for the whole render. The ends may
// arrive crossed, so both branches put them in order before they are published.
void DenseVoxelActionMenuState::OnDoubleSlider(const GUIAction& e) {
  SliderCommonStart(e);
  RenderSchemes::Render* render = CurrentRender();
  if (!render) return;
  const float a = e.x, b = e.y;
  if (!Finite(glm::vec2(a, b))) {
    Print(LOG_WARNING, "double_slider_action: an end of \"%s\" is not a number; nothing changes",
          e.argument.c_str());
    return;
  }
  const std::string& name = e.argument;
  const int s = m_project->GetChannelControlState();
  const int steps = IntegerSteps();
  auto* slider = dynamic_cast<DoubleSlider*>(Find(name.c_str()));
  // `i` is 0 for the low end and 1 for the high end. With a step count the shown value is scaled
  // and rounded, halves away from zero: 0.5 with 255 steps reads 128.
  const auto endText = [&](const PairSetting& d, int i, bool perChannel) {
    const float shown = MenuDisplayValue(d.value[i], d.min[i], d.max[i], d.logScale, d.unit);
    if (steps) return IntToMenuText(static_cast<int>(std::llround(shown * steps)));
    return perChannel ? FormatMenuVec2Component(d, i) : FloatToMenuText(shown);
  };
  if (s >= 1 && s <= 4) {
    const int c = s - 1;
    // A channel's range is split over two four-component settings, for example "RGBA Threshold
    // Low" and "RGBA Threshold High". Both must exist, or neither is written.
    Vec4Setting* low = FindIn(render->GetVect4(), "RGBA " + name + " Low");
    Vec4Setting* high = FindIn(render->GetVect4(), "RGBA " + name + " High");
    PairSetting* pair = FindIn(render->GetVect2(), name);
    if (low && high) {
      low->value[c] = std::min(a, b);
      high->value[c] = std::max(a, b);
    }
    // In a channel state the pair of the same name only lends its limits, scale and unit to the
    // labels and the slider steps. The values go into a copy, so the render's own pair keeps its
    // value.
    if (pair) {
      PairSetting d = *pair;
      d.value = glm::vec2(std::min(a, b), std::max(a, b));
      if (m_valueLabels.count(name + "Min"))
        Label3(m_valueLabels[name + "Min"], endText(d, 0, true));
      if (m_valueLabels.count(name + "Max"))
        Label3(m_valueLabels[name + "Max"], endText(d, 1, true));
      SetDoubleSliderSteps(slider, d);
    }
    // Moving the threshold of a channel that is off switches it on, in the panel and on the wrist
    // menu alike; the brightness row is refreshed to match.
    if (name == "Threshold") {
      Button* box = AsButton(Find(("Channel" + std::to_string(s) + "CheckBox").c_str()));
      if (box && !box->GetChecked()) {
        box->SetChecked(true);
        RefreshBrightnessRow(c);
        if (WristMenu* wrist = m_owner->GetWristMenu()) wrist->SetChannelCheckbox(c, false);
      }
    }
  } else if (PairSetting* pair = FindIn(render->GetVect2(), name)) {
    // The order is judged by the values shown, not by the raw positions, because scale and unit
    // come between them. If the first end shows the larger number, the two are swapped.
    pair->value = glm::vec2(a, b);
    const float lo = MenuDisplayValue(a, pair->min.x, pair->max.x, pair->logScale, pair->unit);
    const float hi = MenuDisplayValue(b, pair->min.y, pair->max.y, pair->logScale, pair->unit);
    if (lo > hi) pair->value = glm::vec2(b, a);
    if (m_valueLabels.count(name + "Min"))
      Label3(m_valueLabels[name + "Min"], endText(*pair, 0, false));
    if (m_valueLabels.count(name + "Max"))
      Label3(m_valueLabels[name + "Max"], endText(*pair, 1, false));
    SetDoubleSliderSteps(slider, *pair);
  }
  CheckNoNonFiniteUniforms();
  PublishUniforms(e, true);
  AddKeyFrameIfEditing(GetCore());
  if (!e.active) RecomputeStatistics();
}

// ---- Render modes ----

void DenseVoxelActionMenuState::OnRenderMode(const GUIAction& e) {
  // While a narration plays it sets the render itself, so a mode chosen by hand is ignored.
  Core* core = GetCore();
  if (NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr)
    if (narration->GetState() == NarrationPlayer::Playing) return;
  RenderSchemes* schemes = m_project->GetRenderSchemes();
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render) return;
  if (GUIWidget* icon = Find("Save icon"))
    icon->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("White"));
  // A mode change never switches the region of interest or the cut plane.
  const bool roi = render->IsOptionEnabled("ROI");
  const bool cutPlane = render->IsOptionEnabled("CUT_PLANE");
  const std::string& mode = e.argument;
  const bool checked = e.value;
  // Relies on the order of the renders: index 1 is used for the surface and index 0 is the one to
  // return to.
  if (mode == "SURFACE") {
    schemes->ActivateRender(checked ? 1 : 0, false);
  } else if (mode == "AVERAGE") {
    // Averaging is what remains when render 0 has both emission and maximum projection off. The
    // box's state is not consulted, so unchecking it has the same effect.
    schemes->ActivateRender(0, false);
    // Fetched again because `render` still points to the one that was current before the switch.
    if (RenderSchemes::Render* now = schemes->GetCurrentRender()) {
      now->EnableOption("EMISSION", false, true);
      now->EnableOption("MAXPROJECTION", false, true);
    }
  } else if (mode == "COLORMAP" &&
             std::none_of(render->GetOptions().begin(), render->GetOptions().end(),
                          [](const RenderSchemes::Render::Option& o) {
                            return o.name == "COLORMAP";
                          })) {
    // The colour-map render in place of an option the render does not have;
    // unchecked, back to the first render. Without a palette chosen nothing
    // would colour the values: the first one is taken.
    int colourMap = -1;
    // The loop condition stops at the first render with that name. If there is none, the index
    // stays -1 and the current render is kept.
    for (int r = 0; r < schemes->GetRenderCount() && colourMap < 0; ++r)
      if (schemes->GetRender(r)->GetName() == "ColorMap") colourMap = r;
    if (colourMap >= 0) schemes->ActivateRender(checked ? colourMap : 0, false);
    if (checked && schemes->GetCurrentPaletteID().empty()) schemes->SetCurrentPalette(0);
  } else if (mode == "COLORMAP" || mode == "ZMAP") {
    // These two are options of the current render, so it is not exchanged; the remaining modes
    // first go back to render 0.
    render->EnableOption(mode, checked, true);
  } else {
    schemes->ActivateRender(0, false);
    if (RenderSchemes::Render* now = schemes->GetCurrentRender())
      now->EnableOption(mode, checked, true);
  }
  // The options were read from the render that was current at the start and are written to the one
  // current now, which may be another with its own settings.
  if (RenderSchemes::Render* now = schemes->GetCurrentRender()) {
    now->EnableOption("ROI", roi, false);
    now->EnableOption("CUT_PLANE", cutPlane, false);
  }
  m_project->ShareRenderChoice();
  m_dirty = true;
  AddKeyFrameIfEditing(core);
}

// ---- Step buttons ----

void DenseVoxelActionMenuState::OnStep(const GUIAction& e, int which) {
  // which: 0 down, 1 up (single slider); 2 low down, 3 low up, 4 high down,
  // 5 high up (double slider).
  GUIWidget* widget = Find(e.argument.c_str());
  // The step is sent as a finished drag: with `active` false the handler publishes at once and
  // does not treat the slider as held.
  GUIAction forward;
  forward.argument = e.argument;
  forward.active = false;
  // The widget decides the size and limits of a step; its resulting value is read back and
  // forwarded. A widget of the wrong kind, or none, ends the call without effect.
  if (which <= 1) {
    auto* slider = dynamic_cast<Slider*>(widget);
    if (!slider) return;
    if (which == 0)
      slider->Decrement();
    else
      slider->Increment();
    forward.x = slider->GetValue();
    CallHandler("slider_action", forward);
    return;
  }
  auto* slider = dynamic_cast<DoubleSlider*>(widget);
  if (!slider) return;
  switch (which) {
    case 2: slider->DecrementMin(); break;
    case 3: slider->IncrementMin(); break;
    case 4: slider->DecrementMax(); break;
    default: slider->IncrementMax(); break;
  }
  // Both ends are sent although only one moved, because the handler always stores the pair.
  forward.x = slider->GetMinValue();
  forward.y = slider->GetMaxValue();
  CallHandler("double_slider_action", forward);
}

// ---- Keypad ----

std::string DenseVoxelActionMenuState::PromptText() const {
  // A missing prompt or text box gives an empty string, which the confirming functions refuse as
  // not being a number.
  GUIWidget* prompt = m_owner->GetPromptRoot();
  auto* box = dynamic_cast<Textbox*>(prompt ? prompt->FindChild("Textbox") : nullptr);
  return box ? box->GetPlainText() : std::string();
}

void DenseVoxelActionMenuState::OnNumpad(const GUIAction& e) {
  // The confirmation runs later, when the event reference may no longer be valid, so the lambda
  // holds its own copy. It also holds `this`, so the state must still exist when the prompt is
  // confirmed.
  const GUIAction held = e;
  m_owner->ShowSetterPrompt(
      "NumpadPrompt.xml", [] {}, [this, held] { ConfirmTypedValue(held, PromptText()); }, nullptr,
      1.2f);
  m_owner->UpdateSetterPromptParameter({"", {}}, 4);
}

// Parses the text, checks it against the row's limits, turns it into a slider position and hands
// it to the slider's handler. True means the value was forwarded; every refusal shows a message
// and changes nothing.
bool DenseVoxelActionMenuState::ConfirmTypedValue(const GUIAction& e, const std::string& text) {
  const std::string& name = e.argument;
  const TypedBounds* bounds = nullptr;
  for (const TypedBounds& b : kTypedBounds)
    if (name == b.name) bounds = &b;
  // A further row of a render has no bounds of its own: nothing typed can
  // be taken for it (the range 0 to 0 admits only 0, whose logarithm is no
  // slider position).
  static const TypedBounds kNone{"", 0.0, 0.0, "Value must be between %.9f and %.9f."};
  if (!bounds) bounds = &kNone;
  const std::string range = Format2(bounds->format, bounds->lowest, bounds->highest);
  double x = 0.0;
  if (!ParseTypedNumber(text, x)) {
    ShowRefusal("Please enter a number.");
    return false;
  }
  // The limits themselves are allowed. The comparison with kNone is needed for a typed 0, which
  // would otherwise pass the range from 0 to 0.
  if (x < bounds->lowest || x > bounds->highest || bounds == &kNone) {
    ShowRefusal(range);
    return false;
  }
  const bool linear = name == "Quality" || name == "Contrast";
  // Quality and Contrast are typed as the slider position itself, the others as its exponential:
  // an Opacity of 1 lands at position 0, and 403.4288 at about 6.
  const double position = linear ? x : std::log(x);
  if (!std::isfinite(position)) {
    ShowRefusal(range);
    return false;
  }
  // The slider is set first and then read back, so whatever limit or step it applies also reaches
  // the render. Without a slider the position is forwarded directly.
  auto* slider = dynamic_cast<Slider*>(Find(name.c_str()));
  if (slider) slider->SetValue(static_cast<float>(position));
  GUIAction forward;
  forward.argument = name;
  forward.x = slider ? slider->GetValue() : static_cast<float>(position);
  forward.active = false;
  // Quality goes through the inverted handler, which treats the typed number as the slider's value
  // and stores its mirror image.
  CallHandler(name == "Quality" ? "slider_action_inverted" : "slider_action", forward);
  return true;
}

void DenseVoxelActionMenuState::OnNumpadDouble(const GUIAction& e) {
  // As in OnNumpad, except that the event's argument carries a sign in front of the slider's name
  // to tell which end is meant.
  const GUIAction held = e;
  m_owner->ShowSetterPrompt(
      "NumpadPrompt.xml", [] {}, [this, held] { ConfirmTypedEnd(held, PromptText()); }, nullptr,
      1.2f);
  m_owner->UpdateSetterPromptParameter({"", {}}, 4);
}

// The largest value that can be typed for an end of a range. ConfirmTypedEnd also divides by it,
// so it must not be 0; data types without a case of their own use the scale from 0 to 1.
double DenseVoxelActionMenuState::TypedDataMaximum() const {
  switch (static_cast<int>(m_project->GetProjectFile().GetDataType())) {
    case 0: return 255.0;
    case 1: return 65535.0;
    case 2: return 4294967296.0;
    default: return 1.0;
  }
}

bool DenseVoxelActionMenuState::ConfirmTypedEnd(const GUIAction& e, const std::string& text) {
  // The first character is the sign and the rest the slider's name, as in "-Threshold" for the
  // smaller end. Anything shorter than two characters names no slider.
  if (e.argument.size() < 2) return false;
  const double highest = TypedDataMaximum();
  double x = 0.0;
  if (!ParseTypedNumber(text, x)) {
    ShowRefusal("Please enter a number.");
    return false;
  }
  char message[96];
  if (x > highest) {
    std::snprintf(message, sizeof message, "Value exceeds the maximum of %.3f.", highest);
    ShowRefusal(message);
    return false;
  }
  // 0 maps to -4 and the maximum to 0; a value below 0 would take the
  // logarithm of a negative number (or of 0 just below it).
  if (x < 0.0) {
    std::snprintf(message, sizeof message, "Value must be between %.3f and %.3f.", 0.0, highest);
    ShowRefusal(message);
    return false;
  }
  // The added constant keeps the logarithm's argument above zero when x is 0, and the two
  // constants add up to about 1, so the maximum lands at 0. Half the maximum, 127.5 of 255, gives
  // ln(0.50916), about -0.675.
  const double position = std::log(0.9816844 * x / highest + 0.01831564);
  if (!std::isfinite(position)) {
    std::snprintf(message, sizeof message, "Value must be between %.3f and %.3f.", 0.0, highest);
    ShowRefusal(message);
    return false;
  }
  const std::string name = e.argument.substr(1);
  auto* slider = dynamic_cast<DoubleSlider*>(Find(name.c_str()));
  if (!slider) return false;
  const float p = static_cast<float>(position);
  // Read before either end is set, because the user may have dragged the ends past each other.
  const float low = slider->GetMinValue(), high = slider->GetMaxValue();
  // The sign picks the end that holds the smaller or the larger value.
  const bool lowIsSmaller = low < high;
  // With the minimum handle at -1 and the maximum handle at -3, a '-' moves the maximum handle,
  // since that one holds the smaller value. Any other first character means the larger value.
  if (e.argument[0] == '-') {
    if (lowIsSmaller)
      slider->SetMinValue(p);
    else
      slider->SetMaxValue(p);
  } else {
    if (lowIsSmaller)
      slider->SetMaxValue(p);
    else
      slider->SetMinValue(p);
  }
  GUIAction forward;
  forward.argument = name;
  // Both ends are read back from the slider, and OnDoubleSlider sorts them again should the typed
  // value have crossed the other end.
  forward.x = slider->GetMinValue();
  forward.y = slider->GetMaxValue();
  forward.active = false;
  CallHandler("double_slider_action", forward);
  return true;
}

// ---- Presets ----

void DenseVoxelActionMenuState::OnShaderPreset(const GUIAction& e) {
  // Presets are numbered from 1 in the menu and from 0 in the project, so "1" selects index 0.
  // Text that is no number in range leaves the current settings alone.
  int n = 0;
  if (!ParseMenuInt(e.argument, 1, VoxelProject::kPresetCount, n)) {
    Print(LOG_WARNING, "shader_preset: \"%s\" is no preset from 1 to %d; nothing changes",
          e.argument.c_str(), VoxelProject::kPresetCount);
    return;
  }
  m_project->SetShaderPreset(n - 1);
  // A preset has no drag to wait for, so the statistics are renewed at once.
  m_project->CreateHistogram();
  m_project->CalculateColoc();
  m_dirty = true;
}

// ---- Automatic window and threshold ----

void DenseVoxelActionMenuState::OnAutoThreshold(const GUIAction&) {
  // A threshold on a channel that is switched off would show nothing: the
  // channel goes on first, as a typed threshold does.
  const int s = m_project->GetChannelControlState();
  // In other states no single channel is selected, and the threshold is computed without touching
  // a box.
  if (s >= 1 && s <= 4) {
    Button* box = AsButton(Find(("Channel" + std::to_string(s) + "CheckBox").c_str()));
    if (box && !box->GetChecked()) {
      box->SetChecked(true);
      RefreshBrightnessRow(s - 1);
      RefreshThresholdRow(s - 1);
      // False marks the channel as on, in keeping with the box just checked.
      if (WristMenu* wrist = m_owner->GetWristMenu()) wrist->SetChannelCheckbox(s - 1, false);
    }
  }
  m_project->AutoThreshold();
}

void DenseVoxelActionMenuState::AddChannelControlActions() {
  // Wraps a member function so that it runs only while a project is set, which is why the handlers
  // use m_project without a test. The inner lambda copies `fn`, because the parameter is gone by
  // the time an action arrives.
  const auto guarded = [this](void (DenseVoxelActionMenuState::*fn)(const GUIAction&)) {
    return [this, fn](const GUIAction& e) {
      if (m_project) (this->*fn)(e);
    };
  };
  m_actions.Add("slider_action", guarded(&DenseVoxelActionMenuState::OnSlider));
  m_actions.Add("slider_action_inverted", guarded(&DenseVoxelActionMenuState::OnSliderInverted));
  m_actions.Add("double_slider_action", guarded(&DenseVoxelActionMenuState::OnDoubleSlider));
  m_actions.Add("checkbox_action", guarded(&DenseVoxelActionMenuState::OnRenderMode));
  // The position in this list is the `which` that OnStep receives, so the order must match its
  // cases: the first two move a single slider, the next two the low end and the last two the high
  // end.
  static const char* const kSteps[] = {"decrease_increment",     "increase_increment",
                                       "decrease_min_increment", "increase_min_increment",
                                       "decrease_max_increment", "increase_max_increment"};
  for (int i = 0; i < 6; ++i)
    m_actions.Add(kSteps[i], [this, i](const GUIAction& e) {
      if (m_project) OnStep(e, i);
    });
  m_actions.Add("numpad_value", guarded(&DenseVoxelActionMenuState::OnNumpad));
  m_actions.Add("numpad_double_value", guarded(&DenseVoxelActionMenuState::OnNumpadDouble));
  m_actions.Add("shader_preset", guarded(&DenseVoxelActionMenuState::OnShaderPreset));
  m_actions.Add("auto_window", [this](const GUIAction&) {
    if (m_project) m_project->AutoWindow();
  });
  m_actions.Add("auto_threshold", guarded(&DenseVoxelActionMenuState::OnAutoThreshold));
}
