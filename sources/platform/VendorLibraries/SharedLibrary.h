#pragma once
// A vendor's read library, loaded from the absolute path a setting holds.
// Nothing is ever loaded by bare name from the search path: a path that is
// empty or relative is refused. Symbols are looked up by name; a missing one
// is reported by name together with the path.

#include <memory>
#include <string>

namespace Platform {

class SharedLibrary {
 public:
  // Loads the library; null with `why` set when the path is empty, relative,
  // or the library does not load.
  static std::shared_ptr<SharedLibrary> Load(const std::string& path, std::string& why);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The symbol's address; null with `why` set ("<path> lacks the symbol <name>").
  void* Symbol(const char* name, std::string& why) const;
  template <typename T>
  bool Bind(T& target, const char* name, std::string& why) const {
    target = reinterpret_cast<T>(Symbol(name, why));
    return target != nullptr;
  }
  const std::string& Path() const { return m_path; }

 private:
  SharedLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
  void* m_handle = nullptr;
  std::string m_path;
};

}  // namespace Platform
