// libFuzzer entry: the question and exercise library files (copied between
// installations, edited by hand) through both loaders, the start-up
// conversion and the save that follows. The first byte chooses the library;
// the rest is the file. A load never crashes, and a file that did not load
// is never lost: it is still there as it was, or kept aside whole. What the
// exercise library writes of a file it loaded reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DataLibraries/ExerciseLibrary.h"
#include "DataLibraries/QuestionLibrary.h"

namespace {
std::filesystem::path SmallLibraryProgramData() {
  static const std::filesystem::path folder = [] {
    char scratch[] = "/tmp/velmora-small-library-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) std::abort();
    setenv("XDG_STATE_HOME", scratch, 1);
    return std::filesystem::path(scratch) / "Velmora";
  }();
  return folder;
}

std::string SmallLibraryBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path folder = SmallLibraryProgramData();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const bool questions = (data[0] & 1) != 0;
  const std::filesystem::path file =
      folder / (questions ? "questionLibrary.json" : "exerciseLibrary.json");
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::ofstream(file, std::ios::binary) << text;
  ExerciseLibrary exercises;
  QuestionLibrary library;
  const bool clean = questions ? library.ReloadLibrary() : exercises.ReloadLibrary();
  if (questions) {
    exercises.ReloadLibrary();
    exercises.ConvertFromQuestionLibrary(library.GetEntries());
  } else {
    exercises.AddEntry("fuzz", MakeExercise(IExercise::PromptExercise));
    ExerciseLibrary reread;
    if (clean && !reread.ReloadLibrary()) std::abort();
  }
  if (!clean && SmallLibraryBytes(file) != text &&
      SmallLibraryBytes(file.string() + ".unreadable") != text)
    std::abort();
  return 0;
}
