#pragma once
// The radial menus a tool opens on its hand's touchpad: eight directions and
// the centre (RadialMenuComponent), or the six-sided variant
// (HexaRadialMenuComponent). Each direction carries the label shown beside
// the controller while the menu is open.

#include <array>
#include <string>

#include "Toolchain/Components/RadialMenuDirection.h"
#include "Toolchain/Components/ToolComponent.h"

class RadialMenuComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  static constexpr int kDirectionCount = 9;

  RadialMenuComponent() : ToolComponent(GetTypeID()) {}

  // The direction of a label suffix ("_up", "_downLeft", "_center", ...):
  // its RadialMenuDirection value, or -1 for any other text.
  static int DirectionIndex(const std::string& suffix);

  // Empty for an index outside 0..8.
  const std::string& GetButtonLabel(int index) const;
  void SetButtonLabel(int index, const std::string& label);

 protected:
  explicit RadialMenuComponent(int typeId) : ToolComponent(typeId) {}

 private:
  std::array<std::string, kDirectionCount> m_labels;
};

class HexaRadialMenuComponent : public RadialMenuComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  HexaRadialMenuComponent() : RadialMenuComponent(GetTypeID()) {}
};
