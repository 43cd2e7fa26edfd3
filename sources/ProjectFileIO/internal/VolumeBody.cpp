#include "ProjectFileIO/internal/VolumeBody.h"

#include <cstring>

#include <lz4.h>
#include <xxhash.h>

#include "ProjectFileIO/BlockRecord.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace ProjectIO::Detail {

namespace {
constexpr size_t kChecksumBytes = 8;
constexpr size_t kCountBytes = 4;
}  // namespace

uint64_t BrickChecksum(const uint8_t* data, size_t size) { return XXH64(data, size, 0); }

std::vector<uint8_t> EncodeVolumeBody(const uint8_t* data, size_t size) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), boost::filesystem::path());
  if (!file.WriteUInt64(BrickChecksum(data, size)) ||
      !file.WriteCompressed(reinterpret_cast<const char*>(data), size)) {
    return {};
  }
  const size_t written = file.GetSize();
  const size_t padded = (written + 3) & ~size_t{3};
  if (padded > static_cast<size_t>(BlockRecord::kMaxBodySize)) return {};
  std::vector<uint8_t> body(padded, 0);
  std::memcpy(body.data(), file.GetPointerConst(), written);
  return body;
}

bool DecodeVolumeBody(const uint8_t* body, size_t bodySize, uint8_t* out, size_t size,
                      std::string& why) {
  if (bodySize < kChecksumBytes + kCountBytes || bodySize % 4 != 0) {
    why = "its body of " + std::to_string(bodySize) + " bytes has the wrong shape";
    return false;
  }
  uint64_t stored = 0;
  std::memcpy(&stored, body, kChecksumBytes);
  int32_t count = 0;
  std::memcpy(&count, body + kChecksumBytes, kCountBytes);
  const size_t payloadLimit = bodySize - kChecksumBytes - kCountBytes;
  size_t payload = 0;
  if (count > 0) {
    payload = static_cast<size_t>(count);
  } else if (count == -1) {
    payload = size;
  } else {
    why = "its compressed block has the invalid count " + std::to_string(count);
    return false;
  }
  // The count and fill come from the file: the payload must lie inside the
  // body and leave less than 4 bytes of fill.
  if (payload > payloadLimit || payloadLimit - payload >= 4) {
    why = "its compressed block of " + std::to_string(payload) +
          " bytes does not fill its body of " + std::to_string(bodySize) + " bytes";
    return false;
  }
  for (size_t i = kChecksumBytes + kCountBytes + payload; i < bodySize; ++i) {
    if (body[i] != 0) {
      why = "its fill bytes are not zero";
      return false;
    }
  }
  // The compressed block record of SB::FileHandle, decoded in place: the
  // record sits in memory already, so it needs no second copy.
  const char* payloadStart = reinterpret_cast<const char*>(body) + kChecksumBytes + kCountBytes;
  if (count > 0) {
    if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE) ||
        payload > static_cast<size_t>(LZ4_compressBound(static_cast<int>(size)))) {
      why = "its compressed block is larger than its data could ever need";
      return false;
    }
    const int decoded = LZ4_decompress_safe(payloadStart, reinterpret_cast<char*>(out),
                                            static_cast<int>(payload), static_cast<int>(size));
    if (decoded < 0 || static_cast<size_t>(decoded) != size) {
      why = "its compressed data does not decode to " + std::to_string(size) + " bytes";
      return false;
    }
  } else {
    std::memcpy(out, payloadStart, size);
  }
  if (BrickChecksum(out, size) != stored) {
    why = "its checksum does not match its data";
    return false;
  }
  return true;
}

}  // namespace ProjectIO::Detail
