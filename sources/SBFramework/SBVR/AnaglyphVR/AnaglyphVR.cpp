#include "SBFramework/SBVR/AnaglyphVR/AnaglyphVR.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/SBGL.h"

namespace SB::VR {
namespace {

constexpr float kSeparationPerUnit = 0.034910105f;
constexpr float kToeIn = 0.01745328f;  // 1 degree
constexpr float kAnaglyphTanHalfHeight = 0.57699645f;

// The eye basis for viewing direction d, relative to the world's turn: the
// world transform already turns by the heading (atan2(d.y, d.x)), so the basis
// keeps only the pitch and looks along +x at no pitch. False when d has no
// horizontal part.
bool EyeBasis(const glm::vec3& d, glm::mat4& basis) {
  const float h = std::sqrt(d.x * d.x + d.y * d.y);
  if (!(h > 0.0f)) return false;
  basis = glm::mat4(glm::vec4(0, -1, 0, 0), glm::vec4(-d.z, 0, h, 0), glm::vec4(-h, 0, -d.z, 0),
                    glm::vec4(0, 0, 0, 1));
  return true;
}

}  // namespace

AnaglyphVR::AnaglyphVR(Core* core) : m_core(core) {
  Print(LOG_INFO, "Creating AnaglyphVR");
  EyeBasis(glm::vec3(0.0f, 1.0f, 0.0f), m_basis);
}

AnaglyphVR::~AnaglyphVR() { Print(LOG_INFO, "Exiting AnaglyphVR"); }

void AnaglyphVR::BeginEye(int eye, EyeInfo& info) {
  SetCurrentEye(eye);
  info.width = m_sizes.m_framebufferWidth;
  info.height = m_sizes.m_framebufferHeight;

  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  const ITransformation* placement = project ? project->GetTransformation() : nullptr;
  SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
  if (placement && world) {
    const glm::vec3 anchor = world->GetTransformedAnchor();
    const glm::vec3 centre(placement->GetTransform()[3]);
    m_eyeSeparation = glm::length(anchor - centre) * kSeparationPerUnit;
  }

  const float toeIn = eye == 1 ? kToeIn : -kToeIn;
  const glm::mat4 e = glm::rotate(glm::mat4(1.0f), toeIn, glm::vec3(0, 1, 0));
  SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
  if (camera) EyeBasis(camera->GetDirection(), m_basis);
  info.view = m_basis * e;
  // The eyes stand apart along the basis's right axis, so that the world's
  // turn carries them to the camera's left and right.
  info.eyePosition = glm::vec3(m_basis[0]) * (m_eyeSeparation * (eye == 1 ? 0.5f : -0.5f));

  info.tanUp = info.tanDown = kAnaglyphTanHalfHeight;
  const float aspect =
      info.height != 0 ? static_cast<float>(info.width) / static_cast<float>(info.height) : 1.0f;
  info.tanLeft = info.tanRight = aspect * kAnaglyphTanHalfHeight;

  if (eye == 1) {
    glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
    BindBuffer();
  } else {
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
    BindBuffer();
    if (camera) {
      m_savedPosition = camera->GetPosition();
      m_savedDirection = camera->GetDirection();
      m_savedUp = camera->GetUp();
      m_saved = true;
    }
  }
  glViewport(0, 0, info.width, info.height);
}

void AnaglyphVR::Present(const SB::ScreenBufferSizes& window) {
  CopyToWindow();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
  if (camera && m_saved) {
    camera->SetPosition(m_savedPosition);
    camera->SetDirection(m_savedDirection);
    camera->SetUp(m_savedUp);
  }
}

}  // namespace SB::VR
