#include "Foundation/Voxels/Conversion/NewProjectConversion.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "ProjectFileIO/DeadConversion.h"
#include "ProjectFileIO/Project.h"

namespace fs = std::filesystem;

namespace {

// Why a project folder cannot be made at `project`, or "" when it can as far
// as can be told beforehand: the nearest existing folder above it must be a
// writable folder. Storage's own messages for these cases are about
// overwriting an open project, which would mislead here.
std::string WhyNotCreatable(const fs::path& project) {
  fs::path existing = fs::absolute(project).parent_path();
  std::error_code code;
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, code))) {
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  const fs::file_status status = fs::status(existing, code);
  if (code || !fs::is_directory(status)) return existing.string() + " is not a folder";
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    return existing.string() + " is not writable (" + std::strerror(errno) + ")";
  }
  return "";
}

// The failure of a conversion that ended, or "" when every voxel of the
// input reached the finished project.
std::string WhatWentWrong(const ConversionDriver::Result& result) {
  if (!result.finished) return result.error.empty() ? "the conversion failed" : result.error;
  if (!result.filesLeftOut.empty()) {
    return std::to_string(result.filesLeftOut.size()) + " input file(s) were left out, the first " +
           result.filesLeftOut.front();
  }
  if (result.zeroPlanes > 0) {
    return std::to_string(result.zeroPlanes) + " plane(s) could not be read, the first " +
           result.firstZeroPlane;
  }
  return "";
}

// The reader's display defaults go into the project's render settings, so
// that every view of it starts from them: its window (or, when it has none,
// one from the data), its contrast and its optical model. "" or what could
// not be stored.
std::string ApplyDisplayDefaults(const DataProvider& input, const ProjectIO::Project& output) {
  std::string window = input.GetWindowString();
  if (!ProjectIO::IsUsableWindowText(window)) {
    window = ProjectIO::DisplayWindowText(ProjectIO::EstimateDisplayWindows(output));
    if (window.empty()) return "the display window could not be computed (see the messages above)";
  }
  if (!output.ApplyWindowDefaults(window)) return "the display window could not be stored";
  const std::string contrast = input.GetContrastString();
  if (!contrast.empty() && !output.ApplyContrastDefaults(contrast))
    return "the display contrast could not be stored";
  const IReader::OpticalModel model = input.GetDefaultOpticalModel();
  if (model == IReader::ABSORPTION && !output.ApplyAbsorptionModel())
    return "the absorption model could not be stored";
  if (model == IReader::MIP && !output.ApplyMIPModel())
    return "the maximum-projection model could not be stored";
  return "";
}

}  // namespace

std::string PrepareNewProject(const std::string& path, NewProjectTarget& target, bool& usage) {
  usage = false;
  fs::path project = fs::path(path).lexically_normal();
  if (!project.empty() && project.filename().empty()) project = project.parent_path();
  const std::string name = project.filename().string();
  if (name.empty() || name == "." || name == "..") {
    usage = true;
    return "\"" + path + "\" does not name a project folder to create";
  }
  std::error_code code;
  if (fs::exists(fs::symlink_status(project, code))) {
    const std::string lock =
        ProjectIO::GetLockingProgramLock(boost::filesystem::path(project.string()));
    if (!lock.empty()) {
      return project.string() + " is being written by another program (it holds " + lock + ")";
    }
    // What a conversion that died before writing anything left is removed,
    // as a conversion that fails while running removes its own folder.
    if (!ProjectIO::RemoveDeadConversion(boost::filesystem::path(project.string()))) {
      return project.string() + " already exists; remove it or choose another name";
    }
  }
  const std::string notCreatable = WhyNotCreatable(project);
  if (!notCreatable.empty()) {
    return "cannot create the project " + project.string() + ": " + notCreatable;
  }
  target.project = boost::filesystem::path(project.string());
  target.folder = boost::filesystem::path(project.has_parent_path() ? project.parent_path().string()
                                                                    : std::string("."));
  target.name = name;
  return "";
}

std::string ConvertIntoNewProject(DataProvider input, const NewProjectTarget& target,
                                  const std::function<void(float)>& progress,
                                  std::string& volumeFile, std::chrono::milliseconds pollPause) {
  volumeFile.clear();
  if (!input.Valid()) return "there is no input to convert";
  ProjectIO::Project output =
      ProjectIO::CreateProject(target.folder, target.name, false, /*overwrite=*/false);
  if (!output.GetImplementation()) {
    // Created exclusively: a folder that appeared meanwhile is another program's.
    return "cannot create the project " + target.project.string();
  }

  std::string failure;
  {
    // The driver shares the project: it goes first, so that closing the
    // output below is the project's last close and can tell its outcome.
    ConversionDriver driver(false);
    // Any lost plane removes the project below: reading on past it would only
    // keep the user waiting (a remote store that stopped answering makes every
    // later read wait out its own time limits).
    driver.SetStopAtFirstLoss(true);
    driver.SetInput(input);
    driver.SetOutput(output);
    driver.StartAsynchronous();
    for (;;) {
      const float percentage = driver.GetPercentage();
      if (progress) progress(percentage);
      if (percentage >= 100.0f) break;
      if (pollPause.count() > 0) std::this_thread::sleep_for(pollPause);
    }
    failure = WhatWentWrong(driver.GetResult());
  }
  if (failure.empty() && output.GetStatus() != ProjectIO::PS_VALID) {
    failure = "the project file was not finished";
  }
  if (failure.empty()) failure = ApplyDisplayDefaults(input, output);
  const std::string vlg = output.GetPathToVlgFile().string();
  const bool saved = output.Close();
  if (!failure.empty()) {
    // The folder was made by this run (it did not exist before): nothing of
    // it may pass later for a complete project.
    std::error_code removeCode;
    fs::remove_all(fs::path(target.project.string()), removeCode);
    if (removeCode) {
      failure += "; the incomplete project " + target.project.string() +
                 " could not be removed: " + removeCode.message();
    }
    return "converting into " + target.project.string() + " failed: " + failure;
  }
  if (!saved) {
    return "the metadata of " + target.project.string() +
           " could not be saved (see the messages above)";
  }
  volumeFile = vlg;
  return "";
}
