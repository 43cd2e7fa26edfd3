// The layered material texture of an imported mesh: one image per material,
// decoded, stacked into one raster of one size, its rows turned to the
// renderer's order and saved as the mesh's material file.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/ImportSupport.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/Readers/JPEGReader.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

// A layered texture larger than this is refused before it is allocated.
constexpr uint64_t kMaxTextureBytes = uint64_t(1) << 30;

// Trailing spaces and tabs come off before the extension is taken, so "Wood.PNG " gives ".png"; a
// name without an extension gives an empty string, which the caller treats as an unsupported
// format.
std::string LowerExtension(const std::string& path) {
  std::string name = path;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  std::string extension = fs::path(name).extension().string();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

// Works in two passes: the first opens a reader per image and learns the sizes, the second decodes
// the pixels, so the layered raster can be sized before it is filled. The position in `images` is
// the layer number, and an empty path keeps its place. One unusable image gives up the whole
// texture and returns false; LoadFBX ignores that result and keeps the mesh.
bool SurfaceMesh::CombineMaterialTextures(const std::vector<std::string>& images,
                                          ProjectIO::DBAccessor& store,
                                          const fs::path& meshFolder) {
  // 1.
  if (images.empty()) {
    Print(LOG_INFO, "Image files not found, aborting");
    return false;
  }
  // 2.
  std::vector<std::unique_ptr<IReader>> readers(images.size());
  // Index of the first non-empty path. It stays -1 when all paths are empty, which then ends like
  // an empty list.
  int first = -1;
  int largestWidth = 1, largestHeight = 1;
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string& path = images[i];
    if (path.empty()) continue;
    const std::string extension = LowerExtension(path);
    if (extension == ".png") {
      auto reader = std::make_unique<PNGReader>();
      reader->OpenFiles({path});
      readers[i] = std::move(reader);
    } else if (extension == ".jpg" || extension == ".jpeg") {
      auto reader = std::make_unique<JPEGReader>();
      reader->OpenFiles({path});
      readers[i] = std::move(reader);
    } else {
      Print(LOG_WARNING,
            "Mesh \"%s\" imports without material texture: the image %s is neither PNG nor JPEG.",
            m_name.c_str(), path.c_str());
      return false;
    }
    // OpenFiles is not asked for a result here; a size without width or height is what marks an
    // image that could not be opened.
    const glm::ivec3 size = readers[i]->GetSize();
    if (size.x <= 0 || size.y <= 0) {
      Print(LOG_WARNING,
            "Mesh \"%s\" imports without material texture: the image %s cannot be decoded.",
            m_name.c_str(), path.c_str());
      return false;
    }
    Print(LOG_INFO, "Image file %s decoded", fs::path(path).stem().string().c_str());
    if (first < 0) first = static_cast<int>(i);
    // Width and height grow independently, so images of 512 x 256 and 256 x 1024 give layers of
    // 512 x 1024, a size that neither of them has.
    largestWidth = std::max(largestWidth, size.x);
    largestHeight = std::max(largestHeight, size.y);
  }
  // 3.
  if (first < 0) {
    Print(LOG_INFO, "Image files not found, aborting");
    return false;
  }
  // Decodes one image in full, as a block one slice deep. An exception from the reader is logged
  // and turned into false here, so a damaged image costs the mesh its texture and not the import.
  auto readWhole = [&](size_t i, Raster& out) {
    const glm::ivec3 size = readers[i]->GetSize();
    try {
      out = readers[i]->ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
    } catch (const std::exception& e) {
      Print(LOG_WARNING, "Mesh \"%s\" imports without material texture: %s", m_name.c_str(),
            e.what());
      return false;
    }
    if (!out.Valid()) {
      Print(LOG_WARNING,
            "Mesh \"%s\" imports without material texture: the image %s cannot be decoded.",
            m_name.c_str(), images[i].c_str());
      return false;
    }
    return true;
  };
  // 4.
  Raster firstImage;
  // Decoded ahead of the others because its data type decides the pixel format of the whole stack.
  // The raster is kept and reused for its own layer instead of being decoded again.
  if (!readWhole(static_cast<size_t>(first), firstImage)) return false;
  // 5.
  if (images.size() == 1) return SaveMaterialTexture(ReversedRows(firstImage), store, meshFolder);
  // The width is rounded up to a multiple of four: 510 becomes 513 / 4 * 4 = 512, while 512 stays
  // 512. The height is not rounded. A single image has already returned above and keeps its own
  // size.
  const glm::ivec3 layered((largestWidth + 3) / 4 * 4, largestHeight,
                           static_cast<int>(images.size()));
  const Raster::DataType type = firstImage.GetDataType();
  if (Raster::ComputeDataSize(type, layered) > kMaxTextureBytes) {
    Print(LOG_WARNING,
          "Mesh \"%s\" imports without material texture: %d layers of %d x %d pixels are too "
          "large.",
          m_name.c_str(), layered.z, layered.x, layered.y);
    return false;
  }
  Raster result = Raster::ConstructEmpty(type, layered);
  if (!result.Valid()) return false;
  for (size_t i = 0; i < images.size(); ++i) {
    // No reader means an empty path. Its layer stays as ConstructEmpty left it, so that the images
    // after it keep their layer numbers.
    if (!readers[i]) continue;
    Raster image;
    if (static_cast<int>(i) == first) {
      image = firstImage;
    } else if (!readWhole(i, image)) {
      return false;
    }
    // Layers share one pixel format: later images take the first's.
    if (image.GetDataType() != type) image = MeshImport::ConvertPixels(image, type);
    // Validity is tested after the conversion, so a raster that failed to convert never reaches
    // PlaceResized. Each image is stretched over its whole layer, whatever its proportions.
    if (!image.Valid() || !result.PlaceResized(image, glm::ivec3(0, 0, static_cast<int>(i)),
                                               glm::ivec3(layered.x, layered.y, 1))) {
      Print(LOG_WARNING,
            "Mesh \"%s\" imports without material texture: the image %s could not be placed.",
            m_name.c_str(), images[i].c_str());
      return false;
    }
  }
  Print(LOG_INFO, "material texture images combined");
  // 6.
  return SaveMaterialTexture(ReversedRows(result), store, meshFolder);
}

// Mirrors the rows within each layer and leaves the order of the layers alone. Returns an empty
// raster when the input is invalid or the copy cannot be made.
Raster SurfaceMesh::ReversedRows(const Raster& image) {
  if (!image.Valid()) return Raster();
  const glm::ivec3 size = image.GetSize();
  Raster reversed = Raster::ConstructEmpty(image.GetDataType(), size);
  if (!reversed.Valid()) return Raster();
  // Both rasters have the same type and size, so one aligned row length serves for reading and
  // writing, padding included.
  const size_t row = static_cast<size_t>(image.GetScanLineSizeAligned());
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      const uint8_t* from = image.GetScanLinePtr(y, z);
      // With four rows, row 0 goes to row 3 and row 1 to row 2.
      uint8_t* to = reversed.GetScanLinePtr(size.y - 1 - y, z);
      if (!from || !to) return Raster();
      std::memcpy(to, from, row);
    }
  }
  return reversed;
}
