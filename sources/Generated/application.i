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

%{
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "SBFramework/SBCamera.h"

// Why the scene camera cannot take a picture ("" when it can): a view
// direction along the up direction leaves the picture's sideways axis
// undefined, and the engine would draw nothing but black.
std::string WhyCameraCannotTakePicture(const SB::Camera& camera) {
  const glm::vec3 direction = camera.GetDirection();
  const glm::vec3 up = camera.GetUp();
  char text[320];
  const float dl = glm::length(direction), ul = glm::length(up);
  if (!(dl > 0.0f) || !(ul > 0.0f) || !std::isfinite(dl) || !std::isfinite(ul) ||
      glm::length(glm::cross(direction / dl, up / ul)) < 1e-4f) {
    std::snprintf(text, sizeof text,
                  "the camera cannot take a picture: its view direction (%g, %g, %g) is parallel "
                  "to its up direction (%g, %g, %g); give it an up direction across the view "
                  "(Camera.SetUp, then Camera.Update)",
                  direction.x, direction.y, direction.z, up.x, up.y, up.z);
    return text;
  }
  const glm::mat4& view = camera.GetWorldToCameraMatrix();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(view[c][r]))
        return "the camera cannot take a picture: its view matrix is not finite (call "
               "Camera.Update after setting a position, direction and up direction)";
  return {};
}
%}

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

// A camera that cannot take a picture raises ValueError with the reason, an
// engine without a window (no X display) RuntimeError.
%exception vlApplication::OffScreenRender {
  try {
    $action
  } catch (const std::invalid_argument& error) {
    SWIG_exception(SWIG_ValueError, error.what());
  } catch (const std::runtime_error& error) {
    SWIG_exception(SWIG_RuntimeError, error.what());
  }
}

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
  // bottom); an empty raster for a size the engine refuses. A camera looking along its up direction raises ValueError; an
  // engine started without an X display has no OpenGL and raises
  // RuntimeError.
  Raster OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView, bool anaglyph) {
    if (!$self->GetHasGlfw())
      throw std::runtime_error(
          "no picture can be drawn: the engine has no OpenGL window, which needs an X display "
          "(DISPLAY is not set or cannot be opened; xvfb-run gives one)");
    if (Core* core = $self->GetCore(); core && core->GetCamera())
      if (const std::string why = WhyCameraCannotTakePicture(*core->GetCamera()); !why.empty())
        throw std::invalid_argument(why);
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
