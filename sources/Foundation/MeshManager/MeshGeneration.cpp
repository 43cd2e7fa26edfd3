// Meshes made from the mask (or one intensity channel) of a volume project.
//
// A run cuts the normalised volume into one raster per octree node of the
// fixed level and sends each through three stages: preparation on a worker,
// the GPU fill from the resident bricks on the engine thread (in Update),
// and marching cubes on a worker into the shared store. The job that
// finishes the last raster merges the pieces into whole meshes, which reach
// the mesh set through the upload queue.
//
// The pending counter is the run's only state seen from outside: it is set,
// raised and released only under `m_mutex`, every path of every stage
// releases what it took (also a stage that throws), so a run always ends
// and the manager never refuses every later request.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/MarchingCubes/BrickPreparation.h"
#include "Foundation/Voxels/MarchingCubes/BrickTiling.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "TaskManager/TaskManager.h"
#include "palette/Palette.h"
#include "platform/SBGL.h"

namespace {

// Replaces what a file name must not hold (a separator, "..", a control
// character) with "_", so that a mask name can never place a mesh file
// outside the mesh folder. An empty name stays empty (the caller names it).
std::string SafeMeshName(std::string name) {
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at))
    name.replace(at, 2, "__");
  return name;
}

// The rasters are marched on the level grid shifted by one voxel, one voxel
// wider on both sides, so that the cells closing the level's first layer
// (global voxel -1) have identifiers like every other cell.
const glm::ivec3 kGridShift(1);

int BytesOfDataType(ProjectIO::DataType type) {
  switch (type) {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16: return 2;
    case ProjectIO::UINT32: return 4;
    case ProjectIO::HALF_FLOAT: return 2;
    case ProjectIO::FLOAT: return 4;
  }
  return 1;
}

}  // namespace

std::string MeshManager::MeshNameOfMask(const std::string& maskName, uint16_t id) {
  std::string name = SafeMeshName(maskName);
  return name.empty() ? std::to_string(id) : name;
}

// What every task of one run shares.
struct MeshManager::GenerationRun {
  std::shared_ptr<MeshSet> meshSet;
  ProjectIO::Project project;
  SB::Shader* shader = nullptr;
  std::map<uint16_t, std::string> labels;
  std::string baseName;
  int frame = 0;
  int treeK = 8;
};

struct MeshManager::RasterJob {
  std::shared_ptr<GenerationRun> run;
  int32_t node = 0;
  MarchingCubes::Box box;
  MarchingCubes::Box clippedRoi;
  MarchingCubes::RoiFaceFlags faces;
  // Filled by stage 1.
  Raster::DataType rasterType = Raster::R8;
  glm::ivec3 rasterSize{0};
  std::array<int32_t, 7> neighbours{};
  MarchingCubes::CellBox cells;
  MarchingCubes::RasterRange range;
  glm::ivec3 origin{0};
  glm::ivec3 levelSize{0};
  int channel = 0;
  // Filled by stage 2.
  Raster raster;
  int byteOffset = 0;
};

bool MeshManager::MaskMode() const {
  return (ConfigManager::GetBoolVariable("positiveMask") && !m_connectedComponents) ||
         m_segmentation;
}

bool MeshManager::LabelledMode() const {
  return (ConfigManager::GetBoolVariable("positiveMask") || m_segmentation) &&
         !m_connectedComponents;
}

void MeshManager::ResetMeshAccumulator(bool multiLabel) { m_accumulator->Reset(multiLabel); }

void MeshManager::InstallMeshingSink(VoxelProject& project) {
  m_owner = &project;
  project.SetMeshingSink(
      [this](const VoxelProject::MeshingRequest& request) { TakeMeshingRequest(&request); },
      [this] { return HasPendingMeshTasks(); });
}

void MeshManager::TakeMeshingRequest(const void* what) {
  if (!m_owner) return;
  const auto& request = *static_cast<const VoxelProject::MeshingRequest*>(what);
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Mask.cs");
  if (!shader || !shader->IsValid()) {
    Print(LOG_ERROR, "Meshes: the mask program is not usable; nothing is meshed.");
    return;
  }
  // The fill tests intensity against the lower threshold the user sees.
  shader->Use();
  const int threshold = shader->GetUniform("u_threshold").location;
  if (threshold != -1) glUniform1f(threshold, request.parameters.nativeThreshold.x);
  std::map<uint16_t, std::string> labels;
  for (uint16_t id : request.ids) {
    if (id == 0) continue;
    const auto named = request.names.find(id);
    labels[id] = named == request.names.end() ? std::to_string(id) : named->second;
  }
  SetRoi(request.roi.first, request.roi.second);
  CreateMeshes(m_owner->GetMeshSetPtr(), m_owner->GetProjectFile(), shader, std::move(labels),
               request.frame);
}

void MeshManager::CreateMeshes(const std::shared_ptr<MeshSet>& meshSet,
                               const ProjectIO::Project& project, SB::Shader* fillShader,
                               std::map<uint16_t, std::string> labels, int32_t frame) {
  // 1.
  if (labels.empty() && ConfigManager::GetBoolVariable("positiveMask")) return;
  OctreeDriver* octree = m_owner ? m_owner->GetOctree() : nullptr;
  if (!meshSet || !fillShader || !octree) {
    Print(LOG_ERROR, "Meshes: a mesh request came without %s; nothing is meshed.",
          !meshSet      ? "a mesh set"
          : !fillShader ? "a fill program"
                        : "an opened volume");
    return;
  }
  const int k = project.GetTreeK();
  if (k != 4 && k != 8) {
    Print(LOG_ERROR, "Meshes: the project's tree has %d children per node; nothing is meshed.", k);
    return;
  }
  const int level = std::max(octree->GetFixedLevel(), 0);
  int64_t count = 1;
  for (int i = 0; i < level; ++i) count *= k;
  if (count > (int64_t{1} << 24)) {
    Print(LOG_ERROR, "Meshes: level %d has too many rasters to mesh; nothing is meshed.", level);
    return;
  }
  // 4. and 7. The test and the new count in one critical section: a second
  // request (or a save) cannot slip in between, and the count it finds is
  // never overwritten.
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pendingMeshTasks != 0) {
      Print(LOG_INFO, "Waiting on previous tasks.");
      return;
    }
    m_pendingMeshTasks = static_cast<int32_t>(count) + 1;
  }
  // 2.-3.
  m_connectedComponents = ConfigManager::GetBoolVariable("mcConnectedComponents");
  m_simplify = ConfigManager::GetBoolVariable("mcSimpl");
  m_rasterLevel = level;
  m_rasterSize = static_cast<float>(std::pow(0.5, static_cast<double>(level)));
  const int32_t first = static_cast<int32_t>((count - 1) / (k - 1));
  // 5.
  auto run = std::make_shared<GenerationRun>();
  run->meshSet = meshSet;
  run->project = project;
  run->shader = fillShader;
  run->frame = frame;
  run->treeK = k;
  const std::string stamp = SB::FileSystem::GenDateTimeSecStr();
  run->baseName = SafeMeshName(project.GetProjectName()) + "_" + stamp;
  for (auto& [id, name] : labels) {
    name = MeshNameOfMask(name, id);
    if (meshSet->HasPendingMeshBox(name + ".obj")) name += "_" + stamp;
  }
  run->labels = std::move(labels);
  // 6.
  std::deque<MarchingCubes::Box> boxes{MarchingCubes::Box{glm::vec3(0.0f), glm::vec3(1.0f)}};
  for (int l = 0; l < level; ++l) {
    const size_t n = boxes.size();
    for (size_t i = 0; i < n; ++i) {
      const MarchingCubes::Box parent = boxes.front();
      boxes.pop_front();
      for (int c = 0; c < k; ++c)
        boxes.push_back(k == 8 ? MarchingCubes::SplitBoxOctant(parent, c)
                               : MarchingCubes::SplitBoxQuadrant(parent, c));
    }
  }
  // 8.-9.
  meshSet->SetTransform(glm::mat4(1.0f));
  ResetMeshAccumulator(LabelledMode());
  // 10.
  const MarchingCubes::Box roi{m_roiMin, m_roiMax};
  int32_t node = first;
  for (const MarchingCubes::Box& box : boxes) {
    const int32_t id = node++;
    if (!MarchingCubes::BoxesOverlap(box, roi)) {
      ReleaseRasterCount(run);
      continue;
    }
    auto job = std::make_shared<RasterJob>();
    job->run = run;
    job->node = id;
    job->box = box;
    job->clippedRoi = MarchingCubes::MapRoiToLeaf(roi, box, m_rasterSize, job->faces);
    GetTaskManager()->AddTask(new TaskManager::Task(
        [this, job](std::function<void()>& onDone) { PrepareRaster(job, onDone); },
        "mesh raster " + std::to_string(id)));
    Print(LOG_INFO, "Raster %d has been pushed to queue.", id);
  }
}

void MeshManager::PrepareRaster(const std::shared_ptr<RasterJob>& job,
                                std::function<void()>& onDone) {
  try {
    RasterJob& j = *job;
    const GenerationRun& run = *j.run;
    // 1.
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
        run.project.GetDataType(), run.project.GetChannelCount());
    const glm::ivec3 block = run.project.GetBlockSize();
    const float s = m_rasterSize;
    const float sz = run.treeK == 8 ? s : 1.0f;
    // 2.
    Print(LOG_INFO, "Processing Raster %d ...", j.node);
    // 3.
    j.origin = glm::ivec3(static_cast<int>(block.x * j.box.min.x / s),
                          static_cast<int>(block.y * j.box.min.y / s),
                          static_cast<int>(block.z * j.box.min.z / sz));
    j.levelSize = glm::ivec3(static_cast<int>(block.x / s), static_cast<int>(block.y / s),
                             static_cast<int>(block.z / sz));
    // 4.
    glm::ivec3 lo, hi;
    for (int a = 0; a < 3; ++a) {
      lo[a] = static_cast<int>(std::ceil(block[a] * j.clippedRoi.min[a]));
      hi[a] = static_cast<int>(block[a] * j.clippedRoi.max[a]);
    }
    // Faces the region cuts inside the raster close the surface there: the
    // fill leaves the voxels beyond them outside, and the cells that reach
    // one voxel past the face are marched too, so that they close it.
    for (int a = 0; a < 3; ++a) {
      j.range.min[a] = j.faces.low[a] ? lo[a] : -1;
      // A region ending on the raster's far face ends before the first
      // layer of the next raster, which is not meshed: the surface closes
      // inside this one.
      j.range.max[a] = j.faces.high[a] ? std::min(hi[a], block[a] - 1) : -1;
      j.cells.min[a] = j.faces.low[a] ? std::max(lo[a] - 1, 0) : lo[a];
      j.cells.max[a] = j.faces.high[a] ? std::min(hi[a] + 1, block[a]) : hi[a];
      // Nothing is marched below the raster's first layer where it is the
      // level's first layer, or where a closed region starts on this face
      // (the raster below lies outside the region): the cells there read
      // background below the face, so the surface closes on it.
      j.cells.closeBelow[a] =
          j.cells.min[a] == 0 && (j.origin[a] == 0 || (j.faces.low[a] && lo[a] == 0));
    }
    // 5.
    const bool reach[3] = {hi.x == block.x, hi.y == block.y, hi.z == block.z};
    j.neighbours.fill(-1);
    for (int d = 0; d < MarchingCubes::ND_COUNT; ++d) {
      const int axes = MarchingCubes::DirectionAxes(d);
      bool set = true;
      for (int a = 0; a < 3; ++a)
        if ((axes >> a) & 1) set = set && reach[a];
      if (set)
        j.neighbours[static_cast<size_t>(d)] =
            MarchingCubes::FindNeighbourNode(j.node, d, run.treeK);
    }
    // 7.
    j.rasterType = type;
    j.channel = m_meshChannel;
    if (!run.labels.empty() && LabelledMode() && type != Raster::R16 && type != Raster::RHF) {
      j.rasterType = Raster::R16;
      j.channel = 0;
    }
    if (LabelledMode() && !run.labels.empty()) j.channel = 0;
    // 8.
    j.rasterSize = block + glm::ivec3(1);
    onDone = [this, job] { FillRaster(job); };
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Meshes: raster %d could not be prepared (%s); its part is missing.",
          job->node, e.what());
    ReleaseRasterCount(job->run);
  }
}

void MeshManager::FillRaster(const std::shared_ptr<RasterJob>& job) {
  RasterJob& j = *job;
  OctreeDriver* octree = m_owner ? m_owner->GetOctree() : nullptr;
  bool filled = false;
  if (octree && !IsCancelled()) {
    // 1.
    j.raster = Raster::ConstructEmpty(j.rasterType, j.rasterSize);
    // 2.
    MarchingCubes::BrickTexturePairs pairs{};
    auto namesOf = [&](int32_t node) {
      MarchingCubes::BrickTextures t;
      if (OctreeDriver::NodeRecord* record = octree->GetNodeByID(node))
        t.voxels = record->texture.GetName();
      t.mask = octree->GetMaskOctreeVoxelGrid(node).GetName();
      return t;
    };
    pairs[0] = namesOf(j.node);
    for (size_t d = 0; d < j.neighbours.size(); ++d)
      if (j.neighbours[d] > 0) pairs[d + 1] = namesOf(j.neighbours[d]);
    // 4.
    const bool mask = MaskMode();
    const int bytesPerChannel = mask ? 2 : BytesOfDataType(j.run->project.GetDataType());
    // 5.
    filled = j.raster.Valid() &&
             MarchingCubes::PrepareBrickOnGpu(j.raster, *j.run->shader, pairs, j.range, j.channel,
                                              bytesPerChannel, mask, m_segmentation);
    j.byteOffset = bytesPerChannel * j.channel;
  }
  if (!filled) {
    if (!IsCancelled())
      Print(LOG_ERROR, "Meshes: raster %d could not be filled; its part of the surface is missing.",
            j.node);
    ReleaseRasterCount(j.run);
    return;
  }
  // 6.
  GetTaskManager()->AddTask(
      new TaskManager::Task([this, job](std::function<void()>&) { ExtractRaster(job); },
                            "mesh surface " + std::to_string(j.node)));
}

namespace {

// The box cut along z into up to four slabs of at least 32 cell layers; the
// first keeps the box's closing below z.
std::vector<MarchingCubes::CellBox> SplitIntoSlabs(const MarchingCubes::CellBox& box) {
  const int depth = box.max.z - box.min.z;
  const int count = std::clamp(depth / 32, 1, 4);
  if (count == 1 || box.max.x <= box.min.x || box.max.y <= box.min.y) return {box};
  std::vector<MarchingCubes::CellBox> slabs(static_cast<size_t>(count), box);
  for (int s = 0; s < count; ++s) {
    slabs[s].min.z = box.min.z + depth * s / count;
    slabs[s].max.z = box.min.z + depth * (s + 1) / count;
    if (s > 0) slabs[s].closeBelow.z = false;
  }
  return slabs;
}

}  // namespace

void MeshManager::ExtractRaster(const std::shared_ptr<RasterJob>& job) {
  try {
    RasterJob& j = *job;
    // 1. In slabs of cell layers at once: the last raster of a run, whose
    // marching no fill overlaps, then takes the time of one slab. Each slab
    // adds pieces of its own, which the merge welds by edge identity as it
    // welds neighbouring rasters.
    const std::vector<MarchingCubes::CellBox> slabs = SplitIntoSlabs(j.cells);
    std::vector<uint16_t> ids;
    for (const auto& entry : j.run->labels) ids.push_back(entry.first);
    const bool labelled = LabelledMode() && !j.run->labels.empty();
    std::mutex failureMutex;
    std::exception_ptr failure;
    MarchingCubes::Internal::ParallelFor(slabs.size(), [&](size_t s) {
      try {
        if (labelled) {
          MarchingCubes::ExtractLabelSurfaces(j.raster, slabs[s], ids, j.origin + kGridShift,
                                              j.levelSize + 2 * kGridShift, *m_accumulator);
        } else {
          MarchingCubes::ExtractSurface(j.raster, slabs[s], j.origin + kGridShift,
                                        j.levelSize + 2 * kGridShift, *m_accumulator,
                                        j.byteOffset);
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    j.raster = Raster();
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Meshes: raster %d could not be meshed (%s); its part is missing.", job->node,
          e.what());
  }
  // 2.
  ReleaseRasterCount(job->run);
}

void MeshManager::ReleaseRasterCount(const std::shared_ptr<GenerationRun>& run) {
  bool merge = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_pendingMeshTasks;
    merge = m_pendingMeshTasks == 1;
  }
  if (!merge) return;
  try {
    Merge(run);
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Meshes: the merge failed (%s); no mesh was made.", e.what());
    AddPendingMeshTasks(-1);
  }
}

void MeshManager::Merge(const std::shared_ptr<GenerationRun>& run) {
  const PartialSurfaceStore& store = *m_accumulator;
  // 1.
  bool any = false;
  for (size_t slot = 0; slot < store.SlotCount() && !any; ++slot) any = store.Count(slot) > 0;
  if (!any) {
    AddPendingMeshTasks(-1);
    Print(LOG_INFO, "No mesh was found.");
    return;
  }
  // 2.
  Print(LOG_INFO, "merging per raster results");
  // 3.
  const float f = static_cast<float>(
      std::pow(2.0, static_cast<double>(run->project.GetPyramidHeight() - m_rasterLevel)));
  const glm::vec3 voxel = run->project.GetVoxelSize();
  // The pieces were numbered on the grid shifted by one voxel (see
  // kGridShift): shifted back before the scale.
  const glm::mat4 scale = glm::translate(
      glm::scale(glm::mat4(1.0f),
                 glm::vec3(f * voxel.x, f * voxel.y, (run->treeK == 4 ? 1.0f : f) * voxel.z)),
      -glm::vec3(kGridShift));
  const PartialSurfaceStore* pieces = &store;
  const bool simplify = m_simplify;
  auto build = [pieces, simplify](uint16_t label, bool components) {
    return simplify ? MarchingCubes::MergeAndSimplifyPartialSurfaces(*pieces, label, components)
                    : MarchingCubes::MergePartialSurfaces(*pieces, label, components);
  };
  const uint32_t passes = static_cast<uint32_t>(std::max(m_smoothingIterations, 0));
  // 4.
  if (m_connectedComponents) {
    std::shared_ptr<MarchingCubesResult> whole = build(1, true);
    // Welded: the pieces are freed when this step ends, on this thread.
    const PartialSurfaceStore::Slot welded = m_accumulator->TakeSlot(1);
    MarchingCubes::SmoothSurface(*whole, passes);
    whole->ComputeNormals();
    whole->Transform(scale, false);
    const std::vector<std::shared_ptr<MarchingCubesResult>> parts =
        MarchingCubes::SplitComponents(*whole);
    AddPendingMeshTasks(static_cast<int32_t>(parts.size()) - 1);
    if (parts.empty()) Print(LOG_INFO, "No mesh was found.");
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string name = run->baseName + "_" + std::to_string(i) + ".obj";
      std::shared_ptr<MarchingCubesResult> part = parts[i];
      GetTaskManager()->AddTask(new TaskManager::Task(
          [this, run, part, name, i](std::function<void()>&) {
            try {
              QueueMeshUploadIndexed(run->meshSet, name,
                                     CreateSurfaceMesh(std::move(*part), name),
                                     static_cast<int32_t>(i));
            } catch (const std::exception& e) {
              Print(LOG_ERROR, "Meshes: the mesh \"%s\" could not be made (%s).",
                    ProjectIO::PrintableKey(name).c_str(), e.what());
              AddPendingMeshTasks(-1);
            }
          },
          "mesh " + name));
    }
    return;
  }
  // 5.
  const bool labelled = LabelledMode() && !run->labels.empty();
  std::vector<std::pair<uint16_t, std::string>> outputs;
  if (labelled) {
    for (const auto& [id, name] : run->labels) outputs.emplace_back(id, name + ".obj");
  } else {
    outputs.emplace_back(1, run->baseName + ".obj");
  }
  AddPendingMeshTasks(static_cast<int32_t>(outputs.size()) - 1);
  // Each label is welded, finished and made a surface mesh by a job of its
  // own: the labels share nothing but the store, which they only read, and
  // each holds its count until its mesh is in the set.
  for (const auto& [label, name] : outputs) {
    const uint16_t slot = labelled ? label : 1;
    const std::string meshName = name;
    GetTaskManager()->AddTask(new TaskManager::Task(
        [this, run, slot, meshName, scale, passes, build](std::function<void()>&) {
          try {
            if (IsCancelled()) {
              AddPendingMeshTasks(-1);
              return;
            }
            std::shared_ptr<MarchingCubesResult> mesh = build(slot, false);
            // Welded: its pieces (hundreds of megabytes on a big mask) are
            // freed when this job ends, after its mesh is handed on, instead
            // of by the next run's start on the engine thread.
            const PartialSurfaceStore::Slot welded = m_accumulator->TakeSlot(slot);
            MarchingCubes::SmoothSurface(*mesh, passes);
            if (mesh->m_vertexCount == 0 || mesh->m_triangleCount == 0) {
              AddPendingMeshTasks(-1);
              return;
            }
            mesh->ComputeNormals();
            mesh->Transform(scale, true);
            // 6.
            const uint32_t packed = m_owner ? m_owner->GetMaskColorByID(slot) : 0u;
            const glm::vec3 colour = packed != 0
                                         ? glm::vec3(static_cast<float>(packed & 0xff),
                                                     static_cast<float>((packed >> 8) & 0xff),
                                                     static_cast<float>((packed >> 16) & 0xff))
                                         : GetVec3Color(slot);
            QueueMeshUpload(run->meshSet, meshName, CreateSurfaceMesh(std::move(*mesh), meshName),
                            colour);
          } catch (const std::exception& e) {
            Print(LOG_ERROR, "Meshes: the mesh \"%s\" could not be made (%s).",
                  ProjectIO::PrintableKey(meshName).c_str(), e.what());
            AddPendingMeshTasks(-1);
          }
        },
        "mesh " + meshName));
  }
}

// ---- Keeping new meshes ----

void MeshManager::SaveNewMeshes(const std::shared_ptr<MeshSet>& meshSet) {
  // 1.
  if (!meshSet) return;
  if (m_isSigned) {
    Print(LOG_INFO, "Meshes: the project is signed; new meshes are not saved.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pendingMeshTasks != 0) {
      Print(LOG_INFO, "Waiting on previous tasks.");
      return;
    }
    m_pendingMeshTasks = 1;
  }
  const uint64_t n = meshSet->GetTemporaryMeshCount();
  std::vector<std::shared_ptr<SurfaceMesh>> meshes = meshSet->GetMeshes();
  GetTaskManager()->AddTask(new TaskManager::Task(
      [this, meshSet, n, meshes = std::move(meshes)](std::function<void()>&) {
        // 2.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(meshes.size(), n));
        AddPendingMeshTasks(static_cast<int32_t>(count));
        for (size_t i = meshes.size() - count; i < meshes.size(); ++i) {
          const std::shared_ptr<SurfaceMesh> mesh = meshes[i];
          if (!mesh->IsTemporary() || !mesh->GetVertices()) {
            AddPendingMeshTasks(-1);
            continue;
          }
          mesh->SetTemporary(false);
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_newMeshColours.find(mesh->GetName());
            m_meshColours[mesh->GetName()] =
                found == m_newMeshColours.end() ? glm::vec3(0.0f) : found->second;
          }
          GetTaskManager()->AddTask(new TaskManager::Task(
              [this, meshSet, mesh](std::function<void()>& onDone) {
                SaveOneMesh(meshSet, mesh, onDone);
              },
              "save mesh " + ProjectIO::PrintableKey(mesh->GetName())));
        }
        AddPendingMeshTasks(-1);
      },
      "save new meshes"));
}

void MeshManager::SaveOneMesh(const std::shared_ptr<MeshSet>& meshSet,
                              const std::shared_ptr<SurfaceMesh>& mesh,
                              std::function<void()>& onDone) {
  // 3.
  glm::vec3 colour;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    colour = m_meshColours[mesh->GetName()];
  }
  std::string why;
  const bool saved =
      !IsCancelled() && mesh->Save(m_db, m_meshFolder, colour, glm::mat4(1.0f), &why);
  if (saved) {
    mesh->ReleaseCpuGeometry();
  } else {
    // Still new: the user may keep it again once the cause is mended.
    mesh->SetTemporary(true);
    if (!IsCancelled())
      Print(LOG_ERROR, "Meshes: the new mesh \"%s\" could not be saved (%s); it stays unsaved.",
            ProjectIO::PrintableKey(mesh->GetName()).c_str(), why.c_str());
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    last = m_pendingMeshTasks == 1;
    if (saved) m_newMeshColours.erase(mesh->GetName());
    --m_pendingMeshTasks;
  }
  // The set's count of new meshes changes on the engine thread, which
  // draws from it.
  std::weak_ptr<MeshSet> weakSet = meshSet;
  onDone = [weakSet, saved, last] {
    const std::shared_ptr<MeshSet> set = weakSet.lock();
    if (set && saved) set->CommitTemporaryMesh();
    if (last) Print(LOG_INFO, "New meshes have been saved.");
  };
}
