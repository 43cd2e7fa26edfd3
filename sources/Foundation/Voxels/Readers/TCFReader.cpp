/*
 * Reads TCF files, which are HDF5 files with 3D images under Data/3D or, split by channel, under
 * Data/3DFL. OpenFile picks one of the two images, takes size and frame count from its attributes,
 * opens each frame dataset it finds and settles on one sample type. ReadBlock then looks up the
 * dataset by frame and channel, has ReadBlockSingleChannel copy the part inside the volume, and
 * combines the channels. The reader owns its raw HDF5 handles: CloseAll releases them on
 * destruction, on reopening and before a move assignment. A block may be read only after OpenFile
 * has returned true.
 */
#include "Foundation/Voxels/Readers/TCFReader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "Foundation/Voxels/Readers/internal/HDF5Support.h"
#include "Foundation/Voxels/Readers/internal/ImageStackCommon.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

using VelmoraHDF5::CallLock;
using VelmoraHDF5::Id;

namespace {

// Gives the dataset's name inside its group: frame 7 is "000007". Six digits is a minimum width,
// and 16 bytes hold the text of any int.
std::string FrameName(int frame) {
  char name[16];
  std::snprintf(name, sizeof name, "%06d", frame);
  return name;
}

// A temporary Id takes over the raw handle and releases it. The variable is then set to -1, so a
// second CloseAll does not release the same handle twice.
void Close(int64_t& id) {
  Id(id).Reset();
  id = -1;
}

}  // namespace

TCFReader::TCFReader() = default;

TCFReader::~TCFReader() { CloseAll(); }

// The assignment starts with CloseAll on this new object, so the handle members need an invalid
// initial value before the body runs.
TCFReader::TCFReader(TCFReader&& other) noexcept : IReader(std::move(other)) {
  *this = std::move(other);
}

// The source's handles are replaced by -1 and its lists emptied, so its destructor cannot close
// what this reader now owns. The self-assignment test has to come first, because CloseAll would
// otherwise release the very handles about to be kept.
TCFReader& TCFReader::operator=(TCFReader&& other) noexcept {
  if (this == &other) return *this;
  CloseAll();
  m_includedChannels = std::move(other.m_includedChannels);
  m_path = std::move(other.m_path);
  m_file = std::exchange(other.m_file, -1);
  m_data = std::exchange(other.m_data, -1);
  m_group3D = std::exchange(other.m_group3D, -1);
  m_group3DFL = std::exchange(other.m_group3DFL, -1);
  m_frames = std::move(other.m_frames);
  m_flFrames = std::move(other.m_flFrames);
  m_channelGroups = std::move(other.m_channelGroups);
  other.m_frames.clear();
  other.m_flFrames.clear();
  other.m_channelGroups.clear();
  m_singleChannel = other.m_singleChannel;
  m_size = other.m_size;
  m_frameCount = other.m_frameCount;
  m_voxelSize = other.m_voxelSize;
  m_dataType = other.m_dataType;
  m_channelCount = other.m_channelCount;
  return *this;
}

// Works from the datasets up to the file, so that each object is released before the group or file
// it was opened from.
void TCFReader::CloseAll() {
  for (int64_t& id : m_frames) Close(id);
  for (auto& channel : m_flFrames) {
    for (int64_t& id : channel) Close(id);
  }
  for (int64_t& id : m_channelGroups) Close(id);
  m_frames.clear();
  m_flFrames.clear();
  m_channelGroups.clear();
  Close(m_group3D);
  Close(m_group3DFL);
  Close(m_data);
  Close(m_file);
}

bool TCFReader::OpenFile(std::string path) {
  CloseAll();
  m_path = SB::FileSystem::GetNativePathString(boost::filesystem::path(path));
  VelmoraHDF5::SilenceErrorStack();
  {
    CallLock lock;
    // H5Fis_hdf5 gives 0 for another kind of file and a negative value on error, so only a
    // positive answer leads to opening. Otherwise m_file keeps the -1 that CloseAll set, and the
    // test below reports both cases together.
    if (H5Fis_hdf5(m_path.c_str()) > 0) m_file = H5Fopen(m_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  }
  if (m_file < 0) {
    VLERROR("%s does not exist or is not an HDF5 file", m_path.c_str());
    NotificationMessage("Failed to open TCF file");
    return false;
  }
  // Release hands each handle to a member, and from then on CloseAll must free it. One of the two
  // image groups may be absent; only the lack of both is an error.
  m_data = VelmoraHDF5::OpenGroup(m_file, "Data").Release();
  m_group3D = VelmoraHDF5::OpenGroup(m_data, "3D").Release();
  m_group3DFL = VelmoraHDF5::OpenGroup(m_data, "3DFL").Release();

  if (m_group3D < 0 && m_group3DFL < 0) {
    VLERROR("%s holds no Data/3D or Data/3DFL image", m_path.c_str());
    NotificationMessage("This TCF file has no 3D data.");
    return false;
  }
  if (m_group3D >= 0 && m_group3DFL >= 0) {
    // The answer is used as an index into this list: 0 cancels, 1 takes Data/3D and 2 takes
    // Data/3DFL. Reordering the labels would change which image is read.
    const int answer = Ask({"Cancel", "RI", "FL"},
                           "Which image type would you like to create a Velmora project from?");
    if (answer == 0) return false;
    m_singleChannel = answer == 1;
  } else {
    m_singleChannel = m_group3D >= 0;
  }
  const hid_t group = m_singleChannel ? m_group3D : m_group3DFL;

  // Each attribute is optional here, and an absent one leaves its member unchanged. The size is
  // checked against the datasets at the end, before the file is accepted.
  if (auto v = VelmoraHDF5::ReadIntAttribute(group, "SizeX")) m_size.x = *v;
  if (auto v = VelmoraHDF5::ReadIntAttribute(group, "SizeY")) m_size.y = *v;
  if (auto v = VelmoraHDF5::ReadIntAttribute(group, "SizeZ")) m_size.z = *v;
  if (auto v = VelmoraHDF5::ReadFloatAttribute(group, "ResolutionX")) m_voxelSize.x = *v;
  if (auto v = VelmoraHDF5::ReadFloatAttribute(group, "ResolutionY")) m_voxelSize.y = *v;
  if (auto v = VelmoraHDF5::ReadFloatAttribute(group, "ResolutionZ")) m_voxelSize.z = *v;
  if (auto v = VelmoraHDF5::ReadIntAttribute(group, "DataCount")) m_frameCount = *v;

  hid_t source = -1;
  if (m_singleChannel) {
    m_channelCount = 1;
    for (int n = 0; n < m_frameCount; ++n) {
      // Id closes the dataset when it leaves scope unless Release has passed the handle on, so
      // only datasets that opened enter the list.
      Id dataset = VelmoraHDF5::OpenDataset(group, FrameName(n));
      if (dataset.Valid()) m_frames.push_back(dataset.Release());
    }
    if (!m_frames.empty()) source = m_frames[0];
  } else {
    if (auto v = VelmoraHDF5::ReadIntAttribute(group, "Channels")) m_channelCount = *v;
    for (int i = 0; i < m_channelCount; ++i) {
      Id channel = VelmoraHDF5::OpenGroup(group, "CH" + std::to_string(i));
      if (!channel.Valid()) continue;
      // The channel group and its list of frames are added together, so entry i of m_flFrames
      // holds the datasets found in entry i of m_channelGroups.
      m_channelGroups.push_back(channel.Release());
      m_flFrames.emplace_back();
      for (int n = 0; n < m_frameCount; ++n) {
        Id dataset = VelmoraHDF5::OpenDataset(m_channelGroups.back(), FrameName(n));
        if (dataset.Valid()) m_flFrames.back().push_back(dataset.Release());
      }
    }
    if (!m_flFrames.empty() && !m_flFrames[0].empty()) source = m_flFrames[0][0];
  }
  // The first dataset opened stands for the whole image: its type, or its ScalarType attribute,
  // sets the sample type for all frames and channels.
  if (source < 0) {
    VLERROR("%s holds no frame dataset in Data/%s", m_path.c_str(), m_singleChannel ? "3D" : "3DFL");
    NotificationMessage("This TCF file has no 3D data.");
    return false;
  }

  // FLOAT serves as the mark for "no supported type found". It stays in place unless the stored
  // integer size or the attribute replaces it, and the test further down then refuses the file.
  m_dataType = ProjectIO::FLOAT;
  {
    CallLock lock;
    Id type(H5Dget_type(source));
    if (H5Tget_class(type.Get()) == H5T_INTEGER) {
      const size_t size = H5Tget_size(type.Get());
      if (size == 2) m_dataType = ProjectIO::UINT16;
      if (size == 1) m_dataType = ProjectIO::UINT8;
    }
  }
  // When present, the attribute overrides the type found from the dataset: 0 means UINT16 and 1
  // means UINT8. An attribute that exists but cannot be read becomes -1 and is refused like an
  // unknown value. The lambda limits the lock to the existence check.
  if ([&] {
        CallLock lock;
        return H5Aexists(source, "ScalarType") > 0;
      }()) {
    const int scalarType = VelmoraHDF5::ReadIntAttribute(source, "ScalarType").value_or(-1);
    if (scalarType == 0) {
      m_dataType = ProjectIO::UINT16;
    } else if (scalarType == 1) {
      m_dataType = ProjectIO::UINT8;
    } else {
      VLERROR("%s: unrecognized ScalarType %d", m_path.c_str(), scalarType);
      NotificationMessage("Unrecognized data type: %d", scalarType);
      return false;
    }
  }
  if (m_dataType == ProjectIO::FLOAT) {
    VLERROR("%s: the frame data are not unsigned 8 or 16-bit integers", m_path.c_str());
    NotificationMessage("HDF5 data type is not supported. Must be uint8 or uint16");
    return false;
  }

  // Every frame must hold the stated size, so that no read asks beyond it.
  std::vector<int64_t> all = m_frames;
  for (const auto& channel : m_flFrames) all.insert(all.end(), channel.begin(), channel.end());
  for (int64_t dataset : all) {
    CallLock lock;
    Id space(H5Dget_space(dataset));
    hsize_t dims[3] = {};
    // The rank is tested first because H5Sget_simple_extent_dims writes one entry per dimension
    // and `dims` has room for three. The datasets are stored z, y, x, so a size of 512 x 256 x 64
    // needs at least 64, 256 and 512; larger datasets pass.
    if (H5Sget_simple_extent_ndims(space.Get()) != 3 ||
        H5Sget_simple_extent_dims(space.Get(), dims, nullptr) != 3 || m_size.x < 1 ||
        m_size.y < 1 || m_size.z < 1 || dims[0] < static_cast<hsize_t>(m_size.z) ||
        dims[1] < static_cast<hsize_t>(m_size.y) || dims[2] < static_cast<hsize_t>(m_size.x)) {
      VLERROR("%s: a frame dataset does not hold the stated size %d x %d x %d", m_path.c_str(),
              m_size.x, m_size.y, m_size.z);
      NotificationMessage("This TCF file has no 3D data.");
      m_size = glm::ivec3(0);
      return false;
    }
  }
  return true;
}

// Reads one dataset into a raster of the full requested size, copying only the part that lies
// inside the volume. Voxels outside it stay as ConstructEmpty made them. An empty Raster means a
// size below 1 or a failed read, whereas a request wholly outside the volume returns the raster
// and is not a failure.
Raster TCFReader::ReadBlockSingleChannel(const glm::ivec3& offset, const glm::ivec3& size,
                                         int64_t dataset) const {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  if (size.x < 1 || size.y < 1 || size.z < 1) return Raster();
  Raster raster = Raster::ConstructEmpty(type, size);
  if (!raster.Valid()) return raster;
  hsize_t start[3], count[3], memStart[3];
  const int o[3] = {offset.z, offset.y, offset.x};
  const int s[3] = {size.z, size.y, size.x};
  const int v[3] = {m_size.z, m_size.y, m_size.x};
  for (int a = 0; a < 3; ++a) {
    // Clips the request on each axis. With offset -2, size 10 and a volume of 100, lo is 0 and hi
    // is 8, so 8 samples are read and placed from position 2 of the raster. The sum is made in 64
    // bits so that a large offset cannot overflow.
    const int64_t lo = std::max<int64_t>(o[a], 0);
    const int64_t hi = std::min<int64_t>(int64_t{o[a]} + s[a], v[a]);
    if (hi <= lo) return raster;  // nothing of the volume in the request
    start[a] = static_cast<hsize_t>(lo);
    count[a] = static_cast<hsize_t>(hi - lo);
    memStart[a] = static_cast<hsize_t>(lo - o[a]);
  }
  const size_t bpv = static_cast<size_t>(raster.GetBytesPerVoxel());
  // The last dimension is the raster's row length in voxels with its padding, not size.x. If a row
  // of 10 two-byte voxels takes 24 bytes, it is 12; using 10 would shift every row after the
  // first.
  const hsize_t memDims[3] = {static_cast<hsize_t>(size.z), static_cast<hsize_t>(size.y),
                              static_cast<hsize_t>(raster.GetScanLineSizeAligned() / bpv)};
  bool ok = false;
  {
    CallLock lock;
    Id fileSpace(H5Dget_space(dataset));
    Id memSpace(H5Screate_simple(3, memDims, nullptr));
    // The chain stops at the first failure, so nothing is read with a selection that was not set.
    // H5Dread converts the stored samples to the native type named here, which must match the
    // raster's sample type.
    ok = H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
         H5Sselect_hyperslab(memSpace.Get(), H5S_SELECT_SET, memStart, nullptr, count, nullptr) >= 0 &&
         H5Dread(dataset, m_dataType == ProjectIO::UINT16 ? H5T_NATIVE_UINT16 : H5T_NATIVE_UINT8,
                 memSpace.Get(), fileSpace.Get(), H5P_DEFAULT, raster.GetData()) >= 0;
  }
  if (!ok) {
    VLERROR("Failed to read block from tcf file %s", m_path.c_str());
    return Raster();
  }
  return raster;
}

// The single-channel image ignores the included channels. For the other image an empty list means
// all channels, and otherwise the list's order becomes the channel order of the result. One
// missing or failed channel fails the whole block, so no partly filled raster is returned.
Raster TCFReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  if (m_singleChannel) {
    if (frame < 0 || frame >= static_cast<int>(m_frames.size())) {
      VLERROR("Failed to read block from tcf file %s: no frame %d", m_path.c_str(), frame);
      return Raster();
    }
    return ReadBlockSingleChannel(offset, size, m_frames[static_cast<size_t>(frame)]);
  }
  std::vector<int> channels = m_includedChannels;
  if (channels.empty()) {
    for (int c = 0; c < m_channelCount; ++c) channels.push_back(c);
  }
  std::vector<Raster> rasters;
  for (int c : channels) {
    if (c < 0 || c >= static_cast<int>(m_flFrames.size()) || frame < 0 ||
        frame >= static_cast<int>(m_flFrames[static_cast<size_t>(c)].size())) {
      VLERROR("Failed to read block from tcf file %s: no channel %d of frame %d", m_path.c_str(), c,
              frame);
      return Raster();
    }
    Raster raster = ReadBlockSingleChannel(offset, size, m_flFrames[static_cast<size_t>(c)][static_cast<size_t>(frame)]);
    if (!raster.Valid()) return Raster();
    rasters.push_back(std::move(raster));
  }
  switch (rasters.size()) {
    case 0: return Raster();
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
  }
}

glm::ivec3 TCFReader::GetSize() const { return m_size; }
int TCFReader::GetFrameCount() const { return m_frameCount; }
glm::vec3 TCFReader::GetVoxelDimensions() { return m_voxelSize; }
ProjectIO::DataType TCFReader::GetDataType() const { return m_dataType; }
ProjectIO::Channels TCFReader::GetChannelsCount() const {
  return static_cast<ProjectIO::Channels>(m_channelCount);
}
std::string TCFReader::GetVoxelUnit() const { return kMicrometreUnit; }

// When opening fails or the user cancels, the reader is destroyed on return, which closes whatever
// handles it had opened, and the caller gets an empty provider.
DataProvider OpenTCF(std::string path) {
  auto reader = std::make_shared<TCFReader>();
  if (!reader->OpenFile(std::move(path))) return DataProvider();
  return DataProvider(std::shared_ptr<IReader>(std::move(reader)));
}
