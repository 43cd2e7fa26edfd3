#pragma once
// The speech engine of the shipped program: the "whisper" module of the
// embedded Python interpreter (the engine's own, in its python folder),
// called as load_model("base.en", download_root=...), load_audio(path) and
// model.transcribe(audio)["text"]. Every call holds the interpreter lock.
//
// The interpreter must be running (InitThreads) before Load.

#include <string>

#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"

struct _object;

class PythonWhisperEngine : public SpeechToTextEngine {
 public:
  // `downloadRoot`: the model folder handed to load_model (absolute).
  explicit PythonWhisperEngine(std::string downloadRoot = {});
  ~PythonWhisperEngine() override;
  PythonWhisperEngine(const PythonWhisperEngine&) = delete;
  PythonWhisperEngine& operator=(const PythonWhisperEngine&) = delete;

  // Imports the module and loads the model; false (with the Python error
  // logged) when either fails.
  bool Load() override;
  bool IsLoaded() const { return m_module && m_model; }
  bool Transcribe(const std::string& wavPath, std::string& text) override;

 private:
  std::string m_downloadRoot;
  _object* m_module = nullptr;
  _object* m_model = nullptr;
};
