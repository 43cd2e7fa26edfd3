// Start of the embedded interpreter and its "logger" module.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "Foundation/MaskTools/Supervoxels.h"
#include "SBFramework/SBAssert.h"
#include "Scripting/Korvane.h"

namespace {

// Each call is one log entry at the script level ("P: "); print() writes its
// text and its line end in two calls. The text is data, never a format.
PyObject* LoggerWrite(PyObject*, PyObject* args) {
  const char* text = nullptr;
  if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
  Print(LOG_SCRIPT, "%s", text);
  Py_RETURN_NONE;
}

PyObject* LoggerFlush(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyMethodDef g_loggerMethods[] = {
    {"write", LoggerWrite, METH_VARARGS, "doc for write"},
    {"flush", LoggerFlush, METH_VARARGS, "doc for flush"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_loggerModule = {
    PyModuleDef_HEAD_INIT, "logger", "doc for logger", -1, g_loggerMethods,
    nullptr,               nullptr,  nullptr,          nullptr,
};

PyObject* PyInit_logger() {
  PyObject* module = PyModule_Create(&g_loggerModule);
  if (!module) return nullptr;
  PySys_SetObject("stdout", module);
  PySys_SetObject("stderr", module);
  return module;
}

std::atomic<bool> g_started{false};

// Logs a failed PyConfig step; true when it failed.
bool Failed(const PyStatus& status, const char* step) {
  if (!PyStatus_Exception(status)) return false;
  Print(LOG_ERROR, "Python: %s failed: %s", step, status.err_msg ? status.err_msg : "unknown");
  return true;
}

}  // namespace

namespace Korvane {

std::filesystem::path GetPythonHome() {
  // The folder of the binary that holds this code: libVelmora.so for the
  // host and the module, the test program in tests.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&InitThreads), &info) && info.dli_fname) {
    std::error_code ec;
    std::filesystem::path binary = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return binary.parent_path() / "python";
  }
  return std::filesystem::absolute("python");
}

std::string RunPythonScript(const std::string&, const std::vector<std::string>&) { return {}; }

}  // namespace Korvane

PyThreadState* InitThreads() {
  static std::mutex startMutex;
  std::lock_guard<std::mutex> lock(startMutex);
  if (g_started.load() || Py_IsInitialized()) {
    Print(LOG_INFO, "Python: the interpreter is already running");
    return nullptr;
  }
  const std::filesystem::path home = Korvane::GetPythonHome();
  if (PyImport_AppendInittab("logger", &PyInit_logger) != 0)
    Print(LOG_ERROR, "Python: the logger module could not be registered");

  // Debian's interpreter with its own standard library (the home is the
  // prefix libpython was built for); environment variables such as
  // PYTHONPATH and PYTHONHOME and the user's site folder are ignored, so the
  // engine does not depend on the shell it was started from. Signals are left
  // to the host: `velmora script` hands SIGINT to Python while a script runs.
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;
  config.site_import = 1;
  bool ok = !Failed(PyConfig_SetBytesString(&config, &config.home, VELMORA_PYTHON_PREFIX),
                    "setting the home") &&
            !Failed(PyConfig_SetBytesString(&config, &config.program_name,
                                            VELMORA_PYTHON_PREFIX "/bin/python3"),
                    "setting the program name") &&
            !Failed(Py_InitializeFromConfig(&config), "starting the interpreter");
  PyConfig_Clear(&config);
  if (!ok) return nullptr;
  g_started = true;

  if (PyObject* logger = PyImport_ImportModule("logger")) {
    Py_DECREF(logger);
  } else {
    PyErr_Print();
  }

  // The engine's folder first, then the interpreter's own search path.
  PyObject* path = PySys_GetObject("path");  // borrowed
  PyObject* folder = PyUnicode_DecodeFSDefault(home.string().c_str());
  if (!path || !PyList_Check(path) || !folder || PyList_Insert(path, 0, folder) != 0) {
    PyErr_Print();
    Print(LOG_ERROR, "Python: %s could not be put on sys.path", home.string().c_str());
  }
  Py_XDECREF(folder);
  Print(LOG_INFO, "Python %s started; engine folder %s", Py_GetVersion(), home.string().c_str());
  return PyEval_SaveThread();
}

void InitSkimage() {
  if (!Py_IsInitialized()) {
    Print(LOG_ERROR, "InitSkimage: the interpreter has not been started");
    return;
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* path = PySys_GetObject("path");
  PyObject* folder = PyUnicode_DecodeFSDefault(Korvane::GetPythonHome().string().c_str());
  if (!path || !PyList_Check(path) || !folder || PyList_Append(path, folder) != 0) PyErr_Print();
  Py_XDECREF(folder);
  PyGILState_Release(gil);
}

std::string GetPackageVersionString(std::string) { return {}; }

Raster SLIC(const Raster& image, const Raster& mask, const glm::vec3& spacing, float compactness,
            int segments) {
  return ComputeSupervoxels(image, mask, spacing, compactness, segments);
}
