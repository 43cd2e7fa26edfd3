// The narration and supplemental libraries a script reaches through the
// core: their lists and order, the changes to them and slide-show archives.
// Paths are text, relative to the program-data folder ("narration/a.vln",
// "supplemental/Show/slide.png"); paths of outside files are as given.
%{
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "supplemental-display/SupplementalFileManager.h"

namespace KorvaneIndexedLibraries {
inline std::vector<std::string> Texts(const PathList& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const boost::filesystem::path& path : paths) texts.push_back(path.string());
  return texts;
}
}  // namespace KorvaneIndexedLibraries
%}

class NarrationLibrary {
 public:
  void ReloadLibrary();
  std::vector<std::string> GetFileNames() const;
  bool HasFile(const std::string& fileName) const;
  bool HasCollision(const std::string& fileName) const;
  bool DoOldFormatNarrationsExist() const;
 private:
  NarrationLibrary();
};

%extend NarrationLibrary {
  std::vector<std::string> GetFiles() const {
    return KorvaneIndexedLibraries::Texts($self->GetFiles());
  }
  std::vector<std::string> GetFolders() const {
    return KorvaneIndexedLibraries::Texts($self->GetFolders());
  }
  int GetIndexByPath(const std::string& path) { return $self->GetIndexByPath(path); }
  // "" when no listed file has that name.
  std::string GetPathFromFilename(const std::string& fileName) const {
    return $self->GetPathFromFilename(fileName).string();
  }
  // An absolute folder inside the library's folder.
  void CreateFolder(const std::string& folder) { $self->CreateFolder(folder); }
  void UpdateIndex(int newIndex, int oldIndex, const std::string& path) {
    $self->UpdateIndex(newIndex, oldIndex, path);
  }
  bool ImportFile(const std::string& source, const std::string& prefix = "") {
    return $self->ImportFile(source, prefix);
  }
  void AddLearningModuleFile(const std::string& path) { $self->AddLearningModuleFile(path); }
  bool ExportNarration(const std::string& from, const std::string& to) {
    return $self->ExportNarration(from, to);
  }
  bool RemoveFile(const std::string& path) { return $self->RemoveFile(path); }
  bool RenameFile(const std::string& from, const std::string& to) {
    return $self->RenameFile(from, to);
  }
  void MoveFilePath(const std::string& from, const std::string& to, int newIndex) {
    $self->MoveFilePath(from, to, newIndex);
  }
  int GetNarrationFormatVersion(const std::string& path) const {
    return $self->GetNarrationFormatVersion(path);
  }
}

class SupplementalLibrary {
 public:
  void ReloadLibrary();
  std::string GetPath(const std::string& fileName) const;
  bool HasFile(const std::string& fileName) const;
  bool GetIsActiveDirectoryDirty() const;
  void SetIsActiveDirectoryDirty(bool dirty);
 private:
  SupplementalLibrary();
};

%extend SupplementalLibrary {
  // 0 unknown, 1 PNG, 2 saved-view card (.vlc), 3 folder, 4 MP4.
  static int GetFileFormat(const std::string& path) {
    return static_cast<int>(SupplementalLibrary::GetFileFormat(path));
  }
  // The folder relative to "supplemental" ("" for that folder itself).
  void SetActiveFilesList(const std::string& folder) { $self->SetActiveFilesList(folder); }
  std::vector<std::string> GetActiveFilesList() const {
    return KorvaneIndexedLibraries::Texts($self->GetActiveFilesList());
  }
  std::string GetActivePath() const { return $self->GetActivePath().string(); }
  std::vector<std::string> GetFolders() const {
    return KorvaneIndexedLibraries::Texts($self->GetFolders());
  }
  // The files of one kind (GetFileFormat's numbers).
  std::vector<std::string> GetFiles(int kind) const {
    const SupplementalLibrary::SupplementalFileMap files = $self->GetFiles();
    const auto found = files.find(static_cast<SupplementalLibrary::SupplementalFileFormat>(kind));
    return found == files.end() ? std::vector<std::string>()
                                : KorvaneIndexedLibraries::Texts(found->second);
  }
  int GetIndexByPath(const std::string& path) { return $self->GetIndexByPath(path); }
  bool AddFile(const std::string& source, const std::string& prefix = "") {
    return $self->AddFile(source, prefix);
  }
  void AddPath(const std::string& path) { $self->AddPath(path); }
  // An absolute folder inside the library's folder.
  void AddFolder(const std::string& folder) { $self->AddFolder(folder); }
  void UpdateIndex(int newIndex, int oldIndex, const std::string& path) {
    $self->UpdateIndex(newIndex, oldIndex, path);
  }
  void MoveFilePath(const std::string& from, const std::string& to, int index) {
    $self->MoveFilePath(from, to, index);
  }
  bool RemoveFile(const std::string& path) { return $self->RemoveFile(path); }
  bool RenameFile(const std::string& from, const std::string& to) {
    return $self->RenameFile(from, to);
  }
  // Writes destination + ".vlSlides" (a single file: destination itself).
  bool ExportSlideShow(const std::string& source, const std::string& destination) {
    return $self->ExportSlideShow(source, destination);
  }
  // The show's folder, then every entry of its order; empty when refused.
  std::vector<std::string> ImportSlideShow(const std::string& archive) {
    return KorvaneIndexedLibraries::Texts($self->ImportSlideShow(archive));
  }
}

// The room screen's slides (see SupplementalFileManager.h).
class SupplementalFileManager {
 public:
  void SetSlideIndex(int index, bool forward = true);
  void Update(float dt);
  std::string GetDisplayImageName() const;
  int GetSlideIndex() const;
 private:
  SupplementalFileManager();
};

%extend SupplementalFileManager {
  // "" blanks the screen.
  void SetDisplayImage(const std::string& path) { $self->SetDisplayImage(path); }
  void LaunchVLC(const std::string& path) { $self->LaunchVLC(path); }
}

%extend Core {
  SupplementalFileManager* GetSupplementalFileManager() const {
    return $self->GetSupplementalFileManager();
  }
  NarrationLibrary* GetNarrationLibrary() const { return $self->GetNarrationLibrary(); }
  SupplementalLibrary* GetSupplementalLibrary() const { return $self->GetSupplementalLibrary(); }
}
