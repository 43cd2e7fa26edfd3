/*
 * Writes and reads the geometry and material records of a mesh as a plain sequence of values. The
 * stream holds no field names, so each reader must take the values in exactly the order its writer
 * puts them. For materials both directions check the texture sizes against the bytes present and
 * throw std::runtime_error when they disagree, so a caller has to expect exceptions from either
 * side.
 */
#include <limits>

#include "ProjectFileIO/ProjectMeta/MeshRecords.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "serialisation/SBSerialisation.h"

namespace {

// The minimum corner comes first; the reader takes the two corners in the same order.
void SerializeBox(SB::StreamWriter& s, const glm::vec3& minimum, const glm::vec3& maximum) {
  Serialize(s, minimum);
  Serialize(s, maximum);
}

}  // namespace

void Serialize(SB::StreamWriter& s, const MeshGeometryRecord& record) {
  Serialize(s, record.m_vertexData);
  Serialize(s, record.m_vertexByteCount);
  Serialize(s, record.m_vertexStride);
  Serialize(s, record.m_indexData);
  Serialize(s, record.m_indexByteCount);
  Serialize(s, record.m_bytesPerIndex);
  SerializeBox(s, record.m_boxMin, record.m_boxMax);
}

void Serialize(SB::StreamReader& s, MeshGeometryRecord& record) {
  // Starts from a fresh record, so nothing from earlier use survives; if a later read throws, the
  // record is left partly filled.
  record = MeshGeometryRecord();
  Serialize(s, record.m_vertexData);
  Serialize(s, record.m_vertexByteCount);
  Serialize(s, record.m_vertexStride);
  Serialize(s, record.m_indexData);
  Serialize(s, record.m_indexByteCount);
  Serialize(s, record.m_bytesPerIndex);
  Serialize(s, record.m_boxMin);
  Serialize(s, record.m_boxMax);
}

void Serialize(SB::StreamWriter& s, const MeshMaterialRecord& record) {
  const size_t payload = record.m_textureBlob.size();
  const bool raw = record.m_compressedSize == -1;
  // A compressed size of -1 marks a raw payload, whose length must equal the raw size; otherwise
  // it must equal the compressed size. Sizes -1 and 16 need 16 bytes, 10 and 16 need 10. The max
  // keeps a negative raw size from turning into a huge unsigned number.
  const bool consistent =
      raw ? payload == static_cast<size_t>(std::max(record.m_rawSize, 0)) && record.m_rawSize >= 0
          : record.m_compressedSize >= 0 &&
                payload == static_cast<size_t>(record.m_compressedSize) && record.m_rawSize >= 0;
  if (!consistent) {
    throw std::runtime_error("IO Error. The texture blob of a mesh material record holds " +
                             std::to_string(payload) + " bytes, but its sizes say compressed " +
                             std::to_string(record.m_compressedSize) + ", raw " +
                             std::to_string(record.m_rawSize));
  }
  Serialize(s, record.m_pixelFormat);
  Serialize(s, record.m_size.x);
  Serialize(s, record.m_size.y);
  Serialize(s, record.m_size.z);
  // The texture blob is one length-prefixed blob: its two sizes, then the
  // payload.
  if (payload > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 8) {
    throw std::runtime_error("IO Error. The texture blob of a mesh material record holds " +
                             std::to_string(payload) + " bytes, too many for its length");
  }
  Serialize(s, static_cast<int32_t>(payload + 8));
  Serialize(s, record.m_compressedSize);
  Serialize(s, record.m_rawSize);
  // No count of their own precedes the bytes; the reader works it out from the length and the
  // sizes.
  for (uint8_t byte : record.m_textureBlob) Serialize(s, byte);
  Serialize(s, record.m_colors);
}

void Serialize(SB::StreamReader& s, MeshMaterialRecord& record) {
  record = MeshMaterialRecord();
  Serialize(s, record.m_pixelFormat);
  Serialize(s, record.m_size.x);
  Serialize(s, record.m_size.y);
  Serialize(s, record.m_size.z);
  int32_t blobLength = 0;
  Serialize(s, blobLength);
  // The test against 8 comes first, so a negative length is refused before the cast could make it
  // large.
  if (blobLength < 8 || static_cast<size_t>(blobLength) > s.BytesLeft()) {
    throw std::runtime_error("IO Error. The texture blob of a mesh material record claims " +
                             std::to_string(blobLength) + " bytes, but " +
                             std::to_string(s.BytesLeft()) + " follow");
  }
  Serialize(s, record.m_compressedSize);
  Serialize(s, record.m_rawSize);
  // The same rule as in the writer: a length of 18 with sizes 10 and 16 fits, as 18 - 8 = 10.
  if (record.m_compressedSize < -1 || record.m_rawSize < 0 ||
      static_cast<size_t>(record.m_compressedSize == -1 ? record.m_rawSize
                                                        : record.m_compressedSize) !=
          static_cast<size_t>(blobLength) - 8) {
    throw std::runtime_error("IO Error. The texture blob of a mesh material record has sizes " +
                             std::to_string(record.m_compressedSize) + " and " +
                             std::to_string(record.m_rawSize) + " in a blob of " +
                             std::to_string(blobLength) + " bytes");
  }
  const size_t payload = static_cast<size_t>(
      record.m_compressedSize == -1 ? record.m_rawSize : record.m_compressedSize);
  // Byte by byte, growing only as far as the data goes: a damaged length
  // fails at the end of the value instead of allocating for it.
  record.m_textureBlob.reserve(std::min(payload, s.BytesLeft()));
  for (size_t i = 0; i < payload; ++i) {
    uint8_t byte = 0;
    Serialize(s, byte);
    record.m_textureBlob.push_back(byte);
  }
  // The colours follow the blob directly, so they are read correctly only once the whole payload
  // has been consumed.
  Serialize(s, record.m_colors);
}
