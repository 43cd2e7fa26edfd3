/*
 * Keeps a set of menu views, addressed by index, each with its own frame buffer, aspect, event
 * mask, visibility and placement relative to one display transform. Init must run first: it makes
 * the buffers, derives the sizes and uploads the grid mesh, then leaves a reposition request
 * behind. Most later calls only set flags or animation states, and Update turns these into a new
 * display transform, handle position and tool menu scale. The prompt's base matrix is the one
 * value shared with a worker task, so it lives in a separately owned block behind a mutex and a
 * generation count.
 */
#include "VirtualDisplay/VirtualDisplay.h"

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBTime.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Indexed by view number, so the order must follow the view numbers: view 2 has 256 and view 6 has
// 2048. Views 10 to 13 have no event bit.
constexpr std::array<int, VirtualDisplay::kViewCount> kMasks = {1,   2,    256, 512, 8, 16, 2048,
                                                                128, 1024, 32,  0,   0, 0,  0};

glm::mat4 T(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), {x, y, z}); }
glm::mat4 T(const glm::vec3& v) { return glm::translate(glm::mat4(1.0f), v); }
glm::mat4 R(float angle, const glm::vec3& axis) {
  return glm::rotate(glm::mat4(1.0f), angle, axis);
}
glm::mat4 S(float s) { return glm::scale(glm::mat4(1.0f), {s, s, s}); }

}  // namespace

VirtualDisplay::VirtualDisplay()
    : m_prompt(std::make_shared<PromptShared>()),
      m_clock([] { return SB::GetTimeMilliseconds(); }) {
  // Views 0 to 6 start shown; the prompt (7) and everything above it stay hidden until asked for.
  for (int v = 0; v < kViewCount; ++v) m_hidden[static_cast<size_t>(v)] = v >= 7;
  for (auto& placement : m_viewPlacement) placement = glm::mat4(1.0f);
  m_aspect.fill(1.0f);
  for (auto& pointers : m_cursorHidden) pointers = {true, true};
}

VirtualDisplay::~VirtualDisplay() {
  for (SB::FBO*& frameBuffer : m_frameBuffers) {
    delete frameBuffer;
    frameBuffer = nullptr;
  }
  delete m_spriteShape;
  // The buffer names can only be given back through loaded GL entry points; a display destroyed
  // without GL skips this. A name of 0 means Init never made that buffer.
  if (SB::GL::EntryPointsLoaded()) {
    if (m_vertexBuffer) glDeleteBuffers(1, &m_vertexBuffer);
    if (m_indexBuffer) glDeleteBuffers(1, &m_indexBuffer);
  }
  m_cursorTexture.reset();
  m_handle.reset();
  m_firstController.reset();
  m_secondController.reset();
}

void VirtualDisplay::Init(Core* core, int gridColumns, int gridRows, glm::vec2 size,
                          float halfAngle) {
  m_core = core;
  m_size = size;
  m_halfAngle = halfAngle;
  m_wristSize = {0.08f, 0.02f};
  m_wristHalfAngle = 0.667f;
  // These three aspects must be set before ResetSize, which reads them to size frame buffers 9 to
  // 11.
  m_aspect[9] = 3.5f;
  m_aspect[10] = 1.0f;
  m_aspect[11] = 1.0f;

  m_wristPlacement = R(-kPi / 2.0f, {1, 0, 0}) * T(0.0f, -0.25f, 0.05f);
  m_radialPlacement = T(0.0f, 0.0f, 2.4f) * glm::scale(glm::mat4(1.0f), {3.0f, 3.0f, 3.0f});
  m_prevIntersection = {-1, -1};

  for (int v = 0; v < kViewCount; ++v) {
    const auto i = static_cast<size_t>(v);
    // Frame buffers, the sprite quad and the GL buffers are made only when absent, so a second
    // Init reuses them instead of leaking the first set.
    if (!m_frameBuffers[i]) m_frameBuffers[i] = new SB::FBO();
    m_locked[i] = false;
    m_pressed[i] = {false, false};
    m_hovered[i] = {false, false};
    m_cursorHidden[i] = {true, true};
  }

  ResetSize();
  m_dpi = {72, 72};

  SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
  m_curvedShader = shaders.GetShader("VirtualDisplayCurved.vs", "VirtualDisplay.fs");
  if (m_curvedShader) {
    m_uSize = m_curvedShader->GetUniform("u_size");
    m_uAngle = m_curvedShader->GetUniform("u_angle");
    m_uCurved = m_curvedShader->GetUniform("u_curved");
  }
  m_spriteShader = shaders.GetShader("SpriteTextured.vs", "SpriteTextured.fs");
  if (!m_spriteShape) {
    m_spriteShape = new SB::QuadShape();
    SB::Shape::Rebuild(m_spriteShape, glm::vec2(0.0f), glm::vec2(1.0f));
  }

  // No placement is computed here; the first Update reads the camera and puts the display in front
  // of it.
  m_repositionRequested = true;
  m_cursorTexture = SB::TextureManager::GetInstance().GetTexture("LaserPointer.pvr");

  // The handle hangs 0.12 below the page's lower edge (-H), tilted by 7.5 degrees and turned half
  // round. Update multiplies this matrix onto the display's placement.
  m_handleOffset = {0.0f, -m_size.y - 0.12f, -0.9f};
  m_handleMatrix = T(m_handleOffset) * R(-0.1309f, {1, 0, 0}) * R(kPi, {0, 1, 0});
  m_handleMatrixInverse = glm::inverse(m_handleMatrix);

  // The grid: (u, v) pairs, rows outer, two triangles per cell.
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  // A single row or column would divide by zero in the (u, v) steps. Such a grid gets no vertices,
  // and its index count of 0 leaves nothing to draw.
  if (gridColumns >= 2 && gridRows >= 2) {
    for (int i = 0; i < gridRows; ++i)
      for (int j = 0; j < gridColumns; ++j) {
        vertices.push_back(static_cast<float>(j) / static_cast<float>(gridColumns - 1));
        vertices.push_back(static_cast<float>(i) / static_cast<float>(gridRows - 1));
      }
    for (int i = 0; i < gridRows - 1; ++i)
      for (int j = 0; j < gridColumns - 1; ++j) {
        const auto k = static_cast<uint32_t>(i * gridColumns + j);
        const auto c = static_cast<uint32_t>(gridColumns);
        // k is the cell's first corner and k + c the one in the next row. With 3 columns and 2
        // rows, cell 0 gives 0 1 3 and 1 4 3, and the whole grid has 2 cells, so 12 indices. Both
        // triangles wind the same way.
        indices.insert(indices.end(), {k, k + 1, k + c, k + 1, k + c + 1, k + c});
      }
  }
  if (!m_vertexBuffer) glGenBuffers(1, &m_vertexBuffer);
  if (!m_indexBuffer) glGenBuffers(1, &m_indexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
               vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  m_indexCount = static_cast<int32_t>(indices.size());

  UpdatePosition();
}

// Allocates the storage of one view and counts the allocation. The view index is not checked here,
// so callers must pass a valid one; a view without a frame buffer object is skipped and not
// counted.
void VirtualDisplay::InitFrameBuffer(int view, int width, int height) {
  SB::FBO* frameBuffer = m_frameBuffers[static_cast<size_t>(view)];
  if (!frameBuffer) return;
  ++m_frameBufferAllocations[static_cast<size_t>(view)];
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  if (view == 0)
    frameBuffer->Init(width, height, true, true, true, true);
  else
    frameBuffer->Init(width, height, false, true, true, false);
  // Setting up the frame buffer may change the binding, so the caller's is put back; this allows a
  // resize while another target is being drawn to.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

void VirtualDisplay::ResetSize() {
  const float W = m_size.x;
  const float H = m_size.y;
  const float s = m_halfAngle;
  // Single precision throughout: the sizes are part of what the menus are
  // laid out for (W*s/H lands just below 1.46875, so view 0 is 1503 wide).
  m_aspect[0] = W * s / H;
  const int w0i = static_cast<int>(m_aspect[0] * 1024.0f);
  InitFrameBuffer(0, w0i, 1024);
  // The arc views scale the truncated width of view 0, not the exact product: view 2 gets 1503 *
  // 0.4 = 601.2, cut to 601. Their heights come from the uncut width divided by the aspect.
  const float w0 = static_cast<float>(w0i);
  auto arcView = [&](int view, float k) {
    const float aspect = m_aspect[static_cast<size_t>(view)];
    InitFrameBuffer(view, static_cast<int>(w0 * k), static_cast<int>(w0 * k / aspect));
  };
  // All aspects have to be known before the arcView calls below, which divide by them. View 7 uses
  // the stored prompt half height, so a height set through SetPromptHeight survives a resize.
  m_aspect[1] = 0.612f * W * s / 0.12f;
  m_aspect[2] = m_aspect[3] = 0.4f * W * s / 0.08f;
  m_aspect[6] = 0.8f * W * s / 0.15f;
  m_aspect[7] = 0.65f * W * s / m_promptHalfHeight;
  m_aspect[4] = m_aspect[5] = 0.4f * W * s / 0.4f;
  m_aspect[8] = 0.4f * 1.3f * W * s / 0.4f;
  arcView(1, 0.612f);
  arcView(2, 0.4f);
  arcView(3, 0.4f);
  arcView(6, 0.8f);
  arcView(7, 0.65f);
  const float hm = static_cast<float>(kToolMenuPixelHeight);
  InitFrameBuffer(4, static_cast<int>(hm * m_aspect[4]), kToolMenuPixelHeight);
  InitFrameBuffer(5, static_cast<int>(hm * m_aspect[5]), kToolMenuPixelHeight);
  InitFrameBuffer(8, static_cast<int>(m_aspect[8] * hm), kToolMenuPixelHeight);
  InitFrameBuffer(9, static_cast<int>(50.0f * m_aspect[9]), 50);
  InitFrameBuffer(10, static_cast<int>(400.0f * m_aspect[10]), 400);
  InitFrameBuffer(11, static_cast<int>(400.0f * m_aspect[11]), 400);
}

bool VirtualDisplay::IsStereo() const {
  return m_core && m_core->GetVRSelector() && m_core->GetVRSelector()->GetIsStereoDisplay();
}

// Derives the resting place of the views around the page from its size. On a desktop the side
// views are turned inwards by 0.8 rad and the lower ones tilted by 0.2 rad; on a stereo display
// these angles and most depth offsets are zero, which keeps the views flat. Depends on m_size and
// the display type, so it must run again when either changes.
void VirtualDisplay::UpdatePosition() {
  ++m_positionUpdates;
  const float W = m_size.x;
  const float H = m_size.y;
  const bool stereo = IsStereo();
  const float a = stereo ? 0.0f : 0.05f;
  const float b = stereo ? 0.0f : 0.2f;
  const float c = stereo ? 0.0f : 0.25f;
  const float d = stereo ? 0.0f : 0.225f;
  const float e = stereo ? 0.0f : 0.8f;
  const float f = stereo ? 0.03f : 0.225f;
  const glm::vec3 down(-1.0f, 0.0f, 0.0f);
  const glm::vec3 up(0.0f, 1.0f, 0.0f);
  m_viewPlacement[0] = glm::mat4(1.0f);
  m_viewPlacement[1] = T(0.0f, -0.12f - H - 0.05f, a) * R(b, down);
  m_podiumPlacement = T(0.0f, -0.15f - H - 0.25f, a) * R(b, down);
  m_viewPlacement[2] = T(0.6825938f * W, -0.08f - H - 0.03f, c) * R(-e, up) * R(b, down);
  m_viewPlacement[3] = T(-0.6825938f * W, -0.08f - H - 0.03f, c) * R(e, up) * R(b, down);
  // Full-size placements of the tool menus. RecomputeToolMenuPlacement overwrites them during an
  // animation and arrives at the same matrices when the scale is 1.
  m_viewPlacement[4] = T(0.7017544f * W, 0.0f, d) * R(-e, up);
  m_viewPlacement[5] = T(-0.7017544f * W, 0.0f, d) * R(e, up);
  m_rightToolListPlacement = T(0.7017544f * W, 0.0f, f) * R(-e, up);
  m_leftToolListPlacement = T(-0.7017544f * W, 0.0f, f) * R(e, up);
  m_promptPlacement = T(0.0f, 0.05f, 0.05f);
}

// Copies everything ComputePlacement needs by value, so that the computation can also run in a
// task without touching the display or the core. Without a camera or selector the defaults of
// PlacementInput stay.
VirtualDisplay::PlacementInput VirtualDisplay::CapturePlacementInput() const {
  PlacementInput in;
  if (m_core && m_core->GetCamera()) {
    in.position = m_core->GetCamera()->GetPosition();
    in.direction = m_core->GetCamera()->GetDirection();
  }
  if (m_core && m_core->GetVRSelector()) {
    in.stereo = m_core->GetVRSelector()->GetIsStereoDisplay();
    in.state = m_core->GetVRSelector()->GetCurrentState();
  }
  // The page spans +H to -H about the display's centre and the bar reaches
  // 0.29 m below the page (UpdatePosition): the pair's centre is 0.145 m
  // below the display's, which usually sits 0.1 m below the eye.
  if (m_desktopPlacement) in.raise = 0.1f + 0.145f;
  if (in.stereo) {
    in.wallMount = ConfigManager::GetBoolVariable("srdWallMountMode");
    if (m_core && m_core->GetVRWorldTransform())
      in.worldOffset = m_core->GetVRWorldTransform()->GetOffset();
  }
  return in;
}

// Works from its arguments alone, which is what lets the prompt task call it. Returns the
// display's transform in the world; cameraPlacement, if given, receives the inverse without the
// stereo scale. level matters only on a desktop, prompt only for stereo state 6.
glm::mat4 VirtualDisplay::ComputePlacement(const PlacementInput& in, bool level, bool prompt,
                                           glm::mat4* cameraPlacement) {
  if (!in.stereo) {
    const glm::vec3 p = in.position;
    glm::vec3 d = in.direction;
    if (level) {
      d.z = 0.0f;
      const float length = std::sqrt(d.x * d.x + d.y * d.y);
      // Straight up or down has no horizontal heading; keep +Y rather than
      // build a placement from a zero vector.
      if (length > 1e-6f)
        d = {d.x / length, d.y / length, 0.0f};
      else
        d = {0.0f, 1.0f, 0.0f};
    }
    // The translation is applied on the view side, so its inverse moves the display the other way:
    // 1.25 along the viewing direction and raise - 0.1 upwards. With raise 0 it sits 0.1 below the
    // eye; with 0.245 it sits 0.145 above.
    const glm::mat4 placed = glm::lookAt(p, p + d, glm::vec3(0.0f, 0.0f, 1.0f)) *
                             T(-1.25f * d.x, -1.25f * d.y, 0.1f - in.raise - 1.25f * d.z);
    if (cameraPlacement) *cameraPlacement = placed;
    return glm::inverse(placed);
  }
  // State 6 stands upright whatever the wall setting says. Upright means a turn of 90 degrees
  // about X, otherwise the display leans at 45.
  const bool wall = in.wallMount || in.state == 6;
  const float angle = wall ? kPi / 2.0f : kPi / 4.0f;
  glm::vec3 offset(0.0f);
  // Both offsets of state 5 shift the display about 0.2 along its own tilted Y axis: straight up
  // when upright, and 0.141 in both Y and Z at 45 degrees, since 0.141 * 1.414 is about 0.2.
  if (in.state == 5)
    offset = wall ? glm::vec3(-0.075f, 0.0f, 0.201f) : glm::vec3(-0.075f, 0.141f, 0.141f);
  else if (in.state == 6)
    offset = prompt ? glm::vec3(-0.075f, 0.0f, 0.08f) : glm::vec3(-0.08f, 0.0f, 0.03f);
  const glm::mat4 m = T(offset + in.worldOffset) * R(angle, {1, 0, 0});
  if (cameraPlacement) *cameraPlacement = glm::inverse(m);
  // Only the returned matrix is shrunk to 0.3; the camera placement above is taken from the
  // unscaled one.
  return m * S(0.3f);
}

void VirtualDisplay::Update(float dt) {
  if (m_repositionRequested) {
    const PlacementInput in = CapturePlacementInput();
    const bool level = m_levelRequested && !in.stereo;
    // A level request is used up only by a desktop placement. Made on a stereo display, it stays
    // pending until the next desktop one.
    if (level) m_levelRequested = false;
    const glm::mat4 placement = ComputePlacement(in, level, false, &m_cameraPlacement);
    {
      // A prompt task may be writing promptBase on another thread, hence the lock, held just for
      // the copy.
      std::lock_guard<std::mutex> lock(m_prompt->mutex);
      m_prompt->promptBase = placement;
    }
    m_displayTransform = placement;
    m_repositionRequested = false;
    if (m_handle) {
      m_handle->SetTransform(placement * m_handleMatrix);
      // SetHandleObject hides a new handle; it appears here, once it has a position that matches
      // the display.
      m_handle->m_isVisible = true;
    }
  }
  UpdateToolMenu(true, dt);
  UpdateToolMenu(false, dt);
}

// Advances one menu's animation by dt. State 0 shrinks and state 1 grows, both at 5 per second, so
// a full run takes 0.2 s: at dt 0.05 the scale goes 0.25, 0.5, 0.75, 1.
void VirtualDisplay::UpdateToolMenu(bool left, float dt) {
  const int view = left ? 5 : 4;
  int32_t& state = left ? m_leftState : m_rightState;
  float& scale = left ? m_leftScale : m_rightScale;
  if (state == 0) {
    // Only the left menu stays put on a stereo display, where it is never drawn.
    if (IsShown(view) && !(left && IsStereo())) {
      scale -= 5.0f * dt;
      if (scale <= 0.0f) {
        // The view is hidden only when the scale has reached 0; hiding it at the start would cut
        // off the closing animation.
        m_hidden[static_cast<size_t>(view)] = true;
        scale = 0.0f;
      }
      RecomputeToolMenuPlacement(left);
    }
  } else if (state == 1 && scale < 1.0f) {
    scale += 5.0f * dt;
    if (scale > 1.0f) scale = 1.0f;
    RecomputeToolMenuPlacement(left);
  }
}

void VirtualDisplay::RecomputeToolMenuPlacement(bool left) {
  const int view = left ? 5 : 4;
  const float W = m_size.x;
  const float H = m_size.y;
  const bool stereo = IsStereo();
  const float z = stereo ? 0.0f : 0.225f;
  const float g = stereo ? 0.0f : 0.8f;
  const float value = static_cast<float>(left ? m_leftValue : m_rightValue);
  // Sideways distance of the pivot from the menu's middle. A value of 1 gives 0, so the menu grows
  // from the middle of its lower edge; 0 moves the pivot left by 0.75 * H * aspect.
  const float q = 0.75f * H * m_aspect[static_cast<size_t>(view)] * (1.0f - value);
  const float scale = left ? m_leftScale : m_rightScale;
  const glm::mat4 base = left ? T(-0.7017544f * W, 0.0f, z) * R(g, {0, 1, 0})
                              : T(0.7017544f * W, 0.0f, z) * R(-g, {0, 1, 0});
  // Read from right to left: move the pivot (-q, -H) to the origin, scale, move it back. The pivot
  // therefore stays in place at every scale, and at scale 1 the two moves cancel and leave base.
  m_viewPlacement[static_cast<size_t>(view)] = base * T(-q, -H, 0.0f) * S(scale) * T(q, H, 0.0f);
}

// Starts the animation that UpdateToolMenu carries out. Opening unhides the view at scale 0,
// closing begins again at full size even if the menu was still growing. Closing a menu that is
// already hidden animates nothing. Other states change only the pivot value.
void VirtualDisplay::TransitionLeftToolMenu(int state, int value) {
  if (state == 0) {
    m_leftState = 0;
    m_leftScale = 1.0f;
  } else if (state == 1) {
    m_leftState = 1;
    m_leftScale = 0.0f;
    m_hidden[5] = false;
  }
  m_leftValue = value;
}

// The right-hand counterpart, acting on view 4.
void VirtualDisplay::TransitionRightToolMenu(int state, int value) {
  if (state == 0) {
    m_rightState = 0;
    m_rightScale = 1.0f;
  } else if (state == 1) {
    m_rightState = 1;
    m_rightScale = 0.0f;
    m_hidden[4] = false;
  }
  m_rightValue = value;
}

SB::FBO* VirtualDisplay::GetFrameBuffer(int view) const {
  return ValidView(view) ? m_frameBuffers[static_cast<size_t>(view)] : nullptr;
}

uint64_t VirtualDisplay::GetFrameBufferAllocations(int view) const {
  return ValidView(view) ? m_frameBufferAllocations[static_cast<size_t>(view)] : 0;
}

// 0 is the answer both for an invalid view and for a view without an event bit.
int VirtualDisplay::GetMask(int view) {
  return ValidView(view) ? kMasks[static_cast<size_t>(view)] : 0;
}

// An invalid view gives 0, so check the index before dividing by the result.
float VirtualDisplay::GetAspect(int view) const {
  return ValidView(view) ? m_aspect[static_cast<size_t>(view)] : 0.0f;
}

void VirtualDisplay::SetViewVisible(int view, bool visible) {
  if (!ValidView(view)) return;
  const auto i = static_cast<size_t>(view);
  // The podium always appears in front of the viewer.
  if (view == 6 && visible && m_hidden[i]) m_repositionRequested = true;
  // The flag is changed before the menu machine is told, so code run from ToolListClosed already
  // finds view 8 hidden. The call is made on every hide request, even if the view was hidden
  // before.
  m_hidden[i] = !visible;
  if (view == 8 && !visible && m_core && m_core->GetMenuStateMachine())
    m_core->GetMenuStateMachine()->ToolListClosed();
}

// Shown and also able to appear: on top of the flag, views 3 and 5 need a non-stereo display, 10
// and 12 the second controller, 11 and 13 the first, and 9 both.
bool VirtualDisplay::IsViewVisible(int view) const {
  if (!ValidView(view) || !IsShown(view)) return false;
  switch (view) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 6:
    case 7:
    case 8: return true;
    case 3:
    case 5: return !IsStereo();
    case 10:
    case 12: return m_secondController != nullptr;
    case 11:
    case 13: return m_firstController != nullptr;
    case 9: return m_firstController && m_secondController;
    default: return false;
  }
}

// The bare flag, without the stereo and controller conditions of IsViewVisible.
bool VirtualDisplay::GetViewVisible(int view) const { return ValidView(view) && IsShown(view); }

void VirtualDisplay::SetViewLocked(int view, bool locked) {
  if (ValidView(view)) m_locked[static_cast<size_t>(view)] = locked;
}

bool VirtualDisplay::IsViewLocked(int view) const {
  return ValidView(view) && m_locked[static_cast<size_t>(view)];
}

// Applies the same conditions as IsViewVisible, but leaves out views 0, 1, 8, 12 and 13; the page
// and its bar alone do not count.
bool VirtualDisplay::HasHandleMenu() const {
  const bool stereo = IsStereo();
  return IsShown(4) || (IsShown(5) && !stereo) || IsShown(2) || (IsShown(3) && !stereo) ||
         (IsShown(9) && m_firstController && m_secondController) ||
         (IsShown(10) && m_secondController) || (IsShown(11) && m_firstController) || IsShown(7) ||
         IsShown(6);
}

// Asks for a new placement at the next Update. With the location locked and no force, the call
// also withdraws a request that is still waiting.
void VirtualDisplay::ResetPosition(bool level, bool force) {
  if (!m_locationLocked || force) {
    m_repositionRequested = true;
    if (level) m_levelRequested = true;
  } else {
    m_repositionRequested = false;
  }
}

// Resizes the prompt's frame buffer to a new half height, which must be above 0 as it is a
// divisor. The width stays at 0.65 of view 0, 976 texels for 1503; half the height doubles the
// aspect and so halves the texel height. With animate, a task also computes a new prompt base.
void VirtualDisplay::SetPromptHeight(float halfHeight, bool animate) {
  m_promptHalfHeight = halfHeight;
  m_aspect[7] = 0.65f * m_size.x * m_halfAngle / halfHeight;
  int w0 = 0;
  int h0 = 0;
  if (m_frameBuffers[0]) m_frameBuffers[0]->GetSize(w0, h0);
  const float w = static_cast<float>(w0);
  InitFrameBuffer(7, static_cast<int>(w * 0.65f), static_cast<int>(w * 0.65f / m_aspect[7]));
  if (!animate) return;

  // The task gets a copy of the camera values and the shared block only:
  // it never touches the display, which may be gone when it runs.
  const PlacementInput in = CapturePlacementInput();
  std::shared_ptr<PromptShared> shared = m_prompt;
  uint64_t generation = 0;
  {
    // Count and flag change together under the lock. If a second request arrives while the first
    // task is waiting, the first finds generation 2 instead of its own 1 and leaves both base and
    // flag alone, whichever task runs first.
    std::lock_guard<std::mutex> lock(shared->mutex);
    generation = ++shared->generation;
    shared->pending.store(true, std::memory_order_release);
  }
  auto* task = new TaskManager::Task(
      [shared, in, generation](std::function<void()>&) {
        const glm::mat4 base = ComputePlacement(in, false, true, nullptr);
        std::lock_guard<std::mutex> lock(shared->mutex);
        // A newer request owns the frame and the flag now.
        if (shared->generation != generation) return;
        shared->promptBase = base;
        // Cleared after the base is written, so whoever reads false through
        // IsPromptPlacementPending can rely on GetPromptBase returning the new matrix.
        shared->pending.store(false, std::memory_order_release);
      },
      "prompt placement");
  TaskManager::GetInstance()->AddTask(task);
}

// Reads the atomic without the mutex, so polling it does not wait for a task.
bool VirtualDisplay::IsPromptPlacementPending() const {
  return m_prompt->pending.load(std::memory_order_acquire);
}

glm::mat4 VirtualDisplay::GetPromptBase() const {
  std::lock_guard<std::mutex> lock(m_prompt->mutex);
  return m_prompt->promptBase;
}

// Stretches aspect and arc angle by the same factor at constant height, which keeps the content's
// proportions: x = 1 gives 175 by 50 texels, x = 2 gives 350 by 50.
void VirtualDisplay::ChangeWristMenuWidthHeight(float x) {
  m_aspect[9] = 3.5f * x;
  m_wristHalfAngle = 0.667f * x;
  m_wristSize = {0.08f, 0.02f};
  InitFrameBuffer(9, static_cast<int>(3.5f * x * 50.0f), 50);
}

// Copies the placement as it is now. After an UpdatePosition that changes the tool list
// placements, call this again to pick up the new one.
void VirtualDisplay::SetToolListPrimary(bool right) {
  m_currentToolListPlacement = right ? m_rightToolListPlacement : m_leftToolListPlacement;
}

// The side is not stored but recognised by its matrix. Exact comparison works because
// SetToolListPrimary copies the matrix without any arithmetic.
bool VirtualDisplay::GetIsToolListPrimary() const {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (m_currentToolListPlacement[c][r] != m_rightToolListPlacement[c][r]) return false;
  return true;
}

void VirtualDisplay::SetRadialTransform(const glm::mat4& transform, bool primary) {
  (primary ? m_primaryRadialTransform : m_secondaryRadialTransform) = transform;
}

glm::mat4 VirtualDisplay::GetRadialTransform(bool primary) const {
  return primary ? m_primaryRadialTransform : m_secondaryRadialTransform;
}

void VirtualDisplay::SetSelectedRadial(int section, bool primary) {
  (primary ? m_selectedPrimary : m_selectedSecondary) = section;
}

int VirtualDisplay::GetSelectedRadial(bool primary) const {
  return primary ? m_selectedPrimary : m_selectedSecondary;
}

// The mask is kept as raw bits, so -1 switches on all 32 sections.
void VirtualDisplay::SetActiveRadialSections(bool primary, int mask) {
  (primary ? m_activePrimary : m_activeSecondary) = static_cast<uint32_t>(mask);
}

uint32_t VirtualDisplay::GetActiveRadialSections(bool primary) const {
  return primary ? m_activePrimary : m_activeSecondary;
}

// The elapsed time is reset along with the start, so the new animation does not begin with the
// progress of the last one.
void VirtualDisplay::StartScaleTimer(bool primary) {
  const uint64_t now = m_clock();
  if (primary) {
    m_primaryRadialStart = now;
    m_primaryRadialElapsed = 0;
  } else {
    m_secondaryRadialStart = now;
    m_secondaryRadialElapsed = 0;
  }
}

uint64_t VirtualDisplay::GetScaleTimerStart(bool primary) const {
  return primary ? m_primaryRadialStart : m_secondaryRadialStart;
}

void VirtualDisplay::TrigerFadeOut() { m_fadeStart = m_clock(); }

// Takes a new handle, or none for null. Only an InteractivePoint gets the 0.1 radius; other kinds
// keep their own. The handle remains hidden until Update places it or SetEnabled shows it.
void VirtualDisplay::SetHandleObject(InteractiveObjectPtr handle) {
  m_handle = std::move(handle);
  if (!m_handle) return;
  if (auto* point = dynamic_cast<InteractivePoint*>(m_handle.get()))
    point->SetInteractionRadius(0.1f);
  m_handle->m_isVisible = false;
}

void VirtualDisplay::SetHandleObjectTransform(const glm::mat4& transform) {
  if (m_handle) m_handle->SetTransform(transform);
  // Drops a waiting reposition, which would otherwise move the handle away from this transform at
  // the next Update.
  m_repositionRequested = false;
}

// The callbacks run only when the state changes, and before m_isDragged does, so they still see
// the old value. The handle is used again afterwards and must still be set when a callback
// returns. m_wasDragged is set here but not cleared.
void VirtualDisplay::SetIsHandleObjectDragged(bool dragged) {
  if (!m_handle) return;
  if (dragged && !m_handle->m_isDragged) {
    if (m_handle->m_onDragStart) m_handle->m_onDragStart();
    m_handle->m_isDragged = true;
    m_handle->m_wasDragged = true;
  } else if (!dragged && m_handle->m_isDragged) {
    if (m_handle->m_onDragEnd) m_handle->m_onDragEnd();
    m_handle->m_isDragged = false;
  } else {
    m_handle->m_isDragged = dragged;
    if (dragged) m_handle->m_wasDragged = true;
  }
}

glm::mat4 VirtualDisplay::GetViewerPodiumTransform() const {
  return m_displayTransform * m_podiumPlacement;
}

void VirtualDisplay::SetControllers(SB::VR::IControllerPtr first, SB::VR::IControllerPtr second) {
  m_firstController = std::move(first);
  m_secondController = std::move(second);
}

SB::VR::IControllerPtr VirtualDisplay::GetController(int pointer) const {
  if (pointer == 0) return m_firstController;
  if (pointer == 1) return m_secondController;
  return nullptr;
}

void VirtualDisplay::SetEnabled(bool enabled) {
  m_enabled = enabled;
  if (m_handle) m_handle->m_isVisible = enabled;
}

// Placement relative to the display or prompt base. Views 6 to 11 have matrices of their own, and
// their entries in m_viewPlacement are not read here. Views 12 and 13 and invalid numbers give the
// identity.
glm::mat4 VirtualDisplay::GetPlacement(int view) const {
  switch (view) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: return m_viewPlacement[static_cast<size_t>(view)];
    case 6: return m_podiumPlacement;
    case 7: return m_promptPlacement;
    case 8: return m_currentToolListPlacement;
    case 9: return m_wristPlacement;
    case 10:
    case 11: return m_radialPlacement;
    case 12:
    case 13: return glm::mat4(1.0f);
    default: return glm::mat4(1.0f);
  }
}

void VirtualDisplay::SetClock(std::function<uint64_t()> clock) {
  // An empty function selects the default clock, as calling an empty std::function would throw.
  // Start times already stored are not converted, so they remain in the old clock's time.
  m_clock = clock ? std::move(clock)
                  : std::function<uint64_t()>([] { return SB::GetTimeMilliseconds(); });
}
