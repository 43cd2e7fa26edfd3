// libFuzzer entry: slide-show archives (".vlSlides" from colleagues) through
// the supplemental library's import. Whatever the archive holds, nothing may
// be created outside the new show's folder, and an archive that is refused
// leaves no folder and no entry behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DataLibraries/SupplementalLibrary.h"

namespace {
std::filesystem::path Scratch() {
  static const std::filesystem::path folder = [] {
    char scratch[] = "/tmp/velmora-slides-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) std::abort();
    setenv("XDG_STATE_HOME", (std::string(scratch) + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(scratch) + "/data").c_str(), 1);
    std::filesystem::create_directories(std::filesystem::path(scratch) / "in");
    return std::filesystem::path(scratch);
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path scratch = Scratch();
  const std::filesystem::path programData = scratch / "state" / "Velmora";
  std::filesystem::remove_all(programData);
  std::filesystem::create_directories(programData / "supplemental");
  const std::filesystem::path archive = scratch / "in" / "Show.vlSlides";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  SupplementalLibrary library;
  library.ReloadLibrary();
  const PathList added = library.ImportSlideShow(archive.string());
  for (const boost::filesystem::path& path : added) {
    const std::string text = "/" + path.string() + "/";
    if (text.compare(0, 19, "/supplemental/Show/") != 0 || text.find("/../") != std::string::npos)
      std::abort();
  }
  // Only the library's own files at the top, only the show in its folder.
  for (const auto& item : std::filesystem::directory_iterator(programData)) {
    const std::string name = item.path().filename().string();
    if (name != "supplemental" && name.rfind("supplementalLibrary.json", 0) != 0) std::abort();
  }
  for (const auto& item : std::filesystem::directory_iterator(programData / "supplemental"))
    if (item.path().filename() != "Show") std::abort();
  if (added.empty() && std::filesystem::exists(programData / "supplemental" / "Show")) std::abort();
  for (const auto& item : std::filesystem::directory_iterator(scratch / "in"))
    if (item.path().filename() != "Show.vlSlides") std::abort();
  return 0;
}
