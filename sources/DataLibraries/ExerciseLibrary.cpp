#include "DataLibraries/ExerciseLibrary.h"

#include <iterator>

#include "DataLibraries/LibraryDocuments.h"
#include "Foundation/LearningModules/IExercise.h"
#include "SBFramework/SBAssert.h"

namespace {

constexpr const char* kExerciseLibraryFile = "exerciseLibrary.json";
constexpr const char* kExerciseLibraryWhat = "exercise library";

// The exercise kinds' own display names.
const std::vector<std::string> kExerciseLibraryTypeNames(std::begin(::k_exerciseTypeNames),
                                                         std::end(::k_exerciseTypeNames));

}  // namespace

ExerciseLibrary::ExerciseLibrary() { m_file.MarkUnreadable(); }

const std::vector<std::string>& ExerciseLibrary::GetExerciseTypeNames() {
  return kExerciseLibraryTypeNames;
}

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
  if (!version.isString() || version.asString() != k_exerciseLibraryVersion) {
    file.MarkUnreadable();
    DataLibraries::WarnAboutLibrary(
        file, kExerciseLibraryWhat,
        std::string("holds ") +
            (version.isString() ? "version \"" + version.asString() + "\"" : "no version text") +
            ", not \"" + k_exerciseLibraryVersion +
            "\"; nothing was loaded and it is kept aside at the next save");
    return false;
  }
  VLASSERT(kExerciseLibraryTypeNames.size() == NumberOfExerciseTypes,
           "Number of Exercise Types != ExerciseLibrary exerciseTypeStrings");

  bool complete = true;
  for (std::int32_t type = 0; type < NumberOfExerciseTypes; ++type) {
    const std::string& name = kExerciseLibraryTypeNames[static_cast<size_t>(type)];
    const Json::Value& group = root[name];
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
      m_entries.push_back(ExerciseEntry{title, type, exercise});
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

bool ExerciseLibrary::SaveLibrary() {
  Json::Value root(Json::objectValue);
  root["Version"] = k_exerciseLibraryVersion;
  for (const ExerciseEntry& entry : m_entries) {
    if (entry.exercise.isNull() || entry.exerciseType < 0 ||
        entry.exerciseType >= NumberOfExerciseTypes ||
        static_cast<size_t>(entry.exerciseType) >= kExerciseLibraryTypeNames.size()) {
      Print(LOG_WARNING, "The exercise \"%s\" is not saved: %s\nFile:%s\nline:%d\n",
            entry.title.c_str(),
            entry.exercise.isNull()
                ? "it holds no exercise"
                : ("its type " + std::to_string(entry.exerciseType) + " has no name").c_str(),
            __FILE__, __LINE__);
      continue;
    }
    root[kExerciseLibraryTypeNames[static_cast<size_t>(entry.exerciseType)]][entry.title] =
        entry.exercise;
  }
  DataLibraries::LibraryFile& file = DataLibraries::FileAt(m_file, kExerciseLibraryFile);
  return DataLibraries::SaveLibraryText(file, kExerciseLibraryWhat,
                                        DataLibraries::StyledText(root));
}

void ExerciseLibrary::AddEntry(const ExerciseEntry& entry) {
  bool found = false;
  for (ExerciseEntry& existing : m_entries) {
    if (existing.title != entry.title) continue;
    existing.exerciseType = entry.exerciseType;
    existing.exercise = entry.exercise;
    found = true;
    break;
  }
  if (!found) m_entries.push_back(entry);
  SaveLibrary();
}

void ExerciseLibrary::AddEntry(const std::string& title, std::int32_t exerciseType,
                               const Json::Value& exercise) {
  AddEntry(ExerciseEntry{title, exerciseType, exercise});
}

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
  if (!m_loaded) {
    Print(LOG_WARNING,
          "The questions were not filed as exercises: the exercise library %s did not load\n",
          m_file.Path().string().c_str());
    return;
  }
  for (const QuestionLibrary::QuestionEntry& question : questions) {
    if (HasEntry(question.title)) continue;
    if (question.correctAnswers.empty()) {
      Print(LOG_WARNING,
            "The question \"%s\" has no correct answer and is not filed as an exercise\n",
            question.title.c_str());
      continue;
    }
    // The multiple-choice exercise's own JSON form.
    Json::Value exercise(Json::objectValue);
    exercise["version"] = k_multipleChoiceVersion;
    exercise["prompt"] = question.question;
    exercise["type"] = k_multipleChoiceQuestionType;
    exercise["options"] = Json::Value(Json::arrayValue);
    for (const std::string& option : question.possibleAnswers) exercise["options"].append(option);
    exercise["answer"] = question.correctAnswers.front();
    m_entries.push_back(ExerciseEntry{question.title, MultipleChoiceExercise, exercise});
  }
  SaveLibrary();
}
