#include "Toolchain/Components/RadialMenuComponent.h"

#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"

namespace {
const std::string kEmpty;
}

int RadialMenuComponent::DirectionIndex(const std::string& suffix) {
  using D = RadialMenuDirection;
  static const std::pair<const char*, D> kSuffixes[] = {
      {"_up", D::Up},
      {"_down", D::Down},
      {"_left", D::Left},
      {"_right", D::Right},
      {"_upLeft", D::UpLeft},
      {"_upRight", D::UpRight},
      {"_downLeft", D::DownLeft},
      {"_downRight", D::DownRight},
      {"_center", D::Center},
  };
  for (const auto& [name, direction] : kSuffixes)
    if (suffix == name) return static_cast<int>(direction);
  return -1;
}

const std::string& RadialMenuComponent::GetButtonLabel(int index) const {
  if (index < 0 || index >= kDirectionCount) return kEmpty;
  return m_labels[static_cast<size_t>(index)];
}

void RadialMenuComponent::SetButtonLabel(int index, const std::string& label) {
  if (index >= 0 && index < kDirectionCount) m_labels[static_cast<size_t>(index)] = label;
}

RadialMenuComponent::~RadialMenuComponent() = default;

bool RadialMenuComponent::LoadMenuDocument() {
  m_document.reset(GUILoader::GetInstance().LoadDOC(GetXMLFileName()));
  return m_document != nullptr;
}
