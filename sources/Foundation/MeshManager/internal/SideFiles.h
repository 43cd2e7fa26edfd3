#pragma once
// Small file helpers the mesh manager's sources share for the side files.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ProjectFileIO/ProjectMeta/RecordFileNames.h"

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

// The name of mesh `name`'s material file or archive member to read, where
// `exists` says whether a file or member of a name is there: its own
// (ProjectIO::MeshMaterialFileOf), or, for a project written before dotted
// names kept their own material, the name with the extension replaced,
// unless a mesh of that shorter name is there (the material is then that
// mesh's own). Its own name when neither is there.
template <class Exists>
std::string MaterialNameToRead(const std::string& name, const Exists& exists) {
  const std::string own = ProjectIO::MeshMaterialFileOf(name).string();
  if (exists(own)) return own;
  const std::filesystem::path legacy = ProjectIO::LegacyMeshMaterialFileOf(name);
  if (legacy.string() != own && exists(legacy.string()) && !exists(legacy.stem().string()))
    return legacy.string();
  return own;
}

// The same for the side files in `folder`.
inline std::filesystem::path MaterialFileToRead(const std::filesystem::path& folder,
                                                const std::string& name) {
  return folder / MaterialNameToRead(name, [&folder](const std::string& file) {
           return IsRegularFile(folder / file);
         });
}

// Stored geometry and material records decoded (MeshLoading.cpp); false
// with `why` for bytes that do not hold one.
bool DecodeGeometryRecord(const std::string& bytes, MeshGeometryRecord& record, std::string& why);
bool DecodeMaterialRecord(const std::string& bytes, MeshMaterialRecord& record, std::string& why);

}  // namespace MeshSideFiles
