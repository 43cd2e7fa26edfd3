#pragma once
// A project placed in the scene. The core owns the projects it is handed and
// deletes them through this base.

#include <memory>

#include "Projects/ITransformation.h"

class Core;
class VoxelProject;

class BaseProject {
 public:
  // `attached` is true for the second project shown beside the main one.
  BaseProject(Core* core, bool attached) : m_core(core), m_attached(attached) {}
  virtual ~BaseProject() = default;
  BaseProject(const BaseProject&) = delete;
  BaseProject& operator=(const BaseProject&) = delete;

  // Null unless the project is a volume project.
  virtual VoxelProject* ToVoxelProject() { return nullptr; }
  static VoxelProject* ToVoxelProject(BaseProject* project) {
    return project ? project->ToVoxelProject() : nullptr;
  }

  bool GetIsAttached() const { return m_attached; }
  bool GetMoveMeshOnly() const { return m_moveMeshOnly; }
  void SetMoveMeshOnly(bool moveMeshOnly) { m_moveMeshOnly = moveMeshOnly; }
  // The project's placement in the room; null until the derived class
  // installs one.
  ITransformation* GetTransformation() const { return m_transformation.get(); }

 protected:
  Core* GetCore() const { return m_core; }
  void SetTransformation(std::unique_ptr<ITransformation> transformation) {
    m_transformation = std::move(transformation);
  }

 private:
  Core* m_core;
  bool m_attached;
  bool m_moveMeshOnly = false;
  std::unique_ptr<ITransformation> m_transformation;
};
