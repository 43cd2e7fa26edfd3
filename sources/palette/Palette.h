#pragma once
// Colours by index for everything that colours many items (meshes,
// skeletons, landmarks, measurements, regions, masks) and for the host: a
// fixed table of 24 colours, and a longer table of 253 pairwise distinct
// colours handed out one after another.
//
// The tables are built on first use (thread-safe); the sequential cursor is
// one process-wide atomic counter.

#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

// Advances the sequential cursor by one (wrapping after 253) and returns the
// colour there as 0xAARRGGBB with alpha 255. The first call returns entry 1.
int GetHexColor();

// The palette colour as eight lower-case hex digits red, green, blue, "ff".
// The index is taken modulo 24 (a negative one too).
std::string GetHexString(int index);

// Red, green and blue as 0..255 (not scaled to 0..1); the index is taken
// modulo 24 after widening it to an unsigned 64-bit value.
glm::vec3 GetVec3Color(int index);
glm::vec4 GetVec4Color(int index);  // alpha 255
glm::ivec3 GetiVec3Color(int index);
glm::ivec4 GetiVec4Color(int index);  // alpha 255

// Logs the first n palette colours on one information line as GLSL vec4
// literals; indexes past 23 wrap; n <= 0 logs an empty line.
void PrintFirstN(int n);

namespace Palette {
constexpr int kPaletteSize = 24;
constexpr int kSequentialSize = 253;
}  // namespace Palette
