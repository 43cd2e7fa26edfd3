#pragma once
// Oblique slices of a project's linked DVID volume: the project's metadata
// names the server, the repository UUID and the data instance; the DVID
// slice tool says where the slice lies; the grabber fetches it on its own
// single worker, only the newest request waiting, and shows it as a
// textured rectangle in the project's frame once Update has applied it.
//
// A fetch holds the image service it uses and only a weak reference to the
// grabber, so the last strong reference is always let go on the engine
// thread and the grabber never waits for its own worker; a fetch finishing
// after the grabber is gone is dropped. The destructor stops the worker
// (a running retrieval is told to give up) and joins it.
//
// Engine thread only, except the fetch itself.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBScene/SBGpuBuffers.h"
#include "SBFramework/SBTexture/SBTexture.h"

class TaskManager;
class VoxelProject;
namespace DVID {
class ImageService;
}
namespace SB {
class Camera;
class Shader;
}  // namespace SB

// One slice: centre and axis steps in volume voxels, size in pixels.
struct DVIDSliceRequest {
  glm::vec3 center{0.0f};
  glm::vec3 normal{0.0f};
  int32_t width = 0;
  int32_t height = 0;
  glm::vec3 axis1{0.0f};
  glm::vec3 axis2{0.0f};
};

class DVIDGrabber {
 public:
  static std::shared_ptr<DVIDGrabber> Create();
  ~DVIDGrabber();
  DVIDGrabber(const DVIDGrabber&) = delete;
  DVIDGrabber& operator=(const DVIDGrabber&) = delete;

  // Reads the link of the accessor's current experiment ("dvid_server",
  // "dvid_uuid", "dvid_datatypename") and makes the image service when any
  // of them is set. A server address that is not http(s) is logged and
  // leaves no service (HasSource still answers true).
  void LoadSettings(const ProjectIO::DBAccessor& db);
  // Fetches the slice in the background, dropping any fetch still waiting.
  // Without a service, for a zero width, or for axes that are not
  // orthogonal within 0.0001 (logged), nothing happens.
  void GrabSlice(const DVIDSliceRequest& request);
  // The current slice moved by steps along its normal.
  void MoveSlice(int steps);
  // Applies the slices fetched since the last call, in order.
  void Update(float dt);
  // Draws the current slice (face culling and blending are left off).
  void Draw(SB::Camera* camera, VoxelProject* project);

  void SetVisible(bool visible) { m_visible = visible; }
  bool IsVisible() const { return m_visible; }
  void SetFixed(bool fixed) { m_fixed = fixed; }
  bool IsFixed() const { return m_fixed; }
  bool HasSource() const { return m_hasSource; }
  glm::vec3 GetNormal() const { return m_current.normal; }
  // The slice shown and its image (one 8-bit channel).
  const DVIDSliceRequest& GetCurrent() const { return m_current; }
  const SB::TexturePtr& GetTexture() const { return m_texture; }

 private:
  DVIDGrabber();
  void Apply(const DVIDSliceRequest& request, const std::vector<uint8_t>& pixels);

  SB::GpuBuffers m_quad;
  uint32_t m_vertexArray = 0;
  SB::Shader* m_shader = nullptr;
  SB::TexturePtr m_texture;
  DVIDSliceRequest m_current;
  ProjectIO::DBAccessor m_db;
  std::shared_ptr<DVID::ImageService> m_service;
  std::weak_ptr<DVIDGrabber> m_self;
  bool m_visible = false;
  bool m_fixed = false;
  bool m_hasSource = false;
  std::unique_ptr<TaskManager> m_tasks;
};
