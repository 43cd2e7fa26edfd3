#pragma once
// The records under which a volume project keeps its cut planes in the
// current experiment of its metadata database:
//   "cutPlaneList"        vector of vec4: the driver's planes that are in use
//   "cutPlaneChannels"    vector of uint8: the channel mask of each stored plane
//   "cutPlanesColorList"  vector of vec4: the colours of slots 0..9
// A stored cut plane is the pair (plane i, channel byte i); its colour is
// kept by slot in the colour list.

#include <cstdint>
#include <vector>

#include <glm/vec4.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class CutPlaneManager;

struct StoredCutPlanes {
  std::vector<glm::vec4> planes;
  std::vector<uint8_t> channels;  // one mask per plane
};

// From the driver's slot lists: every plane that is not (0, 0, 0, 0), in slot
// order, with the mask of its slot, or 15 (all channels) when the mask list is
// shorter.
StoredCutPlanes MakeStoredCutPlanes(const std::vector<glm::vec4>& driverPlanes,
                                    const std::vector<uint8_t>& driverChannels);

// Writes "cutPlaneList" and "cutPlaneChannels"; true when both were written.
bool SaveStoredCutPlanes(ProjectIO::DBAccessor& accessor, const StoredCutPlanes& stored);

// Reads them back (empty when absent); a plane without a stored mask gets 15.
// A damaged value throws the stream error.
StoredCutPlanes LoadStoredCutPlanes(const ProjectIO::DBAccessor& accessor);

// Writes the ten slot colours of the manager as "cutPlanesColorList".
bool SaveCutPlanesColorList(ProjectIO::DBAccessor& accessor, const CutPlaneManager& manager);
