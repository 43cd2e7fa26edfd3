#pragma once
// Any number of coloured spheres in one instanced draw per frame. Tools queue
// spheres while they update (AddSphere), the scene pass draws them (Draw) and
// the frame drawing empties the queue at the end of the frame (ClearSpheres).
//
// The queue lives in the sphere model itself: one world matrix per sphere in
// the root's instance list and one colour per sphere in the instance colours
// of the first render proxy of the node "Sphere".
//
// Engine thread only (GL); no locks.

#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

class Core;

namespace SB {
class Model;
class SceneNode;
}  // namespace SB

class PrimativeMeshRenderer {
 public:
  static constexpr const char* kModelFile = "models/FlipMenu/Sphere.bdae";

  // Loads the sphere model with the core's material factory. A missing or
  // damaged model is reported by the reader; the renderer then draws nothing.
  explicit PrimativeMeshRenderer(Core* core);
  ~PrimativeMeshRenderer();
  PrimativeMeshRenderer(const PrimativeMeshRenderer&) = delete;
  PrimativeMeshRenderer& operator=(const PrimativeMeshRenderer&) = delete;

  // Queues one sphere: its world matrix (the unit sphere scaled to the
  // radius) and its colour, 0-1 RGBA (RGB linearised by the proxy).
  void AddSphere(const glm::mat4& world, const glm::vec4& colour);
  void ClearSpheres();
  // Draws every queued sphere with one instanced draw, blended with the scene
  // by their alpha. Nothing when the queue is empty.
  void Draw(SB::Model& scene);

  int GetSphereCount() const;

 private:
  Core* m_core;
  std::unique_ptr<SB::SceneNode> m_model;
  SB::SceneNode* m_sphere = nullptr;  // inside m_model
};
