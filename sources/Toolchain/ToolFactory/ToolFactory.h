#pragma once
// The tools declared in Toolchain.xml, built from registered component
// classes. Every tool exists four times: the user's own (local) tools and a
// second set that draws other participants' tools (remote), each with one
// instance per hand. The menus list and look tools up through it.
//
// Engine thread only; loaded once during start-up.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Toolchain/Tool.h"

class Core;
class Toolchain;

struct ToolListEntry {
  std::string name;
  int32_t order = 0;
  bool operator==(const ToolListEntry& other) const {
    return name == other.name && order == other.order;
  }
};

class ToolFactory {
 public:
  explicit ToolFactory(Core* core = nullptr) : m_core(core) {}
  ToolFactory(const ToolFactory&) = delete;
  ToolFactory& operator=(const ToolFactory&) = delete;

  // Reads Toolchain.xml for the remote tools, then for the local ones.
  void Load(const std::weak_ptr<Toolchain>& toolchain);
  // One reading pass each. A missing file is one error (local pass only);
  // a document that does not parse, or has no `tools` element, is one
  // error naming the file and where parsing stopped; nothing is built then.
  void LoadRemoteTools(const std::weak_ptr<Toolchain>& toolchain);
  void LoadTools(const std::weak_ptr<Toolchain>& toolchain);
  // The pass over a document already in memory; `source` names it in the
  // messages. Returns the number of tool elements built.
  int ReadToolsDocument(const std::string& text, const std::string& source,
                        const std::weak_ptr<Toolchain>& toolchain, bool remote);

  // The local instance of that hand after Tool::PrepareScene; empty for an
  // unknown name (nothing is added).
  ToolPtr GetPrimaryTool(const std::string& name) const;
  ToolPtr GetSecondaryTool(const std::string& name) const;
  // The same without preparing the scene.
  ToolPtr FindTool(const std::string& name) const { return Find(m_localPrimary, name); }
  ToolPtr FindSecondaryTool(const std::string& name) const { return Find(m_localSecondary, name); }
  ToolPtr FindTool(const std::string& name, bool primary) const {
    return primary ? FindTool(name) : FindSecondaryTool(name);
  }
  // The remote instance for that hand. The name is only looked up (it may
  // come from another participant); nothing is allocated.
  ToolPtr GetTool(std::string_view name, bool primary) const {
    return Find(primary ? m_remotePrimary : m_remoteSecondary, name);
  }
  // Every local tool but "ToolSelector", by ascending order (equal orders
  // in name order).
  std::vector<ToolListEntry> GetToolList() const;

  // Stores the two local instances of one tool under its name, replacing
  // any earlier pair (the last step of a reading pass; tools built in code
  // come in the same way). Null instances are refused.
  bool RegisterTool(ToolPtr primary, ToolPtr secondary);
  size_t GetToolCount() const { return m_localPrimary.size(); }

 private:
  // Transparent, so that a name view is looked up without a copy.
  using ToolMap = std::map<std::string, ToolPtr, std::less<>>;
  static ToolPtr Find(const ToolMap& map, std::string_view name);
  void ReadFile(const std::weak_ptr<Toolchain>& toolchain, bool remote);

  ToolMap m_localPrimary;
  ToolMap m_localSecondary;
  ToolMap m_remotePrimary;
  ToolMap m_remoteSecondary;
  Core* m_core;
};
