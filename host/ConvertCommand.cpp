// velmora convert [--tcf-image RI|FL] [--offset X,Y,Z --size X,Y,Z] <input>... <project>: converts images into a new project
// folder, showing the progress.

#include <unistd.h>

#include <algorithm>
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

#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/Conversion/NewProjectConversion.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "Foundation/Voxels/Octree/MaskFile.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/Project.h"

namespace fs = std::filesystem;

namespace VelmoraHost {

namespace {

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

// An empty mask file and its index backup, byte for byte what the engine
// makes when it opens a project that has none.
bool WriteEmptyMaskFile(const ProjectIO::Project& project, std::string& failure) {
  const boost::filesystem::path path = project.GetPathToVlkFile();
  boost::system::error_code error;
  if (path.empty() || boost::filesystem::exists(path, error)) return true;
  MaskFile::Geometry geometry;
  geometry.maskBlockSize = OctreeDriver::MaskBlockSizeFor(project.GetBlockSize());
  geometry.frames = std::max(project.GetFrameCount(), 1);
  geometry.height = project.GetPyramidHeight();
  geometry.treeK = project.GetTreeK();
  Index table;
  if (!table.CreateTable(geometry.treeK, geometry.frames, geometry.height)) {
    failure = "its mask index cannot be made";
    return false;
  }
  table.SetDataEnd(MaskFile::kHeaderBytes);
  uint8_t head[MaskFile::kHeaderBytes];
  MaskFile::EncodeHeaders(MaskFile::MakeHeaders(geometry), head);
  const std::vector<uint8_t> encoded = MaskFile::EncodeTable(table);
  bool written = false;
  if (std::FILE* f = std::fopen(path.string().c_str(), "wb")) {
    written = std::fwrite(head, 1, sizeof head, f) == sizeof head &&
              std::fwrite(encoded.data(), 1, encoded.size(), f) == encoded.size();
    written = std::fclose(f) == 0 && written;
  }
  MaskFile::Headers headers;
  Index stored;
  uint64_t tableOffset = 0;
  std::string message;
  if (written &&
      MaskFile::ReadFile(path, geometry, headers, stored, tableOffset, message) ==
          MaskFile::Status::Healthy &&
      MaskFile::WriteBackup(MaskFile::BackupPath(path), tableOffset,
                            tableOffset + stored.GetStoredSize(), stored)) {
    return true;
  }
  boost::filesystem::remove(path, error);
  failure = "its mask file " + path.string() + " cannot be written";
  return false;
}

// The engine's first opening of a project stores what it lacks: the mask
// colour map, the estimates and block hash of the root brick, an empty mask
// file and a backup of the metadata. A new project gets them here, so that
// commands that only draw it write nothing.
std::string CompleteNewProject(const std::string& volumeFile) {
  std::string failure;
  {
    ProjectIO::Project project = ProjectIO::OpenProject(volumeFile);
    if (project.GetStatus() != ProjectIO::PS_VALID) return "it cannot be opened again";
    const std::string experiment = project.GetDBAccessor().GetCurrentExperiment();
    if (!project.UpdateMaskColorMap(experiment, {}, {}, 1))
      failure = "its mask colours cannot be stored";
    if (failure.empty() && !ProjectIO::StoreRootEstimates(project))
      failure = "the estimates of its root block cannot be stored";
    if (failure.empty()) WriteEmptyMaskFile(project, failure);
    if (!project.Close() && failure.empty()) failure = "its metadata cannot be saved";
  }
  if (!failure.empty()) return failure;
  // Opening the packed metadata keeps its backup copy; nothing else changes.
  ProjectIO::Project project = ProjectIO::OpenProject(volumeFile);
  if (project.GetStatus() != ProjectIO::PS_VALID) return "it cannot be opened again";
  if (!project.Close()) return "its metadata cannot be saved";
  return {};
}

}  // namespace

int RunConvert(const std::vector<std::string>& given) {
  // The readers' warnings name what the project will lose of the input.
  ShowWarnings(true);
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
  NewProjectTarget target;
  bool usage = false;
  const std::string notCreatable = PrepareNewProject(arguments.back(), target, usage);
  if (!notCreatable.empty()) return Complain(usage ? 2 : 1, notCreatable);

  std::string error;
  DataProvider input = OpenInput(inputs, error, isTimeSeries, tcfImage, window);
  if (!input.Valid()) return Complain(1, error);

  Progress progress(isatty(STDOUT_FILENO) != 0);
  std::string volumeFile;
  const std::string failure = ConvertIntoNewProject(
      input, target, [&progress](float percentage) { progress.Show(percentage); }, volumeFile);
  progress.Finish();
  if (!failure.empty()) return Complain(1, failure);
  const std::string incomplete = CompleteNewProject(volumeFile);
  if (!incomplete.empty()) {
    return Complain(1, volumeFile + " was converted and can be opened, but " + incomplete);
  }
  const std::string warning = InputWarning(input);
  if (!warning.empty()) std::fprintf(UserErr(), "velmora: warning: %s\n", warning.c_str());
  std::printf("Converted into %s\n", volumeFile.c_str());
  return 0;
}

}  // namespace VelmoraHost
