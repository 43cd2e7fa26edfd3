#pragma once
// The component classes Toolchain.xml may name: one program-wide map from
// class name to a factory, filled once while the library loads (one
// information line "Registered toolchain class: %s" per class, in a fixed
// order). The tool factory creates components by name through it.
//
// Registration runs during static initialisation; creation on the engine
// thread.

#include <map>
#include <string>

#include "SBFramework/SBAssert.h"

class Tool;
class ToolComponent;

// Builds one class into a tool. Stateless; never deleted.
class ToolchainClassFactory {
 public:
  virtual ToolComponent* Create(Tool* tool) = 0;

 protected:
  ~ToolchainClassFactory() = default;
};

class ToolchainClassRegistry {
 public:
  // The 81 classes, in their fixed order.
  static void RegisterAll();
  template <class T>
  static void Register(const char* name);
  // A new component of that class (exact, case-sensitive name) filed in the
  // tool's table at the class's type id, replacing what was there; the
  // table owns it. Null for an unknown name: nothing is built, the tool is
  // as it was.
  static ToolComponent* Create(Tool* tool, const std::string& name);
  static size_t GetClassCount();

 private:
  static std::map<std::string, ToolchainClassFactory*>& Classes();
};

template <class T>
class ToolchainClassFactoryOf final : public ToolchainClassFactory {
 public:
  ToolComponent* Create(Tool* tool) override;
};
