#pragma once
// Small file helpers the mesh manager's sources share for the side files.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace MeshSideFiles {

// A regular file itself, not a link to one: a link could lead out of the
// mesh folder.
inline bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, code));
}

inline bool ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace MeshSideFiles
