#pragma once
// The console of external scripts: while a Python script that prints its
// progress runs, the engine's own windows are hidden and the terminal the
// engine was started from shows the script's output; afterwards the windows
// come back.
//
// Windows are found on the X server as the top-level windows whose
// _NET_WM_PID is this process (every GLFW window carries it), through a
// connection of the layer's own, so the calls may run on any thread. Without
// an X display there are no windows and only the banner is written.
//
// Threads: one script console at a time; the window list is guarded by a
// mutex of its own.

#include <filesystem>
#include <string>
#include <vector>

// Hides every visible window of this process, remembering it, and writes a
// banner to standard output. A second call before the restore adds to the
// remembered windows: all of them come back with the restore.
void OpenProcessConsole();
// Shows every window hidden since the last restore again and forgets them.
void RestoreAfterProcessConsole();

// The X window ids of this process's top-level windows (mapped or not);
// empty without a display.
std::vector<unsigned long> EnumerateProcessWindows();

// The engine's python folder (beside the binary that holds the engine).
std::filesystem::path GetPythonFolder();
// python folder / folder / file; each byte of the names widened to one
// character (the names are ASCII).
std::wstring GetPythonScriptPath(const std::string& folder, const std::string& file);
