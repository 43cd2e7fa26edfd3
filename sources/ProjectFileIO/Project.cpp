#include "ProjectFileIO/Project.h"

#include "SBFramework/SBAssert.h"

namespace ProjectIO {

bool Project::Close() {
  std::shared_ptr<ProjectImplInterface> impl = std::move(m_impl);
  m_impl.reset();
  // Only this handle left: close here, where the result can be told.
  if (!impl || impl.use_count() > 1) return true;
  return impl->CloseProject();
}

namespace {

constexpr const char* kVoxelSizeKey = "voxelSize";
constexpr const char* kVoxelUnitKey = "voxelUnit";
constexpr const char* kCreationTimeKey = "creationTime";

// Block calls on an empty handle: the same report as an unreadable project.
Raster RefuseBlock() {
  const int status = PS_INVALID;
  VLASSERT(status == PS_VALID || status == PS_CONVERTING,
           "Project is not in correct state for getting block");
  return Raster();
}

// A typed read that must not throw into the caller: a damaged value was
// logged by the accessor and gives the default.
template <typename T>
T ReadOrDefault(const DBAccessor& accessor, const char* key, const T& defaultValue) {
  if (!accessor.IsOpen()) return defaultValue;
  try {
    return accessor.Get(key, defaultValue);
  } catch (const std::exception&) {
    return defaultValue;
  }
}

}  // namespace

glm::ivec3 Project::GetBlockSize() const { return m_impl ? m_impl->GetBlockSize() : glm::ivec3(0); }
int Project::GetTreeK() const { return m_impl ? m_impl->GetTreeK() : 8; }
int Project::GetPyramidHeight() const { return m_impl ? m_impl->GetPyramidHeight() : 0; }
int Project::GetFrameCount() const { return m_impl ? m_impl->GetFrameCount() : 0; }
DataType Project::GetDataType() const { return m_impl ? m_impl->GetDataType() : UINT8; }
Channels Project::GetChannelCount() const {
  return m_impl ? m_impl->GetChannelCount() : SingleChannel;
}

glm::ivec3 Project::GetProjectDimensionsInUnitVoxels() const {
  if (!m_impl) return glm::ivec3(0);
  ProjectGeometry geometry;
  geometry.treeK = m_impl->GetTreeK();
  geometry.height = m_impl->GetPyramidHeight();
  geometry.blockSize = m_impl->GetBlockSize();
  return PaddedExtent(geometry);
}

glm::vec3 Project::GetProjectDimensions() const {
  return m_impl ? m_impl->GetProjectDimensions(m_impl->GetVoxelSize()) : glm::vec3(0.0f);
}

glm::ivec3 Project::GetUnpaddedImageDimensions() const {
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return glm::ivec3(0);
  try {
    return m_impl->GetUnpaddedImageDimensions();
  } catch (const std::exception&) {
    return glm::ivec3(0);
  }
}

glm::vec3 Project::GetVoxelSize() const {
  return m_impl ? m_impl->GetVoxelSize() : glm::vec3(1.0f);
}

bool Project::SetVoxelSize(const glm::vec3& size) const {
  if (!m_impl) return false;
  DBAccessor accessor = m_impl->GetDBAccessor();
  return accessor.Put(kVoxelSizeKey, size);
}

std::string Project::GetVoxelUnit() const {
  if (!m_impl) return "??";
  const DBAccessor accessor = m_impl->GetDBAccessor();
  std::string stored;
  if (!accessor.IsOpen() || !accessor.GetValue(kVoxelUnitKey, stored)) return "??";
  const std::string unit = ReadOrDefault(accessor, kVoxelUnitKey, std::string());
  if (unit == "\xB5m") return "\xCE\xBCm";
  return unit;
}

std::string Project::GetProjectName() const { return m_impl ? m_impl->GetProjectName() : ""; }
boost::filesystem::path Project::GetPathToVlgFile() const {
  return m_impl ? m_impl->GetPathToVlgFile() : boost::filesystem::path();
}
boost::filesystem::path Project::GetPathToVlkFile() const {
  return m_impl ? m_impl->GetPathToVlkFile() : boost::filesystem::path();
}
boost::filesystem::path Project::GetPathToMeshes() const {
  return m_impl ? m_impl->GetPathToMeshes() : boost::filesystem::path();
}
std::string Project::GetCurrentExperiment() const {
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return "default";
  return m_impl->GetCurrentExperiment();
}
std::string Project::GetProjectCreationTime() const {
  return m_impl ? ReadOrDefault(m_impl->GetDBAccessor(), kCreationTimeKey, std::string()) : "";
}
std::string Project::GetProjectHash() const { return m_impl ? m_impl->GetProjectHash() : ""; }
bool Project::IsSigned() const { return m_impl && m_impl->IsSigned(); }
ProjectStatus Project::GetStatus() const { return m_impl ? m_impl->GetStatus() : PS_INVALID; }

Raster Project::GetBlock(int frame, int path, bool request) const {
  return m_impl ? m_impl->GetBlock(frame, path, request) : RefuseBlock();
}
Raster Project::GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) const {
  return m_impl ? m_impl->GetBlock(frame, path, request, std::move(keepGoing)) : RefuseBlock();
}
Raster Project::GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                                 std::function<bool()> keepGoing) const {
  return m_impl ? m_impl->GetBlockWithMask(frame, path, maskOffset, request, std::move(keepGoing))
                : RefuseBlock();
}
Raster Project::GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                                    bool addToCache) const {
  return m_impl ? m_impl->GetBlockSynchronous(frame, path, std::move(reservation), addToCache)
                : RefuseBlock();
}
Raster Project::GetMaskBlockRaster(int frame, int path) const {
  return m_impl ? m_impl->GetMaskBlockRaster(frame, path) : Raster();
}
Raster Project::GetMaskBlockSynchronous(int path, uint64_t maskOffset,
                                        MemoryReservation reservation, bool addToCache) const {
  return m_impl
             ? m_impl->GetMaskBlockSynchronous(path, maskOffset, std::move(reservation), addToCache)
             : Raster();
}
bool Project::DoesBlockExist(int frame, int path) const {
  return m_impl && m_impl->DoesBlockExist(frame, path);
}
void Project::DeleteMaskBlocks(const std::vector<int>& paths, int frame) const {
  if (m_impl) m_impl->DeleteMaskBlocks(paths, frame);
}
void Project::DeleteAllMaskBlocks() const {
  if (m_impl) m_impl->DeleteAllMaskBlocks();
}

uint64_t Project::GetCacheSize() const { return m_impl ? m_impl->GetCacheSize() : 0; }
uint64_t Project::GetMaxCacheSize() const { return m_impl ? m_impl->GetMaxCacheSize() : 0; }
void Project::SetCacheSize(uint64_t bytes) const {
  if (m_impl) m_impl->SetCacheSize(bytes);
}
MemoryReserver Project::GetReserver() const {
  return m_impl ? m_impl->GetReserver() : MemoryReserver();
}

bool Project::Init(const ProjectGeometry& geometry, int frames, DataType type,
                   Channels channels) const {
  return m_impl && m_impl->Init(geometry, frames, type, channels);
}
bool Project::AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) const {
  return m_impl && m_impl->AddBlock(frame, path, std::move(raster), std::move(reservation));
}
bool Project::FinalizeConversion() const { return m_impl && m_impl->FinalizeConversion(); }
void Project::DiscardLiveFrame() const {
  if (m_impl) m_impl->DiscardLiveFrame();
}

DBAccessor Project::GetDBAccessor() const {
  return m_impl ? m_impl->GetDBAccessor() : DBAccessor();
}
std::string Project::GetBlockHash() const {
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return "";
  try {
    return m_impl->GetBlockHash();
  } catch (const std::exception&) {
    return "";
  }
}
uint16_t Project::GetMedianFilterSize() const {
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return 23;
  try {
    return m_impl->GetMedianFilterSize();
  } catch (const std::exception&) {
    return 23;
  }
}

}  // namespace ProjectIO
