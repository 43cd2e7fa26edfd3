/*
 * Runs real command-line DICOM programs as child processes for the tests and turns their exit
 * status and text into results and gtest expectations. An Archive picks a free loopback port,
 * writes its configuration into a temporary directory, starts the server through Process and waits
 * until the port accepts a connection, after which Store and FindStudyUIDs can talk to it. The
 * one-shot tools run through a shell, so file paths go through ShellQuote first.
 */
#include "PACS/PacsTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace PacsTest {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

unsigned short FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick an unused port, which getsockname then reads back. The socket is
  // closed before returning, so the caller can bind the number, but it is not reserved.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

VelmoraTest::CommandResult Run(const std::string& command, int seconds) {
  // The command is one quoted argument of the inner bash, so pipes and quotes in it are read
  // there. A command that ignores the first signal is killed 5 seconds later.
  return VelmoraTest::RunCommand("timeout -k 5 " + std::to_string(seconds) + " bash -c " +
                                 ShellQuote(command) + " 2>&1");
}

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  m_pid = ::fork();
  if (m_pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execvp needs the closing null pointer and returns only on failure. The child then leaves
    // through _exit, which skips the exit handlers it inherited from the test process.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

Process::~Process() {
  // A failed fork leaves -1, and kill with -1 would signal every process the user may signal.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  // 50 polls 20 ms apart give the program about a second to end by itself.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
}

bool WaitForPort(unsigned short port, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Archive::Archive(unsigned short velmoraPort, unsigned short storescpPort) {
  m_port = FreePort();
  std::filesystem::create_directories(m_dir / "db");
  std::ostringstream config;
  config << "NetworkTCPPort  = " << m_port << "\n"
         << "MaxPDUSize      = 16384\nMaxAssociations = 16\n\n"
         << "HostTable BEGIN\n"
         << "velmora = (VELMORA, 127.0.0.1, " << velmoraPort << ")\n"
         << "storescp = (STORESCP, 127.0.0.1, " << storescpPort << ")\n"
         << "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\n"
         << "AETable BEGIN\n"
         << m_aeTitle << "  " << (m_dir / "db").string() << "  RW (200, 1024mb) ANY\n"
         << "AETable END\n";
  VelmoraTest::WriteFileBytes(m_dir / "dcmqrscp.cfg", config.str());
  // m_process is declared after m_dir, so it is destroyed first: the server stops before its
  // storage directory goes.
  m_process = std::make_unique<Process>(
      std::vector<std::string>{"dcmqrscp", "-c", (m_dir / "dcmqrscp.cfg").string()},
      m_dir / "dcmqrscp.log");
  EXPECT_TRUE(WaitForPort(m_port)) << "dcmqrscp did not start";
}

bool Archive::Store(const std::vector<std::filesystem::path>& files) const {
  std::string command = "storescu -aec " + m_aeTitle + " 127.0.0.1 " + std::to_string(m_port);
  for (const auto& file : files) command += " " + ShellQuote(file.string());
  const VelmoraTest::CommandResult result = Run(command);
  EXPECT_EQ(result.status, 0) << result.output;
  return result.status == 0;
}

std::vector<std::string> Archive::FindStudyUIDs() const {
  const VelmoraTest::CommandResult result =
      Run("findscu -v -S -aec " + m_aeTitle + " 127.0.0.1 " + std::to_string(m_port) +
          " -k QueryRetrieveLevel=STUDY -k StudyInstanceUID");
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<std::string> uids;
  // UI values are padded to an even length, so one trailing null or space stays outside the
  // captured UID.
  const std::regex uid(R"(\(0020,000d\) UI \[([0-9.]+)[ \x00]?\])");
  for (std::sregex_iterator it(result.output.begin(), result.output.end(), uid), end; it != end;
       ++it) {
    uids.push_back((*it)[1]);
  }
  return uids;
}

std::filesystem::path PydicomFile(const std::string& name) {
  // Static, so Python is asked once per test process; end='' keeps a line break out of the path.
  static const std::string folder =
      Python("import os, pydicom.data\n"
             "print(os.path.dirname(pydicom.data.get_testdata_file('CT_small.dcm')), end='')\n");
  return std::filesystem::path(folder) / name;
}

std::string Python(const std::string& script) {
  const VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "s.py", script);
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + ShellQuote((dir / "s.py").string()));
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

std::string DumpDataSet(const std::filesystem::path& file) {
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("dcmdump -dc +L " + ShellQuote(file.string()) + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  // Keep only the data set: everything after the "# Dicom-Data-Set" line.
  const size_t start = result.output.find("# Dicom-Data-Set");
  // Without the marker the whole output is returned, so a failed comparison still shows what
  // dcmdump printed.
  return start == std::string::npos ? result.output : result.output.substr(start);
}

}  // namespace PacsTest
