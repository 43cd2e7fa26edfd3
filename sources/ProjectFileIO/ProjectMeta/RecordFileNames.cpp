/*
 * Builds a record's path in two stages: the text of the name is checked first, then the resolved
 * location, because a plain name can still be a link.
 */
#include "ProjectFileIO/ProjectMeta/RecordFileNames.h"

#include <boost/filesystem/operations.hpp>

namespace ProjectIO {

bool CheckRecordFileName(std::string_view name, std::string* reason) {
  const char* why = nullptr;
  // The searched set is given its length, 3, since a bare literal would end at the NUL and let
  // that byte pass.
  if (name.empty())
    why = "the name is empty";
  else if (name == "." || name == "..")
    why = "the name is \".\" or \"..\"";
  else if (name.size() > kMaxRecordFileNameBytes)
    why = "the name is longer than a file name may be";
  else if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    why = "the name holds '/', '\\' or a NUL byte";
  if (why && reason) *reason = why;
  return why == nullptr;
}

boost::filesystem::path RecordFileIn(const boost::filesystem::path& folder, std::string_view name,
                                     std::string* reason) {
  if (!CheckRecordFileName(name, reason)) return {};
  if (folder.empty()) {
    if (reason) *reason = "there is no folder for it";
    return {};
  }
  const boost::filesystem::path file = folder / std::string(name);
  // A link in the folder could still lead elsewhere.
  boost::system::error_code code;
  // Resolved as well, so a folder itself reached through a link still matches below.
  const boost::filesystem::path root = boost::filesystem::weakly_canonical(folder, code);
  if (code) {
    if (reason) *reason = "its folder cannot be resolved";
    return {};
  }
  const boost::filesystem::path resolved = boost::filesystem::weakly_canonical(file, code);
  // Only a direct child passes: a link to root/sub/a has parent root/sub and is refused.
  if (code || resolved.parent_path() != root) {
    if (reason) *reason = "the file would lie outside its folder";
    return {};
  }
  return file;
}

}  // namespace ProjectIO
