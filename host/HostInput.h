#pragma once
// Finding the engine reader for what the user names on the command line: one
// image file, a folder of images, or a list of image files.

#include <string>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"

namespace VelmoraHost {

// Opens the inputs as one volume. On failure the provider is empty and
// `error` says what was wrong with which input. isTimeSeries makes a list of
// TIFF files frames, and a NRRD file's fourth or list axis time. `tcfImage`
// ("RI", "FL" or empty) answers the question of a TCF file that holds both
// images; when it is empty and the file asks, the input is refused with a
// message saying how to choose.
DataProvider OpenInput(const std::vector<std::string>& inputs, std::string& error,
                       bool isTimeSeries = false, const std::string& tcfImage = "");

}  // namespace VelmoraHost
