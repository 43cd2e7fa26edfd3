#pragma once
// The registered tools, one instance per hand, found by name.
//
// Engine thread only.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Toolchain/Tool.h"

class ToolFactory {
 public:
  // Registers the two hands' instances of one tool (a name registered again
  // replaces the old pair). Null instances are refused.
  bool RegisterTool(ToolPtr primary, ToolPtr secondary);
  // The right hand's (primary) or the left hand's tool of that name; null
  // when unknown.
  ToolPtr FindTool(const std::string& name) const { return GetPrimaryTool(name); }
  ToolPtr GetPrimaryTool(const std::string& name) const;
  ToolPtr GetSecondaryTool(const std::string& name) const;
  ToolPtr GetTool(const std::string& name, bool right) const {
    return right ? GetPrimaryTool(name) : GetSecondaryTool(name);
  }
  // Every tool but "ToolSelector", as (name, order), sorted by order (equal
  // orders by name).
  std::vector<std::pair<std::string, int>> GetToolList() const;
  size_t GetToolCount() const { return m_tools.size(); }

 private:
  std::map<std::string, std::pair<ToolPtr, ToolPtr>> m_tools;
};
