/*
 * Checks names, clears old folders and runs the conversion for a new project. Problems are
 * returned as text, and an empty string means success. ClearProjectFolder and CreateAndConvert
 * both check the name themselves, so neither relies on the other having run. CreateAndConvert does
 * not call ClearProjectFolder; a caller that wants to replace a project clears it first.
 */
#include "IPC/ProjectCreation.h"

#include <filesystem>
#include <system_error>

#include "Foundation/Voxels/Conversion/NewProjectConversion.h"
#include "ProjectFileIO/Project.h"

namespace fs = std::filesystem;

namespace ProjectCreation {

namespace {

// File names hold 255 bytes; storage makes the folder under a temporary
// name of the project's name and about 30 bytes more.
constexpr size_t kLongestName = 200;

}  // namespace

std::string RefusedNameReason(const std::string& name) {
  if (name.empty()) return "the project name is empty";
  if (name == "." || name == "..") return "the project name \"" + name + "\" names no new folder";
  // The limit counts bytes, not letters: 101 two-byte UTF-8 letters make 202 bytes and are
  // refused.
  if (name.size() > kLongestName) {
    return "the project name is longer than " + std::to_string(kLongestName) + " bytes";
  }
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters below without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return "the project name \"" + name + "\" holds a path separator";
    if (byte < 0x20 || byte == 0x7f) return "the project name holds a control character";
  }
  return "";
}

bool ProjectFolderExists(const std::string& directory, const std::string& name) {
  std::error_code code;
  // The link itself is examined, not its target. A state that cannot be read sets the code and
  // gives false.
  return fs::symlink_status(fs::path(directory) / name, code).type() != fs::file_type::not_found &&
         !code;
}

std::string ClearProjectFolder(const std::string& directory, const std::string& name) {
  const std::string refused = RefusedNameReason(name);
  if (!refused.empty()) return refused;
  const fs::path folder = fs::path(directory) / name;
  std::error_code code;
  const fs::file_status status = fs::symlink_status(folder, code);
  // Tested before the code, because a missing path can set an error code too.
  if (status.type() == fs::file_type::not_found) return "";
  if (code) return "the state of " + folder.string() + " cannot be read: " + code.message();
  // Only a real folder that holds the project's own volume file is ours to
  // replace; a link, a file or any other folder may be the peer's mistake.
  const fs::file_status volume = fs::symlink_status(folder / (name + ".vlg"), code);
  // For the name "scan" this asks for a real folder with a regular file scan.vlg in it. A volume
  // file whose state cannot be read is not regular either, so the folder stays.
  if (status.type() != fs::file_type::directory || volume.type() != fs::file_type::regular) {
    return folder.string() + " exists and is not a project folder; it was left untouched";
  }
  const std::string lock =
      ProjectIO::GetLockingProgramLock(boost::filesystem::path(folder.string()));
  if (!lock.empty()) {
    return folder.string() + " is being written by another program (it holds " + lock + ")";
  }
  // Sets or clears the code anew, so nothing left by the volume query is taken for a failed
  // removal.
  fs::remove_all(folder, code);
  if (code) return folder.string() + " could not be removed: " + code.message();
  return "";
}

std::string CreateAndConvert(DataProvider input, const std::string& directory,
                             const std::string& name, std::chrono::milliseconds pollPause,
                             const std::function<void(float)>& progress, std::string& volumeFile) {
  volumeFile.clear();
  const std::string refused = RefusedNameReason(name);
  if (!refused.empty()) return refused;
  NewProjectTarget target;
  bool usage = false;
  const std::string notCreatable =
      PrepareNewProject((fs::path(directory) / name).string(), target, usage);
  if (!notCreatable.empty()) return notCreatable;
  return ConvertIntoNewProject(std::move(input), target, progress, volumeFile, pollPause);
}

// Only composes the entry and does not look at the disk: "/data" and "scan" give
// /data/scan/scan.vlg.
VolumeLibrary::LibraryEntry LibraryEntryFor(const std::string& directory, const std::string& name,
                                            const std::string& dataType) {
  VolumeLibrary::LibraryEntry entry;
  entry.name = name;
  entry.path = (fs::path(directory) / name / (name + ".vlg")).string();
  entry.type = VolumeLibrary::LibraryEntry::DENSE;
  entry.dataType = dataType;
  return entry;
}

}  // namespace ProjectCreation
