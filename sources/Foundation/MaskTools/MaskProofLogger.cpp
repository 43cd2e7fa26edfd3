/*
 * Keeps one comma-separated file open per session and counts the events written to it.
 * BeginSession moves the state to Running only once the BEGIN row is on file, and EndSession drops
 * both file and state whatever the outcome. Rows go through WriteRow, which reads the clock for
 * the timestamp, and a counter changes only after its row succeeded. Pausing affects nothing but
 * the working time, which is the sum of the finished intervals plus the one in progress.
 */
#include "Foundation/MaskTools/MaskProofLogger.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

int64_t MaskProofSystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

// A plain file name: a name that reaches another folder, or holds bytes a
// terminal or a CSV reader would take for something else, is refused.
bool MaskProofNameIsPlain(const std::string& name) {
  // Two dots in a row are refused anywhere, so "a..b" fails as well as "..". The loop reads bytes
  // as unsigned: as signed chars, the bytes of UTF-8 letters would be negative and fall below
  // 0x20.
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string MaskProofTimestamp(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // UTC, as the trailing Z states: 0 seconds gives "1970-01-01T00:00:00Z".
  gmtime_r(&t, &utc);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
  return std::string(text, length);
}

}  // namespace

MaskProofLogger::MaskProofLogger() : MaskProofLogger(&MaskProofSystemClock) {}

// An empty function falls back to the system clock, since calling an empty std::function throws.
MaskProofLogger::MaskProofLogger(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&MaskProofSystemClock)) {}

MaskProofLogger::~MaskProofLogger() { CloseFile(); }

// Leaves m_state alone; a caller that ends a running session has to set it.
void MaskProofLogger::CloseFile() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_path.clear();
}

// Needs an open file. The row brings its own leading comma: at clock 0, ",DELETE,7" is written as
// "1970-01-01T00:00:00Z,DELETE,7".
bool MaskProofLogger::WriteRow(const std::string& row) {
  const std::string line = MaskProofTimestamp(m_clock()) + row + "\n";
  if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0) {
    VLERROR("Could not write to the proofreading log %s: %s", m_path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool MaskProofLogger::BeginSession(const std::string& name, uint16_t maskCount) {
  // 1.
  if (m_state != NoSession || IsOpen()) {
    VLERROR("Could not begin MaskProofLogger session; another session is already running.");
    return false;
  }
  if (!MaskProofNameIsPlain(name)) {
    VLERROR("Could not begin MaskProofLogger session; \"%s\" is not a plain file name.",
            name.c_str());
    return false;
  }
  // 2. A log is the record of a past session: it is never replaced ("x":
  // made here, or the call fails).
  const boost::filesystem::path folder = SB::FileSystem::GetLocationRoot(SB::Location::Documents);
  // A relative folder would put the log under the working directory.
  if (!folder.is_absolute()) {
    VLERROR("Could not open log file with name %s (the Documents folder is not known)",
            name.c_str());
    return false;
  }
  boost::system::error_code ec;
  // A folder that could not be made shows up as a failed fopen below.
  boost::filesystem::create_directories(folder, ec);
  const std::string path = (folder / (name + ".csv")).string();
  std::FILE* file = std::fopen(path.c_str(), "wx");
  if (!file) {
    if (errno == EEXIST) {
      VLERROR("Could not begin MaskProofLogger session; the log file %s exists already.",
              path.c_str());
    } else {
      VLERROR("Could not open log file with name %s", name.c_str());
    }
    return false;
  }
  m_file = file;
  m_path = path;
  // 3.
  const int64_t now = m_clock();
  if (!WriteRow(",BEGIN," + std::to_string(maskCount))) {
    // CloseFile clears m_path, so the removal uses the local copy. Removing the file frees the
    // name, which "wx" would otherwise refuse on the next try.
    CloseFile();
    boost::filesystem::remove(path, ec);
    return false;
  }
  m_beginCount = maskCount;
  m_state = Running;
  m_intervalStart = now;
  m_accumulatedSeconds = 0.0;
  m_merges = 0;
  m_deletes = 0;
  m_additions = 0;
  return true;
}

// A paused session still accepts events; only its working time stands still.
bool MaskProofLogger::LogDelete(uint16_t id) {
  if (!IsOpen() || m_state == NoSession) {
    VLERROR("Could not log DELETE; no session is currently running.");
    return false;
  }
  if (!WriteRow(",DELETE," + std::to_string(id))) return false;
  ++m_deletes;
  return true;
}

bool MaskProofLogger::LogMerge(uint16_t first, uint16_t second) {
  if (!IsOpen() || m_state == NoSession) {
    VLERROR("Could not log MERGE; no session is currently running.");
    return false;
  }
  if (!WriteRow(",MERGE," + std::to_string(first) + "," + std::to_string(second))) return false;
  ++m_merges;
  return true;
}

bool MaskProofLogger::PauseSession() {
  if (m_state != Running || !IsOpen()) {
    VLERROR("Could not pause MaskProofLogger session; no session is currently running.");
    return false;
  }
  // Started at 100, paused at 160, resumed at 500 and ended at 530, a session lasts 60 + 30 = 90
  // seconds. No row records the pause.
  m_accumulatedSeconds += static_cast<double>(m_clock() - m_intervalStart);
  m_state = Paused;
  return true;
}

bool MaskProofLogger::UnpauseSession() {
  if (m_state != Paused || !IsOpen()) {
    VLERROR("Could not unpause MaskProofLogger session; no session is currently paused.");
    return false;
  }
  m_intervalStart = m_clock();
  m_state = Running;
  return true;
}

double MaskProofLogger::GetSessionDuration() const {
  switch (m_state) {
    case Running: return m_accumulatedSeconds + static_cast<double>(m_clock() - m_intervalStart);
    case Paused: return m_accumulatedSeconds;
    case NoSession: return 0.0;
    default:
      VLWARNING("Encountered unknown session state in MaskProofLogger::GetSessionDuration().");
      return 0.0;
  }
}

// Begun with 10 masks and ended with 9 after 2 merges and 1 delete, a session has 2 + 1 + 9 - 10 =
// 2 additions.
bool MaskProofLogger::EndSession(uint16_t maskCount) {
  if (m_state == NoSession || !IsOpen()) {
    VLERROR("Could not end MaskProofLogger session; no session is currently running.");
    return false;
  }
  // 1-4. Each merge and each delete removes one id; the rest of the change
  // in the count are additions.
  m_additions =
      m_merges + m_deletes + static_cast<int32_t>(maskCount) - static_cast<int32_t>(m_beginCount);
  char duration[64];
  // Has to come before m_state becomes NoSession, for which the duration is 0.
  std::snprintf(duration, sizeof duration, "%f", GetSessionDuration());
  // The chain stops at the first row that fails, so no total is written after a gap.
  bool written = WriteRow(",END," + std::to_string(maskCount)) &&
                 WriteRow(",TOTAL MERGE," + std::to_string(m_merges)) &&
                 WriteRow(",TOTAL DELETE," + std::to_string(m_deletes)) &&
                 WriteRow(",TOTAL ADD," + std::to_string(m_additions)) &&
                 WriteRow(",TOTAL DURATION," + std::string(duration));
  // 5.
  if (std::fclose(m_file) != 0 && written) {
    // The file is closed whether or not the rows succeeded; a failing close is logged only when no
    // row has already reported an error.
    VLERROR("Could not write to the proofreading log %s: %s", m_path.c_str(), std::strerror(errno));
    written = false;
  }
  m_file = nullptr;
  m_path.clear();
  // The counters are kept, so they stay readable until the next BeginSession resets them.
  m_state = NoSession;
  return written;
}
