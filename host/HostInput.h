#pragma once
// Finding the engine reader for what the user names on the command line: one
// image file, a folder of images, or a list of image files.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"

namespace VelmoraHost {

// Opens the inputs as one volume. On failure the provider is empty and
// `error` says what was wrong with which input. isTimeSeries makes a list of
// TIFF files frames, and a NRRD file's fourth or list axis time. `tcfImage`
// ("RI", "FL" or empty) answers the question of a TCF file that holds both
// images; when it is empty and the file asks, the input is refused with a
// message saying how to choose.
//
// "bossdb:<collection>/<experiment>/<channel>" reads a window of the web
// archive: `window` gives its offset and size in archive voxels.
struct ArchiveWindow {
  bool given = false;
  glm::ivec3 offset{0, 0, 0};
  glm::ivec3 size{0, 0, 0};
};
DataProvider OpenInput(const std::vector<std::string>& inputs, std::string& error,
                       bool isTimeSeries = false, const std::string& tcfImage = "",
                       const ArchiveWindow& window = ArchiveWindow());

// What the user should hear about an input that was read without error but
// may not hold what was meant (a Zarr store none of whose chunks was found);
// empty otherwise.
std::string InputWarning(const DataProvider& input);

// An OME-Zarr store on a web server or in an S3 bucket: "http://",
// "https://" or "s3://".
bool IsRemoteLocation(const std::string& input);
// Where a remote store's copies are kept between runs: one folder per
// location in the user's application data, made with its ".Velmora" folder,
// so that the store may also open there in place as a project. `made`, when
// given, tells whether this call made the folder.
std::string RemoteCacheFolder(const std::string& location, bool* made = nullptr);
// Removes a cache folder RemoteCacheFolder made in this run for a store that
// then failed to open: an empty cache would otherwise stay for ever.
void RemoveFailedCacheFolder(const std::string& folder, bool made);

// The project the host's commands open in place for what the
// user names: a native project, a local OME-Zarr store, an .ims file, a
// MouseLight project file or folder, or a remote store's URL (which opens
// from its folder in the user's application data: its ".Velmora/storePath.txt"
// is written there). False with `error` set when the input does not exist,
// the location file cannot be written, the input is not a project, or a
// native project cannot be opened (a program is writing it, its volume file
// is cut short or damaged, its conversion never finished). `madeCache`, when
// given, tells whether a remote store's folder was made by this call (for
// RemoveFailedCacheFolder when the project then fails to open).
bool LocateProject(const std::string& input, boost::filesystem::path& projectPath,
                   std::string& error, bool* madeCache = nullptr);

}  // namespace VelmoraHost
