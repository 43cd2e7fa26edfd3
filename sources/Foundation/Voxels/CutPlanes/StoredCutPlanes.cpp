/*
 * Turns the driver's slot lists into a compact pair of lists and moves these, with the slot
 * colours, to and from the experiment's records. Saving runs MakeStoredCutPlanes and then
 * SaveStoredCutPlanes; loading restores the rule of one mask per plane. Colours are saved
 * separately, from the manager.
 */
#include "Foundation/Voxels/CutPlanes/StoredCutPlanes.h"

#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"

namespace {

constexpr const char* kPlaneListKey = "cutPlaneList";
constexpr const char* kPlaneChannelsKey = "cutPlaneChannels";
constexpr const char* kStoredColorListKey = "cutPlanesColorList";
constexpr uint8_t kAllChannels = 15;

}  // namespace

StoredCutPlanes MakeStoredCutPlanes(const std::vector<glm::vec4>& driverPlanes,
                                    const std::vector<uint8_t>& driverChannels) {
  StoredCutPlanes stored;
  for (size_t i = 0; i < driverPlanes.size(); ++i) {
    if (driverPlanes[i] == glm::vec4(0.0f)) continue;
    stored.planes.push_back(driverPlanes[i]);
    // The mask is looked up by driver slot, not by stored position. Planes P0, zero, P2 with masks
    // 3, 5 give P0, P2 with masks 3, 15.
    stored.channels.push_back(i < driverChannels.size() ? driverChannels[i] : kAllChannels);
  }
  return stored;
}

bool SaveStoredCutPlanes(ProjectIO::DBAccessor& accessor, const StoredCutPlanes& stored) {
  const bool planes = accessor.PutExperimentValue(kPlaneListKey, stored.planes);
  // Runs even when the first write failed; a false result can therefore mean that one of the two
  // records was written.
  const bool channels = accessor.PutExperimentValue(kPlaneChannelsKey, stored.channels);
  return planes && channels;
}

StoredCutPlanes LoadStoredCutPlanes(const ProjectIO::DBAccessor& accessor) {
  StoredCutPlanes stored;
  stored.planes = accessor.GetExperimentValue(kPlaneListKey, std::vector<glm::vec4>());
  stored.channels = accessor.GetExperimentValue(kPlaneChannelsKey, std::vector<uint8_t>());
  // Pads or cuts to the plane count: three planes with the single mask 7 get 7, 15, 15, and
  // surplus masks are dropped.
  stored.channels.resize(stored.planes.size(), kAllChannels);
  return stored;
}

bool SaveCutPlanesColorList(ProjectIO::DBAccessor& accessor, const CutPlaneManager& manager) {
  std::vector<glm::vec4> colors;
  colors.reserve(CutPlaneManager::kSlotCount);
  for (int slot = 0; slot < CutPlaneManager::kSlotCount; ++slot) {
    // GetColor fills in defaults past a short list, so ten colours are written whatever the list's
    // length.
    colors.push_back(manager.GetColor(slot));
  }
  return accessor.PutExperimentValue(kStoredColorListKey, colors);
}
