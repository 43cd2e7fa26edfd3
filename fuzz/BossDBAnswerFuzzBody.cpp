/*
 * Feeds one fuzz input either to the BossDB metadata helpers or to the cutout decoder, chosen by
 * the lowest bit of its first byte. The metadata branch drops its results and can fail only by
 * crashing, while the cutout branch also aborts when the decoder's outcome contradicts itself.
 */
#include "BossDBAnswerFuzzBody.h"

#include <cstdlib>

#include "Foundation/Voxels/Readers/BossDBReader.h"

namespace VelmoraFuzz {

void BossDBAnswerOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  if ((data[0] & 1) == 0) {
    const Json::Value answer = BossDB::ParseJson(rest, size - 1);
    for (const char* key : {"collections", "experiments", "channels"}) BossDB::NamesOf(answer, key);
    BossDB::BitDepthOf(BossDB::StringOf(answer, "datatype"));
    BossDB::IntOf(answer, "base_resolution");
    BossDB::IntOf(answer, "code");
    BossDB::StringOf(answer, "message");
    BossDB::UnitText(BossDB::StringOf(answer, "voxel_unit"));
    BossDB::FrameExtent(answer);
    for (const char* key : {"x_voxel_size", "y_voxel_size", "z_voxel_size"}) BossDB::IntOf(answer, key);
    return;
  }
  // Five header bytes must be present, but the body after them may be empty. Adding 1 keeps every
  // side above zero: for x, byte 63 gives 64 and byte 64 gives 1.
  if (size < 5) return;
  // Blocks up to 64 x 64 x 16 of 8, 16 or 32-bit voxels.
  const glm::ivec3 block(1 + data[1] % 64, 1 + data[2] % 64, 1 + data[3] % 16);
  const Raster::DataType types[3] = {Raster::R8, Raster::R16, Raster::R32};
  Raster result;
  std::string error;
  const bool ok = BossDB::DecodeCutout(reinterpret_cast<const char*>(data + 5), size - 5, types[data[4] % 3],
                                       block, result, error);
  // A decoded block is whole: its buffer covers the padded raster.
  if (ok && (!result.Valid() || result.GetSize() != block)) std::abort();
  // A refusal must also say why.
  if (!ok && error.empty()) std::abort();
}

}  // namespace VelmoraFuzz
