#pragma once
// ConvertTo8Bit: a provider whose reader turns every block of the source into
// 8-bit samples (same channels), by the rule of Raster::ConvertTo8Bit: 16-bit
// v >> 8, 32-bit v >> 24, float and half clamp(v, 0, 1) x 255 rounded.
//
// The result reports UINT8; bytes per voxel and block sizes follow the new
// type; every other operation (size, frames, voxel size, channels, names,
// window, volumes ...) answers the source's. An empty source gives an empty
// provider.

#include "Foundation/Voxels/DataProvider.h"

DataProvider ConvertTo8Bit(DataProvider source);
