/*
 * Checks a camera's view, pose and projection matrices against GLM's own functions and against
 * values worked out by hand. Setters change position, direction, target and tangents at once,
 * while the matrices follow only when UpdateView, UpdateProjection or Update is called. Each test
 * therefore sets its inputs first, updates, and then reads the matrix. Camera space looks along
 * -z, as in OpenGL.
 */
#include "SBFramework/SBCamera.h"

#include <gtest/gtest.h>

#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "SBFramework/Camera/GlmMatchers.h"

using VelmoraTest::Near;

struct TangentCase {
  std::string name;
  bool signedTangents;
  // Distances from the view axis to the frustum edges at unit depth. In signed mode they are
  // coordinates, so left and bottom are normally negative.
  float left, right, top, bottom;
  float nearClip, farClip;
};

class CameraProjection : public ::testing::TestWithParam<TangentCase> {};

TEST_P(CameraProjection, EqualsGlmFrustumForTheSameTangents) {
  const TangentCase& c = GetParam();
  SB::Camera camera;
  camera.SetSignedTangents(c.signedTangents);
  camera.SetFrustumTangents(c.left, c.right, c.top, c.bottom);
  camera.SetClipPlanes(c.nearClip, c.farClip);
  camera.UpdateProjection();

  // glm::frustum takes edges on the near plane, so unit-depth values are scaled by the near
  // distance: in OffCentre, left 0.8 * 0.05 = 0.04 becomes an edge at -0.04.
  const float n = c.nearClip;
  // Default mode: half-extents measured away from the axis; signed mode:
  // edge positions at unit distance.
  const glm::mat4 expected =
      c.signedTangents
          ? glm::frustum(c.left * n, c.right * n, c.bottom * n, c.top * n, n, c.farClip)
          : glm::frustum(-c.left * n, c.right * n, -c.bottom * n, c.top * n, n, c.farClip);
  EXPECT_TRUE(Near(camera.GetProjectionMatrix(), expected, 1e-4f));
}

// Symmetric and SignedSymmetric describe the same frustum in the two conventions and so expect the
// same matrix.
INSTANTIATE_TEST_SUITE_P(
    Camera, CameraProjection,
    ::testing::Values(TangentCase{"Symmetric", false, 1.0f, 1.0f, 0.5f, 0.5f, 0.1f, 100.0f},
                      TangentCase{"OffCentre", false, 0.8f, 1.2f, 0.9f, 0.6f, 0.05f, 500.0f},
                      TangentCase{"SignedSymmetric", true, -1.0f, 1.0f, 0.5f, -0.5f, 0.1f, 100.0f},
                      TangentCase{"SignedOffCentreLikeAHeadset", true, -1.39f, 1.24f, 1.47f, -1.46f,
                                  0.01f, 1000.0f}),
    [](const ::testing::TestParamInfo<TangentCase>& info) { return info.param.name; });

// The angle is the vertical one: tan(45 degrees) = 1 gives a y scale of 1, and the aspect of 2
// halves the x scale to 0.5. Zeros in the third column mean that the frustum is centred.
TEST(Camera, FieldOfViewSetsSymmetricTangents) {
  SB::Camera camera;
  camera.SetFieldOfView(90.0f, 2.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.UpdateProjection();
  const glm::mat4& p = camera.GetProjectionMatrix();
  EXPECT_NEAR(p[0][0], 0.5f, 1e-6f);
  EXPECT_NEAR(p[1][1], 1.0f, 1e-6f);
  EXPECT_EQ(p[2][0], 0.0f);
  EXPECT_EQ(p[2][1], 0.0f);
  EXPECT_EQ(camera.GetAspect(), 2.0f);
  EXPECT_EQ(camera.GetFarClip(), 100.0f);
}

TEST(Camera, FrustumTangentsSetTheAspectAndOffCentreShiftsBothModes) {
  SB::Camera camera;
  camera.SetFrustumTangents(1.0f, 1.0f, 0.5f, 0.5f);
  // Width over height of the tangents: (1 + 1) / (0.5 + 0.5) = 2.
  EXPECT_EQ(camera.GetAspect(), 2.0f);

  for (bool signedTangents : {false, true}) {
    camera.SetSignedTangents(signedTangents);
    camera.SetFrustumTangents(signedTangents ? -0.8f : 0.8f, 1.2f, 0.5f,
                              signedTangents ? -0.5f : 0.5f);
    camera.SetClipPlanes(0.1f, 10.0f);
    camera.UpdateProjection();
    // The shift is (right + left) / (right - left) with signed edges: (1.2 - 0.8) / (1.2 + 0.8) =
    // 0.2 in both modes.
    EXPECT_NE(camera.GetProjectionMatrix()[2][0], 0.0f) << "signed " << signedTangents;
  }
}

TEST(Camera, StartsLookingAlongPlusYWithIdentityMatrices) {
  SB::Camera camera;
  EXPECT_TRUE(Near(camera.GetDirection(), glm::vec3(0, 1, 0)));
  EXPECT_TRUE(Near(camera.GetPosition(), glm::vec3(0)));
  EXPECT_TRUE(Near(camera.GetTarget(), glm::vec3(0, 1, 0)));
  // The matrices stay identity until the first update, so they do not yet express the starting
  // view along +y.
  EXPECT_TRUE(Near(camera.GetWorldToCameraMatrix(), glm::mat4(1.0f)));
  EXPECT_TRUE(Near(camera.GetCameraToWorldMatrix(), glm::mat4(1.0f)));
  EXPECT_TRUE(Near(camera.GetProjectionMatrix(), glm::mat4(1.0f)));
  EXPECT_FALSE(camera.GetLookAtMode());
  EXPECT_FALSE(camera.GetSignedTangents());
  EXPECT_FALSE(camera.IsCapturing());
}

// Outside look-at mode a move leaves the direction alone, even with a target set. In look-at mode,
// setting the same position again re-aims from (10, 0, 0) at (0, 10, 0), which gives (-10, 10, 0)
// normalised.
TEST(Camera, SetPositionKeepsTheDirectionUnlessInLookAtMode) {
  SB::Camera camera;
  camera.SetTarget(glm::vec3(0, 10, 0));
  camera.SetPosition(glm::vec3(10, 0, 0));
  EXPECT_TRUE(Near(camera.GetDirection(), glm::vec3(0, 1, 0)));

  camera.SetLookAtMode(true);
  camera.SetPosition(glm::vec3(10, 0, 0));
  EXPECT_TRUE(Near(camera.GetDirection(), glm::normalize(glm::vec3(-10, 10, 0))));

  camera.SetLookAtMode(false);
  camera.SetTarget(glm::vec3(10, 0, 5));  // SetTarget turns in either mode
  EXPECT_TRUE(Near(camera.GetDirection(), glm::vec3(0, 0, 1)));
}

// The direction is normalised, but the target is the position plus the vector as given, so a
// length of 3 survives in the target only.
TEST(Camera, SetDirectionStoresAUnitBackVectorAndTheFullLengthTarget) {
  SB::Camera camera;
  camera.SetDirection(glm::vec3(0, 3, 0));
  EXPECT_TRUE(Near(camera.GetDirection(), glm::vec3(0, 1, 0)));
  EXPECT_TRUE(Near(camera.GetTarget(), glm::vec3(0, 3, 0)));

  camera.SetDirection(glm::vec3(0, 0, -1));
  EXPECT_TRUE(Near(camera.GetDirection(), glm::vec3(0, 0, -1)));
}

TEST(Camera, ViewMatrixMapsAPointAheadOntoTheNegativeZAxis) {
  SB::Camera camera;
  // Up must not be parallel to the view along +y, or the view matrix would have no defined right
  // axis.
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.UpdateView();
  const glm::vec4 mapped = camera.GetWorldToCameraMatrix() * glm::vec4(0, 5, 0, 1);
  EXPECT_TRUE(Near(glm::vec3(mapped), glm::vec3(0, 0, -5)));
}

// An oblique pose with no zero coordinates, so swapped axes or wrong signs cannot cancel out.
// Multiplying pose by view must give identity.
TEST(Camera, ViewAgreesWithGlmLookAtAndPoseIsItsInverse) {
  SB::Camera camera;
  const glm::vec3 position(3, -2, 1.5f), target(-1, 4, 0.5f), up(0, 0, 1);
  camera.SetPosition(position);
  camera.SetTarget(target);
  camera.SetUp(up);
  camera.Update();

  EXPECT_TRUE(Near(camera.GetWorldToCameraMatrix(), glm::lookAt(position, target, up), 1e-5f));
  EXPECT_TRUE(Near(camera.GetCameraToWorldMatrix() * camera.GetWorldToCameraMatrix(),
                   glm::mat4(1.0f), 1e-5f));
  // The pose's translation is the camera position.
  EXPECT_TRUE(Near(glm::vec3(camera.GetCameraToWorldMatrix()[3]), position));
}
