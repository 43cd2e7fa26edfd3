// The voice recorder tool's radial button, level meter and recording dot
// (see VoiceRecorderTool.h).

#include <array>
#include <cmath>

#include <glm/glm.hpp>

#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/KeyFrameManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/NarratorTool/NarratorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderTool.h"
#include "Toolchain/Tool.h"

namespace {

// Both hands' logic and the menu act on the same recorder, so the button bound here is worked out
// anew from the recorder's state on each Update.
constexpr int kVoiceUp = 0;
constexpr int kVoiceSelect = static_cast<int>(RadialMenuButtonEvent::Select);
// Colours are red, green, blue and alpha from 0 to 255. A bar gets orange at its base vertex and
// violet at its far one.
const glm::ivec4 kVoiceBarBase(255, 128, 0, 255);
const glm::ivec4 kVoiceBarTop(100, 0, 200, 255);

}  // namespace

VoiceRecorderToolLogic::VoiceRecorderToolLogic(Tool* owner) : ToolComponent(owner), m_tool(owner) {}

VoiceRecorderToolLogic::~VoiceRecorderToolLogic() {
  m_captureIcon.reset();
  m_stopIcon.reset();
  m_startRecording = nullptr;
  m_stopRecording = nullptr;
}

Core* VoiceRecorderToolLogic::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

// Looked up on each call, so no recorder pointer is kept between frames. Null when the tool or its
// core is missing.
AudioRecorder* VoiceRecorderToolLogic::Recorder() const {
  Core* core = CoreOf();
  return core ? core->GetAudioRecorder() : nullptr;
}

// Until this has run, both icons and both callbacks are empty, so it has to come before the first
// Update, which hands them to the radial menu.
void VoiceRecorderToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_captureIcon = textures.GetTexture("captureIcon.pvr", true);
  m_stopIcon = textures.GetTexture("stopIcon.pvr", true);
  // The recorder itself refuses a second start while one runs.
  m_startRecording = [this] {
    if (AudioRecorder* recorder = Recorder()) recorder->StartRecording();
  };
  // The state is tested at the press, not when the button was bound: if the other hand has stopped
  // the note in the meantime, the press does nothing.
  m_stopRecording = [this] {
    AudioRecorder* recorder = Recorder();
    if (!recorder || recorder->GetRecordingState() != 1) return;
    // The note keeps the microphone's samples up to the stop, not only
    // those the last frame took.
    if (Core* core = CoreOf(); core && core->GetAudioScene())
      core->GetAudioScene()->TakeRecordingTail();
    recorder->FreeEncoder();
    // Raises the flag of both hands, and each menu's Update lowers its own and reloads its list.
    recorder->SetAreMenusDirty({true, true});
  };
}

void VoiceRecorderToolLogic::SetRadialButton(bool showRecord) {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  const std::shared_ptr<SB::Texture>& icon = showRecord ? m_captureIcon : m_stopIcon;
  // m_shownIcon is only compared, never dereferenced. An icon that did not load leaves it null, so
  // the icon is then set again on each call.
  if (!m_shownIcon || m_shownIcon != icon.get()) {
    radial->SetButtonIcon(kVoiceUp, icon);
    m_shownIcon = icon.get();
  }
  radial->SetButtonCallback(kVoiceUp, kVoiceSelect,
                            showRecord ? m_startRecording : m_stopRecording);
  radial->SetButtonLabel(kVoiceUp, showRecord ? "Record" : "Stop");
}

// The result fits a colour channel: angle 0 gives 127, a quarter turn gives 254 and three quarters
// of a turn give 0.
int VoiceRecorderToolLogic::BlinkRed(float angle) {
  return static_cast<int>((std::sin(angle) + 1.0f) * 127.0f);
}

void VoiceRecorderToolLogic::Update(float dt) {
  Core* core = CoreOf();
  AudioRecorder* recorder = Recorder();
  const ControllerPtr controller = m_tool ? m_tool->GetController() : nullptr;
  if (!core || !recorder) return;
  const int state = recorder->GetRecordingState();

  if (state == 1) {
    // Two radians a second whatever the frame rate, so one pulse takes about 3.14 seconds.
    m_blinkAngle += 2.0f * dt;
    // Kept within one turn (the sine repeats): a float that grew through a
    // long recording would lose the small steps and stall the pulse.
    const float turn = 2.0f * static_cast<float>(M_PI);
    // Tested before the wrap because NaN fails every comparison and would otherwise stay in the
    // angle for good.
    if (!std::isfinite(m_blinkAngle))
      m_blinkAngle = 0.0f;
    else if (m_blinkAngle >= turn)
      m_blinkAngle = std::fmod(m_blinkAngle, turn);
  } else {
    m_blinkAngle = 0.0f;
  }

  const KeyFrameManager* frames = core->GetKeyFrameManager();
  // During a capture or its preview the meter and the dot are left out, but the radial button
  // below is still kept up to date.
  const bool capturing = frames && (frames->GetIsCapturing() || frames->GetIsCapturingPreview());
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  if (controller && geometry && !capturing) {
    const glm::vec3 p = GetPointerPosition(controller);
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 w =
        world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
    // Columns 0 and 2 are the controller's x and z axes. They are not normalised, so a scale in
    // the matrix also scales the spacing and the bar heights.
    const glm::vec3 x(w[0]), z(w[2]);
    const AudioScene* audio = core->GetAudioScene();
    const std::array<float, 5> heights =
        NarratorToolLogic::BarHeights(audio ? audio->GetCaptureAmplitude() : 0);
    // Subtracting 2 centres the five bars on the pointer: they stand at -0.05, -0.025, 0, 0.025
    // and 0.05 along x.
    for (size_t i = 0; i < heights.size(); ++i) {
      const glm::vec3 base = p + (static_cast<float>(i) - 2.0f) * kBarSpacing * x;
      geometry->AddVertex(base, 0.01f, kVoiceBarBase);
      geometry->AddVertex(base - heights[i] * z, 0.01f, kVoiceBarTop);
      geometry->AddLineStrip();
    }
    if (state == 1) {
      // At -0.1 along x the dot lies outside the leftmost bar, which stands at -0.05.
      geometry->AddVertex(p - 0.1f * x - 0.005f * z, 0.01f,
                          glm::ivec4(BlinkRed(m_blinkAngle), 0, 0, 255));
      geometry->AddPoints();
    }
  }

  switch (state) {
    case 0: SetRadialButton(true); break;
    case 1: SetRadialButton(false); break;
    default: VLERROR("Unhandled state in VoiceRecorderToolLogic::Update()"); break;
  }
}
