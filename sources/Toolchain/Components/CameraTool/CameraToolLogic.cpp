// The camera tool's photo: aiming, capture, flash, the prompt and what its
// options do (see CameraTool.h).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "Capture/CaptureManager.h"
#include "Capture/WritePngFile.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/UserAuthenticator.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "cards/CardManager.h"
#include "platform/SBGL.h"

// One flag shared by the camera tools of both hands. It is raised in Update together with the
// raising instance's m_ownsPending, and EndPending lowers it only for that owner, so at most one
// hand has a photo waiting for an answer.
bool CameraToolLogic::s_photoPending = false;

namespace {

constexpr uint32_t kGrip = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kTrigger = SB::VR::IController::BUTTON_TRIGGER;
// Names tried after the dated one before a save gives up.
constexpr int kMaxNameSuffix = 9999;

// Turns backslashes into underscores so that '/' is the only separator left when UploadSavedPhoto
// splits the path: "a\b/c" becomes "a_b/c", which is two elements, not three.
std::string CameraToolKeyName(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '_';
  return path;
}

// As SB::FileSystem::GenDateTimeSecStr words the present.
std::string CameraToolLocalTime(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  // With a four-digit year the text is 19 characters and a terminator, well inside the buffer. It
  // holds no colon or slash, so SafeNameElement leaves it as it is.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &t);
  return text;
}

std::string PicturesFolder() {
  return SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures).string();
}

// The region boxes of the main volume project and of the attached one.
template <class F>
void ForEachRoiManager(Core* core, F&& f) {
  if (!core) return;
  if (VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject()))
    if (const auto rois = main->GetROIManager()) f(*rois);
  if (VoxelProject* attached = core->GetAttachedProject())
    if (const auto rois = attached->GetROIManager()) f(*rois);
}

}  // namespace

CameraToolLogic::CameraToolLogic(Tool* owner) : ToolComponent(owner) {
  for (glm::vec3& corner : m_frustumCorners) corner = glm::vec3(0.0f);
}

CameraToolLogic::~CameraToolLogic() {
  *m_alive = false;
  // A photo left waiting would keep the other hand's camera from ever
  // taking one, and its prompt would answer to nobody.
  if (m_ownsPending) {
    if (Core* core = GetCore())
      if (ToolPrompt* prompt = core->GetConfirmationPrompt()) prompt->Reset();
    EndPending();
  }
  // Covers a tool destroyed between the shutter release and the arrival of its frame, when the
  // region boxes are still hidden. This goes through GetCore(), so the owner must still be usable
  // while the component is destroyed.
  if (m_boxesHidden) SetBoundingBoxesDrawn(true);
}

Core* CameraToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

void CameraToolLogic::Initialize(const pugi::xml_node&) {
  m_shutterReleased = m_aiming = m_captureRequested = m_photoTaken = false;
  m_idle = true;
  m_flashTime = 0.0f;
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_flashTexture = textures.GetTexture("cameraFlash.pvr", false);
  m_tvIcon = textures.GetTexture("tvIcon.pvr", true);
  // The index counts x fastest, then y, then z: corner k has x from bit 0, y from bit 1 and z from
  // bit 2, so 5 is (1, -1, 1). Corners 0 to 3 are the near face, and k + 4 lies behind k.
  // DrawViewfinder's index lists depend on this order.
  int k = 0;
  for (int z : {-1, 1})
    for (int y : {-1, 1})
      for (int x : {-1, 1}) m_frustumCorners[k++] = glm::vec3(x, y, z);
  // 60 degrees high, 1.6 wide, from 0.07 to 100.
  glm::mat4 projection(0.0f);
  // glm stores columns first, so [2][3] is the term that puts -z into w. The height term is 1 /
  // tan(30°) = 1.7320509, and the width term is that divided by 1.6. The depth terms are -(100 +
  // 0.07) / 99.93 and -2 * 100 * 0.07 / 99.93.
  projection[0][0] = 1.0825318f;
  projection[1][1] = 1.7320509f;
  projection[2][2] = -1.001401f;
  projection[2][3] = -1.0f;
  projection[3][2] = -0.14009807f;
  m_inverseProjection = glm::inverse(projection);
  // The prompt's buttons and the save without confirmation in Update share these actions, so
  // Initialize has to run before either can be used.
  m_onSave = Bound([](CameraToolLogic& tool) { tool.SavePhoto(); });
  m_onCancel = Bound([](CameraToolLogic& tool) { tool.CancelPhoto(); });
  m_onShowOnTv = Bound([](CameraToolLogic& tool) { tool.ShowPhotoOnRoomDisplay(); });
}

// Wraps an action so that it can be kept by others for longer than this object lives. The closure
// holds m_alive weakly; a shared copy would keep the flag alive itself, and expired() would never
// turn true.
std::function<void()> CameraToolLogic::Bound(void (*action)(CameraToolLogic&)) {
  const std::weak_ptr<bool> alive = m_alive;
  return [this, alive, action] {
    if (alive.expired()) return;
    action(*this);
  };
}

// Gives a 16:9 size in whole pixels, rounding the height down: 1920 gives 1080 and 1000 gives 562.
// The multiplication must come first, since 9 / 16 alone is 0 in integers. A width of 1 gives
// height 0, which Update refuses.
glm::ivec2 CameraToolLogic::CaptureSize(int width) { return glm::ivec2(width, width * 9 / 16); }

// ---- Controller input ----

bool CameraToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  Core* core = GetCore();
  ToolPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
  // The other hand's photo waits for its answer: it is that user's photo,
  // so this hand neither drops it nor starts another.
  if (s_photoPending && !m_ownsPending) {
    if (button != kTrigger) return false;
    if (HUD* hud = core ? core->GetHUD() : nullptr) hud->ShowMessage(kOtherHandNotice, 2000);
    return true;
  }
  // The question on screen goes with the photo it asked about.
  if (prompt) prompt->Reset();
  // Presses of other buttons get here too, so a grip press also drops this hand's waiting photo;
  // only the trigger goes on to aim. The cancel must precede the flags below, because it resets
  // the same state.
  CancelPhoto();
  if (button != kTrigger) return false;
  m_shutterReleased = false;
  m_aiming = true;
  m_photoTaken = false;
  if (ConfigManager::GetBoolVariable(kHighResSetting))
    if (HUD* hud = core ? core->GetHUD() : nullptr)
      hud->ShowMessage("<b>High-Res Capture:</b>\nThis may take a while!", 1500);
  return true;
}

bool CameraToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                      uint32_t button) {
  Core* core = GetCore();
  ToolPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
  const bool promptShown = prompt && prompt->IsShown();
  if (button == kTrigger) {
    // The test covers this hand's own photo as well as the other's. Aiming still ends here, or
    // Update would go on drawing the viewfinder after the trigger is let go.
    if (promptShown || s_photoPending) {
      // Another photo waits: this release takes none.
      m_aiming = false;
      return false;
    }
    if (Tool* tool = GetOwner(); tool && tool->GetController())
      tool->GetController()->Vibrate(2.0f, 0);
    // Nothing is captured in the event itself. These flags make the next Update ask for a frame,
    // and the one after the frame's arrival turn it into the photo.
    m_shutterReleased = true;
    m_aiming = false;
    m_captureRequested = true;
    m_idle = false;
    // The boxes go before the capture is requested, so the frame is rendered without them. Update
    // brings them back once the photo is in, and CancelPhoto does so if it is dropped earlier.
    SetBoundingBoxesDrawn(false);
    return true;
  }
  if (button == kGrip && promptShown) {
    prompt->SetVisible(false);
    return true;
  }
  return false;
}

// ---- The per-frame step ----

void CameraToolLogic::Update(float dt) {
  // Each update does one stage and returns: draw the viewfinder while aiming, request a frame,
  // wait for it, turn it into a texture, then flash and ask. The order of the tests below is the
  // order of the stages.
  Core* core = GetCore();
  if (!core) return;
  Tool* tool = GetOwner();
  // A release the event did not bring (the virtual display's pointer).
  const VRSelector* selector = core->GetVRSelector();
  if (selector && selector->ShouldUseVirtualDisplay() && tool && tool->GetController() &&
      m_aiming) {
    const std::vector<int>& states = tool->GetController()->GetButtonStates();
    // The trigger's constant also serves as the index into the states, so the size is tested first
    // to keep a controller with fewer buttons from being read past its end.
    if (states.size() > kTrigger && states[kTrigger] < 2) {
      m_aiming = false;
      ToolPrompt* prompt = core->GetConfirmationPrompt();
      // As for the release event: while another photo waits none is taken.
      if (!s_photoPending && !(prompt && prompt->IsShown())) {
        tool->GetController()->Vibrate(2.0f, 0);
        m_shutterReleased = true;
        m_captureRequested = true;
      }
    }
  }

  if (m_aiming) {
    m_flashTime = 0.0f;
    DrawViewfinder(GetViewPosition(), GetViewMatrix());
    return;
  }

  if (m_captureRequested && !m_photoTaken) {
    // On a stereo display the photo is taken from the controller, not the head, so the camera is
    // moved to the controller's pose first. The matrix columns are the pose's axes: it looks along
    // minus z, with y up. GetViewMatrix has no translation in this case, hence the separate
    // position.
    if (selector && selector->GetIsStereoDisplay())
      if (SB::Camera* camera = core->GetCamera()) {
        const glm::mat4 view = GetViewMatrix();
        camera->SetPosition(GetViewPosition());
        camera->SetDirection(-glm::vec3(view[2]));
        camera->SetUp(glm::vec3(view[1]));
      }
    // The card record is made at the moment of capture. SavePhoto uses it if its project name is
    // filled in, and otherwise asks for a new one.
    if (core->GetProject())
      if (CardManager* cards = core->GetCardManager()) m_card = cards->CreateCard();
    CaptureManager* capture = core->GetCaptureManager();
    const glm::ivec2 size = CaptureSize(ConfigManager::GetIntVariable(kWidthSetting));
    // Any earlier frame is dropped before the new request goes out, so that the wait below cannot
    // end on an old picture.
    m_frameArrived = false;
    m_arrivedFrame = Raster();
    // The receiver keeps this number by value. CancelPhoto and later captures raise m_request, so
    // a frame that arrives late no longer matches and OnFrameCaptured ignores it.
    const uint64_t request = ++m_request;
    if (capture && size.x > 0 && size.y > 0) {
      const std::weak_ptr<bool> alive = m_alive;
      capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
          size, false, [this, alive, request](Raster frame) {
            if (!alive.expired()) OnFrameCaptured(request, frame);
          }));
    } else {
      Print(LOG_ERROR, "The camera cannot take a photo %d pixels wide", size.x);
    }
    m_captureRequested = false;
    return;
  }

  if (m_shutterReleased && !m_captureRequested && !m_photoTaken) {
    // Only the frame rendered for this release is the photo; until it
    // comes there is nothing to flash, offer or save.
    if (!m_frameArrived) return;
    // Closes this stage, so the texture is built once for the frame and not again at each update.
    m_photoTaken = true;
    m_photo = m_arrivedFrame;
    m_arrivedFrame = Raster();
    m_frameArrived = false;
    m_photoTexture = SB::Texture::Create();
    m_photoTexture->Bind(0);
    // Rows are read as tightly packed. With the default alignment of 4, an RGB row of 1001 pixels,
    // 3003 bytes long, would be taken as 3004, and the picture would slant. The default is put
    // back after the upload for other code that relies on it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const glm::ivec3 size = m_photo.GetSize();
    // Every data type other than RGBA8 is read as three bytes per pixel.
    const bool alpha = m_photo.GetDataType() == Raster::RGBA8;
    const GLenum format = alpha ? GL_RGBA : GL_RGB;
    const size_t tight = static_cast<size_t>(size.x) * (alpha ? 4 : 3);
    if (m_photo.GetScanLineSizeAligned() == tight) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, size.x, size.y, 0, format, GL_UNSIGNED_BYTE,
                   m_photo.GetData());
    } else {
      // The raster pads its rows, so one call would read the padding as pixels. The storage is
      // allocated empty and then filled row by row from each row's own start.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, size.x, size.y, 0, format, GL_UNSIGNED_BYTE,
                   nullptr);
      for (int y = 0; y < size.y; ++y)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, size.x, 1, format, GL_UNSIGNED_BYTE,
                        m_photo.GetScanLinePtr(y));
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them is needed.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    m_photoTexture->Unbind();
    m_photoTexture->SetSize(size.x, size.y);
    m_flashCount = 0;
    SetBoundingBoxesDrawn(true);
    return;
  }

  if (m_shutterReleased && !m_idle) {
    // Counts a photo once, in the first update of this stage; from then on m_ownsPending is true
    // and the number stands still. The prompt is prepared again at each update, and its callbacks
    // must all carry the same number.
    if (!m_ownsPending) ++m_photoNumber;
    s_photoPending = true;
    m_ownsPending = true;
    const bool skip = ConfigManager::GetBoolVariable(kSkipConfirmationSetting);
    ToolPrompt* prompt = core->GetConfirmationPrompt();
    if (!skip && prompt) {
      PreparePrompt();
      prompt->Show();
    }
    // At a steady dt the sum is 1, 2, 3 and 4 dt in the first four updates, all under 4.5 dt, so
    // the flash is drawn four times. The fifth update reaches 5 dt and saves, if confirmation is
    // skipped. Aiming sets the sum back to zero.
    m_flashTime += dt;
    // Half a frame short of five: at a steady frame time the sum of five
    // frame times may round a hair below five times one.
    if (m_flashTime < 4.5f * dt) {
      DrawFlash();
      ++m_flashCount;
    } else if (skip) {
      // Runs once per photo, because SavePhoto sets m_idle and clears m_shutterReleased, which
      // closes this stage.
      m_onSave();
      // Nothing of this tool's is shown; another tool's question stays.
      if (prompt && prompt->IsShown()) prompt->SetVisible(false);
    }
  }
}

void CameraToolLogic::OnFrameCaptured(uint64_t request, const Raster& frame) {
  // Invalid frames are dropped along with outdated ones, so m_frameArrived stays false and Update
  // goes on waiting. For an accepted frame, m_photoTaken is cleared below because Update takes a
  // frame only while it is false.
  if (request != m_request || !frame.Valid()) return;
  m_arrivedFrame = frame;
  m_frameArrived = true;
  m_photoTaken = false;
}

// ---- Pose and drawing ----

glm::mat4 CameraToolLogic::GetViewMatrix() const {
  Core* core = GetCore();
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!world) return glm::mat4(1.0f);
  const VRSelector* selector = core->GetVRSelector();
  Tool* tool = GetOwner();
  if (selector && selector->GetIsStereoDisplay() && tool && tool->GetController()) {
    const auto& controller = tool->GetController();
    glm::mat4 m = world->Multiply(glm::translate(glm::mat4(1.0f), controller->GetPosition()) *
                                  controller->GetOrientation());
    // Clears the translation and leaves the rotation, since callers get the place from
    // GetViewPosition. Leaving it in would move the viewfinder twice.
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, m[3][3]);
    return m;
  }
  return world->GetWorldMatrix();
}

glm::vec3 CameraToolLogic::GetViewPosition() const {
  Core* core = GetCore();
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!world) return glm::vec3(0.0f);
  const VRSelector* selector = core->GetVRSelector();
  Tool* tool = GetOwner();
  // This must stay the same test as in GetViewMatrix, or the place would come from the controller
  // and the direction from the head, or the reverse.
  if (selector && selector->GetIsStereoDisplay() && tool && tool->GetController()) {
    const auto& controller = tool->GetController();
    const glm::mat4 m = world->Multiply(
        glm::translate(glm::mat4(1.0f), controller->GetPosition()) * controller->GetOrientation());
    return world->GetOffset() + glm::vec3(m[3]);
  }
  return world->GetEyePosition();
}

std::vector<glm::vec3> CameraToolLogic::ViewfinderCorners(const glm::vec3& position,
                                                         const glm::mat4& rotation) const {
  const glm::mat4 model = glm::translate(glm::mat4(1.0f), position) * rotation;
  std::vector<glm::vec3> corners;
  corners.reserve(8);
  for (const glm::vec3& corner : m_frustumCorners) {
    // Takes a corner of the clip cube back into the camera's space; the division by w undoes the
    // perspective. Corner (1, 1, -1) gives about (0.92, 0.58, -1) with w = 1 / 0.07, and so the
    // near point (0.065, 0.040, -0.07). The model matrix then places it in the world.
    const glm::vec4 p = m_inverseProjection * glm::vec4(corner, 1.0f);
    corners.emplace_back(model * glm::vec4(glm::vec3(p) / p.w, 1.0f));
  }
  return corners;
}

void CameraToolLogic::DrawViewfinder(const glm::vec3& position, const glm::mat4& rotation) {
  Core* core = GetCore();
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  if (!renderer) return;
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
  const glm::ivec4 colour(static_cast<int>(accent.r * 255.0f), static_cast<int>(accent.g * 255.0f),
                          static_cast<int>(accent.b * 255.0f), static_cast<int>(accent.a * 255.0f));
  const std::vector<glm::vec3> p = ViewfinderCorners(position, rotation);
  // Walks round the rim of the near face and back to its start. Plain counting order, 0 1 2 3,
  // would cut across the diagonals.
  for (int k : {0, 1, 3, 2, 0}) renderer->AddVertex(p[k], 0.001f, colour);
  renderer->AddLineStrip();
  // The four edges that run from each near corner to the far corner behind it. The far face itself
  // is not outlined.
  for (const auto& [a, b] : {std::pair{0, 4}, {1, 5}, {3, 7}, {2, 6}}) {
    renderer->AddVertex(p[a], 0.001f, colour);
    renderer->AddVertex(p[b], 0.001f, colour);
    renderer->AddLineStrip();
  }
}

void CameraToolLogic::DrawFlash() {
  Core* core = GetCore();
  GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!renderer || !world) return;
  const glm::vec3 anchor = world->GetTransformedAnchor();
  const glm::mat4 m = world->GetWorldMatrix();
  const glm::vec3 x(m[0]), y(m[1]), z(m[2]);
  // Puts the flash 1.5 * 0.35 = 0.525 along the view's minus z from the anchor, in units of the
  // world matrix's axes.
  const glm::vec3 c = anchor - z * 1.5f * 0.35f;
  const glm::ivec4 white(255, 255, 255, 255);
  // Three corners of a 16:9 rectangle: lower left, lower right and upper left. The two factors are
  // the sides of a right triangle with hypotenuse 1, so each corner lies 0.25 from the centre.
  renderer->AddVertex(c + 0.25f * (-0.87157583f * x - 0.49026078f * y), 0.001f, white);
  renderer->AddVertex(c + 0.25f * (0.87157583f * x - 0.49026078f * y), 0.001f, white);
  renderer->AddVertex(c + 0.25f * (-0.87157583f * x + 0.49026078f * y), 0.001f, white);
  renderer->SetBillboardTexture(m_flashTexture, glm::ivec2(16, 16), glm::ivec2(8, 8));
  renderer->AddTexturedBillboardsAlt();
}

void CameraToolLogic::SetBoundingBoxesDrawn(bool drawn) {
  // Remembered so that the destructor and CancelPhoto touch the boxes only when this tool has
  // hidden them.
  m_boxesHidden = !drawn;
  ForEachRoiManager(GetCore(), [drawn](ROIManager& rois) { rois.SetDrawBoundingBox(drawn); });
}

// ---- The prompt and its options ----

void CameraToolLogic::PreparePrompt() {
  Core* core = GetCore();
  ToolPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
  if (!prompt) return;
  // An answer reaches this photo only: not a later one, and nothing once
  // the tool is gone.
  const std::weak_ptr<bool> alive = m_alive;
  // Wraps an action with the photo's number as it is now. If photo 6 has been taken, a button
  // still bound to photo 5 does nothing. The alive test must come first, because the other two
  // read members through this.
  auto offered = [this, alive, number = m_photoNumber](const std::function<void()>& action) {
    return [this, alive, number, action] {
      if (alive.expired() || number != m_photoNumber || !m_ownsPending) return;
      action();
    };
  };
  // The numbers are the prompt's slots: 1 cancels, 2 shows on the TV, 3 saves. Each callback must
  // keep the slot of its text below. Showing on the TV does not end the pending state, so the
  // photo can still be saved or cancelled afterwards.
  prompt->SetOption2Callback(offered(m_onShowOnTv));
  prompt->SetOption1Callback(offered(m_onCancel));
  prompt->SetOption3Callback(offered(m_onSave));
  prompt->SetTitleAndText(kPromptText, "");
  prompt->SetOption2Text("Show on TV");
  prompt->SetOption3Text("Save");
  prompt->SetOption1Text("Cancel");
  prompt->SetTexture(m_photoTexture);
}

void CameraToolLogic::EndPending() {
  // CancelPhoto and SavePhoto call this whether or not they own a photo, so the ownership test is
  // what keeps one hand from releasing the other's.
  if (m_ownsPending) s_photoPending = false;
  m_ownsPending = false;
}

void CameraToolLogic::CancelPhoto() {
  EndPending();
  m_idle = true;
  m_photoTaken = false;
  // A capture still on its way is not wanted any more.
  m_shutterReleased = false;
  m_captureRequested = false;
  m_frameArrived = false;
  m_arrivedFrame = Raster();
  ++m_request;
  if (m_boxesHidden) SetBoundingBoxesDrawn(true);
}

// Makes one path element out of any text. A pair of dots becomes one underscore, as do separators,
// colons and null characters: "../x" gives "__x" and "a..b" gives "a_b", while "photo.png" stays.
// The result is never empty, never "." and never contains "..".
std::string CameraToolLogic::SafeNameElement(const std::string& name) {
  std::string safe;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
      safe += '_';
      ++i;
    } else {
      safe += c == '/' || c == '\\' || c == ':' || c == '\0' ? '_' : c;
    }
  }
  if (safe.empty() || safe == ".") safe = "_";
  return safe;
}

std::string CameraToolLogic::ReservePictureName(const std::string& base, std::string& error) {
  const std::string folder = PicturesFolder();
  std::error_code made;
  // A failure here is not reported at once; if the folder is really missing, the open below fails
  // and supplies the reason.
  std::filesystem::create_directories(folder, made);
  const std::string stem = SafeNameElement(base);
  for (int n = 0; n <= kMaxNameSuffix; ++n) {
    // Tries stem.png, then stem_1.png, stem_2.png and so on. The name returned is relative to the
    // pictures folder, and an empty file already stands under it, which the caller has to fill or
    // remove.
    const std::string name = stem + (n ? "_" + std::to_string(n) : std::string()) + ".png";
    const std::string file = (std::filesystem::path(folder) / name).string();
    // Made here and now, so no other save (of this run or another) can
    // take the name before the picture is written over it.
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Only a taken name is worth another try. Other errors, such as a folder without write
    // permission, would come back for every suffix.
    if (errno != EEXIST) {
      error = folder + ": " + std::strerror(errno);
      return {};
    }
  }
  error = folder + ": every name for " + stem + ".png is taken";
  return {};
}

bool CameraToolLogic::SavePhoto() {
  // The pending state ends before anything can fail, so each early return leaves the tool ready
  // for the next photo. A true result means the save was started; the picture itself may still be
  // waiting for a worker.
  m_photoTaken = false;
  EndPending();
  m_idle = true;
  m_shutterReleased = false;
  Core* core = GetCore();
  if (!core) return false;
  if (!m_photo.Valid()) {
    Print(LOG_ERROR, "The camera has no picture to save");
    return false;
  }
  const std::string folder = PicturesFolder();
  const std::string notice = "Saved to " + folder;
  const std::weak_ptr<bool> alive = m_alive;
  std::string path;
  if (core->GetCurrentProject()) {
    // A card: its picture goes into the pictures folder from the card
    // manager's worker, which the upload waits for.
    CardManager* cards = core->GetCardManager();
    if (!cards) {
      Print(LOG_ERROR, "The photo could not be saved as a card: there is no card manager");
      return false;
    }
    const CardRecord card = m_card.m_projectName.empty() ? cards->CreateCard() : m_card;
    path = cards->SaveCard(card, m_photo);
    if (path.empty()) {
      Print(LOG_ERROR, "The photo could not be saved as a card");
      return false;
    }
    // The card keeps its picture; the file beside it needs a folder that
    // takes it, or no notice may say it was saved there.
    const std::filesystem::path into = std::filesystem::path(folder) / path;
    std::error_code made;
    std::filesystem::create_directories(into.parent_path(), made);
    if (::access(into.parent_path().c_str(), W_OK) != 0) {
      Print(LOG_ERROR, "The photo's picture cannot be written to %s: %s; the card keeps it",
            into.parent_path().string().c_str(), std::strerror(errno));
      return false;
    }
    m_lastSavedPath = path;
    // After this update: the prompt view the answer came from closes first.
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([core, notice, alive] {
      if (alive.expired()) return;
      if (MenuStateMachine* menus = core->GetMenuStateMachine()) menus->ShowPrompt(notice, 1.5f);
    }));
  } else {
    const std::string base =
        m_clock ? CameraToolLocalTime(m_clock()) : SB::FileSystem::GenDateTimeSecStr();
    std::string error;
    path = ReservePictureName(base, error);
    if (path.empty()) {
      Print(LOG_ERROR, "The photo could not be saved in %s", error.c_str());
      return false;
    }
    m_lastSavedPath = path;
    // Encoding a full picture takes longer than a frame: a worker writes it
    // over the reserved name, and the notice follows the written file.
    auto* task = new TaskManager::Task(
        [picture = m_photo, path, core, notice, alive](std::function<void()>& onDone) {
          // This worker uses copies and never touches the tool, so the picture is written even if
          // the tool is destroyed meanwhile; alive only decides whether the notice is shown.
          std::string why;
          // Below the frames' threads: the save must not make the next
          // frames wait for a core.
          const bool written = WritePngFile(picture, path, SB::Location::UserPictures, why,
                                            SB::PngEncodeWork::Background);
          const std::string file =
              SB::FileSystem::GetAbsolutePath(path, SB::Location::UserPictures).string();
          if (!written) {
            // The reserved name holds nothing: it goes, so no empty file
            // stands for the photo.
            std::error_code ignored;
            // On an error file_size returns the largest value, not 0, so a file that is missing is
            // not taken for an empty one.
            if (std::filesystem::file_size(file, ignored) == 0) std::filesystem::remove(file, ignored);
          }
          onDone = [written, why, file, core, notice, alive] {
            if (!written) {
              Print(LOG_ERROR, "The photo %s could not be written: %s", file.c_str(), why.c_str());
              return;
            }
            if (alive.expired()) return;
            if (MenuStateMachine* menus = core->GetMenuStateMachine())
              menus->ShowPrompt(notice, 1.5f);
          };
        },
        "write photo " + path);
    TaskManager::GetInstance()->AddTask(task);
  }
  const UserAuthenticator* user = core->GetUserAuthenticator();
  const CloudXRConcierge* concierge = core->GetCloudXRConcierge();
  const VRSelector* selector = core->GetVRSelector();
  const bool loggedIn = user && user->IsLoggedIn();
  const bool toUser = loggedIn && selector && selector->GetAutoBindSteamVR();
  const bool toClass = loggedIn && concierge && concierge->GetHasJoinedClass();
  // The writing may not have finished, so the upload's own task waits for the file. Whether
  // anything is queued does not change the result of the save.
  QueuePhotoUpload(path, toUser, toClass);
  return true;
}

bool CameraToolLogic::QueuePhotoUpload(const std::string& path, bool uploadToUserArea,
                                       bool uploadToClassArea) {
  Core* core = GetCore();
  if (!core || !(uploadToUserArea || uploadToClassArea)) return false;
  S3Handler* storage = core->GetS3Handler();
  if (!storage) return false;
  // Everything the worker needs is copied here, on the calling thread, so that UploadSavedPhoto
  // works without the core or the tool.
  SavedPhotoUpload upload;
  upload.path = path;
  upload.toUserArea = uploadToUserArea;
  upload.toClassArea = uploadToClassArea;
  if (const CloudXRConcierge* concierge = core->GetCloudXRConcierge())
    upload.classCode = concierge->GetHardwareClassCode();
  if (const UserAuthenticator* user = core->GetUserAuthenticator())
    upload.adminId = user->GetAdminID();
  upload.accountId = storage->GetAccountID();
  // The worker only hands the upload to the main thread. The storage handler is looked up again
  // there, since it may be gone by the time the file is ready.
  upload.queue = [core](const std::string& local, const std::string& key) {
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([core, local, key] {
      if (S3Handler* handler = core->GetS3Handler())
        handler->AddUploadTask(local, key, std::function<void(double)>(),
                               std::function<void(bool)>());
    }));
  };
  upload.waitSeconds = ConfigManager::GetFloatVariable(kUploadWaitSetting);
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [upload](std::function<void()>&) { UploadSavedPhoto(upload); }, "Upload photo " + path));
  return true;
}

int CameraToolLogic::UploadSavedPhoto(const SavedPhotoUpload& upload) {
  const boost::filesystem::path relative(upload.path);
  const std::string local =
      SB::FileSystem::GetAbsolutePath(relative, SB::Location::UserPictures).string();
  // The picture may still be in the writing: wait for it, but not for
  // ever, so a file that never comes frees the worker.
  const double limit = upload.waitSeconds > 0.0 ? upload.waitSeconds : 0.0;
  const auto start = std::chrono::steady_clock::now();
  // Tests for content, not existence, because ReservePictureName leaves an empty file under the
  // name before the picture is written.
  while (!SB::FileSystem::IsNonEmptyFile(relative, SB::Location::UserPictures)) {
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    if (!(waited.count() < limit)) {
      Print(LOG_ERROR, "The photo %s was not written within %g s; it is not uploaded",
            local.c_str(), limit);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kUploadPollMilliseconds));
  }
  if (!upload.queue) return 0;
  const std::string& id = upload.accountId;
  // Each element of the relative path stays one element of the key: no
  // parent steps reach another user's or class's prefix.
  std::string name;
  {
    const std::string flat = CameraToolKeyName(upload.path);
    size_t begin = 0;
    // The bound includes the size so that the last element is handled like the others; a missing
    // slash counts as one at the end. Empty elements are skipped: "cards//../a.png" becomes
    // "cards/_/a.png".
    while (begin <= flat.size()) {
      const size_t slash = std::min(flat.find('/', begin), flat.size());
      const std::string element = flat.substr(begin, slash - begin);
      if (!element.empty()) name += (name.empty() ? "" : "/") + SafeNameElement(element);
      begin = slash + 1;
    }
  }
  int queued = 0;
  if (upload.toClassArea) {
    // Without a class code the key would start at the bucket's root.
    if (upload.classCode.empty()) {
      Print(LOG_ERROR, "The photo %s is not uploaded to the class: no class code is set",
            local.c_str());
    } else {
      upload.queue(local, upload.classCode + "/" + id + "/" + name);
      ++queued;
    }
  }
  if (upload.toUserArea) {
    // The key is admin, account, name, or only account and name when there is no admin id. With
    // both areas wanted, the same file is queued twice under different keys, and the function
    // returns 2.
    const std::string key =
        upload.adminId.empty() ? id + "/" + name : upload.adminId + "/" + id + "/" + name;
    upload.queue(local, key);
    ++queued;
  }
  return queued;
}

void CameraToolLogic::ShowPhotoOnRoomDisplay() {
  Core* core = GetCore();
  if (!core || !m_photo.Valid()) return;
  if (RoomManager* room = core->GetRoom()) room->DisplayRaster(m_photo, false);
  const std::string png = Raster2PNG(m_photo);
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle file(memory, boost::filesystem::path());
  // An empty string means the encoding gave nothing, so the session's image is left as it was. The
  // room's own display has already been given the raster by then.
  if (png.empty() || !memory->Write(png.data(), png.size())) {
    Print(LOG_ERROR, "The photo could not be prepared for the session's TV");
    return;
  }
  if (MultiplayerClient* client = core->GetMultiplayerClient())
    client->UpdateSupplementalImage(kSharedImageName, file);
}
