#include "SBFramework/SBFileSystem/SBZipReader.h"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <new>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"

namespace SB {

namespace {

using Zip::kUse64;
using Zip::Load16;
using Zip::Load64;

// The most a deflate stream can expand: 258 bytes from two bits, so 1032
// bytes out per byte in (plus a little for the first bytes of a stream).
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 1032;
// The most an LZ4 block can expand: each run-length byte of 255 adds 255
// bytes of match.
constexpr uint64_t kMaxLZ4Ratio = 256;
constexpr uint64_t kLZ4Slack = 64;

// zlib counts in 32 bits per call; larger members go through in pieces.
constexpr uint64_t kZlibPiece = 1u << 30;

bool FitsExpansion(uint64_t compressed, uint64_t uncompressed, uint64_t ratio, uint64_t slack) {
  if (compressed > (std::numeric_limits<uint64_t>::max() - slack) / ratio) return true;
  return uncompressed <= compressed * ratio + slack;
}

// The values of a ZIP64 extended-information field inside an extra field.
// The engine writes all three values (uncompressed size, compressed size,
// local-header position) whatever the 32-bit fields hold, so a record with
// room for all three is read in that order; a shorter record holds, in order,
// only the values whose 32-bit field is 0xFFFFFFFF (the ZIP application
// note's rule). Answers false when no such record is present or it is too
// short for what is needed.
struct Zip64Values {
  uint64_t uncompressedSize = 0;
  uint64_t compressedSize = 0;
  uint64_t offset = 0;
};

bool FindZip64(const unsigned char* extra, size_t length, bool needUncompressed,
               bool needCompressed, bool needOffset, Zip64Values& values) {
  size_t at = 0;
  while (length - at >= 4) {
    const uint16_t id = Load16(extra + at);
    const uint16_t size = Load16(extra + at + 2);
    if (size > length - at - 4) return false;
    const unsigned char* data = extra + at + 4;
    if (id == Zip::kZip64ExtraId) {
      if (size >= 24) {
        values.uncompressedSize = Load64(data);
        values.compressedSize = Load64(data + 8);
        values.offset = Load64(data + 16);
        return true;
      }
      size_t need = 8 * (size_t(needUncompressed) + size_t(needCompressed) + size_t(needOffset));
      if (size < need) return false;
      if (needUncompressed) {
        values.uncompressedSize = Load64(data);
        data += 8;
      }
      if (needCompressed) {
        values.compressedSize = Load64(data);
        data += 8;
      }
      if (needOffset) values.offset = Load64(data);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

uint32_t Crc32Of(const char* data, uint64_t size) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

// Inflates one raw deflate stream that must yield exactly outSize bytes.
bool InflateRaw(const char* in, uint64_t inSize, char* out, uint64_t outSize) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  // zlib refuses a null output pointer even when no output is expected.
  Bytef empty = 0;
  stream.next_out = &empty;
  uint64_t inPos = 0;
  uint64_t outPos = 0;
  int result = Z_OK;
  while (true) {
    if (stream.avail_in == 0 && inPos < inSize) {
      const uint64_t piece = std::min(inSize - inPos, kZlibPiece);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in + inPos));
      stream.avail_in = static_cast<uInt>(piece);
      inPos += piece;
    }
    if (stream.avail_out == 0 && outPos < outSize) {
      const uint64_t piece = std::min(outSize - outPos, kZlibPiece);
      stream.next_out = reinterpret_cast<Bytef*>(out + outPos);
      stream.avail_out = static_cast<uInt>(piece);
      outPos += piece;
    }
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    result = inflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    // No progress with nothing more to give or take: truncated or too long.
    if (stream.avail_in == inBefore && stream.avail_out == outBefore) break;
  }
  const bool good = result == Z_STREAM_END && stream.total_out == outSize;
  inflateEnd(&stream);
  return good;
}

std::unique_ptr<char[]> AllocateBytes(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  return std::unique_ptr<char[]>(new (std::nothrow) char[size == 0 ? 1 : size]);
}

}  // namespace

ZipReader::ZipReader(const FileHandle& archive, const char* key)
    : m_file(archive), m_archiveName(archive.GetPath().string()), m_key(key ? key : "") {
  if (!m_file.Valid()) return;
  m_archiveSize = m_file.GetSize();
  if (m_archiveSize == 0) return;
  unsigned char signature[4];
  if (!ReadAt(0, signature, 4) || Zip::Load32(signature) != LOCAL_HEADER) return;
  m_valid = true;
  ReadEndRecord();
}

ZipReader::~ZipReader() = default;

const char* ZipReader::ArchiveName() const { return m_archiveName.c_str(); }

bool ZipReader::ReadAt(uint64_t position, void* buffer, size_t size) const {
  if (position > m_archiveSize || size > m_archiveSize - position) return false;
  m_file.Seek(position);
  return m_file.Read(static_cast<char*>(buffer), size);
}

void ZipReader::ReadEndRecord() {
  unsigned char bytes[ZIP64EndOfCD::kSize];
  ZIPEndOfCD end;
  end.Sig = 0;
  if (m_archiveSize >= ZIPEndOfCD::kSize &&
      ReadAt(m_archiveSize - ZIPEndOfCD::kSize, bytes, ZIPEndOfCD::kSize)) {
    end.Decode(bytes);
  }
  if (end.Sig != END_OF_CENTRAL_DIRECTORY_SIGN) {
    VLERROR("Zip file %s missing end of central directory sign.", ArchiveName());
    m_valid = false;
    return;
  }
  uint64_t position = end.OffsetOfStartCD;
  uint64_t count = end.TotalNbRecords;
  // The ZIP64 record holds the real values whenever it is there: writers add
  // it when only the member count overflows as well as for the offset.
  {
    const uint64_t locatorAt = ZIPEndOfCD::kSize + ZIP64EndOfCDLocator::kSize;
    ZIP64EndOfCDLocator locator;
    if (m_archiveSize >= locatorAt &&
        ReadAt(m_archiveSize - locatorAt, bytes, ZIP64EndOfCDLocator::kSize)) {
      locator.Decode(bytes);
      ZIP64EndOfCD end64;
      if (locator.Sig == END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN &&
          ReadAt(locator.OffsetOfEndCD, bytes, ZIP64EndOfCD::kSize)) {
        end64.Decode(bytes);
        if (end64.Sig == END_OF_CENTRAL_DIRECTORY_64_SIGN) {
          position = end64.OffsetOfStartCD;
          count = end64.TotalNbRecords;
        }
      }
    }
  }
  // Every central entry takes at least its 46-byte header, so a count or a
  // position the file cannot hold is refused before anything is read.
  if (position > m_archiveSize || count > (m_archiveSize - position) / ZIPCDFileHeader::kSize) {
    VLERROR("Zip file %s has a central directory of %llu entries at %llu, beyond its %llu bytes.",
            ArchiveName(), static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(position),
            static_cast<unsigned long long>(m_archiveSize));
    m_valid = false;
    return;
  }
  ReadCentralDirectory(position, count);
}

void ZipReader::ReadCentralDirectory(uint64_t position, uint64_t count) {
  std::vector<unsigned char> extra;
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char bytes[ZIPCDFileHeader::kSize];
    ZIPCDFileHeader header;
    if (!ReadAt(position, bytes, sizeof(bytes))) {
      VLERROR("Zip file %s missing central directory file header.", ArchiveName());
      m_valid = false;
      return;
    }
    header.Decode(bytes);
    const uint64_t extraAt = position + ZIPCDFileHeader::kSize + header.FilenameLength;
    const uint64_t next = extraAt + header.ExtraFieldLength + header.FileCommentLength;
    if (header.Sig != CENTRAL_DIRECTORY_FILE_HEADER) {
      VLERROR("Zip file %s missing central directory file header.", ArchiveName());
      m_valid = false;
      position = next;
      continue;
    }
    // The central entry is the authoritative copy of a member's sizes and
    // CRC-32: tools that write to a stream (a pipe, a socket) leave them at 0
    // in the local header and put them in a data descriptor after the data.
    CentralValues central;
    central.crc = header.CRC32;
    central.uncompressedSize = header.UncompressedSize;
    central.compressedSize = header.CompressedSize;
    central.localHeader = header.Offset;
    central.versionMadeBy = header.VersionMadeBy;
    central.externalAttributes = header.ExternalFileAttributes;
    const bool needUncompressed = header.UncompressedSize == kUse64;
    const bool needCompressed = header.CompressedSize == kUse64;
    const bool needOffset = header.Offset == kUse64;
    if (needUncompressed || needCompressed || needOffset) {
      extra.resize(header.ExtraFieldLength);
      Zip64Values values;
      const bool found = ReadAt(extraAt, extra.data(), extra.size()) &&
                         FindZip64(extra.data(), extra.size(), needUncompressed, needCompressed,
                                   needOffset, values);
      if (!found && needOffset) {
        VLERROR("Zip file %s has a central entry without its ZIP64 field.", ArchiveName());
        m_valid = false;
        position = next;
        continue;
      }
      // Directory entries of older archives carry 0xFFFFFFFF sizes with a
      // field that holds only the offset; their sizes are never used.
      central.sizesKnown = found || (!needUncompressed && !needCompressed);
      if (found) {
        if (needUncompressed) central.uncompressedSize = values.uncompressedSize;
        if (needCompressed) central.compressedSize = values.compressedSize;
        if (needOffset) central.localHeader = values.offset;
      }
    }
    position = next;
    ReadMember(central);
  }
}

void ZipReader::ReadMember(const CentralValues& central) {
  const uint64_t localHeaderPosition = central.localHeader;
  unsigned char bytes[ZIPFileHeader::kSize];
  ZIPFileHeader header;
  header.Sig = 0;
  if (ReadAt(localHeaderPosition, bytes, sizeof(bytes))) header.Decode(bytes);
  if (header.Sig != LOCAL_HEADER) {
    VLERROR("Zip file %s missing local header.", ArchiveName());
    m_valid = false;
    return;
  }
  if (header.FilenameLength == 0 || header.FilenameLength > Zip::kMaxNameLength) {
    VLERROR("Zip file %s has a header with filename of length %d.", ArchiveName(),
            int(header.FilenameLength));
    m_valid = false;
    return;
  }
  const uint64_t nameAt = localHeaderPosition + ZIPFileHeader::kSize;
  const uint64_t extraAt = nameAt + header.FilenameLength;
  const uint64_t dataAt = extraAt + header.ExtraFieldLength;
  std::string name(header.FilenameLength, '\0');
  std::vector<unsigned char> extra(header.ExtraFieldLength);
  if (dataAt > m_archiveSize || !ReadAt(nameAt, name.data(), name.size()) ||
      !ReadAt(extraAt, extra.data(), extra.size())) {
    VLERROR("Zip file %s has a local header running past the end of the file.", ArchiveName());
    m_valid = false;
    return;
  }
  if (header.GeneralBitFlag & Zip::kFlagScrambled) {
    ScrambleWithKey(name.data(), name.size(), m_key.c_str());
  }
  // Archives made on Windows separate folders with a backslash; read as a
  // separator, it goes through the same checks as '/' wherever the name is
  // used (a backslash inside one name would otherwise smuggle ".." parts).
  std::replace(name.begin(), name.end(), '\\', '/');
  const bool isDirectory = name.back() == '/';
  if (isDirectory) name.pop_back();
  if (const size_t zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
  name = Cp437ToLatin1(name);

  if (isDirectory) {
    AddToTree(name, true, -1);
    return;
  }
  ZipFileEntry entry;
  entry.filename = name;
  entry.offset = dataAt;
  entry.header = header;
  entry.header.CRC32 = central.crc;
  entry.sizesKnown = central.sizesKnown;
  entry.uncompressedSize = central.uncompressedSize;
  entry.compressedSize = central.compressedSize;
  entry.versionMadeBy = central.versionMadeBy;
  entry.externalAttributes = central.externalAttributes;
  if (!entry.sizesKnown) {
    VLERROR("Zip file %s has no ZIP64 sizes for %s in its central directory.", ArchiveName(),
            name.c_str());
  } else if (!(header.GeneralBitFlag & Zip::kFlagDataDescriptor)) {
    // Without a data descriptor the local header holds the values too; a
    // header that disagrees with the central entry means a damaged or forged
    // archive, and its member is not trusted.
    uint64_t localUncompressed = header.UncompressedSize;
    uint64_t localCompressed = header.CompressedSize;
    bool localKnown = true;
    if (header.CompressedSize == kUse64 || header.UncompressedSize == kUse64) {
      Zip64Values values;
      localKnown = FindZip64(extra.data(), extra.size(), header.UncompressedSize == kUse64,
                             header.CompressedSize == kUse64, false, values);
      if (header.UncompressedSize == kUse64) localUncompressed = values.uncompressedSize;
      if (header.CompressedSize == kUse64) localCompressed = values.compressedSize;
    }
    const bool agree = localKnown && header.CRC32 == central.crc &&
                       localUncompressed == central.uncompressedSize &&
                       localCompressed == central.compressedSize;
    if (!agree) {
      VLERROR(
          "Zip file %s: the local header of %s disagrees with its central directory entry "
          "(CRC-32 %08X, %llu bytes, %llu stored against %08X, %llu, %llu).",
          ArchiveName(), name.c_str(), header.CRC32,
          static_cast<unsigned long long>(localUncompressed),
          static_cast<unsigned long long>(localCompressed), central.crc,
          static_cast<unsigned long long>(central.uncompressedSize),
          static_cast<unsigned long long>(central.compressedSize));
      m_valid = false;
      return;
    }
  }
  const int id = static_cast<int>(m_entries.size());
  m_entries.push_back(std::move(entry));
  AddToTree(m_entries.back().filename, false, id);
}

void ZipReader::AddToTree(const std::string& name, bool isDirectory, int id) {
  // A name with an empty or ".." part, or an absolute one, has no place below
  // the archive's root, and a member needs its folder listed before it: the
  // others are listed as skipped, so that an extraction can say what it left
  // out. "." parts name the folder they are in.
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t slash = name.find('/', from);
    std::string part =
        name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part.empty() || part == "..") {
      m_skipped.push_back(name);
      return;
    }
    if (part != ".") parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (parts.empty()) {
    // "." itself: the root. As a member it has no name to extract to.
    if (!isDirectory) m_skipped.push_back(name);
    return;
  }
  // The tree is only built here, in the constructor.
  Directory* parent = &m_root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto found = parent->m_subdirectories.find(parts[i]);
    if (found == parent->m_subdirectories.end()) {
      if (isDirectory)
        VLERROR("Cannot add directory to zip; parent directory not found: %s", name.c_str());
      else
        VLERROR("Cannot add file to zip; directory not found: %s", name.c_str());
      m_skipped.push_back(name);
      return;
    }
    parent = &found->second;
  }
  if (isDirectory)
    parent->m_subdirectories[parts.back()] = Directory();
  else
    parent->m_files[parts.back()] = id;
}

const ZipReader::Directory* ZipReader::GetDirectory(const boost::filesystem::path& path) const {
  const Directory* node = &m_root;
  for (const auto& element : path) {
    const std::string part = element.string();
    if (part == ".") return node;
    auto found = node->m_subdirectories.find(part);
    if (found == node->m_subdirectories.end()) return nullptr;
    node = &found->second;
  }
  return node;
}

bool ZipReader::DirExists(const boost::filesystem::path& path) const {
  return GetDirectory(path) != nullptr;
}

bool ZipReader::FindFile(const boost::filesystem::path& path, int& id) const {
  const Directory* parent = GetDirectory(path.parent_path());
  if (!parent) return false;
  auto found = parent->m_files.find(path.filename().string());
  if (found == parent->m_files.end()) return false;
  id = found->second;
  return true;
}

bool ZipReader::FileExists(const boost::filesystem::path& path) const {
  int id = 0;
  return FindFile(path, id);
}

FileHandle ZipReader::OpenFile(const boost::filesystem::path& path) const {
  int id = 0;
  if (!FindFile(path, id)) return FileHandle();
  return OpenFile(id);
}

FileHandle ZipReader::OpenFile(const char* path) const {
  return OpenFile(boost::filesystem::path(path ? path : ""));
}

FileHandle ZipReader::OpenFile(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= m_entries.size()) {
    VLERROR("Zip file %s has no ID %d to open.", ArchiveName(), id);
    return FileHandle();
  }
  const ZipFileEntry& entry = m_entries[static_cast<size_t>(id)];
  const char* name = entry.filename.c_str();
  if (!entry.sizesKnown) {
    VLERROR("Zip file %s has no ZIP64 sizes for %s.", ArchiveName(), name);
    return FileHandle();
  }
  const uint64_t stored = entry.compressedSize;
  const uint64_t size = entry.uncompressedSize;
  const uint64_t left = entry.offset <= m_archiveSize ? m_archiveSize - entry.offset : 0;
  const int method = entry.header.CompressionMethod;
  const bool scrambled = entry.header.GeneralBitFlag & Zip::kFlagScrambled;

  if (method != Zip::kMethodStored && method != Zip::kMethodDeflate && method != Zip::kMethodLZ4) {
    VLERROR("file has unsupported compression method. %s", name);
    return FileHandle();
  }
  // Sizes are checked against what the archive can hold before anything is
  // allocated: the stored bytes must be in the file, and the decoded size
  // within what the method can expand them to.
  const uint64_t storedNeeded = method == Zip::kMethodStored ? size : stored;
  bool plausible = storedNeeded <= left;
  if (method == Zip::kMethodDeflate) {
    plausible = plausible && FitsExpansion(stored, size, kMaxDeflateRatio, kDeflateSlack);
  } else if (method == Zip::kMethodLZ4) {
    plausible = plausible && FitsExpansion(stored, size, kMaxLZ4Ratio, kLZ4Slack);
  }
  if (!plausible) {
    VLERROR(
        "Zip file %s declares %llu bytes (%llu stored) for %s, more than its %llu bytes left "
        "can hold.",
        ArchiveName(), static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(stored), name, static_cast<unsigned long long>(left));
    return FileHandle();
  }
  if (method == Zip::kMethodLZ4 && size > 0x7FFFFFFF) {
    // An LZ4 block cannot describe more than 2 GiB.
    VLERROR("Passing maximum LZ4 compression size while unzipping %s", name);
    return FileHandle();
  }
  if (method == Zip::kMethodDeflate && size > 0xFFFFFFFFu) {
    VLERROR("Passing maximum defalte compression size while unzipping %s", name);
  }
  if (size > std::numeric_limits<size_t>::max()) {
    VLERROR("Error decompressing %s", name);
    return FileHandle();
  }

  auto file = std::make_unique<MemoryFileCopy>(nullptr, static_cast<size_t>(size));
  if (!file->Valid()) {
    VLERROR("Zip file %s: no memory for the %llu bytes of %s.", ArchiveName(),
            static_cast<unsigned long long>(size), name);
    return FileHandle();
  }
  char* out = file->GetPointer();

  if (method == Zip::kMethodStored) {
    bool read = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      read = ReadAt(entry.offset, out, static_cast<size_t>(size));
    }
    if (!read) {
      VLERROR("Error decompressing %s", name);
      return FileHandle();
    }
    if (scrambled) ScrambleWithKey(out, static_cast<size_t>(size), m_key.c_str());
  } else if (size > 0 || method == Zip::kMethodDeflate) {
    std::unique_ptr<char[]> packed = AllocateBytes(stored);
    if (!packed) {
      VLERROR("Zip file %s: no memory for the %llu stored bytes of %s.", ArchiveName(),
              static_cast<unsigned long long>(stored), name);
      return FileHandle();
    }
    bool read = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      read = ReadAt(entry.offset, packed.get(), static_cast<size_t>(stored));
    }
    if (read && scrambled)
      ScrambleWithKey(packed.get(), static_cast<size_t>(stored), m_key.c_str());
    bool decoded = false;
    if (read && method == Zip::kMethodDeflate) {
      decoded = InflateRaw(packed.get(), stored, out, size);
    } else if (read) {
      decoded = stored <= static_cast<uint64_t>(INT_MAX) &&
                LZ4_decompress_safe(packed.get(), out, static_cast<int>(stored),
                                    static_cast<int>(size)) == static_cast<int>(size);
    }
    if (!decoded) {
      VLERROR("Error decompressing %s", name);
      return FileHandle();
    }
  }

  // The CRC-32 catches damage that decodes (stored and LZ4 members, wrong
  // keys on stored members) before the bytes reach the caller.
  const uint32_t crc = Crc32Of(out, size);
  if (crc != entry.header.CRC32) {
    VLERROR("CRC-32 mismatch while unzipping %s (%08X, expected %08X)", name, crc,
            entry.header.CRC32);
    return FileHandle();
  }
  return FileHandle(file.release(), boost::filesystem::path(entry.filename));
}

}  // namespace SB
