#pragma once
// Real DICOM peers for the network client's tests: DCMTK's dcmqrscp archive
// and storescp receiver on 127.0.0.1, started with temporary configuration
// and storage, and stopped by their destructors.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace PacsTest {

// A TCP port on 127.0.0.1 that nothing listens on right now.
unsigned short FreePort();

// Runs a command line with a time limit; the result's status is 124 when the
// limit ran out.
VelmoraTest::CommandResult Run(const std::string& command, int seconds = 60);

// A program started in the background, ended (SIGTERM, then SIGKILL) and
// reaped by the destructor.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

// dcmqrscp serving the AE title "ARCHIVE". The move destinations it knows:
// "VELMORA" at `velmoraPort` and "STORESCP" at `storescpPort`.
class Archive {
 public:
  Archive(unsigned short velmoraPort, unsigned short storescpPort);
  const std::string& AETitle() const { return m_aeTitle; }
  unsigned short Port() const { return m_port; }
  // Stores the files with storescu; true on success.
  bool Store(const std::vector<std::filesystem::path>& files) const;
  // The Study Instance UIDs findscu lists for an all-empty study query.
  std::vector<std::string> FindStudyUIDs() const;

 private:
  VelmoraTest::TempDir m_dir;
  std::string m_aeTitle = "ARCHIVE";
  unsigned short m_port = 0;
  std::unique_ptr<Process> m_process;
};

// Waits until something accepts TCP connections on the port.
bool WaitForPort(unsigned short port, int seconds = 20);

// A pydicom test file.
std::filesystem::path PydicomFile(const std::string& name);

// Runs /usr/bin/python3 on a script; its standard output (the test fails
// when the script does).
std::string Python(const std::string& script);

// dcmdump of a file's data set (meta header left out), one element a line.
std::string DumpDataSet(const std::filesystem::path& file);

}  // namespace PacsTest
