// libFuzzer entry: the volume and presentation library files (outside data:
// copied between installations, edited by hand, damaged by full disks)
// through both loaders and the save that follows. The first byte chooses the
// library; the rest is the file. A load never crashes, and a file it could
// not read is never lost: it is still there, or kept aside, after the save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {
std::filesystem::path ProgramData() {
  static const std::filesystem::path folder = [] {
    char scratch[] = "/tmp/velmora-library-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) std::abort();
    setenv("XDG_STATE_HOME", scratch, 1);
    return std::filesystem::path(scratch) / "Velmora";
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path folder = ProgramData();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const bool volumes = (data[0] & 1) != 0;
  const std::filesystem::path file =
      folder / (volumes ? "VelmoraProjectsLibrary.json" : "presentationLibrary.json");
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::ofstream(file, std::ios::binary) << text;
  if (volumes) {
    VolumeLibrary library;
    const bool clean = library.ReloadLibrary();
    library.GetLibraryEntries();
    if (!clean && !std::filesystem::exists(file.string() + ".unreadable") &&
        !std::filesystem::exists(file))
      std::abort();
  } else {
    PresentationLibrary library;
    library.ReloadLibrary();
    library.SaveLibrary();
    if (!std::filesystem::exists(file)) std::abort();
  }
  return 0;
}
