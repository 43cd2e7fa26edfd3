/*
 * Aims a virtual camera at a focus point and shows what it films on a panel. Update runs each
 * frame in a fixed order: a pending switch-on request, then the capture size, focus, place, scene
 * camera and model, presenter's head, and last the panel. SetDroneEnabled makes the receiver that
 * the capture manager fills, and ShowPicture later uploads the manager's latest raster.
 * LookAtFrame supplies the axes for the model, the panel and the teleprompter's move, so a change
 * there affects all three.
 */
#include "PresenterStudio/DroneCamera.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "Audio/AudioScene.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Teleprompter.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"

namespace {
constexpr const char* kDroneCameraModel = "models/DroneCamera/CameraModel.bdae";
constexpr float kDroneCameraTooClose = 0.4f;
}  // namespace

DroneCamera::DroneCamera(Core* core) : m_core(core), m_fbo(std::make_unique<SB::FBO>()) {
  // Without a core the stored position is not loaded, and the destructor does not write one back
  // either.
  if (!m_core) return;
  m_dronePosition = ConfigManager::GetVec3Variable("lastDronePosition");
  m_savedDronePosition = m_dronePosition;
  if (m_core->GetMaterialFactory()) {
    SB::SceneReader reader;
    reader.SetMaterialFactory(m_core->GetMaterialFactory());
    m_node = reader.Load(kDroneCameraModel, 0);
    if (m_node)
      m_node->UpdateMaterials(true);
    else
      Print(LOG_WARNING, "Studio camera: the model \"%s\" could not be loaded\n",
            kDroneCameraModel);
  }
  // No pointer to the panel is kept here: GetPanel finds it again by its kind, so Update shows a
  // picture only while the registry holds it.
  if (ImageRender* registry = m_core->GetImageRender()) {
    auto panel = std::make_shared<ImagePanel>();
    panel->SetKind(ImagePanel::kStudioCamera);
    panel->SetTexture(m_core->GetGeometryRenderer() ? SB::Texture::Create() : nullptr,
                      glm::vec2(0.0f));
    panel->SetGrabbable(false);
    registry->AddPanel(panel);
  }
}

DroneCamera::~DroneCamera() {
  if (m_core) {
    // The setter saves the settings and tells the listener.
    ConfigManager::SetVec3Variable("lastDronePosition", m_dronePosition);
  }
  // This class owns the model through a raw pointer. It is null without a core or material factory
  // or after a failed load, and deleting null does nothing.
  delete m_node;
  m_fbo.reset();
  m_target.reset();
  m_receiver.reset();
}

std::shared_ptr<ImagePanel> DroneCamera::GetPanel() const {
  ImageRender* registry = m_core ? m_core->GetImageRender() : nullptr;
  if (!registry) return nullptr;
  const ImageRender::Entries entries = registry->GetPanelsOfKind(ImagePanel::kStudioCamera);
  return entries.empty() ? nullptr : entries.front().second;
}

bool DroneCamera::LookAtFrame(const glm::vec3& p, const glm::vec3& f, glm::vec3& side,
                              glm::vec3& up, glm::vec3& forward) {
  const glm::vec3 towards = f - p;
  const float length = glm::length(towards);
  // Written as a negated comparison so that a NaN length is refused along with zero; the second
  // test refuses infinity.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  const glm::vec3 d = towards / length;
  // The side axis stays level and the up axis leans with the look. From (0, 0, 0) at (0, 3, 4), d
  // is (0, 0.6, 0.8) and horizontal 0.6, giving side (-1, 0, 0) and up (0, -0.8, 0.6). A vertical
  // look has horizontal 0, which would divide by zero.
  const float horizontal = std::sqrt(d.x * d.x + d.y * d.y);
  if (!(horizontal > 1e-6f)) return false;
  forward = d;
  side = glm::vec3(-d.y, d.x, 0.0f) / horizontal;
  up = glm::normalize(glm::vec3(-d.x * d.z, -d.y * d.z, d.x * d.x + d.y * d.y));
  return true;
}

glm::mat4 DroneCamera::GetTransform() const {
  glm::vec3 s(1, 0, 0), u(0, 0, 1), d(0, 1, 0);
  LookAtFrame(m_dronePosition, m_focusPoint, s, u, d);
  return glm::mat4(glm::vec4(s, 0.0f), glm::vec4(u, 0.0f), glm::vec4(d, 0.0f),
                   glm::vec4(m_dronePosition, 1.0f));
}

void DroneCamera::SetCaptureSize(const SB::ScreenBufferSizes& sizes) {
  m_captureSizes = sizes;
  m_captureSizeChanged = true;
}

void DroneCamera::SetDroneEnabled(bool on) {
  const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  // Switching on twice keeps the existing receiver. Switching off is accepted even during a video,
  // but then the manager is left alone.
  if (m_isDroneEnabled) {
    if (on) return;
    m_isDroneEnabled = false;
    // A video being captured keeps its own target.
    if (!capturing && capture) capture->SetReciever(nullptr);
    return;
  }
  if (!on || capturing) return;
  m_receiver = std::make_shared<DroneCaptureReceiver>(
      glm::ivec2(m_captureSizes.m_framebufferWidth, m_captureSizes.m_framebufferHeight));
  m_target = m_receiver;
  if (capture) capture->SetReciever(m_target);
  m_isDroneEnabled = true;
}

glm::vec3 DroneCamera::ProjectOrigin(bool& found) const {
  // The flag tells a project that sits at the world's origin from no project at all, since both
  // return (0, 0, 0).
  found = false;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
  if (!transformation) return glm::vec3(0.0f);
  found = true;
  return transformation->TransformPositionToWorldSpace(glm::vec3(0.0f));
}

void DroneCamera::SetFocusMode(int mode) {
  m_focusMode = mode;
  // Without a project transformation the old focus stays. Any mode other than 1 takes the head
  // branch below.
  if (mode == 1) {
    bool found = false;
    const glm::vec3 origin = ProjectOrigin(found);
    if (found) m_focusPoint = origin;
    return;
  }
  if (const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr)
    m_focusPoint = world->GetTransformedEyePosition();
}

void DroneCamera::SetDronePosition(const glm::vec3& position) {
  Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr;
  if (teleprompter) {
    // The frame of the look with the side axis reversed, as columns side,
    // forward, up; the identity where the look has no frame.
    const auto frame = [this](const glm::vec3& p) {
      glm::vec3 s, u, d;
      if (!LookAtFrame(p, m_focusPoint, s, u, d)) return glm::mat3(1.0f);
      const glm::vec3 side = -s;
      return glm::mat3(side, d, glm::cross(d, side));
    };
    // The offset is expressed in the old look's axes and rebuilt in the new ones; transpose serves
    // as the inverse because the axes are orthonormal. With the focus at (0, 2, 0), moving from
    // (0, 0, 0) to (2, 2, 0) takes a teleprompter at (0, 0.5, 0) to (1.5, 2, 0). This has to
    // happen before m_dronePosition is overwritten.
    const glm::mat3 before = frame(m_dronePosition);
    const glm::mat3 after = frame(position);
    const glm::vec3 offset = teleprompter->GetPosition() - m_dronePosition;
    const glm::vec3 turned = after * (glm::transpose(before) * offset);
    // Scaling back to the old distance keeps rounding in the two rotations from drifting over many
    // moves. A zero offset has no direction, so the teleprompter then lands on the camera itself.
    const float turnedLength = glm::length(turned);
    if (turnedLength > 0.0f)
      teleprompter->SetPosition(position + glm::length(offset) * turned / turnedLength);
    else
      teleprompter->SetPosition(position);
  }
  m_dronePosition = position;
}

void DroneCamera::Update() {
  if (!m_core) return;
  const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  const VRSelector* selector = m_core->GetVRSelector();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  SB::Camera* camera = m_core->GetCamera();
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  const int narrationState = narration ? narration->GetState() : NarrationPlayer::Idle;
  const bool playing = narrationState == NarrationPlayer::Playing;
  const bool recording = narrationState == NarrationPlayer::Recording;
  const int clientState = client ? client->GetState() : 0;
  const bool connected = clientState == MultiplayerClient::Connected;
  const bool replaying = playing && !connected;
  const bool virtualDisplay = selector && selector->ShouldUseVirtualDisplay();
  const StateSync::WorldState* shared = m_core->GetWorldState();
  const glm::mat4 replayedHead =
      shared ? shared->GetRecordValue<glm::mat4>(StateSync::RecordOffset::HeadTransform)
             : glm::mat4(1.0f);
  const glm::vec3 anchor = world ? world->GetTransformedAnchor() : glm::vec3(0.0f);

  // m_isHeadTooClose still holds the previous frame's result here; it is measured again further
  // down.
  if (m_node) m_node->SetVisible(m_isDroneEnabled && !m_isHeadTooClose);
  const std::shared_ptr<ImagePanel> panel = GetPanel();
  if (panel) panel->SetVisible(m_isDroneEnabled && !capturing);
  // Cleared before the early returns, so a camera that is off never leaves the avatar flag set.
  m_shouldDrawAvatarMesh = false;
  if (m_shouldEnableDrone) {
    // The request is used up even when a video keeps the camera off.
    SetDroneEnabled(true);
    // Returning here means that a camera switched on by request does its first full update in the
    // next frame.
    m_shouldEnableDrone = false;
    return;
  }
  if (!m_isDroneEnabled) return;

  VoxelProject* project = m_core->GetCurrentProject();
  if (project && project->GetOctree()) project->GetOctree()->SetFakeHeadPosition(m_dronePosition);

  if (m_captureSizeChanged) {
    // One zero dimension replaces both, so 1920 x 0 becomes 870 x 546 rather than a mix of the two
    // sizes.
    if (m_captureSizes.m_framebufferHeight == 0 || m_captureSizes.m_framebufferWidth == 0) {
      m_captureSizes.m_framebufferWidth = kDefaultWidth;
      m_captureSizes.m_framebufferHeight = kDefaultHeight;
      m_captureSizes.m_windowWidth = kDefaultWidth;
      m_captureSizes.m_windowHeight = kDefaultHeight;
    }
    if (m_receiver)
      m_receiver->SetSize(
          glm::ivec2(m_captureSizes.m_framebufferWidth, m_captureSizes.m_framebufferHeight));
    m_captureSizeChanged = false;
  }

  // The focus is worked out again every frame, so a point given to SetFocusPoint lasts only where
  // mode 1 finds no project or while the camera is off.
  if (m_focusMode == 1) {
    bool found = false;
    const glm::vec3 origin = ProjectOrigin(found);
    if (found) m_focusPoint = origin;
  } else {
    m_focusPoint = replaying ? glm::vec3(replayedHead[3]) : anchor;
  }

  // While recording, the place is put back each frame, which undoes any SetDronePosition made
  // meanwhile. Outside recording both saved values follow the live ones, so they hold the last
  // frame before recording started.
  if (recording) {
    m_dronePosition = m_savedDronePosition;
  } else {
    m_savedFocusPoint = m_focusPoint;
    m_savedDronePosition = m_dronePosition;
  }

  glm::vec3 s(1, 0, 0), u(0, 0, 1), d(0, 1, 0);
  // If the look has no frame, these starting axes stay in use, and GetTransform falls back to the
  // same ones.
  LookAtFrame(m_dronePosition, m_focusPoint, s, u, d);
  const glm::mat4 matrix = GetTransform();

  if (replaying || (!capturing && !recording)) {
    if (virtualDisplay && camera) {
      camera->SetPosition(m_dronePosition);
      camera->SetDirection(d);
    }
    if (m_node) {
      m_node->SetLocalTransform(matrix);
      m_node->MarkTransformDirty();
    }
  } else if (virtualDisplay && camera) {
    // During recording the live focus keeps moving, so the direction comes from the saved pair
    // instead. The length test avoids normalizing a zero vector; the camera then keeps its
    // direction.
    camera->SetPosition(m_savedDronePosition);
    const glm::vec3 held = m_savedFocusPoint - m_savedDronePosition;
    if (glm::length(held) > 0.0f) camera->SetDirection(glm::normalize(held));
  }

  const glm::vec3 head = replaying ? glm::vec3(replayedHead[3]) : anchor;
  m_isHeadTooClose = glm::length(head - m_dronePosition) < kDroneCameraTooClose;

  glm::mat4 base(1.0f);
  if (virtualDisplay && world)
    base = world->GetWorldMatrix();
  else if (camera)
    base = camera->GetWorldToCameraMatrix();
  glm::mat4 pose = base;
  // Only the translation is replaced: the rotation comes from the chosen matrix, the position from
  // the head anchor. A narration played back into a video replaces the whole pose with the
  // recorded head.
  pose[3] = glm::vec4(anchor, base[3].w);
  if (playing && capturing) pose = replayedHead;
  m_avatarPose = pose;

  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
  glm::ivec3 colour(static_cast<int>(accent.r * 255.0f), static_cast<int>(accent.g * 255.0f),
                    static_cast<int>(accent.b * 255.0f));
  if (connected || (playing && capturing) || recording) {
    const int argb = ConfigManager::GetIntVariable("avatarColorARGB");
    // Unpacks eight bits per channel and drops the alpha: 0xFF3366CC gives (51, 102, 204).
    colour = glm::ivec3((argb >> 16) & 255, (argb >> 8) & 255, argb & 255);
  }
  float mouth = 0.0f;
  if (const AudioScene* audio = m_core->GetAudioScene()) {
    // Amplitude 4096 gives a mouth opening of 0.5; nothing clamps the value here. Plain playback
    // without a video leaves it at 0 unless the client state below selects the capture amplitude.
    if (!playing || capturing) mouth = static_cast<float>(audio->GetUserAmplitude(0)) / 8192.0f;
    if (clientState == 2 || clientState == 4)
      mouth = static_cast<float>(audio->GetCaptureAmplitude()) / 8192.0f;
  }
  const int emotion = ConfigManager::GetIntVariable("avatarEmotion");
  const AvatarManager* avatars = m_core->GetAvatarManager();
  // With an avatar model only the flag and mouth value are left for the getters; otherwise the
  // simple head is drawn right away. Both come before the panel test, so a missing panel does not
  // stop the head.
  if (avatars && avatars->HasUserAvatar(-1)) {
    m_shouldDrawAvatarMesh = true;
    m_avatarMouthOpen = mouth;
  } else if (GeometryRenderer* geometry = m_core->GetGeometryRenderer()) {
    geometry->DrawAvatarHead(colour, pose, mouth, true, emotion);
  }

  if (!panel) return;
  // Overrides the visibility set near the top of this method for a camera that is on.
  panel->SetVisible(!m_isHeadTooClose && !playing);
  ShowPicture(panel.get());
  if (!recording) {
    // The panel sits 0.075 behind the camera, away from the focus, and is raised by k: a height
    // vector with z of -0.2 gives k = 0.21. While recording it stays where it was.
    const float k = 0.01f - panel->GetHeightVector().z;
    panel->SetPosition(m_dronePosition + k * u - 0.075f * d);
    panel->SetOrientation(glm::mat4(glm::vec4(s, 0.0f), glm::vec4(d, 0.0f), glm::vec4(u, 0.0f),
                                    glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
  }
}

void DroneCamera::ShowPicture(ImagePanel* panel) {
  const CaptureManager* capture = m_core->GetCaptureManager();
  if (!capture) return;
  Raster raster = capture->GetLastRaster();
  // No frame yet, or an empty one: the panel keeps its picture.
  if (!raster.Valid()) return;
  GLint internalFormat = GL_SRGB8;
  GLenum format = GL_RGB;
  if (raster.GetDataType() == Raster::R8) {
    // A grey picture is repeated into three channels so that it can go through the RGB upload
    // below.
    raster = Raster::Combine(raster, raster, raster);
  } else if (raster.GetDataType() == Raster::RGBA8) {
    internalFormat = GL_SRGB8_ALPHA8;
    format = GL_RGBA;
  } else if (raster.GetDataType() != Raster::RGB8) {
    // Only 8-bit pictures can be shown as they are; others are not
    // reinterpreted byte by byte.
    return;
  }
  if (!raster.Valid()) return;
  const int width = raster.GetSize().x, height = raster.GetSize().y;
  // Resize comes before the texture is fetched, and the texture is compared below as well as the
  // size, so a replaced texture gets its own storage.
  m_fbo->Resize(width, height);
  const SB::TexturePtr& texture = m_fbo->GetColorTexture();
  if (!texture) return;
  texture->Bind(0);
  // GL then expects each row to start on a multiple of four bytes: 870 RGB pixels take 2610 bytes,
  // so the next row is read from byte 2612.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Every frame brings a picture: the storage is made again only when the
  // texture, its size or its format changed, else the pixels are replaced.
  const glm::ivec3 layout(width, height, internalFormat);
  if (texture != m_uploadedTexture || layout != m_uploadedLayout) {
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE,
                 raster.GetData());
    m_uploadedTexture = texture;
    m_uploadedLayout = layout;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE,
                    raster.GetData());
  }
  texture->Unbind();
  panel->SetTexture(texture, glm::vec2(static_cast<float>(width), static_cast<float>(height)));
  // Read again with every picture, so a changed setting takes effect without switching the camera
  // off and on.
  panel->SetScale(ConfigManager::GetFloatVariable("mirrorSize"));
}
