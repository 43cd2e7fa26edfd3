// The data libraries a script reaches through the core: the volume library
// (its entries and zipped projects), the render-setting snapshots, the
// script lists, and the exercise and question libraries.
%{
#include <sstream>

#include <json/json.h>

#include "DataLibraries/ExerciseLibrary.h"
#include "DataLibraries/PythonScriptLibrary.h"
#include "DataLibraries/QuestionLibrary.h"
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

// Saved exercises under titles, each in its own JSON form (see
// ExerciseLibrary.h). Scripts pass and receive that form as JSON text.
class ExerciseLibrary {
 public:
  bool ReloadLibrary();
  bool SaveLibrary();
  bool IsLoaded() const;
  void RemoveEntry(const std::string& title);
  bool HasEntry(const std::string& title) const;
 private:
  ExerciseLibrary();
};

%extend ExerciseLibrary {
  // The nine type names, in type order.
  static std::vector<std::string> GetTypeNames() { return ExerciseLibrary::GetExerciseTypeNames(); }
  std::vector<std::string> GetEntryTitles() const {
    std::vector<std::string> titles;
    for (const ExerciseLibrary::ExerciseEntry& entry :
         const_cast<ExerciseLibrary*>($self)->GetEntries())
      titles.push_back(entry.title);
    return titles;
  }
  // The first entry of that title: its type (-1 when there is none) and its
  // JSON form ("" when there is none).
  int GetEntryType(const std::string& title) const {
    for (const ExerciseLibrary::ExerciseEntry& entry :
         const_cast<ExerciseLibrary*>($self)->GetEntries())
      if (entry.title == title && entry.exercise)
        return static_cast<int>(entry.exercise->GetExerciseType());
    return -1;
  }
  std::string GetEntryJson(const std::string& title) const {
    for (const ExerciseLibrary::ExerciseEntry& entry :
         const_cast<ExerciseLibrary*>($self)->GetEntries())
      if (entry.title == title && entry.exercise) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, entry.exercise->GetAsJson());
      }
    return std::string();
  }
  // Files an exercise of `type` (0 to 8) read from `json`, then saves. False,
  // filing nothing, when the type is unknown or the kind refuses the text.
  bool AddEntryFromJson(const std::string& title, int type, const std::string& json) {
    if (type < 0 || type >= IExercise::NumberOfExerciseTypes) return false;
    Json::CharReaderBuilder reader;
    Json::Value value;
    std::string errors;
    std::istringstream in(json);
    if (!Json::parseFromStream(reader, in, &value, &errors)) return false;
    IExercisePtr exercise = MakeExercise(static_cast<IExercise::Types>(type));
    if (!exercise || !exercise->LoadFromJson(value)) return false;
    $self->AddEntry(title, exercise);
    return true;
  }
  void ConvertFromQuestionLibrary(QuestionLibrary& questions) {
    $self->ConvertFromQuestionLibrary(questions.GetEntries());
  }
}

// Questions with their offered and correct answers (see QuestionLibrary.h).
class QuestionLibrary {
 public:
  bool ReloadLibrary();
  bool SaveLibrary();
  void AddEntry(const std::string& title, const std::string& question, int questionType,
                const std::vector<std::string>& possibleAnswers,
                const std::vector<std::string>& correctAnswers);
  void RemoveEntry(const std::string& title);
  void DeleteLibrary();
 private:
  QuestionLibrary();
};

%extend QuestionLibrary {
  std::vector<std::string> GetEntryTitles() const {
    std::vector<std::string> titles;
    for (const QuestionLibrary::QuestionEntry& entry :
         const_cast<QuestionLibrary*>($self)->GetEntries())
      titles.push_back(entry.title);
    return titles;
  }
  // The first question of that title ("" when there is none), and its answers.
  std::string GetQuestion(const std::string& title) const {
    for (const QuestionLibrary::QuestionEntry& entry :
         const_cast<QuestionLibrary*>($self)->GetEntries())
      if (entry.title == title) return entry.question;
    return std::string();
  }
  std::vector<std::string> GetPossibleAnswers(const std::string& title) const {
    for (const QuestionLibrary::QuestionEntry& entry :
         const_cast<QuestionLibrary*>($self)->GetEntries())
      if (entry.title == title) return entry.possibleAnswers;
    return {};
  }
  std::vector<std::string> GetCorrectAnswers(const std::string& title) const {
    for (const QuestionLibrary::QuestionEntry& entry :
         const_cast<QuestionLibrary*>($self)->GetEntries())
      if (entry.title == title) return entry.correctAnswers;
    return {};
  }
}

%extend Core {
  ExerciseLibrary* GetExerciseLibrary() const { return $self->GetExerciseLibrary(); }
  QuestionLibrary* GetQuestionLibrary() const { return $self->GetQuestionLibrary(); }
}
