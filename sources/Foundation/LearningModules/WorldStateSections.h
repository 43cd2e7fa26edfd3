#pragma once
// Readers of the shared world state's name maps: the tag opacities (section
// 16), the mesh transforms (20) and the mesh opacities (33). A section holds
// an Int count, then that many entries of a String name and one Float, or
// 16 Floats (a matrix column by column). Entries overwrite the same names
// already in the map; a section without a value leaves the map as it is. A
// section that ends before its count is read throws the stream error
// ("IO Error. Failed on ..."), never reads on into the next section.

#include <cstddef>
#include <map>
#include <string>

#include <glm/mat4x4.hpp>

namespace SB {
class FileHandle;
}
namespace StateSync {
class WorldState;
}

namespace SBSerialisation {

void ReadStringFloatMap(const StateSync::WorldState& state, size_t section,
                        std::map<std::string, float>& map);
void ReadStringMat4Map(const StateSync::WorldState& state, size_t section,
                       std::map<std::string, glm::mat4>& map);
// The same map read from the start of a whole file image.
void ReadStringFloatMap(SB::FileHandle& file, std::map<std::string, float>& map);

}  // namespace SBSerialisation
