// The control channel in a running engine, driven by a client process that
// speaks the wire format without libnng: replies and end markers, refusals,
// the listener's lifecycle and its refusal of other users.
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "Core/HUD.h"
#include "EngineFixture.h"
#include "IPC/IPCAddress.h"
#include "TaskManager/TaskManager.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using IPCTest::kEnd;
using IPCTest::Reply;
using IPCTest::Request;
using Lines = std::vector<std::string>;

class Channel : public IPCTest::Engine {};

TEST_F(Channel, MessageRequestRepliesThenTheEndMarker) {
  EXPECT_EQ(Send(8, "Hi\n"), (Lines{Reply("Message displayed."), kEnd}));
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "Hi\r\n");
  EXPECT_EQ(m_core->GetHUD()->GetMessageDuration(), 15000);
  // The end marker is exactly TAB NUL: a reply of any other bytes would be
  // printed as a reply or a raw message by the client.
  EXPECT_EQ(Send(Request(8, "", true)), (Lines{Reply("Message displayed."), kEnd}));
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "");
}

TEST_F(Channel, TypeOnlyRequestRunsWithAnEmptyText) {
  m_core->GetHUD()->ShowMessage("before", 1000);
  EXPECT_EQ(Send(Request(8, "", false)), (Lines{Reply("Message displayed."), kEnd}));
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "");
}

TEST_F(Channel, MalformedRequestsGetOneRefusalAndTheListenerServesOn) {
  struct Case {
    std::string bytes;
    std::string extra;
    std::string reply;
  };
  const Case cases[] = {
      {std::string("\x08\x00", 2), "",
       Reply("A request of 2 bytes is too short: it needs a 4-byte command type.")},
      {"", "", Reply("A request of 0 bytes is too short: it needs a 4-byte command type.")},
      {Request(15, "x"), "", Reply("Unknown command type 15.")},
      {Request(0xFFFFFFFFu, ""), "", Reply("Unknown command type 4294967295.")},
      {Request(13, "30\t1"), "",
       Reply("Invalid argument for running vlFind; arguments must be positive integers.")},
      {"", "--type 8 --fill 16777216",
       Reply("A request of 16777221 bytes is longer than the 1048576 bytes a command may carry.")},
  };
  for (const Case& c : cases) {
    const Lines got = c.extra.empty() ? Send(c.bytes) : Send("", c.extra);
    EXPECT_EQ(got, (Lines{c.reply, kEnd})) << c.bytes.size() << " " << c.extra;
    EXPECT_EQ(Send(8, "next"), (Lines{Reply("Message displayed."), kEnd}));
  }
}

TEST_F(Channel, PayloadsWithoutTheirNulOrWithNulsInsideAreReadWithinTheirSize) {
  // Without its NUL the last byte is still left out of the text.
  EXPECT_EQ(Send(Request(8, "abc", false)), (Lines{Reply("Message displayed."), kEnd}));
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "ab");
  EXPECT_EQ(Send(Request(8, std::string("a\0b", 3))), (Lines{Reply("Message displayed."), kEnd}));
  // Garbage after the type of a command that ignores its text.
  EXPECT_EQ(Send(Request(4, "\x01\xff\x7f", false)),
            (Lines{Reply("Refreshed project and presentation list."), kEnd}));
}

TEST_F(Channel, NngcatSmokeCheck) {
  const std::filesystem::path request = m_runtime->Path() / "request.bin";
  VelmoraTest::WriteFileBytes(request, Request(8, "from nngcat"));
  // nngcat sends the file once and prints every message it receives as
  // quoted text until it stops hearing for two seconds.
  const auto result =
      RunWhileFrames("nngcat --pair0 --dial " + IPCTest::ShellQuote("ipc://" + Socket().string()) +
                     " --file " + request.string() + " --recv-timeout 2 --quoted 2>/dev/null");
  EXPECT_NE(result.output.find("\"Message displayed.\\x00\""), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"\\t\\x00\""), std::string::npos) << result.output;
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "from nngcat");
}

TEST_F(Channel, ClientThatHangsUpMidCommandDoesNotStopTheListener) {
  // The message command finishes in a later frame: the client is gone by
  // then, and the replies have nowhere to go.
  EXPECT_EQ(Send(Request(8, "nobody reads this"), "--hang-up"), (Lines{"{\"hung_up\": true}"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) Frame();
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "nobody reads this");
  EXPECT_EQ(Send(8, "still here"), (Lines{Reply("Message displayed."), kEnd}));
}

TEST_F(Channel, SecondListenerLogsAndTheFirstServesOn) {
  VelmoraTest::RecordingSink sink;
  {
    NNGListener second(m_core);
    EXPECT_FALSE(second.IsListening());
  }
  EXPECT_TRUE(sink.Contains("Failed to begin listening on NNG socket.")) << sink.Text();
  EXPECT_EQ(Send(8, "first"), (Lines{Reply("Message displayed."), kEnd}));
}

TEST_F(Channel, IdleListenerStopsAtOnceAndOneMidCommandDoesNotWait) {
  ConfigManager::SetStringVariable("ipcAddress", "ipc://" + (m_runtime->Path() / "other").string());
  auto idle = std::make_unique<NNGListener>(m_core);
  ASSERT_TRUE(idle->IsListening());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  idle.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A command whose work waits for a frame that does not come while the
  // listener is destroyed: the client still gets its end marker, the
  // destruction does not wait for the command, and the abandoned work later
  // leaves the engine alone.
  auto busy = std::make_unique<NNGListener>(m_core);
  ASSERT_TRUE(busy->IsListening());
  const std::string command = "/usr/bin/python3 " +
                              (VelmoraTest::SourceDir() / "tests/IPC/pair0_client.py").string() +
                              " " + (m_runtime->Path() / "other").string() + " --hex " +
                              IPCTest::Hex(Request(8, "abandoned")) + " 2>&1";
  auto client =
      std::async(std::launch::async, [command] { return VelmoraTest::RunCommand(command); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the request is in
  start = std::chrono::steady_clock::now();
  busy.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(IPCTest::Lines(client.get().output), (Lines{kEnd}));
  m_core->GetHUD()->ShowMessage("kept", 1000);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(m_core->GetHUD()->GetMessageText(), "kept");
  ConfigManager::SetStringVariable("ipcAddress", "");
}

TEST_F(Channel, SocketIsPrivateAndAnotherUserGetsNoAnswerEvenWhenItCouldConnect) {
  struct stat info {};
  ASSERT_EQ(::stat(Socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(m_runtime->Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to run a client as nobody";
  // Opened up for the test: only the user check is left.
  ::chmod(m_runtime->Path().c_str(), 0777);
  ::chmod(Socket().c_str(), 0666);
  const std::filesystem::path client = m_runtime->Path() / "pair0_client.py";
  std::filesystem::copy_file(VelmoraTest::SourceDir() / "tests/IPC/pair0_client.py", client);
  ::chmod(client.c_str(), 0755);
  VelmoraTest::RecordingSink sink;
  const auto result = RunWhileFrames("setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                                     " --regid=" + std::to_string(nobody->pw_gid) +
                                     " --clear-groups /usr/bin/python3 " + client.string() + " " +
                                     Socket().string() + " --hex " +
                                     IPCTest::Hex(Request(8, "intruder")) + " --timeout 3 2>&1");
  EXPECT_EQ(result.output.find("\"reply\""), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(kEnd), std::string::npos) << result.output;
  EXPECT_TRUE(result.output.find("closed") != std::string::npos ||
              result.output.find("connect_failed") != std::string::npos ||
              result.output.find("timeout") != std::string::npos)
      << result.output;
  EXPECT_NE(m_core->GetHUD()->GetMessageText(), "intruder");
  EXPECT_TRUE(sink.Contains("refused a connection of another user")) << sink.Text();
  // The owner is still served.
  EXPECT_EQ(Send(8, "owner"), (Lines{Reply("Message displayed."), kEnd}));
}

TEST(ChannelAddress, WithoutARuntimeFolderTheSocketLivesInAPrivateDataFolder) {
  VelmoraTest::TempDir data;
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string kept = previous ? previous : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  ConfigManager::SetStringVariable("ipcAddress", "");
  EXPECT_EQ(IPCChannelAddress(true), "ipc://" + (data.Path() / "VelmoraIPC/Velmora").string());
  struct stat info {};
  ASSERT_EQ(::stat((data.Path() / "VelmoraIPC").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A runtime folder others may write into is not used.
  VelmoraTest::TempDir shared;
  ::chmod(shared.Path().c_str(), 0777);
  setenv("XDG_RUNTIME_DIR", shared.Path().c_str(), 1);
  EXPECT_EQ(IPCChannelAddress(true), "ipc://" + (data.Path() / "VelmoraIPC/Velmora").string());
  ::chmod(shared.Path().c_str(), 0700);
  EXPECT_EQ(IPCChannelAddress(true), "ipc://" + (shared.Path() / "Velmora").string());
  // The setting wins over both.
  ConfigManager::SetStringVariable("ipcAddress", "ipc:///somewhere/else");
  EXPECT_EQ(IPCChannelAddress(true), "ipc:///somewhere/else");
  ConfigManager::SetStringVariable("ipcAddress", "");
  unsetenv("XDG_RUNTIME_DIR");
  if (previous) setenv("XDG_DATA_HOME", kept.c_str(), 1);
}

}  // namespace
