#pragma once
// The speech engine of the shipped program: the "whisper" module of the
// embedded Python interpreter (the engine's own, in its python folder),
// called as load_model(model, download_root=...), load_audio(path) and
// model.transcribe(audio)["text"] (and ["confidence"], 0..1, when the model
// says how sure it is). Every call holds the interpreter lock.
//
// The model: the one the setting "speechModel" names when it is installed
// in the model folder (as "<name>.pt"); with the setting empty, the largest
// English model installed there; else "base.en", the shipped one.
//
// The interpreter must be running (InitThreads) before Load.

#include <string>

#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"

struct _object;

class PythonWhisperEngine : public SpeechToTextEngine {
 public:
  // `downloadRoot`: the model folder handed to load_model (absolute);
  // `model`: the setting's model name (empty: the largest installed).
  explicit PythonWhisperEngine(std::string downloadRoot = {}, std::string model = {});
  ~PythonWhisperEngine() override;
  PythonWhisperEngine(const PythonWhisperEngine&) = delete;
  PythonWhisperEngine& operator=(const PythonWhisperEngine&) = delete;

  // Imports the module and loads the model; false (with the Python error
  // logged) when either fails.
  bool Load() override;
  bool IsLoaded() const { return m_module && m_model; }
  bool Transcribe(const std::string& wavPath, std::string& text) override;
  // The model's "confidence" (0..1) beside its text, when it gives one.
  bool TranscribeScored(const std::string& wavPath, std::string& text, float& confidence) override;

  // The model to load for that setting from the models installed in
  // `downloadRoot`. A name the folder lacks, or that is not one plain model
  // name (a path would load any file as a model), gives the shipped model
  // and a `warning`.
  static std::string ChooseModel(const std::string& setting, const std::string& downloadRoot,
                                 std::string* warning = nullptr);
  static constexpr const char* kShippedModel = "base.en";

 private:
  std::string m_downloadRoot;
  std::string m_modelSetting;
  _object* m_module = nullptr;
  _object* m_model = nullptr;
};
