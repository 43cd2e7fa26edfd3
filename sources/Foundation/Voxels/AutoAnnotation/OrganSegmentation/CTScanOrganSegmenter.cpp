/*
 * Turns the label image of an external Python script into a mask file beside the project. The path
 * is one line: argument vector, console, script, checks of the result, conversion under a partial
 * name, rename. From the moment the console opens, every early return goes through
 * OrganSegmenterFail, which restores the windows and deletes the run folder; the success path does
 * both itself. A new exit added after that point has to do the same.
 */
#include "Foundation/Voxels/AutoAnnotation/OrganSegmentation/CTScanOrganSegmenter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/ProcessConsole/ProcessConsole.h"
#include "platform/ProcessConsole/PythonProcess.h"

namespace fs = boost::filesystem;

namespace {

// Widens byte by byte without decoding: the two UTF-8 bytes of an "é" become two wide characters.
// Reading through unsigned char keeps bytes above 0x7F from turning negative first.
std::wstring OrganSegmenterWiden(const std::string& text) {
  std::wstring wide;
  for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

// Six decimals, so 1.5 gives "1.500000" and 0.0000001 gives "0.000000". The largest float needs 47
// characters with sign and decimals, which fits the buffer.
std::wstring OrganSegmenterNumber(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return OrganSegmenterWiden(text);
}

// A folder only this user reaches, made new for one run.
std::string OrganSegmenterMakeRunFolder() {
  // An empty or relative temp root would make the folder depend on the working directory, hence
  // the fallback.
  fs::path root = SB::FileSystem::GetLocationRoot(SB::Location::Temp);
  if (root.empty() || !root.is_absolute()) root = "/tmp";
  // mkdtemp replaces the six X in place, so the pattern must be a writable string, and it then
  // holds the real folder name. An empty return means that no folder was made.
  std::string pattern = (root / "velmora-organs-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// Ends the console and tells the user; the run's folder goes.
bool OrganSegmenterFail(const std::string& runFolder, const std::string& why) {
  // An empty reason logs nothing here but still notifies the user. Since this restores the
  // windows, it belongs after OpenProcessConsole; the constant false lets callers return the call
  // directly.
  if (!why.empty()) Print(LOG_ERROR, "Organ segmentation failed: %s", why.c_str());
  RestoreAfterProcessConsole();
  NotificationMessage("Inference failed");
  boost::system::error_code ec;
  if (!runFolder.empty()) fs::remove_all(runFolder, ec);
  return false;
}

}  // namespace

// Yields 43 entries: the script path, 16 matrix pairs, 4 parameter pairs and the Python folder
// pair. glm indexes the column first, so transform[3][0] goes out as "--a30".
std::vector<std::wstring> CTScanOrganSegmenter::BuildArguments(const glm::mat4& transform,
                                                               const glm::vec4& parameters) {
  std::vector<std::wstring> arguments;
  arguments.push_back(GetPythonScriptPath(kRunnerFolder, kScriptFile));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      arguments.push_back(L"--a" + std::to_wstring(i) + std::to_wstring(j));
      arguments.push_back(OrganSegmenterNumber(transform[i][j]));
    }
  }
  const wchar_t* names[4] = {L"--bias", L"--scale", L"--bitsPerPixel", L"--vlgBias"};
  for (int k = 0; k < 4; ++k) {
    arguments.push_back(names[k]);
    arguments.push_back(OrganSegmenterNumber(parameters[k]));
  }
  arguments.push_back(L"--pyLocation");
  arguments.push_back(OrganSegmenterWiden(GetPythonFolder().string()));
  return arguments;
}

bool CTScanOrganSegmenter::CreateTotalSegmentatorMask(const fs::path& projectPath,
                                                      const glm::mat4& transform,
                                                      const glm::vec4& parameters) {
  const std::string runFolder = OrganSegmenterMakeRunFolder();
  // The console is not open yet, so this failure notifies directly and has no windows to restore.
  if (runFolder.empty()) {
    Print(LOG_ERROR, "Organ segmentation failed: no private result folder could be made");
    NotificationMessage("Inference failed");
    return false;
  }
  return CreateTotalSegmentatorMask(projectPath, transform, parameters, runFolder);
}

bool CTScanOrganSegmenter::CreateTotalSegmentatorMask(const fs::path& projectPath,
                                                      const glm::mat4& transform,
                                                      const glm::vec4& parameters,
                                                      const std::string& runFolder) {
  // 1.
  std::vector<std::wstring> arguments = BuildArguments(transform, parameters);
  // Appended here and not in BuildArguments, because the folder differs from run to run.
  arguments.push_back(L"--resultFolder");
  arguments.push_back(OrganSegmenterWiden(runFolder));
  // 2.
  OpenProcessConsole();
  Print(LOG_SCRIPT,
        "Velmora is now working to segment this image volume. The GUI window is hidden, but "
        "Velmora is still running! ");
  PrintFuncConsole("\n");
  Print(LOG_SCRIPT,
        "When the prediction has finished, the GUI window will reopen. Please do not close this "
        "console window.");
  PrintFuncConsole("\n");
  Print(LOG_SCRIPT, "%s", "");
  PrintFuncConsole("\n");
  // 3-4.
  if (!RunPythonProcess(kRunnerFolder, kScriptFile, arguments))
    return OrganSegmenterFail(runFolder, "");

  // 5. Only a regular file that the script made in the run's own folder.
  const fs::path result = fs::path(runFolder) / kResultFile;
  struct stat info {};
  // lstat does not follow links, so a symbolic link under the result name fails the S_ISREG test
  // even when its target is a regular file.
  if (lstat(result.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return OrganSegmenterFail(runFolder, "the script wrote no label image " + result.string());
  DataProvider labels = OpenTIFF(result.string());
  if (!labels.Valid())
    return OrganSegmenterFail(runFolder, "the label image " + result.string() + " cannot be read");
  // The labels must cover the project voxel for voxel.
  ProjectIO::Project project = ProjectIO::OpenProject(projectPath);
  if (project.GetStatus() != ProjectIO::PS_VALID)
    return OrganSegmenterFail(runFolder, "the project " + projectPath.string() + " cannot be read");
  // The unpadded size is the one to compare: padding added to the project's volume is not part of
  // what the label image covers.
  const glm::ivec3 expected = project.GetUnpaddedImageDimensions();
  const glm::ivec3 size = labels.GetSize();
  project.Close();
  if (size != expected) {
    char why[256];
    std::snprintf(why, sizeof why, "the label image is %d x %d x %d, the project %d x %d x %d",
                  size.x, size.y, size.z, expected.x, expected.y, expected.z);
    return OrganSegmenterFail(runFolder, why);
  }
  // Round brackets matter: three channels give {0, 0, 0}, while braces would make a two-element
  // list of the count and 0.
  labels.SetIncludedChannels(std::vector<int>(static_cast<int>(labels.GetChannelsCount()), 0));

  // The mask is written under a temporary name and takes its own only once
  // complete, so a failed conversion leaves no file that passes for a mask.
  const fs::path folder = projectPath.parent_path();
  const std::string maskName = projectPath.stem().string() + ".vlk";
  // For the stem "scan" and process 4242 this is ".scan.vlk.partial-4242". It lies in the target
  // folder, so the later rename stays within one file system, and the process id keeps two running
  // processes off each other's partial file.
  const std::string partialName =
      "." + maskName + ".partial-" + std::to_string(static_cast<long>(getpid()));
  ProjectIO::Project mask = ProjectIO::CreateProject(folder, partialName, true);
  ConversionDriver driver(true);
  driver.SetInput(labels);
  driver.SetOutput(mask);
  Print(LOG_SCRIPT, "Starting to merge the mask in");
  PrintFuncConsole("\n");
  driver.Start();
  const ConversionDriver::Result converted = driver.GetResult();
  // Closed and let go before the file is renamed or removed below.
  mask.Close();
  mask = ProjectIO::Project();
  boost::system::error_code ec;
  if (!converted.Complete()) {
    fs::remove(folder / partialName, ec);
    return OrganSegmenterFail(
        runFolder, "the label image could not be converted into a mask" +
                       (converted.error.empty() ? std::string() : ": " + converted.error));
  }
  // Replaces a mask left by an earlier run in one step; until here that older mask is untouched,
  // so a failed run keeps it.
  fs::rename(folder / partialName, folder / maskName, ec);
  if (ec) {
    fs::remove(folder / partialName, ec);
    return OrganSegmenterFail(
        runFolder, "the mask file " + (folder / maskName).string() + " could not be written");
  }
  RestoreAfterProcessConsole();
  // The error code is ignored: a folder that cannot be deleted does not undo a mask already in
  // place.
  fs::remove_all(runFolder, ec);
  return true;
}
