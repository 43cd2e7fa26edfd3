/*
 * Applies recognised voice commands to the current render's sliders and answers each with a
 * message. OnEvent picks a handler by command, then asks the volume menu to refresh if it is in
 * front. The slider handlers check for a project, read the spoken words, validate them, find the
 * slider record by name and only then write. Project and render are looked up anew for each
 * command, so no pointer to them outlives one. Step commands clamp and write the value themselves,
 * while set commands go through SetValue, which can refuse. Channel 0 stands for the global slider
 * throughout.
 */
#include "SphinxVoiceController/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "Core/Core.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SphinxVoiceController/VoiceCommandHandlers/HandlerWords.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VoiceCmd {

using Render = RenderSchemes::Render;

// An argument that was not spoken comes back as an empty string. The handlers rely on this: they
// test for empty to decide between a usage hint, a default and a normal run.
std::string ArgumentWord(const VoiceCommandEvent& event, int argument) {
  const auto found = event.arguments.find(argument);
  return found == event.arguments.end() ? std::string() : found->second;
}

// Succeeds only if the whole word is one finite number that fits a float; on failure the output
// keeps its old value. "1.5" passes, "1.5x" fails because parsing stops at the x, and "nan" fails
// the finite test.
bool ReadSpokenNumber(const std::string& word, float& value) {
  if (word.empty()) return false;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from an
  // earlier call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(word.c_str(), &end);
  // The float limit is checked while the number is still a double. 1e39 is a valid double but lies
  // beyond the float range, so it has to be refused before the cast.
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(parsed) ||
      std::abs(parsed) > std::numeric_limits<float>::max())
    return false;
  value = static_cast<float>(parsed);
  return true;
}

// Returns 1 to 4 for a channel scope and 0 for everything else, which callers take as the global
// slider. "channel 3" has nine characters and gives 3; "channel 12" has ten and gives 0, as does
// an empty scope.
int SpokenChannel(const std::string& scope) {
  // The scope word as a whole: "channel " and one digit 1 to 4.
  if (scope.size() == 9 && scope.compare(0, 8, "channel ") == 0 && scope[8] >= '1' &&
      scope[8] <= '4')
    return scope[8] - '0';
  return 0;
}

// Adds a key frame on the world state track at that track's current key frame time. It does
// nothing if the manager is missing, key frames are inactive, or the track does not exist.
void CaptureWorldStateKeyFrame(Core* core) {
  KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  if (!keyFrames || !keyFrames->GetAreKeyFramesActive()) return;
  const glm::ivec2 time = keyFrames->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
  // A time of (-1, -1) marks that there is no key frame time to write to, so no frame is added.
  if (time == glm::ivec2(-1, -1)) return;
  if (std::shared_ptr<ITrack> track =
          keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
    track->AddKeyFrame(time.x, time.y, false);
}

namespace {

// The step of a step command, from the percentage word: 5 % without one,
// else its leading integer 1..99 (a decimal part only shows in the answer).
// False when the percentage is out of range, however many digits it has.
bool VisualizationStep(const std::string& percent, float& step, std::string& suffix) {
  // No percentage was spoken, so the default step applies. The suffix still names it, and the
  // answer tells the user how far the slider moved.
  if (percent.empty()) {
    step = 0.05f;
    suffix = " by 5%";
    return true;
  }
  long long whole = 0;
  size_t i = 0;
  for (; i < percent.size() && percent[i] >= '0' && percent[i] <= '9'; ++i) {
    whole = whole * 10 + (percent[i] - '0');
    // Testing inside the loop stops at the first digit that exceeds the limit, so a very long
    // digit string can't overflow the sum. "100" is refused at its third digit.
    if (whole > 99) return false;
  }
  // Refuses a word without a leading digit and one whose integer part is zero, such as "0.5".
  if (i == 0 || whole < 1) return false;
  // The step is a fraction of the slider's range. "12.5" stops at the point with whole = 12, so
  // the slider moves by 0.12 of its range while the answer quotes 12.5%.
  step = static_cast<float>(whole) * 0.01f;
  suffix = " by " + percent + "%";
  return true;
}

// Follows core, project, schemes and render, and gives null as soon as one link is missing.
// Callers pass that null on to the finders below, which accept it.
Render* VisualizationCurrentRender(Core* core) {
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
  return schemes ? schemes->GetCurrentRender() : nullptr;
}

// This and the three finders after it search one typed list of the render by record name. A null
// render yields a null record, so a missing render and a missing record are reported the same way.
Render::Slider<float>* VisualizationFloat(Render* render, const char* name) {
  return render ? Render::FindParameter(render->GetFloatVect(), name) : nullptr;
}
Render::Slider<glm::vec2>* VisualizationVec2(Render* render, const char* name) {
  return render ? Render::FindParameter(render->GetVect2(), name) : nullptr;
}
Render::Slider<glm::vec3>* VisualizationVec3(Render* render, const char* name) {
  return render ? Render::FindParameter(render->GetVect3(), name) : nullptr;
}
Render::Slider<glm::vec4>* VisualizationVec4(Render* render, const char* name) {
  return render ? Render::FindParameter(render->GetVect4(), name) : nullptr;
}

// The per-channel low and high bounds of the window (or the threshold);
// the name of the one the render lacks, or null when it has both.
const char* VisualizationChannelBounds(Render* render, bool window, Render::Slider<glm::vec4>*& low,
                                       Render::Slider<glm::vec4>*& high) {
  // The names must match the render's records exactly, since they are the lookup keys. If both
  // records are absent, the low one is reported. A null result guarantees that both output
  // pointers can be used, and therefore that the render exists.
  const char* lowName = window ? "RGBA Window Low" : "RGBA Threshold Low";
  const char* highName = window ? "RGBA Window High" : "RGBA Threshold High";
  low = VisualizationVec4(render, lowName);
  high = VisualizationVec4(render, highName);
  return !low ? lowName : !high ? highName : nullptr;
}

}  // namespace

VisualizationVoiceCommandHandler::VisualizationVoiceCommandHandler(Core* core)
    : VoiceCommandHandler(core, GetVisualizationCommands()) {}

// The refresh after the switch runs for every event, including refused and unknown commands, so
// handlers can return early without dealing with the menu.
void VisualizationVoiceCommandHandler::OnEvent(const VoiceCommandEvent& event) {
  switch (event.command) {
    case VC_MASK_DISPLAY_OPTION: HandleMaskDisplayOption(event); break;
    case VC_MASK_DATA: HandleMaskData(event); break;
    case VC_AUTO_ADJUST: HandleAutoAdjust(event); break;
    case VC_SET_SLIDER: HandleSetSlider(event); break;
    case VC_SET_WINDOW_THRESHOLD: HandleSetWindowThreshold(event); break;
    case VC_STEP_SLIDER: HandleStepSlider(event); break;
    case VC_STEP_WINDOW_THRESHOLD: HandleStepWindowThreshold(event); break;
    case VC_CHANNEL: HandleChannel(event); break;
    case VC_RENDER_MODE: HandleRenderMode(event); break;
    default: break;
  }
  // Whatever changed, the volume menu in front shows it on its next tick.
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (IState* front = menus ? menus->GetFrontState() : nullptr)
    if (front->GetMenuID() == IState::MENU_DENSE_VOXEL_ACTION)
      if (auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(front)) volume->RequestRefresh();
}

// The result reads as "stop": true means there is no project and the user has been told. After
// false, callers may use m_core and its current project without checking again.
bool VisualizationVoiceCommandHandler::RequireProject() const {
  if (m_core && m_core->GetCurrentProject()) return false;
  ShowMessage("Open a project to change a visualization setting");
  return true;
}

// The record name goes to the log for whoever maintains the render, and the friendlier name goes
// to the user. Callers must report before writing, since the log line states that nothing changed.
void VisualizationVoiceCommandHandler::ReportMissingRecord(const std::string& record,
                                                           const std::string& name) const {
  Print(LOG_ERROR, "Voice command: the current render has no \"%s\" record; nothing changed",
        record.c_str());
  ShowMessage(name + " is not available for this render");
}

void VisualizationVoiceCommandHandler::CaptureKeyFrame() const {
  CaptureWorldStateKeyFrame(m_core);
}

// ---- Automatic window and threshold ----

void VisualizationVoiceCommandHandler::HandleAutoAdjust(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  VoxelProject* project = m_core->GetCurrentProject();
  const std::string word = ArgumentWord(event, ARG_WINDOW_THRESHOLD);
  // A word other than these two is ignored without an answer.
  if (word == "window") {
    project->AutoWindow();
    ShowMessage("Auto Window");
  } else if (word == "threshold") {
    project->AutoThreshold();
    ShowMessage("Auto Threshold");
  }
}

// ---- Stepping ----

void VisualizationVoiceCommandHandler::HandleStepWindowThreshold(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  const std::string direction = ArgumentWord(event, ARG_DIRECTION);
  const std::string bound = ArgumentWord(event, ARG_BOUND);
  const std::string slider = ArgumentWord(event, ARG_WINDOW_THRESHOLD);
  if (direction.empty() || bound.empty()) {
    ShowNotUnderstood("Increase the lower " + slider);
    return;
  }
  // Only "up" and "increase" raise the bound; any other direction word lowers it. The bound word
  // works the same way: whatever is not upper, max or maximum means the lower one.
  const bool raise = direction == "up" || direction == "increase";
  const bool upper = bound == "upper" || bound == "max" || bound == "maximum";
  float step = 0.0f;
  std::string suffix;
  // Parsed before the record is looked up, so a bad percentage such as 150 is answered with
  // "Invalid Value: 150%" whatever the render offers.
  if (!VisualizationStep(ArgumentWord(event, ARG_PERCENT), step, suffix)) {
    ShowMessage("Invalid Value: " + ArgumentWord(event, ARG_PERCENT) + "%");
    return;
  }
  if (slider != "window" && slider != "threshold") {
    Print(LOG_ERROR, "Invalid slider name. We should not be here.");
    return;
  }
  const bool window = slider == "window";
  const std::string name =
      std::string(upper ? "Maximum " : "Minimum ") + (window ? "Window" : "Threshold");
  const float sign = raise ? 1.0f : -1.0f;
  const std::string change = raise ? " increased" : " decreased";
  Render* render = VisualizationCurrentRender(m_core);
  const int channel = SpokenChannel(ArgumentWord(event, ARG_SCOPE));

  // The global window keeps both bounds in one two-part record, with the lower in x and the upper
  // in y. The per-channel bounds further down are split over two records, each with one component
  // per channel.
  if (channel == 0) {
    const char* recordName = window ? "Window" : "Threshold";
    Render::Slider<glm::vec2>* record = VisualizationVec2(render, recordName);
    if (!record) {
      ReportMissingRecord(recordName, name);
      return;
    }
    const int c = upper ? 1 : 0;
    glm::vec2 value = record->value;
    // The step is scaled by the width of this bound's own range. With a range 2 wide and the
    // default 5%, the bound moves by 2 * 0.05 = 0.1.
    value[c] += sign * (record->max[c] - record->min[c]) * step;
    // The global bounds keep the stored range of the scheme's window sliders.
    value[c] = std::clamp(value[c], -4.0f, 0.0f);
    // A bound pushed past its partner trades places with it, so x <= y always holds in what is
    // stored. A lower bound of -0.5 against an upper of -0.6 is stored as (-0.6, -0.5).
    if (value.x > value.y) std::swap(value.x, value.y);
    record->value = value;
    ShowMessage(name + change + suffix);
    return;
  }

  Render::Slider<glm::vec4>* low = nullptr;
  Render::Slider<glm::vec4>* high = nullptr;
  const std::string channelName = "Channel " + std::to_string(channel) + " " + name;
  if (const char* missing = VisualizationChannelBounds(render, window, low, high)) {
    ReportMissingRecord(missing, channelName);
    return;
  }
  const int k = channel - 1;
  // The limits of the low record serve both bounds, so the two are stepped and clamped on one
  // scale.
  const float lo = low->min[k];
  const float hi = low->max[k];
  if (upper) {
    // The upper bound may cross the lower one, and the pair is then reordered. On a 0 to 1 range
    // with low 0.4 and high 0.5, a 20% decrease gives u = 0.3, so high becomes 0.4 and low 0.3.
    // High must be written first: it needs the old low, which the next line replaces.
    const float u = std::clamp(high->value[k] + sign * (hi - lo) * step, lo, hi);
    high->value[k] = std::max(u, low->value[k]);
    low->value[k] = std::min(u, low->value[k]);
  } else {
    // Mirror of the branch above. Here low is written first because it needs the old high, and
    // taking max afterwards lifts high if the lower bound went past it.
    const float l = std::clamp(low->value[k] + sign * (hi - lo) * step, lo, hi);
    low->value[k] = std::min(l, high->value[k]);
    high->value[k] = std::max(l, high->value[k]);
  }
  ShowMessage(channelName + change + suffix);
}

void VisualizationVoiceCommandHandler::HandleStepSlider(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  const std::string direction = ArgumentWord(event, ARG_DIRECTION);
  const std::string slider = ArgumentWord(event, ARG_SLIDER);
  const std::string percent = ArgumentWord(event, ARG_PERCENT);
  if (direction.empty()) {
    ShowNotUnderstood("Increase the " + slider + (percent.empty() ? "" : " by " + percent + "%"));
    return;
  }
  float step = 0.0f;
  std::string suffix;
  if (!VisualizationStep(percent, step, suffix)) {
    ShowMessage("Invalid Value: " + percent + "%");
    return;
  }
  // The sign is shared by the step and by the wording of the answer, so both follow the direction
  // the user spoke.
  float sign = direction == "up" || direction == "increase" ? 1.0f : -1.0f;
  const std::string change = sign > 0 ? " increased" : " decreased";
  const int channel = SpokenChannel(ArgumentWord(event, ARG_SCOPE));
  Render* render = VisualizationCurrentRender(m_core);

  // The sense is passed in separately from sign so that quality can move against the spoken
  // direction while the answer still says what the user asked for.
  const auto stepFloat = [&](const char* record, const std::string& name, float sense) {
    Render::Slider<float>* r = VisualizationFloat(render, record);
    if (!r) {
      ReportMissingRecord(record, name);
      return;
    }
    // The value is written directly, so the clamp is what keeps it within the record's range. On 0
    // to 2, a value of 1.95 raised by 5% would reach 2.05 and stops at 2.
    r->value = std::clamp(r->value + sense * step * (r->max - r->min), r->min, r->max);
    ShowMessage(name + change + suffix);
  };
  // The generic parameter lets one body serve both three- and four-component sliders. Index k
  // counts from zero and must be below the component count, which the callers ensure by how they
  // route channels.
  const auto stepComponent = [&](auto* r, const char* record, int k, const std::string& name) {
    if (!r) {
      ReportMissingRecord(record, name);
      return;
    }
    r->value[k] =
        std::clamp(r->value[k] + sign * step * (r->max[k] - r->min[k]), r->min[k], r->max[k]);
    ShowMessage(name + change + suffix);
  };
  const std::string channelWord = "Channel " + std::to_string(channel);

  if (slider == "quality") {
    // The spoken scale runs opposite to the stored one.
    stepFloat("Quality", "Quality", -sign);
  } else if (slider == "contrast") {
    // The global and the per-channel contrast share the name "Contrast" but sit in different typed
    // lists, so the channel decides which list is searched.
    if (channel == 0)
      stepFloat("Contrast", "Contrast", sign);
    else
      stepComponent(VisualizationVec4(render, "Contrast"), "Contrast", channel - 1,
                    channelWord + " Contrast");
  } else if (slider == "brightness") {
    // The per-channel brightness record has three components, for channels 1 to 3. Channel 4 has a
    // float record of its own and must be branched off first, or index 3 would run past the
    // vector. The two spaces in that record's name are part of the lookup key.
    if (channel == 0)
      stepFloat("Brightness", "Brightness", sign);
    else if (channel == 4)
      stepFloat("Brightness  Ch. 4", "Channel 4 Brightness", sign);
    else
      stepComponent(VisualizationVec3(render, "Brightness"), "Brightness", channel - 1,
                    channelWord + " Brightness");
  } else if (slider == "opacity") {
    // Opacity is handled only as a global slider; with a channel scope the command ends without an
    // answer.
    if (channel != 0) return;
    // A render without an opacity record is answered as inactive, with no error in the log. The
    // check comes first because stepFloat would report a missing record instead.
    if (!VisualizationFloat(render, "Opacity")) {
      ShowMessage("Opacity is inactive");
      return;
    }
    stepFloat("Opacity", "Opacity", sign);
  } else {
    Print(LOG_ERROR, "Invalid slider name. We should not be here.");
  }
}

// ---- Setting to a spoken value ----

void VisualizationVoiceCommandHandler::HandleSetWindowThreshold(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  const std::string bound = ArgumentWord(event, ARG_BOUND);
  const std::string number = ArgumentWord(event, ARG_NUMBER);
  const std::string slider = ArgumentWord(event, ARG_WINDOW_THRESHOLD);
  if (bound.empty() || number.empty()) {
    ShowNotUnderstood("Set the lower " + slider + " to 45");
    return;
  }
  float v = 0.0f;
  // The number is parsed once here, but answers quote the spoken word, so the user hears back 45
  // and not the scaled fraction.
  if (!ReadSpokenNumber(number, v)) {
    ShowMessage("Invalid Slider Value");
    return;
  }
  if (slider != "window" && slider != "threshold") {
    Print(LOG_ERROR, "Invalid slider name. We should not be here.");
    return;
  }
  VoxelProject* project = m_core->GetCurrentProject();
  // Integer data is spoken in grey levels; the sliders hold fractions.
  const ProjectIO::DataType type = project->GetProjectFile().GetDataType();
  // A spoken 128 becomes 128 / 255, about 0.502, for 8-bit data, and 65535 becomes 1 for 16-bit
  // data. Other data types keep the number as spoken.
  if (type == ProjectIO::UINT8)
    v /= 255.0f;
  else if (type == ProjectIO::UINT16)
    v /= 65535.0f;
  const bool window = slider == "window";
  const bool upper = bound == "upper" || bound == "max" || bound == "maximum";
  const std::string name =
      std::string(upper ? "Maximum " : "Minimum ") + (window ? "Window" : "Threshold");
  Render* render = VisualizationCurrentRender(m_core);
  const int channel = SpokenChannel(ArgumentWord(event, ARG_SCOPE));

  if (channel == 0) {
    const char* recordName = window ? "Window" : "Threshold";
    Render::Slider<glm::vec2>* record = VisualizationVec2(render, recordName);
    if (!record) {
      ReportMissingRecord(recordName, name);
      return;
    }
    glm::vec2 value(0.0f);
    // Starts from the effective value and replaces only the spoken bound, so the other bound is
    // kept at what is in effect. Dereferencing render is allowed because a record was found
    // through it.
    GetEffectiveSliderValue(*render, recordName, value);
    value[upper ? 1 : 0] = v;
    // Keeps the pair ordered. Setting the lower bound of (0.2, 0.6) to 0.8 gives (0.8, 0.6), which
    // is stored as (0.6, 0.8).
    if (value.x > value.y) std::swap(value.x, value.y);
    if (record->SetValue(value))
      ShowMessage(name + " set to " + number);
    else
      ShowMessage("Invalid " + name + " Value. ");
    return;
  }

  Render::Slider<glm::vec4>* low = nullptr;
  Render::Slider<glm::vec4>* high = nullptr;
  const std::string channelName = "Channel " + std::to_string(channel) + " " + name;
  if (const char* missing = VisualizationChannelBounds(render, window, low, high)) {
    ReportMissingRecord(missing, channelName);
    return;
  }
  glm::vec4 lowValue(0.0f), highValue(0.0f);
  // All four components are read although one changes, because SetValue below takes the whole
  // vector. The other channels are thus written with their effective values.
  GetEffectiveSliderValue(*render, low->name.c_str(), lowValue);
  GetEffectiveSliderValue(*render, high->name.c_str(), highValue);
  const int k = channel - 1;
  if (upper) {
    // As in stepping, high is computed first from the old low. With low 0.2 and high 0.6, an upper
    // bound of 0.1 gives high = 0.2 and low = 0.1.
    highValue[k] = std::max(v, lowValue[k]);
    lowValue[k] = std::min(v, lowValue[k]);
  } else {
    // The lower bound works the other way round: low takes the smaller of the new value and the
    // old high, then high is raised if the new value lies above it.
    lowValue[k] = std::min(v, highValue[k]);
    highValue[k] = std::max(v, highValue[k]);
  }
  // Both bounds change or neither: a refused upper bound puts the lower one
  // back as it was.
  const glm::vec4 lowBefore = low->value;
  bool stored = low->SetValue(lowValue);
  // High is attempted only after low was accepted. If low is refused, nothing has changed and
  // nothing needs restoring.
  if (stored && !high->SetValue(highValue)) {
    low->value = lowBefore;
    stored = false;
  }
  if (stored)
    ShowMessage(channelName + " set to " + number);
  else
    ShowMessage("Invalid " + name + " Value");
}

void VisualizationVoiceCommandHandler::HandleSetSlider(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  const std::string number = ArgumentWord(event, ARG_NUMBER);
  const std::string slider = ArgumentWord(event, ARG_SLIDER);
  if (number.empty()) {
    ShowNotUnderstood("Set the " + slider + " to 1.5");
    return;
  }
  float v = 0.0f;
  if (!ReadSpokenNumber(number, v)) {
    ShowMessage("Invalid Slider Value");
    return;
  }
  const int channel = SpokenChannel(ArgumentWord(event, ARG_SCOPE));
  Render* render = VisualizationCurrentRender(m_core);
  const std::string channelWord = "Channel " + std::to_string(channel);

  // Either the success text or the caller's refusal text is shown, depending on whether SetValue
  // accepts the number. The value is not clamped here, unlike in the step commands.
  const auto setFloat = [&](const char* record, const std::string& name, float value,
                            const std::string& refusal) {
    Render::Slider<float>* r = VisualizationFloat(render, record);
    if (!r) {
      ReportMissingRecord(record, name);
      return;
    }
    ShowMessage(r->SetValue(value) ? name + " set to " + number : refusal);
  };
  const auto setComponent = [&](auto* r, const char* record, int k, const std::string& name,
                                const std::string& refusal) {
    if (!r) {
      ReportMissingRecord(record, name);
      return;
    }
    // The copy gives the variable the slider's own vector type. It is then filled with the
    // effective value, so that the components not spoken keep what is in effect when the whole
    // vector is stored.
    auto value = r->value;
    GetEffectiveSliderValue(*render, record, value);
    value[k] = v;
    ShowMessage(r->SetValue(value) ? name + " set to " + number : refusal);
  };

  if (slider == "quality") {
    // Quality is mirrored within its range by max + min - v. On a range of 1 to 5, a spoken 2 is
    // stored as 4 and a spoken 5 as 1, while the answer repeats the spoken number.
    Render::Slider<float>* r = VisualizationFloat(render, "Quality");
    if (!r) {
      ReportMissingRecord("Quality", "Quality");
      return;
    }
    // The spoken scale runs opposite to the stored one.
    ShowMessage(r->SetValue(r->max + r->min - v) ? "Quality set to " + number
                                                 : std::string("Invalid Quality Value"));
  } else if (slider == "contrast") {
    if (channel == 0)
      setFloat("Contrast", "Contrast", v, "Invalid Contrast Value");
    else
      setComponent(VisualizationVec4(render, "Contrast"), "Contrast", channel - 1,
                   channelWord + " contrast", "Invalid Contrast Value");
  } else if (slider == "brightness") {
    // Same routing as for stepping: the global float record, a separate float record for channel
    // 4, and the three-component record for channels 1 to 3.
    if (channel == 0)
      setFloat("Brightness", "Brightness", v, "Invalid Brightness Value");
    else if (channel == 4)
      setFloat("Brightness  Ch. 4", "Channel 4 brightness", v, "Invalid Brightness Value");
    else
      setComponent(VisualizationVec3(render, "Brightness"), "Brightness", channel - 1,
                   channelWord + " brightness", "Invalid Brightness Value");
  } else if (slider == "opacity") {
    if (channel != 0) return;
    // Checked ahead of setFloat so that a render without opacity gets the plain inactive answer
    // and no log entry.
    if (!VisualizationFloat(render, "Opacity")) {
      ShowMessage("Opacity is inactive");
      return;
    }
    setFloat("Opacity", "Opacity", v, "Invalid Opacity Value");
  } else {
    Print(LOG_ERROR, "Invalid slider name. We should not be here.");
  }
}

}  // namespace VoiceCmd
