#pragma once
// The "filters" of a format 2 array: codecs the writer ran before its
// compressor, undone after it in reverse order. A filter that is not decoded
// leaves bytes of the right size but the wrong meaning, so an array with a
// filter we do not know is refused rather than read.
//
// Decoded here: "delta" (running sums over the flattened chunk), "shuffle"
// (bytes regrouped by their position in an element), "bitround" and
// "quantize" stored as the array's own type (their output already is the
// values) and the compressors that may also stand in the list (blosc, gzip,
// zlib, zstd).

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"

namespace Zarr {

// Undoes "delta": every element becomes the sum of itself and all before it,
// in the element type, wrapping as that type does.
class DeltaFilter : public Codec {
 public:
  // `kind` is 'i', 'u' or 'f' with `itemSize` 1, 2, 4 or 8 (4 or 8 for 'f');
  // the byte orders of the encoded and the decoded elements.
  DeltaFilter(char kind, int itemSize, bool encodedBigEndian, bool decodedBigEndian);
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return DELTA; }

 private:
  char m_kind;
  int m_itemSize;
  bool m_encodedBigEndian;
  bool m_decodedBigEndian;
};

// Undoes "shuffle": byte j of element i was stored at j * count + i.
class ShuffleFilter : public Codec {
 public:
  explicit ShuffleFilter(int elementSize) : m_elementSize(elementSize) {}
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return SHUFFLE; }

 private:
  int m_elementSize;
};

// "bitround" and "quantize" only round values when writing; their decode
// keeps the bytes.
class KeepBytesFilter : public Codec {
 public:
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return KEEP; }
};

// Builds the filters of a ".zarray" "filters" value (null or a list) in
// decode order: the last filter of the list first. A filter that cannot be
// decoded shows a message naming it and answers false.
bool BuildFilters(const Json::Value& filters, std::vector<std::shared_ptr<Codec>>& decodeOrder);

}  // namespace Zarr
