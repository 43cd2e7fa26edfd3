#pragma once
// Open and save file dialogs.
//
// There is no desktop dialog service on this platform: a dialog is answered by
// a responder that the host (or a test) installs, which receives what a
// system dialog would show. With no responder installed a dialog answers at
// once as cancelled.

#include <functional>
#include <string>
#include <vector>

// The chosen path and whether one was chosen.
struct FileDialogResult {
  std::string path;
  bool success = false;
};

namespace SB::Platform {

struct FileDialogRequest {
  std::string title;                // "Open dialog" or "Save dialog"
  std::vector<std::string> filter;  // description, pattern, description, pattern, ...
  int filterIndex = 1;              // the pair shown first, counted from 1
  bool save = false;
  bool pathMustExist = true;  // the chosen file's folder must exist
  bool fileMustExist = true;  // the chosen file itself must exist (open only)
};

using FileDialogResponder = std::function<FileDialogResult(const FileDialogRequest&)>;

// Installs the responder for every later dialog (an empty function restores
// the cancelling default). Returns the previous responder. Thread-safe.
FileDialogResponder SetFileDialogResponder(FileDialogResponder responder);

// The strings of a filter text in which "|" separates them: the text is
// limited to 2047 characters and the list ends at the first empty string,
// so "Project file (*.json)|*.json|" gives "Project file (*.json)", "*.json".
std::vector<std::string> SplitFileDialogFilter(const std::string& filter);

}  // namespace SB::Platform

// Shows an open dialog, or a save dialog when save is set, with the filter
// ("description|pattern|..."). A cancelled dialog, or an answer that breaks
// the dialog's rules (a file to open that does not exist, a folder that does
// not exist), gives an empty path and no success.
FileDialogResult ShowFileDialog(const std::string& filter, bool save);

// Lets the user pick a project file (*.json). On success stores the path,
// writes "Opening file: <path>" to standard output and answers true; else
// answers false and leaves path unchanged.
bool OpenProjectFileDialog(std::string& path);
