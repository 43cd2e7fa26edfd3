#pragma once
// The Raster encoding of the binary serialisation streams: Int data type,
// three Ints for the size x, y, z, then the whole padded voxel buffer, exactly
// GetDataSize bytes with no count in front (docs/formats/raster.md).
//
// Kept with the rasters so that the streams do not depend on them; include
// this header wherever a Raster is serialised (alone or inside a vector, map
// or record). Errors throw std::runtime_error like every stream operation.

#include "Foundation/Voxels/Raster.h"
#include "serialisation/SBSerialisation.h"

namespace SB {

// Writes the header and the voxel buffer in one call; a buffer shorter than
// GetDataSize (an adopted unpadded buffer) is completed with zeros.
void Serialize(StreamWriter& s, const Raster& value);
// Reads the header, checks it (a known type, no negative size, and a voxel
// buffer that the bytes left can hold) before anything is allocated, replaces
// the target with a zero-filled raster of that type and size, and reads the
// voxel bytes into it in one call. A short read throws; nothing is rolled
// back.
void Serialize(StreamReader& s, Raster& value);

}  // namespace SB
