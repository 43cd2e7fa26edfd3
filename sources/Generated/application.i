// The running engine: the driver the host started, its application object,
// the core and the open volume projects.
class VoxelProject;

class ExecutionDriver {
 public:
  enum Mode { NotInitialized = 0, Manual = 1, Async = 2, AsyncAuto = 3 };
  vlApplication* GetApp();
  void Update();
  bool IsGoingToExit() const;
  Mode GetMode() const;
 private:
  ExecutionDriver();
};

class vlApplication {
 public:
  Core* GetCore() const;
  std::string GetBuildNumber() const;
  // The scene at `size` (RGBA8 with alpha, else RGB8; rows bottom first); an
  // empty raster for a size the engine refuses or without a window.
  virtual Raster OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView,
                                 bool anaglyph);
 private:
  vlApplication();
};

class Core {
 public:
  VoxelProject* GetAttachedProject() const;
  VoxelProject* GetCurrentProject() const;
 private:
  Core();
};

%extend Core {
  // The main project when it is a volume project, else None.
  VoxelProject* GetProject() const { return dynamic_cast<VoxelProject*>($self->GetProject()); }
}

class VoxelProject {
 public:
  enum Colors {
    RED = 0, ORANGE = 1, YELLOW = 2, GREEN = 3, LIGHT_BLUE = 4, BLUE = 5, VIOLET = 6, WHITE = 7,
    GREY = 8, BLACK = 9
  };
  ProjectIO::Project GetProjectFile() const;
  glm::vec3 GetStackSize() const;
  int GetFrameCount() const;
  void LoadFrame(int frame, bool share = true);
  int GetCurrentFrameId() const;
  Colors GetColorIdForChannel(int channel) const;
  glm::vec3 GetColorForChannel(int channel) const;
 private:
  VoxelProject();
};
