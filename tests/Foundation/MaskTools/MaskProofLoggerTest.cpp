// The proofreading log's sessions on an injected clock, written into the
// XDG documents folder of a private home and read back with Python's csv
// module.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Foundation/MaskTools/MaskProofLogger.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Initialised before main runs, so the private home is registered before a test makes
// DocumentsFolder() read HOME.
const bool kHome = VelmoraTest::RegisterPrivateHome();

// The documents folder the user's XDG settings name: made for the test in
// its private home.
fs::path DocumentsFolder() {
  // The lambda runs on the first call only; later calls return the same path. It writes the
  // settings file but does not create ProofDocs itself.
  static const fs::path folder = [] {
    const fs::path home = std::getenv("HOME");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An XDG_CONFIG_HOME that is set but empty counts as unset, and the usual .config folder under
    // the home is taken.
    const fs::path config = configHome && *configHome ? fs::path(configHome) : home / ".config";
    fs::create_directories(config);
    // The text $HOME goes into the file as it stands, in the form user-dirs.dirs uses; whoever
    // reads the settings has to expand it.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/ProofDocs\"\n";
    return home / "ProofDocs";
  }();
  return folder;
}

// Gives each test a logger on a clock it moves by hand and a log named after the test, so that
// tests sharing the documents folder do not meet each other's files.
class ProofLog : public testing::Test {
 protected:
  void SetUp() override {
    // The settings name the folder before the first session looks for it.
    DocumentsFolder();
    m_name = std::string("proof-") + testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Tests that never open a log are fine here: removing a missing file returns false and does not
  // throw.
  void TearDown() override { fs::remove(DocumentsFolder() / (m_name + ".csv")); }
  fs::path LogPath() const { return DocumentsFolder() / (m_name + ".csv"); }

  int64_t m_now = 1714571110;  // 2024-05-01T13:45:10Z
  // The clock reads m_now through this at each call, so adding to m_now moves the logger's time.
  // m_now is declared first and so already has its value when the logger is constructed.
  MaskProofLogger m_logger{[this] { return m_now; }};
  std::string m_name;
};

// Rows as Python's csv module reads them: "timestamp|kind|fields...".
std::string ReadWithCsv(const fs::path& path) {
  // newline='' leaves line endings to the csv module, and print ends each row with a plain
  // newline, so the comparison does not depend on the line ending in the log. Errors from Python
  // join the output and show up in the failure message.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='')): "
      "print('|'.join(r))\" '" +
      path.string() + "' 2>&1");
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// Timeline in seconds: begin at 0, merge, delete and pause at 60, another delete and unpause at
// 120, end at 180. The duration is 180 - 60 = 120.
TEST_F(ProofLog, ASessionWritesItsRowsTotalsAndPauseAwareDuration) {
  ASSERT_TRUE(m_logger.BeginSession(m_name, 10));
  EXPECT_EQ(fs::path(m_logger.GetLogPath()), LogPath());
  m_now += 60;
  EXPECT_TRUE(m_logger.LogMerge(4, 7));
  EXPECT_TRUE(m_logger.LogDelete(3));
  EXPECT_DOUBLE_EQ(m_logger.GetSessionDuration(), 60.0);
  ASSERT_TRUE(m_logger.PauseSession());
  m_now += 60;  // a paused minute does not count
  EXPECT_DOUBLE_EQ(m_logger.GetSessionDuration(), 60.0);
  EXPECT_TRUE(m_logger.LogDelete(65535));  // logged while paused too
  ASSERT_TRUE(m_logger.UnpauseSession());
  m_now += 60;
  EXPECT_DOUBLE_EQ(m_logger.GetSessionDuration(), 120.0);
  ASSERT_TRUE(m_logger.EndSession(9));
  EXPECT_EQ(m_logger.GetSessionDuration(), 0.0);
  EXPECT_EQ(m_logger.GetState(), MaskProofLogger::NoSession);

  // The additions are worked out from the counts: 10 objects less one merge and two deletes leaves
  // 7, so ending with 9 means 2 were added. The delete logged during the pause counts too.
  EXPECT_EQ(ReadWithCsv(LogPath()),
            "2024-05-01T13:45:10Z|BEGIN|10\n"
            "2024-05-01T13:46:10Z|MERGE|4|7\n"
            "2024-05-01T13:46:10Z|DELETE|3\n"
            "2024-05-01T13:47:10Z|DELETE|65535\n"
            "2024-05-01T13:48:10Z|END|9\n"
            "2024-05-01T13:48:10Z|TOTAL MERGE|1\n"
            "2024-05-01T13:48:10Z|TOTAL DELETE|2\n"
            "2024-05-01T13:48:10Z|TOTAL ADD|2\n"
            "2024-05-01T13:48:10Z|TOTAL DURATION|120.000000\n");
}

// Ends straight from the paused state, with no unpause to close the pause: of 630 seconds only the
// first 30 count. The object count stays at 5 with nothing merged or deleted, so no additions are
// reported.
TEST_F(ProofLog, EndingWhilePausedExcludesThePause) {
  ASSERT_TRUE(m_logger.BeginSession(m_name, 5));
  m_now += 30;
  ASSERT_TRUE(m_logger.PauseSession());
  m_now += 600;
  ASSERT_TRUE(m_logger.EndSession(5));
  const std::string rows = ReadWithCsv(LogPath());
  EXPECT_NE(rows.find("|TOTAL ADD|0\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("|TOTAL DURATION|30.000000\n"), std::string::npos) << rows;
}

TEST_F(ProofLog, OperationsOutOfTurnFailWithTheirMessagesAndChangeNothing) {
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(m_logger.LogDelete(1));
  EXPECT_TRUE(log.Contains("E: Could not log DELETE; no session is currently running."))
      << log.Text();
  EXPECT_FALSE(m_logger.LogMerge(1, 2));
  EXPECT_TRUE(log.Contains("Could not log MERGE; no session is currently running."));
  EXPECT_FALSE(m_logger.PauseSession());
  EXPECT_FALSE(m_logger.UnpauseSession());
  EXPECT_FALSE(m_logger.EndSession(3));
  EXPECT_TRUE(
      log.Contains("Could not end MaskProofLogger session; no session is currently running."));
  EXPECT_TRUE(log.Contains("MaskProofLogger.cpp")) << "the file-and-line note";
  // None of the refused calls may leave a log file behind.
  EXPECT_FALSE(fs::exists(LogPath()));

  ASSERT_TRUE(m_logger.BeginSession(m_name, 2));
  // Drops the earlier messages, so that the checks below match only what the running session's
  // refusals write.
  log.Clear();
  // A different name makes the refusal visible on disk: had the call gone ahead, a second file
  // would exist.
  EXPECT_FALSE(m_logger.BeginSession(m_name + "-second", 2));
  EXPECT_TRUE(
      log.Contains("Could not begin MaskProofLogger session; another session is already running."));
  EXPECT_FALSE(fs::exists(DocumentsFolder() / (m_name + "-second.csv")));
  EXPECT_FALSE(m_logger.UnpauseSession());
  EXPECT_TRUE(
      log.Contains("Could not unpause MaskProofLogger session; no session is currently paused."));
  ASSERT_TRUE(m_logger.PauseSession());
  EXPECT_FALSE(m_logger.PauseSession());
  EXPECT_EQ(m_logger.GetState(), MaskProofLogger::Paused);
  // The first session went on throughout.
  EXPECT_TRUE(m_logger.LogDelete(1));
  ASSERT_TRUE(m_logger.EndSession(1));
  // The total is 1, so the delete refused before the session began was not counted.
  EXPECT_NE(ReadWithCsv(LogPath()).find("|TOTAL DELETE|1\n"), std::string::npos);
}

TEST_F(ProofLog, NamesThatLeaveTheFolderAndExistingLogsAreRefused) {
  VelmoraTest::RecordingSink log;
  // Parent steps, both kinds of slash, the empty name and control characters. The last name needs
  // its length of 5 spelled out, since a plain C string would end at the NUL and become the valid
  // name "nul".
  const std::string names[] = {
      "../x", "a/b", "", "..", "a\\b", "tab\there", std::string("nul\0x", 5)};
  for (const std::string& name : names) {
    EXPECT_FALSE(m_logger.BeginSession(name, 1)) << name;
    EXPECT_EQ(m_logger.GetState(), MaskProofLogger::NoSession) << name;
  }
  // Where "../x" would have landed, one level above the documents folder.
  EXPECT_FALSE(fs::exists(DocumentsFolder().parent_path() / "x.csv"));

  // An existing log is a past session's record: never replaced.
  fs::create_directories(DocumentsFolder());
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // BeginSession looks at the file.
  std::ofstream(LogPath()) << "earlier session\n";
  log.Clear();
  EXPECT_FALSE(m_logger.BeginSession(m_name, 1));
  EXPECT_TRUE(log.Contains(LogPath().string())) << log.Text();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(LogPath()), "earlier session\n");
}

}  // namespace
