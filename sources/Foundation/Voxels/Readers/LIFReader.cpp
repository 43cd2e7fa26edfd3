/*
 * Reads the first image described in a LIF file, one whole plane per call. OpenFile checks the
 * fixed header, takes size, channels, sample type and voxel size from the XML, and then has
 * MapImageBlocks walk the binary blocks behind it, noting where the data of each frame lies.
 * ReadBlock uses that map to seek straight to the rows it needs. A file that fails a check after
 * opening goes through Refuse, which empties the reader so that later reads are turned away.
 */
#include "Foundation/Voxels/Readers/LIFReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBNumberText.h"

namespace {

constexpr int32_t kTestValue = 112;
// The XML header of a LIF file; larger ones are damaged lengths.
constexpr int64_t kMaxHeaderBytes = int64_t{1} << 30;

// Searches depth first in document order, so with several images in the file the first one's
// element is found. With no match the node is null; pugixml lets callers chain on it and get their
// defaults.
pugi::xml_node FindLifElement(const pugi::xml_node& start, const char* name) {
  for (pugi::xml_node child = start.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0) return child;
    if (pugi::xml_node found = FindLifElement(child, name)) return found;
  }
  return pugi::xml_node();
}

int CountElements(const pugi::xml_node& node) {
  int count = 0;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Text and comment nodes between the elements are not counted.
    if (child.type() == pugi::node_element) ++count;
  }
  return count;
}

// A decimal number of the whole attribute text; nothing for empty or other text.
bool ParseNumber(const char* text, double& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  value = SB::TextToDouble(text, &end);
  // Trailing text such as in "12 um" fails the whole-text test, and infinities and NaN are
  // rejected too. The value may have been written even when false is returned.
  return end != text && *end == '\0' && std::isfinite(value);
}

}  // namespace

LIFReader::LIFReader() = default;
LIFReader::~LIFReader() = default;

void LIFReader::Refuse(const char* why) {
  VLERROR("%s is not read as a LIF file: %s", m_path.c_str(), why);
  m_size = glm::ivec3(0);
  m_channelCount = 0;
  m_frameCount = 0;
  m_blocks.clear();
}

void LIFReader::OpenFile(const std::string& path) {
  m_path = path;
  m_blocks.clear();
  m_size = glm::ivec3(0);
  m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!m_file.Valid()) {
    VLERROR("ERROR: Could not open specified LIF file %s", path.c_str());
    return;
  }
  const uint64_t fileSize = m_file.GetSize();
  int32_t test = 0, headerLength = 0;
  m_file.Seek(0);
  if (!m_file.Read(reinterpret_cast<char*>(&test), 4) ||
      !m_file.Read(reinterpret_cast<char*>(&headerLength), 4)) {
    return Refuse("it is shorter than a LIF header");
  }
  if (test != kTestValue) {
    // A damaged or foreign file: its bytes are not taken as an image.
    VLERROR("Incorrect test byte read before header of LIF file. Metadata is not guaranteed. (%s)",
            path.c_str());
    return Refuse("its first value is not the LIF test value 112");
  }
  // The lower bound keeps headerLength - 5 from going negative below, and the upper one limits the
  // allocation.
  if (headerLength < 5 || headerLength > kMaxHeaderBytes ||
      static_cast<uint64_t>(headerLength) + 8 > fileSize) {
    return Refuse("its header length reaches past the end of the file");
  }
  // The length counts from byte 8 and includes 5 bytes ahead of the XML, which therefore starts at
  // byte 13. A length of 1005 means 1000 bytes of XML, with the first memory block at 13 + 1000 =
  // 1013.
  std::vector<char> xml(static_cast<size_t>(headerLength - 5));
  m_file.Seek(13);
  if (!m_file.Read(xml.data(), xml.size())) return Refuse("its XML header is cut short");
  auto document = std::make_unique<pugi::xml_document>();
  if (!document->load_buffer(xml.data(), xml.size())) return Refuse("its XML header does not parse");

  // A missing element or attribute gives 0, which MapImageBlocks refuses.
  m_version = FindLifElement(*document, "LMSDataContainerHeader").attribute("Version").as_int(0);

  const pugi::xml_node channels = FindLifElement(*document, "Channels");
  const int channelElements = CountElements(channels);
  // At most four channels are delivered, but the full count is kept as well, because planes of the
  // left-out channels still take up space in the block.
  m_channelCount = std::min(channelElements, 4);
  m_fileChannelCount = channelElements;
  m_dataType = ProjectIO::UINT8;
  if (channelElements > 0) {
    // The last channel's resolution sets the type for all of them: 8 bits or fewer give 8-bit
    // samples, 12 gives 16-bit, and more than 16 gives 32-bit.
    const int bits = channels.last_child().attribute("Resolution").as_int(0);
    m_dataType = bits <= 8 ? ProjectIO::UINT8 : bits <= 16 ? ProjectIO::UINT16 : ProjectIO::UINT32;
  }

  // The first three dimension elements fill x, y and z in document order. Depth starts at 1 so
  // that an image with only two dimensions is one plane; x and y start at 0 so that their absence
  // is noticed below.
  glm::ivec3 size(0, 0, 1);
  m_voxelSize = glm::vec3(1.0f);
  m_unit.clear();
  int j = 0;
  for (pugi::xml_node dimension = FindLifElement(*document, "Dimensions").first_child();
       dimension && j < 3; dimension = dimension.next_sibling()) {
    if (dimension.type() != pugi::node_element) continue;
    const long long elements = dimension.attribute("NumberOfElements").as_llong(0);
    if (elements < 1 || elements > INT_MAX) return Refuse("a dimension has an impossible number of elements");
    size[j] = static_cast<int>(elements);
    double length = 0.0;
    // Voxel size is the total length over the number of elements: 100 over 500 gives 0.2. The sign
    // is dropped, and a missing or unreadable length gives 1.
    m_voxelSize[j] = ParseNumber(dimension.attribute("Length").value(), length)
                         ? static_cast<float>(std::fabs(length) / static_cast<double>(elements))
                         : 1.0f;
    if (j == 0) m_unit = dimension.attribute("Unit").value();
    ++j;
  }
  if (m_channelCount == 0 || size.x < 1 || size.y < 1) {
    return Refuse("its first image has no channels or no x and y dimensions");
  }
  const pugi::xml_node timeStamps = FindLifElement(*document, "TimeStampList");
  int frames = 0;
  for (pugi::xml_node child = timeStamps.first_child(); child; child = child.next_sibling()) ++frames;
  m_frameCount = frames > 0 ? frames : 1;
  // The size is set only once the description has passed its checks; until then it is 0, and
  // ReadBlock rejects every plane.
  m_size = size;
  document.reset();

  if (!MapImageBlocks(13 + xml.size())) return;
}

// Each block is 9 fixed bytes, a size of 4 bytes (version 1) or 8 (version 2), one skipped byte, a
// 4-byte id length, the id at 2 bytes per character, then the data. In version 2, a block at 1013
// with a 10-character id has its data at 1013 + 22 + 20 = 1055.
bool LIFReader::MapImageBlocks(uint64_t start) {
  const uint64_t fileSize = m_file.GetSize();
  if (m_version != 1 && m_version != 2) {
    Refuse("its container version is neither 1 nor 2");
    return false;
  }
  uint64_t position = start;
  int32_t frame = 0;
  while (position < fileSize) {
    char fixed[9];
    m_file.Seek(static_cast<size_t>(position));
    // Zeroed first because version 1 fills only 4 of its 8 bytes.
    uint64_t memorySize = 0;
    uint8_t skip = 0;
    int32_t idLength = 0;
    const size_t sizeBytes = m_version == 1 ? 4 : 8;
    if (!m_file.Read(fixed, sizeof fixed) ||
        !m_file.Read(reinterpret_cast<char*>(&memorySize), sizeBytes) ||
        !m_file.Read(reinterpret_cast<char*>(&skip), 1) ||
        !m_file.Read(reinterpret_cast<char*>(&idLength), 4)) {
      Refuse("a memory block header is cut short");
      return false;
    }
    position += sizeof fixed + sizeBytes + 1 + 4;
    if (idLength < 0 || position + 2 * static_cast<uint64_t>(idLength) > fileSize) {
      Refuse("a memory block id reaches past the end of the file");
      return false;
    }
    position += 2 * static_cast<uint64_t>(idLength);
    // The id check above ensures that position does not exceed fileSize, so the subtraction cannot
    // wrap; adding a huge memorySize to position could.
    if (memorySize > fileSize - position) {
      Refuse("a memory block reaches past the end of the file");
      return false;
    }
    // Frames are numbered by the order of blocks that hold data; an empty block uses up no frame
    // number.
    if (memorySize != 0) m_blocks[frame++] = Block{position, memorySize};
    position += memorySize;
  }
  return true;
}

Raster LIFReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  // Seek and Read share the file's one position, so two reads at once would disturb each other.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_channelCount < 1 || offset.x != 0 || offset.y != 0 || offset.z < 0 || offset.z >= m_size.z ||
      size.x != m_size.x || size.y != m_size.y || size.z != 1) {
    VLASSERT(false, "Reading arbitrary block from lif not supported");
    return Raster();
  }
  const uint64_t bytesPerSample = GetBytesPerVoxel() / static_cast<uint64_t>(m_channelCount);
  const uint64_t rowBytes = bytesPerSample * static_cast<uint64_t>(m_size.x);
  const uint64_t planeBytes = rowBytes * static_cast<uint64_t>(m_size.y);
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  auto block = m_blocks.find(frame);
  if (block == m_blocks.end()) {
    VLWARNING("%s has no memory block for frame %d; it reads as zeros", m_path.c_str(), frame);
  }
  std::vector<Raster> rasters;
  bool shortBlock = false;
  for (int i = 0; i < m_channelCount; ++i) {
    Raster raster = Raster::ConstructEmpty(type, size);
    if (!raster.Valid()) return Raster();
    if (block != m_blocks.end()) {
      // Within a frame, the planes of all the file's channels for one z lie together. With 3
      // channels in the file, z = 2 and channel 1 is plane 2 * 3 + 1 = 7; at 512 x 512 16-bit
      // samples it starts at byte 7 * 524288 = 3670016 of the block.
      const uint64_t start = (static_cast<uint64_t>(offset.z) * m_fileChannelCount + i) * planeBytes;
      for (int y = 0; y < m_size.y; ++y) {
        const uint64_t rowStart = start + static_cast<uint64_t>(y) * rowBytes;
        // Staying inside the block keeps the next block's header from being read as samples. Rows
        // already read are kept, and the remaining channels are still tried.
        if (rowStart + rowBytes > block->second.size) {
          shortBlock = true;
          break;
        }
        m_file.Seek(static_cast<size_t>(block->second.position + rowStart));
        if (!m_file.Read(reinterpret_cast<char*>(raster.GetScanLinePtr(y)), static_cast<size_t>(rowBytes))) {
          shortBlock = true;
          break;
        }
      }
    }
    rasters.push_back(std::move(raster));
  }
  if (shortBlock) {
    VLWARNING("The memory block of frame %d of %s is shorter than the image; the rest reads as zeros",
              frame, m_path.c_str());
  }
  switch (rasters.size()) {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
  }
}

glm::ivec3 LIFReader::GetSize() const { return m_size; }
int LIFReader::GetFrameCount() const { return m_frameCount; }
glm::vec3 LIFReader::GetVoxelDimensions() { return m_voxelSize; }
ProjectIO::DataType LIFReader::GetDataType() const { return m_dataType; }
ProjectIO::Channels LIFReader::GetChannelsCount() const {
  return static_cast<ProjectIO::Channels>(m_channelCount);
}
std::string LIFReader::GetVoxelUnit() const { return m_unit; }

DataProvider OpenLIF(std::string path) {
  auto reader = std::make_shared<LIFReader>();
  // A refused file raises nothing here: the caller gets a provider whose reader has size 0.
  reader->OpenFile(path);
  return DataProvider(std::shared_ptr<IReader>(std::move(reader)));
}
