/*
 * Decodes the input, encodes the result, then decodes and encodes once more, for the record type
 * that the kind selects.
 */
#include "LandmarkRecordFuzzBody.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "Foundation/LandmarkManager/LandmarkManager.h"

namespace VelmoraFuzz {

namespace {

template <class Record, class Decode>
void LandmarkRoundTrip(std::string_view bytes, Decode decode) {
  Record record;
  try {
    record = decode(bytes);
  } catch (const std::exception&) {
    // Only this first decode may refuse; from here on an exception is a failure, because the bytes
    // come from the writer itself.
    return;  // refused: short, hostile or newer
  }
  std::string written;
  try {
    written = LandmarkRecords::Encode(record);
  } catch (const std::exception&) {
    std::abort();  // a record that was read must write
  }
  Record again;
  try {
    again = decode(written);
  } catch (const std::exception&) {
    std::abort();
  }
  // The two encodings are compared rather than the input, which may differ from what the writer
  // produces, and no equality operator on Record is needed.
  if (LandmarkRecords::Encode(again) != written) std::abort();
}

}  // namespace

int LandmarkRecordOneInput(int kind, const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (kind == 0)
    LandmarkRoundTrip<LandmarkManager::PointLandmark>(bytes, LandmarkRecords::DecodePoint);
  else
    LandmarkRoundTrip<LandmarkManager::PatchLandmark>(bytes, LandmarkRecords::DecodePatch);
  return 0;
}

}  // namespace VelmoraFuzz
