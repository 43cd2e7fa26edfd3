// The viewer podium: the mapping between seek-bar positions and playback
// time, the time and speed labels, and the podium's part of the tick.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <glm/common.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/Voxels/Raster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"

namespace {

// Colours of a scene's mark on the seek bar. A mark is created in the normal colour, and
// UpdateCurrentPresentationTime recolours it as the presentation moves on.
const glm::vec4 kTickNormal(0.4f, 0.4f, 0.0f, 1.0f);
const glm::vec4 kTickCurrent(0.6f, 0.6f, 0.0f, 1.0f);
const glm::vec4 kTickCompleted(0.0f, 0.4f, 0.0f, 1.0f);

// A paused narration still counts as on, so its duration, labels and seek mapping stay usable.
// Code that must tell the two apart asks for the state itself.
bool NarrationOn(const NarrationPlayer* narration) {
  return narration && (narration->GetState() == NarrationPlayer::Playing ||
                       narration->GetState() == NarrationPlayer::Paused);
}

// Unlike NarrationOn, this holds only for the Playing state.
bool PresentationOn(const PresentationManager* presentations) {
  return presentations && presentations->GetState() == PresentationManager::Playing;
}

// Whole seconds as minutes, a colon and two-digit seconds (75 -> "1:15").
std::string MinutesAndSeconds(long long seconds) {
  // The remainder of a negative number is negative too and would print a second minus sign, so
  // negatives become 0. Minutes are not folded into hours: 3725 gives "62:05".
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

void SetPodiumIcon(GUIWidget* widget, const char* file) {
  // A widget without a material has nowhere to hold a texture and is left alone. The assign leaves
  // exactly one texture in the list, whatever was there before.
  if (!widget || !widget->GetRenderProxy().GetMaterial()) return;
  widget->GetRenderProxy().GetMaterial()->GetTextures().assign(
      1, SB::TextureManager::GetInstance().GetTexture(file));
}

// A null texture empties the material's list, so the previous picture does not linger when the new
// one could not be made.
void SetPodiumTexture(GUIWidget* widget, SB::TexturePtr texture) {
  if (!widget || !widget->GetRenderProxy().GetMaterial()) return;
  std::vector<SB::TexturePtr>& textures = widget->GetRenderProxy().GetMaterial()->GetTextures();
  if (texture)
    textures.assign(1, std::move(texture));
  else
    textures.clear();
}

// A stored thumbnail (8-bit RGB rows, each padded to 4 bytes as rasters
// are) as a texture; null for anything else, which then shows no picture.
SB::TexturePtr UploadThumbnail(const Raster& raster) {
  const glm::ivec3 size = raster.GetSize();
  // The byte count is checked against the padded row length times the height, because glTexImage2D
  // reads that much from the pointer without knowing where the buffer ends.
  if (!raster.Valid() || raster.GetDataType() != Raster::RGB8 || size.x <= 0 || size.y <= 0 ||
      raster.GetBufferSize() < raster.GetScanLineSizeAligned() * static_cast<uint64_t>(size.y))
    return nullptr;
  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(0);
  // The row alignment must match the padding of the raster. A row 5 pixels wide has 15 bytes of
  // colour and takes up 16; with an alignment of 1 the following rows would be read shifted.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The sRGB internal format makes the GPU convert the stored colours to linear values when they
  // are sampled.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, size.x, size.y, 0, GL_RGB, GL_UNSIGNED_BYTE,
               raster.GetData());
  // Only level 0 is uploaded. The default minifying filter expects mipmaps, and without them the
  // texture would be incomplete, so a filter that needs none is set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  texture->Unbind();
  texture->SetSize(size.x, size.y);
  return texture;
}

}  // namespace

// Turns a bar position into an item index and a time in seconds on the presentation's whole time
// line. A lone narration is item 0 with time proportional to the position. With nothing playing
// the result is item 0 at time 0. GetSeekPosition maps the other way.
MenuStateMachine::SeekTarget MenuStateMachine::MapSeekPosition(float position) const {
  // A position beyond the bar's end yields no item and the largest float as time; DrawSeekPreview
  // clamps that time to the duration before printing it.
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
  // The ranges date from the last ReloadViewerPodium while the order is read now, so only indices
  // present in both are used.
  const size_t count = std::min(kinds.size(), m_itemRanges.size());
  // The durations list holds timed items (kind 0) only. It therefore needs its own index j, which
  // advances only past those, while i runs over all items.
  auto durationOf = [&](size_t j) { return j < durations.size() ? durations[j] : 0.0f; };
  size_t i = 0, j = 0;
  float s = 0.0f;
  // Passes the items that end at or before v and sums their time. With kinds {0, 1}, a duration of
  // 60 and ranges {0, 0.8} and {0.82, 1}, v = 0.4 stays in item 0 and gives 30 seconds. v = 0.81
  // lies in the gap, passes item 0 and gives item 1 at 60 seconds.
  while (i < count && v >= m_itemRanges[i].second) {
    if (kinds[i] == 0) s += durationOf(j++);
    ++i;
  }
  if (i < count) {
    const auto [start, end] = m_itemRanges[i];
    // Inside a timed item the time grows linearly across its range. A scene adds nothing, so its
    // whole width maps to the one moment at which it stands. The end > start test keeps an item of
    // no width from dividing by zero.
    if (kinds[i] == 0 && end > start) s += (v - start) / (end - start) * durationOf(j);
    return {static_cast<int>(i), s};
  }
  // Past the last range, which includes v = 1 when that range ends at 1, the answer is the last
  // item with the total time. With no items the index is -1.
  return {static_cast<int>(count) - 1, s};
}

// The counterpart of MapSeekPosition: time.x is a time in seconds and the result's x is the bar
// position. time.y is handed back unchanged in y where the time falls within a timed item or a
// lone narration, and is replaced by 0 in the other cases.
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
    // d is the time at which item i starts. With a 60 second narration, a scene and a 30 second
    // narration, t = 60 is no longer inside the first item and lands on the scene's start, while t
    // = 61 falls into the third item. Of several scenes at the same moment the first one is taken.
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
    // A time at or past the end of all items puts the handle just short of the right edge.
    return {0.99f, 0.0f};
  }
  if (!PresentationOn(presentations) && NarrationOn(narration)) {
    const float duration = narration->GetPlayingNarrationDuration();
    // An empty narration has no proportion to compute; returning here avoids dividing by zero.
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
  // This value, the smallest 32-bit integer as a float, stands for "the time now". It is exactly
  // representable, so the equality test is reliable.
  if (time == -2147483648.0f) {
    if (presenting)
      time = presentations->GetElapsedSeconds();
    else
      time = narration ? static_cast<float>(narration->GetElapsedSeconds()) : 0.0f;
  }
  // Infinity or not-a-number must not reach the label below: converting it to an integer is
  // undefined.
  if (!std::isfinite(time)) time = 0.0f;
  GUIWidget* bar = m_viewerPodium ? m_viewerPodium->FindChild("seek_bar") : nullptr;
  if (presenting && bar) {
    // An item of -1 means the one the presentation is at.
    if (currentItem == -1) currentItem = presentations->GetPresentationIndex();
    const int items = static_cast<int>(presentations->GetCurrentPresentationOrder().size());
    for (int i = 0; i < items; ++i) {
      const std::string name = presentations->GetSceneName(i);
      // Marks are found by the scene name that ReloadViewerPodium gave them, so the names there
      // and here must come from the same source. Items without a name or a mark are skipped. Being
      // current outranks being completed.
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
  // The time is cut down to whole seconds, so 59.9 still reads "0:59" and a second shows only once
  // it has fully passed.
  if (auto* label = dynamic_cast<Label*>(m_viewerPodium ? m_viewerPodium->FindChild("current_time")
                                                        : nullptr))
    label->SetText(MinutesAndSeconds(static_cast<long long>(time)));
}

// Rebuilds what depends on the item being played: item ranges, marks, end time and title.
// MapSeekPosition and GetSeekPosition rely on the ranges made here, so it has to run again when
// the presentation's order or durations change.
void MenuStateMachine::ReloadViewerPodium() {
  UpdatePlaybackSpeed();
  ReloadSeekableUIElements();
  m_itemRanges.clear();
  GUIWidget* bar = m_viewerPodium ? m_viewerPodium->FindChild("seek_bar") : nullptr;
  // The bar's marks go; its handle is the slider's own and stays.
  if (bar)
    bar->ForEachChild([&](GUIWidget* child) {
      // The marks are clones added by an earlier call. They are removed from the bar and deleted
      // here, so no pointer to a mark may be kept across a reload.
      if (child->GetName() == "seek_bar_handle") return;
      bar->RemoveChild(child);
      delete child;
    });
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  const LearningModuleState* module = m_core ? m_core->GetLearningModuleState() : nullptr;
  float duration = 0.0f;
  std::string name;
  if (PresentationOn(presentations)) {
    duration = presentations->GetCurrentPlayingPresentationDuration();
    name = presentations->GetCurrentPresentation().title;
    const std::vector<int>& kinds = presentations->GetCurrentPresentationOrder();
    const std::vector<float>& durations = presentations->GetCurrentPresentationNarrationDurations();
    // One range per item of the order, timed or not, so that the same index serves both lists.
    // Entries start as {0, 0}.
    m_itemRanges.resize(kinds.size());
    // The marks are placed in points: the bar must have its size, which it
    // has not before the podium was first laid out.
    if (bar && bar->GetHalfSizePixels().x <= 0.0f) LayOutView(6, 0.0f);
    // Half the bar's width in points: the items share 2 W.
    const float W = bar ? bar->GetHalfSizePixels().x * bar->GetPointsPerPixel().x : 0.0f;
    const int n = presentations->GetCurrentPresentationNumberOfItems();
    const int scenes =
        static_cast<int>(std::count_if(kinds.begin(), kinds.end(), [](int k) { return k != 0; }));
    // True when at least one item is a narration. Scenes then take a fixed 30 points and the
    // narrations share the rest; with scenes alone, they divide the bar evenly. For W = 150 and 4
    // scenes that is (300 - 9) / 4 = 72.75, cut to 72 points.
    const bool timed = static_cast<int>(kinds.size()) > scenes;
    const float w =
        timed
            ? 30.0f
            : static_cast<float>(static_cast<int>(
                  (2.0f * W - 3.0f * static_cast<float>(scenes - 1)) / static_cast<float>(scenes)));
    // The points left for timed items after the scenes and the 3 point gaps. For W = 150 and the
    // items narration, scene, narration: 300 - 30 - 6 = 264. Durations of 60 and 30 seconds out of
    // 90 then get widths of 176 and 88.
    const float F = 2.0f * W - static_cast<float>(scenes) * w - 3.0f * static_cast<float>(n - 1);
    // Without a laid-out bar (no podium view) the ranges stay 0: no item
    // can be hit rather than every one at once.
    const float u = W > 0.0f ? 0.5f / W : 0.0f;
    // x is the running left edge in points; u turns it into a fraction of the bar. In the example
    // above the ranges become {0, 0.587}, {0.597, 0.697} and {0.707, 1}, so the last item ends at
    // the bar's right edge.
    float x = 0.0f;
    size_t timedIndex = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == 0) {
        const float itemDuration = timedIndex < durations.size() ? durations[timedIndex] : 0.0f;
        ++timedIndex;
        const float width = duration > 0.0f ? F * itemDuration / duration : 0.0f;
        m_itemRanges[i] = {u * x, u * (x + width)};
        x += width;
      } else {
        if (bar && m_tickWidget) {
          // The template is cloned, since one bar can need many marks. The clone goes to the bar
          // and lives until the next reload.
          GUIWidget* tick = m_tickWidget->Clone();
          tick->SetAnchorValue(AnchorTerm::LEFT, AnchorTerm::PT, x);
          tick->SetAnchorValue(AnchorTerm::WIDTH, AnchorTerm::PT, w);
          tick->GetRenderProxy().SetColor(kTickNormal);
          tick->SetName(presentations->GetSceneName(static_cast<int>(i)));
          bar->AddChild(tick);
        }
        m_itemRanges[i] = {u * x, u * (x + w)};
        x += w;
      }
      // A separator stands between neighbours, not after the last item. Its clone keeps the
      // template's own width, and x moves on by 3 points even when no widget is made, so the
      // ranges do not depend on the template.
      if (i + 1 < kinds.size()) {
        if (bar && m_tickWidget) {
          GUIWidget* separator = m_tickWidget->Clone();
          separator->SetAnchorValue(AnchorTerm::LEFT, AnchorTerm::PT, x);
          bar->AddChild(separator);
        }
        x += 3.0f;
      }
    }
  } else if (NarrationOn(narration)) {
    // No ranges are needed for a lone narration: the whole bar stands for its duration. A learning
    // module sets only a name, which leaves the end time at "0:00".
    duration = narration->GetPlayingNarrationDuration();
    name = narration->GetPlayingNarrationName();
  } else if (module && module->IsRunning()) {
    name = module->GetCurrentLearningModuleName();
  }
  if (m_viewerPodium) {
    // The end time is rounded, not cut: 59.6 seconds reads "1:00". A duration that is not finite
    // shows as 0.
    if (auto* end = dynamic_cast<Label*>(m_viewerPodium->FindChild("end_time")))
      end->SetText(MinutesAndSeconds(std::isfinite(duration) ? std::llround(duration) : 0));
    if (auto* title = dynamic_cast<Label*>(m_viewerPodium->FindChild("presentation_name")))
      title->SetText(name);
  }
  // Comes last because placing the handle and colouring the marks both use the ranges and widgets
  // built above.
  UpdateCurrentPresentationTime();
}

// Resets the bar to its start, then enables and colours the controls by what is playing. The
// transport controls need a narration; the bar's background also shows for a presentation.
void MenuStateMachine::ReloadSeekableUIElements() {
  if (!m_viewerPodium) return;
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  const bool playing = NarrationOn(narration);
  if (auto* bar = dynamic_cast<Slider*>(m_viewerPodium->FindChild("seek_bar"))) bar->SetValue(0.0f);
  if (GUIWidget* background = m_viewerPodium->FindChild("seek_bar_background"))
    background->SetActive(playing || PresentationOn(presentations));
  for (const char* name : {"PlayPauseButton", "BackTenButton", "ForwardTenButton", "PlaybackSpeed"})
    if (GUIWidget* widget = m_viewerPodium->FindChild(name)) widget->SetActive(playing);
  const glm::vec4 white = GUILoader::GetInstance().GetColorVariable("White");
  // The factor scales all four components, so a dimmed control loses opacity as well as
  // brightness.
  const glm::vec4 c = white * (playing ? 1.0f : 0.4f);
  // Labels take integer components from 0 to 255, while widgets take floats. A component of 0.4
  // becomes 102; the clamp keeps values outside 0 to 1 from leaving the byte range.
  auto textColour = [](const glm::vec4& colour) {
    return glm::ivec4(glm::round(glm::clamp(colour, 0.0f, 1.0f) * 255.0f));
  };
  if (auto* label = dynamic_cast<Label*>(m_viewerPodium->FindChild("PlaybackSpeedLabel")))
    label->SetColor(textColour(c));
  for (const char* name : {"PlayPauseButton", "BackTenButton", "ForwardTenButton",
                           "PreviousSpeedButton", "NextSpeedButton"})
    if (GUIWidget* button = m_viewerPodium->FindChild(name))
      if (GUIWidget* icon = button->FindChild("Icon")) icon->GetRenderProxy().SetColor(c);
  // The times are at full strength for a narration, and also without one when the presentation
  // allows seeking.
  const float a = playing || (presentations && presentations->GetIsSeekEnabled()) ? 1.0f : 0.4f;
  for (const char* name : {"end_time", "current_time"})
    if (auto* label = dynamic_cast<Label*>(m_viewerPodium->FindChild(name)))
      label->SetColor(textColour(white * a));
}

void MenuStateMachine::UpdatePlaybackSpeed() {
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  auto* label = dynamic_cast<Label*>(
      m_viewerPodium ? m_viewerPodium->FindChild("PlaybackSpeedLabel") : nullptr);
  // Without a narration the label keeps its last text. Otherwise the multiplier is shown with two
  // decimals, 1.5 as "1.50".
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
  // The podium's view is hidden while key frames are captured, so that it does not appear in them.
  // The updates further down still run then.
  const bool show = (narrating || learning) && !(keyFrames && keyFrames->GetIsCapturing());
  // Acts only when visibility changes, so the extra layout is not repeated every tick.
  if (m_display->IsViewVisible(6) != show) {
    m_display->SetViewVisible(6, show);
    // Shown after this tick's layout: laid out now, or its first frame
    // would draw it unplaced.
    if (show) LayOutView(6, 0.0f);
  }
  // Nothing below runs unless a narration is on or a learning module is running.
  if ((!narrating && !learning) || !m_viewerPodium) return;
  // Read again at each update, so slider and icon follow a gain changed elsewhere. Only a gain of
  // exactly 0 shows the mute icon.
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
  // While paused the time stands still, so label and handle are left where they are.
  if (narration && narration->GetState() == NarrationPlayer::Playing)
    UpdateCurrentPresentationTime();
  // DrawSeekPreview uses the narration without a null check when no presentation is playing; this
  // condition is what guarantees there is one.
  if (m_seekHover && (narrating || PresentationOn(m_core->GetPresentationManager())))
    DrawSeekPreview();
}

// Draws the hover preview in two steps: the picture and time label go through the thumbnail page
// into a frame buffer, then that buffer's texture is placed as a plane above the podium. Call it
// only with a presentation or narration on, as UpdateViewerPodium does.
void MenuStateMachine::DrawSeekPreview() {
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const PresentationManager* presentations = m_core->GetPresentationManager();
  LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
  TextEngine& text = TextEngine::GetInstance();
  // The text engine is a shared instance. Its target size is kept here and put back after the page
  // is drawn, or later text would inherit the preview's setting.
  const glm::ivec2 savedTarget = text.GetTargetSize();
  text.SetTargetSize(72, 72);
  const int large = text.GetFontStyleIndex("Large");
  const glm::vec4 ink(0.0f, 0.0f, 0.0f, 255.0f);
  const glm::vec4 paper(0.23f, 0.23f, 0.23f, 1.0f);
  const SeekTarget target = MapSeekPosition(m_lastSeekPosition);
  float duration = 0.0f;
  SB::TexturePtr picture;
  Raster raster;
  if (PresentationOn(presentations)) {
    duration = presentations->GetCurrentPlayingPresentationDuration();
    const std::vector<int>& kinds = presentations->GetCurrentPresentationOrder();
    // A scene has no recorded picture, so its wrapped name is rendered instead. Other items, and
    // an index outside the order, ask for the thumbnail at the target time.
    if (target.item >= 0 && static_cast<size_t>(target.item) < kinds.size() &&
        kinds[static_cast<size_t>(target.item)] != 0) {
      if (labels)
        picture = labels->GetLabelTexture(
            text.GetWordWrappedString(presentations->GetSceneName(target.item), 320, large), ink,
            paper, large, glm::ivec2(320, 225), false);
    } else {
      raster = presentations->GetSeekThumbnail(target.time);
    }
  } else {
    duration = narration->GetPlayingNarrationDuration();
    raster = narration->GetSeekThumbnail(target.time);
  }
  // The upper bound is kept at 0 or more because std::clamp is undefined when its bounds are
  // reversed.
  const float t = std::clamp(target.time, 0.0f, std::max(duration, 0.0f));
  // Only without a scene label is the raster used. If it cannot be uploaded the picture stays null
  // and the image widget is emptied.
  if (!picture) picture = UploadThumbnail(raster);
  SB::TexturePtr timeLabel =
      labels ? labels->GetLabelTexture(MinutesAndSeconds(static_cast<long long>(t)), ink, paper,
                                       large, glm::ivec2(320, 45), false)
             : nullptr;
  // Where the preview floats: above the hovered point of the bar, in the
  // podium's frame.
  const float S = 0.8f * m_display->GetSize().x;
  const float h = m_lastSeekPosition;
  // The bar spans the middle 80 percent of S, with the origin at its centre. For S = 0.8, h = 0
  // gives -0.32, h = 0.5 gives 0 and h = 0.75 gives 0.16.
  const float x = h * (0.8f * S) + 0.1f * S - 0.5f * S;
  const float half = 0.125f * S;
  // The preview is 0.25 S wide; 0.703125 is 225 / 320, the shape of the scene label above. It
  // starts 0.09 above the podium's origin.
  const float top = 0.25f * S * 0.703125f + 0.09f;
  const glm::mat4 podium = m_display->GetViewerPodiumTransform();
  auto place = [&](float cx, float cy) {
    return glm::vec3(podium * glm::vec4(cx, cy, 0.01f, 1.0f));
  };
  // Top left, bottom left, top right: three corners fix the plane, and their order has to stay as
  // the vertices are added in it below.
  const glm::vec3 corners[3] = {place(x - half, top), place(x - half, 0.09f), place(x + half, top)};
  // The preview's page drawn into its own frame buffer.
  if (m_seekThumbnail && m_seekFrameBuffer) {
    SetPodiumTexture(m_seekThumbnail->FindChild("Image"), picture);
    SetPodiumTexture(m_seekThumbnail->FindChild("TimeLabel"), timeLabel);
    int width = 0, height = 0;
    m_seekFrameBuffer->GetSize(width, height);
    if (width > 0 && height > 0) {
      SB::TexturePtr colour = SB::Texture::Create();
      colour->Bind(0);
      // A null pointer only reserves storage; the contents come from the clear and the drawing
      // below.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      colour->Unbind();
      colour->SetSize(width, height);
      m_seekFrameBuffer->SetColorTexture(colour);
      glDisable(GL_CULL_FACE);
      GUISurface surface;
      surface.widthPixels = width;
      surface.heightPixels = height;
      surface.aspect = static_cast<float>(width) / static_cast<float>(height);
      // Laid out after its textures are set and before it is drawn, against the buffer's own pixel
      // size.
      m_seekThumbnail->Layout(surface, 0.0f, true);
      m_seekFrameBuffer->Bind();
      glViewport(0, 0, width, height);
      glClear(GL_COLOR_BUFFER_BIT);
      text.SetTargetTexture(glm::ivec2(width, height));
      text.SetTargetSize(72, 72);
      glm::mat4 projection(1.0f);
      // Shrinks x by height over width, so a unit covers as many pixels across as it does up. For
      // a 320 by 240 buffer the factor is 0.75.
      projection[0][0] = static_cast<float>(height) / static_cast<float>(width);
      m_seekThumbnail->Draw(SB::RenderState(projection), true);
      text.EndDraw();
      m_seekFrameBuffer->Unbind();
    }
  }
  text.SetTargetSize(savedTarget.x, savedTarget.y);
  if (GeometryRenderer* geometry = m_core->GetGeometryRenderer();
      geometry && m_seekFrameBuffer && m_seekFrameBuffer->GetColorTexture()) {
    int width = 0, height = 0;
    m_seekFrameBuffer->GetSize(width, height);
    geometry->SetBillboardTexture(m_seekFrameBuffer->GetColorTexture(), glm::ivec2(width, height));
    // The vertices are white, so that the vertex colour does not tint the picture.
    for (const glm::vec3& corner : corners) geometry->AddVertex(corner, 0.05f, glm::ivec4(255));
    geometry->AddTexturedPlanes();
  }
}
