#pragma once
// A drawable: a shared mesh drawn with a shared material instance, plus the
// per-object values every draw sends (world matrix from the caller or the
// instance transforms, colour, UV offset and tiling, radius, time, the
// fully-lit flag).
//
// Copies share the mesh and the material instance and copy the rest. Colours
// are kept linear: RGB raised to 2.2, alpha as given.
//
// Engine thread only; Draw needs the engine's current context.

#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBInlineList.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBScene/SBShape.h"

namespace SB {

// The view a draw is made for. Callers that have only a projection pass it
// as it is (implicit conversion).
struct RenderState {
  glm::mat4 projection{1.0f};
  glm::mat4 view{1.0f};
  glm::vec3 eyePosition{0.0f};

  RenderState() = default;
  RenderState(const glm::mat4& p) : projection(p) {}  // NOLINT: implicit on purpose
  RenderState(const glm::mat4& p, const glm::mat4& v, const glm::vec3& eye)
      : projection(p), view(v), eyePosition(eye) {}
};

// What a draw may override: the program (null: the material's; then no
// material parameter is sent and no material texture bound) and the world
// matrix (null: identity). Not owned.
struct DrawParameters {
  Shader* shader = nullptr;
  const glm::mat4* world = nullptr;
};

class RenderProxy {
 public:
  // Almost every proxy has one colour.
  using ColourList = InlineList<glm::vec4, 1>;

  RenderProxy();

  void SetMesh(std::shared_ptr<Shape> mesh) { m_mesh = std::move(mesh); }
  // Stores the instance and copies the current global parameter values
  // (sun and sky) into its block.
  void SetMaterial(std::shared_ptr<MaterialInstance> material);
  const std::shared_ptr<Shape>& GetMesh() const { return m_mesh; }
  const std::shared_ptr<MaterialInstance>& GetMaterial() const { return m_material; }

  // The colour list becomes exactly (r^2.2, g^2.2, b^2.2, a).
  void SetColor(const glm::vec4& colour);
  // The first colour as stored (linear); white when there is none.
  glm::vec4 GetInstanceColor() const;
  glm::vec4 GetColor() const { return GetInstanceColor(); }
  void AddInstanceColor(const glm::vec4& colour);
  void ClearInstanceColors() { m_colors.clear(); }
  ColourList& GetInstanceColors() { return m_colors; }
  const ColourList& GetInstanceColors() const { return m_colors; }

  // One identity matrix until changed.
  std::vector<glm::mat4>& GetInstanceTransforms() { return Transforms(); }
  const std::vector<glm::mat4>& GetInstanceTransforms() const { return Transforms(); }
  // Hands the instancing data to the material instance (shared by every
  // proxy that uses it); colours as stored (linear).
  void SetInstances(const std::vector<glm::mat4>& matrices, const std::vector<glm::vec4>& colours);
  // The same with the proxy's own colours.
  void SetInstances(const std::vector<glm::mat4>& matrices);

  void SetRadius(float radius) { m_radius = radius; }
  void SetUVOffset(const glm::vec2& offset) { m_uvOffset = offset; }
  void SetUVTiling(const glm::vec2& tiling) { m_uvTiling = tiling; }
  void SetTime(float time) { m_time = time; }
  void SetFullyLit(bool fullyLit) { m_fullyLit = fullyLit; }
  float GetRadius() const { return m_radius; }
  const glm::vec2& GetUVOffset() const { return m_uvOffset; }
  const glm::vec2& GetUVTiling() const { return m_uvTiling; }
  float GetTime() const { return m_time; }
  bool IsFullyLit() const { return m_fullyLit; }

  // Draws the mesh with params.shader or the material's program, sends the
  // material's parameters and binds its textures (only with the material's
  // program), sets the proxy-owned uniforms the program has, draws (n
  // instances when the material holds instance data) and counts one draw
  // call. Changes no blend, depth, cull or sRGB state. Without mesh or
  // material it draws nothing; so does an instanced material ("u_instanced"
  // 2) without instance data.
  void Draw(const RenderState& state, const DrawParameters& params) const;
  // Drops the mesh and material references; the instance lists keep their
  // storage (the scene batch reuses emptied proxies).
  void ReleaseReferences() {
    m_mesh.reset();
    m_material.reset();
  }

 private:
  // The list a proxy starts with is made when it is first asked for: most
  // proxies (every GUI widget's) never are, and a document builds hundreds.
  std::vector<glm::mat4>& Transforms() const {
    if (m_transformsUnmade) {
      m_transforms.assign(1, glm::mat4(1.0f));
      m_transformsUnmade = false;
    }
    return m_transforms;
  }

  std::shared_ptr<Shape> m_mesh;
  std::shared_ptr<MaterialInstance> m_material;
  ColourList m_colors;
  mutable std::vector<glm::mat4> m_transforms;
  mutable bool m_transformsUnmade = true;
  float m_radius = 0.0f;
  glm::vec2 m_uvOffset{0.0f, 0.0f};
  glm::vec2 m_uvTiling{1.0f, 1.0f};
  float m_time = 0.0f;
  bool m_fullyLit = false;
};

}  // namespace SB
