// The running engine: the driver the host started, its application object,
// the core and the open volume projects.
class VoxelProject;
class OctreeDriver;
class RenderSchemes;
class RoomManager;
class VolumePlacement;
namespace SB {
class Camera;
}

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
  // Files the project (and the one shown attached to it) in the volume
  // library and opens it at the next frame; False when a path is not a
  // project.
  bool OpenProjectByPath(const std::string& projectPath, const std::string& attachedPath = "",
                         bool placeholder = false);
 private:
  vlApplication();
};

%{
#include "Core/ScreenSaver.h"
%}

// The unattended exhibit mode: once on, it stays on until the engine stops.
class ScreenSaver {
 public:
  void SetIsExhibitMode(bool on);
  bool GetIsExhibitMode() const;
  bool GetIsScreenSaverOn() const;
 private:
  ScreenSaver();
};

%extend vlApplication {
  // The scene at `size` (RGBA8 with alpha, else RGB8) with its rows top
  // first, as pictures are stored (the engine's own raster starts at the
  // bottom); an empty raster for a size the engine refuses or without a
  // window.
  Raster OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView, bool anaglyph) {
    Raster picture = $self->OffScreenRender(size, withAlpha, fieldOfView, anaglyph);
    if (!picture.Valid()) return picture;
    const glm::ivec3 extent = picture.GetSize();
    Raster flipped = Raster::ConstructEmpty(picture.GetDataType(), extent);
    if (!flipped.Valid()) return Raster();
    const size_t stride = picture.GetScanLineSizeAligned();
    for (int y = 0; y < extent.y; ++y)
      std::memcpy(flipped.GetData() + static_cast<size_t>(y) * stride,
                  picture.GetData() + static_cast<size_t>(extent.y - 1 - y) * stride, stride);
    return flipped;
  }
  // The viewer's place and direction in the room (the octree loads bricks
  // for what the viewer sees).
  void SetCameraTransformation(glm::vec3 position, glm::vec3 direction) {
    $self->SetCameraTransformation(position, direction);
  }
}

class Core {
 public:
  VoxelProject* GetAttachedProject() const;
  VoxelProject* GetCurrentProject() const;
  SB::Camera* GetCamera() const;
  RoomManager* GetRoom() const;
 private:
  Core();
};

%extend Core {
  ScreenSaver* GetScreenSaver() const { return $self->GetScreenSaver(); }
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
  OctreeDriver* GetOctree() const;
  RenderSchemes* GetRenderSchemes() const;
 private:
  VoxelProject();
};

%extend VoxelProject {
  // Where the volume stands in the scene (None for a project without one).
  VolumePlacement* GetPlacement() const {
    return dynamic_cast<VolumePlacement*>($self->GetTransformation());
  }
}

%include "viewing.i"
