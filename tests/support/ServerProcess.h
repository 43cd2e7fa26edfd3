#pragma once
// A helper server (a Python script) run by a test: started with its
// arguments, its port read from the first line it prints, stopped (SIGKILL)
// at the end of the test or on Stop.

#include <string>
#include <sys/types.h>
#include <vector>

namespace VelmoraTest {

class ServerProcess {
 public:
  // Runs `program` with `arguments`; Port() is 0 when it did not start or
  // printed no port within 20 seconds.
  ServerProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port() const { return m_port; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  void Stop();

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace VelmoraTest
