// The data libraries a script reaches through the core: the volume library
// (its entries and zipped projects).
%{
#include "DataLibraries/VolumeLibrary.h"
%}

class VolumeLibrary {
 public:
  bool ReloadLibrary();
  bool SaveLibrary();
  bool HasEntry(const std::string& name) const;
  bool HasProjectFile(const std::string& path) const;
  void CancelProjectExport();
 private:
  VolumeLibrary();
};

%extend VolumeLibrary {
  // Starts packing the entry's project into `destination` on a worker; the
  // archive appears under that name only once it is complete. False when
  // the export could not start (the reason was shown).
  bool ExportProject(const std::string& name, const std::string& destination) {
    return $self->ExportProject(name, boost::filesystem::path(destination));
  }
  // The unpacked project file, or "" when the archive could not be read,
  // was refused or failed (nothing of it is left then).
  std::string UnzipVLGZ(const std::string& archive, const std::string& destination = "") {
    return $self->UnzipVLGZ(boost::filesystem::path(archive), boost::filesystem::path(destination))
        .string();
  }
  bool ImportProject(const std::string& path) { return $self->ImportProject(path); }
  // The project file of the entry, "" for an unknown name.
  std::string GetEntryPath(const std::string& name) const { return $self->GetEntry(name).path; }
  std::vector<std::string> GetEntryNames() const {
    std::vector<std::string> names;
    for (const VolumeLibrary::LibraryEntry& entry : $self->GetLibraryEntries())
      names.push_back(entry.name);
    return names;
  }
}

%extend Core {
  VolumeLibrary* GetVolumeLibrary() const { return $self->GetVolumeLibrary(); }
}
