#include "DataLibraries/QuestionLibrary.h"

#include <json/json.h>

#include <boost/filesystem/operations.hpp>

#include "DataLibraries/LibraryDocuments.h"
#include "SBFramework/SBAssert.h"

namespace {

constexpr const char* kQuestionLibraryFile = "questionLibrary.json";
constexpr const char* kQuestionLibraryWhat = "question library";

}  // namespace

QuestionLibrary::QuestionLibrary() { m_file.MarkUnreadable(); }

bool QuestionLibrary::ReloadLibrary() {
  m_entries.clear();
  DataLibraries::LibraryFile& file = DataLibraries::FileAt(m_file, kQuestionLibraryFile);
  Json::Value root;
  const DataLibraries::FileLoad load =
      DataLibraries::ReadJsonLibrary(file, kQuestionLibraryWhat, root);
  if (load == DataLibraries::FileLoad::Absent) return true;
  if (load == DataLibraries::FileLoad::Unreadable) return false;

  const Json::Value& version = root["Version"];
  if (!version.isString() || version.asString() != k_questionLibraryVersion) {
    file.MarkUnreadable();
    DataLibraries::WarnAboutLibrary(
        file, kQuestionLibraryWhat,
        std::string("holds ") +
            (version.isString() ? "version \"" + version.asString() + "\"" : "no version text") +
            ", not \"" + k_questionLibraryVersion +
            "\"; nothing was loaded and it is kept aside at the next save");
    return false;
  }

  bool complete = true;
  const auto skip = [&](const std::string& why) {
    complete = false;
    DataLibraries::WarnAboutLibrary(file, kQuestionLibraryWhat, why + "; skipped");
  };
  const auto text = [&](const Json::Value& question, const char* key, const std::string& where,
                        std::string& out) {
    const Json::Value& value = question[key];
    if (value.isNull()) return;
    if (value.isString())
      out = value.asString();
    else
      skip("\"" + std::string(key) + "\" of " + where + " is not a text");
  };
  const auto texts = [&](const Json::Value& question, const char* key, const std::string& where,
                         std::vector<std::string>& out) {
    const Json::Value& list = question[key];
    if (list.isNull()) return;
    if (!list.isArray()) {
      skip("\"" + std::string(key) + "\" of " + where + " is not a list");
      return;
    }
    for (const Json::Value& element : list) {
      if (element.isString())
        out.push_back(element.asString());
      else
        skip("an element of \"" + std::string(key) + "\" of " + where + " is not a text");
    }
  };

  std::vector<const Json::Value*> questions;
  const Json::Value& list = root["Questions"];
  if (list.isArray()) {
    for (const Json::Value& element : list) questions.push_back(&element);
  } else if (list.isObject()) {
    for (const std::string& key : list.getMemberNames()) questions.push_back(&list[key]);
  } else if (!list.isNull()) {
    skip("\"Questions\" is neither a list nor an object");
  }
  for (size_t i = 0; i < questions.size(); ++i) {
    const Json::Value& value = *questions[i];
    const std::string where = "question " + std::to_string(i + 1);
    if (!value.isObject()) {
      skip(where + " is not an object");
      continue;
    }
    QuestionEntry entry;
    text(value, "Title", where, entry.title);
    const std::string named = entry.title.empty() ? where : where + " (\"" + entry.title + "\")";
    text(value, "Question", named, entry.question);
    const Json::Value& type = value["QuestionType"];
    if (type.isInt())
      entry.questionType = type.asInt();
    else if (!type.isNull())
      skip("\"QuestionType\" of " + named + " is not a whole number");
    texts(value, "PossibleAnswers", named, entry.possibleAnswers);
    texts(value, "CorrectAnswers", named, entry.correctAnswers);
    m_entries.push_back(std::move(entry));
  }
  // What was skipped stays in the file, which the rewrite keeps aside.
  if (complete)
    file.MarkReadable();
  else
    file.MarkUnreadable();
  SaveLibrary();
  return complete;
}

bool QuestionLibrary::SaveLibrary() {
  Json::Value root(Json::objectValue);
  root["Questions"] = Json::Value(Json::nullValue);
  root["Version"] = k_questionLibraryVersion;
  for (const QuestionEntry& entry : m_entries) {
    Json::Value question(Json::objectValue);
    question["Title"] = entry.title;
    question["Question"] = entry.question;
    question["QuestionType"] = entry.questionType;
    question["PossibleAnswers"] = Json::Value(Json::arrayValue);
    for (const std::string& answer : entry.possibleAnswers)
      question["PossibleAnswers"].append(answer);
    question["CorrectAnswers"] = Json::Value(Json::arrayValue);
    for (const std::string& answer : entry.correctAnswers)
      question["CorrectAnswers"].append(answer);
    root["Questions"].append(question);
  }
  DataLibraries::LibraryFile& file = DataLibraries::FileAt(m_file, kQuestionLibraryFile);
  return DataLibraries::SaveLibraryText(file, kQuestionLibraryWhat,
                                        DataLibraries::StyledText(root));
}

void QuestionLibrary::AddEntry(const QuestionEntry& entry) {
  bool found = false;
  for (QuestionEntry& existing : m_entries) {
    if (existing.title != entry.title) continue;
    existing.question = entry.question;
    existing.questionType = entry.questionType;
    existing.possibleAnswers = entry.possibleAnswers;
    existing.correctAnswers = entry.correctAnswers;
    found = true;
    break;
  }
  if (!found) m_entries.push_back(entry);
  SaveLibrary();
}

void QuestionLibrary::AddEntry(const std::string& title, const std::string& question,
                               int questionType, const std::vector<std::string>& possibleAnswers,
                               const std::vector<std::string>& correctAnswers) {
  QuestionEntry entry;
  entry.title = title;
  entry.question = question;
  entry.questionType = questionType;
  entry.possibleAnswers = possibleAnswers;
  entry.correctAnswers = correctAnswers;
  AddEntry(entry);
}

void QuestionLibrary::RemoveEntry(const std::string& title) {
  std::erase_if(m_entries, [&](const QuestionEntry& entry) { return entry.title == title; });
  SaveLibrary();
}

void QuestionLibrary::DeleteLibrary() {
  DataLibraries::LibraryFile& file = DataLibraries::FileAt(m_file, kQuestionLibraryFile);
  boost::system::error_code ec;
  if (boost::filesystem::is_regular_file(file.Path(), ec))
    boost::filesystem::remove(file.Path(), ec);
  // The file is gone on purpose: the next save has nothing to keep.
  file.MarkReadable();
  m_entries.clear();
}
