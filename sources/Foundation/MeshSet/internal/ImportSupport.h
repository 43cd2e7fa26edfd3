#pragma once
// What the mesh readers share: the image path a model may name, a private
// folder for extracted textures, pixel conversion between raster types and
// reading a whole file with its size checked.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"

namespace MeshImport {

// The file `name` names relative to the model's folder, when it stays inside
// that folder: empty, with `why` set, for an absolute name (also a drive or
// UNC form such as "C:\a\b.png"), a name that climbs out of the folder
// through "..", or one whose resolved file lies outside it through a link.
std::filesystem::path ImagePathInside(const std::filesystem::path& folder, const std::string& name,
                                      std::string& why);

// A folder of its own for one import (mode 0700, a name no one can guess),
// removed with everything in it when the object goes. Empty path when it
// could not be made.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& Path() const { return m_path; }
  // A new file in the folder, named "texture-<n>" with the extension of
  // `name` (letters and digits only, else none), written whole with `data`;
  // empty path when it cannot be written.
  std::filesystem::path WriteFile(const std::string& name, const uint8_t* data, size_t size);

 private:
  std::filesystem::path m_path;
  int m_count = 0;
};

// The raster with its pixels converted to `type` (unsigned 8- or 16-bit
// samples, 1 to 4 channels): grey spreads to red, green and blue, a missing
// alpha is opaque, 8 to 16 bits multiplies by 257, 16 to 8 keeps the high
// byte. An empty raster when either type is not one of those.
Raster ConvertPixels(const Raster& source, Raster::DataType type);

// The whole file, refused (false with `why`) when it cannot be opened or read
// or is larger than `limit` bytes.
bool ReadWholeFile(const std::filesystem::path& file, std::vector<uint8_t>& bytes, std::string& why,
                   uint64_t limit = uint64_t(1) << 34);

}  // namespace MeshImport
