#pragma once
// The tool chain of a tool benchmark: every slot of both hands holds the
// bench's tool, the tools document is read, and the two bench controllers
// are handed over as a headset reports them.

#include <list>
#include <memory>
#include <string>

#include "BenchControllers.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Toolchain/Toolchain.h"
#include "Toolchain/ToolFactory/ToolFactory.h"

// Every tool slot of both hands holds `tool`.
inline void SetBenchToolSlots(const char* tool) {
  for (int k = 0; k < 3; ++k) {
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_primary").c_str(), tool);
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_secondary").c_str(), tool);
  }
}

// A tool chain read from `document` with the two controllers handed to it;
// null when the document did not build exactly `tools` tools (the caller
// says which bench failed).
inline std::shared_ptr<Toolchain> MakeBenchToolchain(Core* core, const std::string& document,
                                                     int tools,
                                                     const std::shared_ptr<BenchController>& right,
                                                     const std::shared_ptr<BenchController>& left) {
  auto toolchain = std::make_shared<Toolchain>(core);
  if (toolchain->GetToolFactory()->ReadToolsDocument(document, "bench", toolchain, false) != tools)
    return nullptr;
  std::list<SB::VR::IDevicePtr> devices{right, left};
  toolchain->OnControllersChanged(devices, left, right);
  return toolchain;
}
