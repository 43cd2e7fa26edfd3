#pragma once
// The buttons of a radial menu and where each sits. The values are shared
// with the menu documents (a direction widget carries its direction's name)
// and with the virtual display, which marks the used sections of a hand's
// radial menu by these directions.

#include <cstdint>

#include <glm/vec3.hpp>

// Scoped: names such as None and Left are taken by system headers.
enum class RadialMenuDirection : int32_t {
  Up = 0,
  Down = 1,
  Left = 2,
  Right = 3,
  UpLeft = 4,
  UpRight = 5,
  DownLeft = 6,
  DownRight = 7,
  Center = 8,
  None = 9,
};

// The direction's offset in the menu plane: x to the right, z downward, y
// always 0. The diagonals are 0.55 across and 1 along, not normalised; the
// centre and anything outside 0..8 give zero.
constexpr glm::vec3 RadialMenuDirectionOffset3D(RadialMenuDirection direction) {
  using D = RadialMenuDirection;
  switch (direction) {
    case D::Up: return {0.0f, 0.0f, -1.0f};
    case D::Down: return {0.0f, 0.0f, 1.0f};
    case D::Left: return {-1.0f, 0.0f, 0.0f};
    case D::Right: return {1.0f, 0.0f, 0.0f};
    case D::UpLeft: return {-0.55f, 0.0f, -1.0f};
    case D::UpRight: return {0.55f, 0.0f, -1.0f};
    case D::DownLeft: return {-0.55f, 0.0f, 1.0f};
    case D::DownRight: return {0.55f, 0.0f, 1.0f};
    default: return {0.0f, 0.0f, 0.0f};
  }
}
