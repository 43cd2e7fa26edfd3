// Turns an image series into a new project of the volume library for
// another program, answering with its progress: reference file, directory,
// name, bit depth and voxel size, separated by TABs.

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/ConvertTo8Bit.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/ReaderFactories.h"
#include "IPC/ProjectCreation.h"
#include "IPC/internal/IPCCommands.h"
#include "ProjectFileIO/DirectoryDescription.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"

using namespace IPCDetail;

namespace {

// Execute asks for at least this many fields and ignores further ones; kFieldNames names them in
// the order they arrive.
constexpr size_t kCreationFields = 5;
// How often the conversion's progress is looked at: often enough for every
// whole percent of a large series, without a core spinning on it.
constexpr auto kProgressPoll = std::chrono::milliseconds(50);
// The pause between two looks at the closed flag, and the default limit in seconds for the whole
// wait on the engine thread.
constexpr auto kCloseStep = std::chrono::milliseconds(250);
constexpr int kCloseWaitSecondsDefault = 60;

const char* const kFieldNames[kCreationFields] = {"reference file", "directory", "name",
                                                  "bit depth", "voxel size"};

// True only when the whole text is one finite number. "1.5x" fails because strtof stops at the x,
// "nan" and "inf" parse but are not finite, and so is a number too large for a float. The value
// may have been overwritten even when the result is false.
bool ParseNumber(const std::string& text, float& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

// Whether `file` lies inside `folder` (both as given, made absolute).
bool IsInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  // Normalising works on the text alone: "." and ".." are folded without asking the disk, and
  // symbolic links are not resolved.
  const auto f = std::filesystem::absolute(file).lexically_normal();
  const auto d = std::filesystem::absolute(folder).lexically_normal();
  auto fi = f.begin();
  // Compares whole path components, not characters: /lib/ab/x.vlg is not inside /lib/a, because
  // "ab" differs from "a". A path equal to the folder itself counts as inside.
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;  // the trailing separator of a folder path
    if (fi == f.end() || *fi != *di) return false;
  }
  return true;
}

// A missing project, or one without an open project file behind it, counts as not being in the
// folder; the path is asked for only after both checks.
bool HoldsProjectIn(VoxelProject* project, const std::filesystem::path& folder) {
  if (!project) return false;
  const ProjectIO::Project file = project->GetProjectFile();
  if (!file.GetImplementation()) return false;
  return IsInside(std::filesystem::path(file.GetPathToVlgFile().string()), folder);
}

// What the worker and the engine-thread ending share.
struct Creation {
  // Copied by value into the worker's closure, because Execute has returned by the time the task
  // uses it.
  std::string directory;
  std::string name;
  std::string voxelSize;
  DataProvider input;
  bool eightBit = false;
};

// The voxel size of field 4 onto the new project, with its reply.
void ApplyVoxelSize(IPCCommand& command, const VolumeLibrary::LibraryEntry& entry,
                    const std::string& field) {
  // Parts after the third are ignored.
  const std::vector<std::string> parts = IPCCommand::SplitFields(field, ',');
  if (parts.size() < 3) {
    command.PushMessage(
        "Voxel size was not applied; not enough comma-separated dimensions were found.");
    return;
  }
  // All three numbers are parsed before the project is opened, so one bad part leaves the project
  // file untouched.
  float size[3];
  for (int i = 0; i < 3; ++i)
    if (!ParseNumber(parts[size_t(i)], size[i])) {
      command.PushMessage("Voxel size was not applied; " + parts[size_t(i)] + " is not a number.");
      return;
    }
  ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(entry.path));
  const bool set =
      project.GetImplementation() && project.SetVoxelSize(glm::vec3(size[0], size[1], size[2]));
  // Close runs even when the size was not set, and its result counts too: success is reported only
  // when both steps worked.
  const bool saved = project.Close();
  if (!set || !saved) {
    command.PushMessage("Voxel size was not applied; the project could not be written.");
    return;
  }
  // Echoes the text as it was sent, not the parsed floats, so "0.50" comes back as "0.50".
  command.PushMessage("Voxel size set to (" + parts[0] + ", " + parts[1] + ", " + parts[2] + ").");
}

}  // namespace

// Runs in three stages. The checks, the opening of the images and the clearing of an old folder
// happen here; the conversion runs in a task; the library entry and voxel size follow in the
// task's onDone. Whichever stage ends the request must call Finish, so each early return does so
// first.
void CreateProjectCommand::Execute(const void* data, size_t size) {
  std::vector<std::string> fields = SplitFields(PayloadText(data, size), '\t');
  if (fields.size() < kCreationFields) {
    PushMessage(
        "Project creation needs 5 fields separated by tabs (reference file, directory, "
        "name, bit depth, voxel size); the request has " +
        std::to_string(fields.size()) + ".");
    Finish();
    return;
  }
  // A std::string keeps a NUL, but calls that take a C string stop there, so the path that was
  // checked could differ from the path that is used.
  for (size_t i = 0; i < kCreationFields; ++i)
    if (fields[i].find('\0') != std::string::npos) {
      PushMessage(std::string("The ") + kFieldNames[i] + " field holds a NUL byte.");
      Finish();
      return;
    }
  Creation creation;
  const std::string& reference = fields[0];
  creation.directory = fields[1];
  creation.name = fields[2];
  // Only the exact text "8" asks for the conversion; "16", "08" or an empty field keep the depth
  // of the source.
  creation.eightBit = fields[3] == "8";
  creation.voxelSize = fields[4];

  if (!SB::FileSystem::IsFile(reference, SB::Location::WorkingDir)) {
    PushMessage("The file at \"" + reference + "\" could not be found.");
    Finish();
    return;
  }
  // An empty reason means the name is accepted. This must come before the name is joined to the
  // directory below, where an existing folder of that name is cleared.
  const std::string refusedName = ProjectCreation::RefusedNameReason(creation.name);
  if (!refusedName.empty()) {
    PushMessage("Could not create project: " + refusedName + ".");
    Finish();
    return;
  }
  DirectoryDescription description;
  description.InspectByReferenceFile(boost::filesystem::path(reference), false);
  const std::vector<std::string>& files = description.GetFileList();
  try {
    // The input is opened before any existing project folder is touched, so a series that cannot
    // be read leaves the old project in place. TIFF takes the whole file list, SLD only the
    // reference file and its volume 0.
    switch (description.GetFileType()) {
      case DirectoryDescription::TIFF: creation.input = OpenTIFFs(files, false); break;
      case DirectoryDescription::SLD:
        creation.input = Open3i(reference);
        creation.input.SetSelectedVolume(0);
        break;
      default:
        PushMessage("The format of the specified files is not yet supported for project creation.");
        Finish();
        return;
    }
  } catch (const std::exception& e) {
    PushMessage("Could not create project \"" + creation.name + "\": cannot read " + reference +
                ": " + e.what() + ".");
    Finish();
    return;
  }
  PushMessage("Found " + std::to_string(files.size()) +
              " file(s) from which to create the project.");

  const std::shared_ptr<IPCCommand> self = shared_from_this();
  if (ProjectCreation::ProjectFolderExists(creation.directory, creation.name)) {
    // A project this engine shows from that folder is closed first: its
    // store would otherwise go on writing into the new project's folder.
    const std::filesystem::path folder = std::filesystem::path(creation.directory) / creation.name;
    // Shared rather than a local variable: if the wait below gives up, Execute returns while the
    // engine thread may still run the lambda and store into the flag.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    RunOnEngineThread(self, [folder, closed](IPCCommand& command) {
      Core* core = command.GetCore();
      if (HoldsProjectIn(BaseProject::ToVoxelProject(core->GetProject()), folder) ||
          HoldsProjectIn(core->GetAttachedProject(), folder))
        ReturnToStart(core);
      closed->store(true);
    });
    // False covers both an abandoned command and an expired limit; only the latter is worth a
    // message. The folder is cleared only after the close is confirmed.
    if (!WaitUntil(
            *this, [closed] { return closed->load(); }, kCloseStep,
            WaitLimit("ipcCreateProjectCloseWaitSeconds", kCloseWaitSecondsDefault))) {
      if (!IsAbandoned())
        PushMessage("Could not create project \"" + creation.name +
                    "\": the engine did not close the open project in time.");
      Finish();
      return;
    }
    const std::string notCleared =
        ProjectCreation::ClearProjectFolder(creation.directory, creation.name);
    if (!notCleared.empty()) {
      PushMessage("Could not create project \"" + creation.name + "\": " + notCleared + ".");
      Finish();
      return;
    }
  }

  // The closure's copy of self keeps the command alive after Execute returns. It is mutable
  // because the 8-bit step replaces creation.input.
  auto* task = new TaskManager::Task(
      [self, creation](std::function<void()>& onDone) mutable {
        // Listed by the depth of its source, also when stored in 8 bits.
        const std::string dataType = ProjectIO::GetDataTypeAsString(creation.input.GetDataType());
        if (creation.eightBit) {
          creation.input = ConvertTo8Bit(creation.input);
          self->PushMessage("Marked for downsampling to 8-bit.");
        }
        // Holds the last percentage sent, so repeated polls of an unchanged value send nothing,
        // nor does an initial 0. The callback borrows it by reference and must not outlive the
        // CreateAndConvert call.
        float reported = 0.0f;
        std::string volumeFile;
        const std::string failure = ProjectCreation::CreateAndConvert(
            creation.input, creation.directory, creation.name, kProgressPoll,
            [&self, &reported](float percentage) {
              if (percentage == reported) return;
              reported = percentage;
              self->PushMessage("Creating project: " +
                                std::to_string(static_cast<int>(percentage)) + "% complete...");
            },
            volumeFile);
        // On failure onDone stays unset, so no engine-thread step follows and the command has to
        // finish here.
        if (!failure.empty()) {
          self->PushMessage("Could not create project \"" + creation.name + "\": " + failure + ".");
          self->Finish();
          return;
        }
        self->PushMessage("Finished creating project.");
        const VolumeLibrary::LibraryEntry entry =
            ProjectCreation::LibraryEntryFor(creation.directory, creation.name, dataType);
        // Copied out on its own so that onDone does not have to hold creation, and with it the
        // image input.
        const std::string voxelSize = creation.voxelSize;
        // The library belongs to the engine thread, which reads it every frame.
        onDone = [self, entry, voxelSize] {
          // The converted project stays on disk, but gets neither a library entry nor the voxel
          // size.
          if (self->IsAbandoned()) {
            self->Finish();
            return;
          }
          Core* core = self->GetCore();
          VolumeLibrary* library = core->GetVolumeLibrary();
          if (!library || !library->PutEntry(entry, "", true)) {
            self->PushMessage("Project \"" + entry.name +
                              "\" was created but could not be added to the library.");
          } else {
            self->PushMessage("Added project \"" + entry.name + "\" to library.");
            // An empty field means no voxel size was requested, which is not reported as an error.
            // The size is applied only once the entry is in the library.
            if (!voxelSize.empty()) ApplyVoxelSize(*self, entry, voxelSize);
          }
          if (CardManager* cards = core->GetCardManager()) cards->RefreshProjectTreeView();
          // Comes last so that the library and voxel size replies are pushed before the command
          // ends.
          self->Finish();
        };
      },
      "create a project from an image series");
  // No Finish after this: from here on the task or its onDone ends the command.
  TaskManager::GetInstance()->AddTask(task);
}
