#pragma once
// The radial menus a tool opens on its hand's touchpad: eight directions and
// the centre (RadialMenuComponent), or the six-sided variant
// (HexaRadialMenuComponent). Each direction carries the label shown beside
// the controller while the menu is open.

#include <array>
#include <memory>
#include <string>

#include "Toolchain/Components/RadialMenuDirection.h"
#include "Toolchain/Components/ToolComponent.h"

class GUIWidget;

class RadialMenuComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  static constexpr int kDirectionCount = 9;

  explicit RadialMenuComponent(Tool* owner = nullptr) : ToolComponent(owner) {}
  ~RadialMenuComponent() override;

  // The menu's document: "RadialMenu.xml" here, "HexaRadialMenu.xml" for
  // the six-sided menu.
  virtual const char* GetXMLFileName() const { return "RadialMenu.xml"; }
  // Reads the document anew (the loader names a file it cannot read, and
  // the menu then has none); true when there is one.
  bool LoadMenuDocument();
  // The widget tree the hand's radial view draws; owned, null until loaded.
  GUIWidget* GetMenuDocument() const { return m_document.get(); }

  // The direction of a label suffix ("_up", "_downLeft", "_center", ...):
  // its RadialMenuDirection value, or -1 for any other text.
  static int DirectionIndex(const std::string& suffix);

  // Empty for an index outside 0..8.
  const std::string& GetButtonLabel(int index) const;
  void SetButtonLabel(int index, const std::string& label);

 private:
  std::array<std::string, kDirectionCount> m_labels;
  std::unique_ptr<GUIWidget> m_document;
};

class HexaRadialMenuComponent : public RadialMenuComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit HexaRadialMenuComponent(Tool* owner = nullptr) : RadialMenuComponent(owner) {}
  const char* GetXMLFileName() const override { return "HexaRadialMenu.xml"; }
};
