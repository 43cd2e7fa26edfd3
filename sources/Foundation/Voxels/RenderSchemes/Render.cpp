// One render of the scheme file: its variants, sliders, options and channel
// controls, and the JSON and stored text of its sliders.

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <glm/common.hpp>

#include "Core/Core.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Foundation/Voxels/RenderSchemes/internal/TextNumbers.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SBGL.h"

namespace {

using Render = RenderSchemes::Render;
template <typename T>
using Slider = Render::Slider<T>;

// Each option doubles the programs compiled at start-up; beyond this many a
// render would stall start-up for minutes, so only its option-less variant
// is built.
constexpr int kMaxOptionsPerRender = 12;
// EnableOption follows rules through nested calls; rules that exclude each
// other in a circle must not recurse without end.
constexpr int kMaxRuleDepth = 16;
// Counts the rule passes of EnableOption now open on this thread, across all renders. Each
// increment there is paired with a decrement before the return.
thread_local int g_ruleDepth = 0;

// Stored in a brightness slider to mark its channel as off. IsChannelEnabled compares for exactly
// this value, so writer and reader must share the constant.
constexpr float kChannelOff = -19.0f;
constexpr float kThresholdOff = -4.0f;

// Turns a stored slider value into the one the shader gets. A log slider stores natural
// logarithms, so a stored 0 means 1. With `unit` the result is the position within the
// exponentiated range: for bounds ln 1 and ln 3, a stored ln 2 gives (2 - 1) / (3 - 1) = 0.5.
// Slider::SetValue does the reverse.
float Effective(float v, float a, float b, bool logScale, bool unit) {
  if (!logScale) return v;
  const float ev = std::exp(v);
  if (!unit) return ev;
  const float ea = std::exp(a);
  const float eb = std::exp(b);
  const float span = eb - ea;
  if (span == 0.0f) return 0.0f;  // a slider without range maps to its bottom
  return std::min((ev - ea) / span, eb);
}

// Works per component: a vector slider has its own min and max for each, but one logScale and one
// unit flag for the whole.
template <typename T>
T EffectiveValue(const Slider<T>& s) {
  if constexpr (std::is_same_v<T, float>) {
    return Effective(s.value, s.min, s.max, s.logScale, s.unit);
  } else {
    T out;
    for (int i = 0; i < T::length(); ++i)
      out[i] = Effective(s.value[i], s.min[i], s.max[i], s.logScale, s.unit);
    return out;
  }
}

// Looks a slider up by its name, not by its uniform, and returns the first match. The pointer goes
// into the vector and dies when that is resized.
template <typename T>
Slider<T>* FindSlider(std::vector<Slider<T>>& list, const char* name) {
  for (Slider<T>& s : list)
    if (s.name == name) return &s;
  return nullptr;
}
template <typename T>
const Slider<T>* FindSlider(const std::vector<Slider<T>>& list, const char* name) {
  for (const Slider<T>& s : list)
    if (s.name == name) return &s;
  return nullptr;
}

// The effective value of a named slider, or the fallback when the render
// lacks it (neutral values: no threshold, full window, unit gain).
template <typename T>
T EffectiveOr(const std::vector<Slider<T>>& list, const char* name, const T& fallback) {
  const Slider<T>* s = FindSlider(list, name);
  return s ? EffectiveValue(*s) : fallback;
}

// T must be one of the four slider types; whatever is not a float, vec2 or vec3 is reported as a
// vec4.
template <typename T>
constexpr uint32_t GLTypeOf() {
  if constexpr (std::is_same_v<T, float>) return SB::Shader::SB_FLOAT;
  if constexpr (std::is_same_v<T, glm::vec2>) return SB::Shader::SB_FLOAT_VEC2;
  if constexpr (std::is_same_v<T, glm::vec3>) return SB::Shader::SB_FLOAT_VEC3;
  return SB::Shader::SB_FLOAT_VEC4;
}

// glUniform calls act on the current program, so the caller must have made `shader` current first,
// as Apply does. What is sent is the effective value, not the stored one.
template <typename T>
void Upload(const SB::Shader& shader, const std::vector<Slider<T>>& list) {
  for (const Slider<T>& s : list) {
    const SB::Shader::Uniform u = shader.GetUniform(s.uniform);
    // A uniform of another type would make GL refuse the call and record an
    // error on every frame; such a slider is skipped like an absent one.
    if (u.location == -1 || u.type != GLTypeOf<T>()) continue;
    const T value = EffectiveValue(s);
#ifndef NDEBUG
    // The menus refuse what is not a finite number; nothing else may bring one.
    if constexpr (std::is_same_v<T, float>)
      VLASSERT(std::isfinite(value), "uniform %s is not finite", s.uniform.c_str());
    else
      for (int i = 0; i < T::length(); ++i)
        VLASSERT(std::isfinite(value[i]), "uniform %s is not finite", s.uniform.c_str());
#endif
    if constexpr (std::is_same_v<T, float>) {
      glUniform1fv(u.location, 1, &value);
    } else if constexpr (std::is_same_v<T, glm::vec2>) {
      glUniform2fv(u.location, 1, &value[0]);
    } else if constexpr (std::is_same_v<T, glm::vec3>) {
      glUniform3fv(u.location, 1, &value[0]);
    } else {
      glUniform4fv(u.location, 1, &value[0]);
    }
  }
}

// Only ever sets the flag, on each slider that feeds the uniform. ResetParametersStatus has to
// clear the flags first, or those of the previous variant would remain.
template <typename T>
void SetStatus(std::vector<Slider<T>>& list, const char* uniform) {
  for (Slider<T>& s : list)
    if (s.uniform == uniform) s.status = true;
}

// Writes the stored value without the exponential or unit mapping, so reading it back needs no
// conversion. A vec3 becomes three numbers with single spaces between them.
template <typename T>
std::string JoinStored(const T& value, std::string (*format)(float)) {
  if constexpr (std::is_same_v<T, float>) {
    return format(value);
  } else {
    std::string text;
    for (int i = 0; i < T::length(); ++i) {
      if (i) text += ' ';
      text += format(value[i]);
    }
    return text;
  }
}

// `values` must hold at least as many floats as T has components. They are taken as stored values:
// a log slider expects logarithms here, and min and max are not consulted.
template <typename T>
void SetByUniform(std::vector<Slider<T>>& list, const std::string& uniform, const float* values) {
  for (Slider<T>& s : list) {
    if (s.uniform != uniform) continue;
    if constexpr (std::is_same_v<T, float>) {
      s.value = values[0];
    } else {
      for (int i = 0; i < T::length(); ++i) s.value[i] = values[i];
    }
  }
}

// Maps iterate in key order, so equal key sets line up pair by pair. The sizes are compared first
// because std::equal is given no end for `b`. The Option values are ignored, which lets
// EnableOption search with an empty placeholder.
bool SameKeys(const std::map<std::string, Render::Option>& a,
              const std::map<std::string, Render::Option>& b) {
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin(),
                    [](const auto& x, const auto& y) { return x.first == y.first; });
}

}  // namespace

RenderSchemes::Render::Render() = default;

// Until SaveSliderValue has run, switching a channel's threshold on restores this starting value
// as its low threshold.
RenderSchemes::Render::Render(const std::string& name, const std::string& fshader,
                              const std::string& vshader, const std::string& defaultDefines)
    : m_name(name),
      m_defaultDefines(defaultDefines),
      m_fragmentShader(fshader),
      m_vertexShader(vshader),
      m_savedThresholdLow(kThresholdOff) {}

// Builds one shader program per allowed combination of options. Each number k below 2^n is read as
// a bit set of the n options, so three options give the eight candidates 0 to 7. The old variants
// are dropped first, which invalidates pointers obtained from GetShader.
void RenderSchemes::Render::Reload(const std::vector<Option>& globalOptions) {
  m_variants.clear();
  m_pendingVariants.clear();
  Print(LOG_INFO, "Compiling %s %s", m_vertexShader.c_str(), m_fragmentShader.c_str());

  std::vector<Option> all = m_options;
  all.insert(all.end(), globalOptions.begin(), globalOptions.end());
  if (static_cast<int>(all.size()) > kMaxOptionsPerRender) {
    Print(LOG_ERROR,
          "Render %s has %d options (its own and the global ones); at most %d are supported, so "
          "only its variant without options is built",
          m_name.c_str(), static_cast<int>(all.size()), kMaxOptionsPerRender);
    // With no options left, 1u << 0 gives a single candidate, k = 0. The limit also keeps the
    // shift small: 12 options give 4096 candidates.
    all.clear();
  }
  const std::string vertexPath = "shaders/DVR/" + m_vertexShader + ".vs";
  const uint32_t candidates = 1u << all.size();
  for (uint32_t k = 0; k < candidates; ++k) {
    // Enabled options from the highest bit to the lowest.
    std::vector<const Option*> enabled;
    for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i)
      if (k & (1u << i)) enabled.push_back(&all[static_cast<size_t>(i)]);

    // A rule counts only while its own option is enabled: the names in `activated` must then all
    // be on and those in `deactivated` all off. Candidate 0 has no enabled option, so it is always
    // allowed.
    bool allowed = true;
    for (const Option* o : enabled) {
      const auto rule = m_rules.find(o->defines);
      if (rule == m_rules.end()) continue;
      const auto isEnabled = [&](const std::string& name) {
        return std::any_of(enabled.begin(), enabled.end(),
                           [&](const Option* e) { return e->name == name; });
      };
      for (const std::string& name : rule->second.activated)
        if (!isEnabled(name)) allowed = false;
      for (const std::string& name : rule->second.deactivated)
        if (isEnabled(name)) allowed = false;
      if (!allowed) break;
    }
    if (!allowed) continue;

    // The suffix order is part of the shader's file name. For options with the defines A, B and C,
    // k = 5 (binary 101) appends "-C-A", so the fragment file must be named that way. Global
    // options were added last, have the higher bits and therefore come before the render's own.
    std::string defines = m_defaultDefines;
    for (const Option* o : enabled) defines += "-" + o->defines;
    Print(LOG_INFO, "Variant %s", defines.c_str());

    Variant variant;
    variant.defines = defines;
    variant.fragmentFile = "shaders/DVR/" + m_fragmentShader + defines + ".fs";
    const SB::FileHandle vertex =
        SB::FileSystem::OpenFile(vertexPath, SB::IFile::FILE_READ, SB::Location::Resources);
    const SB::FileHandle fragment = SB::FileSystem::OpenFile(
        variant.fragmentFile, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!vertex.Valid()) Print(LOG_ERROR, "Missing file: %s", vertexPath.c_str());
    if (!fragment.Valid()) Print(LOG_ERROR, "Missing file: %s", variant.fragmentFile.c_str());
    // A variant that fails to build is still kept in the list with usable false, so that
    // SetActiveVariant and EnableOption can recognise it and refuse the switch.
    variant.usable = variant.shader.LoadFromFiles(vertex, fragment, SB::FileHandle(), "", m_name);
    if (!variant.usable)
      Print(LOG_ERROR, "Render %s: the variant \"%s\" (%s) did not build and cannot be used",
            m_name.c_str(), defines.c_str(), variant.fragmentFile.c_str());
    for (const Option* o : enabled) variant.options[o->name] = *o;

    // Variants whose defines contain both words are held back and appended after the others, each
    // group keeping its order: a, b (both words), c ends as a, c, b. Variant indices depend on
    // this order.
    if (defines.find("COLORRGB") != std::string::npos && defines.find("ZMAP") != std::string::npos)
      m_pendingVariants.push_back(std::move(variant));
    else
      m_variants.push_back(std::move(variant));
  }
  while (!m_pendingVariants.empty()) {
    m_variants.push_back(std::move(m_pendingVariants.front()));
    m_pendingVariants.pop_front();
  }
  // The chosen index survives a reload when it is still in range. The sliders' status flags are
  // left as they were until ActivateVariant runs.
  if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size()))
    m_activeVariant = 0;
}

void RenderSchemes::Render::ResetParametersStatus() {
  for (auto& s : m_floatSliders) s.status = false;
  for (auto& s : m_vec2Sliders) s.status = false;
  for (auto& s : m_vec3Sliders) s.status = false;
  for (auto& s : m_vec4Sliders) s.status = false;
}

// The uniform's type picks the list to search, so a slider of the same uniform name but another
// size is not marked, just as Upload would skip it. Other types, such as samplers, are ignored.
void RenderSchemes::Render::SetParametersStatusIfName(const char* uniform,
                                                      SB::Shader::SB_TYPE type) {
  if (!uniform) return;
  switch (type) {
    case SB::Shader::SB_FLOAT: SetStatus(m_floatSliders, uniform); break;
    case SB::Shader::SB_FLOAT_VEC2: SetStatus(m_vec2Sliders, uniform); break;
    case SB::Shader::SB_FLOAT_VEC3: SetStatus(m_vec3Sliders, uniform); break;
    case SB::Shader::SB_FLOAT_VEC4: SetStatus(m_vec4Sliders, uniform); break;
    default: break;
  }
}

// Rebuilds the status flags from the active program: all are cleared, then each uniform the shader
// lists marks its sliders. With no valid active variant the flags stay cleared.
void RenderSchemes::Render::ActivateVariant() {
  ResetParametersStatus();
  if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size())) return;
  SB::Shader& shader = m_variants[static_cast<size_t>(m_activeVariant)].shader;
  // The position of the walk is kept in the shader itself, so it is rewound before the loop.
  shader.ResetUniformIterator();
  std::string name;
  SB::Shader::Uniform uniform;
  while (shader.NextUniform(name, uniform)) {
    if (uniform.location == -1) continue;
    SetParametersStatusIfName(name.c_str(), static_cast<SB::Shader::SB_TYPE>(uniform.type));
  }
}

// Makes the active variant's program current and uploads the sliders. Use has to come first
// because the uploads go to whichever program is current.
void RenderSchemes::Render::Apply() {
  if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size())) return;
  const Variant& variant = m_variants[static_cast<size_t>(m_activeVariant)];
  variant.shader.Use();
  if (!variant.usable) return;  // program 0 is current: nothing to set, nothing draws
  Upload(variant.shader, m_floatSliders);
  Upload(variant.shader, m_vec2Sliders);
  Upload(variant.shader, m_vec3Sliders);
  Upload(variant.shader, m_vec4Sliders);
}

// A refused index leaves the previous variant and its status flags untouched.
void RenderSchemes::Render::SetActiveVariant(int index) {
  const int count = static_cast<int>(m_variants.size());
  if (index < 0 || index >= count) {
    VLWARNING(
        "Attempt to set active variant to %d ignored; only %d variants exist for current "
        "shader.",
        index, count);
    return;
  }
  const Variant& variant = m_variants[static_cast<size_t>(index)];
  if (!variant.usable) {
    VLWARNING("Attempt to set active variant to %d ignored; its program (%s) did not build.", index,
              variant.fragmentFile.c_str());
    return;
  }
  m_activeVariant = index;
  ActivateVariant();
}

// Null when there is no active variant. The pointer refers to an element of m_variants and is good
// only until the next Reload.
SB::Shader* RenderSchemes::Render::GetShader() {
  if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size())) return nullptr;
  return &m_variants[static_cast<size_t>(m_activeVariant)].shader;
}

// New options take part only when Reload next builds the variants, while EnableOption consults the
// new rules at once.
void RenderSchemes::Render::SetOptionsAndRules(const std::vector<Option>& options,
                                               const std::map<std::string, Rule>& rules) {
  m_options = options;
  m_rules = rules;
}

// Option state is not stored on its own: an option is on exactly when the active variant was built
// with it.
bool RenderSchemes::Render::IsOptionEnabled(const std::string& name) const {
  if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size())) return false;
  return m_variants[static_cast<size_t>(m_activeVariant)].options.count(name) != 0;
}

// Switches an option by finding the variant whose option set equals the current one with `name`
// added or removed. If none exists and `name` has a rule, the options it excludes are switched off
// first. Example: A is on, B is asked for, there is no variant {A, B}, and B's rule deactivates A.
// A goes off, leaving {}, then B goes on, giving {B}.
void RenderSchemes::Render::EnableOption(const std::string& name, bool enable, bool applyRules) {
  if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size())) return;
  std::map<std::string, Option> wanted = m_variants[static_cast<size_t>(m_activeVariant)].options;
  if (IsOptionEnabled(name) == enable) return;
  if (enable)
    wanted[name] = Option{};
  else
    wanted.erase(name);

  for (size_t i = 0; i < m_variants.size(); ++i) {
    if (!SameKeys(m_variants[i].options, wanted)) continue;
    // The exact match did not build, so the search ends here: no rules are tried and the active
    // variant stays.
    if (!m_variants[i].usable) {
      Print(LOG_WARNING,
            "Render %s: switching option %s %s would need the variant \"%s\", whose program did "
            "not build; the option stays as it was",
            m_name.c_str(), name.c_str(), enable ? "on" : "off", m_variants[i].defines.c_str());
      ActivateVariant();
      return;
    }
    m_activeVariant = static_cast<int>(i);
    ActivateVariant();
    return;
  }

  const auto rule = m_rules.find(name);
  if (applyRules && rule != m_rules.end() && g_ruleDepth < kMaxRuleDepth) {
    ++g_ruleDepth;
    const Rule copy = rule->second;  // nested calls may not invalidate it, but be safe
    for (const std::string& excluded : copy.deactivated) {
      // Only the render's own options are switched off by a rule; an excluded global option is
      // left as it is.
      const bool isOwnOption = std::any_of(m_options.begin(), m_options.end(),
                                           [&](const Option& o) { return o.name == excluded; });
      if (isOwnOption && wanted.count(excluded)) EnableOption(excluded, false, true);
    }
    // Passing applyRules as false makes this the last attempt: without a matching variant the call
    // changes nothing instead of entering the rules again.
    EnableOption(name, true, false);
    --g_ruleDepth;
    return;
  }
  // No variant fits and no rule was applied, so the active variant stays and only the status flags
  // are refreshed.
  ActivateVariant();
}

// ---- Channels ----

bool RenderSchemes::Render::CheckChannel(int channel, const char* operation) const {
  if (channel >= 0 && channel <= 3) return true;
  Print(LOG_WARNING, "%s: channel %d is not one of 0 to 3; ignored", operation, channel);
  return false;
}

// Finds where a channel's brightness is stored. Channel 3 has a float slider of its own and
// channels 1 and 2 are in the vec3. Channel 0 is in the vec3 when COLORRGB is on and in the single
// float slider otherwise. The result is null when the render lacks that slider, and callers must
// test for it.
float* RenderSchemes::Render::BrightnessOf(int channel) {
  if (IsOptionEnabled("COLORRGB") || channel != 0) {
    if (channel > 2) {
      // The name is matched exactly, including its two spaces.
      Slider<float>* s = FindSlider(m_floatSliders, "Brightness  Ch. 4");
      return s ? &s->value : nullptr;
    }
    Slider<glm::vec3>* s = FindSlider(m_vec3Sliders, "Brightness");
    return s ? &s->value[channel] : nullptr;
  }
  Slider<float>* s = FindSlider(m_floatSliders, "Brightness");
  return s ? &s->value : nullptr;
}

bool RenderSchemes::Render::IsChannelEnabled(int channel) const {
  if (!CheckChannel(channel, "IsChannelEnabled")) return false;
  // A render without the channel's brightness cannot switch it off.
  const float* value = const_cast<Render*>(this)->BrightnessOf(channel);
  return !value || !(*value == kChannelOff);
}

// Off overwrites the slider with kChannelOff, so the value to come back to must already be in
// m_savedBrightness, through SaveSliderValue or SetSliderValue. Without a core only the slider
// changes: nothing is shared and no statistics are computed.
void RenderSchemes::Render::ToggleIntensityByChannel(int channel, bool on, Core* core) {
  if (!CheckChannel(channel, "ToggleIntensityByChannel")) return;
  if (float* value = BrightnessOf(channel)) *value = on ? m_savedBrightness[channel] : kChannelOff;
  // Serialised after the change, so that the shared text carries the new brightness.
  const std::string text = Json::writeString(Json::StreamWriterBuilder(), Serialize());
  if (core == nullptr) return;
  VoxelProject* project = core->GetCurrentProject();
  // A playing narration sets the sliders itself: what it changes is not
  // the user's doing and is not shared.
  const NarrationPlayer* narration = core->GetNarrationPlayer();
  const bool narrating = narration != nullptr && narration->GetState() == NarrationPlayer::Playing;
  if (!narrating) {
    if (MultiplayerClient* client = core->GetMultiplayerClient()) {
      if (project != nullptr && project->GetIsAttached()) {
        client->UpdateAttachedShaderUniforms(text);
      } else {
        client->UpdateShaderUniforms(text);
      }
    }
  }
  // The statistics follow what the channels now show.
  if (project != nullptr) {
    project->CreateHistogram();
    project->CalculateColoc();
  }
}

// Call this while the channel is on. Saving after it was switched off would store the off marks,
// and switching it on again would restore those.
void RenderSchemes::Render::SaveSliderValue(int channel) {
  if (!CheckChannel(channel, "SaveSliderValue")) return;
  if (const float* value = BrightnessOf(channel)) m_savedBrightness[channel] = *value;
  for (const auto& s : m_vec4Sliders) {
    if (s.name == "RGBA Threshold High") m_savedThresholdHigh[channel] = s.value[channel];
    if (s.name == "RGBA Threshold Low") m_savedThresholdLow[channel] = s.value[channel];
  }
}

// Swaps the channel's component in both RGBA threshold sliders between the saved values and
// kThresholdOff. The other three components are untouched.
void RenderSchemes::Render::ToggleThresholdByChannel(int channel, bool on) {
  if (!CheckChannel(channel, "ToggleThresholdByChannel")) return;
  for (auto& s : m_vec4Sliders) {
    if (s.name == "RGBA Threshold High")
      s.value[channel] = on ? m_savedThresholdHigh[channel] : kThresholdOff;
    if (s.name == "RGBA Threshold Low")
      s.value[channel] = on ? m_savedThresholdLow[channel] : kThresholdOff;
  }
}

// Changes only the saved brightness. The slider itself takes this value when
// ToggleIntensityByChannel next switches the channel on.
void RenderSchemes::Render::SetSliderValue(int channel, float value) {
  if (!CheckChannel(channel, "SetSliderValue")) return;
  m_savedBrightness[channel] = value;
}

// Returns the lowest and highest data values that count for a channel. The low end is raised to
// the value at which brightness * ((x - lo) / (hi - lo)) ^ contrast reaches 1/65535. With `rgba`
// the channel's own sliders are combined with the common ones; sliders the render lacks take
// neutral values.
glm::vec2 RenderSchemes::Render::GetNativeThreshold(int channel, bool rgba) const {
  if (!CheckChannel(channel, "GetNativeThreshold")) return glm::vec2(0.0f, 1.0f);
  // Two sliders may share the name "Contrast", one float and one vec4. They multiply, and a
  // missing one counts as 1.
  const float c = EffectiveOr(m_floatSliders, "Contrast", 1.0f) *
                  EffectiveOr(m_vec4Sliders, "Contrast", glm::vec4(1.0f))[channel];
  const glm::vec2 t = EffectiveOr(m_vec2Sliders, "Threshold", glm::vec2(0.0f, 1.0f));
  float b = EffectiveOr(m_floatSliders, "Brightness", 1.0f);
  const glm::vec2 w = EffectiveOr(m_vec2Sliders, "Window", glm::vec2(0.0f, 1.0f));
  float lo = w.x;
  float hi = w.y;
  glm::vec2 result = t;
  if (rgba) {
    const float th = EffectiveOr(m_vec4Sliders, "RGBA Threshold High", glm::vec4(1.0f))[channel];
    const float tl = EffectiveOr(m_vec4Sliders, "RGBA Threshold Low", glm::vec4(0.0f))[channel];
    // The stricter bound wins on both sides, and low is held at or below high. Common low 0.6 with
    // channel low 0.1 gives 0.6; if the smaller high is 0.4, the result is (0.4, 0.4).
    const float high = std::min(th, t.y);
    const float low = std::max(t.x, tl);
    result = glm::vec2(std::min(low, high), high);
    hi = std::min(w.y, EffectiveOr(m_vec4Sliders, "RGBA Window High", glm::vec4(1.0f))[channel]);
    // Capping lo at hi keeps the window width below from becoming negative.
    lo = std::min(
        std::max(w.x, EffectiveOr(m_vec4Sliders, "RGBA Window Low", glm::vec4(0.0f))[channel]), hi);
    b *= channel == 3 ? EffectiveOr(m_floatSliders, "Brightness  Ch. 4", 1.0f)
                      : EffectiveOr(m_vec3Sliders, "Brightness", glm::vec3(1.0f))[channel];
  }
  // The formula above solved for x. With brightness 1, contrast 2 and window 0.2 to 0.7, the power
  // is about 0.0039, so x is about 0.0039 * 0.5 + 0.2 = 0.202. A threshold low of 0.1 is then
  // raised to 0.202, while one of 0.3 stays.
  const float x = std::pow((1.0f / 65535.0f) / b, 1.0f / c) * (hi - lo) + lo;
  result.x = std::max(x, std::max(lo, result.x));
  return result;
}

std::pair<glm::vec4, glm::vec4> RenderSchemes::Render::GetNativeThresholds(int channelCount) const {
  glm::vec4 low(0.0f);
  glm::vec4 high(0.0f);
  if (channelCount < 1) {
    Print(LOG_WARNING, "GetNativeThresholds: %d channels; computed for one", channelCount);
    channelCount = 1;
  }
  // A single channel ignores the RGBA sliders for thresholds, and its pair is copied into all four
  // components.
  if (channelCount == 1) {
    const glm::vec2 r = GetNativeThreshold(0, false);
    low = glm::vec4(r.x);
    high = glm::vec4(r.y);
  } else {
    for (int c = 0; c < 4; ++c) {
      const glm::vec2 r = GetNativeThreshold(c, true);
      low[c] = r.x;
      high[c] = r.y;
    }
    // Components beyond the channel count are zeroed: two channels give low = (r0, r1, 0, 0).
    for (int c = channelCount; c < 4; ++c) low[c] = high[c] = 0.0f;
  }
  // Marks such as kThresholdOff lie below the range; the clamp brings a -4 to 0.
  return {glm::clamp(low, 0.0f, 1.0f), glm::clamp(high, 0.0f, 1.0f)};
}

// ---- JSON and stored text ----

Json::Value RenderSchemes::Render::Serialize() const {
  // Keys are uniform names and values the stored numbers, the form Deserialize reads. If lists
  // share a uniform name, the later one overwrites the earlier.
  Json::Value out(Json::objectValue);
  for (const auto& s : m_floatSliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::StreamText);
  for (const auto& s : m_vec2Sliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::StreamText);
  for (const auto& s : m_vec3Sliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::StreamText);
  for (const auto& s : m_vec4Sliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::StreamText);
  return out;
}

// The number of pieces in a value picks the list: "0.2 0.8" reaches only vec2 sliders with that
// uniform. A uniform no slider has is passed over silently, and sliders that are not mentioned
// keep their values.
void RenderSchemes::Render::Deserialize(Json::Value value) {
  if (value.isNull()) return;
  if (!value.isObject()) {
    Print(LOG_WARNING, "Render %s: slider values must be a JSON object; ignored", m_name.c_str());
    return;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string uniform = it.name();
    const Json::Value& member = *it;
    // asString throws for arrays and objects, so these are turned away first.
    if (!member.isString() && !member.isNumeric() && !member.isBool()) {
      Print(LOG_WARNING, "Render %s: the value of slider %s is not text or a number; skipped",
            m_name.c_str(), uniform.c_str());
      continue;
    }
    const std::vector<std::string> pieces = RenderSchemesText::SplitWhiteSpace(member.asString());
    // The upper limit also keeps the loop below within the four elements of `values`.
    if (pieces.empty() || pieces.size() > 4) continue;
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < pieces.size(); ++i)
      values[i] = static_cast<float>(RenderSchemesText::LeadingNumber(pieces[i]));
    switch (pieces.size()) {
      case 1: SetByUniform(m_floatSliders, uniform, values); break;
      case 2: SetByUniform(m_vec2Sliders, uniform, values); break;
      case 3: SetByUniform(m_vec3Sliders, uniform, values); break;
      default: SetByUniform(m_vec4Sliders, uniform, values); break;
    }
  }
}

// Holds the same stored values as Serialize, with Fixed5 as the number format.
std::map<std::string, std::string> RenderSchemes::Render::ToMap() const {
  std::map<std::string, std::string> out;
  for (const auto& s : m_floatSliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::Fixed5);
  for (const auto& s : m_vec2Sliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::Fixed5);
  for (const auto& s : m_vec3Sliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::Fixed5);
  for (const auto& s : m_vec4Sliders)
    out[s.uniform] = JoinStored(s.value, RenderSchemesText::Fixed5);
  return out;
}

// Used by persistence: the list of as many components as a stored value has.
namespace RenderSchemesDetail {
bool SetStoredSlider(RenderSchemes::Render& render, const std::string& uniform,
                     const std::vector<float>& values);
}

// The count of values selects the list. Returns false when that list has no slider for the uniform
// or the count is not 1 to 4; SetByUniform reports nothing, so the presence is tested beforehand.
bool RenderSchemesDetail::SetStoredSlider(RenderSchemes::Render& render, const std::string& uniform,
                                          const std::vector<float>& values) {
  const auto has = [&](const auto& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& s) { return s.uniform == uniform; });
  };
  switch (values.size()) {
    case 1:
      if (!has(render.GetFloatVect())) return false;
      SetByUniform(render.GetFloatVect(), uniform, values.data());
      return true;
    case 2:
      if (!has(render.GetVect2())) return false;
      SetByUniform(render.GetVect2(), uniform, values.data());
      return true;
    case 3:
      if (!has(render.GetVect3())) return false;
      SetByUniform(render.GetVect3(), uniform, values.data());
      return true;
    case 4:
      if (!has(render.GetVect4())) return false;
      SetByUniform(render.GetVect4(), uniform, values.data());
      return true;
    default: return false;
  }
}

namespace {

// Unlike EffectiveOr, this tells an absent slider apart from one that happens to equal a fallback;
// `out` is left untouched when it returns false.
template <typename T>
bool EffectiveByName(const std::vector<Slider<T>>& list, const char* name, T& out) {
  const Slider<T>* slider = FindSlider(list, name);
  if (!slider) return false;
  out = EffectiveValue(*slider);
  return true;
}

}  // namespace

// The type of `out` decides which slider list is searched, here and in the three overloads below.
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name, float& out) {
  return EffectiveByName(render.GetFloatVect(), name, out);
}
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name,
                             glm::vec2& out) {
  return EffectiveByName(render.GetVect2(), name, out);
}
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name,
                             glm::vec3& out) {
  return EffectiveByName(render.GetVect3(), name, out);
}
bool GetEffectiveSliderValue(const RenderSchemes::Render& render, const char* name,
                             glm::vec4& out) {
  return EffectiveByName(render.GetVect4(), name, out);
}

float RenderSchemes::Render::GetEffectiveFloat(const char* name, float fallback) const {
  return EffectiveOr(m_floatSliders, name, fallback);
}
glm::vec2 RenderSchemes::Render::GetEffectiveVec2(const char* name, const glm::vec2& fallback) const {
  return EffectiveOr(m_vec2Sliders, name, fallback);
}
glm::vec3 RenderSchemes::Render::GetEffectiveVec3(const char* name, const glm::vec3& fallback) const {
  return EffectiveOr(m_vec3Sliders, name, fallback);
}
glm::vec4 RenderSchemes::Render::GetEffectiveVec4(const char* name, const glm::vec4& fallback) const {
  return EffectiveOr(m_vec4Sliders, name, fallback);
}

// ---- Setting a slider from a caller's value ----

namespace {

// These overloads let SetValue run one loop for floats and vectors alike, since a float has
// neither a length nor an index operator.
inline int SliderSetComponents(const float&) { return 1; }
template <glm::length_t N>
int SliderSetComponents(const glm::vec<N, float, glm::defaultp>&) {
  return static_cast<int>(N);
}
inline float& SliderSetComponent(float& v, int) { return v; }
template <glm::length_t N>
float& SliderSetComponent(glm::vec<N, float, glm::defaultp>& v, int i) {
  return v[i];
}

}  // namespace

// Takes a value in the effective form and stores the matching slider value, the reverse of
// Effective. For a unit log slider from ln 1 to ln 4, 0.5 becomes 1 + 3 * 0.5 = 2.5 and is stored
// as ln 2.5, about 0.916. Components are gathered in `stored`, so if one is refused the slider
// keeps its old value entirely.
template <typename T>
bool RenderSchemes::Render::Slider<T>::SetValue(const T& x) {
  T stored = value;
  T lows = min;
  T highs = max;
  T given = x;
  for (int i = 0; i < SliderSetComponents(given); ++i) {
    float v = SliderSetComponent(given, i);
    const float lo = SliderSetComponent(lows, i);
    const float hi = SliderSetComponent(highs, i);
    if (!std::isfinite(v)) return false;
    if (logScale) {
      const double elo = std::exp(static_cast<double>(lo));
      const double ehi = std::exp(static_cast<double>(hi));
      double effective = v;
      if (unit) effective = elo + (ehi - elo) * static_cast<double>(v);
      // A little slack for the float round trip of a bound given exactly.
      const double slack = 1e-6 * std::max(1.0, std::abs(ehi));
      if (!(effective >= elo - slack && effective <= ehi + slack)) return false;
      // A value let in by the slack is pulled back to the bound. With an upper bound of 4 the
      // slack is 0.000004, so 4.000003 is accepted and stored as ln 4.
      effective = std::clamp(effective, elo, ehi);
      SliderSetComponent(stored, i) = static_cast<float>(std::log(effective));
    } else {
      // Linear sliders include both bounds exactly and need no slack, as no conversion takes
      // place.
      if (!(v >= lo && v <= hi)) return false;
      SliderSetComponent(stored, i) = v;
    }
  }
  value = stored;
  return true;
}

// The body of SetValue is visible only here, so other source files link against these four
// instantiations; a new slider type needs its own line.
template struct RenderSchemes::Render::Slider<float>;
template struct RenderSchemes::Render::Slider<glm::vec2>;
template struct RenderSchemes::Render::Slider<glm::vec3>;
template struct RenderSchemes::Render::Slider<glm::vec4>;
