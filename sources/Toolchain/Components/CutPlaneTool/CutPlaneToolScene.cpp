/*
 * Handles the cut plane tool's touchpad dial and draws its raw data patch. Touch events start and
 * end a touch on the dial, and Update then advances it and keeps the last two indices.
 * DrawRawDataPatch renders a slice of the current project's octree, copies it into the tool's own
 * framebuffer and submits a square textured with that copy.
 */
#include <glm/mat4x4.hpp>

#include "Core/Core.h"
#include "Foundation/Voxels/Octree/DataSliceRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolSupport.h"
#include "Toolchain/Tool.h"
#include "platform/SBGL.h"

namespace {

bool CpSlabClipping(const ToolComponent::ControllerPtr& controller) {
  // The hand comes from the controller here; with none, the "L" setting is read.
  return CpBool(CpHandKey("useSlabClipping", controller && controller->IsRightHand()).c_str());
}

}  // namespace

void CutPlaneToolScene::Initialize(const pugi::xml_node& element) {
  ToolScene::Initialize(element);
  m_dial.itemCount = 25;
  m_dial.inertia = false;
  m_dial.velocity = 0.0f;
  // Both indices start equal, so the dial reports no step before it is first turned.
  m_dialIndex = m_previousDialIndex = m_dial.currentIndex;
  // Init returns 0 on success; without it DrawRawDataPatch draws nothing.
  m_patchReady = m_patchFrameBuffer.Init(kPatchPixels, kPatchPixels, false, true, true, false) == 0;
}

bool CutPlaneToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                      uint32_t button) {
  // With slab clipping on, the result is true for every button, though only the touchpad moves the
  // dial.
  if (!CpSlabClipping(controller)) return false;
  if (button == SB::VR::IController::BUTTON_TOUCHPAD) TouchpadDialTouch(m_dial, controller, button);
  return true;
}

bool CutPlaneToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&,
                                        uint32_t button) {
  // Cleared before the setting is looked at, so a finger lifted after slab clipping was turned off
  // still ends the touch.
  if (button == SB::VR::IController::BUTTON_TOUCHPAD) m_dial.touching = false;
  return CpSlabClipping(controller);
}

void CutPlaneToolScene::Update(float dt) {
  UpdateTouchpadDial(m_dial, GetOwner() ? GetOwner()->GetController() : ControllerPtr(), dt);
  // The old index is saved first, so the pair spans this update's step, such as 4 to 6.
  m_previousDialIndex = m_dialIndex;
  m_dialIndex = m_dial.currentIndex;
}

void CutPlaneToolScene::DrawRawDataPatch(const glm::vec3& centre, const glm::mat4& frame,
                                         float size) {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  const ITransformation* t = project ? project->GetTransformation() : nullptr;
  const std::shared_ptr<DataSliceRenderer> slices =
      project ? project->GetDataSliceRenderer() : nullptr;
  OctreeDriver* driver = project ? project->GetOctree() : nullptr;
  if (!t || !slices || !driver || !m_patchReady) return;
  const glm::mat4 w = t->GetCorrectedTransform();
  const auto world = [&](float a, float b, float c) {
    // The zero w drops the frame's translation, leaving centre alone to place the patch.
    return glm::vec3(w *
                     glm::vec4(centre + size * glm::vec3(frame * glm::vec4(a, b, c, 0.0f)), 1.0f));
  };
  const glm::vec3 origin = world(0.0f, 0.0f, 0.0f);
  // The columns are half edges, so the inverse takes the square to -1..1: the corner world(0.5, 0,
  // -0.5) lands on (1, 1, 0). Size must not be zero, or there is no inverse.
  const glm::mat4 s(glm::vec4(world(0.5f, 0.0f, 0.0f) - origin, 0.0f),
                    glm::vec4(world(0.0f, 0.0f, -0.5f) - origin, 0.0f),
                    glm::vec4(world(0.0f, 0.01f, 0.0f) - origin, 0.0f), glm::vec4(origin, 1.0f));
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  SB::FBO* image = driver->RenderSlice(glm::inverse(s), glm::mat4(1.0f), false);
  if (image) {
    image->BindRead();
    m_patchFrameBuffer.BindDraw();
    glBlitFramebuffer(0, 0, kPatchPixels, kPatchPixels, 0, 0, kPatchPixels, kPatchPixels,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
  // Tested only after both bindings are restored, so the caller's framebuffers return even without
  // an image.
  if (!image) return;
  // Three corners of the square; the slice renderer makes the fourth.
  for (const glm::vec3& corner :
       {world(-0.5f, 0.0f, 0.5f), world(0.5f, 0.0f, 0.5f), world(-0.5f, 0.0f, -0.5f)})
    slices->AddVertex(corner, 0.0f, 0, 0, 0, 0);
  slices->SetTexture(m_patchFrameBuffer.GetColorTexture());
  slices->CommitVertices();
}
