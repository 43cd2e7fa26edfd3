#include "DataLibraries/NarrationLibrary.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "Narration/NarrationFileWriter.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

constexpr const char* kNarrationFolder = "narration";

bool IsLibraryFile(const boost::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".vln" || extension == ".vla";
}

}  // namespace

std::string NarrationLibrary::CreateNarrationFile(
    int minBuildNumber, const std::string& name, SB::FileHandle recording, int durationSeconds,
    std::vector<std::string> projectNames, std::vector<std::string> supplementaryFilePaths,
    SB::FileHandle preview, SB::FileHandle audioTrack,
    std::map<double, NarrationFile::NarrationIndexEntry> index,
    std::map<double, Raster> thumbnails) {
  std::string stem = name;
  for (int n = 2; HasFile(stem + ".vln"); ++n) stem = name + " " + std::to_string(n);
  NarrationFileWriter::WriteFile(minBuildNumber, stem, std::move(recording), durationSeconds,
                                 std::move(projectNames), std::move(supplementaryFilePaths),
                                 std::move(preview), std::move(audioTrack), std::move(index),
                                 std::move(thumbnails));
  return GetPathFromFilename(stem + ".vln");
}

std::vector<std::string> NarrationLibrary::GetFileNames() const {
  std::vector<std::string> names;
  const boost::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath(kNarrationFolder, SB::Location::ProgramData);
  boost::system::error_code code;
  for (boost::filesystem::directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    if (boost::filesystem::is_regular_file(it->status()) && IsLibraryFile(it->path()))
      names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NarrationLibrary::GetFiles() const {
  std::vector<std::string> files;
  for (const std::string& name : GetFileNames()) files.push_back(GetPathFromFilename(name));
  return files;
}

std::string NarrationLibrary::GetPathFromFilename(const std::string& fileName) const {
  return std::string(kNarrationFolder) + "/" + fileName;
}

bool NarrationLibrary::HasFile(const std::string& fileName) const {
  if (fileName.empty() || fileName.find_first_of("/\\") != std::string::npos) return false;
  const std::vector<std::string> names = GetFileNames();
  return std::find(names.begin(), names.end(), fileName) != names.end();
}
