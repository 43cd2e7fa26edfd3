#pragma once
// A single-plane 8-bit raster (grey, RGB or RGBA; top row first) written as a
// PNG file. The file is written beside its name and renamed over it at the
// end, so a failed write leaves nothing that passes for the picture.

#include <string>

#include "Capture/PngEncoder.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

// `fileName` is resolved against `location`. With `async` the file is
// written on a task-pool worker and true means only that the work was
// queued; a failure is then logged. False (logged) for a raster of another
// type or more than one plane, and for a synchronous write that failed.
bool WritePngFile(const Raster& raster, const std::string& fileName, SB::Location::Type location,
                  bool async);
// The synchronous write for callers that report the failure themselves:
// false with `error` set (and nothing logged). A caller on a worker that
// nobody waits for passes Background (see PngEncodeWork); the queued write
// of the form above always encodes so.
bool WritePngFile(const Raster& raster, const std::string& fileName, SB::Location::Type location,
                  std::string& error, SB::PngEncodeWork work = SB::PngEncodeWork::Foreground);
