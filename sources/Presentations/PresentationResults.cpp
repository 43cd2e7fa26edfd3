// The results of a presentation's learning modules: one CSV file a teacher
// grades from, its uploads, and the closing prompt's score.
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "CloudXR/CloudXRConcierge.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "DataLibraries/ExerciseLibrary.h"
#include "Foundation/LearningModules/IExercise.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBSafeFileName.h"

namespace {

// mm:ss of the seconds rounded to the nearest whole (halves away from zero);
// the minutes run on past 59.
std::string PresentationResultsTime(float seconds) {
  // Rounding comes before the split into minutes and seconds, so 59.6 gives 60 and prints as
  // 01:00, never as 00:60. A negative, infinite or not-a-number time prints as 00:00.
  const double rounded = std::round(static_cast<double>(seconds));
  const long long r = std::isfinite(rounded) && rounded > 0.0 ? static_cast<long long>(rounded) : 0;
  char text[48];
  std::snprintf(text, sizeof(text), "%02lld:%02lld", r / 60, r % 60);
  return text;
}

}  // namespace

// Gathers the whole text in memory before the file is opened, so the points are known whatever
// happens on disk. Both strings are cleared first, so a name or an error from an earlier call
// cannot be taken for this one's; on return at most one of them is set.
std::pair<int, int> PresentationManager::WriteResultsFile() {
  m_resultsFileError.clear();
  m_resultsFileName.clear();
  const std::vector<LearningModule>& modules = m_currentPresentation.learningModules;
  if (modules.empty()) return {0, 0};

  const std::vector<std::string>& typeNames = ExerciseLibrary::GetExerciseTypeNames();
  std::string quickView =
      "\nQuick View\nNumber,Question Type,Explanation,Completed,Time (mins:secs),Chosen "
      "Answer,Correct Answer,Points Earned,Possible Points";
  // Detailed sections by type number, so they come out in ascending order.
  std::map<int, std::string> detailed;
  // Runs on across all modules and counts only slots that hold an exercise, so the rows have no
  // gaps. The same number goes into the detailed section, which is how a reader matches the two
  // views.
  int number = 0, earned = 0, possible = 0;
  for (const LearningModule& module : modules) {
    for (const LearningModule::ExerciseInfo& info : module.GetExercises()) {
      const IExercisePtr& exercise = info.exercise;
      if (!exercise) continue;
      if (!exercise->GetIsStarted()) exercise->Init(m_core);
      const IExercise::Results results = exercise->GetResults();
      const int type = static_cast<int>(exercise->GetExerciseType());
      ++number;
      // A type number beyond the library's name list gives an empty name instead of an index out
      // of range; the row is still written and its points still count.
      const std::string typeName = type >= 0 && static_cast<size_t>(type) < typeNames.size()
                                       ? typeNames[static_cast<size_t>(type)]
                                       : std::string();
      // The fields must keep the order of the nine headings above. Texts pass through CsvField
      // because they may hold commas or quotes; each row starts with its own line break, so none
      // is left over at the end.
      quickView += "\n" + std::to_string(number) + "," + IExercise::CsvField(typeName) + "," +
                   IExercise::CsvField(results.explanation) + "," +
                   (exercise->GetIsCompleted() ? "Yes" : "No") + "," +
                   PresentationResultsTime(results.elapsedTimeSeconds) + "," +
                   IExercise::CsvField(results.selectedAnswer) + "," +
                   IExercise::CsvField(results.correctAnswer) + "," +
                   std::to_string(results.earnedPoints) + "," +
                   std::to_string(results.possiblePoints);
      // The first exercise of a type supplies the section's header and later ones append to it.
      // Types 3, 1, 3 numbered 1, 2, 3 give section 1 holding exercise 2, then section 3 holding
      // exercises 1 and 3. A type with an empty header gets no section, and its exercises appear
      // in the quick view alone.
      auto section = detailed.find(type);
      if (section == detailed.end()) {
        const std::string header = exercise->GetDetailedResultsHeader();
        if (!header.empty()) section = detailed.emplace(type, header).first;
      }
      if (section != detailed.end()) section->second += exercise->GetDetailedResults(number);
      earned += results.earnedPoints;
      possible += results.possiblePoints;
    }
  }

  // The total leads the file but is known only after the loop, so the parts are joined here. With
  // 7 of 10 points the first line reads "Total Score, 7/10", and a blank line follows.
  std::string content =
      "Total Score, " + std::to_string(earned) + "/" + std::to_string(possible) + "\n" + quickView;
  if (!detailed.empty()) {
    content += "\n\nDetailed View";
    for (const auto& [type, text] : detailed) content += text;
  }

  // The title comes from the presentation file: one plain name component.
  const std::string fileName = SB::SafeFileNameComponent(m_currentPresentation.header.title) + "_" +
                               SB::FileSystem::GenDateTimeSecStr() + ".csv";
  // Starts as the bare name so that the error below can still name the file if finding the
  // absolute path throws.
  std::string localPath = fileName;
  bool written = false;
  try {
    localPath = SB::FileSystem::GetAbsolutePath(fileName, SB::Location::Documents).string();
    SB::FileHandle file =
        SB::FileSystem::OpenFile(fileName, SB::IFile::FILE_WRITE, SB::Location::Documents);
    // An invalid handle leaves written false and so takes the same path as a failed write or an
    // exception. The handle goes out of scope with the try block, before the file is deleted or
    // queued for upload.
    if (file.Valid()) {
      written = file.WriteString(content);
      file.Flush();
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "Presentation results: %s\n", error.what());
    written = false;
  }
  if (!written) {
    // A cut-off file must not pass for the learner's results.
    try {
      // The delete may fail too, for instance when the file was never created; that is swallowed
      // so the error is still recorded and the points still returned.
      SB::FileSystem::Delete(fileName, SB::Location::Documents);
    } catch (const std::exception&) {
    }
    m_resultsFileError = localPath;
    Print(LOG_ERROR, "The presentation results could not be written to %s\n", localPath.c_str());
    return {earned, possible};
  }
  m_resultsFileName = fileName;

  // Uploads of the finished file, queued; the cloud layer reports on them.
  UserAuthenticator* user = m_core ? m_core->GetUserAuthenticator() : nullptr;
  S3Handler* storage = m_core ? m_core->GetS3Handler() : nullptr;
  const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  const CloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr;
  // The two uploads are independent: a user who meets both conditions gets the same local file
  // queued under two keys.
  if (storage && user && user->IsLoggedIn()) {
    if (selector && selector->GetAutoBindSteamVR()) {
      // With an admin ID the key is admin/account/file, without one account/file.
      std::string key = storage->GetAccountID() + "/" + fileName;
      if (!user->GetAdminID().empty()) key = user->GetAdminID() + "/" + key;
      storage->AddUploadTask(localPath, key, nullptr, nullptr);
    }
    if (concierge && concierge->GetHasJoinedClass())
      storage->AddUploadTask(
          localPath,
          concierge->GetHardwareClassCode() + "/" + storage->GetAccountID() + "/" + fileName,
          nullptr, nullptr);
  }
  return {earned, possible};
}

std::string PresentationManager::ResultsPromptText(int earned, int possible,
                                                   const std::string& fileError) {
  // The plain completion text needs both no possible points and no file error. With an error the
  // score is shown even for 0 / 0, so the line about the file always follows a score.
  std::string text =
      possible <= 0 && fileError.empty()
          ? std::string("You have completed the narration.")
          : "You scored " + std::to_string(earned) + " / " + std::to_string(possible) + ".";
  if (!fileError.empty()) text += "<n>The results could not be saved to " + fileError + ".";
  return text;
}
