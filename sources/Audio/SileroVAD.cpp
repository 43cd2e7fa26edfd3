/*
 * Decides whether captured sound contains speech by running the Python package silero_vad on short
 * recordings. The constructor queues a task that imports the module and loads the model.
 * ProcessBuffer gathers samples and, once per interval, writes them to a file and queues a check
 * of it. Tasks and detector share a State object that carries the Python references, the busy and
 * loading flags and the last answer. Python is called only with the interpreter lock held.
 */
#include "Audio/SileroVAD.h"

#include <Python.h>

#include <string>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTime.h"
#include "TaskManager/TaskManager.h"

namespace {

// Clock value of the latest check, one for the whole process; each new detector sets it back to
// zero.
double g_lastCheckTime = 0.0;

const wchar_t* const kVADPath = L"whisperInput/VAD";

// Drops the module and the model under the interpreter lock.
void ReleaseReferences(_object*& module, _object*& model) {
  // Once the interpreter has shut down its lock can no longer be taken, so the references are then
  // left alone.
  if ((!module && !model) || !Py_IsInitialized()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  Py_CLEAR(model);
  Py_CLEAR(module);
  PyGILState_Release(gil);
}

}  // namespace

double SileroVAD::GetLastCheckTime() { return g_lastCheckTime; }

SileroVAD::SileroVAD() {
  m_writer.SetFilePath(kVADPath, SB::Location::ProgramData);
  // The header takes the capture rate in force.
  m_writer.StartRecording();
  g_lastCheckTime = 0.0;
  // The task holds the state, not the detector, which may therefore be destroyed while the import
  // still runs.
  std::shared_ptr<State> state = m_state;
  auto* task = new TaskManager::Task(
      [state](std::function<void()>& onDone) {
        if (!Py_IsInitialized()) {
          Print(LOG_WARNING, "SileroVAD: the interpreter is not running; no voice detection");
          return;
        }
        const int64_t start = SB::GetTimeMilliseconds();
        // Registers the current thread with Python if needed; tasks may run on threads the
        // interpreter did not create.
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* module = PyImport_ImportModule("silero_vad");
        if (!module) {
          PyErr_Print();
        } else {
          state->module = module;
        }
        PyGILState_Release(gil);
        Print(LOG_INFO, "SileroVAD Import Time: %d",
              static_cast<int>(SB::GetTimeMilliseconds() - start));
        onDone = [state]() {
          if (!state->module) return;
          const int64_t begin = SB::GetTimeMilliseconds();
          PyGILState_STATE lock = PyGILState_Ensure();
          PyObject* model = PyObject_CallMethod(state->module, "load_silero_vad", nullptr);
          if (!model) PyErr_Print();
          state->model = model;
          PyGILState_Release(lock);
          // Cleared after the model is stored, so ProcessBuffer does not use it too early. It is
          // cleared after a failed load too; the null model then means no voice.
          state->loading = false;
          Print(LOG_INFO, "SileroVAD Load Model Time: %d",
                static_cast<int>(SB::GetTimeMilliseconds() - begin));
        };
      },
      "SileroVAD import");
  TaskManager::GetInstance()->AddTask(task);
}

// A check still running keeps the state: the last holder drops the Python
// references.
SileroVAD::State::~State() { ReleaseReferences(module, model); }

SileroVAD::~SileroVAD() = default;

void SileroVAD::ProcessBuffer(const int16_t* samples, int count, float clock) {
  // Chunks captured at another rate would play at the wrong speed in the
  // file: what was gathered before the switch is dropped.
  if (m_writer.GetSampleRate() != static_cast<uint32_t>(g_captureSampleRate)) {
    m_writer.ClearBuffers();
    m_writer.StartRecording();
  }
  // The writer counts bytes: 480 samples are 960. Samples are added even while a check runs and go
  // into the next one.
  m_writer.AddBuffer(samples, count * 2);
  if (m_state->busy) return;
  if (static_cast<double>(clock) - g_lastCheckTime < kCheckInterval) return;
  g_lastCheckTime = static_cast<double>(clock);
  if (m_state->loading || !m_state->model) {
    m_state->voiceDetected = false;
    return;
  }
  // Stays set until the task has finished, so this detector does not overwrite the file while
  // Python reads it.
  m_state->busy = true;
  const bool written = m_writer.Write();
  m_writer.ClearBuffers();
  if (!written) {
    m_state->voiceDetected = false;
    m_state->busy = false;
    return;
  }
  const std::string path =
      SB::FileSystem::GetAbsolutePath(m_writer.GetFilePath(), SB::Location::ProgramData).string();
  std::shared_ptr<State> state = m_state;
  auto* task = new TaskManager::Task(
      [state, path](std::function<void()>&) {
        PyGILState_STATE gil = PyGILState_Ensure();
        bool voice = false;
        PyObject* module = state->module;
        PyObject* model = state->model;
        // References of its own keep both objects alive for the length of the calls.
        Py_XINCREF(module);
        Py_XINCREF(model);
        PyObject* audio =
            module ? PyObject_CallMethod(module, "read_audio", "s", path.c_str()) : nullptr;
        PyObject* timestamps = nullptr;
        // Each step runs only if the one before gave an object. A failure leaves a Python error
        // set, which the single test further down turns into no voice.
        if (audio) {
          PyObject* function = PyObject_GetAttrString(module, "get_speech_timestamps");
          PyObject* arguments = function ? Py_BuildValue("(OO)", audio, model) : nullptr;
          PyObject* keywords =
              arguments ? Py_BuildValue("{s:i}", "min_speech_duration_ms", 50) : nullptr;
          if (keywords) timestamps = PyObject_Call(function, arguments, keywords);
          Py_XDECREF(keywords);
          Py_XDECREF(arguments);
          Py_XDECREF(function);
        }
        // The function returns a list of speech passages; one entry is enough.
        if (timestamps && PyList_Check(timestamps)) voice = PyList_Size(timestamps) > 0;
        if (PyErr_Occurred()) {
          PyErr_Clear();
          voice = false;
        }
        Py_XDECREF(timestamps);
        Py_XDECREF(audio);
        Py_XDECREF(model);
        Py_XDECREF(module);
        PyGILState_Release(gil);
        state->voiceDetected = voice;
        ++state->checks;
        // Cleared last, so the next check cannot start before this answer is stored.
        state->busy = false;
      },
      "SileroVAD check");
  TaskManager::GetInstance()->AddTask(task);
}
