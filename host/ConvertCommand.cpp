// velmora convert [--tcf-image RI|FL] [--offset X,Y,Z --size X,Y,Z] <input>... <project>: converts images into a new project
// folder, showing the progress.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <glm/vector_relational.hpp>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "ProjectFileIO/Project.h"

namespace fs = std::filesystem;

namespace VelmoraHost {

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;

// A bar redrawn in place on a terminal; elsewhere one line per whole percent.
class Progress {
 public:
  explicit Progress(bool terminal) : m_terminal(terminal) {}

  void Show(float percentage) {
    if (m_terminal) {
      const int filled = static_cast<int>(percentage / 100.0f * kBarWidth);
      std::string bar(static_cast<size_t>(kBarWidth), '.');
      bar.replace(0, static_cast<size_t>(filled), static_cast<size_t>(filled), '#');
      std::printf("\rConverting [%s] %5.1f%%", bar.c_str(), percentage);
    } else {
      const int whole = static_cast<int>(std::floor(percentage));
      if (whole == m_lastWhole) return;
      m_lastWhole = whole;
      std::printf("%d%%\n", whole);
    }
    std::fflush(stdout);
  }

  void Finish() {
    if (m_terminal) std::printf("\n");
    std::fflush(stdout);
  }

 private:
  bool m_terminal;
  int m_lastWhole = -1;
};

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

}  // namespace

int RunConvert(const std::vector<std::string>& given) {
  // --tcf-image RI|FL answers the question of a TCF file holding both images.
  std::string tcfImage;
  bool isTimeSeries = false;
  // --offset and --size: the window of a bossdb: input.
  ArchiveWindow window;
  bool hasOffset = false, hasSize = false;
  std::vector<std::string> arguments;
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& argument = given[i];
    if (argument == "--tcf-image") {
      if (i + 1 >= given.size() || (given[i + 1] != "RI" && given[i + 1] != "FL")) {
        return Complain(2, "--tcf-image takes RI or FL");
      }
      tcfImage = given[++i];
      continue;
    }
    if (argument == "--time-series") {
      isTimeSeries = true;
      continue;
    }
    if (argument == "--offset" || argument == "--size") {
      glm::ivec3 value;
      char tail = 0;
      if (i + 1 >= given.size() ||
          std::sscanf(given[i + 1].c_str(), "%d,%d,%d%c", &value.x, &value.y, &value.z, &tail) != 3) {
        return Complain(2, argument + " takes three whole numbers: X,Y,Z");
      }
      ++i;
      (argument == "--offset" ? window.offset : window.size) = value;
      (argument == "--offset" ? hasOffset : hasSize) = true;
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-') {
      return Complain(2, "convert takes no option " + argument);
    }
    arguments.push_back(argument);
  }
  if (arguments.size() < 2) {
    return Complain(2,
                    "convert needs an input and a project: velmora convert <input>... <project>");
  }
  const std::vector<std::string> inputs(arguments.begin(), arguments.end() - 1);
  if (hasOffset != hasSize) return Complain(2, "--offset and --size go together");
  window.given = hasOffset && hasSize;
  if (window.given && (glm::any(glm::lessThan(window.offset, glm::ivec3(0))) ||
                       glm::any(glm::lessThan(window.size, glm::ivec3(1))))) {
    return Complain(2, "--offset takes numbers of 0 or more and --size numbers of 1 or more");
  }

  // The project is a folder to create: <folder>/<name>.vlg beside its metadata.
  fs::path project = fs::path(arguments.back()).lexically_normal();
  if (!project.empty() && project.filename().empty()) project = project.parent_path();
  const std::string name = project.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return Complain(2, "\"" + arguments.back() + "\" does not name a project folder to create");
  }
  std::error_code code;
  if (fs::exists(fs::symlink_status(project, code))) {
    const std::string lock =
        ProjectIO::GetLockingProgramLock(boost::filesystem::path(project.string()));
    if (!lock.empty()) {
      return Complain(1, project.string() + " is being written by another program (it holds " +
                             lock + ")");
    }
    return Complain(1, project.string() + " already exists; remove it or choose another name");
  }
  const fs::path folder = project.has_parent_path() ? project.parent_path() : fs::path(".");
  const std::string notCreatable = WhyNotCreatable(project);
  if (!notCreatable.empty()) {
    return Complain(1, "cannot create the project " + project.string() + ": " + notCreatable);
  }

  std::string error;
  DataProvider input = OpenInput(inputs, error, isTimeSeries, tcfImage, window);
  if (!input.Valid()) return Complain(1, error);

  ProjectIO::Project output =
      ProjectIO::CreateProject(boost::filesystem::path(folder.string()), name, false,
                               /*overwrite=*/false);
  if (!output.GetImplementation()) {
    // Created exclusively: a folder that appeared meanwhile is another program's.
    return Complain(1, "cannot create the project " + project.string());
  }

  std::string failure;
  {
    // The driver shares the project: it goes first, so that closing the
    // output below is the project's last close and can tell its outcome.
    ConversionDriver driver(false);
    driver.SetInput(input);
    driver.SetOutput(output);
    driver.StartAsynchronous();
    Progress progress(isatty(STDOUT_FILENO) != 0);
    for (;;) {
      const float percentage = driver.GetPercentage();
      progress.Show(percentage);
      if (percentage >= 100.0f) break;
      std::this_thread::sleep_for(kPollPause);
    }
    progress.Finish();
    failure = WhatWentWrong(driver.GetResult());
  }
  if (failure.empty() && output.GetStatus() != ProjectIO::PS_VALID) {
    failure = "the project file was not finished";
  }
  const std::string volumeFile = output.GetPathToVlgFile().string();
  const bool saved = output.Close();
  if (!failure.empty()) {
    // The folder was made by this run (it did not exist before): nothing of
    // it may pass later for a complete project.
    std::error_code removeCode;
    fs::remove_all(project, removeCode);
    if (removeCode) {
      failure += "; the incomplete project " + project.string() +
                 " could not be removed: " + removeCode.message();
    }
    return Complain(1, "converting into " + project.string() + " failed: " + failure);
  }
  if (!saved) {
    return Complain(1, "the metadata of " + project.string() +
                           " could not be saved (see the messages above)");
  }
  std::printf("Converted into %s\n", volumeFile.c_str());
  return 0;
}

}  // namespace VelmoraHost
