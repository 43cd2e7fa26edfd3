#pragma once
// Image files from rasters: JPEG of an 8-bit RGB picture, 8-bit resizing, and
// multi-page TIFF stacks of whole rasters. Rasters from the renderer are
// stored bottom row first: the JPEG writer turns them upright, the TIFF
// stacks keep the stored order. (PNG: WritePngFile.h and Raster2PNG.)
//
// The writers may run on the task pool (queued before every other task, so
// the calling frame never waits for compression and disk). A queued write
// keeps a copy of the raster (its pixels shared), of the path and of the
// exclusion set; when it fails it logs an error naming its path, and no file
// that looks complete is left behind.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

// A baseline JPEG (quality 0-100) of a single-plane RGB8 raster, last stored
// row first. Empty, with an error logged, for any other raster.
std::vector<uint8_t> Raster2JPEG(const Raster& raster, uint8_t quality);
// Raster2JPEG written to `path` at `location`, always on the task pool.
void WriteJpegFile(Raster raster, const std::string& path, SB::Location::Type location,
                   uint8_t quality);

// All planes as TIFF pages with `channels` samples per voxel (unsigned
// integer samples, floating point for float rasters). With `async` the write
// is queued and true means queued; otherwise true once the file stands.
bool WriteTiffFile(Raster raster, int channels, const std::string& path, bool async = true);
// Only the listed channels (0 to 7) of a `channels`-channel raster.
bool WriteTiffFile(Raster raster, int channels, const std::vector<int>& includedChannels,
                   const std::string& path, bool async = true);
// 16-bit single-channel pages in which every value v whose bit (v mod 8) of
// byte (v div 8) is set in `excludedValues` (8,192 bytes, every 16-bit
// value) is written as 0. The set is copied before the call returns.
bool WriteTiffFileWithExclusion(Raster raster, const uint8_t* excludedValues,
                                const std::string& path, bool async = true);
