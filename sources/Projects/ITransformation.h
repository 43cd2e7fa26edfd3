#pragma once
// The placement of a project in the room, as the rest of the engine sees it.
// Only what callers use so far is declared; the placement implementation of
// volume projects installs itself through BaseProject.

#include <glm/mat4x4.hpp>

class ITransformation {
 public:
  virtual ~ITransformation() = default;
  // The model-to-world matrix; its translation is the project's centre in
  // world space.
  virtual glm::mat4 GetTransform() const = 0;
};
