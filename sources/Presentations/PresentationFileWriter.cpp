/*
 * Builds presentations from narrations and learning modules, stores them on disk and edits their
 * item lists. The write functions end in one helper that serialises to memory and replaces the
 * target through a temporary file. The editing functions translate positions in the presentation
 * order into positions in the narration or module list, build new lists on the side, assign them
 * to the argument at the end and return a copy of it. The project list is then rebuilt from the
 * names the items still use.
 */
#include "Presentations/PresentationFileWriter.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "Audio/MP3Utils.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Narration/NarrationFileWriter.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBSafeFileName.h"

namespace {

// gmtime_r fills the local utc instead of a buffer shared between threads. With a four-digit year
// the text has 20 characters (10 for the date, T, 8 for the time, Z), which fits the 32 bytes with
// its terminator.
std::string PresentationWriterUtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
  return text;
}

// The presentation in memory first, then a temporary file beside its place
// renamed over it once every byte is out.
void PresentationWriterStore(const PresentationFile& presentation, const std::string& path,
                             SB::Location::Type location) {
  // A field that cannot be serialised throws here, before anything on disk is touched.
  SB::FileHandle memory(new SB::MemoryFileAppenable(), path);
  PresentationFile::Write(memory, presentation);
  const boost::filesystem::path disk = SB::FileSystem::GetAbsolutePath(path, location);
  boost::system::error_code error;
  if (disk.has_parent_path()) boost::filesystem::create_directories(disk.parent_path(), error);
  const std::string temporary = path + ".part";
  SB::FileHandle out = SB::FileSystem::OpenFile(temporary, SB::IFile::FILE_WRITE, location);
  const size_t size = memory.GetSize();
  bool ok = out.Valid() && (size == 0 || out.Write(memory.GetPointerConst(), size));
  if (ok) out.Flush();
  // Closed before the size is looked at, since bytes still held in a buffer would not be counted.
  out.Close();
  const boost::filesystem::path onDisk = SB::FileSystem::GetAbsolutePath(temporary, location);
  // The chain stops at the first failure, so the rename runs only when the size on disk equals the
  // size in memory. file_size clears error when it succeeds, so an earlier failure of
  // create_directories does not count here.
  ok = ok && boost::filesystem::file_size(onDisk, error) == size && !error &&
       SB::FileSystem::Rename(temporary, path, location);
  if (!ok) {
    SB::FileSystem::Delete(temporary, location);
    throw std::runtime_error("The presentation file '" + path + "' could not be written");
  }
}

// Order position -> (kind, index within its kind's list).
std::vector<std::pair<PresentationFile::PresentationItemType, size_t>> PresentationWriterItems(
    const std::vector<PresentationFile::PresentationItemType>& order) {
  // Each kind has its own counter: the order narration, module, narration gives (narration, 0),
  // (module, 0), (narration, 1). The indices are not checked against the lists, so callers test
  // them before use.
  std::vector<std::pair<PresentationFile::PresentationItemType, size_t>> items;
  size_t narrations = 0, modules = 0;
  for (PresentationFile::PresentationItemType kind : order)
    items.emplace_back(kind, kind == PresentationFile::NarrationItem ? narrations++ : modules++);
  return items;
}

// The sorted names of the projects and supplementary files the items name.
void PresentationWriterNames(const std::vector<PresentationFile::Narration>& narrations,
                             const std::vector<LearningModule>& modules,
                             std::set<std::string>& projects, std::set<std::string>& files) {
  // Names are added to what the sets already hold, and a name used by several items appears once.
  // Modules contribute project names only.
  for (const PresentationFile::Narration& item : narrations) {
    for (const std::string& name :
         NarrationFileWriter::GetNarrationProjects(item.narrationRecording))
      projects.insert(name);
    for (const std::string& name : NarrationFileWriter::GetNarrationFiles(item.narrationRecording))
      files.insert(name);
  }
  for (const LearningModule& module : modules)
    for (const std::string& name : module.GetProjectNames()) projects.insert(name);
}

}  // namespace

std::string PresentationFileWriter::FileNameForTitle(const std::string& title) {
  // A title that SafeFileNameComponent would change is refused instead of altered, so two
  // different titles do not end up under one name.
  if (title.empty() || title == "." || SB::SafeFileNameComponent(title) != title)
    throw std::runtime_error("The presentation title '" + title +
                             "' cannot name a file: it must be one plain file name");
  return title + ".vlp";
}

std::string PresentationFileWriter::WriteFile(
    const std::string& title, const std::string& author, const std::string& description,
    uint32_t minBuildNumber, std::vector<PresentationFile::NarrationProject> projects,
    std::vector<PresentationFile::SupplementaryFile> files,
    std::vector<PresentationFile::PresentationItemType> order,
    std::vector<PresentationFile::Narration> narrations,
    std::vector<LearningModule> learningModules) {
  // Tags and preview keep their empty defaults in this overload; a caller who needs them fills a
  // PresentationFile and uses the other one.
  PresentationFile presentation;
  presentation.header.formatVersion = k_formatVersion;
  presentation.header.minBuildNumber = minBuildNumber;
  presentation.header.title = title;
  presentation.header.author = author;
  presentation.header.description = description;
  presentation.header.creationDateString = PresentationWriterUtcNow();
  presentation.projects = std::move(projects);
  presentation.files = std::move(files);
  presentation.presentationOrder = std::move(order);
  presentation.narrations = std::move(narrations);
  presentation.learningModules = std::move(learningModules);
  return WriteFile(presentation);
}

std::string PresentationFileWriter::WriteFile(const PresentationFile& presentation) {
  // The title decides the path, so a presentation stored earlier under the same title is replaced.
  // The header is stored as passed, creation date included.
  const std::string path = "presentation/" + FileNameForTitle(presentation.header.title);
  PresentationWriterStore(presentation, path, SB::Location::ProgramData);
  return path;
}

void PresentationFileWriter::WriteFileWorkingDir(const PresentationFile& presentation,
                                                 const std::string& path) {
  PresentationWriterStore(presentation, path, SB::Location::WorkingDir);
}

PresentationFile PresentationFileWriter::ReadFileWorkingDir(const std::string& path) {
  SB::FileHandle in =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!in.Valid())
    throw std::runtime_error("The presentation file '" + path + "' cannot be opened");
  PresentationFile presentation;
  PresentationFile::Read(in, presentation);
  return presentation;
}

PresentationFile::Narration PresentationFileWriter::GetAsPresentationNarration(
    const std::string& name, const NarrationFile& file) {
  PresentationFile::Narration item;
  item.narrationName = name;
  item.narrationDurationSeconds = file.narration.narrationDurationSeconds;
  item.narrationRecording = file.narration.recording;
  item.narrationThumbnail = file.preview;
  // Without audio the conversion is skipped and the item keeps the empty memory file from its
  // constructor.
  if (file.audioTrack.Valid() && file.audioTrack.GetSize() > 0)
    item.narrationAudioTrack = MP3Utils::ConvertMemoryFileToMP3(file.audioTrack);
  item.narrationIndex = file.narrationIndex;
  item.seekThumbnails = file.seekThumbnails;
  // This is the version of the narration file, separate from the one in the presentation header.
  item.narrationFormatVersion = file.header.formatVersion;
  return item;
}

PresentationFile PresentationFileWriter::DeleteScenes(PresentationFile& presentation,
                                                      std::vector<int> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  // Positions are resolved against the order before the deletion, so they do not shift while items
  // go. With the order narration, module, narration, the narrations A and B and the module X,
  // deleting position 0 drops A and leaves the order module, narration with X and B.
  const auto items = PresentationWriterItems(presentation.presentationOrder);
  std::vector<bool> removed(items.size(), false);
  // Positions outside the order are ignored. The sign is tested before the cast, which would turn
  // -1 into a huge value.
  for (int index : indices)
    if (index >= 0 && static_cast<size_t>(index) < items.size()) removed[size_t(index)] = true;
  std::vector<PresentationFile::PresentationItemType> order;
  std::vector<PresentationFile::Narration> narrations;
  std::vector<LearningModule> modules;
  for (size_t i = 0; i < items.size(); ++i) {
    if (removed[i]) continue;
    const auto [kind, n] = items[i];
    if (kind == PresentationFile::NarrationItem) {
      if (n >= presentation.narrations.size()) continue;  // named but not held
      narrations.push_back(presentation.narrations[n]);
    } else {
      if (n >= presentation.learningModules.size()) continue;
      modules.push_back(presentation.learningModules[n]);
    }
    // Appended only after the entry itself was copied, so the new order names exactly as many
    // items of each kind as the new lists hold, as ReadBody demands.
    order.push_back(kind);
  }
  std::set<std::string> projectNames, fileNames;
  PresentationWriterNames(narrations, modules, projectNames, fileNames);
  std::vector<PresentationFile::NarrationProject> projects;
  for (const std::string& name : projectNames) {
    const auto it = std::find_if(presentation.projects.begin(), presentation.projects.end(),
                                 [&](const auto& project) { return project.name == name; });
    // A name without an entry in the old list is skipped. Entries that no remaining item names
    // drop out, and the result is in name order because the set is sorted.
    if (it != presentation.projects.end()) projects.push_back(*it);
  }
  std::vector<PresentationFile::SupplementaryFile> files;
  for (const std::string& name : fileNames) {
    const auto it = std::find_if(presentation.files.begin(), presentation.files.end(),
                                 [&](const auto& file) { return file.name == name; });
    if (it != presentation.files.end()) files.push_back(*it);
  }
  // The new lists were built from copies, so a throw while gathering names leaves the argument's
  // lists as they were; they change only from here on.
  presentation.presentationOrder = std::move(order);
  presentation.narrations = std::move(narrations);
  presentation.learningModules = std::move(modules);
  presentation.projects = std::move(projects);
  presentation.files = std::move(files);
  return presentation;
}

PresentationFile PresentationFileWriter::SwapProjectReferences(PresentationFile& presentation,
                                                               const std::vector<int>& indices,
                                                               const std::string& projectName,
                                                               const std::string& projectHash) {
  const auto items = PresentationWriterItems(presentation.presentationOrder);
  // The rewriting works on a copy of the list, so presentation.narrations is not replaced when a
  // later narration throws.
  std::vector<PresentationFile::Narration> narrations = presentation.narrations;
  // (module, exercise) pairs to re-target once every narration has been
  // rewritten: the exercises are shared objects, changed only on success.
  std::vector<IExercisePtr> exercises;
  for (int index : indices) {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) continue;
    const auto [kind, n] = items[size_t(index)];
    if (kind == PresentationFile::NarrationItem) {
      if (n >= narrations.size()) continue;
      NarrationFile file = NarrationFileWriter::GetAsNarrationFile(narrations[n]);
      if (!NarrationFileWriter::SwapProjectReference(file, projectName))
        throw std::runtime_error("The narration '" + narrations[n].narrationName +
                                 "' could not be pointed at the project '" + projectName + "'");
      // The audio stays as it is (already in the item's form).
      PresentationFile::Narration item = narrations[n];
      // Only the recording and the index come from the rewritten file; name, duration and
      // thumbnails stay those of the old item.
      item.narrationRecording = file.narration.recording;
      item.narrationIndex = file.narrationIndex;
      narrations[n] = item;
    } else if (n < presentation.learningModules.size()) {
      // Exercises that need no project are left out. The others are only gathered here, as a later
      // narration may still fail.
      for (const LearningModule::ExerciseInfo& info :
           presentation.learningModules[n].GetExercises())
        if (info.exercise && info.exercise->RequiresProject()) exercises.push_back(info.exercise);
    }
  }
  for (const IExercisePtr& exercise : exercises) exercise->SetProjectName(projectName);
  // Gathered after the re-targeting, so a project that no item names any more falls out, while one
  // used by an item outside indices stays. If the first narration named only A and now names only
  // C, and the second names B, the list becomes B, C.
  std::set<std::string> projectNames, fileNames;
  PresentationWriterNames(narrations, presentation.learningModules, projectNames, fileNames);
  std::vector<PresentationFile::NarrationProject> projects;
  for (const std::string& name : projectNames)
    for (const auto& project : presentation.projects)
      if (project.name == name) projects.push_back(project);
  PresentationFile::NarrationProject added;
  added.name = projectName;
  added.hash = projectHash;
  projects.push_back(added);
  presentation.narrations = std::move(narrations);
  presentation.projects = std::move(projects);
  return presentation;
}

Raster PresentationFile::Narration::GetRaster() const {
  const SB::FileHandle& thumbnail = narrationThumbnail;
  if (!thumbnail.Valid() || thumbnail.GetSize() == 0) return Raster();
  Raster raster;
  // Earlier use can have left the handle at any position, so it is rewound before reading.
  thumbnail.Seek(0);
  try {
    SB::StreamReader reader(thumbnail);
    SB::Serialize(reader, raster);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The thumbnail of the narration '%s' cannot be read: %s",
          narrationName.c_str(), error.what());
    // The failed read may have filled part of the raster, so that part is thrown away.
    raster = Raster();
  }
  // Reached on success and failure alike, because the handler does not leave the function; the
  // next user of the thumbnail starts at its first byte.
  thumbnail.Seek(0);
  return raster;
}
