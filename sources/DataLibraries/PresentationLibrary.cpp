#include "DataLibraries/PresentationLibrary.h"

#include <memory>

#include "DataLibraries/ThumbnailImage.h"

boost::filesystem::path PresentationLibrary::GetPathFromFilename(
    const std::string& fileName) const {
  for (const PresentationEntry& entry : m_entries)
    if (entry.fileName == fileName)
      return boost::filesystem::path("presentation") / entry.parentPath / entry.fileName;
  return boost::filesystem::path();
}

Raster PresentationLibrary::GetThumbnailImage(const boost::filesystem::path& file) const {
  for (const PresentationEntry& entry : m_entries) {
    if (boost::filesystem::path("presentation") / entry.parentPath / entry.fileName != file)
      continue;
    ThumbnailImage image;
    std::string error;
    if (entry.thumbnailString.empty() ||
        !DecodeThumbnailText(entry.thumbnailString, 3, image, error))
      return Raster();
    return Raster::ConstructFromData(
        Raster::RGB8, glm::ivec3(image.width, image.height, 1),
        std::make_shared<std::vector<uint8_t>>(std::move(image.pixels)));
  }
  return Raster();
}
