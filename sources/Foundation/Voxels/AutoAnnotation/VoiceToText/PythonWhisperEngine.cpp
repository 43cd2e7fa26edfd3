/*
 * Transcribes recordings by calling a Python speech module inside this process. Load imports the
 * module and builds the model, both kept as owned references; TranscribeScored uses the pair, and
 * the destructor drops them. Load must have succeeded first, otherwise transcribing returns false.
 * Each of the three takes the interpreter lock around its Python calls and gives it back on a
 * single path, so a return added in between would keep the lock held.
 */
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/PythonWhisperEngine.h"

#include <Python.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "SBFramework/SBAssert.h"

namespace {

// The Python error as one log line; the error is cleared.
void PythonWhisperLogError(const char* what) {
  // Needs the interpreter lock. PyErr_Fetch hands over owned references and empties the error
  // state, which is why all three are released below; with no error pending they are null and the
  // text stays "unknown error".
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  std::string message = "unknown error";
  if (value) {
    if (PyObject* text = PyObject_Str(value)) {
      // The characters belong to the Python string, so they are copied before it is released.
      if (const char* utf8 = PyUnicode_AsUTF8(text)) message = utf8;
      Py_DECREF(text);
    }
  }
  // Clears a second error that converting the first one to text may have raised.
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  // Line breaks and tabs become spaces. Without the unsigned cast, UTF-8 bytes above 0x7F could
  // count as negative and be blanked too.
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  Print(LOG_ERROR, "Speech to text: %s: %s", what, message.c_str());
}

}  // namespace

// Touches no Python, so an engine may be created before the interpreter starts.
PythonWhisperEngine::PythonWhisperEngine(std::string downloadRoot, std::string model)
    : m_downloadRoot(std::move(downloadRoot)), m_modelSetting(std::move(model)) {}

std::string PythonWhisperEngine::ChooseModel(const std::string& setting,
                                             const std::string& downloadRoot,
                                             std::string* warning) {
  // The error code overload reports a missing or unreadable folder as false instead of throwing.
  // With an empty download root nothing counts as installed, so the shipped model is chosen.
  auto installed = [&](const std::string& name) {
    std::error_code error;
    return !downloadRoot.empty() &&
           std::filesystem::is_regular_file(std::filesystem::path(downloadRoot) / (name + ".pt"),
                                            error);
  };
  if (!setting.empty()) {
    // No slash passes, so the name stays a single file name in the download folder: "small.en"
    // looks for "small.en.pt", while "Medium" is refused for its capital.
    bool plain = setting.size() <= 32;
    for (char c : setting)
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
    if (plain && setting.find("..") == std::string::npos && installed(setting)) return setting;
    if (warning)
      *warning = plain ? "the speech model \"" + setting + "\" is not installed in " + downloadRoot +
                             "; using " + kShippedModel
                       : std::string("the setting \"speechModel\" is not one model name; using ") +
                             kShippedModel;
    return kShippedModel;
  }
  // Largest first: each understands lectures and accents better than the
  // next, at more memory and time per second of speech.
  for (const char* name :
       {"large-v3", "large-v2", "large-v1", "large", "medium.en", "medium", "small.en", "small"})
    if (installed(name)) return name;
  // Returned without looking for its file; a failure then shows up in Load.
  return kShippedModel;
}

PythonWhisperEngine::~PythonWhisperEngine() {
  // After the interpreter has shut down, releasing the references would be invalid, so they are
  // left alone.
  if ((!m_module && !m_model) || !Py_IsInitialized()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  Py_CLEAR(m_model);
  Py_CLEAR(m_module);
  PyGILState_Release(gil);
}

bool PythonWhisperEngine::Load() {
  if (!Py_IsInitialized()) {
    Print(LOG_WARNING, "Speech to text: the interpreter is not running; no speech model");
    return false;
  }
  if (IsLoaded()) return true;
  PyGILState_STATE gil = PyGILState_Ensure();
  m_module = PyImport_ImportModule("whisper");
  if (!m_module) {
    PythonWhisperLogError("the module \"whisper\" did not import");
  } else {
    PyObject* function = PyObject_GetAttrString(m_module, "load_model");
    std::string warning;
    const std::string model = ChooseModel(m_modelSetting, m_downloadRoot, &warning);
    if (!warning.empty()) Print(LOG_WARNING, "Speech to text: %s", warning.c_str());
    Print(LOG_INFO, "Speech to text: the model \"%s\"", model.c_str());
    // Each step runs only if the one before gave an object, so one check of m_model covers them
    // all. The brackets in "(s)" build the tuple that PyObject_Call requires.
    PyObject* arguments = function ? Py_BuildValue("(s)", model.c_str()) : nullptr;
    PyObject* keywords =
        arguments ? Py_BuildValue("{s:s}", "download_root", m_downloadRoot.c_str()) : nullptr;
    m_model = keywords ? PyObject_Call(function, arguments, keywords) : nullptr;
    if (!m_model) PythonWhisperLogError("the model did not load");
    Py_XDECREF(keywords);
    Py_XDECREF(arguments);
    Py_XDECREF(function);
  }
  PyGILState_Release(gil);
  return IsLoaded();
}

bool PythonWhisperEngine::Transcribe(const std::string& wavPath, std::string& text) {
  float confidence = kNoConfidence;
  return TranscribeScored(wavPath, text, confidence);
}

bool PythonWhisperEngine::TranscribeScored(const std::string& wavPath, std::string& text,
                                           float& confidence) {
  // Reset before the first return, so a failed call never leaves the previous recording's text or
  // score with the caller.
  text.clear();
  confidence = kNoConfidence;
  if (!IsLoaded() || !Py_IsInitialized()) return false;
  PyGILState_STATE gil = PyGILState_Ensure();
  bool ok = false;
  PyObject* audio = PyObject_CallMethod(m_module, "load_audio", "s", wavPath.c_str());
  // "(O)" passes the audio as one argument; with a bare "O" a tuple would be spread over several.
  PyObject* result = audio ? PyObject_CallMethod(m_model, "transcribe", "(O)", audio) : nullptr;
  // A borrowed reference, valid while result lives and not to be released. A missing key gives
  // null without an error, which leads to the "no text" branch below.
  PyObject* entry = result && PyDict_Check(result) ? PyDict_GetItemString(result, "text") : nullptr;
  if (entry && PyUnicode_Check(entry)) {
    if (const char* utf8 = PyUnicode_AsUTF8(entry)) {
      text = utf8;
      ok = true;
    }
    // A model without a confidence, or with one that is no number in 0..1,
    // leaves it unknown.
    PyObject* sure = PyDict_GetItemString(result, "confidence");
    // A Python integer 1 is not a float and stays unknown, as do 1.2 and NaN, which fails both
    // comparisons.
    if (sure && PyFloat_Check(sure)) {
      const double value = PyFloat_AsDouble(sure);
      if (value >= 0.0 && value <= 1.0) confidence = static_cast<float>(value);
    }
  }
  // Also catches text that has no UTF-8 form, and empties the error state before the lock is
  // released.
  if (PyErr_Occurred()) {
    PythonWhisperLogError("the recording could not be transcribed");
    text.clear();
    confidence = kNoConfidence;
    ok = false;
  } else if (!ok) {
    Print(LOG_ERROR, "Speech to text: the model's answer has no text");
  }
  Py_XDECREF(result);
  Py_XDECREF(audio);
  PyGILState_Release(gil);
  return ok;
}
