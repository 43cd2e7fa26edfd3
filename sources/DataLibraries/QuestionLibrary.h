#pragma once
// The library of quiz questions: each question under a title, with the
// answers offered and the correct ones, in one machine-wide JSON file,
// "questionLibrary.json" in the program-data folder, read whole by
// ReloadLibrary and written whole after every change (through LibraryFile:
// a flushed temporary renamed over it). At every start the core hands the
// questions to the exercise library, which files them as multiple-choice
// exercises.
//
// A file that was not loaded (another version, one that does not parse or
// whose root is no object, one too large) is never written over: it is kept
// aside by the next save, and the reload does not rewrite it. Members of the
// wrong kind are skipped with a warning; the others load.
//
// Engine thread, or one host thread at a time: no lock of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "DataLibraries/LibraryFile.h"

class QuestionLibrary {
 public:
  struct QuestionEntry {
    std::int32_t questionType = 0;
    std::string title;
    std::string question;
    std::vector<std::string> possibleAnswers;
    std::vector<std::string> correctAnswers;
  };

  static constexpr const char* k_questionLibraryVersion = "1.0";

  QuestionLibrary();
  QuestionLibrary(const QuestionLibrary&) = delete;
  QuestionLibrary& operator=(const QuestionLibrary&) = delete;

  // Replaces the list by the file's questions ("Questions" an array, or an
  // object whose members are taken in key order) and, when the file was
  // read, writes it again in the library's own layout. True when the file
  // was read whole (or there is none); false, with a warning, otherwise.
  bool ReloadLibrary();
  // Writes the whole list; false (with a warning) when it could not.
  bool SaveLibrary();
  // Replaces the first question of that title in place (keeping its
  // position), else appends; then saves.
  void AddEntry(const QuestionEntry& entry);
  void AddEntry(const std::string& title, const std::string& question, int questionType,
                const std::vector<std::string>& possibleAnswers,
                const std::vector<std::string>& correctAnswers);
  // Removes every question of that title, then saves.
  void RemoveEntry(const std::string& title);
  // Deletes the file and empties the list; nothing is saved.
  void DeleteLibrary();
  // The library's own list (changes reach the file at the next save).
  std::vector<QuestionEntry>& GetEntries() { return m_entries; }

 private:
  std::vector<QuestionEntry> m_entries;
  DataLibraries::LibraryFile m_file{boost::filesystem::path()};
};
