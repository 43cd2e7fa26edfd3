#pragma once
// Textured triangles showing voxel data on planes in the scene: orthogonal
// patches of the octree driver and data patches of annotation tools.
// Producers append three vertices per triangle, name the texture and commit;
// once per eye the volume project draws everything collected with the slice
// program, coloured like the current render.
//
// Draws from client-side arrays on the compatibility context, one draw per
// triangle (each may sample its own texture). Engine thread only.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace SB {
class Camera;
}

class DataSliceRenderer {
 public:
  struct Vertex {
    float position[3];
    float weight;
    uint8_t color[4];
  };
  static_assert(sizeof(Vertex) == 20, "the slice program reads 20-byte vertices");

  struct Corner {
    uint32_t vertex;
    SB::TexturePtr texture;
  };

  DataSliceRenderer() = default;

  void Init();
  void AddVertex(const glm::vec3& position, float weight, int32_t r, int32_t g, int32_t b,
                 int32_t a);
  void SetTexture(SB::TexturePtr texture) { m_currentTexture = std::move(texture); }
  void CommitVertices();
  void Reset();
  // `render` is the volume project's current render and `colorMatrix` its
  // driver's colour matrix; both null without a project.
  void Render(SB::Camera* camera, const glm::mat4& model, RenderSchemes::Render* render,
              const glm::mat4* colorMatrix);

  const std::vector<Vertex>& GetVertices() const { return m_vertices; }
  const std::vector<Corner>& GetCorners() const { return m_corners; }
  int32_t GetCommittedCount() const { return m_committedCount; }
  SB::Shader* GetProgram() const { return m_program; }

 private:
  std::vector<Vertex> m_vertices;
  std::vector<Corner> m_corners;
  SB::TexturePtr m_currentTexture;
  int32_t m_committedCount = 0;
  SB::Shader* m_program = nullptr;
};
