#include "ProjectFileIO/ProjectImplImaris.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/Readers/HDF5Reader.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/internal/ProjectRegistry.h"
#include "SBFramework/SBAssert.h"

namespace fs = boost::filesystem;

namespace ProjectIO {

namespace {

constexpr const char* kImarisVoxelSizeKey = "voxelSize";
constexpr const char* kImarisVoxelUnitKey = "voxelUnit";
constexpr const char* kImarisIncludedChannelsKey = "includedChannels";

}  // namespace

ProjectImplImaris::Geometry ProjectImplImaris::ComputeGeometry(const glm::ivec3& size, int levels,
                                                               uint64_t b) {
  Geometry g;
  if (levels < 1 || size.x < 1 || size.y < 1 || size.z < 1 || b < 1) return g;
  glm::ivec3 c = size;
  for (int i = 1; i < levels; ++i) c /= 2;
  c = glm::max(c, glm::ivec3(1));
  glm::ivec3 block = c;
  int K = 8;
  const uint64_t slab = static_cast<uint64_t>(c.x) * static_cast<uint64_t>(c.y);
  const uint64_t depth = static_cast<uint64_t>(size.z);
  if (slab * depth * b < (uint64_t{1} << 28) && slab > depth * depth) {
    K = 4;
    block.z = size.z;
  }
  int n = levels;
  while (n > 1 && static_cast<uint64_t>(block.x) * static_cast<uint64_t>(block.y) *
                          static_cast<uint64_t>(block.z) * static_cast<uint64_t>(K) * b <
                      (uint64_t{1} << 26)) {
    block.x *= 2;
    block.y *= 2;
    if (K == 8) block.z *= 2;
    --n;
  }
  for (int a = 0; a < 3; ++a) block[a] = (block[a] + 3) / 4 * 4;
  // The coarsest size was rounded down, so doubling it may stop short of the
  // image (70 over three levels: 17, 34, 68): the root block is widened until
  // the padded extent holds every voxel, or the far planes would read as
  // zeros. Blocks that already cover keep their size, and with it the layout
  // of existing mask files.
  const int h = n - 1;
  for (int a = 0; a < 3; ++a) {
    const int halvings = (K == 4 && a == 2) ? 0 : h;
    const int64_t needed = (int64_t{size[a]} + (int64_t{1} << halvings) - 1) >> halvings;
    if (block[a] < needed) block[a] = static_cast<int>((needed + 3) / 4 * 4);
  }
  g.treeK = K;
  g.block = block;
  g.height = h;
  return g;
}

ProjectImplImaris::ProjectImplImaris() : ProjectImplForeign("Imaris") {}

ProjectImplImaris::~ProjectImplImaris() {
  CloseProject();
  ShutDownCache();
}

bool ProjectImplImaris::Open(const fs::path& folder, const std::string& name) {
  boost::system::error_code error;
  const fs::path absolute = fs::absolute(folder);
  m_name = name;
  SetPaths(absolute, name);
  m_imsPath = m_projectFolder / (name + ".ims");
  auto reader = std::make_shared<HDF5Reader>();
  reader->OpenFile(m_imsPath.string());
  if (reader->GetSize() == glm::ivec3(0)) {
    // The reader named what is wrong with the file.
    Print(LOG_ERROR, "The Imaris file %s cannot be opened as a project.", m_imsPath.string().c_str());
    return false;
  }
  m_reader = std::move(reader);
  m_counts = m_reader->GetCounts();
  m_key = Detail::ProjectRegistry::KeyOf(m_imsPath);
  return OpenForeignMetadata(fs::path(m_key));
}

glm::vec3 ProjectImplImaris::GetImageSize() const {
  return m_reader ? glm::vec3(m_reader->GetSize()) : glm::vec3(0.0f);
}

bool ProjectImplImaris::SetExperiment(const std::string& name) {
  const bool switched = ProjectMeta::SetExperiment(name);
  if (!m_reader || !dbAccessor.IsOpen()) return switched;
  try {
    if (dbAccessor.GetExperimentValue(kImarisVoxelSizeKey, glm::vec3(0.0f)) == glm::vec3(0.0f)) {
      dbAccessor.PutExperimentValue(kImarisVoxelSizeKey, m_reader->GetVoxelDimensions());
      dbAccessor.PutExperimentValue(kImarisVoxelUnitKey, m_reader->GetVoxelUnit());
    }
  } catch (const std::exception&) {
  }
  return switched;
}

bool ProjectImplImaris::AddBlock(int, int, Raster, MemoryReservation) { return false; }

ProjectStatus ProjectImplImaris::GetStatus() { return m_reader && m_indexed ? PS_VALID : PS_INVALID; }

int ProjectImplImaris::GetFrameCount() { return m_reader ? m_reader->GetFrameCount() : 0; }

Channels ProjectImplImaris::GetChannelCount() {
  return m_reader ? m_reader->GetChannelsCount() : SingleChannel;
}

DataType ProjectImplImaris::GetDataType() { return m_reader ? m_reader->GetDataType() : UINT8; }

void ProjectImplImaris::SetPathToVlkFile(const std::string& experiment) {
  // The base inserts "_" for every experiment but "default".
  ProjectImplForeign::SetPathToVlkFile(experiment == kDefaultExperiment ? "" : experiment);
}

glm::vec3 ProjectImplImaris::GetVoxelSize() {
  return m_reader ? m_reader->GetVoxelDimensions() : glm::vec3(0.0f);
}

void ProjectImplImaris::CreateIndex() {
  if (!m_reader) return;
  const Geometry g = ComputeGeometry(m_reader->GetSize(), m_reader->GetResolutionLayersCount(),
                                     m_reader->GetBytesPerVoxel());
  // An octree halves z at every level, as the file does: a root block deeper
  // than its level reaches past the image, whose planes must not be repeated
  // into it.
  m_reader->SetRepeatThinLevels(g.treeK == 4);
  m_indexed =
      SetLayout(m_reader, g.treeK, g.block, g.height, std::max(1, m_reader->GetFrameCount()));
}

glm::vec3 ProjectImplImaris::GetProjectDimensions(const glm::vec3& v) {
  const glm::ivec3 block = GetBlockSize();
  const float s = static_cast<float>(int64_t{1} << GetPyramidHeight());
  if (GetTreeK() == 8) return glm::vec3(s * block.x * v.x, s * block.y * v.y, s * block.z * v.z);
  if (GetTreeK() == 4) return glm::vec3(s * block.x * v.x, s * block.y * v.y, block.z * v.z);
  return glm::vec3(0.0f);
}

void ProjectImplImaris::ApplyIncludedChannels() {
  if (!m_reader || !dbAccessor.IsOpen()) return;
  try {
    const std::vector<int> stored =
        dbAccessor.GetExperimentValue(kImarisIncludedChannelsKey, std::vector<int>());
    if (!stored.empty()) m_reader->SetIncludedChannels(stored);
  } catch (const std::exception&) {
  }
}

bool ProjectImplImaris::SetIncludedChannels(const std::vector<int>& channels) {
  if (!m_reader) return false;
  const int names = static_cast<int>(m_reader->GetChannelNames().size());
  if (channels.size() > 4) return false;
  for (int c : channels) {
    if (c < 0 || c >= names) return false;
  }
  // Loads still queued read with whichever list the reader holds when they
  // run; the cache is emptied once they are done.
  Wait();
  m_reader->SetIncludedChannels(channels);
  if (dbAccessor.IsOpen()) dbAccessor.PutExperimentValue(kImarisIncludedChannelsKey, channels);
  ResetImageCache();
  return true;
}

std::vector<std::string> ProjectImplImaris::GetChannelNames() {
  return m_reader ? m_reader->GetChannelNames() : std::vector<std::string>();
}

SWCP::Graph ProjectImplImaris::GetSWCGraph() {
  return m_reader ? m_reader->GetSWCGraph() : SWCP::Graph();
}

bool ProjectImplImaris::CloseProject() { return CloseForeign(m_key); }

}  // namespace ProjectIO
