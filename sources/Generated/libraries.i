// The data libraries a script reaches through the core: the volume library
// (its entries and zipped projects), the render-setting snapshots and the
// script lists.
%{
#include "DataLibraries/PythonScriptLibrary.h"
#include "DataLibraries/ShaderSettingLibrary.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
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

// Snapshots of a project's stored render settings (see ShaderSettingLibrary.h).
class ShaderSettingLibrary {
 public:
  bool ReloadLibrary();
  // Captures the current experiment's settings of the project; False (the
  // reason logged) when a stored value does not decode or nothing was saved.
  bool AddShaderSetting(const std::string& name, ProjectIO::Project& project);
  // Writes the first snapshot of the name into the project's current
  // experiment; False when there is none or the write failed.
  bool LoadShaderSetting(const std::string& name, ProjectIO::Project& project);
  void RemoveShaderSetting(const std::string& name);
  void IncreasePosition(const std::string& name);
  void DecreasePosition(const std::string& name);
  std::vector<std::string> GetShaderSettingNames() const;
  bool HasShaderSetting(const std::string& name) const;
 private:
  ShaderSettingLibrary();
};

class PythonScriptLibrary {
 public:
  bool ReloadLibrary();
  bool HasScript(const std::string& name) const;
  void IncreasePosition(const std::string& name);
  void DecreasePosition(const std::string& name);
  void RemoveScript(const std::string& name);
  bool AddScript(const std::string& name, const std::string& path);
  bool GetIsDirty() const;
  void SetIsDirty(bool dirty);
 private:
  PythonScriptLibrary();
};

class TeleprompterScriptLibrary {
 public:
  bool ReloadLibrary();
  bool HasScript(const std::string& name) const;
  void IncreasePosition(const std::string& name);
  void DecreasePosition(const std::string& name);
  void RemoveScript(const std::string& name);
  std::string GetScript(const std::string& name) const;
  void RenameScript(const std::string& oldName, const std::string& newName);
  bool GetIsDirty() const;
  void SetIsDirty(bool dirty);
 private:
  TeleprompterScriptLibrary();
};

%extend PythonScriptLibrary {
  std::vector<std::string> GetScriptNames() const {
    std::vector<std::string> names;
    for (const PythonScriptLibrary::ScriptEntry& entry : $self->GetEntries())
      names.push_back(entry.name);
    return names;
  }
}

%extend TeleprompterScriptLibrary {
  bool CreateScript(const std::string& name, const std::string& text) {
    return $self->CreateScript(name, text.c_str());
  }
  void ReplaceScriptText(const std::string& name, const std::string& text) {
    $self->ReplaceScriptText(name, text.c_str());
  }
  std::vector<std::string> GetScriptNames() const {
    std::vector<std::string> names;
    for (const TeleprompterScriptLibrary::ScriptEntry& entry : $self->GetEntries())
      names.push_back(entry.name);
    return names;
  }
}

%extend Core {
  ShaderSettingLibrary* GetShaderSettingLibrary() const { return $self->GetShaderSettingLibrary(); }
  PythonScriptLibrary* GetPythonScriptLibrary() const { return $self->GetPythonScriptLibrary(); }
  TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const {
    return $self->GetTeleprompterScriptLibrary();
  }
}

%extend VoxelProject {
  // Stores the project's render settings in its metadata, as the menus' save
  // does, so that a snapshot can be taken of them.
  void SaveSettings() { $self->SaveSettings(); }
}

%extend RenderSchemes {
  // The current palette: a built-in colour map's key, "transfer" for the
  // transfer function, or empty.
  std::string GetCurrentPaletteID() const { return $self->GetCurrentPaletteID(); }
  // Makes built-in colour map `index` (0 to 15) current.
  void SetBuiltInPalette(int index) { $self->SetCurrentPalette(index); }
  // Makes the transfer function the palette.
  void SetTransferFunctionPalette() {
    $self->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
  }
}
