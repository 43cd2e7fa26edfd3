// What a script needs to make the pictures `velmora render` makes: the
// camera and the room, the settings that hide the room's furniture, the
// volume's placement, the brick loading of its octree, and the renders of
// the scheme file with their options and sliders. Each is the engine's own
// class; the wrappers only add what Python cannot reach (fixed arrays,
// nested slider records).
%include <stdint.i>

%{
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ConfigSettings/ConfigManager.h"
#include "Core/RoomManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SBModel.h"

namespace KorvaneViewing {

// The slider of that name among the render's sliders of `components`
// components (0: the first of any), its values and range as floats.
struct FoundSlider {
  float* value = nullptr;
  const float* min = nullptr;
  const float* max = nullptr;
  int components = 0;
};

template <typename T>
bool FindIn(std::vector<RenderSchemes::Render::Slider<T>>& sliders, const std::string& name,
            int components, int count, FoundSlider& found) {
  if (components != 0 && components != count) return false;
  for (auto& slider : sliders) {
    if (slider.name != name) continue;
    found.value = reinterpret_cast<float*>(&slider.value);
    found.min = reinterpret_cast<const float*>(&slider.min);
    found.max = reinterpret_cast<const float*>(&slider.max);
    found.components = count;
    return true;
  }
  return false;
}

FoundSlider FindSlider(RenderSchemes::Render& render, const std::string& name, int components) {
  FoundSlider found;
  if (FindIn(render.GetFloatVect(), name, components, 1, found) ||
      FindIn(render.GetVect2(), name, components, 2, found) ||
      FindIn(render.GetVect3(), name, components, 3, found) ||
      FindIn(render.GetVect4(), name, components, 4, found))
    return found;
  throw std::invalid_argument("the render " + render.GetName() + " has no slider \"" + name + "\"" +
                              (components ? " of " + std::to_string(components) + " values"
                                          : std::string()));
}

}  // namespace KorvaneViewing
%}

namespace std {
%template(FloatVector) vector<float>;
}

// Every call below refuses what it cannot do with ValueError.
%exception {
  try {
    $action
  } catch (const std::invalid_argument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
    SWIG_fail;
  }
}

// glm's matrices are sixteen numbers in glm's order: column after column
// (numpy.array(m).reshape(4, 4).T is the matrix).
%typemap(out) glm::mat4 {
  const float* v = &$1[0][0];
  $result = PyTuple_New(16);
  for (int i = 0; i < 16; ++i) PyTuple_SET_ITEM($result, i, PyFloat_FromDouble(v[i]));
}
%typemap(out) const glm::mat4& {
  const float* v = &(*$1)[0][0];
  $result = PyTuple_New(16);
  for (int i = 0; i < 16; ++i) PyTuple_SET_ITEM($result, i, PyFloat_FromDouble(v[i]));
}

namespace SB {
// The scene camera (Core.GetCamera()).
class Camera {
 public:
  void SetFieldOfView(float fovYDegrees, float aspect);
  void SetPosition(const glm::vec3& position);
  void SetTarget(const glm::vec3& target);
  void SetDirection(const glm::vec3& direction);
  void SetUp(const glm::vec3& up);
  glm::vec3 GetPosition() const;
  glm::vec3 GetTarget() const;
  glm::vec3 GetUp() const;
  glm::vec3 GetDirection() const;
  const glm::mat4& GetProjectionMatrix() const;
  const glm::mat4& GetWorldToCameraMatrix() const;
  void Update();
 private:
  Camera();
};
}  // namespace SB

// The room around the volume.
class RoomManager {
 public:
  void SetRoomVisibleState(bool visible);
 private:
  RoomManager();
};

// The engine's settings ("skyboxID", "showBoundingBox", "showCitation", ...);
// a script's changes are not saved unless the engine saves its settings.
class ConfigManager {
 public:
  static bool GetBoolVariable(const char* name);
  static int GetIntVariable(const char* name);
  static float GetFloatVariable(const char* name);
  static std::string GetStringVariable(const char* name);
  static void SetBoolVariable(const char* name, bool value);
  static void SetIntVariable(const char* name, int value);
  static void SetFloatVariable(const char* name, float value);
 private:
  ConfigManager();
};

// The "skyboxID" that shows no skybox.
%constant int kNoSkybox = SB::Model::kNoSkybox;

// Where a volume stands: its box in volume space and the matrix that takes
// it into the room.
class VolumePlacement {
 public:
  virtual float GetScale() const = 0;
  virtual glm::mat4 GetModelMatrix() const = 0;
  virtual glm::mat4 GetInverseModelMatrix() const = 0;
 private:
  VolumePlacement();
};

%extend VolumePlacement {
  // Minimum corner then maximum corner, in volume space.
  std::vector<float> GetBoundingBox() const {
    float box[6];
    $self->GetBoundingBox(box);
    return std::vector<float>(box, box + 6);
  }
}

// The level-of-detail streaming of a project's bricks.
class OctreeDriver {
 public:
  int GetCountOfMissingBlock() const;
  int64_t GetLoadedCount() const;
  int64_t GetUploadedThisUpdate() const;
 private:
  OctreeDriver();
};

%feature("flatnested") RenderSchemes::Render;

// The renders of the scheme file as one project uses them.
class RenderSchemes {
 public:
  // One render: its options and its sliders.
  class Render {
   public:
    bool IsOptionEnabled(const std::string& name) const;
    void EnableOption(const std::string& name, bool enable, bool applyRules);
   private:
    Render();
  };
  // With keepOwnState false the current render's sliders and options carry
  // over to the new one.
  void ActivateRender(int index, bool keepOwnState = false);
  int GetCurrentRenderID() const;
  int GetRenderCount() const;
  Render* GetCurrentRender();
  Render* GetRender(int index);
 private:
  RenderSchemes();
};

%extend RenderSchemes::Render {
  std::string GetName() const { return $self->GetName(); }
  // The names of the render's options.
  std::vector<std::string> GetOptionNames() {
    std::vector<std::string> names;
    for (const auto& option : $self->GetOptions()) names.push_back(option.name);
    return names;
  }
  // The names of its sliders ("Window", "Threshold", "Brightness", ...).
  std::vector<std::string> GetSliderNames() {
    std::vector<std::string> names;
    for (const auto& slider : $self->GetFloatVect()) names.push_back(slider.name);
    for (const auto& slider : $self->GetVect2()) names.push_back(slider.name);
    for (const auto& slider : $self->GetVect3()) names.push_back(slider.name);
    for (const auto& slider : $self->GetVect4()) names.push_back(slider.name);
    return names;
  }
  // The slider's values as the render keeps them (natural logarithms for a
  // log-scale slider) and its range: the slider of that name with
  // `components` values, or the first of that name when 0.
  std::vector<float> GetSlider(const std::string& name, int components = 0) {
    const KorvaneViewing::FoundSlider found = KorvaneViewing::FindSlider(*$self, name, components);
    return std::vector<float>(found.value, found.value + found.components);
  }
  std::vector<float> GetSliderMinimum(const std::string& name, int components = 0) {
    const KorvaneViewing::FoundSlider found = KorvaneViewing::FindSlider(*$self, name, components);
    return std::vector<float>(found.min, found.min + found.components);
  }
  std::vector<float> GetSliderMaximum(const std::string& name, int components = 0) {
    const KorvaneViewing::FoundSlider found = KorvaneViewing::FindSlider(*$self, name, components);
    return std::vector<float>(found.max, found.max + found.components);
  }
  // Sets the slider of that name with as many values as given, each within
  // its range, as the slider keeps them; the next frame draws with them.
  void SetSlider(const std::string& name, const std::vector<float>& values) {
    if (values.empty() || values.size() > 4)
      throw std::invalid_argument("a slider takes 1 to 4 values");
    const KorvaneViewing::FoundSlider found =
        KorvaneViewing::FindSlider(*$self, name, static_cast<int>(values.size()));
    for (int i = 0; i < found.components; ++i) {
      if (!std::isfinite(values[i]) || values[i] < found.min[i] || values[i] > found.max[i])
        throw std::invalid_argument("value " + std::to_string(i) + " of slider \"" + name +
                                    "\" must lie within " + std::to_string(found.min[i]) + " to " +
                                    std::to_string(found.max[i]));
    }
    std::copy(values.begin(), values.end(), found.value);
  }
  // What the shader receives for the slider of that name (ValueError when
  // the render has none): e^value for a log-scale slider, the fraction of
  // its range for a log-scale unit slider such as "Window".
  std::vector<float> GetEffectiveSlider(const std::string& name, int components = 0) {
    const KorvaneViewing::FoundSlider found = KorvaneViewing::FindSlider(*$self, name, components);
    std::vector<float> out(static_cast<size_t>(found.components));
    bool known = false;
    if (found.components == 1) {
      known = GetEffectiveSliderValue(*$self, name.c_str(), out[0]);
    } else if (found.components == 2) {
      glm::vec2 v;
      known = GetEffectiveSliderValue(*$self, name.c_str(), v);
      std::memcpy(out.data(), &v, sizeof v);
    } else if (found.components == 3) {
      glm::vec3 v;
      known = GetEffectiveSliderValue(*$self, name.c_str(), v);
      std::memcpy(out.data(), &v, sizeof v);
    } else {
      glm::vec4 v;
      known = GetEffectiveSliderValue(*$self, name.c_str(), v);
      std::memcpy(out.data(), &v, sizeof v);
    }
    if (!known) throw std::invalid_argument("the render has no slider \"" + name + "\"");
    return out;
  }
}

%exception;
