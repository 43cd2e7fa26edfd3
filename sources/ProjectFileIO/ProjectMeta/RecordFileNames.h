#pragma once
// Names of records that also name a file (a mesh's side file in the mesh
// folder, a structure's cache file). Such a name comes from the user, from
// an imported file or from a stored key, so it is checked before it reaches
// a path: a separator or ".." would lead the file operation out of its
// folder.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/filesystem/path.hpp>

namespace ProjectIO {

// Room left in a file name for the longest ending added to a record's name
// (".bin", ".mtl").
inline constexpr size_t kMaxRecordFileNameBytes = 251;

// True when the name may name a file: not empty, not "." or "..", at most
// kMaxRecordFileNameBytes bytes, and free of '/', '\\' and NUL. Otherwise
// false, with the reason in *reason when given.
bool CheckRecordFileName(std::string_view name, std::string* reason = nullptr);

// folder / name when the name passes CheckRecordFileName and the result
// lies inside the folder (links followed); otherwise an empty path, with the
// reason in *reason.
boost::filesystem::path RecordFileIn(const boost::filesystem::path& folder, std::string_view name,
                                     std::string* reason = nullptr);

// The material side file of a mesh's file: the mesh's file name with ".mtl"
// appended, so that meshes "cell.v1" and "cell.v2" keep one material each.
inline std::filesystem::path MeshMaterialFileOf(const std::filesystem::path& meshFile) {
  std::filesystem::path material = meshFile;
  material += ".mtl";
  return material;
}

// The name projects written before dotted mesh names kept their own
// material gave it: the extension replaced by ".mtl" ("cell.obj" ->
// "cell.mtl"). Read only, as a fallback; the same as MeshMaterialFileOf for
// names without a dot.
inline std::filesystem::path LegacyMeshMaterialFileOf(const std::filesystem::path& meshFile) {
  std::filesystem::path material = meshFile;
  material.replace_extension(".mtl");
  return material;
}

}  // namespace ProjectIO
