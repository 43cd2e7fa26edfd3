// The version check and the updater download against a Python fake backend on
// 127.0.0.1 whose updater is signed by a test key (python3-cryptography).
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Online/FileChecksum.h"
#include "Online/UrlConnection.h"
#include "Online/VersionChecker.h"
#include "SBFramework/SBCommon.h"
#include "crypto/Ed25519.h"
#include "platform/MessageBox.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::ServerProcess;
using VelmoraTest::WriteFileBytes;

namespace {

// Runs VersionChecker against a fake backend whose replies each test writes as a JSON script, then
// checks the statuses, the installed updater and the question shown to the user. The requests
// start when a checker is constructed, so the order is WriteScript, Checker, WaitForStatuses, and
// then UpdatePatcher or AskShouldUpdate. A status is 0 while pending, 1 after a failure, 2 when up
// to date and 3 when an update is available. Each test has its own folder tree, working folder,
// TEMP and server, but the connection service and the ConfigManager settings are shared, so a
// changed setting outlasts its test.
const bool kVersionPrivateHome = VelmoraTest::RegisterPrivateHome();

// Each seed is 32 bytes in hexadecimal. Checker is given the public key of the first; the second
// makes signatures that are well formed but belong to a different key.
const char* kReleaseSeed = "4242424242424242424242424242424242424242424242424242424242424242";
const char* kOtherSeed = "0707070707070707070707070707070707070707070707070707070707070707";

// Computes the checksum with Python's zlib as an independent reference. "%08X" gives eight
// upper-case digits with leading zeros, and the newline added by print is stripped so the texts
// can be compared directly.
std::string PythonCrcHex(const std::string& file) {
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys,zlib; print('%08X' % zlib.crc32(open(sys.argv[1],'rb')"
      ".read()))\" '" + file + "'");
  std::string out = result.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string PublicKeyOf(const char* seedHex) {
  unsigned char seed[32], pub[32], priv[64];
  // Byte i comes from the two digits at 2 * i, so "42" becomes 0x42, which is 66.
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(std::stoi(std::string(seedHex + 2 * i, 2), nullptr, 16));
  CreateEd25519KeyPair(pub, priv, seed);
  return Base64Encode(pub, 32);
}

// The generator's sequence is fixed by the C++ standard, so the same seed and size give the same
// bytes on every run. Tests use different seeds for the installed and the new updater so that
// their contents differ.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class VersionCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    s_service = new WebUtils::Service();
    s_service->Init(2);
  }
  static void TearDownTestSuite() {
    delete s_service;
    s_service = nullptr;
  }
  void SetUp() override {
    // The installation folder is two levels above the working folder.
    m_previousDir = fs::current_path();
    // The path is made absolute before the working folder changes; a relative one would no longer
    // lead to the script afterwards.
    const std::string fake =
        fs::absolute(VelmoraTest::SourceDir() / "tests/Online/backend_fake.py").string();
    fs::create_directories(m_dir.Path() / "install/a/b");
    fs::current_path(m_dir.Path() / "install/a/b");
    fs::create_directories(Temp());
    const char* temp = std::getenv("TEMP");
    // An unset TEMP leaves m_previousTemp empty, which TearDown takes as the sign to remove the
    // variable again.
    if (temp) m_previousTemp = temp;
    setenv("TEMP", Temp().c_str(), 1);
    // An empty script is in place before the fake starts, so the file exists whatever the test
    // does first.
    WriteScript(Json::Value(Json::objectValue));
    m_server = std::make_unique<ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{fake, ScriptPath().string(), (m_dir.Path() / "log.txt").string()});
    ASSERT_GT(m_server->Port(), 0) << "the fake did not start";
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the process has left the temporary tree
    // by the time m_dir goes away.
    fs::current_path(m_previousDir);
    if (m_previousTemp.empty()) unsetenv("TEMP");
    else setenv("TEMP", m_previousTemp.c_str(), 1);
  }

  // The installation location is the program's folder under that root.
  fs::path Installed() const { return m_dir.Path() / "install/Velmora/bin/VelmoraPatcher.exe"; }
  fs::path Temp() const { return m_dir.Path() / "temp"; }
  fs::path ScriptPath() const { return m_dir.Path() / "script.json"; }
  // Tests rewrite the script while the fake is running, so one server can serve all the cases of a
  // loop.
  void WriteScript(const Json::Value& script) { std::ofstream(ScriptPath()) << script; }

  static Json::Value Reply(const std::string& body, int status = 200,
                           const std::string& ctype = "application/json") {
    Json::Value reply;
    reply["body"] = body;
    reply["status"] = status;
    reply["ctype"] = ctype;
    return reply;
  }
  // Base64 carries the bytes because a JSON string cannot hold arbitrary binary data.
  static Json::Value BinaryReply(const std::string& bytes) {
    Json::Value reply;
    reply["body_b64"] = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()));
    return reply;
  }

  // An empty backend means the fake of this test; only the refusal test passes another address.
  std::unique_ptr<VersionChecker> Checker(const std::string& build, const std::string& backend = {}) {
    return std::make_unique<VersionChecker>(
        build,
        VersionChecker::Settings{backend.empty() ? m_server->BaseUrl() : backend,
                                 PublicKeyOf(kReleaseSeed)},
        s_service);
  }
  // Polls until neither status is 0, for at most 1000 waits of 10 ms, about ten seconds. It
  // reports nothing on a timeout; the caller's check then fails on the 0.
  static void WaitForStatuses(const VersionChecker& checker) {
    for (int i = 0; i < 1000 && (checker.IsUpdateAvailable() == 0 ||
                                 checker.IsPatcherUpdateAvailable() == 0);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  static WebUtils::Service* s_service;
  // Members are destroyed in reverse order, so the server declared last goes before the folder
  // with its script and log.
  VelmoraTest::TempDir m_dir;
  fs::path m_previousDir;
  std::string m_previousTemp;
  std::unique_ptr<ServerProcess> m_server;
};
WebUtils::Service* VersionCheck::s_service = nullptr;

TEST_F(VersionCheck, ChecksumTextsEqualPythonZlib) {
  // Covers an empty file, a single zero byte, which text handling could lose, and 3 << 20 bytes,
  // that is 3 MiB, for a file too large for a small read buffer.
  const std::vector<std::string> contents = {"", "123456789", std::string(1, '\0'),
                                             RandomBytes(3 << 20, 7), RandomBytes(1000, 8)};
  for (size_t i = 0; i < contents.size(); ++i) {
    const fs::path file = m_dir.Path() / ("c" + std::to_string(i));
    WriteFileBytes(file, contents[i]);
    SB::FileHandle handle = SB::FileSystem::OpenFile(file.string(), SB::IFile::FILE_READ,
                                                     SB::Location::WorkingDir);
    uint32_t crc = 0;
    ASSERT_TRUE(WebUtils::FileCrc32(handle, crc)) << i;
    EXPECT_EQ(WebUtils::Crc32HexText(crc), PythonCrcHex(file.string())) << i;
  }
  // Small values are padded to eight digits, as in the text from Python.
  EXPECT_EQ(WebUtils::Crc32HexText(0x1234), "00001234");
  // Four bytes are 32 bits, which take six Base64 characters and two "=".
  EXPECT_EQ(WebUtils::Crc32Base64Text(0), "AAAAAA==");
}

TEST_F(VersionCheck, StatusesFollowTheBackendsReplies) {
  const std::string installedBytes = RandomBytes(5000, 1);
  struct Case {
    const char* name;
    std::string build;
    Json::Value version;   // null: no route (404)
    Json::Value patcher;
    bool installed;
    int update;
    int patcherStatus;
  };
  const std::string installedCrc =
      WebUtils::Crc32HexText(WebUtils::BytesCrc32(installedBytes.data(), installedBytes.size()));
  // In "newer build" 121 is above 120, giving 3, and the equal hash gives 2; in "same build" the
  // results are the other way round. A local build reports 2 for both, despite build 99999. BUILD
  // is accepted as a string or as a number, and a reply without the expected field gives 1, like a
  // missing route.
  const std::vector<Case> cases = {
      {"newer build", "120", Reply("{\"BUILD\":\"121\"}"),
       Reply("{\"PATCHER_HASH\":\"" + installedCrc + "\"}"), true, 3, 2},
      {"same build", "120", Reply("{\"BUILD\":\"120\"}"), Reply("{\"PATCHER_HASH\":\"0000ABCD\"}"),
       true, 2, 3},
      {"local build", "local", Reply("{\"BUILD\":\"99999\"}"), Reply("{\"PATCHER_HASH\":\"short\"}"),
       true, 2, 2},
      {"not json", "120", Reply("BUILD 121", 200, "text/plain"), Reply("{}"), true, 1, 1},
      {"no route", "120", Json::Value(), Json::Value(), true, 1, 1},
      {"no installed updater", "120", Reply("{\"BUILD\":121}"),
       Reply("{\"PATCHER_HASH\":\"" + installedCrc + "\"}"), false, 3, 3},
  };
  for (const Case& c : cases) {
    // Removes the updater left by the previous case, which the case without an installed updater
    // depends on.
    fs::remove_all(Installed().parent_path());
    if (c.installed) {
      fs::create_directories(Installed().parent_path());
      WriteFileBytes(Installed(), installedBytes);
    }
    Json::Value script(Json::objectValue);
    if (!c.version.isNull()) script["latestVersion"] = c.version;
    if (!c.patcher.isNull()) script["latestPatcherVersion"] = c.patcher;
    WriteScript(script);
    const auto checker = Checker(c.build);
    WaitForStatuses(*checker);
    EXPECT_EQ(checker->IsUpdateAvailable(), c.update) << c.name;
    EXPECT_EQ(checker->IsPatcherUpdateAvailable(), c.patcherStatus) << c.name;
    // The local checksum does not depend on the backend: it is also filled in when both requests
    // fail, and is empty when no updater is installed.
    EXPECT_EQ(checker->GetLocalPatcherChecksum(), c.installed ? installedCrc : "") << c.name;
    EXPECT_EQ(checker->IsLocalBuild(), c.build == "local") << c.name;
  }
}

TEST_F(VersionCheck, OnlyASignedUpdaterWithTheExpectedChecksumIsInstalled) {
  const std::string installedBytes = RandomBytes(4000, 2);
  const std::string newBytes = RandomBytes(300000, 3);
  const std::string newCrc =
      WebUtils::Crc32HexText(WebUtils::BytesCrc32(newBytes.data(), newBytes.size()));
  Json::Value goodSignature;
  goodSignature["sign"] = kReleaseSeed;
  goodSignature["ctype"] = "text/plain";
  Json::Value otherSignature;
  otherSignature["sign"] = kOtherSeed;
  Json::Value truncated = BinaryReply(newBytes);
  truncated["cut"] = 1000;
  // The bytes are the right ones, so it is the status 500 alone that must stop the installation.
  Json::Value refused = BinaryReply(newBytes);
  refused["status"] = 500;
  struct Case {
    const char* name;
    Json::Value patcher;
    Json::Value signature;  // null: no route
    std::string expected;
    int result;
  };
  // The first case is the one that succeeds, and each later case spoils a single part of it, so a
  // result of -1 points to that part.
  const std::vector<Case> cases = {
      {"signed", BinaryReply(newBytes), goodSignature, newCrc, 0},
      {"signed by another key", BinaryReply(newBytes), otherSignature, newCrc, -1},
      {"no signature", BinaryReply(newBytes), Json::Value(), newCrc, -1},
      {"garbage signature", BinaryReply(newBytes), Reply("bm90IGEgc2lnbmF0dXJl", 200, "text/plain"),
       newCrc, -1},
      {"checksum mismatch", BinaryReply(newBytes), goodSignature, "0BADC0DE", -1},
      {"truncated", truncated, goodSignature, newCrc, -1},
      {"refused", refused, goodSignature, newCrc, -1},
  };
  for (const Case& c : cases) {
    fs::create_directories(Installed().parent_path());
    // Written anew for each case, because the successful one replaces the file.
    WriteFileBytes(Installed(), installedBytes);
    Json::Value script(Json::objectValue);
    script["latestVersion"] = Reply("{\"BUILD\":\"5\"}");
    script["latestPatcherVersion"] = Reply("{\"PATCHER_HASH\":\"" + c.expected + "\"}");
    script["getLatestPatcher"] = c.patcher;
    if (!c.signature.isNull()) script["getLatestPatcherSignature"] = c.signature;
    WriteScript(script);
    const auto checker = Checker("4");
    WaitForStatuses(*checker);
    // The expected checksum differs from that of the installed file, so an update must be on
    // offer; without it the result of UpdatePatcher would say nothing about the signature.
    ASSERT_EQ(checker->IsPatcherUpdateAvailable(), 3) << c.name;
    EXPECT_EQ(checker->UpdatePatcher(), c.result) << c.name;
    // Comparing inside EXPECT_TRUE keeps gtest from printing 300000 bytes of binary data on a
    // mismatch.
    EXPECT_TRUE(ReadFileBytes(Installed()) == (c.result == 0 ? newBytes : installedBytes))
        << c.name;
    if (c.result == 0) {
      // A downloaded file is not executable by itself, so the installation has to set the owner's
      // execute bit.
      EXPECT_EQ(fs::status(Installed()).permissions() & fs::perms::owner_exec,
                fs::perms::owner_exec);
    }
    // The download must be gone after a failure as well as after a success.
    EXPECT_TRUE(fs::is_empty(Temp())) << c.name << ": the download is left in the temporary folder";
  }
}

// A key named in the settings is not the release key: an updater signed
// with it is refused by the checker the engine builds from its settings.
TEST_F(VersionCheck, AReleaseKeyFromTheSettingsIsNotTrusted) {
  const std::string installedBytes = RandomBytes(4000, 4);
  const std::string newBytes = RandomBytes(5000, 5);
  fs::create_directories(Installed().parent_path());
  WriteFileBytes(Installed(), installedBytes);
  Json::Value signature;
  signature["sign"] = kOtherSeed;
  Json::Value script(Json::objectValue);
  script["latestVersion"] = Reply("{\"BUILD\":\"5\"}");
  // The announced checksum matches the new file, so the checksum cannot be the reason for the
  // refusal.
  script["latestPatcherVersion"] = Reply(
      "{\"PATCHER_HASH\":\"" +
      WebUtils::Crc32HexText(WebUtils::BytesCrc32(newBytes.data(), newBytes.size())) + "\"}");
  script["getLatestPatcher"] = BinaryReply(newBytes);
  script["getLatestPatcherSignature"] = signature;
  WriteScript(script);
  // The checker below is built from the build number alone, so it relies on the process-wide
  // service and the settings, which must both be ready before it is constructed.
  WebUtils::Service::StartProcessWide();
  ConfigManager::SetStringVariable("backendWebAddress", m_server->BaseUrl());
  // The signature is valid for this key. If the checker took its key from the settings,
  // UpdatePatcher would return 0 and replace the file.
  ConfigManager::SetStringVariable("releasePublicKey", PublicKeyOf(kOtherSeed));
  VersionChecker checker("4");
  WaitForStatuses(checker);
  ASSERT_EQ(checker.IsPatcherUpdateAvailable(), 3);
  EXPECT_EQ(checker.UpdatePatcher(), -1);
  EXPECT_EQ(ReadFileBytes(Installed()), installedBytes);
  // Settings outlive the test, so both are emptied again for the tests that follow.
  ConfigManager::SetStringVariable("releasePublicKey", "");
  ConfigManager::SetStringVariable("backendWebAddress", "");
}

TEST_F(VersionCheck, ABackendOverPlainHttpElsewhereIsRefused) {
  const auto checker = Checker("120", "http://updates.velmora.invalid");
  // Read without waiting: the address is turned down in the constructor, so both statuses are
  // already 1 when it returns.
  EXPECT_EQ(checker->IsUpdateAvailable(), 1);
  EXPECT_EQ(checker->IsPatcherUpdateAvailable(), 1);
  EXPECT_EQ(checker->UpdatePatcher(), -1);
  EXPECT_FALSE(fs::exists(Installed()));
}

TEST_F(VersionCheck, TheQuestionIsAskedOncePerBuild) {
  // Forgets earlier answers, which would otherwise suppress the first question.
  ConfigManager::SetStringVariable(VersionChecker::kAnsweredSetting, "");
  std::vector<SB::Platform::MessageBoxRequest> boxes;
  SB::Platform::MessageBoxResult answer = SB::Platform::MessageBoxResult::Yes;
  // The responder captures locals by reference, so the previous one must be put back before this
  // test returns.
  const auto previous = SB::Platform::SetMessageBoxResponder(
      [&](const SB::Platform::MessageBoxRequest& box) {
        boxes.push_back(box);
        return answer;
      });
  struct Step {
    const char* build;
    SB::Platform::MessageBoxResult answer;
    int result;
    size_t boxes;
  };
  // AskShouldUpdate gives 6 for Yes, 7 for No and 1 when the box is closed or not shown. The last
  // column is the running total of boxes: closing the first leaves build 121 open, so it is asked
  // again and the total reaches 2. Yes then settles 121, and the third step adds no box. Build 122
  // is new and raises the total to 3.
  const std::vector<Step> steps = {
      {"121", SB::Platform::MessageBoxResult::Closed, 1, 1},  // closed: asked again
      {"121", SB::Platform::MessageBoxResult::Yes, 6, 2},
      {"121", SB::Platform::MessageBoxResult::No, 1, 2},  // remembered: nothing shown
      {"122", SB::Platform::MessageBoxResult::No, 7, 3},
      {"122", SB::Platform::MessageBoxResult::Yes, 1, 3},
  };
  for (const Step& step : steps) {
    Json::Value script(Json::objectValue);
    script["latestVersion"] = Reply(std::string("{\"BUILD\":\"") + step.build + "\"}");
    WriteScript(script);
    // A new checker for each step means that the answer is remembered through the settings and not
    // in the object.
    const auto checker = Checker("120");
    WaitForStatuses(*checker);
    // The responder returns this variable, so it must be set before the question is asked.
    answer = step.answer;
    EXPECT_EQ(checker->AskShouldUpdate(), step.result) << step.build;
    EXPECT_EQ(boxes.size(), step.boxes) << step.build;
  }
  SB::Platform::SetMessageBoxResponder(previous);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].caption, "Update Available");
  EXPECT_EQ(boxes[0].text,
            "A new version of Velmora is available. Would you like to install it now?");
  EXPECT_EQ(boxes[0].buttons, SB::Platform::MessageBoxButtons::YesNo);
  EXPECT_EQ(boxes[0].icon, SB::Platform::MessageBoxIcon::Information);
  // Yes and No are both recorded, as one entry per build separated by a space; the closed box left
  // no entry.
  EXPECT_EQ(ConfigManager::GetStringVariable(VersionChecker::kAnsweredSetting),
            "VelmoraUpdate121 VelmoraUpdate122");
}

}  // namespace
