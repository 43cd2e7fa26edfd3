#pragma once
// Drawing a geometry renderer into a 256 x 256 frame buffer from a fixed
// camera, and the checks made on the picture with /usr/bin/python3 (numpy,
// PIL): comparison with a reviewed reference PNG, and the pixel positions
// that numpy projects through the camera.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "SBFramework/SBCamera.h"

class GeometryRenderer;

namespace VelmoraTest {

constexpr int kImageSize = 256;

// Four units in front of the origin along +y, z up, 60 degrees, aspect 1.
SB::Camera FixedCamera();

// Clears a fresh 256 x 256 RGBA8 target with depth to black (alpha
// `clearAlpha`), draws and reads it back (row 0 at the bottom).
std::vector<uint8_t> RenderToImage(GeometryRenderer& renderer, SB::Camera& camera,
                                   float clearAlpha = 1.0f);

// Empty when the picture matches references/<name>.png (at most 2 apart on
// 99.9 % of the pixels, 16 anywhere); else the script's report, and the
// difference image is left in the build folder. With
// VELMORA_WRITE_GEOMETRY_REFERENCES=<folder> the picture is written there as
// <name>.png instead, for review.
std::string CompareWithReference(const std::string& name, const std::vector<uint8_t>& pixels);

// Window coordinates (origin at the bottom left, pixel centres at .5) of
// world points, computed by numpy from the camera's P and V.
std::vector<glm::vec2> ProjectWithNumpy(const SB::Camera& camera,
                                        const std::vector<glm::vec3>& points);

// Centroids (window coordinates) of the 4-connected groups of pixels brighter
// than `threshold` in some colour channel.
std::vector<glm::vec2> BrightBlobCentroids(const std::vector<uint8_t>& pixels, int threshold);

// The same for the pixels whose alpha is not 0: the area a primitive covers
// whatever its shading, on a picture cleared with alpha 0.
std::vector<glm::vec2> CoveredBlobCentroids(const std::vector<uint8_t>& pixels);

}  // namespace VelmoraTest
