// The avatar head drawn into a real frame buffer (Mesa under Xvfb), one
// picture per emotion against its reviewed reference, with the shipped face
// picture.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryTestSupport.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SceneGLTest.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

class AvatarHeadPictureTest : public SceneGLTest, public ::testing::WithParamInterface<int> {};

TEST_P(AvatarHeadPictureTest, MatchesTheReviewedReference) {
  const int emotion = GetParam();
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  GeometryRenderer renderer(0);
  renderer.LoadShaders();
  // Facing the camera, which looks along +y from 0.6 units away: the head's
  // back axis points away from it, its up axis is the world's.
  glm::mat4 head(1.0f);
  head[0] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
  head[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
  head[2] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
  head[3] = glm::vec4(0.0f, 0.0f, -0.06f, 1.0f);
  VelmoraTest::RecordingSink sink;
  renderer.DrawAvatarHead(glm::ivec3(120, 220, 255), head, 0.6f, true, emotion);
  EXPECT_FALSE(sink.Contains("can not be found")) << sink.Text();
  ASSERT_EQ(renderer.GetPlanes().size(), 3u);
  ASSERT_TRUE(renderer.GetPlanes()[0].texture);
  EXPECT_GT(renderer.GetPlanes()[0].texture->GetWidth(), 0);

  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera.SetPosition(glm::vec3(0.0f, -0.6f, 0.0f));
  camera.SetTarget(glm::vec3(0.0f));
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.05f, 10.0f);
  camera.Update();
  const std::vector<uint8_t> pixels = VelmoraTest::RenderToImage(renderer, camera);
  ASSERT_EQ(pixels.size(), 256u * 256u * 4u);
  EXPECT_EQ(VelmoraTest::CompareWithReference("avatar_head_" + std::to_string(emotion), pixels),
            "");
}

INSTANTIATE_TEST_SUITE_P(Emotions, AvatarHeadPictureTest, ::testing::Range(0, 6));

}  // namespace
