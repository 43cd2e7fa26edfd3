#pragma once
// The library of saved learning exercises: each exercise under a title, in
// one machine-wide JSON file, "exerciseLibrary.json" in the program-data
// folder, grouped by exercise type under the type's name ("Menu",
// "Multiple Choice", ... "Survey"). Every exercise is kept in the JSON form
// the exercise writes of itself, unchanged; the library decides only the
// frame around it (version, grouping, titles). A reload gives the groups in
// type order, each sorted by title bytes; each exercise is made afresh of the
// kind its group names and reads its own JSON form.
//
// The questions of the question library become multiple-choice exercises
// (ConvertFromQuestionLibrary) at every start, but only into a library
// whose file loaded.
//
// A file that was not loaded (another version, one that does not parse or
// whose root is no object, one too large) is never written over: it is
// kept aside by the next save. Exercises of the wrong kind, and those their
// kind refuses to read, are skipped with a warning (the file is kept aside
// at the next save as well); the others load.
//
// Engine thread, or one host thread at a time: no lock of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "DataLibraries/LibraryFile.h"
#include "DataLibraries/QuestionLibrary.h"
#include "Foundation/LearningModules/IExercise.h"

class ExerciseLibrary {
 public:
  struct ExerciseEntry {
    std::string title;
    // Shared with whoever else holds it (a runner, the host); empty: none.
    IExercisePtr exercise;
  };

  static constexpr const char* k_exerciseLibraryVersion = "1.0";

  ExerciseLibrary();
  ExerciseLibrary(const ExerciseLibrary&) = delete;
  ExerciseLibrary& operator=(const ExerciseLibrary&) = delete;

  // Replaces the list by the file's exercises; the file is not rewritten.
  // True when the file was read whole (or there is none); false, with a
  // warning, otherwise.
  bool ReloadLibrary();
  // Whether the last reload read the file (or found none): only then do
  // the questions convert into it.
  bool IsLoaded() const { return m_loaded; }
  // Writes the whole list; an entry without an exercise, or of a type
  // outside the table, is left out with a warning naming its title. False
  // (with a warning) when the file could not be written.
  bool SaveLibrary();
  // Gives the first entry of that title the exercise (keeping its
  // position), else appends; then saves.
  void AddEntry(const ExerciseEntry& entry);
  void AddEntry(const std::string& title, IExercisePtr exercise);
  // Removes every entry of that title, then saves.
  void RemoveEntry(const std::string& title);
  bool HasEntry(const std::string& title) const;
  // The library's own list (changes reach the file at the next save).
  std::vector<ExerciseEntry>& GetEntries() { return m_entries; }
  // The nine type names, in type order: display names and JSON keys.
  static const std::vector<std::string>& GetExerciseTypeNames();
  // Files every question whose title no entry has yet (the first of equal
  // titles) as a multiple-choice exercise: the question text its prompt,
  // the offered answers its options, the first correct answer its answer,
  // worth one point.
  // A question without a correct answer is left out with a warning. Then
  // saves. Nothing happens (a warning) when the library's file did not load.
  void ConvertFromQuestionLibrary(const std::vector<QuestionLibrary::QuestionEntry>& questions);

 private:
  std::vector<ExerciseEntry> m_entries;
  bool m_loaded = false;
  DataLibraries::LibraryFile m_file{boost::filesystem::path()};
};
