#pragma once
// The engine's loadable modules: the few readers whose libraries bring a
// hundred shared libraries of their own (the STEP geometry kernel, ITK) are
// built as modules and loaded on first use, so that a process that links
// the engine does not load and relocate those libraries before main.
//
// A module holds no engine code and exports one C entry point; its calls
// are plain data and standard types. It is looked up beside the engine's
// own module (libVelmora.so or the program linking the engine), then in the
// build folder the engine was built in.

#include <memory>
#include <string>

namespace Platform {

class SharedLibrary;

// The module's file (e.g. "libVelmoraStepModule.so"), loaded once per
// process and kept; null with `why` set naming every folder looked in.
std::shared_ptr<SharedLibrary> LoadEngineModule(const std::string& fileName, std::string& why);

// The module's entry point (loading the module first); null with `why` set.
void* FindEngineModuleSymbol(const std::string& fileName, const char* entry, std::string& why);

// The same as a function pointer.
template <typename Function>
Function FindEngineModuleEntry(const std::string& fileName, const char* entry, std::string& why) {
  return reinterpret_cast<Function>(FindEngineModuleSymbol(fileName, entry, why));
}

}  // namespace Platform
