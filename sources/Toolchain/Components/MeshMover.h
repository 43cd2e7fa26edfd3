#pragma once
// The component that carries the selected surface mesh with a tool's
// controller. While a grab lasts the mesh follows every translation and
// rotation of the controller relative to where the controller was when the
// grab began, all measured in the project's object space, so that a mesh
// keeps its place in its project when the project is moved.
//
// The mesh-selector tool starts and ends grabs (BeginGrab, EndGrab); the
// mover applies the motion every frame, shares the mesh matrix with the
// other participants every frame and stores it in the project once, when the
// grab ends. Engine thread only.

#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Toolchain/Components/ToolComponent.h"

class BaseProject;
class ITransformation;
class MeshSet;
class SurfaceMesh;
class VoxelProject;

class MeshMover : public ToolComponent {
 public:
  enum MeshGrabState : int { GRAB_NONE = 0, GRAB_MAIN = 1, GRAB_ATTACHED = 2 };
  // Controller travel (world units) between two haptic ticks of a grab.
  static constexpr float kPulseDistance = 0.05f;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit MeshMover(Tool* owner);
  ~MeshMover() override;

  // Starts carrying the selected mesh of the main project, else that of the
  // attached project; without a selected mesh nothing changes. Pauses a
  // playing narration. Nothing happens without a main project.
  void BeginGrab(const ControllerPtr& controller);
  // Ends a grab (stores the carried mesh's matrix once) and, while key
  // frames are recorded, adds a world-state key frame. Nothing happens
  // without a main project.
  void EndGrab(const ControllerPtr& controller);
  // Applies the grab of this frame to the selected mesh.
  void Update(float dt) override;
  bool IsHidden() const override { return false; }

  // The matrices of this frame: true when grabbing with a main project.
  bool UpdateGrab(const ControllerPtr& controller);
  // The controller's matrices in the main and the attached project's object
  // space, as the grab's reference.
  void ComputeGrabMatrices(const ControllerPtr& controller);

  int GetGrabState() const { return m_grabState; }
  const glm::mat4& GetMovedMatrixMain() const { return m_movedMatrixMain; }
  const glm::mat4& GetMovedMatrixAttached() const { return m_movedMatrixAttached; }

 private:
  // The project whose selected mesh a grab carries, its mesh set and the
  // mesh: the main project's when its mesh manager has a selected mesh,
  // else the attached project's. The mesh is found by the selected mesh's
  // name, not by the selection flag, which pointing hands also set.
  struct Target {
    VoxelProject* project = nullptr;
    MeshSet* meshSet = nullptr;
    std::shared_ptr<SurfaceMesh> mesh;
    bool attached = false;
  };
  Target FindTarget() const;
  // Stores the start matrix of the project that has a selected mesh; the
  // state it grabs in, or GRAB_NONE.
  int RefreshStartMatrices() const;
  // translate(object-space position) x inverse rotation x world pose.
  glm::mat4 ControllerInObjectSpace(const ControllerPtr& controller,
                                    const ITransformation* transformation) const;

  int m_grabState = GRAB_NONE;
  glm::mat4 m_grabControllerMain{1.0f};
  glm::mat4 m_grabControllerAttached{1.0f};
  glm::vec3 m_lastPulsePosition{0.0f};
  glm::mat4 m_movedMatrixAttached{1.0f};
  glm::mat4 m_movedMatrixMain{1.0f};
  // The mesh this grab has moved (empty until the first applied frame), and
  // whether it belongs to the attached project: stored at the grab's end.
  std::string m_movedMeshName;
  bool m_movedMeshAttached = false;

  // The grabbed mesh's world matrix (mesh-set matrix x mesh matrix) at the
  // start of the grab, shared by both hands' movers.
  static glm::mat4 s_grabStartMain;
  static glm::mat4 s_grabStartAttached;
};
