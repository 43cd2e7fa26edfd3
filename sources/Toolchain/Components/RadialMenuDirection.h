#pragma once
// The buttons of a radial menu and where each sits. The values are shared
// with the menu documents (a direction widget carries its direction's name)
// and with the virtual display, which marks the used sections of a hand's
// radial menu by these directions.

#include <cstdint>
#include <string>
#include <utility>

#include <glm/vec2.hpp>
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

// The layout vector in the menu's plane: x to the right, y up. The same
// numbers as the 3-D offset, with y up instead of z down.
constexpr glm::vec2 RadialMenuDirectionOffset2D(RadialMenuDirection direction) {
  const glm::vec3 offset = RadialMenuDirectionOffset3D(direction);
  return {offset.x, -offset.z};
}

// "Up", "Down", "Left", "Right", "UpLeft", "UpRight", "DownLeft",
// "DownRight", "Center"; "None" for anything else. Every direction widget of
// a menu document carries its direction's name.
constexpr const char* RadialMenuDirectionName(RadialMenuDirection direction) {
  using D = RadialMenuDirection;
  switch (direction) {
    case D::Up: return "Up";
    case D::Down: return "Down";
    case D::Left: return "Left";
    case D::Right: return "Right";
    case D::UpLeft: return "UpLeft";
    case D::UpRight: return "UpRight";
    case D::DownLeft: return "DownLeft";
    case D::DownRight: return "DownRight";
    case D::Center: return "Center";
    default: return "None";
  }
}

// The direction whose suffix ("_up", "_downRight", "_center", ...) is the
// whole text; None for any other text.
inline RadialMenuDirection RadialMenuDirectionFromSuffix(const std::string& suffix) {
  using D = RadialMenuDirection;
  static const std::pair<const char*, D> kSuffixes[] = {
      {"_up", D::Up},
      {"_down", D::Down},
      {"_downRight", D::DownRight},
      {"_downLeft", D::DownLeft},
      {"_upRight", D::UpRight},
      {"_upLeft", D::UpLeft},
      {"_left", D::Left},
      {"_right", D::Right},
      {"_center", D::Center},
  };
  for (const auto& [name, direction] : kSuffixes)
    if (suffix == name) return direction;
  return D::None;
}
