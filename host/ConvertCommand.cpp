// velmora convert <input>... <project>: converts images into a new project
// folder, showing the progress.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int RunConvert(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.size() > 1 && argument[0] == '-') {
      return Complain(2, "convert takes no option " + argument);
    }
  }
  if (arguments.size() < 2) {
    return Complain(2,
                    "convert needs an input and a project: velmora convert <input>... <project>");
  }
  const std::vector<std::string> inputs(arguments.begin(), arguments.end() - 1);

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

  std::string error;
  DataProvider input = OpenInput(inputs, error);
  if (!input.Valid()) return Complain(1, error);

  ProjectIO::Project output =
      ProjectIO::CreateProject(boost::filesystem::path(folder.string()), name, false,
                               /*overwrite=*/false);
  if (!output.GetImplementation()) {
    return Complain(1, "cannot create the project " + project.string());
  }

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
  }

  const bool converted = output.GetStatus() == ProjectIO::PS_VALID;
  const std::string volumeFile = output.GetPathToVlgFile().string();
  const bool saved = output.Close();
  if (!converted) {
    return Complain(1, "converting into " + project.string() + " failed (see the messages above)");
  }
  if (!saved) {
    return Complain(1, "the metadata of " + project.string() +
                           " could not be saved (see the messages above)");
  }
  std::printf("Converted into %s\n", volumeFile.c_str());
  return 0;
}

}  // namespace VelmoraHost
