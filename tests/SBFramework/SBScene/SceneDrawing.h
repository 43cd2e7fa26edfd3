#pragma once
// Helpers of the scene drawing tests: an off-screen colour and depth target,
// a camera looking at the origin of the z-up world, and solid-colour texture
// files.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/type_precision.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBTexture/SBPVR.h"
#include "SceneGLTest.h"
#include "SceneImages.h"

namespace VelmoraTest {

// An RGBA8 target (linear, with depth) bound with its viewport, cleared to
// transparent black; depth testing on.
class DrawTarget {
 public:
  DrawTarget(int width, int height) : m_width(width), m_height(height) {
    EXPECT_EQ(m_fbo.Init(width, height, true, false, true, false), 0);
    m_fbo.Bind();
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
  }
  ~DrawTarget() {
    glDisable(GL_DEPTH_TEST);
    m_fbo.Unbind();
  }
  Image Read() const {
    Image image;
    image.width = m_width;
    image.height = m_height;
    image.rgba = ReadPixelsRGBA(m_width, m_height);
    return image;
  }

 private:
  SB::FBO m_fbo;
  int m_width;
  int m_height;
};

// Looks from `eye` at the origin, z up, 40 degrees vertical field of view.
inline SB::Camera LookAtOrigin(const glm::vec3& eye, float aspect = 1.0f) {
  SB::Camera camera;
  camera.SetFieldOfView(40.0f, aspect);
  camera.SetClipPlanes(0.1f, 50.0f);
  camera.SetUp({0.0f, 0.0f, 1.0f});
  camera.SetPosition(eye);
  camera.SetTarget({0.0f, 0.0f, 0.0f});
  camera.Update();
  return camera;
}

// A texture file of `faces` faces (1 or 6), each one solid RGBA colour.
inline std::string SolidPVR(uint32_t size, const std::vector<glm::u8vec4>& faceColours) {
  std::string data;
  for (const glm::u8vec4& colour : faceColours)
    for (uint32_t i = 0; i < size * size; ++i)
      for (int c = 0; c < 4; ++c) data.push_back(static_cast<char>(colour[c]));
  return SB::PVR::Write(SB::PVR::Format::RGBA8, size, size,
                        static_cast<uint32_t>(faceColours.size()), 1, data);
}

inline std::vector<uint8_t> PixelAt(const Image& image, int x, int y) {
  const uint8_t* p = image.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace VelmoraTest
