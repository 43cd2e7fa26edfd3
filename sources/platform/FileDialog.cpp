/*
 * Answers file dialogs through a replaceable callback. ShowFileDialog turns the filter and the
 * save flag into a request, hands it to the responder installed with SetFileDialogResponder, and
 * checks the returned path before passing it on. One mutex guards the shared responder. Without a
 * responder, or when the answer fails a check, the caller gets a default-constructed result.
 */
#include "platform/FileDialog.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "SBFramework/SBAssert.h"

namespace SB::Platform {
namespace {

constexpr size_t kFilterBufferSize = 2048;

std::mutex& ResponderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold ResponderMutex while they use the returned reference.
FileDialogResponder& Responder() {
  static FileDialogResponder responder;
  return responder;
}

// Whether the answer keeps the rules the dialog was shown with.
bool AnswerKeepsRules(const FileDialogRequest& request, const std::string& path) {
  // The error_code overloads report a failed lookup as false instead of throwing.
  std::error_code error;
  const std::filesystem::path chosen(path);
  if (request.fileMustExist && !std::filesystem::is_regular_file(chosen, error)) return false;
  if (request.pathMustExist) {
    // A bare name such as "a.json" has no parent, so the current directory is checked.
    const std::filesystem::path folder = chosen.has_parent_path() ? chosen.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, error)) return false;
  }
  return true;
}

}  // namespace

// Returns the previous responder so that the caller can put it back later.
FileDialogResponder SetFileDialogResponder(FileDialogResponder responder) {
  std::lock_guard<std::mutex> lock(ResponderMutex());
  FileDialogResponder previous = std::move(Responder());
  Responder() = std::move(responder);
  return previous;
}

std::vector<std::string> SplitFileDialogFilter(const std::string& filter) {
  std::vector<std::string> strings;
  std::string text = filter.substr(0, kFilterBufferSize - 1);
  size_t start = 0;
  while (start < text.size()) {
    // Without a further separator the rest of the text is the last piece: "A|*.x" gives "A" and
    // "*.x".
    const size_t end = std::min(text.find('|', start), text.size());
    if (end == start) break;  // an empty string ends the list
    strings.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

}  // namespace SB::Platform

FileDialogResult ShowFileDialog(const std::string& filter, bool save) {
  using namespace SB::Platform;
  if (filter.size() >= kFilterBufferSize)
    Print(LOG_WARNING, "File dialog filter longer than %zu characters is cut",
          kFilterBufferSize - 1);
  FileDialogRequest request;
  request.title = save ? "Save dialog" : "Open dialog";
  request.filter = SplitFileDialogFilter(filter);
  request.save = save;
  // A save dialog must accept a new file name; only its folder has to exist.
  request.fileMustExist = !save;

  FileDialogResponder responder;
  {
    // Copied under the lock and called outside it: a responder may wait for a person.
    std::lock_guard<std::mutex> lock(ResponderMutex());
    responder = Responder();
  }
  if (!responder) return FileDialogResult{};
  FileDialogResult result = responder(request);
  if (!result.success || result.path.empty() || !AnswerKeepsRules(request, result.path))
    return FileDialogResult{};
  return result;
}

// path is left untouched unless a file was chosen.
bool OpenProjectFileDialog(std::string& path) {
  const FileDialogResult result = ShowFileDialog("Project file (*.json)|*.json|", false);
  if (!result.success) return false;
  path = result.path;
  std::printf("Opening file: %s\n", path.c_str());
  return true;
}
