/*
 * Holds a project's surface meshes with their placement, opacities and cut planes, and draws them.
 * Loading code announces a name with its box, adds the mesh and then takes the name off the
 * pending list; the removal that empties the list triggers the work that needs the whole set.
 * Update computes the world matrix, has the meshes refresh their world bounds, applies replayed
 * shared state and sorts the list. Render and RenderHighlights build on those results, so Update
 * comes before them in a frame. One non-recursive mutex guards the mesh and pending lists, so code
 * that holds it must not call a method that locks it again.
 */
#include "Foundation/MeshSet/MeshSet.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/ViewFrustum.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"

namespace {

// Sections of the shared state: per-mesh transforms and mesh opacities.
constexpr size_t kMeshTransformSection = 20;
constexpr size_t kMeshOpacitySection = 33;
// The shader storage binding of the mesh pass's draws ("Mesh.vs").
constexpr GLuint kMeshDrawBinding = 1;

// A missing shader and a missing uniform both give -1, the value the setters below skip, so
// callers can set a uniform without asking whether the program has it.
GLint Location(const SB::Shader* shader, const char* name) {
  return shader ? shader->GetUniform(name).location : -1;
}
GLint Standard(const SB::Shader* shader, SB::Shader::StandardSlot slot) {
  return shader ? shader->GetStandardLocation(slot) : -1;
}
void SetFloat(GLint l, float v) {
  if (l != -1) glUniform1f(l, v);
}
void SetInt(GLint l, int v) {
  if (l != -1) glUniform1i(l, v);
}
void SetVec3(GLint l, const glm::vec3& v) {
  if (l != -1) glUniform3fv(l, 1, glm::value_ptr(v));
}
void SetVec4(GLint l, const glm::vec4& v) {
  if (l != -1) glUniform4fv(l, 1, glm::value_ptr(v));
}
void SetMat4(GLint l, const glm::mat4& m) {
  if (l != -1) glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(m));
}

// Most meshes are never moved on their own. For them the world matrix is
// the set's world matrix x base matrix, computed once a pass: a product with
// the identity is exact, so the shortcut changes no bit of the result.
const glm::mat4 kIdentity(1.0f);

// Culls with the world box the mesh already holds. Nothing is recomputed here, so the answer is as
// current as the last UpdateWorldBounds call, which Update makes.
bool Intersects(const ViewFrustum& frustum, const SurfaceMesh& mesh) {
  const SurfaceMesh::Box box = mesh.GetWorldBoundingBox();
  return frustum.Intersects(box.first, box.second);
}

}  // namespace

// The plane arrays get their full length at once because Render uploads kMaxCutPlanes entries
// whatever the plane count is. Without GL entry points the constructor stops before it fetches
// shaders or creates GL objects.
MeshSet::MeshSet(Core* core, bool attached)
    : m_planeDirections(kMaxCutPlanes, glm::vec4(0.0f)),
      m_planePoints(kMaxCutPlanes, glm::vec4(0.0f)),
      m_planes(kMaxCutPlanes, glm::vec4(0.0f)),
      m_core(core),
      m_isAttached(attached) {
  if (!SB::GL::EntryPointsLoaded()) return;
  SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
  m_meshShader = shaders.GetShader("Mesh.vs", "Mesh.fs");
  m_highlightShader = shaders.GetShader("HighlightedSurface.vs", "HighlightedSurface.fs");
  m_editShader = shaders.GetShader("EditMesh.cs");
  glGenBuffers(1, &m_editBuffer);
  for (DrawBuffer& buffer : m_drawBuffers) glGenBuffers(1, &buffer.name);
  // Created rather than generated: Render attaches buffers to this array through the direct state
  // access calls, which need an existing object, and a generated name becomes one only when it is
  // first bound.
  glCreateVertexArrays(1, &m_instanceArray.name);
  if (m_meshShader && m_meshShader->IsValid()) {
    // glUniform calls write to the program in use, so Use comes first. The values stay with the
    // program afterwards, which is why Render does not set these again.
    m_meshShader->Use();
    SetInt(Location(m_meshShader, "u_texture"), 10);
    SetVec3(Location(m_meshShader, "u_sunDirection"), glm::vec3(0.7071068f, 0.0f, 0.7071068f));
    SetVec3(Location(m_meshShader, "u_sunLuminance"), glm::vec3(0.7f));
    SetVec3(Location(m_meshShader, "u_skyLuminance"), glm::vec3(0.3f));
    SetFloat(Standard(m_meshShader, SB::Shader::U_RIMLIGHT), 0.0f);
  }
}

MeshSet::~MeshSet() {
  // With no entry points there is no GL to call, and the constructor made no GL objects in that
  // case.
  if (!SB::GL::EntryPointsLoaded()) return;
  if (m_editBuffer != 0) glDeleteBuffers(1, &m_editBuffer);
  if (m_instanceArray.name != 0) glDeleteVertexArrays(1, &m_instanceArray.name);
  for (DrawBuffer& buffer : m_drawBuffers) {
    if (buffer.fence) glDeleteSync(buffer.fence);
    if (buffer.name != 0) glDeleteBuffers(1, &buffer.name);
  }
}

BaseProject* MeshSet::Project() const {
  if (!m_core) return nullptr;
  if (m_isAttached) return m_core->GetAttachedProject();
  return m_core->GetProject();
}

// The pointer carries no ownership: it is good only while the project keeps its manager, so it is
// fetched anew for each use and not stored. Null without a core, project or manager.
MeshManager* MeshSet::ProjectMeshManager() const {
  BaseProject* project = Project();
  return project ? project->GetMeshManager().get() : nullptr;
}

glm::mat4 MeshSet::ProjectTransform() const {
  BaseProject* project = Project();
  return project && project->GetTransformation() ? project->GetTransformation()->GetTransform()
                                                 : glm::mat4(1.0f);
}

float MeshSet::ProjectScale() const {
  BaseProject* project = Project();
  return project && project->GetTransformation() ? project->GetTransformation()->GetScale() : 1.0f;
}

// Either source alone is enough. While this holds, Update takes mesh transforms and opacities from
// the shared state, and Render takes the cut offset from there instead of from the configuration.
bool MeshSet::SharedStateReplayed() const {
  if (!m_core) return false;
  const MultiplayerClient* client = m_core->GetMultiplayerClient();
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  return (client && client->GetState() == 2) || (narration && narration->GetState() == 2);
}

// ---- Meshes ----

void MeshSet::AddMesh(const std::shared_ptr<SurfaceMesh>& mesh) {
  if (!mesh) return;
  if (MeshManager* manager = ProjectMeshManager()) {
    mesh->SetColor(manager->GetMeshColor(mesh));
    // The tags first: the opacity rule reads them.
    std::vector<std::shared_ptr<std::string>> tags;
    for (std::string& tag : manager->GetMeshTags(mesh))
      tags.push_back(std::make_shared<std::string>(std::move(tag)));
    mesh->SetTags(tags);
    mesh->SetOpacity(manager->GetMeshOpacity(mesh));
  }
  // The manager is asked before the lock is taken, so the mutex is held only for the two
  // insertions. A second mesh of the same name is appended to the list but replaces the first in
  // the map by name.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_meshes.push_back(mesh);
  m_meshesByName[mesh->GetName()] = mesh;
}

std::vector<std::shared_ptr<SurfaceMesh>> MeshSet::GetMeshes() const {
  // The copy shares ownership, so a caller can walk it without the lock, and a mesh removed
  // meanwhile lives until the copy goes.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_meshes;
}

std::shared_ptr<SurfaceMesh> MeshSet::FindMesh(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Searches the list, not the map: with duplicate names the result is the first in the present
  // draw order, which Update's sort can change.
  for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) {
    if (mesh->GetName() == name) return mesh;
  }
  return nullptr;
}

std::shared_ptr<SurfaceMesh> MeshSet::GetFirstSelectedMesh() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) {
    if (mesh->IsSelected()) return mesh;
  }
  return nullptr;
}

std::vector<std::string> MeshSet::GetMeshNames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> names;
  // Loaded names come first, then those still loading. A mesh that was added but whose name is
  // still pending is listed twice.
  names.reserve(m_meshes.size() + m_pendingMeshNames.size());
  for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) names.push_back(mesh->GetName());
  names.insert(names.end(), m_pendingMeshNames.begin(), m_pendingMeshNames.end());
  return names;
}

bool MeshSet::HasMeshes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_meshes.empty() || !m_pendingMeshNames.empty();
}

void MeshSet::RemoveMesh(const std::string& name) {
  if (name.empty()) return;
  // The shared transform under this name goes back to identity, even if the set has no such mesh.
  // It is sent before the lock is taken, so the mutex is not held during the client call.
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateMeshTransforms(name, glm::mat4(1.0f));
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = std::find_if(m_meshes.begin(), m_meshes.end(),
                            [&](const auto& mesh) { return mesh->GetName() == name; });
  if (found != m_meshes.end()) m_meshes.erase(found);
  m_meshesByName.erase(name);
}

std::pair<float, std::shared_ptr<SurfaceMesh>> MeshSet::GetNearestMesh(
    const glm::vec3& origin, const glm::vec3& direction) const {
  // FLT_MAX with a null mesh is the answer when nothing is hit.
  float best = FLT_MAX;
  std::shared_ptr<SurfaceMesh> nearest;
  const glm::mat4 inverseBase = glm::inverse(m_baseMatrix);
  for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshes()) {
    if (mesh->GetOpacity() == 0.0f || !mesh->IsVisible()) continue;
    const glm::mat4 inv = glm::inverse(GetMeshWorldMatrix(*mesh));
    const glm::vec3 o(inv * glm::vec4(origin, 1.0f));
    // The direction has w = 0, so translation leaves it alone, and it is not normalised, so t
    // means the same in every mesh's coordinates. Under a scale of 2, a world ray from x = 0 along
    // (1, 0, 0) that hits at x = 10 becomes direction 0.5 and local hit 5, again t = 10. Distances
    // of differently scaled meshes can therefore be compared directly.
    const glm::vec3 d(inv * glm::vec4(direction, 0.0f));
    const float t = mesh->RayDistance(o, d);
    // Written as a negation so that a NaN distance is rejected too.
    if (!(t < best)) continue;
    // Brings the hit into the coordinates in which CarryCutPlane stores the planes, those before
    // the set and base matrices. For a mesh without a transform of its own the product around the
    // point is identity, and the hit stays as it is.
    const glm::vec3 hit(inverseBase * mesh->GetTransform() * m_baseMatrix *
                        glm::vec4(o + t * d, 1.0f));
    // A hit that is cut away leaves best unchanged, so a mesh farther along the ray can still win.
    if (!PassesCutPlanes(hit)) continue;
    best = t;
    nearest = mesh;
  }
  return {best, nearest};
}

// ---- Meshes still loading ----

void MeshSet::AddPendingMeshName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pendingMeshNames.push_back(name);
}

void MeshSet::GrowBounds(const Box& box) {
  // Both corners go into both bounds, so a box may name its corners in any order: (3, 0, 0) and
  // (1, 2, 0) extend the bounds to x from 1 to 3 and y from 0 to 2. The caller holds the lock.
  m_boundsMin = glm::min(m_boundsMin, glm::min(box.first, box.second));
  m_boundsMax = glm::max(m_boundsMax, glm::max(box.first, box.second));
}

void MeshSet::AddPendingMesh(const std::string& name, const Box& box) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pendingMeshBoxes[name] = box;
  m_pendingMeshNames.push_back(name);
  GrowBounds(box);
}

void MeshSet::AddPendingMeshes(const std::vector<std::pair<std::string, Box>>& keyedBoxes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [key, box] : keyedBoxes) {
    const size_t colon = key.rfind(':');
    // Only what follows the last colon is the name: "scan:7:left" gives "left", and a key without
    // a colon is used whole.
    const std::string name = colon == std::string::npos ? key : key.substr(colon + 1);
    m_pendingMeshBoxes[name] = box;
    m_pendingMeshNames.push_back(name);
    GrowBounds(box);
  }
}

void MeshSet::AddFailedMeshName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failedMeshNames.push_back(name);
}

void MeshSet::RemovePendingMeshName(const std::string& name, bool temporary) {
  bool loaded = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes every entry of this name, since a name can be announced more than once. Its box
    // stays in the map, which lets Update outline a mesh that has failed to load.
    m_pendingMeshNames.erase(
        std::remove(m_pendingMeshNames.begin(), m_pendingMeshNames.end(), name),
        m_pendingMeshNames.end());
    // Temporary meshes are known by position: they are the last m_temporaryMeshCount entries of
    // the mesh list. AddMesh appends, and Update sorts only what lies before that tail.
    if (temporary) ++m_temporaryMeshCount;
    loaded = m_pendingMeshNames.empty();
  }
  // The lock is released by now, as it has to be: ApplyTagOpacities and the loop below call
  // GetMeshes, which takes the same mutex.
  if (!loaded) return;
  ApplyTagOpacities();
  if (m_shareTransformsWhenLoaded) {
    m_shareTransformsWhenLoaded = false;
    if (m_core && m_core->GetMultiplayerClient()) {
      for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshes())
        m_core->GetMultiplayerClient()->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
    }
  }
}

std::vector<std::string> MeshSet::GetPendingMeshNames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingMeshNames;
}

std::vector<std::string> MeshSet::GetFailedMeshNames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failedMeshNames;
}

std::map<std::string, MeshSet::Box> MeshSet::GetPendingMeshBoxes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingMeshBoxes;
}

bool MeshSet::HasPendingMeshBox(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingMeshBoxes.count(name) != 0;
}

MeshSet::Box MeshSet::GetBoundingBox() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_boundsMin, m_boundsMax};
}

// ---- Temporary meshes ----

void MeshSet::CommitTemporaryMesh() {
  // Shortens the tail from its front: with meshes a, b, t1, t2 and a count of 2, the count becomes
  // 1, so t1 joins the sorted part and t2 stays temporary.
  if (m_temporaryMeshCount > 0) --m_temporaryMeshCount;
}

void MeshSet::RemoveTemporaryMeshes() {
  MeshManager* manager = ProjectMeshManager();
  if (manager) manager->AddPendingMeshTasks(1);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taking meshes from the back is right only because the temporary ones form the tail. The
    // second condition stops the loop when the count exceeds the list, and the count is then
    // cleared below.
    while (m_temporaryMeshCount > 0 && !m_meshes.empty()) {
      const std::shared_ptr<SurfaceMesh> last = m_meshes.back();
      last->SetTemporary(false);
      m_meshesByName.erase(last->GetName());
      m_meshes.pop_back();
      --m_temporaryMeshCount;
    }
    m_temporaryMeshCount = 0;
  }
  if (manager) {
    manager->AddPendingMeshTasks(-1);
    manager->ForgetNewMeshes();
  }
}

// ---- Matrices ----

void MeshSet::SetTransform(const glm::mat4& transform) {
  // The world matrix follows at the next Update. Cut planes do not follow by themselves:
  // UpdateCutPlanes has to run to carry them over to the new transform.
  m_transform = transform;
  if (MeshManager* manager = ProjectMeshManager()) manager->SetMeshSetTransform(transform);
}

glm::mat4 MeshSet::WorldMatrixUnder(const glm::mat4& setWorld, const SurfaceMesh& mesh) const {
  // Read from the right: the base matrix acts first, then the mesh's own transform, then the set's
  // placement. A mesh is thus moved in the coordinates that lie after the base matrix.
  return setWorld * mesh.GetTransform() * m_baseMatrix;
}

glm::mat4 MeshSet::WorldMatrixUnder(const glm::mat4& setWorld, const glm::mat4& setWorldBase,
                                    const SurfaceMesh& mesh) const {
  // Correct only if the caller passes setWorldBase as setWorld x m_baseMatrix, since an unmoved
  // mesh gets it unchecked.
  return mesh.GetTransform() == kIdentity ? setWorldBase : WorldMatrixUnder(setWorld, mesh);
}

const std::vector<SurfaceMesh*>& MeshSet::SnapshotMeshes() {
  // The pointers own nothing, unlike those from GetMeshes: the meshes must stay in the set while
  // the result is in use. The next call overwrites the same vector, which keeps its capacity so
  // that a pass need not allocate.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_passMeshes.resize(m_meshes.size());
  for (size_t i = 0; i < m_meshes.size(); ++i) m_passMeshes[i] = m_meshes[i].get();
  return m_passMeshes;
}

glm::mat4 MeshSet::GetMeshWorldMatrix(const SurfaceMesh& mesh) const {
  return WorldMatrixUnder(m_worldMatrix, mesh);
}

void MeshSet::SetMeshTransform(const glm::mat4& transform, const std::string& name) {
  if (MeshManager* manager = ProjectMeshManager()) manager->SetMeshTransform(transform, name);
}

void MeshSet::ShareMeshTransforms() {
  if (m_core && m_core->GetMultiplayerClient()) {
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshes())
      m_core->GetMultiplayerClient()->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Meshes still loading were not in the loop above. The flag makes RemovePendingMeshName send all
  // transforms once more when the last pending name goes.
  if (!m_pendingMeshNames.empty()) m_shareTransformsWhenLoaded = true;
}

// ---- Opacity ----

void MeshSet::ApplyTagOpacities() {
  MeshManager* manager = ProjectMeshManager();
  if (!manager) return;
  // The core needs no test here: a manager can only have been found through it.
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshes()) {
    const float opacity = manager->GetMeshOpacity(mesh);
    mesh->SetOpacity(opacity);
    const std::string name = mesh->GetName();
    auto found = m_sharedOpacities.find(name);
    // The mesh itself has its opacity by now; this only saves sending a value that is already
    // recorded as shared.
    if (found != m_sharedOpacities.end() && found->second == opacity) continue;
    m_sharedOpacities[name] = opacity;
    if (client) client->UpdateMeshOpacities({name, opacity});
  }
}

void MeshSet::SetMeshOpacity(const std::string& name, float opacity) {
  // Records and sends the value without touching the mesh. Update hands recorded opacities to the
  // meshes, and only while shared state is being replayed.
  m_sharedOpacities[name] = opacity;
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateMeshOpacities({name, opacity});
}

// ---- Cut planes and region of interest ----

void MeshSet::CarryCutPlane(int i) {
  // The plane is given in the space this matrix maps into; the point and direction stored below
  // lie in the space it maps from.
  const glm::mat4 m = m_transform * m_baseMatrix;
  const glm::mat4 inv = glm::inverse(m);
  const glm::vec3 n(m_planes[i]);
  const float w = m_planes[i].w;
  // A normal turns with the inverse transpose of the point map: the inverse
  // itself would tilt it off the plane under a scale that differs between
  // axes.
  const glm::vec3 d = glm::transpose(glm::mat3(m)) * n;
  const float n2 = glm::dot(n, n);
  // The point of the plane n.p + w = 0 that is nearest the origin. For n = (0, 0, 2) and w = -6 it
  // is 6 x (0, 0, 2) / 4 = (0, 0, 3). If the matrix scales by 3, the stored point is (0, 0, 1) and
  // the direction (0, 0, 6) / 6 = (0, 0, 1).
  const glm::vec3 nearest = n2 > 0.0f ? -w * n / n2 : glm::vec3(0.0f);
  m_planePoints[i] = inv * glm::vec4(nearest, 1.0f);
  const float length = glm::length(d);
  // A zero normal would divide by zero. It is kept as a zero direction instead, and in
  // PassesCutPlanes such a plane cuts nothing, as its dot product is 0.
  m_planeDirections[i] = length > 0.0f ? glm::vec4(d / length, 0.0f) : glm::vec4(0.0f);
}

void MeshSet::SetCutPlane(const glm::vec4& plane, int index) {
  if (index < 0 || index >= kMaxCutPlanes) {
    Print(LOG_ERROR, "Mesh set: there is no cut plane %d (0 to %d).", index, kMaxCutPlanes - 1);
    return;
  }
  // The plane is kept as given, so that UpdateCutPlanes can carry it again from the exact input
  // after a transform change. The index may lie beyond the present count.
  m_planes[index] = plane;
  CarryCutPlane(index);
}

void MeshSet::SetCutPlaneCount(int count) {
  if (count < 0 || count > kMaxCutPlanes) {
    Print(LOG_ERROR, "Mesh set: %d cut planes asked for, at most %d exist.", count, kMaxCutPlanes);
    return;
  }
  // Recomputes nothing. A plane that the higher count brings in still has the point and direction
  // from when it was last carried, so UpdateCutPlanes must follow if the transform has changed
  // since.
  m_planeCount = count;
}

void MeshSet::UpdateCutPlanes() {
  for (int i = 0; i < m_planeCount; ++i) CarryCutPlane(i);
}

bool MeshSet::PassesCutPlanes(const glm::vec3& point) const {
  // The point must lie on the normal's side of every active plane, or on the plane itself. With no
  // active planes every point passes.
  for (int i = 0; i < m_planeCount; ++i) {
    if (glm::dot(point - glm::vec3(m_planePoints[i]), glm::vec3(m_planeDirections[i])) < 0.0f)
      return false;
  }
  return true;
}

void MeshSet::UpdateRoiVisibility() {
  BaseProject* project = Project();
  const std::shared_ptr<ROIManager> regions = project ? project->GetROIManager() : nullptr;
  const bool shown = regions && regions->GetShowRoi();
  glm::vec3 lo(0.0f), hi(0.0f);
  if (shown) {
    const glm::mat4 inv = glm::inverse(m_transform * m_baseMatrix);
    const glm::vec3 a(inv * glm::vec4(regions->GetMin(), 1.0f));
    const glm::vec3 b(inv * glm::vec4(regions->GetMax(), 1.0f));
    // A mirroring matrix swaps the corners: under a scale of -1, the range 1 to 3 becomes -1 to
    // -3, and sorting per axis restores -3 to -1.
    lo = glm::min(a, b);
    hi = glm::max(a, b);
  }
  for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshes()) {
    // Reset first, so that meshes hidden by an earlier region come back when the region moves or
    // is switched off.
    mesh->SetVisible(true);
    if (shown && mesh->IsOutsideBox(lo, hi)) mesh->SetVisible(false);
  }
}

// ---- Editing ----

void MeshSet::ResetMeshEdit(const std::shared_ptr<SurfaceMesh>& mesh) {
  if (!mesh || !m_editShader) return;
  mesh->RunStrokePass(*m_editShader, m_editStroke, m_editBuffer, true);
}

// ---- Per frame ----

void MeshSet::Update(GeometryRenderer* renderer, const glm::vec3& eye, float /*frameTime*/) {
  // 1.
  m_worldMatrix = ProjectTransform() * m_transform;
  // 2.
  std::map<std::string, glm::mat4> sharedTransforms;
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  const bool replayed = SharedStateReplayed();
  if (shared) {
    shared->GetSection(kMeshTransformSection, sharedTransforms);
    if (shared->GetIsNewState()) {
      std::map<std::string, float> opacities;
      // A newly read map replaces the old one whole, so names it lacks are forgotten. If the
      // section cannot be read, the present map stays.
      if (shared->GetSection(kMeshOpacitySection, opacities)) m_sharedOpacities = opacities;
    }
  }
  // 3.
  const glm::mat4 setWorldBase = m_worldMatrix * m_baseMatrix;
  for (SurfaceMesh* mesh : SnapshotMeshes()) {
    mesh->UpdateWorldBounds(eye, WorldMatrixUnder(m_worldMatrix, setWorldBase, *mesh));
    if (replayed) {
      const std::string name = mesh->GetName();
      auto found = sharedTransforms.find(name);
      // Here absence means unmoved: a mesh without a shared transform goes back to identity,
      // unlike an opacity, which is kept.
      const glm::mat4 matrix = found == sharedTransforms.end() ? glm::mat4(1.0f) : found->second;
      if (mesh->GetTransform() != matrix) mesh->SetTransform(matrix);
      // A mesh the shared map does not name yet keeps its own opacity: the
      // map fills as participants share, and a mesh must not vanish before.
      auto opacity = m_sharedOpacities.find(name);
      if (opacity != m_sharedOpacities.end() && opacity->second != mesh->GetOpacity())
        mesh->SetOpacity(opacity->second);
    }
    if (mesh->IsStrokePending() && m_editShader) {
      // The stroke is a world-space centre with its radius in w, carried here into the mesh's
      // coordinates. The length of the inverse's first column converts the radius: for a mesh
      // scaled by 4 that length is 0.25, so a radius of 2 becomes 0.5.
      const glm::mat4 inv = glm::inverse(GetMeshWorldMatrix(*mesh));
      const glm::vec3 centre(inv * glm::vec4(glm::vec3(m_editStroke), 1.0f));
      const float radius = m_editStroke.w * glm::length(glm::vec3(inv[0]));
      mesh->RunStrokePass(*m_editShader, glm::vec4(centre, radius), m_editBuffer, false);
    }
  }
  // 4.
  if (renderer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const glm::mat4 placement = m_transform * m_baseMatrix;
    auto outline = [&](const std::vector<std::string>& names, const glm::ivec4& colour) {
      for (const std::string& name : names) {
        // Looked up with find, because the index operator would add an empty box for a name
        // announced without one.
        auto box = m_pendingMeshBoxes.find(name);
        if (box == m_pendingMeshBoxes.end()) continue;
        renderer->AddBoxOutline(nullptr, box->second.first, box->second.second, placement, -1.0f,
                                0.002f, colour);
      }
    };
    outline(m_pendingMeshNames, glm::ivec4(158, 43, 17, 255));
    outline(m_failedMeshNames, glm::ivec4(160, 0, 0, 255));
  }
  // 5.-6.
  std::lock_guard<std::mutex> lock(m_mutex);
  // The tail may not be longer than the list, or the iterator below would lie before its
  // beginning. With a count of 3 and 2 meshes, the count is taken anew from the meshes' own flags.
  if (m_temporaryMeshCount > m_meshes.size()) {
    m_temporaryMeshCount = static_cast<uint64_t>(std::count_if(
        m_meshes.begin(), m_meshes.end(), [](const auto& mesh) { return mesh->IsTemporary(); }));
  }
  const auto end = m_meshes.end() - static_cast<std::ptrdiff_t>(m_temporaryMeshCount);
  // Fully opaque meshes come first, then translucent ones from far to near, because blending needs
  // what lies behind to be drawn already. Opacities 0.5 at squared distance 4, 1.0, and 0.5 at 9
  // are drawn as 1.0, then 9, then 4.
  std::sort(m_meshes.begin(), end, [](const auto& a, const auto& b) {
    const bool aOpaque = a->GetOpacity() == 1.0f;
    const bool bOpaque = b->GetOpacity() == 1.0f;
    if (aOpaque && bOpaque)
      return a->GetSquaredDistanceToCenter() > b->GetSquaredDistanceToCenter();
    if (aOpaque != bOpaque) return aOpaque;
    return a->GetSquaredDistanceToBox() > b->GetSquaredDistanceToBox();
  });
}

void MeshSet::Render(const SB::Camera& camera) {
  if (!m_meshShader || !m_meshShader->IsValid()) return;
  // 1.
  const glm::vec3 eye(camera.GetCameraToWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  // 2.
  glDisable(GL_BLEND);
  if (ConfigManager::GetBoolVariable("renderMeshBackFaces")) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
  }
  // 3.
  const SB::Shader* s = m_meshShader;
  s->Use();
  SetMat4(Location(s, "u_meshSetTransform"), ProjectTransform() * m_transform * m_baseMatrix);
  // 4.
  float cutOffset = ConfigManager::GetFloatVariable("surfaceCutOffset");
  const StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  if (shared && SharedStateReplayed())
    cutOffset = shared->GetRecordValue<float>(StateSync::RecordOffset::MeshCutDistance);
  // The offset is scaled with the project, so the cut keeps its proportion to the data: 0.5 under
  // a project scale of 4 becomes 2.
  SetFloat(Location(s, "u_cutOffset"), cutOffset * ProjectScale());
  // 5.
  if (const GLint l = Location(s, "u_planeDirections[0]"); l != -1)
    glUniform4fv(l, kMaxCutPlanes, glm::value_ptr(m_planeDirections[0]));
  if (const GLint l = Location(s, "u_planePoints[0]"); l != -1)
    glUniform4fv(l, kMaxCutPlanes, glm::value_ptr(m_planePoints[0]));
  SetInt(Location(s, "u_planeCount"), m_planeCount);
  SetVec3(Standard(s, SB::Shader::U_EYE_POSITION), eye);
  // 6. The camera's own view and projection: the matrix the highlight pass
  // recorded may belong to another eye or to the previous frame.
  const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  const ViewFrustum frustum(viewProjection);
  const bool luminance = ConfigManager::GetBoolVariable("meshTexLuminanceOn");
  const bool shiny = ConfigManager::GetBoolVariable("shinySurfaces");
  // 7. The switches that are the same for every mesh are set once; what
  // differs between meshes goes into one buffer filled once for the pass,
  // each draw picking its entry by its base instance. With a thousand
  // meshes, uniforms set per draw are what costs: the driver sends the
  // program's uniform state again for every draw that follows a change.
  SetFloat(Location(s, "u_texLuminanceOff"), luminance ? 0.0f : 1.0f);
  SetFloat(Location(s, "u_specularOff"), shiny ? 0.0f : 1.0f);
  m_draws.clear();
  m_drawnMeshes.clear();
  const glm::mat4 setWorldBase = m_worldMatrix * m_baseMatrix;
  const glm::mat4 setViewProjection = viewProjection * setWorldBase;
  for (SurfaceMesh* mesh : SnapshotMeshes()) {
    // An invisible mesh is not drawn, so its matrices are not needed.
    if (!mesh->IsVisible() || !Intersects(frustum, *mesh)) continue;
    const bool moved = mesh->GetTransform() != kIdentity;
    const glm::mat4 world = moved ? WorldMatrixUnder(m_worldMatrix, *mesh) : setWorldBase;
    const float colors = mesh->HasColors() ? 1.0f : 0.0f;
    const float textured = mesh->GetMaterialTexture() || mesh->GetFallbackTexture() ? 1.0f : 0.0f;
    // Entry i of m_draws belongs to entry i of m_drawnMeshes. That shared index is what
    // RenderInstance receives below, so both lists must grow together.
    m_draws.push_back(
        {moved ? viewProjection * world : setViewProjection, world,
         glm::vec4(mesh->GetColor(), mesh->GetOpacity()),
         glm::vec4(colors, textured, static_cast<float>(mesh->GetMaterialCount()), 0.0f)});
    m_drawnMeshes.push_back(mesh);
  }
  // The draws are queued in draw order; runs of meshes that share buffers,
  // layout and material go to the driver as one indirect multi-draw.
  SurfaceMesh::InstanceVertexArray& queue = m_instanceArray;
  queue.Clear();
  for (size_t i = 0; i < m_drawnMeshes.size(); ++i) {
    // Blending stays on for the rest of the pass, the translucent tail.
    if (m_draws[i].color.a != 1.0f) queue.blended = true;
    m_drawnMeshes[i]->RenderInstance(queue, static_cast<uint32_t>(i));
  }
  if (!queue.commands.empty() && m_drawBuffers[0].name != 0 && queue.name != 0) {
    DrawBuffer& buffer = m_drawBuffers[m_nextDrawBuffer];
    m_nextDrawBuffer = (m_nextDrawBuffer + 1) % kDrawBufferCount;
    if (buffer.fence) {
      // A timeout of 0 only asks whether the GPU is done with this buffer and does not wait. If it
      // is not, the name is given up and a new one made; GL keeps the old storage until the
      // pending draws have finished. Zero bytes then force an allocation below.
      const GLenum status = glClientWaitSync(buffer.fence, 0, 0);
      glDeleteSync(buffer.fence);
      buffer.fence = nullptr;
      if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) {
        glDeleteBuffers(1, &buffer.name);
        glGenBuffers(1, &buffer.name);
        buffer.bytes = 0;
      }
    }
    // The entries first (read as shader storage), then the commands (read
    // as the indirect buffer), in one buffer and one mapping.
    const size_t drawBytes = m_draws.size() * sizeof(MeshDraw);
    // Rounds up to a multiple of 16, which also meets the 4-byte alignment GL demands of indirect
    // commands: 100 bytes put the commands at 112, while 96 stay at 96.
    const size_t commandOffset = (drawBytes + 15) / 16 * 16;
    const size_t bytes =
        commandOffset + queue.commands.size() * sizeof(SurfaceMesh::InstanceVertexArray::Command);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.name);
    if (bytes > buffer.bytes) {
      // Room for more than this pass needs, so that a few more meshes in
      // view do not make it grow again.
      buffer.bytes = bytes + bytes / 4;
      glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(buffer.bytes), nullptr,
                   GL_STREAM_DRAW);
    }
    // Unsynchronized mapping means the driver does not guard data still being read. That is
    // allowed here because the fence has signalled, the storage is new, or the buffer's last turn
    // drew nothing.
    char* mapped = static_cast<char*>(
        glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                         GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    if (mapped) {
      std::memcpy(mapped, m_draws.data(), drawBytes);
      std::memcpy(mapped + commandOffset, queue.commands.data(), bytes - commandOffset);
    }
    const bool filled = glUnmapBuffer(GL_SHADER_STORAGE_BUFFER) == GL_TRUE && mapped;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (!filled) {
      // A lost mapping leaves the entries undefined: drawing with them
      // would put the meshes anywhere.
      Print(LOG_ERROR, "Mesh set: the buffer of %zu draws could not be filled; not drawn.",
            m_draws.size());
      // Makes the next turn of this buffer allocate storage again. The emptied queue leaves the
      // code below nothing to draw, while it still restores the bindings.
      buffer.bytes = 0;
      queue.Clear();
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kMeshDrawBinding, buffer.name);
    GLint vertexArray = 0, indirect = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_DRAW_INDIRECT_BUFFER_BINDING, &indirect);
    glBindVertexArray(queue.name);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, buffer.name);
    bool blending = false;
    for (size_t run = 0; run < queue.runs.size(); ++run) {
      // Switched on once, at the first blended run, and left on. Depth writes go off with it, so a
      // translucent surface does not hide one drawn after it, while opaque surfaces in front still
      // do.
      if (queue.runs[run].blended && !blending) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        blending = true;
      }
      queue.DrawRun(run, commandOffset);
    }
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, static_cast<GLuint>(indirect));
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    // The shared vertex array lets go of the last run's buffers, which
    // would otherwise outlive their meshes.
    glVertexArrayVertexBuffer(queue.name, 0, 0, 0, 16);
    glVertexArrayElementBuffer(queue.name, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kMeshDrawBinding, 0);
    // Placed after the last draw that reads the buffer, so its signal means the buffer may be
    // overwritten. Without draws there is nothing to wait for, and the fence stays null.
    if (!queue.runs.empty()) buffer.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  }
  // 8.
  glDisable(GL_BLEND);
  // Depth clears obey this mask as well, so leaving it off would make a later clear of the depth
  // buffer do nothing.
  glDepthMask(GL_TRUE);
}

void MeshSet::RenderHighlights(const SB::Camera& camera) {
  // 1.
  m_viewProjection = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  // The matrix is stored before this return, so it is recorded even when there is no highlight
  // shader.
  if (!m_highlightShader || !m_highlightShader->IsValid()) return;
  const ViewFrustum frustum(m_viewProjection);
  // 2.
  GLint depthFunction = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  // The highlight is drawn over whatever is there, and its depth is written as well.
  glDepthFunc(GL_ALWAYS);
  // 3.
  const SB::Shader* s = m_highlightShader;
  s->Use();
  SetFloat(Location(s, "u_instanced"), 0.0f);
  MeshManager* manager = ProjectMeshManager();
  // 4.
  for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshes()) {
    if (!mesh->IsSelected() || !Intersects(frustum, *mesh)) continue;
    SetMat4(Standard(s, SB::Shader::U_WVP), m_viewProjection * GetMeshWorldMatrix(*mesh));
    SetVec4(Location(s, "u_highlightColor"), glm::vec4(1.0f, 0.6f, 0.02f, 1.0f));
    SetFloat(Location(s, "u_mode"), 1.0f);
    mesh->Render(s);
    const float opacity = manager ? manager->GetMeshOpacity(mesh) : mesh->GetOpacity();
    if (opacity > 0.0f) {
      // Repeats the mesh with every fragment's depth forced to 1, the far end. As the test always
      // passes, this replaces the depth just written, and later surfaces can cover those pixels
      // under a less-than test. A mesh of zero opacity skips this and keeps the depth of the first
      // draw.
      glDepthRange(1.0, 1.0);
      SetFloat(Location(s, "u_mode"), 0.0f);
      mesh->Render(s);
      glDepthRange(0.0, 1.0);
    }
  }
  // 5.
  glDepthFunc(static_cast<GLenum>(depthFunction));
  glDisable(GL_BLEND);
  glEnable(GL_CULL_FACE);
}
