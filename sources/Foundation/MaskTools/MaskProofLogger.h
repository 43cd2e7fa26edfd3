#pragma once
// The proofreading log of a project's masks: a session (begun, paused,
// resumed and ended from the region tool's proofreading menu) is written as
// a comma-separated file "<name>.csv" in the user's Documents folder, one
// timestamped row per event (docs/formats/proofreading-log.md): BEGIN,
// every DELETE and MERGE of a mask id the volume render state performs, END
// and the session's totals with its working time without pauses.
//
// A log never replaces an existing file, and its name must be a plain file
// name. Without a session every event is refused with a logged message.
// Each row is flushed as it is written, so a crash keeps the rows so far.
//
// Engine thread only.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class MaskProofLogger {
 public:
  // Seconds since the epoch; the rows' timestamps and the session's
  // duration are read from it.
  using Clock = std::function<int64_t()>;

  // No session; the system clock.
  MaskProofLogger();
  // No session; `clock` in place of the system clock (tests).
  explicit MaskProofLogger(Clock clock);
  // Closes an open log (its rows stay; no END is written).
  ~MaskProofLogger();
  MaskProofLogger(const MaskProofLogger&) = delete;
  MaskProofLogger& operator=(const MaskProofLogger&) = delete;

  enum State : int32_t { Running = 0, Paused = 1, NoSession = 2 };

  // Starts a session logged to Documents/<name>.csv with the masks' count.
  // False (nothing changed) while a session runs, for a name that is empty
  // or holds a separator, ".." or a control character, when the file
  // exists already or cannot be made.
  bool BeginSession(const std::string& name, uint16_t maskCount);
  // Writes END and the totals and closes the file; from running or paused.
  // False without a session, or when a row could not be written (the
  // session is then over; the file holds what was written).
  bool EndSession(uint16_t maskCount);
  bool PauseSession();
  bool UnpauseSession();
  // The id removed everywhere. False when no session runs.
  bool LogDelete(uint16_t id);
  // `first` the id found under the pointer, `second` the id selected before
  // it (merged into `first`). False when no session runs.
  bool LogMerge(uint16_t first, uint16_t second);
  // Seconds of running time; 0 without a session.
  double GetSessionDuration() const;

  int32_t GetState() const { return m_state; }
  // The running (or last) session's counts.
  int32_t GetMergeCount() const { return m_merges; }
  int32_t GetDeletionCount() const { return m_deletes; }
  int32_t GetAdditionCount() const { return m_additions; }
  // The log file of the running session ("" without one).
  const std::string& GetLogPath() const { return m_path; }

 private:
  bool IsOpen() const { return m_file != nullptr; }
  // Writes "<timestamp><row>" and flushes; false (logged) when it failed.
  bool WriteRow(const std::string& row);
  void CloseFile();

  Clock m_clock;
  std::FILE* m_file = nullptr;
  std::string m_path;
  double m_accumulatedSeconds = 0.0;
  int64_t m_intervalStart = 0;
  int32_t m_state = NoSession;
  uint16_t m_beginCount = 0;
  int32_t m_merges = 0;
  int32_t m_deletes = 0;
  int32_t m_additions = 0;
};
