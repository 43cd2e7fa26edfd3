/*
 * Builds and reads a module's binary record and answers questions about its exercises. Write puts
 * down the version, the name, the count and then one entry per exercise; Read takes the same
 * fields in the same order, so a change to one side needs the same change to the other. The file
 * overloads wrap the stream ones, and WriteFile fills a memory file through them before it touches
 * the disk.
 */
#include "Foundation/LearningModules/LearningModule.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBWholeFile.h"
#include "serialisation/SBSerialisation.h"

// The pointers are borrowed from the shared exercises, so they hold only while some module or copy
// still keeps those exercises.
std::vector<IExercise*> LearningModule::GetMultipleChoiceExercises() const {
  std::vector<IExercise*> list;
  for (const ExerciseInfo& info : m_exercises)
    if (info.type == IExercise::MultipleChoiceExercise && info.exercise)
      list.push_back(info.exercise.get());
  return list;
}

std::vector<std::string> LearningModule::GetProjectNames() const {
  // The set drops duplicates and sorts: projects "B", "A", "B" come back as "A", "B".
  std::set<std::string> names;
  for (const ExerciseInfo& info : m_exercises)
    if (info.exercise && info.exercise->RequiresProject() &&
        !info.exercise->GetProjectName().empty())
      names.insert(info.exercise->GetProjectName());
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> LearningModule::GetSupplementalFiles() const {
  std::set<std::string> names;
  for (const ExerciseInfo& info : m_exercises)
    if (info.exercise && info.exercise->ContainsWorldState() &&
        !info.exercise->GetSupplementalFile().empty())
      names.insert(info.exercise->GetSupplementalFile());
  return std::vector<std::string>(names.begin(), names.end());
}

bool LearningModule::IsCompleted() const {
  return std::all_of(m_exercises.begin(), m_exercises.end(), [](const ExerciseInfo& info) {
    // An entry without an exercise counts as not completed, so one such entry keeps the whole
    // module incomplete.
    return info.exercise && info.exercise->GetIsCompleted();
  });
}

boost::filesystem::path LearningModule::VLAPath(const std::string& name) {
  return boost::filesystem::path("narration") /
         SB::FileSystem::GetPathFromBytes((name + ".vla").c_str());
}

boost::filesystem::path LearningModule::WriteFile(const std::string& name) const {
  const boost::filesystem::path file = VLAPath(name);
  WriteFile(file);
  return file;
}

void LearningModule::WriteFile(const boost::filesystem::path& file) const {
  SB::FileHandle memory(new SB::MemoryFileAppenable(), "learningModule");
  Write(memory, *this);
  const boost::filesystem::path disk =
      SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
  // The error code overload keeps a folder failure from throwing here; if the folder is really
  // missing, the write below fails and throws.
  boost::system::error_code error;
  boost::filesystem::create_directories(disk.parent_path(), error);
  // Built from pointer and size because the record is binary and may hold zero bytes.
  const std::string bytes(memory.GetPointerConst(), memory.GetSize());
  if (!SB::WriteWholeFile(disk, bytes, "learning module"))
    throw std::runtime_error("IO Error. Failed on writing the learning module " + disk.string());
}

void LearningModule::Read(const SB::FileHandle& file, LearningModule& module) {
  SB::StreamReader reader(file);
  Read(reader, module);
}

void LearningModule::Write(const SB::FileHandle& file, const LearningModule& module) {
  SB::StreamWriter writer(file);
  Write(writer, module);
}

// Fills the module as it goes, so a throw halfway leaves it partly read. Read into a fresh module
// and take it over only on success.
void LearningModule::Read(SB::StreamReader& s, LearningModule& module) {
  SB::Serialize(s, module.m_version);
  SB::Serialize(s, module.m_name);
  int32_t count = 0;
  SB::Serialize(s, count);
  // An entry takes its version, its type and a body version at least.
  SB::Detail::CheckCount(s, count, 12);
  module.m_exercises.assign(static_cast<size_t>(count), ExerciseInfo());
  for (ExerciseInfo& info : module.m_exercises) ReadExerciseInfo(s, info);
}

void LearningModule::Write(SB::StreamWriter& s, const LearningModule& module) {
  SB::Serialize(s, module.m_version);
  SB::Serialize(s, module.m_name);
  SB::Serialize(s, SB::Detail::CountToWrite(module.m_exercises.size()));
  for (const ExerciseInfo& info : module.m_exercises) WriteExerciseInfo(s, info);
}

void LearningModule::ReadExerciseInfo(SB::StreamReader& s, ExerciseInfo& info) {
  int32_t type = IExercise::Invalid;
  SB::Serialize(s, info.version);
  SB::Serialize(s, type);
  // The entry is emptied first and filled only after ReadBody has succeeded, so a throw leaves it
  // Invalid without an exercise.
  info.exercise.reset();
  info.type = IExercise::Invalid;
  IExercisePtr exercise;
  // The range is checked before the cast; a type outside it and a type MakeExercise has no object
  // for end in the same throw.
  if (type >= 0 && type < IExercise::NumberOfExerciseTypes)
    exercise = MakeExercise(static_cast<IExercise::Types>(type));
  if (!exercise) throw std::runtime_error("Attempted to read invalid exercise type");
  exercise->ReadBody(s);
  info.type = static_cast<IExercise::Types>(type);
  info.exercise = std::move(exercise);
}

void LearningModule::WriteExerciseInfo(SB::StreamWriter& s, const ExerciseInfo& info) {
  SB::Serialize(s, info.version);
  SB::Serialize(s, static_cast<int32_t>(info.type));
  // The tag must match the object, since the reader picks the body layout from the tag alone.
  if (info.type < 0 || info.type >= IExercise::NumberOfExerciseTypes || !info.exercise ||
      info.exercise->GetExerciseType() != info.type) {
    VLASSERT(false, "Attempted to write invalid exercise type");
    return;
  }
  info.exercise->WriteBody(s);
}
