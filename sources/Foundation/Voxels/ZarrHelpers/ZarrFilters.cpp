/*
 * Turns the JSON "filters" list into decoder objects and undoes their effect on a chunk held in
 * memory. BuildFilters validates each entry and hands over the decoders only when the whole list
 * is accepted; the Decode calls then run one after another on the same handle, each taking what
 * the one before it left. A Decode that changes bytes writes them to a fresh memory file and
 * replaces the caller's handle as its last step, so a false return leaves the old handle in place.
 * The decoders keep only the settings given at construction.
 */
#include "Foundation/Voxels/ZarrHelpers/ZarrFilters.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Foundation/Voxels/ZarrHelpers/ZarrJson.h"
#include "Foundation/Voxels/ZarrHelpers/internal/MemoryBytes.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace Zarr {

using namespace JsonAccess;

namespace {

// An output file of `size` bytes, or nothing when it cannot be had.
SB::MemoryFileAppenable* NewOutput(size_t size) {
  // The caller owns the returned pointer until it wraps it in a FileHandle, which the decoders do
  // straight after the null check.
  auto* output = new SB::MemoryFileAppenable(size);
  if (!output->Valid()) {
    delete output;
    return nullptr;
  }
  return output;
}

// Keeps one running total in host byte order and writes it out after each element. For uint8_t the
// input 250, 10, 1 becomes 250, 4, 5. Elements go through memcpy because neither buffer is
// promised to be aligned for T.
template <typename T>
void RunningSums(const char* in, char* out, size_t count, bool swapIn, bool swapOut) {
  // Integers come as their unsigned twin, which wraps as the stored type does.
  static_assert(std::is_floating_point_v<T> || std::is_unsigned_v<T>);
  using Sum = T;
  Sum sum{};
  for (size_t i = 0; i < count; ++i) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, in + i * sizeof(T), sizeof(T));
    // The swap must come before the bytes are read as a number. The flags are set for big-endian
    // data, so the host is taken to be little-endian.
    if (swapIn) std::reverse(bytes, bytes + sizeof(T));
    Sum value;
    std::memcpy(&value, bytes, sizeof(T));
    // Small types are promoted to int for the addition; the cast brings the wrap back, so 65535 +
    // 2 gives 1 for uint16_t.
    sum = static_cast<Sum>(sum + value);
    std::memcpy(bytes, &sum, sizeof(T));
    if (swapOut) std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(out + i * sizeof(T), bytes, sizeof(T));
  }
}

// A NumPy type string ("<i2", ">f4", "|u1"): byte order, kind and size.
struct TypeString {
  bool bigEndian = false;
  char kind = 0;
  int size = 0;
};

bool ParseTypeString(const std::string& text, TypeString& type) {
  // The shortest valid text has three characters: order, kind and one digit. Both "|" and "=" end
  // up as not big-endian.
  if (text.size() < 3 || (text[0] != '<' && text[0] != '>' && text[0] != '|' && text[0] != '=')) {
    return false;
  }
  const std::string digits = text.substr(2);
  // At most two digits, all checked, so std::stoi below can neither throw nor overflow.
  if (digits.empty() || digits.size() > 2 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  type.bigEndian = text[0] == '>';
  type.kind = text[1];
  type.size = std::stoi(digits);
  return true;
}

// Must agree with the types DeltaFilter::Decode dispatches on: "<f2" or "<i3" parses but has no
// matching RunningSums.
bool DeltaTypeSupported(const TypeString& type) {
  if (type.kind == 'i' || type.kind == 'u') {
    return type.size == 1 || type.size == 2 || type.size == 4 || type.size == 8;
  }
  return type.kind == 'f' && (type.size == 4 || type.size == 8);
}

void RefuseFilter(const std::string& what) {
  NotificationMessage(
      "This file uses an unsupported Zarr filter: %s. Try rewriting the array without it outside "
      "of Velmora.",
      what.c_str());
}

}  // namespace

// Checks nothing itself: BuildFilters passes only supported kinds and sizes. An item size of 0
// would make Decode divide by zero.
DeltaFilter::DeltaFilter(char kind, int itemSize, bool encodedBigEndian, bool decodedBigEndian)
    : m_kind(kind),
      m_itemSize(itemSize),
      m_encodedBigEndian(encodedBigEndian),
      m_decodedBigEndian(decodedBigEndian) {}

bool DeltaFilter::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  Internal::MemoryBytes input(data);
  // The output is as large as the input, so limiting the input to maxSize limits both. A partial
  // element is refused: 10 bytes of 4-byte items would leave 2 over.
  if (!input.Valid() || input.Size() == 0 || input.Size() > maxSize ||
      input.Size() % static_cast<size_t>(m_itemSize) != 0) {
    return false;
  }
  SB::MemoryFileAppenable* output = NewOutput(input.Size());
  if (!output) return false;
  // From here the handle owns the output, so no later path has to delete it.
  SB::FileHandle result(output, {});
  const size_t count = input.Size() / static_cast<size_t>(m_itemSize);
  const bool swapIn = m_itemSize > 1 && m_encodedBigEndian;
  const bool swapOut = m_itemSize > 1 && m_decodedBigEndian;
  const char* in = input.Data();
  char* out = output->GetPointer();
  if (m_kind == 'f') {
    if (m_itemSize == 4)
      RunningSums<float>(in, out, count, swapIn, swapOut);
    else
      RunningSums<double>(in, out, count, swapIn, swapOut);
  } else {
    // Signed and unsigned types share a case because two's complement sums have the same bits:
    // 0xFF (-1) plus 0x02 gives 0x01 either way.
    switch (m_itemSize) {
      case 1: RunningSums<uint8_t>(in, out, count, false, false); break;
      case 2: RunningSums<uint16_t>(in, out, count, swapIn, swapOut); break;
      case 4: RunningSums<uint32_t>(in, out, count, swapIn, swapOut); break;
      default: RunningSums<uint64_t>(in, out, count, swapIn, swapOut); break;
    }
  }
  data = result;
  return true;
}

bool ShuffleFilter::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  // With elements of 0 or 1 byte there is nothing to regroup, and leaving here keeps 0 out of the
  // remainder and division below. An empty chunk passes on this path but is refused on the other.
  if (m_elementSize <= 1) return data.Valid() && data.GetSize() <= maxSize;
  Internal::MemoryBytes input(data);
  const size_t size = input.Size();
  const size_t element = static_cast<size_t>(m_elementSize);
  if (!input.Valid() || size == 0 || size > maxSize || size % element != 0) return false;
  SB::MemoryFileAppenable* output = NewOutput(size);
  if (!output) return false;
  SB::FileHandle result(output, {});
  const size_t count = size / element;
  const char* in = input.Data();
  char* out = output->GetPointer();
  // For 2-byte elements and a count of 3, the input a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2:
  // the outer loop picks the byte position, the inner one the element.
  for (size_t j = 0; j < element; ++j) {
    const char* from = in + j * count;
    for (size_t i = 0; i < count; ++i) out[i * element + j] = from[i];
  }
  data = result;
  return true;
}

// The size limit still applies although no byte changes, so a list holding only such filters is
// bounded too.
bool KeepBytesFilter::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  return data.Valid() && data.GetSize() <= maxSize;
}

bool BuildFilters(const Json::Value& filters, std::vector<std::shared_ptr<Codec>>& decodeOrder) {
  // Cleared first, so a refused list leaves the caller with no decoders rather than with old ones.
  decodeOrder.clear();
  if (filters.isNull()) return true;
  if (!filters.isArray()) {
    RefuseFilter("a \"filters\" value that is not a list");
    return false;
  }
  std::vector<std::shared_ptr<Codec>> made;
  // An entry that is no object reads as one without an id and is refused in the last branch.
  for (unsigned i = 0; i < Count(filters); ++i) {
    const Json::Value& filter = Element(filters, i);
    const std::string id = String(Member(filter, "id"));
    if (id == "delta") {
      const std::string dtype = String(Member(filter, "dtype"));
      const Json::Value& astypeValue = Member(filter, "astype");
      const std::string astype = astypeValue.isNull() ? dtype : String(astypeValue);
      TypeString decoded, encoded;
      // The byte orders may differ, since DeltaFilter swaps on each side separately: "<i2" stored
      // as ">i2" passes, "<i4" stored as "<i2" does not.
      if (!ParseTypeString(dtype, decoded) || !ParseTypeString(astype, encoded) ||
          !DeltaTypeSupported(decoded) || encoded.kind != decoded.kind ||
          encoded.size != decoded.size) {
        RefuseFilter("delta (dtype " + dtype + ", astype " + astype + ")");
        return false;
      }
      made.push_back(std::make_shared<DeltaFilter>(decoded.kind, decoded.size, encoded.bigEndian,
                                                   decoded.bigEndian));
    } else if (id == "shuffle") {
      const Json::Value& sizeValue = Member(filter, "elementsize");
      int64_t elementSize = 4;  // the writer's default
      // An absent or null size keeps the default of 4; one that is given must be a whole number
      // from 0 to 1024, which also makes the cast to int below lossless.
      if (!sizeValue.isNull() &&
          (!Int64(sizeValue, elementSize) || elementSize < 0 || elementSize > 1024)) {
        RefuseFilter("shuffle (elementsize " + String(sizeValue) + ")");
        return false;
      }
      made.push_back(std::make_shared<ShuffleFilter>(static_cast<int>(elementSize)));
    } else if (id == "bitround") {
      made.push_back(std::make_shared<KeepBytesFilter>());
    } else if (id == "quantize") {
      // Its decode converts the stored type back to the array's; when the
      // two are the same type the bytes already are the values.
      const std::string dtype = String(Member(filter, "dtype"));
      const Json::Value& astypeValue = Member(filter, "astype");
      const std::string astype = astypeValue.isNull() ? dtype : String(astypeValue);
      TypeString decoded, encoded;
      // KeepBytesFilter cannot swap, so unlike delta the byte orders must match, except for single
      // bytes, which have none.
      if (!ParseTypeString(dtype, decoded) || !ParseTypeString(astype, encoded) ||
          encoded.kind != decoded.kind || encoded.size != decoded.size ||
          (decoded.size > 1 && encoded.bigEndian != decoded.bigEndian)) {
        RefuseFilter("quantize (dtype " + dtype + ", astype " + astype + ")");
        return false;
      }
      made.push_back(std::make_shared<KeepBytesFilter>());
    } else if (id == "blosc" || id == "gzip" || id == "zlib" || id == "zstd") {
      std::shared_ptr<Codec> codec;
      // Success without a codec counts as failure here, so the list never holds a null entry.
      if (!BuildCompressor(filter, codec) || !codec) return false;
      made.push_back(codec);
    } else {
      RefuseFilter(id.empty() ? std::string("a filter without an id") : id);
      return false;
    }
  }
  // For the list delta, shuffle the decoders come out as shuffle, delta.
  decodeOrder.assign(made.rbegin(), made.rend());
  return true;
}

}  // namespace Zarr
