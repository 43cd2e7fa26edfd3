#include "SBFramework/SBGUI/SBMirrorView.h"

#include <cmath>

#include "platform/SBGL.h"

void MirrorView::BeginMirrorPass(float mode) {
  if (std::fabs(mode) >= 0.5f && m_sourceCamera) {
    m_mirrorCamera = *m_sourceCamera;
    const glm::mat4& pose = m_sourceCamera->GetCameraToWorldMatrix();
    const glm::vec3 position(pose[3]);
    const glm::vec3 back(pose[2]);
    m_mirrorCamera.SetPosition(position - back);
    m_mirrorCamera.SetTarget(position);
    // The source camera's own up axis: its up setting is only a hint and
    // may lie along the viewing line (a camera told "z up" while it still
    // looks along z), which leaves the mirror camera no view at all.
    m_mirrorCamera.SetUp(glm::vec3(pose[1]));
    m_mirrorCamera.SetFieldOfView(60.0f, 1.0f);
    m_mirrorCamera.Update();
  }
  glClear(GL_DEPTH_BUFFER_BIT);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  if (m_cullFront) glCullFace(GL_FRONT);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
}

void MirrorView::EndMirrorPass() {
  glCullFace(GL_BACK);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
}
