// Images out of the application: the scene rendered into a frame buffer of
// the requested size, panoramas resampled from six cube faces, and the
// room's cube map written as TGA files.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Application/Panorama.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RasterRecycler.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/SBGL.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr float kEyeOffset = 0.032f;
// Pixels of the largest band drawn at once.
constexpr int64_t kBandPixels = 1 << 20;

// The rows of each band of a picture of w x h.
int BandRows(int w, int h) {
  return static_cast<int64_t>(w) * h > kBandPixels ? std::max(1, static_cast<int>(kBandPixels / w))
                                                   : h;
}

// The largest side a frame buffer may have here: the renderbuffer and the
// texture limits, both.
int MaxTargetSide() {
  GLint renderbuffer = 0;
  GLint texture = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  if (renderbuffer <= 0) return texture;
  if (texture <= 0) return renderbuffer;
  return std::min(renderbuffer, texture);
}

void DrainGLErrors() {
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Complete and free of errors, else a line naming the size.
bool TargetReady(const SB::FBO& fbo, int width, int height, const char* what) {
  fbo.Bind();
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  const GLenum error = glGetError();
  int w = 0, h = 0;
  fbo.GetSize(w, h);
  if (status != GL_FRAMEBUFFER_COMPLETE || error != GL_NO_ERROR || w != width || h != height) {
    Print(LOG_ERROR,
          "OffScreenRender: no %s frame buffer of %d x %d could be made (status 0x%x, error 0x%x)",
          what, width, height, static_cast<unsigned>(status), static_cast<unsigned>(error));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    DrainGLErrors();
    return false;
  }
  return true;
}

// Reads the `rowCount` rows drawn into `fbo` into `picture` from row
// `firstRow` on, 64 rows at a time: the only memory beyond the picture is
// those rows, and the driver is never asked to convert the whole image at once.
// The stored bytes are read as they are (no sRGB decoding).
bool ReadPicture(const SB::FBO& fbo, Raster& picture, bool withAlpha, int firstRow, int rowCount) {
  const int w = picture.GetSize().x;
  const int h = rowCount;
  const int channels = withAlpha ? 4 : 3;
  const size_t stride = picture.GetScanLineSizeAligned();
  constexpr int kBand = 64;
  std::vector<uint8_t> band;
  try {
    band.resize(static_cast<size_t>(w) * 4 * std::min(h, kBand));
  } catch (const std::bad_alloc&) {
    Print(LOG_ERROR, "OffScreenRender: no memory to read a picture of %d x %d", w, h);
    return false;
  }
  // Errors left by the drawing were reported by it; what follows is the read's.
  DrainGLErrors();
  const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_FRAMEBUFFER_SRGB);
  GLint previousAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo.GetId());
  uint8_t* data = picture.GetData();
  for (int y0 = 0; y0 < h; y0 += kBand) {
    const int rows = std::min(kBand, h - y0);
    glReadPixels(0, y0, w, rows, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    for (int r = 0; r < rows; ++r) {
      const uint8_t* from = band.data() + static_cast<size_t>(r) * w * 4;
      uint8_t* to = data + static_cast<size_t>(firstRow + y0 + r) * stride;
      if (channels == 4) {
        std::memcpy(to, from, static_cast<size_t>(w) * 4);
      } else {
        for (int x = 0; x < w; ++x, from += 4, to += 3) {
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
        }
      }
    }
  }
  glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    Print(LOG_ERROR, "OffScreenRender: the picture of %d x %d could not be read (error 0x%x)", w, h,
          static_cast<unsigned>(error));
    DrainGLErrors();
    return false;
  }
  return true;
}

VoxelProject* MainVolume(Core* core) {
  return core ? dynamic_cast<VoxelProject*>(core->GetProject()) : nullptr;
}

}  // namespace

Raster vlApplication::OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView,
                                      bool anaglyph) {
  const std::shared_ptr<SB::VR::IVR> vr = GetVR();
  const int w = size.x;
  const int h = size.y;
  if (!m_core || !m_hasGlfw || !m_fbos[0] || !m_fbos[1] || !m_core->GetCamera()) {
    Print(LOG_ERROR, "OffScreenRender: the engine has no OpenGL context to render %d x %d", w, h);
    return Raster();
  }
  const int limit = MaxTargetSide();
  if (w <= 0 || h <= 0 || w > limit || h > limit) {
    Print(LOG_ERROR, "OffScreenRender: cannot render %d x %d (each side must lie in 1 to %d)", w, h,
          limit);
    return Raster();
  }
  if (!(fieldOfView > 0.0f && fieldOfView < 180.0f)) {
    Print(LOG_ERROR, "OffScreenRender: a field of view of %g degrees cannot be rendered",
          static_cast<double>(fieldOfView));
    return Raster();
  }
  // The picture's memory first: without it nothing is drawn.
  Raster result =
      Raster::ConstructEmpty(withAlpha ? Raster::RGBA8 : Raster::RGB8, glm::ivec3(w, h, 1));
  if (!result.Valid()) {
    Print(LOG_ERROR, "OffScreenRender: no memory for a picture of %d x %d", w, h);
    return Raster();
  }

  VoxelProject* volume = MainVolume(m_core);
  VoxelProject* attached = m_core->GetAttachedProject();
  const bool volumeFoveated = volume && volume->GetIsFoveatedEnabled();
  const bool attachedFoveated = attached && attached->GetIsFoveatedEnabled();
  if (volumeFoveated) volume->SetFoveated(false);
  if (attachedFoveated) attached->SetFoveated(false);
  // (A drone camera renders with head clipping off; there is none yet.)
  const bool useMSAA = !anaglyph && ConfigManager::GetBoolVariable("useMSAA");
  // The scale bar's length and label for the camera of this picture.
  if (HUD* hud = m_core->GetHUD()) hud->UpdateScaleBarLength();

  // A large picture is drawn in bands of rows, each through its part of the
  // frustum, so that the frame buffer (colour and depth, 8 bytes a pixel)
  // stays near a megapixel whatever the picture's size.
  const int bandRows = BandRows(w, h);
  DrainGLErrors();
  SB::FBO& offScreen = *m_fbos[1];
  SB::FBO& multisample = *m_fbos[0];
  offScreen.Resize(w, bandRows);
  bool ready = TargetReady(offScreen, w, bandRows, "off-screen");
  if (ready && useMSAA) {
    multisample.ResizeMultisample(w, bandRows);
    ready = TargetReady(multisample, w, bandRows, "multisample");
  }
  if (!ready) {
    // Back to a small buffer, so that the failed size holds no memory.
    offScreen.Resize(1, 1);
    multisample.ResizeMultisample(1, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    DrainGLErrors();
    if (attachedFoveated) attached->SetFoveated(true);
    if (volumeFoveated) volume->SetFoveated(true);
    return Raster();
  }

  SB::Camera* camera = m_core->GetCamera();
  camera->SetFieldOfView(fieldOfView, static_cast<float>(w) / static_cast<float>(h));
  // Pixels per radian of this field of view (h / 60 degrees for the usual
  // one): the bricks are chosen for the picture's own resolution.
  camera->SetPixelsPerRadian(static_cast<float>(h) / glm::radians(fieldOfView));
  // (The menus take the new screen size here once they exist.)
  const glm::ivec2 viewportOffset = m_viewportOffset;
  m_viewportOffset = glm::ivec2(0, 0);

  KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
  const bool captureFrame = keyFrames && keyFrames->GetIsCapturing();
  auto depthOf = [](const SB::FBO& fbo) {
    return fbo.GetDepthTexture() ? static_cast<int>(fbo.GetDepthTexture()->GetName()) : 0;
  };

  bool read = true;
  for (int firstRow = 0; firstRow < h && read; firstRow += bandRows) {
    const int rows = std::min(bandRows, h - firstRow);
    m_vrSizes = SB::ScreenBufferSizes{w, rows, w, rows};
    m_offScreenBand = glm::ivec2(firstRow, h);
    if (anaglyph) {
      // Each eye stands half the back end's eye separation beside the camera
      // (eye 0 to the left), looking the same way; a back end that places its
      // eyes itself does so when its eye is set. The camera is put back after.
      const glm::vec3 centre = camera->GetPosition();
      const glm::vec3 direction = camera->GetDirection();
      const glm::vec3 up = camera->GetUp();
      const glm::vec3 side = glm::cross(direction, up);
      const glm::vec3 right = glm::length(side) > 0.0f ? glm::normalize(side) : glm::vec3(0.0f);
      const float separation = vr ? vr->GetEyeSeparation() : kEyeOffset * 2.0f;
      offScreen.Bind();
      m_offScreenAnaglyph = true;
      for (int eye = 0; eye < 2; ++eye) {
        camera->SetPosition(centre + (eye == 0 ? -0.5f : 0.5f) * separation * right);
        camera->SetDirection(direction);
        camera->SetUp(up);
        if (vr) vr->SetCurrentEye(eye);
        if (eye == 0)
          glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
        else
          glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
        offScreen.Bind();
        NonGUIDraw(depthOf(offScreen), false, true, true, captureFrame, fieldOfView);
      }
      m_offScreenAnaglyph = false;
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      if (vr) vr->SetCurrentEye(0);
      camera->SetPosition(centre);
      camera->SetDirection(direction);
      camera->SetUp(up);
      camera->Update();
    } else if (useMSAA) {
      multisample.Bind();
      NonGUIDraw(depthOf(multisample), true, true, true, captureFrame, fieldOfView);
      // Resolve exactly the picture drawn: its size, whatever the window's.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, multisample.GetId());
      offScreen.BindDraw();
      glBlitFramebuffer(0, 0, w, rows, 0, 0, w, rows, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
      offScreen.Bind();
      NonGUIDraw(depthOf(offScreen), false, true, true, captureFrame, fieldOfView);
    }
    read = ReadPicture(offScreen, result, withAlpha, firstRow, rows);
  }
  m_offScreenBand = glm::ivec2(0, 0);
  m_vrSizes = SB::ScreenBufferSizes{w, h, w, h};
  // The camera as the whole picture saw it.
  camera->SetFieldOfView(fieldOfView, static_cast<float>(w) / static_cast<float>(h));
  camera->Update();
  m_viewportOffset = viewportOffset;

  if (attachedFoveated) attached->SetFoveated(true);
  if (volumeFoveated) volume->SetFoveated(true);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!read) return Raster();
  return result;
}

void vlApplication::SetOffScreenStreamingView(glm::ivec2 size, float fieldOfView, bool anaglyph) {
  const int w = size.x;
  const int h = size.y;
  if (!m_core || !m_core->GetCamera() || w <= 0 || h <= 0 ||
      !(fieldOfView > 0.0f && fieldOfView < 180.0f))
    return;
  // The camera of the picture's last draw, which the octrees keep for their
  // next selection: the last band, and with the anaglyph the second eye.
  SB::Camera camera = *m_core->GetCamera();
  camera.SetFieldOfView(fieldOfView, static_cast<float>(w) / static_cast<float>(h));
  camera.SetPixelsPerRadian(static_cast<float>(h) / glm::radians(fieldOfView));
  if (anaglyph) {
    const std::shared_ptr<SB::VR::IVR> vr = GetVR();
    const glm::vec3 side = glm::cross(camera.GetDirection(), camera.GetUp());
    const glm::vec3 right = glm::length(side) > 0.0f ? glm::normalize(side) : glm::vec3(0.0f);
    const float separation = vr ? vr->GetEyeSeparation() : kEyeOffset * 2.0f;
    const glm::vec3 direction = camera.GetDirection();
    const glm::vec3 up = camera.GetUp();
    camera.SetPosition(camera.GetPosition() + 0.5f * separation * right);
    camera.SetDirection(direction);
    camera.SetUp(up);
  }
  const int bandRows = BandRows(w, h);
  const int lastFirstRow = (h - 1) / bandRows * bandRows;
  PlaceOffScreenBandCamera(camera, w, lastFirstRow, h - lastFirstRow, h, fieldOfView);
  camera.Update();
  for (VoxelProject* project : {MainVolume(m_core), m_core->GetAttachedProject()})
    if (project != nullptr && project->GetOctree() != nullptr)
      project->GetOctree()->SetStreamingView(camera);
}

Raster vlApplication::GrabScreen(glm::ivec2 size, bool withAlpha) {
  const int w = size.x;
  const int h = size.y;
  if (w <= 0 || h <= 0) {
    Print(LOG_ERROR, "GrabScreen: cannot read %d x %d", w, h);
    return Raster();
  }
  // The bound texture must be exactly the size asked for: a larger one would
  // be written past the end of the picture.
  GLint textureWidth = 0;
  GLint textureHeight = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
  if (textureWidth != w || textureHeight != h) {
    Print(LOG_ERROR, "GrabScreen: the bound texture measures %d x %d, not the %d x %d asked for",
          textureWidth, textureHeight, w, h);
    return Raster();
  }
  Raster result =
      Raster::ConstructEmpty(withAlpha ? Raster::RGBA8 : Raster::RGB8, glm::ivec3(w, h, 1));
  if (!result.Valid()) {
    Print(LOG_ERROR, "GrabScreen: no memory for a picture of %d x %d", w, h);
    return Raster();
  }
  const int channels = withAlpha ? 4 : 3;
  const size_t tight = static_cast<size_t>(w) * channels;
  const size_t stride = result.GetScanLineSizeAligned();
  GLint previousAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const GLenum format = withAlpha ? GL_RGBA : GL_RGB;
  if (tight == stride) {
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, result.GetData());
  } else {
    // Packed rows, then spread to the picture's four-byte row starts.
    std::vector<uint8_t> packed(tight * h);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, packed.data());
    uint8_t* data = result.GetData();
    for (int y = 0; y < h; ++y) std::memcpy(data + y * stride, packed.data() + y * tight, tight);
  }
  glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
  return result;
}

// ---------------------------------------------------------------------------
// Panoramas.

void vlApplication::PanoramaFrame(glm::vec3& position, glm::vec3& forward) const {
  SB::Camera* camera = m_core->GetCamera();
  position = camera->GetPosition();
  const glm::vec3 d = camera->GetDirection();
  glm::vec2 f(d.x, d.y);
  // Straight up or down has no heading: the world's turn gives it.
  if (glm::length(f) < 1e-6f) {
    const float angle =
        m_core->GetVRWorldTransform() ? m_core->GetVRWorldTransform()->GetRotation() : 1.5707963f;
    f = glm::vec2(std::cos(angle), std::sin(angle));
  }
  f = glm::normalize(f);
  forward = glm::vec3(f, 0.0f);
}

bool vlApplication::RenderPanoramaFaces(int faceSize, const glm::vec3& viewpoint,
                                        const glm::vec3& forward, const std::vector<int>& order,
                                        std::array<Raster, 6>& faces,
                                        const std::function<void(int)>& rendered) {
  SB::Camera* camera = m_core->GetCamera();
  const glm::vec3 right(forward.y, -forward.x, 0.0f);
  // The top and bottom faces lean a hair forward, so that their picture's
  // up is the forward direction (bottom) or the backward one (top).
  const glm::vec3 tilt(forward.x * 0.00001f, forward.y * 0.00001f, 1.0f);
  camera->SetPosition(viewpoint);
  VoxelProject* volume = MainVolume(m_core);
  VoxelProject* attached = m_core->GetAttachedProject();
  if (volume && volume->GetOctree()) volume->GetOctree()->SetFakeHeadPosition(viewpoint);
  if (attached && attached->GetOctree()) attached->GetOctree()->SetFakeHeadPosition(viewpoint);
  for (int face : order) {
    glm::vec3 target;
    switch (face) {
      case 1: target = viewpoint - right; break;
      case 3: target = viewpoint + right; break;
      case 2: target = viewpoint + forward; break;
      case 4: target = viewpoint - forward; break;
      case 5: target = viewpoint + tilt; break;
      default: target = viewpoint + glm::vec3(tilt.x, tilt.y, -1.0f); break;
    }
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera->SetPosition(viewpoint);
    camera->SetTarget(target);
    faces[face] = OffScreenRender(glm::ivec2(faceSize, faceSize), false, 90.0f, false);
    if (!faces[face].Valid()) return false;
    if (rendered) rendered(face);
  }
  return true;
}

namespace {
// Panorama pictures up to this size are kept for the next panorama once
// their caller drops them (one 4096 x 4096 stereo picture, or two mono ones
// of 4096 x 2048).
constexpr uint64_t kSparePictureBytes = uint64_t{48} << 20;

// A panorama picture made on a helper thread while the GL thread renders its
// faces. The thread works out which faces each row falls on and takes the
// picture's buffer first, then resamples each row as soon as the faces it
// falls on are rendered. A picture may hold several parts (the eyes of a
// stereo panorama), each with its own faces and first row. A row's pixels
// are the same whenever it is written.
//
// The buffer comes from `pictures`: one a caller dropped is used again as it
// stands, since every row of the picture is written before it is handed out
// (a picture with padding at its rows' ends is cleared: the padding is not).
// A fresh buffer of this size had to be cleared first, as first writes to
// fresh memory cost a good part of the resampling itself; clearing 24 MiB
// took 16 ms of one core while the faces rendered, and slowed them.
class StagedPanorama {
 public:
  StagedPanorama(const Panorama::Projection& p, const glm::ivec3& pictureSize,
                 const std::vector<int>& firstRows, std::shared_ptr<RasterRecycler> pictures)
      : m_projection(p),
        m_pictureSize(pictureSize),
        m_parts(firstRows.size()),
        m_pictures(std::move(pictures)) {
    for (size_t i = 0; i < m_parts.size(); ++i) m_parts[i].firstRow = firstRows[i];
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread: everything runs on the calling one in Finish.
    }
  }
  StagedPanorama(const StagedPanorama&) = delete;
  StagedPanorama& operator=(const StagedPanorama&) = delete;
  ~StagedPanorama() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_abandon = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

  // The faces of a part: rendered into by the GL thread, one face at a time.
  // A face is not touched again once it is announced by Rendered.
  std::array<Raster, 6>& Faces(int part) { return m_parts[static_cast<size_t>(part)].faces; }

  // Face `face` of a part is in Faces(part): the helper thread resamples the
  // rows that fall on no face still missing.
  void Rendered(int part, int face) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_parts[static_cast<size_t>(part)].present |= 1u << face;
      m_news = true;
    }
    m_wake.notify_one();
  }

  // Every face is rendered: the remaining rows are resampled, and the
  // picture returned once every row is written (empty, with a log line,
  // when the picture or a row could not be made).
  Raster Finish() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finishing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
      m_thread.join();
    } else {
      Run();
    }
    if (!m_picture.Valid()) {
      Print(LOG_ERROR, "Panorama: no memory for a picture of %d x %d", m_pictureSize.x,
            m_pictureSize.y);
      return Raster();
    }
    return m_failed ? Raster() : std::move(m_picture);
  }

 private:
  struct Part {
    int firstRow = 0;
    std::array<Raster, 6> faces;
    uint32_t present = 0;  // under the mutex
    // The helper thread's alone:
    std::vector<bool> written;
    size_t left = 0;
  };

  // The helper thread (or Finish, without one). Everything it writes but
  // the rows of the picture is its own until it is joined.
  void Run() {
    const Panorama::Resampler resampler(m_projection);
    std::vector<uint32_t> rowFaces(static_cast<size_t>(std::max(m_projection.height, 0)));
    for (size_t k = 0; k < rowFaces.size(); ++k)
      rowFaces[k] = resampler.RowFaces(static_cast<int>(k));
    for (Part& part : m_parts) {
      part.written.assign(rowFaces.size(), false);
      part.left = rowFaces.size();
    }
    const bool padded = Raster::GetScanLineSizeAligned(Raster::RGB8, m_pictureSize.x) !=
                        static_cast<uint64_t>(std::max(m_pictureSize.x, 0)) * 3u;
    m_picture = m_pictures ? m_pictures->Take(Raster::RGB8, m_pictureSize, padded)
                           : Raster::ConstructEmpty(Raster::RGB8, m_pictureSize);
    for (;;) {
      std::vector<uint32_t> present(m_parts.size());
      bool finishing;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_news || m_finishing || m_abandon; });
        if (m_abandon) return;
        for (size_t i = 0; i < m_parts.size(); ++i) present[i] = m_parts[i].present;
        finishing = m_finishing;
        m_news = false;
      }
      for (size_t i = 0; i < m_parts.size(); ++i) {
        Part& part = m_parts[i];
        std::vector<int> rows;
        for (size_t k = 0; k < rowFaces.size(); ++k) {
          if (part.written[k] || (!finishing && (rowFaces[k] & ~present[i]) != 0)) continue;
          part.written[k] = true;
          rows.push_back(static_cast<int>(k));
        }
        if (rows.empty()) continue;
        const bool written =
            m_picture.Valid() && resampler.Resample(part.faces, m_picture, part.firstRow, rows);
        m_failed = m_failed || !written;
        // A part's faces go once its rows are written: every face a row
        // falls on was announced before, so the GL thread no longer touches
        // it.
        part.left -= rows.size();
        if (part.left == 0) {
          uint32_t needed = 0;
          for (uint32_t faces : rowFaces) needed |= faces;
          for (int k = 0; k < 6; ++k)
            if (needed & (1u << k)) part.faces[static_cast<size_t>(k)] = Raster();
        }
      }
      if (finishing) return;
    }
  }

  const Panorama::Projection m_projection;
  const glm::ivec3 m_pictureSize;
  std::vector<Part> m_parts;
  const std::shared_ptr<RasterRecycler> m_pictures;
  Raster m_picture;  // the helper thread's until it is joined
  bool m_failed = false;
  std::mutex m_mutex;  // guards what follows and each part's `present`
  std::condition_variable m_wake;
  bool m_news = false;
  bool m_finishing = false;
  bool m_abandon = false;
  std::thread m_thread;
};

void EndPanorama(Core* core) {
  SB::Camera* camera = core->GetCamera();
  camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
  camera->SetPosition(glm::vec3(0.0f, 1.0f, 2.0f));
  camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
}
}  // namespace

Raster vlApplication::OffScreenRenderMonoVR(glm::ivec2 size, bool) {
  if (!m_core || !m_core->GetCamera()) {
    Print(LOG_ERROR, "OffScreenRenderMonoVR: the engine has no OpenGL context");
    return Raster();
  }
  const int f = size.x / 4;
  if (f <= 0) {
    Print(LOG_ERROR, "OffScreenRenderMonoVR: a width of %d gives no panorama (at least 4)", size.x);
    return Raster();
  }
  if (f > MaxTargetSide()) {
    Print(LOG_ERROR, "OffScreenRenderMonoVR: a width of %d needs faces of %d, beyond %d", size.x, f,
          MaxTargetSide());
    return Raster();
  }
  const Panorama::Projection projection =
      Panorama::Projection::Make(f, 4 * f, 2 * f, 2.0 * kPi, kPi);
  glm::vec3 position, forward;
  PanoramaFrame(position, forward);
  const glm::vec3 right(forward.y, -forward.x, 0.0f);
  if (!m_panoramaPictures) m_panoramaPictures = RasterRecycler::Create(kSparePictureBytes);
  StagedPanorama staged(projection, glm::ivec3(projection.width, projection.height, 1), {0},
                        m_panoramaPictures);
  const bool rendered =
      RenderPanoramaFaces(f, position + kEyeOffset * right, forward, {1, 3, 2, 4, 5, 0},
                          staged.Faces(0), [&](int face) { staged.Rendered(0, face); });
  EndPanorama(m_core);
  if (!rendered) {
    Print(LOG_ERROR, "OffScreenRenderMonoVR: the faces of %d x %d could not be rendered", f, f);
    return Raster();
  }
  return staged.Finish();
}

Raster vlApplication::OffScreenRenderStereoVR(glm::ivec2 size, bool) {
  if (!m_core || !m_core->GetCamera()) {
    Print(LOG_ERROR, "OffScreenRenderStereoVR: the engine has no OpenGL context");
    return Raster();
  }
  const bool stereo180 = ConfigManager::GetStringVariable("videoCaptureMode") == "Stereo 180";
  const int f = size.y / 4;
  if (f <= 0) {
    Print(LOG_ERROR, "OffScreenRenderStereoVR: a height of %d gives no panorama (at least 4)",
          size.y);
    return Raster();
  }
  if (f > MaxTargetSide()) {
    Print(LOG_ERROR, "OffScreenRenderStereoVR: a height of %d needs faces of %d, beyond %d", size.y,
          f, MaxTargetSide());
    return Raster();
  }
  const double horizontalSpan = stereo180 ? kPi : 2.0 * kPi;
  const double verticalSpan = kPi;
  const int W = static_cast<int>(horizontalSpan * kTwoOverPi * f);
  const int H = static_cast<int>(kPi * kTwoOverPi * f);
  const Panorama::Projection projection =
      Panorama::Projection::Make(f, W, H, horizontalSpan, verticalSpan);
  // Both eyes' halves in one picture, each resampled as its faces come
  // (the first eye's rows while the second eye's faces render).
  if (!m_panoramaPictures) m_panoramaPictures = RasterRecycler::Create(kSparePictureBytes);
  StagedPanorama staged(projection, glm::ivec3(stereo180 ? 2 * f : 4 * f, 4 * f, 1), {0, 2 * f},
                        m_panoramaPictures);
  glm::vec3 position, forward;
  PanoramaFrame(position, forward);
  const glm::vec3 right(forward.y, -forward.x, 0.0f);
  std::vector<int> order = {1, 3, 2, 5, 0};
  if (!stereo180) order.push_back(4);
  bool ok = true;
  for (int eye = 0; eye < 2 && ok; ++eye) {
    const float offset = eye == 0 ? kEyeOffset : -kEyeOffset;
    std::array<Raster, 6>& faces = staged.Faces(eye);
    // "Stereo 180" never looks back: that face stays black.
    faces[4] = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(f, f, 1));
    if (stereo180) staged.Rendered(eye, 4);
    ok = RenderPanoramaFaces(f, position + offset * right, forward, order, faces,
                             [&](int face) { staged.Rendered(eye, face); });
  }
  Raster result = ok ? staged.Finish() : Raster();
  ok = ok && result.Valid();
  EndPanorama(m_core);
  if (!ok) {
    Print(LOG_ERROR, "OffScreenRenderStereoVR: the panorama of faces %d x %d could not be made", f,
          f);
    return Raster();
  }
  return result;
}

// ---------------------------------------------------------------------------
// Cube map of the room.

bool vlApplication::GenerateCubeMap(const std::string& folder) {
  RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
  SB::SceneNode* node = room ? room->GetNode() : nullptr;
  SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
  if (!node || !camera || !m_sceneModel) {
    Print(LOG_ERROR, "GenerateCubeMap: there is no room to draw");
    return false;
  }
  constexpr int kSide = 512;
  SB::FBO target;
  if (target.Init(kSide, kSide, true, false, false, true) != 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    Print(LOG_ERROR, "GenerateCubeMap: no frame buffer of %d x %d could be made", kSide, kSide);
    return false;
  }
  const SB::Camera saved = *camera;
  struct Face {
    const char* file;
    glm::vec3 up;
    glm::vec3 direction;
  };
  static const Face kFaces[6] = {
      {"xp.tga", {0, 1, 0}, {1, 0, 0}},   {"xn.tga", {0, 1, 0}, {-1, 0, 0}},
      {"yp.tga", {0, 0, -1}, {0, -1, 0}}, {"yn.tga", {0, 0, 1}, {0, 1, 0}},
      {"zp.tga", {0, 1, 0}, {0, 0, 1}},   {"zn.tga", {0, 1, 0}, {0, 0, -1}},
  };
  // An 18-byte header: uncompressed true colour, 512 x 512, 24 bits, rows
  // bottom first.
  uint8_t header[18] = {};
  header[2] = 2;
  header[12] = kSide & 0xFF;
  header[13] = kSide >> 8;
  header[14] = kSide & 0xFF;
  header[15] = kSide >> 8;
  header[16] = 24;
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 3);
  std::vector<std::string> written;
  bool ok = true;
  camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.5f));
  for (const Face& face : kFaces) {
    camera->SetUp(face.up);
    camera->SetFieldOfView(90.0f, 1.0f);
    camera->SetDirection(face.direction);
    camera->Update();
    target.Bind();
    glViewport(0, 0, kSide, kSide);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    m_sceneModel->Clear();
    m_sceneModel->AddNode(node);
    m_sceneModel->Draw(camera);
    target.Unbind();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.GetColorTexture()->Bind(0);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    target.GetColorTexture()->Unbind();

    const std::string path = (std::filesystem::path(folder) / face.file).string();
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    bool fileOk = file != nullptr;
    if (fileOk) {
      fileOk = std::fwrite(header, 1, sizeof(header), file) == sizeof(header) &&
               std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
      fileOk = std::fclose(file) == 0 && fileOk;
    }
    if (!fileOk) {
      Print(LOG_ERROR, "GenerateCubeMap: %s could not be written", path.c_str());
      std::remove(partial.c_str());
      ok = false;
      break;
    }
    written.push_back(path);
  }
  *camera = saved;
  // All six or none: a partial cube map is never left as if complete.
  for (const std::string& path : written) {
    const std::string partial = path + ".partial";
    if (ok) {
      std::error_code code;
      std::filesystem::rename(partial, path, code);
      if (code) {
        Print(LOG_ERROR, "GenerateCubeMap: %s could not be written: %s", path.c_str(),
              code.message().c_str());
        ok = false;
      }
    } else {
      std::remove(partial.c_str());
    }
  }
  if (!ok) {
    for (const std::string& path : written) std::remove(path.c_str());
  }
  return ok;
}
