// velmora convert on a window of the web archive, against the stub archive
// (tests/Foundation/Voxels/Readers/bossdb_stub.py) on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ServerProcess.h"
#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace fs = std::filesystem;
using VelmoraTest::TempDir;

namespace {

// Each test gets its own folder and its own stub server. SetUp points the program's settings at
// that server, and Velmora then runs the program on those settings.
class HostArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/bossdb_stub.py").string(),
            (m_dir / "requests.log").string()});
    // A failed assertion in SetUp keeps the test body from running, so no command is started
    // without a server.
    ASSERT_GT(m_server->Port(), 0);
    fs::create_directories(m_dir / "data/Velmora");
    // The base URL is only known once the server has its port, so the settings are written after
    // it has started.
    VelmoraTest::WriteFileBytes(
        m_dir / "data/Velmora/config.xml",
        "<?xml version=\"1.0\"?>\n<config>\n\t<string name=\"bossDBBaseUrl\" value=\"" + m_server->BaseUrl() +
            "/v1\" />\n\t<int name=\"bossDBCutoutAttempts\" value=\"1\" />\n</config>\n");
  }
  // Runs in the test's folder, so relative names such as "win" land there. XDG_DATA_HOME is set
  // for this one command and leads it to the settings written above. Error output is merged into
  // the result so that messages can be searched.
  VelmoraTest::CommandResult Velmora(const std::string& arguments) {
    return VelmoraTest::RunCommand("cd '" + m_dir.Path().string() + "' && XDG_DATA_HOME='" +
                                   (m_dir / "data").string() + "' " VELMORA_HOST_BINARY " " + arguments +
                                   " 2>&1");
  }
  // Members are destroyed in reverse order, so the server goes before the folder that its request
  // log lies in.
  TempDir m_dir;
  std::unique_ptr<VelmoraTest::ServerProcess> m_server;
};

TEST_F(HostArchive, ConvertsAWindowWhoseInfoMatches) {
  const auto converted = Velmora("convert bossdb:col1/exp1/ch16 --offset 100,200,0 --size 64,48,10 win");
  ASSERT_EQ(converted.status, 0) << converted.output;
  const auto info = Velmora("info win");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("64 x 48 x 10"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("16"), std::string::npos) << info.output;
  // The token never reaches the log or the output.
  EXPECT_EQ(converted.output.find("Token public"), std::string::npos) << converted.output;
}

struct Refused {
  const char* label;
  const char* arguments;
  const char* message;
};
// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the fixture's.
class HostArchiveRefusals : public HostArchive, public ::testing::WithParamInterface<Refused> {};

// A refusal needs three things: a nonzero exit status, the expected message, and no "out" folder
// left behind.
TEST_P(HostArchiveRefusals, FailWithoutAProject) {
  const auto result = Velmora(std::string("convert ") + GetParam().arguments + " out");
  EXPECT_NE(result.status, 0) << result.output;
  EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(m_dir / "out"));
}

// The label becomes the test's name, and the message is only a fragment of the output.
// PastTheFrame, for example, asks for 11 planes from 990 and so would end at 1001.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostArchiveRefusals,
    ::testing::Values(
        Refused{"PastTheFrame", "bossdb:col1/exp1/ch8 --offset 0,0,990 --size 8,8,11", "does not fit"},
        Refused{"NoWindow", "bossdb:col1/exp1/ch8", "--offset X,Y,Z --size X,Y,Z"},
        Refused{"HalfAWindow", "bossdb:col1/exp1/ch8 --offset 0,0,0", "go together"},
        Refused{"BadNumbers", "bossdb:col1/exp1/ch8 --offset 0,0 --size 1,1,1", "three whole numbers"},
        Refused{"BadName", "bossdb:col1/exp1 --offset 0,0,0 --size 1,1,1", "does not name"},
        Refused{"WindowWithoutArchive", "x.tif --offset 0,0,0 --size 1,1,1", "belong to a bossdb"},
        Refused{"FailingCutouts", "bossdb:col1/broken/ch8 --offset 0,0,0 --size 8,8,2", "failed"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
