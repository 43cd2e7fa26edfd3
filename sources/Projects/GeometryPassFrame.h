#pragma once
// What a project's geometry pass reads of where things stand in the room.
//
// The pass (the skeleton's and the structures' drawing into the back
// buffer) runs on a pool worker while the engine thread goes on moving the
// volume (the placement) and the viewer (the world transform's anchor). The
// engine thread copies what the pass needs into this value when it queues the
// pass; the pass reads only the copy, so it never reads a member the engine
// thread writes in the same frame.

#include <glm/glm.hpp>

struct GeometryPassFrame {
  // The project's placement (ITransformation::GetTransform and GetScale);
  // the identity without a project.
  glm::mat4 placement{1.0f};
  float placementScale = 1.0f;
  // The matrix structures' coordinates are given in: the project's mesh set's
  // (the identity without one).
  glm::mat4 structureMatrix{1.0f};
  // The viewer's anchor in the project's object space (0 without a project
  // or a world transform).
  glm::vec3 viewerInObjectSpace{0.0f};
};
