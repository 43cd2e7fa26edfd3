// libFuzzer entry: the narration and supplemental library files (outside
// data: copied between installations, edited by hand, damaged by full
// disks) through both loaders, a look-up of every listed entry and the save
// that follows. The first byte chooses the library; the rest is the file. A
// load never crashes, lists nothing outside its folder, and a file it could
// not read whole is never lost: it is still there, or kept aside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DataLibraries/LibraryIndex.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"

namespace {
std::filesystem::path ProgramData() {
  static const std::filesystem::path folder = [] {
    char scratch[] = "/tmp/velmora-indexed-library-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) std::abort();
    setenv("XDG_STATE_HOME", scratch, 1);
    setenv("XDG_DATA_HOME", scratch, 1);
    return std::filesystem::path(scratch) / "Velmora";
  }();
  return folder;
}

// Below the folder, with no ".." element ("a..b" is a plain name).
bool Inside(const boost::filesystem::path& path, const std::string& folder) {
  const std::string text = "/" + path.string() + "/";
  return text.compare(0, folder.size() + 2, "/" + folder + "/") == 0 &&
         text.find("/../") == std::string::npos && text.find("\\") == std::string::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path folder = ProgramData();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "narration");
  std::filesystem::create_directories(folder / "supplemental");
  const bool narration = (data[0] & 1) != 0;
  const std::filesystem::path file =
      folder / (narration ? "narrationLibrary.json" : "supplementalLibrary.json");
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    // The quick reader of the common shape agrees with JsonCpp's.
    std::vector<DataLibraries::LibraryIndex::Element> quick, full;
    std::vector<std::string> skipped;
    std::string errors;
    if (DataLibraries::LibraryIndex::ParseCommonShape(text, quick)) {
      if (!DataLibraries::LibraryIndex::ParseWithJsonCpp(text, false, full, errors, skipped) ||
          quick.size() != full.size())
        std::abort();
      for (size_t i = 0; i < quick.size(); ++i)
        if (quick[i].path != full[i].path || quick[i].index != full[i].index) std::abort();
    }
  }
  std::ofstream(file, std::ios::binary) << text;
  if (narration) {
    NarrationLibrary library;
    library.ReloadLibrary();
    for (const auto& list : {library.GetFiles(), library.GetFolders()})
      for (const boost::filesystem::path& path : list)
        if (!Inside(path, "narration")) std::abort();
    library.UpdateIndex(1, 0, "narration/x.vln");
  } else {
    SupplementalLibrary library;
    library.ReloadLibrary();
    for (const auto& [kind, list] : library.GetFiles())
      for (const boost::filesystem::path& path : list)
        if (!Inside(path, "supplemental")) std::abort();
    library.UpdateIndex(1, 0, "supplemental/x.png");
  }
  const bool kept = std::filesystem::exists(file.string() + ".unreadable");
  if (!std::filesystem::exists(file) && !kept) std::abort();
  return 0;
}
