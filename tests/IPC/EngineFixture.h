#pragma once
// A running engine (manual driver, one GL window under Xvfb) whose control
// channel listens in a runtime folder of the test's own, and a client
// process (/usr/bin/python3 with pair0_client.py, which speaks the wire
// format itself) run while the test drives the engine's frames.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "IPC/NNGListener.h"
#include "support/TestSupport.h"

namespace IPCTest {

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A request: the type in little-endian order, the text and, unless told
// otherwise, its NUL.
inline std::string Request(uint32_t type, const std::string& text, bool nul = true) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((type >> (8 * i)) & 0xff));
  bytes += text;
  if (nul) bytes.push_back('\0');
  return bytes;
}

inline std::string Reply(const std::string& text) { return "{\"reply\": \"" + text + "\"}"; }
inline const std::string kEnd = "{\"end\": true}";

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    m_runtime = std::make_unique<VelmoraTest::TempDir>();
    ::chmod(m_runtime->Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", m_runtime->Path().c_str(), 1);
    ConfigManager::SetStringVariable("ipcAddress", "");
    BeforeEngine();
    m_previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    m_driver = std::make_unique<ExecutionDriver>();
    if (m_driver->Initialize(false) != 0 || !m_driver->HasWindow()) {
      m_driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    m_core = m_driver->GetApp()->GetCore();
    ASSERT_NE(m_core->GetNNGListener(), nullptr);
    ASSERT_TRUE(m_core->GetNNGListener()->IsListening());
    ASSERT_EQ(m_core->GetNNGListener()->GetAddress(), "ipc://" + Socket().string());
  }
  void TearDown() override {
    m_driver.reset();
    if (!m_previousDir.empty()) std::filesystem::current_path(m_previousDir);
    unsetenv("XDG_RUNTIME_DIR");
    m_runtime.reset();
  }
  virtual void BeforeEngine() {}

  std::filesystem::path Socket() const { return m_runtime->Path() / "Velmora"; }

  // Runs `command` in a shell while frames run here; its output.
  VelmoraTest::CommandResult RunWhileFrames(const std::string& command,
                                            std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto result =
        std::async(std::launch::async, [command] { return VelmoraTest::RunCommand(command); });
    const auto end = std::chrono::steady_clock::now() + limit;
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < end)
      Frame();
    return result.get();
  }
  void Frame() {
    m_driver->Update();
    if (m_eachFrame) m_eachFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The client's JSON lines for one request given as bytes.
  std::vector<std::string> Send(const std::string& bytes, const std::string& extra = "") {
    const std::string command =
        "/usr/bin/python3 " + (VelmoraTest::SourceDir() / "tests/IPC/pair0_client.py").string() +
        " " + ShellQuote(Socket().string()) +
        (extra.find("--fill") == std::string::npos ? " --hex " + ShellQuote(Hex(bytes))
                                                   : std::string()) +
        " " + extra + " 2>&1";
    return Lines(RunWhileFrames(command).output);
  }
  std::vector<std::string> Send(uint32_t type, const std::string& text) {
    return Send(Request(type, text));
  }

  std::unique_ptr<VelmoraTest::TempDir> m_runtime;
  std::filesystem::path m_previousDir;
  std::unique_ptr<ExecutionDriver> m_driver;
  Core* m_core = nullptr;
  // Run on the engine thread after every frame the fixture drives.
  std::function<void()> m_eachFrame;
};

}  // namespace IPCTest
