/*
 * Fetches slices of a DVID volume on one worker and draws the latest as a textured rectangle.
 * LoadSettings makes the service, GrabSlice queues a fetch with its own copy of the request, and
 * the finished pixels wait as a completion until Update runs it on the caller's thread. Only then
 * does Apply replace m_current, the rectangle and the texture that Draw reads. Everything that
 * touches OpenGL stays out of the worker, and the fetching side also works when no OpenGL entry
 * points are loaded.
 */
#include "Online/DVIDGrabber.h"

#include <cmath>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "TaskManager/TaskManager.h"
#include "platform/DVID/DVIDImageService.h"
#include "platform/SBGL.h"

std::shared_ptr<DVIDGrabber> DVIDGrabber::Create() {
  std::shared_ptr<DVIDGrabber> grabber(new DVIDGrabber());
  // Kept weak, since a strong reference to itself would keep the grabber alive for ever. GrabSlice
  // hands it to its tasks, so a grabber has to come from Create.
  grabber->m_self = grabber;
  return grabber;
}

DVIDGrabber::DVIDGrabber() : m_tasks(std::make_unique<TaskManager>(1)) {
  // Without OpenGL the shader and texture stay null, which Apply and Draw test for.
  if (!SB::GL::EntryPointsLoaded()) return;
  m_shader = SB::ShaderManager::GetInstance().GetShader("DvidSlice.vs", "GeometryPlane.gs",
                                                        "DvidSlice.fs");
  m_texture = SB::Texture::Create();
  m_texture->Bind(0);
  // Only level 0 is ever uploaded, and the default minifying filter needs mipmaps, without which
  // the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const uint8_t zeros[16] = {};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 4, 4, 0, GL_RED, GL_UNSIGNED_BYTE, zeros);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  m_texture->SetSize(4, 4);
  m_texture->Unbind();
}

DVIDGrabber::~DVIDGrabber() {
  // A retrieval in progress gives up; then queued fetches are dropped and
  // the worker joined. Completions still pending are destroyed unrun.
  if (m_service) m_service->Cancel();
  m_tasks->Stop();
  if (SB::GL::EntryPointsLoaded() && m_vertexArray) glDeleteVertexArrays(1, &m_vertexArray);
  m_quad.Release();
}

void DVIDGrabber::LoadSettings(const ProjectIO::DBAccessor& db) {
  m_db = db;
  const std::string server = m_db.GetExperimentValue("dvid_server", std::string());
  const std::string uuid = m_db.GetExperimentValue("dvid_uuid", std::string());
  const std::string instance = m_db.GetExperimentValue("dvid_datatypename", std::string());
  m_hasSource = !server.empty() || !uuid.empty() || !instance.empty();
  // Dropped before the early return, so a project without a link does not go on using the previous
  // project's service. A fetch already running keeps the old one alive through its own pointer.
  m_service.reset();
  if (!m_hasSource) return;
  DVID::ServiceConfig config;
  config.server = server;
  config.uuid = uuid;
  config.instance = instance;
  std::string error;
  m_service = DVID::ImageService::Create(config, &error);
  if (!m_service) Print(LOG_ERROR, "The project's DVID link is not used: %s", error.c_str());
}

void DVIDGrabber::GrabSlice(const DVIDSliceRequest& request) {
  // Negative sizes must stop here too, because the worker casts them to size_t, where -1 becomes a
  // huge count.
  if (!m_service || request.width <= 0 || request.height <= 0) return;
  // The product is taken of the axes as given, not normalised, so their lengths matter: (1, 0, 0)
  // with (0.001, 1, 0) gives 0.001 and is refused.
  if (std::abs(glm::dot(request.axis1, request.axis2)) > 0.0001f) {
    Print(LOG_ERROR, "A DVID slice whose axes are not orthogonal is not fetched");
    return;
  }
  const std::weak_ptr<DVIDGrabber> self = m_self;
  const std::shared_ptr<DVID::ImageService> service = m_service;
  // Only the newest slice is worth fetching; one already running finishes.
  m_tasks->ClearTasks();
  m_tasks->AddTask(new TaskManager::Task(
      [self, service, request](std::function<void()>& onDone) {
        const size_t count =
            static_cast<size_t>(request.width) * static_cast<size_t>(request.height);
        // The size is rounded up to a multiple of four bytes: a 5 by 5 slice has 25 pixels and
        // gets 28 bytes.
        std::vector<uint8_t> pixels((count + 3) / 4 * 4, 0);
        // The cast cuts the fraction off, but the request keeps it, so fractional moves add up:
        // from x = 10 with a normal of 0.5, one step fetches at 10 (10.5) and the next at 11.
        const int center[3] = {static_cast<int>(request.center.x),
                               static_cast<int>(request.center.y),
                               static_cast<int>(request.center.z)};
        const double a[3] = {request.axis1.x, request.axis1.y, request.axis1.z};
        const double b[3] = {request.axis2.x, request.axis2.y, request.axis2.z};
        std::string error;
        if (!service->RetrieveArbImage(request.width, request.height, center, a, b, pixels.data(),
                                       0, false, &error)) {
          Print(LOG_ERROR, "The DVID slice was not fetched: %s", error.c_str());
          // With onDone left unset nothing is applied, and the slice shown before stays.
          return;
        }
        onDone = [self, request, pixels = std::move(pixels)] {
          if (const std::shared_ptr<DVIDGrabber> grabber = self.lock())
            grabber->Apply(request, pixels);
        };
      },
      "DVID slice"));
}

void DVIDGrabber::MoveSlice(int steps) {
  // Steps count from the slice last applied, not from one still being fetched, so a move depends
  // on Update having run since the previous one.
  DVIDSliceRequest moved = m_current;
  moved.center += static_cast<float>(steps) * m_current.normal;
  GrabSlice(moved);
}

void DVIDGrabber::Update(float) { m_tasks->Update(); }

void DVIDGrabber::Apply(const DVIDSliceRequest& request, const std::vector<uint8_t>& pixels) {
  // Set before the OpenGL test, so GetCurrent and MoveSlice follow the fetched slice even when
  // nothing can be drawn.
  m_current = request;
  // Half the extent along each axis. With centre (50, 50, 0), width 100 along x and height 40
  // along y, the three corners are (0, 30), (100, 30) and (0, 70), all with z = 0.
  const glm::vec3 a = request.axis1 * (static_cast<float>(request.width) / 2.0f);
  const glm::vec3 b = request.axis2 * (static_cast<float>(request.height) / 2.0f);
  const glm::vec3 corners[3] = {request.center - a - b, request.center + a - b,
                                request.center - a + b};
  const uint16_t indices[3] = {0, 1, 2};
  if (!SB::GL::EntryPointsLoaded() || !m_texture) return;
  if (!m_vertexArray) glGenVertexArrays(1, &m_vertexArray);
  glBindVertexArray(m_vertexArray);
  m_quad.Upload(glm::value_ptr(corners[0]), 3, sizeof(glm::vec3), indices, 3, 2);
  glEnableVertexAttribArray(0);
  // The attribute records the vertex buffer bound at this moment, so the upload has to come first.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(glm::vec3), nullptr);
  glBindVertexArray(0);
  m_quad.Unbind();
  m_texture->Bind(0);
  // Rows are tightly packed, whatever the width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, request.width, request.height, 0, GL_RED, GL_UNSIGNED_BYTE,
               pixels.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  m_texture->SetSize(request.width, request.height);
  m_texture->Unbind();
}

void DVIDGrabber::Draw(SB::Camera* camera, VoxelProject* project) {
  // The vertex array is 0 until the first Apply, so nothing is drawn before a slice has arrived.
  if (!m_visible || !camera || !project || !m_shader || !m_shader->IsValid() || !m_vertexArray)
    return;
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  // The slice is in voxels; the project's placement takes object space,
  // which is voxels times the voxel size.
  const ITransformation* placement = project->GetTransformation();
  // One unusable component resets all three: (0.5, 0, 2) becomes (1, 1, 1). The negated comparison
  // also catches NaN.
  glm::vec3 voxel = project->GetProjectFile().GetVoxelSize();
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(voxel[a]) || !(voxel[a] > 0.0f)) voxel = glm::vec3(1.0f);
  // The scale stands on the right and so acts first: with a voxel size of 0.5, voxel 10 lies at 5
  // before the placement moves it.
  const glm::mat4 model = (placement ? placement->GetCorrectedTransform() : glm::mat4(1.0f)) *
                          glm::scale(glm::mat4(1.0f), voxel);
  if (SB::Shader::GetCurrentProgram() != m_shader->GetProgramID()) m_shader->Use();
  const auto set = [&](const char* name, auto&& apply) {
    const SB::Shader::Uniform uniform = m_shader->GetUniform(name);
    // A uniform the linked shader does not have is skipped.
    if (uniform.location != -1) apply(uniform.location);
  };
  const glm::mat4 wv = camera->GetWorldToCameraMatrix() * model;
  const glm::mat4 p = camera->GetProjectionMatrix();
  set("u_WV", [&](int l) { glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(wv)); });
  set("u_P", [&](int l) { glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(p)); });
  set("u_texture", [&](int l) { glUniform1i(l, 0); });
  set("u_textureTransform", [&](int l) {
    // The halves are integer divisions, so a width of 5 gives 2.
    glUniform4f(l, static_cast<float>(m_current.width), static_cast<float>(m_current.height),
                static_cast<float>(m_current.width / 2), static_cast<float>(m_current.height / 2));
  });
  m_texture->Bind(0);
  glBindVertexArray(m_vertexArray);
  m_quad.Bind();
  m_quad.Draw();
  m_quad.Unbind();
  glBindVertexArray(0);
  m_texture->Unbind();
}
