/*
 * Keeps titled exercises in memory and mirrors them to one JSON document grouped by exercise type.
 * Loading walks the type table, makes an exercise for each member of a group and lets it read its
 * own JSON; saving rebuilds the document from the list. The adding, removing and converting
 * methods change the list and then save it whole. Two separate states steer this: m_loaded decides
 * whether questions may be converted, and the readable mark on m_file decides whether the next
 * save replaces the file or first moves it aside.
 */
#include "DataLibraries/ExerciseLibrary.h"

#include <iterator>

#include <json/json.h>

#include "DataLibraries/LibraryDocuments.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "SBFramework/SBAssert.h"

namespace {

constexpr const char* kExerciseLibraryFile = "exerciseLibrary.json";
// Put into the shared warnings, which then begin "The exercise library", followed by the path.
constexpr const char* kExerciseLibraryWhat = "exercise library";

// The exercise kinds' own display names.
const std::vector<std::string> kExerciseLibraryTypeNames(std::begin(::k_exerciseTypeNames),
                                                         std::end(::k_exerciseTypeNames));

}  // namespace

// The path is still empty here; FileAt puts in the real one at the first reload or save and sets
// the same mark again.
ExerciseLibrary::ExerciseLibrary() { m_file.MarkUnreadable(); }

const std::vector<std::string>& ExerciseLibrary::GetExerciseTypeNames() {
  return kExerciseLibraryTypeNames;
}

// The list is emptied before the file is read, so a refused file leaves an empty library, not the
// previous entries.
bool ExerciseLibrary::ReloadLibrary() {
  m_entries.clear();
  m_loaded = false;
  DataLibraries::LibraryFile& file = DataLibraries::FileAt(m_file, kExerciseLibraryFile);
  Json::Value root;
  const DataLibraries::FileLoad load =
      DataLibraries::ReadJsonLibrary(file, kExerciseLibraryWhat, root);
  if (load == DataLibraries::FileLoad::Absent) {
    m_loaded = true;
    return true;
  }
  if (load == DataLibraries::FileLoad::Unreadable) return false;

  const Json::Value& version = root["Version"];
  // The version has to be a JSON string: "1.0" passes, while the number 1.0 is refused as having
  // no version text.
  if (!version.isString() || version.asString() != k_exerciseLibraryVersion) {
    // The document parsed, so the reader did not mark it; the refusal is recorded here to keep the
    // next save from overwriting it.
    file.MarkUnreadable();
    DataLibraries::WarnAboutLibrary(
        file, kExerciseLibraryWhat,
        std::string("holds ") +
            (version.isString() ? "version \"" + version.asString() + "\"" : "no version text") +
            ", not \"" + k_exerciseLibraryVersion +
            "\"; nothing was loaded and it is kept aside at the next save");
    return false;
  }
  // The loop below indexes the name table by type number, so the table and the enum must have the
  // same length.
  VLASSERT(kExerciseLibraryTypeNames.size() == IExercise::NumberOfExerciseTypes,
           "Number of Exercise Types != ExerciseLibrary exerciseTypeStrings");

  // Tells a partial load from a full one. With five exercises of which one is not an object, four
  // are kept, the result is false, IsLoaded is true, and the next save moves the old file aside
  // before writing the four.
  bool complete = true;
  for (std::int32_t type = 0; type < IExercise::NumberOfExerciseTypes; ++type) {
    const std::string& name = kExerciseLibraryTypeNames[static_cast<size_t>(type)];
    const Json::Value& group = root[name];
    // A missing group is normal, since SaveLibrary writes none for a type without entries; it does
    // not make the load incomplete.
    if (group.isNull()) continue;
    if (!group.isObject()) {
      complete = false;
      DataLibraries::WarnAboutLibrary(file, kExerciseLibraryWhat,
                                      "\"" + name + "\" is not an object of exercises; skipped");
      continue;
    }
    for (const std::string& title : group.getMemberNames()) {
      const Json::Value& exercise = group[title];
      if (!exercise.isObject()) {
        complete = false;
        DataLibraries::WarnAboutLibrary(
            file, kExerciseLibraryWhat,
            "the " + name + " exercise \"" + title + "\" is not an object; skipped");
        continue;
      }
      // The group decides the kind made, whatever the exercise's own JSON may say.
      IExercisePtr loaded = MakeExercise(static_cast<IExercise::Types>(type));
      if (!loaded || !loaded->LoadFromJson(exercise)) {
        complete = false;
        DataLibraries::WarnAboutLibrary(
            file, kExerciseLibraryWhat,
            "the " + name + " exercise \"" + title + "\" could not be read as one; skipped");
        continue;
      }
      m_entries.push_back(ExerciseEntry{title, std::move(loaded)});
    }
  }
  // What was skipped stays in the file, which the next save keeps aside.
  if (complete)
    file.MarkReadable();
  else
    file.MarkUnreadable();
  m_loaded = true;
  return complete;
}

// The document is built from the entries alone, so anything else the old file held is not carried
// over.
bool ExerciseLibrary::SaveLibrary() {
  Json::Value root(Json::objectValue);
  root["Version"] = k_exerciseLibraryVersion;
  for (const ExerciseEntry& entry : m_entries) {
    const std::int32_t type = entry.exercise
                                  ? static_cast<std::int32_t>(entry.exercise->GetExerciseType())
                                  : static_cast<std::int32_t>(IExercise::Invalid);
    // The null test comes first because the message and the write below depend on it; the range
    // tests protect the index into the name table.
    if (!entry.exercise || type < 0 || type >= IExercise::NumberOfExerciseTypes ||
        static_cast<size_t>(type) >= kExerciseLibraryTypeNames.size()) {
      // The composed text is a temporary that lives until the end of this full expression, so its
      // c_str() stays valid during Print. It must not be moved into a pointer variable.
      Print(LOG_WARNING, "The exercise \"%s\" is not saved: %s\nFile:%s\nline:%d\n",
            entry.title.c_str(),
            !entry.exercise ? "it holds no exercise"
                            : ("its type " + std::to_string(type) + " has no name").c_str(),
            __FILE__, __LINE__);
      continue;
    }
    // Indexing creates the group at its first entry. The title is the key, so of two entries with
    // the same type and title the later one is written.
    root[kExerciseLibraryTypeNames[static_cast<size_t>(type)]][entry.title] =
        entry.exercise->GetAsJson();
  }
  DataLibraries::LibraryFile& file = DataLibraries::FileAt(m_file, kExerciseLibraryFile);
  return DataLibraries::SaveLibraryText(file, kExerciseLibraryWhat,
                                        DataLibraries::StyledText(root));
}

// Titles are matched across all types: giving a "Menu" title a multiple-choice exercise moves it
// to the other group at the save. A failed save is only logged, and the entry stays in memory.
void ExerciseLibrary::AddEntry(const ExerciseEntry& entry) {
  bool found = false;
  for (ExerciseEntry& existing : m_entries) {
    if (existing.title != entry.title) continue;
    existing.exercise = entry.exercise;
    found = true;
    break;
  }
  if (!found) m_entries.push_back(entry);
  SaveLibrary();
}

void ExerciseLibrary::AddEntry(const std::string& title, IExercisePtr exercise) {
  AddEntry(ExerciseEntry{title, std::move(exercise)});
}

// Saves even when no title matched.
void ExerciseLibrary::RemoveEntry(const std::string& title) {
  std::erase_if(m_entries, [&](const ExerciseEntry& entry) { return entry.title == title; });
  SaveLibrary();
}

bool ExerciseLibrary::HasEntry(const std::string& title) const {
  for (const ExerciseEntry& entry : m_entries)
    if (entry.title == title) return true;
  return false;
}

void ExerciseLibrary::ConvertFromQuestionLibrary(
    const std::vector<QuestionLibrary::QuestionEntry>& questions) {
  // An unloaded library is empty, so without this test each usable question would be added and
  // saved in place of the exercises that could not be read.
  if (!m_loaded) {
    Print(LOG_WARNING,
          "The questions were not filed as exercises: the exercise library %s did not load\n",
          m_file.Path().string().c_str());
    return;
  }
  for (const QuestionLibrary::QuestionEntry& question : questions) {
    // Entries added earlier in this loop count as well, which is why the first of equal titles
    // wins. An exercise already filed is not overwritten by a repeated conversion.
    if (HasEntry(question.title)) continue;
    // Must come before front() below, which is undefined on an empty vector.
    if (question.correctAnswers.empty()) {
      Print(LOG_WARNING,
            "The question \"%s\" has no correct answer and is not filed as an exercise\n",
            question.title.c_str());
      continue;
    }
    // Worth one point, with no core yet: the runner gives it one.
    auto exercise = std::make_shared<MultipleChoiceExercise>(
        nullptr, question.question, std::string(), 1, question.possibleAnswers,
        question.correctAnswers.front());
    m_entries.push_back(ExerciseEntry{question.title, std::move(exercise)});
  }
  // One save covers the whole batch; going through AddEntry would write the file once for each
  // question.
  SaveLibrary();
}
