/*
 * Wraps dlopen, dlsym and dlclose in an owner whose destructor closes the handle, so an address
 * from Symbol may be used only while a shared_ptr to that owner is held.
 */
#include "platform/VendorLibraries/SharedLibrary.h"

#include <dlfcn.h>

namespace Platform {

std::shared_ptr<SharedLibrary> SharedLibrary::Load(const std::string& path, std::string& why) {
  if (path.empty()) {
    why = "no library path is set";
    return nullptr;
  }
  if (path[0] != '/') {
    why = "the library path \"" + path + "\" is not absolute";
    return nullptr;
  }
  // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL keeps
  // the library's symbols from being used to resolve those of libraries loaded afterwards.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    why = "cannot load " + path + ": " + (error != nullptr ? error : "unknown error");
    return nullptr;
  }
  return std::shared_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::~SharedLibrary() {
  if (m_handle != nullptr) ::dlclose(m_handle);
}

void* SharedLibrary::Symbol(const char* name, std::string& why) const {
  ::dlerror();
  void* address = ::dlsym(m_handle, name);
  if (address == nullptr) why = m_path + " lacks the symbol " + name;
  return address;
}

}  // namespace Platform
