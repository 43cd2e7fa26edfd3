/*
 * Starts a child program with its standard output on a pipe, reads until the first newline, and
 * keeps the number that line starts with as the port. The child runs on after the constructor
 * returns, until Stop kills and reaps it.
 */
#include "ServerProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace VelmoraTest {

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return;
  m_pid = fork();
  if (m_pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held its own copy of the write end, read could not report end of file for a
  // child that exits without printing.
  close(pipeEnds[1]);
  if (m_pid < 0) {
    close(pipeEnds[0]);
    return;
  }
  std::string line;
  pollfd waitFor{pipeEnds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&waitFor, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  m_port = std::atoi(line.c_str());
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    // Makes a second Stop, such as the destructor's after an explicit one, do nothing.
    m_pid = -1;
  }
}

}  // namespace VelmoraTest
