#pragma once
// Finding the engine reader for what the user names on the command line: one
// image file, a folder of images, or a list of image files.

#include <string>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"

namespace VelmoraHost {

// Opens the inputs as one volume. On failure the provider is empty and
// `error` says what was wrong with which input. isTimeSeries makes a list of
// TIFF files frames, and a NRRD file's fourth or list axis time.
DataProvider OpenInput(const std::vector<std::string>& inputs, std::string& error,
                       bool isTimeSeries = false);

}  // namespace VelmoraHost
