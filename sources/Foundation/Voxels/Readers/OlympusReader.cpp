/*
 * Reads OIR images through a handle-based C library whose lifetime is shared by the live readers.
 * The constructor loads and counts the library, OpenFile obtains an accessor and an image handle,
 * and the destructor closes these before it may shut the library down. The getters store no
 * geometry: each call goes back to the library through WithFirstArea and reads its tables anew.
 * ReadBlock walks groups, levels and areas, and interleaves the separately read image channels
 * into the voxels of one Raster.
 */
#include "Foundation/Voxels/Readers/OlympusReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Foundation/Voxels/OlympusHelpers/OirMetadata.h"
#include "Foundation/Voxels/Readers/VendorLibrarySetting.h"
#include "SBFramework/SBAssert.h"

namespace {

const char* const kOlympusLibrarySetting = "oirLibraryPath";

// The library is initialised once for all live readers.
std::mutex g_instanceMutex;
// Counts the readers whose library loaded, not every constructed one. This and g_initialised are
// touched only under g_instanceMutex.
int g_instanceCount = 0;
std::shared_ptr<const Platform::IdalLibrary> g_initialised;

// Converts UTF-8 to UTF-16 for the library's path arguments.
std::u16string Widen(const std::string& utf8) {
  std::u16string wide;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // For C3 A9, extra is 1 and the mask 0x1F, so the code is 3, then (3 << 6) | 0x29 = 0xE9.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0) code = c & (0x3F >> extra);
    ++i;
    for (; extra > 0 && i < utf8.size(); --extra, ++i) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    // Codes beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D
    // and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (code >> 10));
      wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
  }
  return wide;
}

}  // namespace

OlympusReader::OlympusReader() {
  std::string why;
  m_ida = VendorLibraries::LoadFromSetting<Platform::IdalLibrary>(kOlympusLibrarySetting, why);
  if (!m_ida) {
    // Keeps the reason for OpenFile to report later; construction itself does not fail. m_ida
    // stays null, so this reader is not counted and the destructor skips the decrement.
    m_loadError = why;
    return;
  }
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // Counting and initialising happen under one lock, so a second reader cannot get past this point
  // before Initialize has returned.
  if (g_instanceCount++ == 0) {
    m_ida->Initialize(0);
    g_initialised = m_ida;
  } else {
    m_ida = g_initialised;  // one library for every live reader
  }
}

OlympusReader::~OlympusReader() {
  // The accessor and image must go first, since the Terminate call below may end the library they
  // belong to.
  CloseAccessor();
  if (!m_ida) return;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (--g_instanceCount == 0) {
    m_ida->Terminate();
    g_initialised.reset();
  }
}

int OlympusReader::InstanceCount() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_instanceCount;
}

// Undoes OpenFile in reverse: image, connection, accessor. Each handle is tested, so it also
// cleans up an open that stopped halfway, and zeroing both makes a repeated call do nothing.
void OlympusReader::CloseAccessor() {
  if (!m_ida) return;
  if (m_image != 0) m_ida->Close(m_accessor, m_image);
  if (m_accessor != 0) {
    m_ida->Disconnect(m_accessor);
    m_ida->ReleaseAccessor(&m_accessor);
  }
  m_image = 0;
  m_accessor = 0;
}

void OlympusReader::OpenFile(const std::string& path) {
  CloseAccessor();
  if (!m_ida) {
    m_error = VendorLibraries::MissingLibraryMessage(path, "OIR", "OIR image-access",
                                                     kOlympusLibrarySetting, m_loadError);
  } else {
    m_error.clear();
    const std::u16string wide = Widen(path);
    // The chain stops at the first step that fails, as each needs the handle made before it. The
    // library reports success as 0, but a zero handle counts as failure too.
    if (m_ida->GetAccessor(wide.c_str(), &m_accessor) != 0 || m_accessor == 0 ||
        m_ida->Connect(m_accessor) != 0 || m_ida->Open(m_accessor, wide.c_str(), 0, &m_image) != 0 ||
        m_image == 0) {
      CloseAccessor();
      m_error = "The OIR image-access library could not open " + path;
    }
  }
  // An empty m_error is the sign of success here, which is why it is cleared before the attempt.
  if (!m_error.empty()) {
    Print(LOG_ERROR, "%s", m_error.c_str());
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
  }
}

// If the reader is closed, or the group or area cannot be had, `use` is not called and the
// caller's preset value becomes the result. The area handle is valid only during the call, because
// it is released right after; `use` must not keep it.
template <typename Use>
void OlympusReader::WithFirstArea(Use use) const {
  if (m_image == 0) return;
  IDA_HANDLE group = 0, area = 0;
  if (m_ida->GetGroup(m_accessor, m_image, 0, &group) != 0) return;
  if (m_ida->GetArea(m_accessor, group, 0, 0, &area) == 0) {
    use(area);
    m_ida->ReleaseArea(m_accessor, area);
  }
  m_ida->ReleaseGroup(m_accessor, group);
}

glm::ivec3 OlympusReader::GetSize() const {
  glm::ivec3 size(0);
  WithFirstArea([&](IDA_HANDLE area) {
    int32_t width = 0, height = 0;
    if (!ReadOirImageSize(*m_ida, m_accessor, area, width, height)) return;
    const OirAxisTable axes = ReadOirAxes(*m_ida, m_accessor, area);
    // A file without a z axis still has one plane. When the reader is closed or the size cannot be
    // read, the result stays (0, 0, 0).
    size = glm::ivec3(width, height, axes.Has(u"ZSTACK") ? axes.Get(u"ZSTACK").maxSize : 1);
  });
  return size;
}

int OlympusReader::GetFrameCount() const {
  int frames = 0;
  WithFirstArea([&](IDA_HANDLE area) {
    const OirAxisTable axes = ReadOirAxes(*m_ida, m_accessor, area);
    frames = axes.Has(u"TIMELAPSE") ? axes.Get(u"TIMELAPSE").maxSize : 1;
  });
  return frames;
}

ProjectIO::DataType OlympusReader::GetDataType() const {
  int depth = 0;
  WithFirstArea([&](IDA_HANDLE area) {
    depth = ReadOirChannels(*m_ida, m_accessor, area).GetDepth(0);
  });
  // The depth is that of channel 0 and decides the type for every channel of a block. The preset 0
  // of a closed reader ends in the default.
  switch (depth) {
    case 1: return ProjectIO::UINT8;
    case 2: return ProjectIO::UINT16;
    case 4: return ProjectIO::UINT32;
    default: return ProjectIO::FLOAT;
  }
}

ProjectIO::Channels OlympusReader::GetChannelsCount() const {
  // A chosen set of channels overrides the file's own count, so Rasters are sized for the
  // selection.
  if (m_includedChannelCount > 0) return static_cast<ProjectIO::Channels>(m_includedChannelCount);
  int count = 0;
  WithFirstArea([&](IDA_HANDLE area) {
    count = static_cast<int>(ReadOirChannels(*m_ida, m_accessor, area).GetEnabledCount());
  });
  return static_cast<ProjectIO::Channels>(count);
}

std::vector<std::string> OlympusReader::GetChannelNames() const {
  std::vector<std::string> names;
  WithFirstArea([&](IDA_HANDLE area) {
    const OirChannelTable table = ReadOirChannels(*m_ida, m_accessor, area);
    // The index in this list is the enabled-channel index that ReadBlock compares with the
    // included channels.
    for (size_t i = 0; i < table.GetEnabledCount(); ++i) {
      std::string name;
      for (const char16_t c : table.GetName(i)) name += static_cast<char>(c & 0xFF);
      names.push_back(name);
    }
  });
  return names;
}

void OlympusReader::SetIncludedChannels(std::vector<int> channels) {
  // The size must be taken before the vector is moved from.
  m_includedChannelCount = static_cast<int>(channels.size());
  m_includedChannels = std::move(channels);
}

Raster OlympusReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  if (m_image == 0) return {};
  const int channels = GetChannelsCount();
  const ProjectIO::DataType type = GetDataType();
  if (channels < 1 || channels > 4) {
    Print(LOG_ERROR, "An OIR block of %d channels cannot be read; choose 1 to 4.", channels);
    return {};
  }
  if (size.x <= 0 || size.y <= 0 || size.z <= 0 || offset.x < 0 || offset.y < 0 || offset.z < 0) {
    VLASSERT(false, "OIR block with an empty or negative box");
    return {};
  }
  Raster raster = Raster::ConstructEmpty(
      ProjectIO::DataTypeAndChannelToRasterType(type, static_cast<ProjectIO::Channels>(channels)),
      size);
  if (!raster.Valid()) return {};
  const size_t voxelBytes = static_cast<size_t>(raster.GetBytesPerVoxel());
  // Bytes of one channel's sample: a 3-channel UINT16 voxel has 6 bytes, so 6 / 3 = 2.
  const size_t sampleBytes = voxelBytes / static_cast<size_t>(channels);
  const glm::ivec3 imageSize = GetSize();
  const std::vector<int> included = m_includedChannels;
  // Clips the rectangle to the image while the Raster keeps the requested size. With an image 512
  // wide, offset 500 and size 64, only 12 columns are read and the rest is not written.
  const int width = std::min(size.x, imageSize.x - offset.x);
  const int height = std::min(size.y, imageSize.y - offset.y);
  if (width <= 0 || height <= 0) return raster;

  int32_t groups = 0;
  m_ida->GetNumOfGroups(m_accessor, m_image, &groups);
  for (int32_t g = 0; g < groups; ++g) {
    IDA_HANDLE group = 0;
    if (m_ida->GetGroup(m_accessor, m_image, g, &group) != 0) continue;
    int32_t levels = 0;
    m_ida->GetNumOfLevels(m_accessor, group, &levels);
    for (int32_t level = 0; level < levels; ++level) {
      int32_t areas = 0;
      m_ida->GetNumOfArea(m_accessor, group, level, &areas);
      for (int32_t a = 0; a < areas; ++a) {
        IDA_HANDLE area = 0;
        if (m_ida->GetArea(m_accessor, group, level, a, &area) != 0) continue;
        const std::vector<OirRoi> rois =
            ReadOirRois(*m_ida, m_accessor, area, u"ImagingROIList", u"ImagingROIInfo");
        const OirAxisTable axes = ReadOirAxes(*m_ida, m_accessor, area);
        const OirChannelTable table = ReadOirChannels(*m_ida, m_accessor, area);
        const int nL = axes.Has(u"LAMBDA") ? axes.Get(u"LAMBDA").maxSize : 1;
        const int nZ = axes.Has(u"ZSTACK") ? axes.Get(u"ZSTACK").maxSize : 1;
        for (int k = 0; k < nL; ++k) {
          // Planes past the end of the z axis are skipped, again without shrinking the Raster.
          for (int z = offset.z; z < offset.z + size.z && z < nZ; ++z) {
            OirAxisPosition positions[3] = {};
            int count = 0;
            BuildOirAxisPositions(k, z, frame, rois, axes, positions, count);
            // `out` is the channel slot inside the voxel, whereas `l` numbers the enabled
            // channels. With channels 0 and 2 included, channel 2 lands in slot 1.
            int out = 0;
            for (size_t l = 0; l < table.GetEnabledCount() && out < channels; ++l) {
              if (std::find(included.begin(), included.end(), static_cast<int>(l)) ==
                  included.end()) {
                continue;
              }
              for (size_t m = 0; m < table.GetImageChannelCount(static_cast<int>(l)); ++m) {
                FrameManager frameImage(*m_ida, m_accessor, area,
                                        table.GetImageChannelId(static_cast<int>(l), m), positions,
                                        count);
                if (!frameImage.HasImage()) continue;
                uint64_t bytes = 0;
                const uint8_t* pixels = frameImage.ReadImageBody(
                    IDA_RECT{offset.x, offset.y, width, height}, bytes);
                // Only a buffer that holds the whole rectangle is copied.
                if (pixels == nullptr ||
                    bytes < static_cast<uint64_t>(width) * height * sampleBytes) {
                  continue;
                }
                for (int r = 0; r < height; ++r) {
                  uint8_t* row = raster.GetScanLinePtr(r, z - offset.z);
                  const uint8_t* source = pixels + static_cast<size_t>(r) * width * sampleBytes;
                  for (int x = 0; x < width; ++x) {
                    // Spreads a plane of single samples over interleaved voxels. For x = 2, 6-byte
                    // voxels, 2-byte samples and slot 1, source byte 4 goes to row byte 2 * 6 + 1
                    // * 2 = 14.
                    std::memcpy(row + x * voxelBytes + out * sampleBytes,
                                source + x * sampleBytes, sampleBytes);
                  }
                }
              }
              // Advances once per included channel even when no image was delivered, so later
              // channels keep their slots.
              ++out;
            }
          }
        }
        // Area and group handles are released at the end of their own pass. The `continue`
        // statements that skip a release are those where the handle was not obtained.
        m_ida->ReleaseArea(m_accessor, area);
      }
    }
    m_ida->ReleaseGroup(m_accessor, group);
  }
  return raster;
}

// The provider shares ownership of the reader, which keeps the file open beyond this function.
DataProvider OpenOlympus(std::string path) {
  auto reader = std::make_shared<OlympusReader>();
  reader->OpenFile(path);
  if (!reader->IsOpen()) throw std::runtime_error(reader->LastError());
  return DataProvider(reader);
}
