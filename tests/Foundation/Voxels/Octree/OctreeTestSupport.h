#pragma once
// Shared pieces of the volume renderer tests: the settings (a per-process
// folder for config.xml, defaults from resources/), a camera built from
// explicit matrices, and a tiny flat-colour program for the grid.

#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SceneGLTest.h"

namespace OctreeTest {

// A camera at `eye` looking at `target` (up +z) with a 40 degree field of view.
SB::Camera MakeCamera(const glm::vec3& eye, const glm::vec3& target, float aspect);

// Links a program from vertex and fragment source text; 0 on failure.
uint32_t BuildProgram(const char* vertex, const char* fragment);

// A program that draws the screen grid (a_pos) in plain red.
uint32_t FlatGridProgram();

}  // namespace OctreeTest
