/*
 * Holds the one pointer that decides which OpenVR runtime callers reach. With no binding
 * installed, they get a fallback whose start always fails, so they need no null test on the
 * runtime itself.
 */
#include "platform/VRRuntimes/OpenVRRuntime.h"

#include "SBFramework/SBAssert.h"

namespace SB::OpenVR {
namespace {

// What this build has in place of the runtime.
class AbsentRuntime : public IRuntime {
 public:
  ISystem* Init(int& error) override {
    error = kInitErrorInstallationNotFound;
    return nullptr;
  }
  std::string GetInitErrorDescription(int error) override {
    if (error == kInitErrorInstallationNotFound)
      return "Installation not found (this build includes no OpenVR runtime)";
    return "Unknown error (" + std::to_string(error) + ")";
  }
  ICompositor* Compositor() override { return nullptr; }
  void Shutdown() override {}
  bool EndMonitor() override {
    Print(LOG_INFO, "OpenVR: no runtime in this build, so no monitor window to end");
    return false;
  }
};

AbsentRuntime g_absent;
// Null selects g_absent. The pointer is not owned, so a binding must be uninstalled before it is
// destroyed.
IRuntime* g_installed = nullptr;

}  // namespace

IRuntime& GetOpenVRRuntime() { return g_installed ? *g_installed : g_absent; }

void SetOpenVRRuntime(IRuntime* runtime) { g_installed = runtime; }

}  // namespace SB::OpenVR
