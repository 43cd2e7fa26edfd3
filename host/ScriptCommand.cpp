// velmora script <file.py> [args...] [--project P [--attach A]]: runs a Python
// file in the engine's interpreter with the running driver bound as `driver`;
// A opens beside P as the attached project.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "Projects/VoxelProject.h"
#include "swigpyrun.h"

namespace VelmoraHost {

namespace {

// The pending Python exception as the interpreter would print it; clears it.
std::string FormatPendingError() {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  std::string text;
  PyObject* module = PyImport_ImportModule("traceback");
  PyObject* lines = module ? PyObject_CallMethod(module, "format_exception", "OOO", type,
                                                 value ? value : Py_None, trace ? trace : Py_None)
                           : nullptr;
  if (lines && PyList_Check(lines)) {
    for (Py_ssize_t i = 0; i < PyList_Size(lines); ++i)
      if (const char* line = PyUnicode_AsUTF8(PyList_GetItem(lines, i))) text += line;
  } else {
    PyErr_Clear();
    text = "an error the interpreter could not format\n";
  }
  Py_XDECREF(lines);
  Py_XDECREF(module);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  return text;
}

// Python acts on a signal only in the thread that started it, and the kernel
// may hand a process's Ctrl-C to any of the engine's threads. Interrupting
// from another thread leaves it to the next time the script thread takes the
// interpreter lock to notice; a Ctrl-C is sent on to the script thread
// instead, where the interpreter sees it at once.
pthread_t g_scriptThread;

void InterruptScript(int signal) {
  const int savedErrno = errno;
  if (!pthread_equal(pthread_self(), g_scriptThread))
    pthread_kill(g_scriptThread, signal);
  else
    PyErr_SetInterruptEx(signal);  // async-signal-safe; honours signal.signal()
  errno = savedErrno;
}

// After the script's own SIGINT handling is in place (the interpreter's record
// of it stays, so signal.getsignal() answers as before).
void RouteInterruptsToScriptThread() {
  g_scriptThread = pthread_self();
  struct sigaction action {};
  action.sa_handler = &InterruptScript;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;  // no SA_RESTART: a blocking read ends, as in Python
  sigaction(SIGINT, &action, nullptr);
}

// Runs a statement in `globals`; the error text, or "" when it ran.
std::string RunStatement(const char* code, PyObject* globals) {
  PyObject* done = PyRun_String(code, Py_file_input, globals, globals);
  if (done) {
    Py_DECREF(done);
    return {};
  }
  return FormatPendingError();
}

// The exit status a SystemExit asks for; prints its message like Python.
int ExitStatusOf(PyObject* value) {
  PyObject* code = value ? PyObject_GetAttrString(value, "code") : nullptr;
  int status = 0;
  if (code && code != Py_None) {
    if (PyLong_Check(code)) {
      status = static_cast<int>(PyLong_AsLong(code));
    } else {
      PyObject* text = PyObject_Str(code);
      if (text && PyUnicode_AsUTF8(text)) std::fprintf(UserErr(), "%s\n", PyUnicode_AsUTF8(text));
      Py_XDECREF(text);
      status = 1;
    }
  }
  Py_XDECREF(code);
  PyErr_Clear();
  return status;
}

// Under the interpreter lock: sets sys.argv, binds the driver, runs the file.
int RunFile(ExecutionDriver& driver, const std::string& file,
            const std::vector<std::string>& args) {
  PyObject* main = PyImport_AddModule("__main__");  // borrowed
  PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
  if (!globals) return Complain(1, "the interpreter has no __main__ module");

  PyObject* argv = PyList_New(0);
  PyObject* name = PyUnicode_DecodeFSDefault(file.c_str());
  PyList_Append(argv, name);
  for (const std::string& arg : args) {
    PyObject* item = PyUnicode_DecodeFSDefault(arg.c_str());
    PyList_Append(argv, item);
    Py_XDECREF(item);
  }
  PySys_SetObject("argv", argv);
  PyDict_SetItemString(globals, "__file__", name);
  Py_XDECREF(name);
  Py_XDECREF(argv);

  // The module registers the driver's type; the external runtime finds it.
  std::string error = RunStatement("import korvane", globals);
  if (!error.empty()) {
    std::fputs(error.c_str(), UserErr());
    return Complain(1, "the korvane module could not be imported");
  }
  swig_type_info* type = SWIG_TypeQuery("ExecutionDriver *");
  if (!type) return Complain(1, "the korvane module does not know ExecutionDriver");
  PyObject* bound = SWIG_NewPointerObj(&driver, type, 0);
  PyDict_SetItemString(globals, "driver", bound);
  Py_XDECREF(bound);

  // Ctrl-C raises KeyboardInterrupt in the script; the host's own handling
  // comes back afterwards.
  error = RunStatement(
      "import signal as _signal\n"
      "_signal.signal(_signal.SIGINT, _signal.default_int_handler)\n"
      "del _signal\n",
      globals);
  if (!error.empty())
    std::fputs(error.c_str(), UserErr());
  else
    RouteInterruptsToScriptThread();

  int status = 0;
  FILE* stream = std::fopen(file.c_str(), "rb");
  if (!stream) {
    status = Complain(1, "cannot read " + file);
  } else {
    PyObject* result = PyRun_FileExFlags(stream, file.c_str(), Py_file_input, globals, globals,
                                         1 /* closes the stream */, nullptr);
    if (result) {
      Py_DECREF(result);
    } else if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
      PyObject *errorType, *value, *trace;
      PyErr_Fetch(&errorType, &value, &trace);
      PyErr_NormalizeException(&errorType, &value, &trace);
      status = ExitStatusOf(value);
      Py_XDECREF(errorType);
      Py_XDECREF(value);
      Py_XDECREF(trace);
    } else {
      std::fputs(FormatPendingError().c_str(), UserErr());
      status = 1;
    }
  }
  RunStatement(
      "import signal as _signal\n"
      "_signal.signal(_signal.SIGINT, _signal.SIG_DFL)\n"
      "del _signal\n",
      globals);
  PyDict_DelItemString(globals, "driver");
  PyErr_Clear();
  return status;
}

}  // namespace

int RunScript(const std::vector<std::string>& arguments) {
  std::string file;
  std::string projectPath;
  std::string attachedPath;
  std::vector<std::string> scriptArguments;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--project") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        return Complain(2, "--project takes a project path");
      projectPath = arguments[++i];
    } else if (arguments[i] == "--attach") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        return Complain(2, "--attach takes a project path");
      attachedPath = arguments[++i];
    } else if (file.empty()) {
      file = arguments[i];
    } else {
      scriptArguments.push_back(arguments[i]);
    }
  }
  if (file.empty()) return Complain(2, "script: which Python file? (velmora script <file.py>)");
  if (!attachedPath.empty() && projectPath.empty())
    return Complain(2, "--attach opens a project beside the one --project opens; give both");
  if (FILE* probe = std::fopen(file.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return Complain(1, "cannot read the script " + file);
  }

  // Projects that cannot be opened are refused in one line before the
  // engine starts.
  boost::filesystem::path located, attachedLocated;
  if (std::string error; !projectPath.empty() && !LocateProject(projectPath, located, error))
    return Complain(1, error);
  if (std::string error;
      !attachedPath.empty() && !LocateProject(attachedPath, attachedLocated, error))
    return Complain(1, error);

  // The engine starts with its hidden OpenGL window or not at all.
  if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
    return Complain(1, "velmora script needs an X display: the engine draws with OpenGL in a "
                       "hidden window (DISPLAY is not set; xvfb-run gives one)");

  // Manual mode on this thread, window hidden: this thread started the
  // interpreter, so it is Python's main thread and receives Ctrl-C.
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0) return Complain(1, "the engine did not start: " + LoggedCause());
  if (!Py_IsInitialized()) return Complain(1, "the engine's Python interpreter did not start");
  if (!projectPath.empty()) {
    Core* core = driver.GetApp()->GetCore();
    if (!core || !driver.HasWindow())
      return Complain(1, "--project needs an X display (DISPLAY is not set or cannot be opened; "
                         "xvfb-run gives one): the engine could not open its window");
    // The core knows each project before it opens, so that what opening
    // looks up through the core finds the project being opened.
    auto* project = new VoxelProject(core, false);
    project->Init();
    core->SetProject(project);
    ForgetLoggedErrors();  // what starting the engine logged is not the cause
    if (!project->OpenProjectFile(located.string().c_str(), false)) {
      core->SetProject(nullptr);
      return Complain(1, projectPath + " cannot be opened as a project: " + LoggedCause());
    }
    // The same render state velmora render and velmora view start from.
    project->StartInMaximumProjection();
    if (!attachedPath.empty()) {
      auto* attached = new VoxelProject(core, true);
      attached->Init();
      core->SetAttachedProject(attached);
      ForgetLoggedErrors();  // what starting the engine logged is not the cause
      if (!attached->OpenProjectFile(attachedLocated.string().c_str(), true)) {
        core->SetAttachedProject(nullptr);
        return Complain(1,
                        attachedPath + " cannot be opened as a project: " + LoggedCause());
      }
    }
  }

  // What the script's calls fail with is logged as errors: the script's
  // user sees them as they come.
  ShowErrors(true);
  PyGILState_STATE gil = PyGILState_Ensure();
  const int status = RunFile(driver, file, scriptArguments);
  PyGILState_Release(gil);
  return status;
}

}  // namespace VelmoraHost
