#pragma once
// The engine's immediate-mode batcher for glowing and lit geometry: glow
// points, line strips and tubes, lit spheres and skeleton tubes, textured
// billboards and planes, and lit boxes.
//
// Callers append coloured vertices to the pool and close the pending ones
// into a primitive kind with one Add call; Draw draws every list with one
// program per kind, straight from client-side arrays (nothing is uploaded
// into buffer objects); the owner empties the lists with Clear. Each list
// costs one draw call; only billboards and planes cost one per item, since
// each carries its own texture and rect.
//
// Engine thread only (the thread owning the GL context); nothing is locked.
// No virtual destructor (see MirrorView): delete it as GeometryRenderer.

#include <array>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBCamera.h"
#include "SBFramework/SBGUI/SBMirrorView.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace SB {
class Shader;
}
class UserGeometrySync;

// 20 bytes; the stride GL reads the pool with.
struct GeometryVertex {
  glm::vec3 position;
  float size;
  uint8_t color[4];
};
static_assert(sizeof(GeometryVertex) == 20, "GeometryVertex is a 20-byte GPU vertex");

// 68 bytes: the unit box [-0.5, 0.5]^3 is mapped through the matrix.
struct GeometryBox {
  glm::mat4 transform;
  uint8_t color[4];
};
static_assert(sizeof(GeometryBox) == 68, "GeometryBox is a 68-byte GPU vertex");

struct TexturedBillboard {
  // width, height, anchor x, anchor y
  int32_t rect[4];
  SB::TexturePtr texture;
  int32_t vertex;
};

struct AlphaPlaneCorner {
  int32_t ignoreDepth;
  int32_t rect[4];
  SB::TexturePtr texture;
  int32_t vertex;
};

class GeometryRenderer : public MirrorView {
 public:
  // The programs in the order LoadShaders asks for them.
  enum Program : int {
    PROGRAM_POINTS,
    PROGRAM_LINES,
    PROGRAM_GLOW_CYLINDERS,
    PROGRAM_BILLBOARDS,
    PROGRAM_SPHERES,
    PROGRAM_CYLINDERS,
    PROGRAM_PLANES,
    PROGRAM_ROUNDED_PLANES,
    PROGRAM_ALPHA_PLANES,
    PROGRAM_BOXES,
    PROGRAM_CAPTURE_BILLBOARDS,
    PROGRAM_COUNT
  };

  // planeCapacity clip-plane slots (zero vectors) for the skeleton programs.
  explicit GeometryRenderer(int planeCapacity = 0);

  // Asks the shader cache for the eleven programs (the context must be current).
  void LoadShaders();

  // Each colour component keeps its low 8 bits.
  void AddVertex(const glm::vec3& position, float size, const glm::ivec4& color);
  void AddVertex(const glm::vec3& position, float size, const glm::ivec3& color);
  // The same for vertices already in their GPU form, in one append.
  void AddVertices(const GeometryVertex* vertices, size_t count);

  // Close the pending vertices (firstPendingVertex to the end of the pool).
  void AddPoints();
  void AddLineStrip();
  void AddLineStripWithPoints();
  void AddGlowCylinderStrip();
  void AddSpheres();
  // Lit tubes with a lit sphere at every vertex.
  void AddCylinderStrip();
  void AddCylinderStripNoJoints();

  void AddBox(const glm::mat4& transform, const glm::ivec4& color);
  void AddBox(const glm::mat4& transform, const glm::ivec3& color);
  void AddBoxes();

  // Texture and rect (pixel size, anchor) of the billboards and planes added next.
  void SetBillboardTexture(SB::TexturePtr texture, glm::ivec2 size, glm::ivec2 anchor);
  // Anchor at the centre: size / 2 (integer division).
  void SetBillboardTexture(SB::TexturePtr texture, glm::ivec2 size);
  void AddTexturedBillboards();
  // Every three consecutive pending vertices are the corners of one plane:
  // origin, end of the first edge, end of the second edge.
  void AddTexturedPlanes();
  void AddRoundedTexturedPlanes();
  void AddAlphaTexturedPlanes(bool ignoreDepth);

  // Other names callers use for the same operations.
  void AddTexturedBillboardsAlt() { AddTexturedPlanes(); }
  void AddTexturedQuad(bool ignoreDepth) { AddAlphaTexturedPlanes(ignoreDepth); }
  void AddTexturedQuads(bool ignoreDepth) { AddAlphaTexturedPlanes(ignoreDepth); }
  void AddTexturedTriangles() { AddAlphaTexturedPlanes(false); }
  void AddTexturedTrianglesIgnoreDepth(bool ignoreDepth) { AddAlphaTexturedPlanes(ignoreDepth); }
  void AddCylinderSegments() { AddCylinderStripNoJoints(); }
  void AddBoxRecord(const glm::mat4& transform, const glm::ivec4& color) {
    AddBox(transform, color);
  }
  void AddBoxRecord(const glm::mat4& transform, const glm::ivec3& color) {
    AddBox(transform, color);
  }
  void AddLineStripAlt() { AddLineStrip(); }

  // ---- Figures (GeometryFigures.cpp). The box outline, its dashed edges and
  // the cross are mirrored into sync (each strip recorded there before it is
  // closed here); sync always records the pending vertices of the core's
  // renderer, so these are meant to be drawn on the core's renderer. A null
  // sync draws them here only.

  // The twelve edges of the box with corners lo and hi, moved by transform
  // unless it is exactly the identity; solid for dash <= 0, else dashed.
  void AddBoxOutline(UserGeometrySync* sync, const glm::vec3& lo, const glm::vec3& hi,
                     const glm::mat4& transform, float dash, float size, const glm::ivec4& colour);
  // Dashes of length dash with gaps of length dash, the last ending exactly
  // at to. An edge of zero (or not finite) length draws nothing.
  void AddDashedEdge(UserGeometrySync* sync, const glm::vec3& from, const glm::vec3& to,
                     float dash, float size, const glm::ivec4& colour);
  // Three two-vertex strips along x, y and z through the centre, each
  // halfSize to either side.
  void AddCross(UserGeometrySync* sync, const glm::vec3& centre, float halfSize, float width,
                const glm::ivec4& colour);
  // The glow-tube head of a participant without an avatar model. head's
  // columns are the head's right, up and back axes and its position; colour
  // 0-255; voiceLevel opens the mouth (clamped to 0..1); emotion 1 smiles,
  // 2 and 3 frown, 4 smiles with a party hat, 5 has crossed-out eyes.
  void DrawAvatarHead(const glm::ivec3& colour, const glm::mat4& head, float voiceLevel,
                      bool showFace, int emotion);
  // The party hat of emotion 4 alone, for avatars drawn as models.
  void DrawPartyHat(const glm::ivec3& colour, const glm::mat4& head);

  // Other names callers use for the figures.
  void AddDashedLine(UserGeometrySync* sync, const glm::vec3& from, const glm::vec3& to,
                     float dash, float size, const glm::ivec4& colour) {
    AddDashedEdge(sync, from, to, dash, size, colour);
  }
  void AddAvatarHead(const glm::ivec3& colour, const glm::mat4& head, float voiceLevel,
                     bool showFace, int emotion) {
    DrawAvatarHead(colour, head, voiceLevel, showFace, emotion);
  }
  void AddAvatarHeadOutline(const glm::ivec3& colour, const glm::mat4& head) {
    DrawPartyHat(colour, head);
  }

  // The plane count becomes count (at most the capacity, with a warning);
  // a non-empty vector's first planes are copied into the first slots.
  void SetClipPlanes(const std::vector<glm::vec4>& planes, int count);
  void ClearClipPlanes() { m_clipPlaneCount = 0; }
  void SetSWCAlpha(float alpha) { m_swcAlpha = alpha; }
  void SetRadiusScale(float scale) { m_radiusScale = scale; }

  // Remembers the sphere and cylinder list sizes that Clear(true) keeps.
  void MarkPersistent();
  void Clear(bool keepPersistent);

  // Everything queued (the persistent part too), taken out whole. A pass in
  // the middle of a frame takes the frame's queue out, queues, draws and
  // drops its own geometry, and puts the frame's queue back untouched; the
  // clip planes and the other settings stay with the renderer.
  struct Queue {
    std::vector<GeometryVertex> vertices;
    std::vector<GeometryBox> boxes;
    std::vector<uint32_t> pointIndices, lineIndices, glowCylinderIndices, sphereIndices,
        cylinderIndices, boxIndices;
    std::vector<TexturedBillboard> billboards, planes, roundedPlanes;
    std::vector<AlphaPlaneCorner> alphaPlanes;
    int32_t firstPendingVertex = 0, firstPendingBox = 0, keptSphereIndices = 0,
            keptCylinderIndices = 0;
  };
  // Leaves nothing queued.
  Queue TakeQueue();
  // Drops what is queued now and puts `queue` back.
  void RestoreQueue(Queue&& queue);
  // Nothing is queued (the persistent part included).
  bool IsQueueEmpty() const {
    return m_vertices.empty() && m_boxes.empty() && m_billboards.empty() && m_planes.empty() &&
           m_roundedPlanes.empty() && m_alphaPlanes.empty();
  }

  void Draw(SB::Camera* camera, const glm::mat4& model);
  void Draw(SB::Camera* camera);

  void DrawMirrored(const glm::mat4& mirror) override;
  // The base's end of the pass, then Clear(false).
  void EndMirrorPass() override;

  // Read access for the user-geometry writer, the figures and tests.
  const std::vector<GeometryVertex>& GetVertices() const { return m_vertices; }
  int32_t GetFirstPendingVertex() const { return m_firstPendingVertex; }
  const std::vector<GeometryBox>& GetBoxes() const { return m_boxes; }
  const std::vector<uint32_t>& GetPointIndices() const { return m_pointIndices; }
  const std::vector<uint32_t>& GetLineIndices() const { return m_lineIndices; }
  const std::vector<uint32_t>& GetGlowCylinderIndices() const { return m_glowCylinderIndices; }
  const std::vector<uint32_t>& GetSphereIndices() const { return m_sphereIndices; }
  const std::vector<uint32_t>& GetCylinderIndices() const { return m_cylinderIndices; }
  const std::vector<uint32_t>& GetBoxIndices() const { return m_boxIndices; }
  const std::vector<TexturedBillboard>& GetBillboards() const { return m_billboards; }
  const std::vector<TexturedBillboard>& GetPlanes() const { return m_planes; }
  const std::vector<TexturedBillboard>& GetRoundedPlanes() const { return m_roundedPlanes; }
  const std::vector<AlphaPlaneCorner>& GetAlphaPlanes() const { return m_alphaPlanes; }
  const std::vector<glm::vec4>& GetClipPlanes() const { return m_clipPlanes; }
  int32_t GetClipPlaneCount() const { return m_clipPlaneCount; }
  float GetSWCAlpha() const { return m_swcAlpha; }
  float GetRadiusScale() const { return m_radiusScale; }
  SB::Shader* GetProgram(Program program) const { return m_programs[program]; }

 private:
  void AppendPairs(std::vector<uint32_t>& list, uint32_t s, uint32_t e);
  void AppendTextured(std::vector<TexturedBillboard>& list);
  void DrawPlaneList(const std::vector<TexturedBillboard>& list, SB::Shader* program,
                     const glm::mat4& WV, const glm::mat4& P, const glm::mat4& WVP);

  std::vector<GeometryVertex> m_vertices;
  std::vector<GeometryBox> m_boxes;
  std::vector<uint32_t> m_pointIndices;
  std::vector<uint32_t> m_lineIndices;
  std::vector<uint32_t> m_glowCylinderIndices;
  std::vector<uint32_t> m_sphereIndices;
  std::vector<uint32_t> m_cylinderIndices;
  std::vector<uint32_t> m_boxIndices;
  std::vector<TexturedBillboard> m_billboards;
  std::vector<TexturedBillboard> m_planes;
  std::vector<TexturedBillboard> m_roundedPlanes;
  std::vector<AlphaPlaneCorner> m_alphaPlanes;
  std::vector<glm::vec4> m_clipPlanes;
  SB::TexturePtr m_billboardTexture;
  glm::ivec2 m_billboardSize{0, 0};
  glm::ivec2 m_billboardAnchor{0, 0};
  int32_t m_firstPendingVertex = 0;
  int32_t m_firstPendingBox = 0;
  int32_t m_keptSphereIndices = 0;
  int32_t m_keptCylinderIndices = 0;
  std::array<SB::Shader*, PROGRAM_COUNT> m_programs{};
  float m_radiusScale = 1.0f;
  float m_swcAlpha = 1.0f;
  int32_t m_clipPlaneCount = 0;
};
