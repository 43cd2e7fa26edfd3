#pragma once
// Small file helpers the mesh manager's sources share for the side files.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

struct MeshGeometryRecord;
struct MeshMaterialRecord;

namespace MeshSideFiles {

// A regular file itself, not a link to one: a link could lead out of the
// mesh folder.
inline bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, code));
}

// The whole file in one read of its size (side files run to megabytes).
inline bool ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(out.data(), size);
  return in.gcount() == size;
}

// Stored geometry and material records decoded (MeshLoading.cpp); false
// with `why` for bytes that do not hold one.
bool DecodeGeometryRecord(const std::string& bytes, MeshGeometryRecord& record, std::string& why);
bool DecodeMaterialRecord(const std::string& bytes, MeshMaterialRecord& record, std::string& why);

}  // namespace MeshSideFiles
