/*
 * Serves the common part of tool menus: a menu document is loaded and kept as the handler's root,
 * a second copy can be built beside it, and one shared table of seven colours is handed out with
 * names in the same order.
 */
#include "Toolchain/Components/ToolMenuHandler.h"

#include "SBFramework/SBGUI/GUILoader.h"

const std::vector<glm::vec4>& ToolMenuColors() {
  static const std::vector<glm::vec4> colors = [] {
    const int bytes[7][3] = {{200, 10, 10}, {215, 120, 60}, {200, 200, 10}, {40, 160, 40},
                             {0, 150, 200}, {30, 30, 150},  {140, 80, 215}};
    std::vector<glm::vec4> list;
    for (const auto& c : bytes)
      list.emplace_back(static_cast<float>(c[0]) * (1.0f / 255.0f),
                        static_cast<float>(c[1]) * (1.0f / 255.0f),
                        static_cast<float>(c[2]) * (1.0f / 255.0f), 1.0f);
    return list;
  }();
  return colors;
}

const std::vector<std::string>& ToolMenuColorNames() {
  static const std::vector<std::string> names{"Red",  "Orange", "Yellow", "Green",
                                              "Cyan", "Blue",   "Violet"};
  return names;
}

GUIWidget* ToolMenuHandler::CreateMenuInstance() {
  // BuildMenu overwrites m_menu with the root it loads, so the attached root is put aside and
  // restored; otherwise m_menu would point at the copy and not at the menu in the hand.
  GUIWidget* attached = m_menu;
  GUIWidget* fresh = BuildMenu();
  m_menu = attached;
  return fresh;
}

std::vector<glm::vec4> ToolMenuHandler::GetColors() const { return ToolMenuColors(); }

std::vector<std::string> ToolMenuHandler::GetColorNames() const { return ToolMenuColorNames(); }

GUIWidget* ToolMenuHandler::LoadMenuDocument(const char* file) {
  m_menu = GUILoader::GetInstance().LoadDOC(file);
  return m_menu;
}
