// Slide-show archives (".vlSlides") of the supplemental library: a ZIP
// archive of a library folder's tree, its files stored, with the order of
// its entries as the last member "indices.json" (a JSON array of
// {"index", "path"}, files first, paths relative to the folder).
#include <algorithm>
#include <cstdio>

#include <json/json.h>
#include <boost/filesystem/operations.hpp>

#include "DataLibraries/SupplementalLibrary.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBArchiveExtract.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"

namespace fs = boost::filesystem;

namespace {
constexpr const char* kSlideShowIndex = "indices.json";
constexpr const char* kSlideShowFolder = "supplemental";
// An order larger than this is no slide show's.
constexpr size_t kSlideShowIndexLimit = size_t{64} << 20;
}  // namespace

bool SupplementalLibrary::ExportSlideShow(const fs::path& source, const fs::path& destination) {
  // A trailing separator or "." parts are dropped here, so every entry's
  // path below is relative to exactly this folder.
  const fs::path key = DataLibraries::LibraryKey(source);
  const fs::path disk = DiskPath(key, "export a slide show");
  if (disk.empty()) return false;
  boost::system::error_code ec;
  if (!fs::is_directory(fs::symlink_status(disk, ec))) {
    if (!SB::FileSystem::Copy(key, SB::Location::ProgramData, destination,
                              SB::Location::WorkingDir)) {
      Print(LOG_ERROR, "Cannot export %s to %s\n", key.string().c_str(),
            destination.string().c_str());
      return false;
    }
    return true;
  }
  PathList folders, files;
  DataLibraries::CollectLibraryTree(key, folders, files);
  // The archive's own order member takes that name; a file of the same name
  // at the top of the show would be dropped by the import anyway.
  files.erase(std::remove(files.begin(), files.end(), key / kSlideShowIndex), files.end());

  Json::Value order(Json::arrayValue);
  for (const PathList* list : {&files, &folders}) {
    for (const fs::path& entry : *list) {
      Json::Value item(Json::objectValue);
      item["index"] = m_index.Get(entry);
      item["path"] = entry.lexically_relative(key).string();
      order.append(item);
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter styled;
  const std::string orderText = styled.write(order);
#pragma GCC diagnostic pop

  const fs::path archivePath = destination.string() + ".vlSlides";
  // Written beside its name and renamed at the end: a failed export leaves
  // nothing that passes for a slide show.
  const fs::path partial = archivePath.string() + ".partial";
  bool ok = true;
  {
    SB::FileHandle archive =
        SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!archive.Valid()) {
      Print(LOG_ERROR, "Can not create zip file! (%s)\n", archivePath.string().c_str());
      return false;
    }
    SB::ZipWriter writer(archive, "");
    for (const fs::path& folder : folders) {
      if (!ok) break;
      ok = writer.AddDirectory((folder.lexically_relative(key).generic_string() + "/").c_str());
    }
    for (const fs::path& file : files) {
      if (!ok) break;
      SB::FileHandle member =
          SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::ProgramData);
      if (!member.Valid()) {
        Print(LOG_ERROR, "Can not create zip file!. (%s cannot be read)\n", file.string().c_str());
        ok = false;
        break;
      }
      ok = writer.AddFileInParts(file.lexically_relative(key).generic_string().c_str(), member, 0);
    }
    if (ok) {
      SB::FileHandle index(new SB::MemoryFileCopy(orderText.data(), orderText.size()),
                           kSlideShowIndex);
      ok = writer.AddFile(kSlideShowIndex, index, 0);
    }
    ok = writer.Finish() && ok;
    archive.Close();
  }
  if (ok) {
    fs::rename(partial, archivePath, ec);
    if (ec) {
      Print(LOG_ERROR, "Cannot write the slide show %s: %s\n", archivePath.string().c_str(),
            ec.message().c_str());
      ok = false;
    }
  } else {
    Print(LOG_ERROR, "The slide show %s was not written\n", archivePath.string().c_str());
  }
  if (!ok) fs::remove(partial, ec);
  return ok;
}

PathList SupplementalLibrary::ImportSlideShow(const fs::path& archivePath) {
  const std::string stem = archivePath.stem().string();
  std::string error;
  if (!DataLibraries::IsPlainName(stem, error)) {
    Print(LOG_ERROR, "The slide show %s is refused: %s\n", archivePath.string().c_str(),
          error.c_str());
    return {};
  }
  const fs::path show = fs::path(kSlideShowFolder) / stem;
  const fs::path disk = DiskPath(show, "import a slide show");
  if (disk.empty()) return {};
  boost::system::error_code ec;
  if (fs::exists(fs::symlink_status(disk, ec)) ||
      std::find(m_folders.begin(), m_folders.end(), show) != m_folders.end()) {
    Print(LOG_ERROR, "The slide show %s is refused: the library holds %s already\n",
          archivePath.string().c_str(), show.string().c_str());
    return {};
  }
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(archivePath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!handle.Valid()) {
    Print(LOG_ERROR, "The slide show %s cannot be opened\n", archivePath.string().c_str());
    return {};
  }
  SB::ZipReader reader(handle, "");
  if (!reader.IsValid()) {
    Print(LOG_ERROR, "The slide show %s is not a slide-show archive\n",
          archivePath.string().c_str());
    return {};
  }
  DataLibraries::UnpackPlan plan;
  if (!DataLibraries::PlanUnpacking(reader, disk, plan, error)) {
    Print(LOG_ERROR, "The slide show %s is refused: %s\n", archivePath.string().c_str(),
          error.c_str());
    return {};
  }

  // The order, checked whole before anything is unpacked.
  std::vector<DataLibraries::LibraryIndex::Element> elements;
  if (reader.FileExists(fs::path(kSlideShowIndex))) {
    SB::FileHandle member = reader.OpenFile(fs::path(kSlideShowIndex));
    std::string text;
    if (member.Valid() && member.GetSize() <= kSlideShowIndexLimit) {
      text.resize(member.GetSize());
      member.Seek(0);
      if (!member.Read(text.data(), text.size())) text.clear();
    }
    std::vector<std::string> skipped;
    std::string errors;
    if (!DataLibraries::LibraryIndex::Parse(text, true, elements, errors, skipped)) {
      Print(LOG_WARNING,
            "The order of the slide show %s cannot be read (%s); its files come "
            "without it\n",
            archivePath.string().c_str(), errors.c_str());
      elements.clear();
    }
    for (const std::string& reason : skipped)
      Print(LOG_WARNING, "Slide show %s: %s of its order was skipped\n",
            archivePath.string().c_str(), reason.c_str());
    for (DataLibraries::LibraryIndex::Element& element : elements) {
      std::vector<std::string> parts;
      if (!DataLibraries::SplitRelativePath(element.path.string(), parts, error) ||
          !DataLibraries::IsInsideFolder(disk, disk / element.path, error)) {
        Print(LOG_ERROR, "The slide show %s is refused: its order names %s\n",
              archivePath.string().c_str(), error.c_str());
        return {};
      }
    }
  }

  if (!SB::UnzipTo(reader, disk, {}, nullptr, DataLibraries::ExtractionLimit())) {
    DataLibraries::RemoveUnpacked(plan);
    fs::remove_all(disk, ec);
    Print(LOG_ERROR, "The slide show %s could not be unpacked whole; nothing of it was kept\n",
          archivePath.string().c_str());
    return {};
  }
  fs::remove(disk / kSlideShowIndex, ec);

  PathList result{show};
  for (const DataLibraries::LibraryIndex::Element& element : elements) {
    const fs::path entry = show / element.path;
    m_index.Set(entry, element.index);
    ListFile(entry);
    result.push_back(entry);
  }
  m_folders.push_back(show);
  const int count = static_cast<int>(DataLibraries::ListLibraryFolder(kSlideShowFolder).size());
  m_index.Set(show, std::max(count - 1, 0));
  SaveLibrary();
  return result;
}
