/*
 * Opens a chunked image store through a reader and presents it as a block pyramid with project
 * metadata beside it. Open sets the paths, opens the reader, takes over a handed-off channel list
 * and then opens the metadata; CreateIndex must follow, since it turns the reader's size and
 * levels into the block layout and only then does GetStatus report valid. The reader and the
 * database share the voxel size and channel selection: values stored per experiment win, and the
 * reader supplies them when none are stored. Before the reader exists, queries answer with neutral
 * defaults.
 */
#include "ProjectFileIO/ProjectImplZarr.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/ZarrReader.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/internal/ProjectRegistry.h"
#include "ProjectFileIO/internal/WorkingCopy.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace fs = boost::filesystem;

namespace ProjectIO {

namespace {

constexpr const char* kHiddenFolder = ".Velmora";
constexpr const char* kStorePathFile = "storePath.txt";
constexpr const char* kChannelsFile = "includedChannels.txt";
constexpr const char* kZarrVoxelSizeKey = "voxelSize";
constexpr const char* kZarrVoxelUnitKey = "voxelUnit";
constexpr const char* kZarrIncludedChannelsKey = "includedChannels";
// Compared with treeK times the voxels of a root block, so the root stops growing at 2^23 voxels
// for K 8 and at 2^24 for K 4.
constexpr uint64_t kRootVoxels = uint64_t{1} << 26;

std::string TrimTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// The whole piece as a base-10 int (leading white space allowed); false for
// anything else.
bool ParseChannel(const std::string& piece, int& value) {
  const char* begin = piece.c_str();
  char* end = nullptr;
  // strtol reports overflow only through errno and never clears it, so a value left by an earlier
  // call would reject a good number.
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  // An empty piece fails here because strtol consumes nothing, so "1,,2" and a trailing comma are
  // both refused. The upper bound of 2^20 keeps the later cast to int exact.
  if (end == begin || errno != 0 || parsed < 0 || parsed > 1 << 20) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

// Works from the coarsest level back towards the finest. For K 8, a 4096 x 4096 x 512 store with
// five levels has a coarsest level of 256 x 256 x 32; times 8 that is 2^24, below 2^26, so the
// root becomes 512 x 512 x 64 and the height 3 instead of 4. Bad input returns a zero block and
// height 0.
ProjectImplZarr::Geometry ProjectImplZarr::ComputeGeometry(const glm::ivec3& size, int levels,
                                                           int treeK) {
  Geometry g;
  if (levels < 1 || size.x < 1 || size.y < 1 || size.z < 1) return g;
  glm::ivec3 c = size;
  for (int i = 1; i < levels; ++i) {
    // Rounding up at each step keeps an axis from reaching 0: a depth of 1000 over five levels
    // goes 500, 250, 125, 63.
    for (int a = 0; a < 3; ++a) c[a] = static_cast<int>(std::ceil(static_cast<float>(c[a]) / 2.0f));
  }
  glm::ivec3 block = c;
  if (treeK == 4) block.z = size.z;
  int n = levels;
  // The 64-bit casts keep the product from overflowing int. Stopping at n = 1 leaves at least one
  // level, so the height cannot become negative.
  while (n > 1 && static_cast<uint64_t>(block.x) * static_cast<uint64_t>(block.y) *
                          static_cast<uint64_t>(block.z) * static_cast<uint64_t>(treeK) <
                      kRootVoxels) {
    block.x *= 2;
    block.y *= 2;
    if (treeK == 8) block.z *= 2;
    --n;
  }
  // 63 becomes 64, while 64 stays 64.
  for (int a = 0; a < 3; ++a) block[a] = (block[a] + 3) / 4 * 4;
  g.block = block;
  g.height = n - 1;
  return g;
}

ProjectImplZarr::ProjectImplZarr() : ProjectImplForeign("OME-Zarr") {}

ProjectImplZarr::~ProjectImplZarr() {
  // Inside a destructor this call resolves to this class's override. m_reader is still alive for
  // both calls, as members are destroyed after the body.
  CloseProject();
  ShutDownCache();
}

bool ProjectImplZarr::Open(fs::path folder, const std::string& name) {
  m_storeFolder = folder;
  const fs::path hidden = folder / kHiddenFolder;
  // The project folder itself is the store unless a readable path file names another place.
  std::string location = folder.string();
  const fs::path storePath = hidden / kStorePathFile;
  boost::system::error_code error;
  if (fs::is_regular_file(storePath, error)) {
    SB::FileHandle file =
        SB::FileSystem::OpenFile(storePath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (file.Valid()) location = TrimTrailingSpace(file.ReadAllText());
  }
  SetPaths(hidden, name);

  auto reader = std::make_shared<ZarrReader>();
  if (!reader->OpenFile(location, folder.string())) {
    Print(LOG_ERROR, "The OME-Zarr store %s of project %s cannot be opened.", location.c_str(),
          folder.string().c_str());
    return false;
  }
  // Set only once the store has opened, and before ApplyChannelFile, which uses it without a null
  // check.
  m_reader = std::move(reader);

  // The hidden folder is made at open, so that a folder the project cannot
  // write is known now rather than when its annotations are saved.
  if (!fs::is_directory(hidden, error)) {
    fs::create_directory(hidden, error);
    if (error || !fs::is_directory(hidden)) {
      Print(LOG_WARNING,
            "The folder %s cannot be created (%s): annotations of project %s cannot be saved "
            "beside the store and stay in the working copy of its metadata.",
            hidden.string().c_str(), error.message().c_str(), name.c_str());
    }
  }
  ApplyChannelFile();
  return OpenMetadata();
}

void ProjectImplZarr::ApplyChannelFile() {
  const fs::path path = m_projectFolder / kChannelsFile;
  boost::system::error_code error;
  if (!fs::is_regular_file(path, error)) return;
  std::string text;
  {
    // The inner scope ends the handle's life before the file is removed further down.
    SB::FileHandle file =
        SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid()) return;
    text = file.ReadAllText();
  }
  std::vector<int> channels;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Without a further comma, substr takes the rest of the text. An empty file therefore yields
    // one empty piece, which is refused, and the file stays.
    const std::string piece = text.substr(start, comma == std::string::npos ? comma : comma - start);
    int value = 0;
    if (!ParseChannel(piece, value)) {
      Print(LOG_WARNING, "%s is ignored: \"%s\" is not a channel number.", path.string().c_str(),
            piece.c_str());
      return;
    }
    channels.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Reached only when every piece has parsed, so a bad list never applies in part.
  m_reader->SetIncludedChannels(channels);
  // Removal makes the list a one-time instruction; if it fails, the next open applies the same
  // list again.
  fs::remove(path, error);
  if (error) {
    Print(LOG_WARNING, "%s was applied but cannot be removed: %s", path.string().c_str(),
          error.message().c_str());
  }
}

bool ProjectImplZarr::OpenMetadata() {
  // Derived from the project folder even when the store lies elsewhere. CloseProject passes the
  // same key back, so it must not change in between.
  m_key = Detail::ProjectRegistry::KeyOf(m_storeFolder);
  return OpenForeignMetadata(fs::path(m_key));
}

bool ProjectImplZarr::SetExperiment(const std::string& name) {
  // The switch comes first so that the reads and writes below address the new experiment. Its
  // result is returned even if seeding the voxel size fails.
  const bool switched = ProjectMeta::SetExperiment(name);
  if (!m_reader || !dbAccessor.IsOpen()) return switched;
  try {
    const glm::vec3 stored = dbAccessor.GetExperimentValue(kZarrVoxelSizeKey, glm::vec3(0.0f));
    // A zero vector stands for "nothing stored". Size and unit are seeded together and only then,
    // so a calibration stored earlier survives.
    if (stored == glm::vec3(0.0f)) {
      dbAccessor.PutExperimentValue(kZarrVoxelSizeKey, m_reader->GetVoxelDimensions());
      dbAccessor.PutExperimentValue(kZarrVoxelUnitKey, m_reader->GetVoxelUnit());
    }
  } catch (const std::exception&) {
    // logged by the accessor
  }
  return switched;
}

bool ProjectImplZarr::AddBlock(int, int, Raster, MemoryReservation) { return false; }

ProjectStatus ProjectImplZarr::GetStatus() { return m_reader && m_indexed ? PS_VALID : PS_INVALID; }

int ProjectImplZarr::GetFrameCount() { return m_reader ? m_reader->GetFrameCount() : 0; }

Channels ProjectImplZarr::GetChannelCount() {
  return m_reader ? m_reader->GetChannelsCount() : SingleChannel;
}

DataType ProjectImplZarr::GetDataType() { return m_reader ? m_reader->GetDataType() : UINT8; }

fs::path ProjectImplZarr::GetPathToVlgFile() {
  return m_projectFolder / (m_projectName + ".zattrs");
}

glm::vec3 ProjectImplZarr::GetVoxelSize() {
  glm::vec3 stored(0.0f);
  if (dbAccessor.IsOpen()) {
    try {
      stored = dbAccessor.GetExperimentValue(kZarrVoxelSizeKey, glm::vec3(0.0f));
    } catch (const std::exception&) {
    }
  }
  // Only an all-zero vector falls back to the reader; without a reader the result is zero.
  if (stored == glm::vec3(0.0f) && m_reader) return m_reader->GetVoxelDimensions();
  return stored;
}

void ProjectImplZarr::CreateIndex() {
  if (!m_reader) return;
  const int treeK = m_reader->GetTreeK();
  const Geometry g =
      ComputeGeometry(m_reader->GetSize(), m_reader->GetResolutionLayersCount(), treeK);
  // The status follows SetLayout's result, and the layout always gets at least one frame.
  m_indexed = SetLayout(m_reader, treeK, g.block, g.height, std::max(1, m_reader->GetFrameCount()));
}

// Measures the padded pyramid, not the store: a depth of 1000 with a block depth of 64 and height
// 4 gives 64 * 16 = 1024 voxels. For K 4 the depth is not scaled, since its blocks already span
// it.
glm::vec3 ProjectImplZarr::GetProjectDimensions(const glm::vec3& v) {
  const int treeK = GetTreeK();
  const glm::ivec3 block = GetBlockSize();
  const float s = static_cast<float>(int64_t{1} << GetPyramidHeight());
  if (treeK == 8) return glm::vec3(s * block.x * v.x, s * block.y * v.y, s * block.z * v.z);
  if (treeK == 4) return glm::vec3(s * block.x * v.x, s * block.y * v.y, block.z * v.z);
  return glm::vec3(0.0f);
}

void ProjectImplZarr::ApplyIncludedChannels() {
  if (!m_reader || !dbAccessor.IsOpen()) return;
  try {
    const std::vector<int> stored =
        dbAccessor.GetExperimentValue(kZarrIncludedChannelsKey, std::vector<int>());
    // An empty list counts as absent, so the reader's current selection is saved; otherwise the
    // stored list replaces it.
    if (stored.empty()) {
      dbAccessor.PutExperimentValue(kZarrIncludedChannelsKey, m_reader->GetIncludedChannels());
    } else {
      m_reader->SetIncludedChannels(stored);
    }
  } catch (const std::exception&) {
  }
}

// Checks the whole list before changing anything, so a refused call leaves reader, database and
// cache as they were. Duplicates and an empty list pass.
bool ProjectImplZarr::SetIncludedChannels(const std::vector<int>& channels) {
  if (!m_reader) return false;
  const int names = static_cast<int>(m_reader->GetChannelNames().size());
  if (channels.size() > 4) return false;
  for (int c : channels) {
    if (c < 0 || c >= names) return false;
  }
  m_reader->SetIncludedChannels(channels);
  if (dbAccessor.IsOpen()) dbAccessor.PutExperimentValue(kZarrIncludedChannelsKey, channels);
  // Must follow the reader's change, because blocks cached so far were cut with the previous
  // channels.
  ResetImageCache();
  return true;
}

std::vector<std::string> ProjectImplZarr::GetChannelNames() {
  return m_reader ? m_reader->GetChannelNames() : std::vector<std::string>();
}

// The key is still empty if Open failed before reaching OpenMetadata.
bool ProjectImplZarr::CloseProject() { return CloseForeign(m_key); }

}  // namespace ProjectIO
