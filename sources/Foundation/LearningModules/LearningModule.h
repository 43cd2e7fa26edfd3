#pragma once
// A learning module: a named, ordered list of exercises, and its binary
// record, which a ".vla" file holds alone (no header, no trailing data) and
// presentations embed. Copies share the exercise objects.
//
// Records carry no lengths: an exercise of a type that has no record form
// cannot be stepped over, so reading it fails with "Attempted to read invalid
// exercise type" rather than reading its bytes as the next record. Reads and
// writes throw std::runtime_error (the streams' "IO Error. Failed on ..." on
// short or unwritable data). Engine thread only.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/LearningModules/IExercise.h"

namespace SB {
class FileHandle;
class StreamReader;
class StreamWriter;
}  // namespace SB

class LearningModule {
 public:
  struct ExerciseInfo {
    ExerciseInfo() = default;
    explicit ExerciseInfo(IExercisePtr e)
        : type(e ? e->GetExerciseType() : IExercise::Invalid), exercise(std::move(e)) {}
    int32_t version = 1;
    IExercise::Types type = IExercise::Invalid;
    IExercisePtr exercise;
  };

  LearningModule() = default;
  explicit LearningModule(std::string name) : m_name(std::move(name)) {}

  void AddExercise(const ExerciseInfo& info) { m_exercises.push_back(info); }
  std::vector<ExerciseInfo> GetExercises() const { return m_exercises; }
  // Owned by the module.
  std::vector<IExercise*> GetMultipleChoiceExercises() const;
  std::string GetName() const { return m_name; }
  void SetName(std::string name) { m_name = std::move(name); }
  int32_t GetVersion() const { return m_version; }
  // The distinct non-empty project names of the exercises that need one,
  // sorted.
  std::vector<std::string> GetProjectNames() const;
  // The distinct non-empty supplemental files of the exercises with a saved
  // scene, sorted.
  std::vector<std::string> GetSupplementalFiles() const;
  // True when every exercise is completed (and for an empty module).
  bool IsCompleted() const;

  // Writes name + ".vla" in the folder "narration" of the program-data
  // location and returns that path (relative to it).
  boost::filesystem::path WriteFile(const std::string& name) const;
  // Writes the module to that path at the program-data location. The record
  // is made in memory first, so a failed write leaves no cut-off file.
  void WriteFile(const boost::filesystem::path& file) const;

  // The ".vla" path of a module name: "narration" / name + ".vla".
  static boost::filesystem::path VLAPath(const std::string& name);

  static void Read(SB::StreamReader& s, LearningModule& module);
  static void Write(SB::StreamWriter& s, const LearningModule& module);
  static void Read(const SB::FileHandle& file, LearningModule& module);
  static void Write(const SB::FileHandle& file, const LearningModule& module);
  static void ReadExerciseInfo(SB::StreamReader& s, ExerciseInfo& info);
  static void WriteExerciseInfo(SB::StreamWriter& s, const ExerciseInfo& info);

 private:
  int32_t m_version = k_learningModuleVersion;
  std::string m_name;
  std::vector<ExerciseInfo> m_exercises;
};
