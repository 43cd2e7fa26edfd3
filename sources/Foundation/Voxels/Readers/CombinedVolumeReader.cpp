#include "Foundation/Voxels/Readers/CombinedVolumeReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

#include "Core/Core.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "platform/SystemInfo.h"

namespace {

bool IsFloatType(ProjectIO::DataType type) {
  return type == ProjectIO::FLOAT || type == ProjectIO::HALF_FLOAT;
}

int SampleWidth(ProjectIO::DataType type) {
  switch (type) {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16: return 2;
    case ProjectIO::UINT32: return 4;
    default: return 0;
  }
}

// The destination sample := the larger of itself and v, at width w.
inline void KeepLarger(uint8_t* at, int w, uint32_t v) {
  switch (w) {
    case 1:
      if (v > *at) *at = static_cast<uint8_t>(v);
      break;
    case 2: {
      uint16_t old;
      std::memcpy(&old, at, 2);
      if (v > old) {
        const uint16_t value = static_cast<uint16_t>(v);
        std::memcpy(at, &value, 2);
      }
      break;
    }
    case 4: {
      uint32_t old;
      std::memcpy(&old, at, 4);
      if (v > old) std::memcpy(at, &v, 4);
      break;
    }
    default: break;
  }
}

}  // namespace

CombinedVolumeReader::CombinedVolumeReader(Core* core) {
  if (!Bind(core)) return;
  SetUpGrid();
  LowerCacheBudgets();
}

bool CombinedVolumeReader::Bind(Core* core) {
  // 1.
  BaseProject* main = core ? core->GetProject() : nullptr;
  VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
  VoxelProject* mainVolume = BaseProject::ToVoxelProject(main);
  if (!mainVolume) {
    m_problem = "no main volume project is open";
    return false;
  }
  if (!attached) {
    m_problem = "no attached project is open beside the main one";
    return false;
  }
  // 2-4, 6, 8.
  VoxelProject* projects[2] = {mainVolume, attached};
  Source* sources[2] = {&m_main, &m_attached};
  for (int i = 0; i < 2; ++i) {
    Source& source = *sources[i];
    const char* which = i == 0 ? "main" : "attached";
    const auto* placement =
        dynamic_cast<const UserCoordinateFrameTransformation*>(projects[i]->GetTransformation());
    if (!placement) {
      m_problem = std::string("the ") + which + " project has no placement in the scene";
      return false;
    }
    source.project = ProjectIO::OpenProject(projects[i]->GetPathToProjectFile());
    if (source.project.GetStatus() != ProjectIO::PS_VALID) {
      m_problem = std::string("the ") + which + " project " +
                  projects[i]->GetPathToProjectFile().string() + " cannot be opened again";
      return false;
    }
    source.type = source.project.GetDataType();
    // Values are combined as unsigned integers; a float volume would come out
    // as zeros, so it is refused instead.
    if (IsFloatType(source.type)) {
      m_problem = std::string("the ") + which + " project " + source.project.GetProjectName() +
                  " holds floating-point data; only 8, 16 and 32-bit integer projects can be "
                  "combined";
      return false;
    }
    // A copy: later moves in the scene do not change the grid.
    source.placement = std::make_unique<UserCoordinateFrameTransformation>(*placement);
    source.driver = OctreeDriver::Create();
    source.driver->Init(source.project, source.placement.get(), nullptr, nullptr, core, false);
    // The image box, not the padded one: the padding holds no data, and a
    // grid over it would make a one-slice image a brick deep.
    const auto box = static_cast<const ITransformation&>(*source.placement).GetImageBox();
    source.boxMin = box.first;
    source.boxMax = box.second;
    source.voxelSize = source.project.GetVoxelSize();
    source.worldToObject = source.placement->GetCorrectedITransform();
    source.channels = static_cast<int>(source.project.GetChannelCount());
    source.frames = source.project.GetFrameCount();
  }
  return true;
}

void CombinedVolumeReader::SetUpGrid() {
  // 5.
  for (int i = 0; i < 16; ++i) {
    const Source& source = (i & 8) ? m_main : m_attached;
    const glm::vec3 corner((i & 1) ? source.boxMin.x : source.boxMax.x,
                           (i & 2) ? source.boxMin.y : source.boxMax.y,
                           (i & 4) ? source.boxMin.z : source.boxMax.z);
    const glm::vec3 world = source.placement->TransformPositionToWorldSpace(corner);
    m_worldMin = glm::min(m_worldMin, world);
    m_worldMax = glm::max(m_worldMax, world);
  }
  // 7.
  const float mainDiagonal = glm::length((m_main.boxMax - m_main.boxMin) / m_main.voxelSize);
  const float attachedDiagonal =
      glm::length((m_attached.boxMax - m_attached.boxMin) / m_attached.voxelSize);
  m_direction = glm::normalize(glm::abs(m_worldMax - m_worldMin));
  SetSampleMagnitude(std::max(mainDiagonal, attachedDiagonal));
}

void CombinedVolumeReader::LowerCacheBudgets() {
  // 9. Both caches together stay within a third of the memory available now.
  const uint64_t limit = GetMemoryStatus().availablePhysical / 6;
  for (Source* source : {&m_main, &m_attached}) {
    const auto& impl = source->project.GetImplementation();
    if (!impl) continue;
    source->savedMaxCacheSize = impl->GetMaxCacheSize();
    source->budgetLowered = true;
    // The ceiling keeps the cache's own resizing (at every request) below the limit too.
    impl->SetMaxCacheSize(std::min<uint64_t>(limit, source->savedMaxCacheSize));
    source->project.GetReserver().SetLimit(static_cast<size_t>(limit));
  }
}

CombinedVolumeReader::~CombinedVolumeReader() {
  const uint64_t limit = GetMemoryStatus().totalPhysical / 4;
  for (Source* source : {&m_main, &m_attached}) {
    if (!source->budgetLowered) continue;
    if (const auto& impl = source->project.GetImplementation())
      impl->SetMaxCacheSize(source->savedMaxCacheSize);
    source->project.GetReserver().SetLimit(static_cast<size_t>(limit));
  }
  // The drivers go before the placements they point to and the handles they share.
  m_main.driver.reset();
  m_attached.driver.reset();
}

std::string CombinedVolumeReader::GetProblem() const {
  if (!m_problem.empty()) return m_problem;
  const int channels = m_main.channels + m_attached.channels;
  if (!m_stitch && channels > 4) {
    return "side by side the two projects hold " + std::to_string(channels) +
           " channels; at most 4 can be stored (stitch mode merges them by index)";
  }
  return "";
}

void CombinedVolumeReader::SetSampleMagnitude(float magnitude) {
  m_magnitude = magnitude;
  m_step = (m_worldMax - m_worldMin) / (magnitude * m_direction);
}

glm::ivec3 CombinedVolumeReader::GetSize() const {
  if (!m_problem.empty()) return glm::ivec3(0);
  // Truncated; but a count that is whole up to single-precision rounding
  // keeps its last voxel: for a 20 x 36 x 1 box the product gives z
  // 0.99999994, and a quarter of whole boxes lose a voxel on some axis so.
  auto count = [](float v) {
    const float whole = std::round(v);
    return static_cast<int>(std::abs(v - whole) <= 1e-3f ? whole : v);
  };
  return glm::ivec3(count(m_magnitude * m_direction.x), count(m_magnitude * m_direction.y),
                    count(m_magnitude * m_direction.z));
}

int CombinedVolumeReader::GetFrameCount() const {
  return std::max(m_main.frames, m_attached.frames);
}

ProjectIO::DataType CombinedVolumeReader::GetDataType() const {
  return std::max(m_main.type, m_attached.type);
}

ProjectIO::Channels CombinedVolumeReader::GetChannelsCount() const {
  const int channels = m_stitch ? std::max(m_main.channels, m_attached.channels)
                                : m_main.channels + m_attached.channels;
  return static_cast<ProjectIO::Channels>(std::clamp(channels, 1, 4));
}

Raster CombinedVolumeReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size,
                                       int frame) {
  const std::string problem = GetProblem();
  if (!problem.empty()) {
    Print(LOG_ERROR, "The combined volume cannot be read: %s", problem.c_str());
    return Raster();
  }
  if (size.x <= 0 || size.y <= 0 || size.z <= 0 || frame < 0) return Raster();
  // 1.
  const ProjectIO::DataType b = GetDataType();
  const int channels = static_cast<int>(GetChannelsCount());
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(b, static_cast<ProjectIO::Channels>(channels));
  if (!Raster::IsValidDataType(type)) return Raster();
  Raster out = Raster::ConstructEmpty(type, size);
  const int w = SampleWidth(b);
  if (w == 0) return out;
  const uint64_t row = out.GetScanLineSizeAligned();
  uint8_t* data = out.GetData();

  // The leaf block each project gave last: neighbouring voxels mostly fall
  // into the same block, which then need not be asked of the cache again.
  struct Held {
    int node = -1;
    int frame = -1;
    Raster block;
  };
  Held held[2];
  const Source* sources[2] = {&m_main, &m_attached};
  const int firstChannel[2] = {0, m_main.channels};

  // 2.
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      uint8_t* line = data + (static_cast<uint64_t>(z) * size.y + y) * row;
      for (int x = 0; x < size.x; ++x) {
        // The voxel's centre: its corner would lie on the box's lower face
        // for the first voxel of each axis (outside, never read) and on a
        // boundary between source voxels for the others (either side,
        // depending on rounding).
        const glm::vec3 p =
            m_worldMin + m_step * (glm::vec3(offset + glm::ivec3(x, y, z)) + glm::vec3(0.5f));
        uint8_t* voxel = line + static_cast<uint64_t>(x) * channels * w;
        // 3.
        for (int s = 0; s < 2; ++s) {
          const Source& source = *sources[s];
          // A project with fewer frames holds its last one.
          const int f = std::min(frame, source.frames - 1);
          if (f < 0) continue;
          const glm::vec4 o = source.worldToObject * glm::vec4(p, 1.0f);
          // Strictly inside: a position on a face belongs to neither side.
          if (!(o.x > source.boxMin.x && o.x < source.boxMax.x && o.y > source.boxMin.y &&
                o.y < source.boxMax.y && o.z > source.boxMin.z && o.z < source.boxMax.z))
            continue;
          int node = 0;
          glm::ivec3 at(0);
          if (!source.driver->LocateLeaf(glm::vec3(o) / source.voxelSize, node, at)) continue;
          Held& h = held[s];
          if (h.node != node || h.frame != f) {
            h.block = source.driver->FetchLeaf(f, node);
            h.node = node;
            h.frame = f;
            // A block never stored is zeros; one whose data is lost (damaged,
            // or not read in time) fails the read, so that a conversion
            // fails rather than store zeros in its place.
            if (!h.block.Valid() && (source.project.IsBlockDamaged(f, node) ||
                                     source.project.DoesBlockExist(f, node))) {
              Print(LOG_ERROR,
                    "The combined volume cannot be read: block %d of frame %d of the %s project "
                    "%s %s",
                    node, f, s == 0 ? "main" : "attached", source.project.GetProjectName().c_str(),
                    source.project.IsBlockDamaged(f, node) ? "is damaged"
                                                           : "could not be read in time");
              return Raster();
            }
          }
          if (!h.block.Valid()) continue;
          for (int c = 0; c < source.channels; ++c) {
            const int t = m_stitch ? c : firstChannel[s] + c;
            KeepLarger(voxel + t * w, w, source.driver->SampleOf(h.block, at, c));
          }
        }
      }
    }
  }
  // 4.
  return out;
}

DataProvider GetCombinedDataProvider(Core* core, std::string& problem) {
  auto reader = std::make_shared<CombinedVolumeReader>(core);
  problem = reader->GetProblem();
  // Too many channels side by side may still be stitched: only a reader
  // that cannot be read at all is refused here.
  if (!reader->IsBound()) {
    Print(LOG_ERROR, "No combined volume: %s", problem.c_str());
    return DataProvider();
  }
  return DataProvider(reader);
}

DataProvider GetCombinedDataProvider(Core* core) {
  std::string problem;
  return GetCombinedDataProvider(core, problem);
}
