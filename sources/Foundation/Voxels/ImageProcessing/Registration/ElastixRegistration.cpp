/*
 * Registers image series to the first one by running the external elastix program on temporary
 * files. AddImageSeries loads volumes into a list whose order matters: entry 0 is the fixed image,
 * and entry i belongs to target i. WriteRegisteredFiles marks the run as started and queues a pool
 * task, which writes the first image as it is and registers the others one after another, each in
 * its own folder. Progress and outcome pass between threads under one mutex, while the volume list
 * is not locked and must stay unchanged during a run.
 */
#include "Foundation/Voxels/ImageProcessing/Registration/ElastixRegistration.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ImageProcessing/Registration/internal/ElastixParameters.h"
#include "Foundation/Voxels/ImageProcessing/Registration/internal/RegistrationVolumes.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "platform/ProcessConsole/PythonProcess.h"

namespace fs = boost::filesystem;

namespace {

// A folder only this user reaches, removed with everything in it at the end.
class ElastixRunFolder {
 public:
  ElastixRunFolder() {
    fs::path root = SB::FileSystem::GetLocationRoot(SB::Location::Temp);
    if (root.empty() || !root.is_absolute()) root = "/tmp";
    // mkdtemp replaces the six X characters in place with a unique ending and creates the folder
    // with access for its owner only, so after the call the pattern is the real path.
    std::string pattern = (root / "velmora-registration-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("Could not make a folder for the registration in " + root.string());
    m_path = pattern;
  }
  ~ElastixRunFolder() {
    // The error-code form keeps a failed removal from throwing out of a destructor, which would
    // end the program if another exception were already on its way.
    boost::system::error_code ec;
    fs::remove_all(m_path, ec);
  }
  ElastixRunFolder(const ElastixRunFolder&) = delete;
  ElastixRunFolder& operator=(const ElastixRunFolder&) = delete;
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

// The last non-empty line of elastix's log that reports an error, for the
// caller's message.
std::string ElastixLastError(const fs::path& log) {
  // A log that does not exist yields no lines, and so an empty answer instead of an error.
  std::ifstream in(log.string());
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (line.find("ERROR") != std::string::npos || line.find("Error") != std::string::npos ||
        line.find("rror:") != std::string::npos)
      last = line;
  }
  return last;
}

}  // namespace

ElastixRegistration::ElastixRegistration() = default;

ElastixRegistration::~ElastixRegistration() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The queued task holds a bare pointer to this object, so destruction has to wait for it. With
  // no run under way the condition is true at once.
  m_finished.wait(lock, [this] { return !m_running; });
}

bool ElastixRegistration::AddImageSeries(const std::vector<std::string>& files) {
  {
    // The lock covers only the test of the flag and is dropped before the files are read, so
    // polling threads are not held up by the loading.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) {
      VLERROR("Cannot add an image series while a registration runs.");
      return false;
    }
  }
  if (m_images.size() >= kMaxImages) {
    VLERROR("Cannot register more than four images.");
    return false;
  }
  std::shared_ptr<const RegistrationVolumes::Volume> volume;
  try {
    volume = RegistrationVolumes::ReadSeries(files);
  } catch (const std::exception& error) {
    VLERROR("%s", error.what());
    return false;
  }
  if (!m_images.empty()) {
    // The first series sets the size for the rest; it is itself accepted at whatever size it has.
    const auto first = RegistrationVolumes::GetSize(*m_images.front());
    const auto size = RegistrationVolumes::GetSize(*volume);
    if (first != size) {
      VLERROR(
          "The series starting with %s is %zu x %zu x %zu voxels, the first series %zu x %zu "
          "x %zu; series of one registration must have one size.",
          files.front().c_str(), size[0], size[1], size[2], first[0], first[1], first[2]);
      return false;
    }
  }
  m_images.push_back(std::move(volume));
  return true;
}

bool ElastixRegistration::WriteRegisteredFiles(const std::vector<std::string>& targets) {
  if (targets.size() != m_images.size()) {
    VLERROR(
        "Number of target paths given for registration must match number of images for "
        "registration.");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Test and set happen under one lock, so two calls cannot both start a run. The flag is raised
    // before the task is queued, so the destructor also waits for a task that has not begun yet.
    if (m_running) {
      VLERROR("A registration is running already; wait for its end.");
      return false;
    }
    m_progress = 0.0f;
    m_running = true;
    m_succeeded = false;
    m_error.clear();
  }
  // The targets are captured by value because the caller's vector may be gone when the task runs.
  TaskManager::GetInstance()->AddTask(
      new TaskManager::Task([this, targets](std::function<void()>&) { RegisterAndWrite(targets); },
                            "image registration"));
  return true;
}

float ElastixRegistration::GetProgress() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_progress;
}

bool ElastixRegistration::GetSucceeded() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_succeeded;
}

std::string ElastixRegistration::GetError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The text is copied while the lock is held, so a later run that clears it does not affect the
  // caller.
  return m_error;
}

void ElastixRegistration::AddProgress(float step) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_progress += step;
}

void ElastixRegistration::RegisterOne(size_t index, const std::string& target) {
  // Being a local, the folder disappears on return and on a throw alike. Whatever is needed from
  // it, such as the error line of the log, must be read before this method ends.
  ElastixRunFolder folder;
  const fs::path fixed = folder.Path() / "fixed.mha";
  const fs::path moving = folder.Path() / "moving.mha";
  RegistrationVolumes::WriteFloat(*m_images.front(), fixed.string());
  RegistrationVolumes::WriteFloat(*m_images[index], moving.string());
  std::vector<std::string> arguments = {"-f",   fixed.string(),        "-m", moving.string(),
                                        "-out", folder.Path().string()};
  const std::vector<std::string>& parameters = ElastixParameters::DefaultParameterFiles();
  // Elastix applies its -p files in the order given, each stage starting from the transform of the
  // one before, so the list order must be kept in the arguments.
  for (size_t p = 0; p < parameters.size(); ++p) {
    const fs::path file = folder.Path() / ("parameters." + std::to_string(p) + ".txt");
    std::ofstream out(file.string());
    out << parameters[p];
    // Flushing here brings out a failed write, such as one on a full disk, before elastix is given
    // a truncated file.
    if (!out.flush()) throw std::runtime_error("Could not write " + file.string());
    arguments.push_back("-p");
    arguments.push_back(file.string());
  }
  const std::string program = ConfigManager::GetStringVariable("elastixExecutable");
  const ProgramRun run =
      RunProgram(program, arguments, 0.0, (folder.Path() / "console.txt").string());
  if (!run.ok) {
    const std::string detail = ElastixLastError(folder.Path() / "elastix.log");
    throw std::runtime_error("The registration of image " + std::to_string(index + 1) +
                             " failed: " + run.error + (detail.empty() ? "" : " (" + detail + ")"));
  }
  // Elastix numbers its result images by parameter file from 0, so the last stage holds the final
  // image: with three files that is result.2.nii.
  const fs::path result =
      folder.Path() / ("result." + std::to_string(parameters.size() - 1) + ".nii");
  const auto registered = RegistrationVolumes::ReadFloat(result.string());
  RegistrationVolumes::WriteUInt16(*registered, target);
}

void ElastixRegistration::RegisterAndWrite(std::vector<std::string> targets) {
  const size_t n = m_images.size();
  std::vector<std::string> written;
  // With one image there is nothing to register: no file is written, and
  // the caller is told so rather than handed a success.
  std::string error =
      n < 2 ? "registration needs at least two image series; nothing was written" : "";
  try {
    for (size_t i = 1; i < n; ++i) {
      // The first image is written inside the loop, so a run with fewer than two series touches no
      // target.
      if (i == 1) {
        RegistrationVolumes::WriteUInt16(*m_images.front(), targets[0]);
        written.push_back(targets[0]);
        AddProgress(0.1f);
      }
      RegisterOne(i, targets[i]);
      written.push_back(targets[i]);
      // The registered images share the remaining 0.9 equally: with four series, each of the three
      // adds 0.3.
      AddProgress(0.9f / static_cast<float>(n - 1));
    }
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  if (!error.empty()) {
    // Part of the set would pass for a registered set: none of it stays.
    for (const std::string& path : written) std::remove(path.c_str());
    Print(LOG_ERROR, "Registration failed: %s; no registered file was kept", error.c_str());
  }
  // Notified under the lock: the destructor may return (and the condition
  // variable go) as soon as it can read that the run is over, so the
  // broadcast must be done by then.
  std::lock_guard<std::mutex> lock(m_mutex);
  // Set outright, because a failed run stops short of 1 and the sum of rounded steps need not land
  // on it.
  m_progress = 1.0f;
  m_succeeded = error.empty();
  m_error = error;
  m_running = false;
  m_finished.notify_all();
}
