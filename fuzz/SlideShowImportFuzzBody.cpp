#include "SlideShowImportFuzzBody.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DataLibraries/SupplementalLibrary.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace VelmoraFuzz {

namespace {

namespace fs = std::filesystem;

// The folder the archive is written to, made once and removed at exit: in
// memory when the system has a memory file system, since every input
// writes it anew.
struct ScratchFolder {
  ScratchFolder() {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path();
    path = base / ("velmora-slides-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
  fs::path path;
};

const fs::path& InputFolder() {
  static const ScratchFolder folder;
  return folder.path;
}

}  // namespace

void SlideShowImportOneInput(const uint8_t* data, size_t size) {
  const fs::path programData =
      SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData).string();
  fs::remove_all(programData);
  fs::create_directories(programData / "supplemental");
  const fs::path archive = InputFolder() / "Show.vlSlides";
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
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
  for (const auto& item : fs::directory_iterator(programData)) {
    const std::string name = item.path().filename().string();
    if (name != "supplemental" && name.rfind("supplementalLibrary.json", 0) != 0) std::abort();
  }
  for (const auto& item : fs::directory_iterator(programData / "supplemental"))
    if (item.path().filename() != "Show") std::abort();
  if (added.empty() && fs::exists(programData / "supplemental" / "Show")) std::abort();
  for (const auto& item : fs::directory_iterator(InputFolder()))
    if (item.path().filename() != "Show.vlSlides") std::abort();
}

}  // namespace VelmoraFuzz
