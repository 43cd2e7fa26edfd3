/*
 * Parses the input as settings JSON and traps unless accepted settings give a node count within
 * the index limit and a block file name free of path parts.
 */
#include <string>

#include "FuzzBodies.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectImplMouseLight.h"

namespace VelmoraFuzz {

int MouseLightJsonOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ProjectIO::ProjectImplMouseLight::Settings settings;
  std::string why;
  if (!ProjectIO::ProjectImplMouseLight::ParseSettings(text, settings, why)) return 0;
  const int64_t nodes = ProjectIO::NodeCount(8, settings.levels);
  const std::string& name = settings.blockFileName;
  // The explicit length of 3 keeps the NUL among the forbidden characters.
  if (nodes < 1 || nodes >= Index::kCapacityLimit || name.empty() || name == "." ||
      name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    __builtin_trap();
  }
  // The deepest node's folder has one digit per level.
  const std::string deepest = ProjectIO::ProjectImplMouseLight::NodeFolder(static_cast<int>(nodes - 1));
  // Three levels give a folder such as 1/2/3, which is 5 characters or 2 * 3 - 1; with no levels
  // the formula would be negative.
  if (settings.levels > 0 && deepest.size() != static_cast<size_t>(2 * settings.levels - 1)) {
    __builtin_trap();
  }
  return 1;
}

}  // namespace VelmoraFuzz
