// The script console on Xvfb with real GLFW windows, and the child
// processes it runs (Debian's python3 started without a shell).

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "platform/ProcessConsole/ProcessConsole.h"
#include "platform/ProcessConsole/PythonProcess.h"
#include "support/TestSupport.h"

// Declared by hand with C linkage to match the function GLFW exports. It returns the X11 window
// id, the same kind of number EnumerateProcessWindows lists.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace {

namespace fs = std::filesystem;

// Two visible windows give the console something to hide. Hiding and restoring work on the windows
// of the whole process, so each test creates its own pair and destroys it afterwards.
class ProcessConsoleWindows : public testing::Test {
 protected:
  void SetUp() override {
    // Without a display these tests are skipped, not failed.
    if (!glfwInit()) GTEST_SKIP() << "no display";
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    // The reference stores each window in the array at once. If the second cannot be made,
    // TearDown still destroys the first and passes over the null.
    for (GLFWwindow*& window : m_windows) {
      window = glfwCreateWindow(64, 48, "console test", nullptr, nullptr);
      ASSERT_NE(window, nullptr);
    }
    glfwPollEvents();
  }
  void TearDown() override {
    for (GLFWwindow* window : m_windows)
      if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
  bool Visible(int i) { return glfwGetWindowAttrib(m_windows[i], GLFW_VISIBLE) == GLFW_TRUE; }

  GLFWwindow* m_windows[2] = {nullptr, nullptr};
};

TEST_F(ProcessConsoleWindows, TheRunHidesBothWindowsAndTheRestoreShowsThem) {
  // The enumeration may hold other windows of this process, so the test looks for its own two and
  // does not compare the whole list.
  const std::vector<unsigned long> own = EnumerateProcessWindows();
  for (GLFWwindow* window : m_windows)
    EXPECT_NE(std::find(own.begin(), own.end(), glfwGetX11Window(window)), own.end());
  // Were a window not showing yet, the checks after OpenProcessConsole would pass without anything
  // having been hidden.
  ASSERT_TRUE(Visible(0) && Visible(1));

  testing::internal::CaptureStdout();
  OpenProcessConsole();
  const std::string banner = testing::internal::GetCapturedStdout();
  EXPECT_NE(banner.find("script console"), std::string::npos) << banner;
  EXPECT_FALSE(Visible(0));
  EXPECT_FALSE(Visible(1));
  // The script runs meanwhile.
  ASSERT_TRUE(RunProgram("/usr/bin/python3", {"-c", "print('working')"}, 60).ok);
  RestoreAfterProcessConsole();
  EXPECT_TRUE(Visible(0));
  EXPECT_TRUE(Visible(1));
}

TEST_F(ProcessConsoleWindows, ASecondOpenBeforeTheRestoreKeepsTheFirstList) {
  // The first call records the visible windows and hides them. If the second replaced that record
  // with its own empty one, the restore would have nothing to show.
  OpenProcessConsole();
  // Nothing visible is left for the second call to find; the first call's
  // windows still come back.
  OpenProcessConsole();
  RestoreAfterProcessConsole();
  EXPECT_TRUE(Visible(0));
  EXPECT_TRUE(Visible(1));
}

TEST_F(ProcessConsoleWindows, AWindowHiddenBeforeStaysHidden) {
  // The restore brings back what the open hid, not every window of the process: this one was
  // hidden beforehand and must stay so.
  glfwHideWindow(m_windows[1]);
  ASSERT_FALSE(Visible(1));
  OpenProcessConsole();
  RestoreAfterProcessConsole();
  EXPECT_TRUE(Visible(0));
  EXPECT_FALSE(Visible(1));
}

TEST(ProcessConsolePaths, ScriptPathsLieInThePythonFolder) {
  const std::wstring path = GetPythonScriptPath("whisperRunner", "whisperRunner.py");
  // Narrowing character by character is right for ASCII alone, so the comparison relies on the
  // python folder having a plain ASCII path.
  const std::string narrow(path.begin(), path.end());
  EXPECT_EQ(fs::path(narrow), GetPythonFolder() / "whisperRunner" / "whisperRunner.py");
  EXPECT_EQ(GetPythonFolder().filename(), "python");
  EXPECT_TRUE(GetPythonFolder().is_absolute());
}

// Each way a child can end and what the caller is told.
TEST(ProcessConsoleChildren, ExitStatusesTimeoutsAndMissingProgramsAreReported) {
  // The error is searched for as a piece of the reported text, so the full message may say more.
  // The timeout is in seconds.
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    double timeout;
    bool ok;
    const char* error;
  };
  // The cases take a clean exit, a nonzero status, death by signal 11 (SIGSEGV on Linux), a child
  // still running at its limit, a program that does not exist and a name without a full path. The
  // last is refused, not looked up in PATH.
  const Case cases[] = {
      {"/usr/bin/python3", {"-c", "import sys; sys.exit(0)"}, 60, true, ""},
      {"/usr/bin/python3", {"-c", "import sys; sys.exit(3)"}, 60, false, "exited with status 3"},
      {"/usr/bin/python3",
       {"-c", "import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"},
       60,
       false,
       "ended by signal 11"},
      {"/usr/bin/python3", {"-c", "import time; time.sleep(120)"}, 0.3, false, "did not finish"},
      {"/nonexistent/python3", {}, 60, false, "could not start /nonexistent/python3"},
      {"python3", {}, 60, false, "is not an absolute path"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunProgram(c.program, c.arguments, c.timeout);
    EXPECT_EQ(run.ok, c.ok) << c.program << " " << run.error;
    EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
    // The sleeping child would take 120 seconds. Staying below 60 shows that the call returns on
    // its 0.3 second limit and does not wait for the child's own end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

TEST(ProcessConsoleChildren, ArgumentsReachTheScriptLiterallyWithoutAShell) {
  VelmoraTest::TempDir dir;
  const fs::path marker = dir / "marker";
  const fs::path out = dir / "argv.txt";
  const fs::path script = dir / "echo.py";
  // The script writes its arguments from the second on, one per line, to the file named by the
  // first, so the test can read back exactly what arrived.
  std::ofstream(script) << "import sys\nopen(sys.argv[1], 'w').write('\\n'.join(sys.argv[2:]))\n";
  // A shell would run touch both after the semicolon and inside $( ), and either would create the
  // marker file.
  const std::string hostile = "; touch " + marker.string() + " $(touch " + marker.string() + ")";
  ConfigManager::SetStringVariable("pythonExecutable", "/usr/bin/python3");
  ConfigManager::SetIntVariable("pythonProcessTimeoutSeconds", 60);
  // The list begins with the path of the script to run. That path lies in the temporary folder, so
  // the first two names do not decide which file is started.
  ASSERT_TRUE(RunPythonProcess("tests", "echo.py",
                               {script.wstring(), out.wstring(),
                                std::wstring(hostile.begin(), hostile.end()), L"caf\u00e9"}));
  // The wide U+00E9 must reach the child as UTF-8, the two bytes c3 a9.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(out), hostile + "\ncaf\xc3\xa9");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ProcessConsoleChildren, AFailingScriptIsLoggedByName) {
  VelmoraTest::TempDir dir;
  const fs::path script = dir / "fail.py";
  std::ofstream(script) << "raise SystemExit(2)\n";
  ConfigManager::SetStringVariable("pythonExecutable", "/usr/bin/python3");
  // The sink has to be in place before the run, as the reason for the failure goes to the log and
  // the caller gets just false.
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(RunPythonProcess("runner", "fail.py", {script.wstring()}));
  // The log names the script by the first two arguments, joined as "runner/fail.py", and adds the
  // exit status of the child.
  EXPECT_TRUE(log.Contains("runner/fail.py")) << log.Text();
  EXPECT_TRUE(log.Contains("exited with status 2")) << log.Text();
}

}  // namespace
