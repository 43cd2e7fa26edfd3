// The viewer podium: the mapping between seek-bar positions and playback
// time, the time and speed labels, and the podium's part of the tick.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

const glm::vec4 kTickNormal(0.4f, 0.4f, 0.0f, 1.0f);
const glm::vec4 kTickCurrent(0.6f, 0.6f, 0.0f, 1.0f);
const glm::vec4 kTickCompleted(0.0f, 0.4f, 0.0f, 1.0f);

bool NarrationOn(const NarrationPlayer* narration) {
  return narration && (narration->GetState() == NarrationPlayer::Playing ||
                       narration->GetState() == NarrationPlayer::Paused);
}

bool PresentationOn(const PresentationManager* presentations) {
  return presentations && presentations->GetState() == PresentationManager::Playing;
}

// Whole seconds as minutes, a colon and two-digit seconds (75 -> "1:15").
std::string MinutesAndSeconds(long long seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

void SetPodiumIcon(GUIWidget* widget, const char* file) {
  if (!widget || !widget->GetRenderProxy().GetMaterial()) return;
  widget->GetRenderProxy().GetMaterial()->GetTextures().assign(
      1, SB::TextureManager::GetInstance().GetTexture(file));
}

}  // namespace

MenuStateMachine::SeekTarget MenuStateMachine::MapSeekPosition(float position) const {
  if (position > 1.0f) return {-1, FLT_MAX};
  // Not a number counts as the start, as a position below it does.
  const float v = position >= 0.0f ? position : 0.0f;
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  if (!PresentationOn(presentations)) {
    if (NarrationOn(narration)) return {0, narration->GetPlayingNarrationDuration() * v};
    return {0, 0.0f};
  }
  const std::vector<int>& kinds = presentations->GetCurrentPresentationOrder();
  const std::vector<float>& durations = presentations->GetCurrentPresentationNarrationDurations();
  const size_t count = std::min(kinds.size(), m_itemRanges.size());
  auto durationOf = [&](size_t j) { return j < durations.size() ? durations[j] : 0.0f; };
  size_t i = 0, j = 0;
  float s = 0.0f;
  while (i < count && v >= m_itemRanges[i].second) {
    if (kinds[i] == 0) s += durationOf(j++);
    ++i;
  }
  if (i < count) {
    const auto [start, end] = m_itemRanges[i];
    if (kinds[i] == 0 && end > start) s += (v - start) / (end - start) * durationOf(j);
    return {static_cast<int>(i), s};
  }
  return {static_cast<int>(count) - 1, s};
}

glm::vec2 MenuStateMachine::GetSeekPosition(const glm::vec2& time) const {
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  const float t = time.x, w = time.y;
  if (PresentationOn(presentations) && !m_itemRanges.empty()) {
    const std::vector<int>& kinds = presentations->GetCurrentPresentationOrder();
    const std::vector<float>& durations = presentations->GetCurrentPresentationNarrationDurations();
    const size_t count = std::min(kinds.size(), m_itemRanges.size());
    float d = 0.0f;
    size_t j = 0;
    for (size_t i = 0; i < count; ++i) {
      const auto [start, end] = m_itemRanges[i];
      if (kinds[i] != 0) {
        // A scene has no time of its own: only its exact moment is in it.
        if (t == d) return {start, 0.0f};
        continue;
      }
      const float duration = j < durations.size() ? durations[j] : 0.0f;
      ++j;
      if (t < d + duration) return {start + (t - d) / duration * (end - start), w};
      d += duration;
    }
    return {0.99f, 0.0f};
  }
  if (!PresentationOn(presentations) && NarrationOn(narration)) {
    const float duration = narration->GetPlayingNarrationDuration();
    if (duration <= 0.0f) return {0.0f, 0.0f};
    if (t <= duration) return {std::max(t, 0.0f) / duration, w};
    return {1.0f, w};
  }
  return {0.0f, 0.0f};
}

void MenuStateMachine::UpdateCurrentPresentationTime(float time, bool moveSeekBar,
                                                     int currentItem) {
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  const bool presenting = PresentationOn(presentations);
  if (time == -2147483648.0f) {
    if (presenting)
      time = presentations->GetElapsedSeconds();
    else
      time = narration ? static_cast<float>(narration->GetElapsedSeconds()) : 0.0f;
  }
  if (!std::isfinite(time)) time = 0.0f;
  GUIWidget* bar = m_viewerPodium ? m_viewerPodium->FindChild("seek_bar") : nullptr;
  if (presenting && bar) {
    if (currentItem == -1) currentItem = presentations->GetPresentationIndex();
    const int items = static_cast<int>(presentations->GetCurrentPresentationOrder().size());
    for (int i = 0; i < items; ++i) {
      const std::string name = presentations->GetSceneName(i);
      GUIWidget* tick = name.empty() ? nullptr : bar->FindChild(name);
      if (!tick) continue;
      tick->GetRenderProxy().SetColor(i == currentItem                     ? kTickCurrent
                                      : presentations->IsSceneCompleted(i) ? kTickCompleted
                                                                           : kTickNormal);
    }
  }
  if (moveSeekBar)
    if (auto* slider = dynamic_cast<Slider*>(bar))
      slider->SetValue(GetSeekPosition({time, 0.0f}).x);
  if (auto* label = dynamic_cast<Label*>(m_viewerPodium ? m_viewerPodium->FindChild("current_time")
                                                        : nullptr))
    label->SetText(MinutesAndSeconds(static_cast<long long>(time)));
}

void MenuStateMachine::UpdatePlaybackSpeed() {
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  auto* label = dynamic_cast<Label*>(
      m_viewerPodium ? m_viewerPodium->FindChild("PlaybackSpeedLabel") : nullptr);
  if (!label || !narration) return;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(narration->GetTimeMultiplier()));
  label->SetText(text);
}

void MenuStateMachine::UpdateViewerPodium() {
  if (!m_core || !m_display) return;
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const LearningModuleState* module = m_core->GetLearningModuleState();
  const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
  const bool narrating = NarrationOn(narration);
  const bool learning = module && module->IsRunning();
  const bool show = (narrating || learning) && !(keyFrames && keyFrames->GetIsCapturing());
  if (m_display->IsViewVisible(6) != show) {
    m_display->SetViewVisible(6, show);
    // Shown after this tick's layout: laid out now, or its first frame
    // would draw it unplaced.
    if (show) LayOutView(6, 0.0f);
  }
  if ((!narrating && !learning) || !m_viewerPodium) return;
  const float gain = ConfigManager::GetFloatVariable("globalAudioGain");
  if (auto* volume = dynamic_cast<Slider*>(m_viewerPodium->FindChild("VolumeSlider")))
    volume->SetValue(gain);
  if (GUIWidget* playPause = m_viewerPodium->FindChild("PlayPauseButton")) {
    if (narrating) {
      playPause->SetActive(true);
      SetPodiumIcon(playPause->FindChild("Icon"), narration->GetState() == NarrationPlayer::Paused
                                                      ? "play_icon_white.pvr"
                                                      : "pause_icon_white.pvr");
    } else {
      playPause->SetActive(false);
    }
  }
  if (GUIWidget* button = m_viewerPodium->FindChild("VolumeButton"))
    SetPodiumIcon(button->FindChild("Icon"), gain != 0.0f ? "sound.pvr" : "mute.pvr");
  if (narration && narration->GetState() == NarrationPlayer::Playing)
    UpdateCurrentPresentationTime();
  // (The seek preview above the bar needs the narrations' and presentations'
  // stored thumbnails; it comes with them.)
}
