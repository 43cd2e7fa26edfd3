#include "platform/ProcessConsole/PythonProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"

extern char** environ;

namespace {

std::string DescribeStatus(const std::string& program, int status) {
  if (WIFEXITED(status))
    return program + " exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return program + " was ended by signal " + std::to_string(WTERMSIG(status));
  return program + " ended abnormally";
}

// Waits for the child without blocking past the deadline; true with the
// status once it has ended.
bool PythonProcessWaitUntil(pid_t child, std::chrono::steady_clock::time_point deadline,
                            bool limited, int& status) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return true;
    if (done < 0 && errno != EINTR) {
      status = 0;
      return true;
    }
    if (limited && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      double timeoutSeconds, const std::string& outputFile) {
  ProgramRun run;
  if (program.empty() || program[0] != '/') {
    run.error = "the program \"" + program + "\" is not an absolute path";
    return run;
  }
  std::vector<std::string> strings;
  strings.reserve(arguments.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The child leads a process group of its own, so that a timeout ends
  // whatever it started too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    run.error = "could not start " + program + ": " + std::strerror(spawned);
    return run;
  }
  const bool limited = timeoutSeconds > 0.0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(limited ? timeoutSeconds : 0.0));
  int status = 0;
  if (!PythonProcessWaitUntil(child, deadline, limited, status)) {
    kill(-child, SIGTERM);
    if (!PythonProcessWaitUntil(child, std::chrono::steady_clock::now() + std::chrono::seconds(2),
                                true, status)) {
      kill(-child, SIGKILL);
      PythonProcessWaitUntil(child, deadline, false, status);
    }
    run.error = program + " did not finish within " + std::to_string(timeoutSeconds) +
                " seconds and was ended";
    return run;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.ok = true;
    return run;
  }
  run.error = DescribeStatus(program, status);
  return run;
}

bool RunPythonProcess(const std::string& folder, const std::string& file,
                      const std::vector<std::wstring>& arguments) {
  const std::string interpreter = ConfigManager::GetStringVariable("pythonExecutable");
  const int timeout = ConfigManager::GetIntVariable("pythonProcessTimeoutSeconds");
  std::vector<std::string> narrow;
  narrow.reserve(arguments.size());
  for (const std::wstring& argument : arguments) narrow.push_back(WideToUtf8(argument));
  std::fflush(stdout);
  const ProgramRun run = RunProgram(interpreter, narrow, timeout);
  if (!run.ok) {
    Print(LOG_ERROR, "The script %s/%s failed: %s", folder.c_str(), file.c_str(),
          run.error.c_str());
  }
  return run.ok;
}
