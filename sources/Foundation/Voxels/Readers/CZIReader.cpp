/*
 * Reads microscope images stored as segments, each led by a 32-byte header, and serves them as
 * blocks of voxels. OpenFile takes sizes, channels and pixel type from the XML metadata;
 * ReadDirectory then walks the directory, reads the sub-block headers and registers the
 * full-resolution sub-blocks in m_index under channel, frame and z. ReadBlock looks up that index
 * and lets PlaceSubBlock read, decode and copy the overlapping part. OpenFile has to come first
 * and must not overlap block reads, as it rebuilds the index they search. m_mutex keeps the seek
 * and the read of concurrent block reads together.
 */
#include "Foundation/Voxels/Readers/CZIReader.h"

#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pugixml.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBNumberText.h"

namespace {

// The values are positions in the kIds table of CziSegmentKindFromId, so both must keep the same
// order, with kUnknownSegment behind the last entry.
enum CziSegmentKind : int32_t {
  kFileSegment = 0,
  kDirectorySegment = 1,
  kSubBlockSegment = 2,
  kMetadataSegment = 3,
  kAttachmentSegment = 4,
  kAttachmentDirectorySegment = 5,
  kDeletedSegment = 6,
  kUnknownSegment = 7,
};

constexpr size_t kSegmentHeaderSize = 32;
constexpr uint64_t kSubBlockHeaderSize = 256;
// Dimension entries of one sub-block: the header holds ten in its 256 bytes;
// more than this many is a damaged directory.
constexpr int32_t kMaxDimensions = 64;
// One sub-block's decoded pixels must fit in this many bytes.
constexpr uint64_t kMaxSubBlockBytes = uint64_t{1} << 30;
// Index entries: planes of one sub-block, and of all of them together (a
// sub-block normally covers one plane; a few thick ones are allowed for).
constexpr int64_t kMaxKeysPerSubBlock = 4096;
// Together these cap the index entries at 65536 plus 16 for each directory entry; a directory of
// 1000 entries may register 81536 planes. Without the cap a small damaged file could fill the
// memory with index entries.
constexpr int64_t kBaseRegistrations = 65536;
constexpr int64_t kRegistrationsPerEntry = 16;

// The kind of a segment from its 32-byte header (the id compared as a
// NUL-terminated text within its 16 bytes).
int32_t CziSegmentKindFromId(const char* header) {
  // One byte longer than the id field, so an id that uses all 16 bytes is still terminated for
  // strcmp.
  char id[17] = {};
  std::memcpy(id, header, 16);
  static const char* const kIds[] = {"ZISRAWFILE",   "ZISRAWDIRECTORY", "ZISRAWSUBBLOCK",
                                     "ZISRAWMETADATA", "ZISRAWATTACH",  "ZISRAWATTDIR",
                                     "DELETED"};
  for (int32_t kind = 0; kind < 7; ++kind) {
    if (std::strcmp(id, kIds[kind]) == 0) return kind;
  }
  return kUnknownSegment;
}

// The variable-length integer of the zstd_1 header at `*position` (at most
// three bytes); 0 when the bytes run out.
int32_t ReadCziVarInt(const uint8_t* bytes, size_t size, size_t* position) {
  int32_t value = 0;
  for (int i = 0; i < 3; ++i) {
    if (*position >= size) return 0;
    const uint8_t byte = bytes[(*position)++];
    // The first two bytes give 7 bits each, the third all 8, so the largest value is 4194303. The
    // bytes 0x81 0x01 give 1 + (1 << 7) = 129 and stop after the second, whose top bit is clear.
    if (i == 2) return value | (static_cast<int32_t>(byte) << 14);
    value |= static_cast<int32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return value;
}

// Depth-first, pre-order: the first element below `start` with the name (and,
// when `id` is given, that "Id" attribute).
pugi::xml_node FindElement(const pugi::xml_node& start, const char* name, const char* id = nullptr) {
  for (pugi::xml_node child = start.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0 &&
        (!id || std::strcmp(child.attribute("Id").value(), id) == 0)) {
      return child;
    }
    // Descendants are searched before the next sibling, so when a name occurs several times in the
    // metadata, the element that opens first in the document wins.
    if (pugi::xml_node found = FindElement(child, name, id)) return found;
  }
  return pugi::xml_node();
}

int IntOf(const pugi::xml_node& node) { return node ? node.text().as_int(0) : 0; }

// A negative index marks an axis that the sub-block does not have. The pointer leads into info's
// own vector and lasts only while that is left unchanged.
const CZI::DimensionEntry* Entry(const CZIReader::SubBlockInfo& info, int32_t index) {
  return index >= 0 ? &info.dimensionEntries[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

CZIReader::CZIReader() = default;
CZIReader::~CZIReader() = default;

// Returns false so that callers can log, reset and leave in one statement. It takes no lock,
// because ReadDirectory calls it while holding m_mutex, and locking a std::mutex twice in one
// thread is undefined.
bool CZIReader::Refuse(const char* why) {
  VLERROR("%s is not read as a CZI file: %s", m_path.c_str(), why);
  m_index.clear();
  m_subBlocks.clear();
  m_size = glm::ivec3(0);
  m_includedChannels.clear();
  return false;
}

// The metadata come before the directory, because ReadDirectory replaces the sizes from the XML
// with the extent of the sub-blocks. The results are cleared up front, so a failed call leaves a
// size of 0 and not the volume opened before.
bool CZIReader::OpenFile(const std::string& path) {
  m_path = path;
  m_index.clear();
  m_subBlocks.clear();
  m_size = glm::ivec3(0);
  m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!m_file.Valid()) {
    VLERROR("Could not open the CZI file %s", path.c_str());
    return false;
  }
  const uint64_t fileSize = m_file.GetSize();
  char header[kSegmentHeaderSize];
  m_file.Seek(0);
  if (!m_file.Read(header, sizeof header) || CziSegmentKindFromId(header) != kFileSegment) {
    VLWARNING("WARNING: Input file does not start with a ZISRAWFILE segment. (%s)", path.c_str());
    return false;
  }
  // The read continues right behind the 32-byte segment header, so offsets 52 and 60 below are
  // bytes 84 and 92 of the file.
  if (!m_file.Read(m_fileHeader, sizeof m_fileHeader)) {
    return Refuse("its file header is cut short");
  }
  int64_t directoryPosition = 0, metadataPosition = 0;
  std::memcpy(&directoryPosition, m_fileHeader + 52, 8);
  std::memcpy(&metadataPosition, m_fileHeader + 60, 8);
  if (directoryPosition == 0) {
    VLWARNING("WARNING: Missing subblock position. (%s)", path.c_str());
    return false;
  }
  if (metadataPosition == 0) {
    VLWARNING("WARNING: Missing metadata position. (%s)", path.c_str());
    return false;
  }

  // The metadata segment: 32-byte header, 256 bytes of which the first int32
  // is the XML size, then the XML.
  if (metadataPosition < 0 ||
      static_cast<uint64_t>(metadataPosition) + kSegmentHeaderSize + 256 > fileSize) {
    return Refuse("its metadata position lies past the end of the file");
  }
  m_file.Seek(static_cast<size_t>(metadataPosition));
  char metadataHeader[kSegmentHeaderSize + 256];
  if (!m_file.Read(metadataHeader, sizeof metadataHeader)) return Refuse("its metadata is cut short");
  if (CziSegmentKindFromId(metadataHeader) != kMetadataSegment) {
    std::fputs("WARNING: wrong metadata position.", stdout);
  }
  int32_t xmlSize = 0;
  std::memcpy(&xmlSize, metadataHeader + kSegmentHeaderSize, 4);
  // Checked before the allocation, so a damaged size field cannot ask for up to 2 GiB that the
  // file does not hold. The negative test comes first because the cast would turn a negative size
  // into a huge number.
  if (xmlSize < 0 || static_cast<uint64_t>(metadataPosition) + sizeof metadataHeader +
                             static_cast<uint64_t>(xmlSize) > fileSize) {
    return Refuse("its metadata size reaches past the end of the file");
  }
  std::vector<char> xml(static_cast<size_t>(xmlSize));
  if (xmlSize > 0 && !m_file.Read(xml.data(), xml.size())) return Refuse("its metadata is cut short");
  auto document = std::make_shared<pugi::xml_document>();
  document->load_buffer(xml.data(), xml.size());

  m_size.x = IntOf(FindElement(*document, "SizeX"));
  m_size.y = IntOf(FindElement(*document, "SizeY"));
  m_size.z = IntOf(FindElement(*document, "SizeZ"));
  if (m_size.z == 0) m_size.z = 1;
  m_channelCount = std::max(1, IntOf(FindElement(*document, "SizeC")));
  m_channelNames.clear();
  m_channelNames.reserve(static_cast<size_t>(std::min(m_channelCount, 1024)));
  if (pugi::xml_node channels = FindElement(FindElement(*document, "Information"), "Channels")) {
    for (pugi::xml_node channel = channels.first_child(); channel; channel = channel.next_sibling()) {
      if (channel.type() == pugi::node_element) m_channelNames.push_back(channel.attribute("Name").value());
    }
  }
  // At most the first four channels start out included, as ReadBlock combines no more than four.
  std::vector<int> included;
  for (int c = 0; c < std::min(m_channelCount, 4); ++c) included.push_back(c);
  SetIncludedChannels(included);
  pugi::xml_node sizeT = FindElement(*document, "SizeT");
  m_frameCount = sizeT ? IntOf(sizeT) : 1;

  // Pixel types the reader cannot lay out are refused rather than read at
  // the wrong width.
  const std::string pixelType = FindElement(*document, "PixelType").text().as_string();
  if (pixelType == "Gray16") {
    m_dataType = ProjectIO::UINT16;
  } else if (pixelType == "Gray32") {
    m_dataType = ProjectIO::UINT32;
  } else if (pixelType == "Gray8" || pixelType.empty()) {
    m_dataType = ProjectIO::UINT8;
  } else {
    VLERROR("%s is not read as a CZI file: its pixel type %s is not one of Gray8, Gray16, Gray32",
            path.c_str(), pixelType.c_str());
    m_index.clear();
    m_size = glm::ivec3(0);
    m_includedChannels.clear();
    return false;
  }

  if (!ReadDirectory()) return false;

  const char* axes[3] = {"X", "Y", "Z"};
  for (int a = 0; a < 3; ++a) {
    pugi::xml_node distance = FindElement(*document, "Distance", axes[a]);
    pugi::xml_node value;
    for (value = distance.first_child(); value && value.type() != pugi::node_element;
         value = value.next_sibling()) {
    }
    // The stated distance is scaled by 1e6, so 6.5e-8 becomes 0.065. A z distance of 0 is replaced
    // by 1 below.
    m_voxelSize[a] = static_cast<float>(SB::TextToDouble(value.text().get()) * 1e6);
  }
  if (m_voxelSize.z == 0.0f) m_voxelSize.z = 1.0f;
  return true;
}

// Directory entries have a variable length, a fixed part followed by dimensionCount dimension
// entries, so the walk keeps its own position. The dimension entries used come from the
// sub-block's header; those in the directory are skipped.
bool CZIReader::ReadDirectory() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_index.clear();
  m_subBlocks.clear();
  const uint64_t fileSize = m_file.GetSize();
  int64_t directoryPosition = 0;
  std::memcpy(&directoryPosition, m_fileHeader + 52, 8);
  if (directoryPosition < 0 ||
      static_cast<uint64_t>(directoryPosition) + kSegmentHeaderSize + 128 > fileSize) {
    return Refuse("its directory position lies past the end of the file");
  }
  char header[kSegmentHeaderSize + 128];
  m_file.Seek(static_cast<size_t>(directoryPosition));
  if (!m_file.Read(header, sizeof header)) return Refuse("its directory is cut short");
  if (CziSegmentKindFromId(header) != kDirectorySegment) {
    std::fputs("WARNING: Incorrect directory segment ID.", stdout);
  }
  int32_t entryCount = 0;
  std::memcpy(&entryCount, header + kSegmentHeaderSize, 4);
  uint64_t position = static_cast<uint64_t>(directoryPosition) + sizeof header;
  if (entryCount < 0 || position + static_cast<uint64_t>(entryCount) * sizeof(CZI::DirectoryEntry) > fileSize) {
    return Refuse("its directory entry count reaches past the end of the file");
  }

  int64_t registrations = 0;
  // Half-open bounds per axis, in 64 bits because a start plus a size may exceed the int range.
  // They begin reversed so that the first sub-block sets both.
  int64_t lowest[3] = {INT_MAX, INT_MAX, INT_MAX};
  int64_t highest[3] = {INT_MIN, INT_MIN, INT_MIN};
  for (int32_t e = 0; e < entryCount; ++e) {
    CZI::DirectoryEntry entry;
    // The seek is needed in each pass, since reading the sub-block's header below moves the file
    // position.
    m_file.Seek(static_cast<size_t>(position));
    if (!m_file.Read(reinterpret_cast<char*>(&entry), sizeof entry)) {
      return Refuse("its directory is cut short");
    }
    position += sizeof entry;
    if (entry.dimensionCount == 0) continue;
    // Two is the minimum because entries 0 and 1 are read as X and Y further down without a look
    // at their names.
    if (entry.dimensionCount < 2 || entry.dimensionCount > kMaxDimensions) {
      return Refuse("a directory entry has an impossible number of dimensions");
    }
    position += static_cast<uint64_t>(entry.dimensionCount) * sizeof(CZI::DimensionEntry);
    const uint64_t headerEnd = static_cast<uint64_t>(entry.filePosition) + kSegmentHeaderSize +
                               sizeof(CZI::SubBlock) +
                               static_cast<uint64_t>(entry.dimensionCount) * sizeof(CZI::DimensionEntry);
    // The negative test belongs with the others: cast to unsigned, a negative position plus the
    // header size could wrap around to a small headerEnd.
    if (entry.filePosition < 0 || position > fileSize || headerEnd > fileSize) {
      return Refuse("a directory entry points past the end of the file");
    }

    SubBlockInfo info;
    char segment[kSegmentHeaderSize];
    m_file.Seek(static_cast<size_t>(entry.filePosition));
    info.dimensionEntries.resize(static_cast<size_t>(entry.dimensionCount));
    if (!m_file.Read(segment, sizeof segment) ||
        !m_file.Read(reinterpret_cast<char*>(&info.subBlock), sizeof info.subBlock) ||
        !m_file.Read(reinterpret_cast<char*>(info.dimensionEntries.data()),
                     info.dimensionEntries.size() * sizeof(CZI::DimensionEntry))) {
      return Refuse("a sub-block header is cut short");
    }
    if (CziSegmentKindFromId(segment) != kSubBlockSegment) {
      std::fputs("WARNING: Incorrect sub-block segment ID.", stdout);
    }
    info.offset = static_cast<uint64_t>(entry.filePosition) + kSegmentHeaderSize;
    info.compression = entry.compression;
    // The first letter decides the axis, and if one occurs twice the later entry wins. Other axes
    // are ignored.
    for (int32_t d = 2; d < entry.dimensionCount; ++d) {
      switch (info.dimensionEntries[static_cast<size_t>(d)].dimension[0]) {
        case 'Z': info.zEntryIndex = d; break;
        case 'T': info.timeEntryIndex = d; break;
        case 'C': info.channelEntryIndex = d; break;
        default: break;
      }
    }
    const CZI::DimensionEntry& ex = info.dimensionEntries[0];
    const CZI::DimensionEntry& ey = info.dimensionEntries[1];
    const CZI::DimensionEntry* ez = Entry(info, info.zEntryIndex);
    const CZI::DimensionEntry* et = Entry(info, info.timeEntryIndex);
    const CZI::DimensionEntry* ec = Entry(info, info.channelEntryIndex);
    if (ex.size < 1 || ey.size < 1 || (ez && ez->size < 1) || (et && et->size < 1) ||
        (ec && ec->size < 1)) {
      return Refuse("a sub-block has an empty or negative extent");
    }
    // Pyramid levels hold fewer stored pixels than their extent: the volume
    // is made of the full-resolution sub-blocks only.
    if (ex.storedSize != ex.size || ey.storedSize != ey.size) continue;
    // Without a Z axis the sub-block counts as plane 0 alone; the channel and frame ranges below
    // treat a missing axis the same way.
    const int64_t zStart = ez ? ez->start : 0;
    const int64_t zEnd = ez ? int64_t{ez->start} + ez->size : 1;
    lowest[0] = std::min<int64_t>(lowest[0], ex.start);
    lowest[1] = std::min<int64_t>(lowest[1], ey.start);
    lowest[2] = std::min<int64_t>(lowest[2], zStart);
    highest[0] = std::max<int64_t>(highest[0], int64_t{ex.start} + ex.size);
    highest[1] = std::max<int64_t>(highest[1], int64_t{ey.start} + ey.size);
    highest[2] = std::max<int64_t>(highest[2], zEnd);

    const int64_t c0 = ec ? ec->start : 0, c1 = ec ? int64_t{ec->start} + ec->size : 1;
    const int64_t t0 = et ? et->start : 0, t1 = et ? int64_t{et->start} + et->size : 1;
    const int64_t keys = (c1 - c0) * (t1 - t0) * (zEnd - zStart);
    registrations += keys;
    if (keys > kMaxKeysPerSubBlock ||
        registrations > kBaseRegistrations + kRegistrationsPerEntry * int64_t{entryCount}) {
      return Refuse("its sub-blocks claim an impossible number of planes");
    }
    // The number stored is the position the element is about to get. Positions stay valid when the
    // vector grows, pointers would not. The ranges were copied into integers above because info
    // has given up its entries after the move.
    const uint32_t stored = static_cast<uint32_t>(m_subBlocks.size());
    m_subBlocks.push_back(std::move(info));
    for (int64_t c = c0; c < c1; ++c)
      for (int64_t t = t0; t < t1; ++t)
        for (int64_t z = zStart; z < zEnd; ++z)
          m_index[Key(static_cast<int32_t>(c), static_cast<int32_t>(t), static_cast<int32_t>(z))]
              .push_back(stored);
  }
  // Without registered sub-blocks the sizes from the XML stay. Otherwise sub-blocks starting at x
  // -100 and 412, both 512 wide, give bounds of -100 and 924 and a width of 1024.
  if (!m_index.empty()) {
    for (int a = 0; a < 3; ++a) {
      if (highest[a] - lowest[a] > INT_MAX) return Refuse("its sub-blocks span more than the engine can hold");
      m_lowestStart[a] = static_cast<int>(lowest[a]);
      m_highestEnd[a] = static_cast<int>(highest[a]);
      m_size[a] = static_cast<int>(highest[a] - lowest[a]);
    }
  }
  return true;
}

// Copies the overlap of one sub-block with the block at offset. On a failure it logs and returns,
// leaving that area of target as it was, so one damaged sub-block does not cost the whole block.
void CZIReader::PlaceSubBlock(const SubBlockInfo& info, Raster& target, const glm::ivec3& offset,
                              const glm::ivec3& size) {
  const CZI::DimensionEntry* ez = Entry(info, info.zEntryIndex);
  // Shifts file coordinates so that the volume starts at 0: with a lowest x of -100, a start of
  // 412 becomes 512.
  const glm::ivec3 placement(info.dimensionEntries[0].start - m_lowestStart.x,
                             info.dimensionEntries[1].start - m_lowestStart.y,
                             (ez ? ez->start : 0) - m_lowestStart.z);
  const glm::ivec3 extent(info.dimensionEntries[0].size, info.dimensionEntries[1].size,
                          ez ? ez->size : 1);
  const glm::ivec3 lo = glm::max(placement, offset);
  const glm::ivec3 hi = glm::min(placement + extent, offset + size);
  // hi is exclusive. For a placement of 512, an extent of 512 and a block from 400 to 656, lo is
  // 512 and hi 656: 144 voxels go to column 112 of the target.
  if (hi.x <= lo.x || hi.y <= lo.y || hi.z <= lo.z) return;

  const uint64_t bpv = static_cast<uint64_t>(target.GetBytesPerVoxel());
  const uint64_t rowBytes = bpv * static_cast<uint64_t>(extent.x);
  const uint64_t needed = rowBytes * static_cast<uint64_t>(extent.y) * static_cast<uint64_t>(extent.z);
  const uint64_t dataPosition = info.offset + kSubBlockHeaderSize +
                                static_cast<uint64_t>(std::max(info.subBlock.metadataSize, 0));
  const uint64_t dataSize = static_cast<uint64_t>(std::max<int64_t>(info.subBlock.dataSize, 0));
  const uint64_t fileSize = m_file.GetSize();
  if (needed > kMaxSubBlockBytes || info.subBlock.metadataSize < 0 || dataPosition > fileSize ||
      dataSize > fileSize - dataPosition) {
    VLERROR("A sub-block of %s reaches past the end of the file; its pixels read as zeros",
            m_path.c_str());
    return;
  }
  // Types 5 and 6 hold a Zstandard frame, in type 6 behind a small header. Their stored size says
  // nothing about the decoded size, so the length test below leaves them out.
  const bool compressed = info.compression == 5 || info.compression == 6;
  if (!compressed && dataSize < needed) {
    VLERROR("A sub-block of %s holds %llu bytes where %llu are needed; its pixels read as zeros",
            m_path.c_str(), static_cast<unsigned long long>(dataSize),
            static_cast<unsigned long long>(needed));
    return;
  }

  std::vector<uint8_t> stored(static_cast<size_t>(compressed ? dataSize : needed));
  {
    // Seek and read must stay together, as block reads on several threads share the file's
    // position. The lock ends before decoding, which works on local buffers and can run in
    // parallel.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.Seek(static_cast<size_t>(dataPosition));
    size_t read = 0;
    if (!stored.empty() && (!m_file.Read(reinterpret_cast<char*>(stored.data()), stored.size(), &read) ||
                            read != stored.size())) {
      VLERROR("A sub-block of %s could not be read; its pixels read as zeros", m_path.c_str());
      return;
    }
  }

  std::vector<uint8_t> decoded;
  const uint8_t* pixels = stored.data();
  if (compressed) {
    size_t frameStart = 0;
    bool hiLo = false;
    if (info.compression == 6) {
      size_t position = 0;
      const int32_t headerSize = ReadCziVarInt(stored.data(), stored.size(), &position);
      // headerSize includes its own bytes, as position starts at 0. With the bytes 3, 1, 1 the
      // header is 3 long, chunk 1 has the value 1, hiLo becomes true and the frame starts at byte
      // 3.
      while (position < static_cast<size_t>(headerSize) && position < stored.size()) {
        const int32_t chunk = ReadCziVarInt(stored.data(), stored.size(), &position);
        if (chunk == 1) {
          if (position < stored.size()) hiLo = stored[position++] != 0;
        } else {
          // Ends the header walk, not the decoding: the frame start comes from headerSize and does
          // not depend on how far the walk got.
          VLERROR("Unsupported czi zstd_1 chunk id: %d", chunk);
          break;
        }
      }
      frameStart = std::min<size_t>(static_cast<size_t>(std::max(headerSize, 0)), stored.size());
    }
    // The frame must state its decoded size, and that size must be the
    // sub-block's: nothing is allocated on a size the data do not confirm.
    const unsigned long long contentSize =
        ZSTD_getFrameContentSize(stored.data() + frameStart, stored.size() - frameStart);
    // Zstandard reports an unknown size and an error as the two largest 64-bit values; needed is
    // at most 1 GiB here, so the one comparison covers them as well.
    if (contentSize != needed) {
      VLERROR("%s: a Zstandard sub-block does not hold the %llu bytes of its extent; its pixels "
              "read as zeros",
              m_path.c_str(), static_cast<unsigned long long>(needed));
      return;
    }
    decoded.resize(static_cast<size_t>(needed));
    const size_t result = ZSTD_decompress(decoded.data(), decoded.size(), stored.data() + frameStart,
                                          stored.size() - frameStart);
    if (ZSTD_isError(result) || result != needed) {
      VLERROR("%s: a Zstandard sub-block could not be decoded (%s); its pixels read as zeros",
              m_path.c_str(), ZSTD_isError(result) ? ZSTD_getErrorName(result) : "wrong size");
      return;
    }
    // For 16-bit samples the bytes A B C D stand for the low bytes A, B and the high bytes C, D
    // and are rearranged to A C B D. The copy is needed because the result is written over the
    // source.
    if (hiLo && bpv == 2) {
      // Low bytes of all samples first, then the high bytes.
      std::vector<uint8_t> packed(decoded);
      const size_t half = packed.size() / 2;
      for (size_t i = 0; i < half; ++i) {
        decoded[2 * i] = packed[i];
        decoded[2 * i + 1] = packed[half + i];
      }
    }
    pixels = decoded.data();
  }

  // Copies row by row, since scan lines in the target may be padded while source rows lie exactly
  // rowBytes apart.
  const size_t copyBytes = static_cast<size_t>(bpv) * static_cast<size_t>(hi.x - lo.x);
  for (int z = lo.z; z < hi.z; ++z) {
    for (int y = lo.y; y < hi.y; ++y) {
      const uint8_t* source = pixels + (static_cast<uint64_t>(z - placement.z) * extent.y +
                                        static_cast<uint64_t>(y - placement.y)) * rowBytes +
                              static_cast<uint64_t>(lo.x - placement.x) * bpv;
      uint8_t* destination = target.GetScanLinePtr(y - offset.y, z - offset.z) +
                             static_cast<size_t>(lo.x - offset.x) * bpv;
      std::memcpy(destination, source, copyBytes);
    }
  }
}

// Builds one single-channel raster per included channel and combines up to four. m_index is
// searched with find and not with operator[], as that would insert entries and disturb concurrent
// reads.
Raster CZIReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  const std::vector<int> included = GetIncludedChannels();
  if (included.empty() || included.size() > 4 || size.x < 1 || size.y < 1 || size.z < 1) {
    return Raster();
  }
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  std::vector<Raster> rasters;
  for (int channel : included) {
    Raster raster = Raster::ConstructEmpty(type, size);
    if (!raster.Valid()) return Raster();
    auto found = m_index.find(Key(channel, frame, m_lowestStart.z + offset.z));
    if (found != m_index.end()) {
      // Overlapping sub-blocks are placed in directory order, so the later one wins where they
      // share pixels.
      for (uint32_t stored : found->second) {
        const SubBlockInfo& info = m_subBlocks[stored];
        if (info.subBlock.dataSize == 0) continue;
        const CZI::DimensionEntry* ec = Entry(info, info.channelEntryIndex);
        const int subChannel = ec ? ec->start : 0;
        if (std::find(included.begin(), included.end(), subChannel) == included.end()) continue;
        const CZI::DimensionEntry* et = Entry(info, info.timeEntryIndex);
        // A sub-block over several frames is indexed under all of them but drawn for its first
        // frame alone; PlaceSubBlock has no frame axis to offset by.
        if (et && et->start != frame) continue;
        PlaceSubBlock(info, raster, offset, size);
      }
    }
    rasters.push_back(std::move(raster));
  }
  switch (rasters.size()) {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
  }
}

glm::ivec3 CZIReader::GetSize() const { return m_size; }
int CZIReader::GetFrameCount() const { return m_frameCount; }
glm::vec3 CZIReader::GetVoxelDimensions() { return m_voxelSize; }
ProjectIO::DataType CZIReader::GetDataType() const { return m_dataType; }
ProjectIO::Channels CZIReader::GetChannelsCount() const {
  return static_cast<ProjectIO::Channels>(std::min<size_t>(m_includedChannels.size(), 4));
}
std::vector<std::string> CZIReader::GetChannelNames() const { return m_channelNames; }

DataProvider OpenCZI(std::string path) {
  auto reader = std::make_shared<CZIReader>();
  // The result is not passed on; after a failure the provider gets a reader of size 0.
  reader->OpenFile(path);
  return DataProvider(std::shared_ptr<IReader>(std::move(reader)));
}
