// The ready-made figures drawn through the geometry renderer: box outlines,
// dashed edges, crosses and the avatar head with its party hat.

#include <algorithm>
#include <cmath>

#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace {

// The comparison is exact, with no tolerance: a matrix that is off by a rounding error counts as a
// transform and is simply applied.
bool IsIdentity(const glm::mat4& m) {
  const glm::mat4 identity(1.0f);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (m[c][r] != identity[c][r]) return false;
  return true;
}

// The strip is recorded for the other participants before it is closed here.
void CloseSharedStrip(GeometryRenderer& renderer, UserGeometrySync* sync) {
  // Closing the strip moves the renderer's pending start past these vertices, so the sync has to
  // run first. Without a sync the strip goes to this renderer only.
  if (sync) sync->AddLineStrip();
  renderer.AddLineStrip();
}

// The head's frame: P + x X + y Y + z Z.
struct HeadFrame {
  // Takes the matrix columns and drops their w, which suits an affine head matrix. Scale in the
  // matrix stretches positions but not the radii passed to AddVertex.
  explicit HeadFrame(const glm::mat4& head)
      : x(head[0]), y(head[1]), z(head[2]), position(head[3]) {}
  glm::vec3 operator()(float px, float py, float pz) const {
    return position + px * x + py * y + pz * z;
  }
  glm::vec3 x, y, z, position;
};

// The rear frame lies at z = +0.12, so a negative z puts the features just outside the front
// rectangle, clear of the face picture at z = 0.
constexpr float kFeatureZ = -0.0072f;
constexpr float kFeatureRadius = 0.0032f;

// The party hat with its tip offset t to the side (0.125 on the head figure,
// 0 alone).
void AddPartyHat(GeometryRenderer& renderer, const HeadFrame& at, float t,
                 const glm::ivec4& colour) {
  const glm::vec3 tip = at(-1.55f * t, 0.225f, kFeatureZ);
  renderer.AddVertex(tip, kFeatureRadius, colour);
  renderer.AddVertex(at(-t, 0.075f, kFeatureZ), 0.0632f, colour);
  // The sizes run from 0.0032 at the tip to 0.0632 at the base, giving a cone. Closing without
  // joints keeps a sphere of the large radius from appearing at the base.
  renderer.AddCylinderStripNoJoints();
  // Three short strands leave the tip. For t = 0.125 their ends lie at x = -0.1875, -0.1795 and
  // -0.2075; for t = 0 at 0, 0.008 and -0.02.
  const float ends[3][2] = {
      {-1.5f * t, 0.255f}, {-(1.5f * t - 0.008f), 0.245f}, {-(1.5f * t + 0.02f), 0.245f}};
  for (const auto& end : ends) {
    renderer.AddVertex(tip, kFeatureRadius, colour);
    renderer.AddVertex(at(end[0], end[1], kFeatureZ), kFeatureRadius, colour);
    renderer.AddCylinderStrip();
  }
}

// Halves the colour and makes it opaque: (200, 100, 50) becomes (100, 50, 25, 255).
glm::ivec4 FaceColour(const glm::ivec3& colour) { return glm::ivec4(colour / 2, 255); }

}  // namespace

// Dashes and gaps have the same length. For a length of 1.0 and a dash of 0.3 the dashes cover 0
// to 0.3 and 0.6 to 0.9, then s reaches 1.2 and the loop ends. The dash must be positive, since s
// would otherwise not advance; AddBoxOutline takes its solid path for zero or less.
void GeometryRenderer::AddDashedEdge(UserGeometrySync* sync, const glm::vec3& from,
                                     const glm::vec3& to, float dash, float size,
                                     const glm::ivec4& colour) {
  const glm::vec3 delta = to - from;
  const float length = std::sqrt(glm::dot(delta, delta));
  // No direction to walk along: nothing that could be drawn.
  if (!(length > 0.0f) || !std::isfinite(length)) return;
  const glm::vec3 u = delta / length;
  float s = 0.0f;
  do {
    AddVertex(from + s * u, size, colour);
    // The cap keeps the last dash from running past the end point; a dash longer than the edge
    // draws it solid.
    s = std::min(s + dash, length);
    AddVertex(from + s * u, size, colour);
    CloseSharedStrip(*this, sync);
    s += dash;
  } while (s < length);
}

void GeometryRenderer::AddBoxOutline(UserGeometrySync* sync, const glm::vec3& lo,
                                     const glm::vec3& hi, const glm::mat4& transform, float dash,
                                     float size, const glm::ivec4& colour) {
  // The digits select lo (0) or hi (1) for x, y and z, so c100 is hi.x, lo.y, lo.z.
  glm::vec3 c000(lo.x, lo.y, lo.z), c100(hi.x, lo.y, lo.z), c110(hi.x, hi.y, lo.z),
      c010(lo.x, hi.y, lo.z), c001(lo.x, lo.y, hi.z), c101(hi.x, lo.y, hi.z),
      c111(hi.x, hi.y, hi.z), c011(lo.x, hi.y, hi.z);
  // Corners are transformed before any edge is built, so dash lengths are measured after the
  // transform and do not scale with it.
  if (!IsIdentity(transform)) {
    for (glm::vec3* corner : {&c000, &c100, &c110, &c010, &c001, &c101, &c111, &c011})
      *corner = glm::vec3(transform * glm::vec4(*corner, 1.0f));
  }
  if (dash <= 0.0f) {
    // The bottom loop, one upright edge and the top loop as one strip.
    for (const glm::vec3& corner : {c000, c100, c110, c010, c000, c001, c101, c111, c011, c001})
      AddVertex(corner, size, colour);
    CloseSharedStrip(*this, sync);
    // The strip above holds nine of the twelve edges; these three uprights complete the box.
    const glm::vec3 uprights[3][2] = {{c100, c101}, {c110, c111}, {c010, c011}};
    for (const auto& edge : uprights) {
      AddVertex(edge[0], size, colour);
      AddVertex(edge[1], size, colour);
      CloseSharedStrip(*this, sync);
    }
    return;
  }
  // Each edge is dashed on its own, so the pattern restarts with a dash at its first corner.
  const glm::vec3 edges[12][2] = {{c000, c100}, {c100, c110}, {c110, c010}, {c010, c000},
                                  {c001, c101}, {c101, c111}, {c111, c011}, {c011, c001},
                                  {c000, c001}, {c100, c101}, {c110, c111}, {c010, c011}};
  for (const auto& edge : edges) AddDashedEdge(sync, edge[0], edge[1], dash, size, colour);
}

void GeometryRenderer::AddCross(UserGeometrySync* sync, const glm::vec3& centre, float halfSize,
                                float width, const glm::ivec4& colour) {
  // Three separate strips, each 2 * halfSize long and parallel to one coordinate axis.
  for (int axis = 0; axis < 3; ++axis) {
    glm::vec3 offset(0.0f);
    offset[axis] = halfSize;
    AddVertex(centre - offset, width, colour);
    AddVertex(centre + offset, width, colour);
    CloseSharedStrip(*this, sync);
  }
}

// Draws the two frames and the struts between them, then the face if wanted. Emotions 0 and 5
// share the plain mouth, and an unlisted value looks like 0. No vertices may be pending on entry,
// or they would join the first strip.
void GeometryRenderer::DrawAvatarHead(const glm::ivec3& colour, const glm::mat4& head,
                                      float voiceLevel, bool showFace, int emotion) {
  const HeadFrame at(head);
  const glm::ivec4 face = FaceColour(colour);
  // A fifth of the face colour, so a channel of 200 is 100 in front and 20 at the rear.
  const glm::ivec4 back(glm::ivec3(face) / 5, 255);
  constexpr float kFrameRadius = 0.006f;

  const glm::vec3 front[4] = {at(-0.18f, -0.12f, 0.0f), at(-0.18f, 0.12f, 0.0f),
                              at(0.18f, 0.12f, 0.0f), at(0.18f, -0.12f, 0.0f)};
  const glm::vec3 rear[4] = {at(-0.12f, -0.06f, 0.12f), at(-0.12f, 0.06f, 0.12f),
                             at(0.12f, 0.06f, 0.12f), at(0.12f, -0.06f, 0.12f)};
  // Index 4 wraps to corner 0, which closes the rectangle.
  for (int i = 0; i < 5; ++i) AddVertex(front[i % 4], kFrameRadius, face);
  AddCylinderStrip();
  for (int i = 0; i < 4; ++i) {
    AddVertex(front[i], kFrameRadius, face);
    AddVertex(rear[i], kFrameRadius, back);
    AddCylinderStrip();
  }
  for (int i = 0; i < 5; ++i) AddVertex(rear[i % 4], kFrameRadius, back);
  AddCylinderStrip();

  if (!showFace) return;

  // The face picture spans the front rectangle.
  SB::TexturePtr picture = SB::TextureManager::GetInstance().GetTexture("vlGuyFace.pvr", false);
  const glm::ivec4 white(255, 255, 255, 255);
  // A plane takes three corners, here bottom left, top left and bottom right; the fourth follows
  // from them.
  AddVertex(front[0], kFrameRadius, white);
  AddVertex(front[1], kFrameRadius, white);
  AddVertex(front[3], kFrameRadius, white);
  // Must come before AddTexturedPlanes, which copies the current texture into the records it
  // queues.
  SetBillboardTexture(picture, glm::ivec2(0), glm::ivec2(0));
  AddTexturedPlanes();

  const float level = std::clamp(voiceLevel, 0.0f, 1.0f);
  // m is the brow height and J the depth of the lower lip. From silence to full level m falls from
  // 0.05 to 0.045 and J grows from 0.03 to 0.09, so the mouth opens as the voice gets louder.
  const float m = 0.05f - 0.005f * level;
  const float J = 0.03f + 0.06f * level;
  constexpr float kEyeX = 0.033f, kEyeY = 0.03f;

  auto strip = [&](std::initializer_list<glm::vec2> points) {
    for (const glm::vec2& p : points) AddVertex(at(p.x, p.y, kFeatureZ), kFeatureRadius, face);
    AddCylinderStrip();
  };

  // Eyes.
  if (emotion == 5) {
    // Two diagonals crossing at the eye's centre, each closed as a strip of its own so that they
    // are not joined.
    for (float side : {-1.0f, 1.0f}) {
      const glm::vec2 e(side * kEyeX, kEyeY);
      const float mirror = -side;  // the right eye is the left one mirrored in x
      constexpr float r = 0.003f;
      for (const glm::vec2 arm : {glm::vec2(0.012f, 0.012f), glm::vec2(-0.012f, 0.012f)}) {
        const glm::vec2 a = e + glm::vec2(-arm.x * mirror, -arm.y);
        const glm::vec2 b = e + glm::vec2(arm.x * mirror, arm.y);
        AddVertex(at(a.x, a.y, kFeatureZ), r, face);
        AddVertex(at(b.x, b.y, kFeatureZ), r, face);
        AddCylinderStrip();
      }
    }
  } else if (emotion == 4) {
    // Twice as far in front as the other features. The inner two points of the arc lie higher, at
    // 0.04 against 0.0325, and side mirrors it for the other eye.
    constexpr float kArcZ = -0.0144f;
    constexpr float kOuter = 0.0133333f, kInner = 0.0066667f;
    for (float side : {-1.0f, 1.0f}) {
      const float c = side * kEyeX;
      const float xs[4] = {c + side * -kOuter, c + side * -kInner, c + side * kInner,
                           c + side * kOuter};
      const float ys[4] = {0.0325f, 0.04f, 0.04f, 0.0325f};
      for (int i = 0; i < 4; ++i) AddVertex(at(xs[i], ys[i], kArcZ), kFeatureRadius, face);
      AddCylinderStrip();
    }
  } else {
    AddVertex(at(-kEyeX, kEyeY, kFeatureZ), 0.012f, face);
    AddVertex(at(kEyeX, kEyeY, kFeatureZ), 0.012f, face);
    AddSpheres();
  }

  // Brows.
  if (emotion == 2 || emotion == 3) {
    // a is the outer and b the inner end. At level 0 emotion 2 gives 0.05 and 0.0625, so the brows
    // rise towards the middle; emotion 3 swaps the two.
    const float a = emotion == 2 ? m : 1.25f * m;
    const float b = emotion == 2 ? 1.25f * m : m;
    strip({{-0.0495f, a}, {-0.0165f, b}});
    strip({{0.0495f, a}, {0.0165f, b}});
  }

  // Mouth (and the hat of emotion 4).
  if (emotion == 1 || emotion == 4) {
    // The corners sit above the middle of the upper lip, so the mouth curves upwards. At level 0
    // the lower lip coincides with the upper one; the last point repeats the first to close the
    // outline.
    strip({{0.048f, -0.0225f},
           {0.024f, -0.03f},
           {-0.024f, -0.03f},
           {-0.048f, -0.0225f},
           {-0.024f, -J},
           {0.024f, -J},
           {0.048f, -0.0225f}});
    if (emotion == 4) AddPartyHat(*this, at, 0.125f, face);
  } else if (emotion == 2 || emotion == 3) {
    for (const glm::vec2 p : {glm::vec2(0.048f, -0.0375f), glm::vec2(0.024f, -0.03f),
                              glm::vec2(-0.024f, -0.03f), glm::vec2(-0.048f, -0.0375f)})
      AddVertex(at(p.x, p.y, kFeatureZ), kFeatureRadius, face);
    // The upper line is still pending here, so the three lower points extend the same strip into a
    // closed outline. At 0.1 or below it stays an open line.
    if (level > 0.1f)
      for (const glm::vec2 p :
           {glm::vec2(-0.048f, -J), glm::vec2(0.048f, -J), glm::vec2(0.048f, -0.0375f)})
        AddVertex(at(p.x, p.y, kFeatureZ), kFeatureRadius, face);
    AddCylinderStrip();
  } else {
    strip({{0.036f, -0.03f}, {-0.036f, -0.03f}, {-0.024f, -J}, {0.024f, -J}, {0.036f, -0.03f}});
  }
}

// With a zero offset the hat stands upright on the head's y axis, its cone reaching from 0.075 up
// to 0.225.
void GeometryRenderer::DrawPartyHat(const glm::ivec3& colour, const glm::mat4& head) {
  AddPartyHat(*this, HeadFrame(head), 0.0f, FaceColour(colour));
}
