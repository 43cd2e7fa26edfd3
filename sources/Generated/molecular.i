// Molecular structures: fetch one from the structure archive or load a local
// file (parsed and cached as "<NAME>.bin"), record it in a project, and show
// the recorded structures in the open volume project.
// (Its headers are included at the top of korvane.i: the extensions of
// Project and VoxelProject are emitted where those classes are.)

namespace Molecular {

class MolecularDownloader {
 public:
  enum State { IDLE = 0, DOWNLOADING = 1, PARSING = 2, FINISHED = 3, FAILED = 4, CANCELLED = 5 };
  MolecularDownloader();
  ~MolecularDownloader();
  bool DownloadPDB(const std::string& identifier);
  bool LoadPDB(const std::string& path);
  void Cancel();
  int GetState() const;
  int GetDownloadPercentage() const;
  int GetParsingPercentage();
  static bool SetArchiveUrl(const std::string& url);
  static std::string GetArchiveUrl();
  static bool IsValidIdentifier(const std::string& identifier);
};

}  // namespace Molecular

%extend ProjectIO::Project {
  // Records the structure cached under `name` (its "<NAME>.bin") in the
  // project's current experiment. False for a name that is no identifier
  // or when the store refused the write.
  bool SetPDB(const std::string& name) {
    if (!Molecular::MolecularDownloader::IsValidIdentifier(name)) return false;
    const std::shared_ptr<ProjectIO::ProjectImplInterface>& meta = $self->GetImplementation();
    return meta && meta->SetPDB($self->GetCurrentExperiment(), name, glm::mat4(1.0f));
  }
}

%extend VoxelProject {
  // Reads the structures the project records again and shows them.
  void ReloadStructures() { $self->ReloadStructures(); }
  // The matrix the project's structures are drawn with, from structure
  // coordinates into the room (sixteen numbers, column after column).
  std::vector<float> GetStructureMatrix() {
    const glm::mat4 m = PDBManager::DrawingMatrix($self);
    return std::vector<float>(&m[0][0], &m[0][0] + 16);
  }
}
