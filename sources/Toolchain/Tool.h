#pragma once
// One tool of a hand: its name in Toolchain.xml, which hand it belongs to,
// its display strings (icon first) and its components.
//
// Engine thread only.

#include <memory>
#include <string>
#include <vector>

#include "Toolchain/Components/ToolComponent.h"

class ToolScene;

class Tool {
 public:
  Tool(std::string name, bool isPrimary) : m_name(std::move(name)), m_isPrimary(isPrimary) {}
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // "icon" first, then the tool's other texts of Toolchain.xml.
  const std::vector<std::string>& GetDisplayStrings() const { return m_displayStrings; }
  void SetDisplayStrings(std::vector<std::string> strings) {
    m_displayStrings = std::move(strings);
  }

  // The scene component; null when the tool has none.
  ToolScene* GetScene() const;

  // Takes the component; the first of a type is the one FindComponent gives.
  void AddComponent(std::unique_ptr<ToolComponent> component);
  ToolComponent* FindComponent(int typeId) const;
  template <class T>
  T* FindComponent() const {
    return static_cast<T*>(FindComponent(T::GetTypeID()));
  }

  std::string m_name;
  bool m_isPrimary = false;
  // Set each frame by the tool's components to pick a label variant.
  int m_labelState = 0;

 private:
  std::vector<std::string> m_displayStrings;
  std::vector<std::unique_ptr<ToolComponent>> m_components;
};
