// libFuzzer entry: presentation bundles (ZIP archives from outside) through
// the bundle import. Whatever the archive holds, nothing may be created
// outside the bundle's own folder and the library's program-data folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"

namespace {
// The folder is made on the first call and kept for the whole process. XDG_STATE_HOME is set in
// the same step, so call this before constructing the libraries. mkdtemp fills in the X's in
// place, which is why the template is a writable array.
std::filesystem::path Scratch() {
  static const std::filesystem::path folder = [] {
    char scratch[] = "/tmp/velmora-bundle-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) std::abort();
    setenv("XDG_STATE_HOME", (std::string(scratch) + "/state").c_str(), 1);
    std::filesystem::create_directories(std::filesystem::path(scratch) / "in");
    return std::filesystem::path(scratch);
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path scratch = Scratch();
  const std::filesystem::path bundle = scratch / "in" / "bundle.zip";
  // The temporary stream is closed at the end of this statement, so the whole archive is on disk
  // before the import opens it.
  std::ofstream(bundle, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  VolumeLibrary volumes;
  PresentationLibrary library;
  library.SetVolumeLibrary(&volumes);
  library.ImportPresentation(bundle.string());
  for (const auto& item : std::filesystem::directory_iterator(scratch)) {
    const std::string name = item.path().filename().string();
    if (name != "in" && name != "state") std::abort();
  }
  for (const auto& item : std::filesystem::directory_iterator(scratch / "in")) {
    const std::string name = item.path().filename().string();
    if (name != "bundle.zip" && name != "bundle") std::abort();
  }
  // Leftovers would carry over into the next input's checks. The "in" folder itself must stay,
  // since it is created only once; bundle.zip is truncated by the next write.
  std::filesystem::remove_all(scratch / "in" / "bundle");
  std::filesystem::remove_all(scratch / "state");
  return 0;
}
