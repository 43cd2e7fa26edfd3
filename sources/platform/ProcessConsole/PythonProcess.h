#pragma once
// Runs outside programs (the interpreter on a script of the engine's python
// folder, the registration executable) as child processes: the program is
// started directly with its argument vector (posix_spawn, never through a
// shell, so no argument can change what runs), inherits the terminal for
// its output and is waited for.
//
// Threads: any; each call waits on its own child only.

#include <string>
#include <vector>

struct ProgramRun {
  // The program started and exited with status 0 in time.
  bool ok = false;
  // Why not, in one sentence naming the program ("" when ok).
  std::string error;
};

// Runs `program` (an absolute path) with `arguments` (argv[1] on) and waits
// at most `timeoutSeconds` (0 or less: no limit). A child still running
// then is ended (SIGTERM to its process group, SIGKILL two seconds later).
// With `outputFile` the child's standard output and error go to that file
// (made new, mode 0600) instead of the terminal.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      double timeoutSeconds, const std::string& outputFile = {});

// Runs the interpreter of the setting "pythonExecutable" on
// `arguments` (the script's full path first, as GetPythonScriptPath gives
// it), with the limit of the setting "pythonProcessTimeoutSeconds". True
// when the script ran to completion with exit status 0; otherwise the
// reason is logged as an error naming `folder`/`file`.
bool RunPythonProcess(const std::string& folder, const std::string& file,
                      const std::vector<std::wstring>& arguments);

// UTF-8 of a wide string (the argument vectors are built wide).
std::string WideToUtf8(const std::wstring& text);
