// The control channel between two engine processes: a script run by
// velmora script reaches a running velmora view through korvane.NNGDialer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestSupport.h"

namespace {

std::string ChannelQuote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class HostControlChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    std::filesystem::create_directories(m_dir / "run");
    ::chmod((m_dir / "run").c_str(), 0700);
  }
  // A shell line in the test's folder with its own settings and runtime
  // folders, on a virtual X server of its own; standard output and error
  // kept apart.
  VelmoraTest::CommandResult Run(const std::string& line) {
    const std::string env = "cd " + ChannelQuote(m_dir.Path()) +
                            " && export HOME=" + ChannelQuote(m_dir.Path()) +
                            " XDG_DATA_HOME=" + ChannelQuote(m_dir / "data") +
                            " XDG_CONFIG_HOME=" + ChannelQuote(m_dir / "config") +
                            " XDG_STATE_HOME=" + ChannelQuote(m_dir / "state") +
                            " XDG_RUNTIME_DIR=" + ChannelQuote(m_dir / "run") + "; ";
    return VelmoraTest::RunCommand(
        env + ChannelQuote(VelmoraTest::SourceDir() / "tests/support/with-display.sh") +
        " --screen 640x480x24 sh -c " + ChannelQuote(line) + " 2> err.txt");
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(m_dir / name) << text;
  }
  std::string Err() { return VelmoraTest::ReadFileBytes(m_dir / "err.txt"); }
  VelmoraTest::TempDir m_dir;
};

TEST_F(HostControlChannel, ScriptDialerGetsTheRunningViewsReply) {
  Write("dial.py", R"(import time
import korvane
d = korvane.NNGDialer()
for attempt in range(600):
    if d.Connect():
        break
    time.sleep(0.1)
rc = d.SendMessageNNG(8, "Hello from a script\n\0")
print("returned", rc, flush=True)
print("returned", d.SendMessageNNG(10, "\0"), flush=True)
)");
  const auto result =
      Run("timeout 300 " VELMORA_HOST_BINARY
          " view > view.log 2>&1 & view=$!; "
          // The script's own engine would take the channel if it started first.
          "i=0; until [ -S run/Velmora ] || [ $i -ge 1200 ]; do i=$((i+1)); sleep 0.05; done; "
          "timeout 240 " VELMORA_HOST_BINARY
          " script dial.py; "
          // The shut-down request ends the view by itself.
          "i=0; while kill -0 $view 2>/dev/null && [ $i -lt 300 ]; do i=$((i+1)); sleep 0.1; done; "
          "if kill -0 $view 2>/dev/null; then echo view still running; kill -TERM $view; fi; "
          "wait $view; echo view exit $?");
  EXPECT_NE(result.output.find("Message displayed.\nreturned 0\n"
                               "Velmora is shutting down.\nreturned 0\n"),
            std::string::npos)
      << result.output << Err() << VelmoraTest::ReadFileBytes(m_dir / "view.log");
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("view still running"), std::string::npos) << result.output;
  struct stat info {};
  EXPECT_EQ(::stat((m_dir / "run/Velmora").c_str(), &info) == 0 ? info.st_mode & 0777 : 0600u,
            0600u);
}

// The script's own engine (no frames run while the script waits) is not one
// to talk to.
TEST_F(HostControlChannel, ConnectWithoutAnotherEngineSaysSoAndReturnsFalse) {
  Write("alone.py", R"(import korvane
d = korvane.NNGDialer()
print("connected", d.Connect(), flush=True)
print("sent", d.SendMessageNNG(8, "x\0"), flush=True)
)");
  const auto result = Run("timeout 240 " VELMORA_HOST_BINARY " script alone.py");
  EXPECT_NE(result.output.find("connected False"), std::string::npos) << result.output << Err();
  EXPECT_NE(result.output.find("ERROR: Cannot send message from invalid dialer.\nsent -1"),
            std::string::npos)
      << result.output;
}

// A project converted here and filed in the view's volume library opens on
// another program's request; the reply comes once it is current and idle.
TEST_F(HostControlChannel, OpeningRequestOpensALibraryProjectInTheRunningView) {
  const char* sample = "/usr/lib/python3/dist-packages/nibabel/tests/data/example4d.nii.gz";
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no NIfTI sample";
  const auto converted = VelmoraTest::RunCommand(
      "cd " + ChannelQuote(m_dir.Path()) + " && HOME=" + ChannelQuote(m_dir.Path()) +
      " XDG_DATA_HOME=" + ChannelQuote(m_dir / "data") + " XDG_CONFIG_HOME=" +
      ChannelQuote(m_dir / "config") + " XDG_STATE_HOME=" + ChannelQuote(m_dir / "state") +
      " timeout 300 " VELMORA_HOST_BINARY " convert " + sample + " scan 2>&1");
  ASSERT_EQ(converted.status, 0) << converted.output;
  std::filesystem::create_directories(m_dir / "state/Velmora");
  Write("state/Velmora/VelmoraProjectsLibrary.json",
        "{\"Version\": \"1.2\", \"Projects\": {\"scan\": {\"name\": \"scan\", \"path\": \"" +
            (m_dir / "scan/scan.vlg").string() + "\"}}}");
  const std::string client = "/usr/bin/python3 " +
                             (VelmoraTest::SourceDir() / "tests/IPC/pair0_client.py").string() +
                             " run/Velmora --timeout 120 --hex ";
  const auto result =
      Run("timeout 300 " VELMORA_HOST_BINARY
          " view > view.log 2>&1 & view=$!; "
          "i=0; until [ -S run/Velmora ] || [ $i -ge 1200 ]; do i=$((i+1)); sleep 0.05; done; " +
          client + "000000005363616e00; " +  // "Scan": names differ in case
          client + "000000007363616e00; " +  // "scan"
          client + "000000007363616e00; " +  // again
          client +
          "0a00000000; "  // shut down
          "wait $view; echo view exit $?");
  EXPECT_NE(
      result.output.find("{\"reply\": \"No project named Scan was found.\"}\n{\"end\": true}\n"
                         "{\"reply\": \"Opened project scan.\"}\n{\"end\": true}\n"
                         "{\"reply\": \"Project is already open.\"}\n{\"end\": true}\n"
                         "{\"reply\": \"Velmora is shutting down.\"}\n{\"end\": true}\n"),
      std::string::npos)
      << result.output << Err() << VelmoraTest::ReadFileBytes(m_dir / "view.log");
  EXPECT_NE(result.output.find("view exit 0"), std::string::npos) << result.output;
}

}  // namespace
