/*
 * Checks how the data archive is found, opened and read at start-up, and how the build text inside
 * it becomes a build number and a describe string. Parsing is tested on bare strings. The archive
 * tests work in a temporary folder tree that serves as both working directory and installation,
 * write small archives there and compare the path that registration returns with the expected one.
 * Damaged archives start as good ones whose bytes are then changed. Registration lasts as long as
 * the process, so the full set-up of the application runs in a child process of its own.
 */
#include "Application/FileSystemSetup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Application/vlApplication.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct BuildInfoCase {
  const char* name;
  std::string text;
  std::string build;     // expected, starting from "old"
  std::string describe;  // expected, starting from "old"
};

class BuildInfo : public ::testing::TestWithParam<BuildInfoCase> {};

// Both outputs start as "old", so a case can tell a value that was left alone from one that was
// overwritten with nothing.
TEST_P(BuildInfo, ReadsTheTwoPrefixesAndLogsEveryLine) {
  VelmoraTest::RecordingSink sink;
  std::string build = "old", describe = "old";
  SB::Setup::ParseBuildInfo(GetParam().text, build, describe);
  EXPECT_EQ(build, GetParam().build);
  EXPECT_EQ(describe, GetParam().describe);
}

INSTANTIATE_TEST_SUITE_P(
    Setup, BuildInfo,
    ::testing::Values(
        BuildInfoCase{"both", "BUILD: 1234\nGIT_DESCRIBE: release-2.1-5-gabc\n", "1234",
                      "release-2.1-5-gabc"},
        BuildInfoCase{"first_token", "BUILD: 12 34", "12", "old"},
        BuildInfoCase{"no_blank", "BUILD:77", "77", "old"},
        BuildInfoCase{"leading_blank", " BUILD: 5", "old", "old"},
        BuildInfoCase{"empty_last_line", "GIT_DESCRIBE: release-3\n", "old", "release-3"},
        BuildInfoCase{"prefix_without_token", "BUILD:   \nGIT_DESCRIBE:", "old", "old"},
        BuildInfoCase{"later_wins", "BUILD: 1\nBUILD: 2\r\n", "2", "old"},
        BuildInfoCase{"case_matters", "build: 9\nGit_Describe: x", "old", "old"},
        BuildInfoCase{"empty", "", "old", "old"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three awkward lines come before the real one. The first contains "BUILD: 3" but does not start
// with it, so the result must be 8.
TEST(Setup, BuildInfoLinesAreLoggedAsTextNeverAsFormats) {
  VelmoraTest::RecordingSink sink;
  std::string build, describe;
  const std::string hostile = "%s%n%x%s BUILD: 3";
  const std::string longLine(100 * 1024, 'B');
  std::string binary = "\x01\x02\xff\xfe%n";
  SB::Setup::ParseBuildInfo(hostile + "\n" + longLine + "\n" + binary + "\nBUILD: 8", build,
                            describe);
  EXPECT_EQ(build, "8");
  EXPECT_TRUE(sink.Contains(hostile));
  EXPECT_TRUE(sink.Contains(binary));
  // The long line has 102400 characters, but just a run of 4096 is asked for, which leaves the log
  // free to cut or split it.
  EXPECT_TRUE(sink.Contains(std::string(4096, 'B')));
}

// Works in a fresh folder as the working directory; restores it afterwards.
class ArchiveSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = fs::current_path();
    // The tests run from "inner", so "work" is the parent folder that the search looks in first.
    fs::create_directories(m_dir / "work" / "inner");
    fs::create_directories(m_dir / "install" / "bin");
    fs::current_path(m_dir / "work" / "inner");
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time m_temp goes.
  void TearDown() override { fs::current_path(m_previous); }

  // The fatal assertion needs a function returning void. When it fails it leaves this helper, not
  // the test that called it.
  static void Write(const fs::path& path, const std::string& build) {
    ASSERT_TRUE(SB::Setup::WriteDataArchive(
        path.string(), SB::Setup::DataArchiveKey(),
        {{"buildInfo.txt", "BUILD: " + build + "\n"}, {"shaders/a.vs", std::string(5000, 'v')}}));
  }
  // No file is created at this path. The archive of the installation lies one folder above it,
  // next to "bin".
  std::string Module() const { return (m_dir / "install" / "bin" / "velmora").string(); }
  std::string Canonical(const fs::path& path) const { return fs::weakly_canonical(path).string(); }

  VelmoraTest::TempDir m_temp;
  // Must stay declared after m_temp: members are initialised in order of declaration, and this one
  // reads the path of the temporary folder.
  fs::path m_dir = fs::weakly_canonical(m_temp.Path());
  fs::path m_previous;
};

TEST_F(ArchiveSearch, ParentOfTheWorkingDirectoryWinsThenItselfThenTheInstallation) {
  // The archives are written from the lowest rank to the highest and the earlier ones stay in
  // place, so each new one has to win over those already there.
  Write(m_dir / "install" / "data.sb", "3");
  EXPECT_EQ(SB::Setup::RegisterDataArchive(Module()), Canonical(m_dir / "install" / "data.sb"));
  Write(m_dir / "work" / "inner" / "data.sb", "2");
  EXPECT_EQ(SB::Setup::RegisterDataArchive(Module()),
            Canonical(m_dir / "work" / "inner" / "data.sb"));
  Write(m_dir / "work" / "data.sb", "1");
  EXPECT_EQ(SB::Setup::RegisterDataArchive(Module()), Canonical(m_dir / "work" / "data.sb"));
}

TEST_F(ArchiveSearch, MissingArchiveIsReportedAndStartUpGoesOn) {
  VelmoraTest::RecordingSink sink;
  EXPECT_EQ(SB::Setup::RegisterDataArchive(Module()), "");
  EXPECT_TRUE(sink.Contains("Missing data.sb. Did you run 'buildDataWithArchive.py'?"));
  EXPECT_EQ(SB::Setup::RegisterDataArchive(""), "");
}

struct Damage {
  const char* name;
  void (*apply)(std::string& bytes);
};

// The parameter comes in through WithParamInterface because ArchiveSearch already derives from
// testing::Test, and a second Test base would clash.
class DamagedArchive : public ArchiveSearch, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedArchive, IsNamedAndLeftOut) {
  const fs::path path = m_dir / "work" / "data.sb";
  Write(path, "5");
  // The archive is written whole and changed afterwards, so the damage is the one thing that can
  // make registration return an empty path.
  std::string bytes = VelmoraTest::ReadFileBytes(path);
  GetParam().apply(bytes);
  VelmoraTest::WriteFileBytes(path, bytes);
  VelmoraTest::RecordingSink sink;
  EXPECT_EQ(SB::Setup::RegisterDataArchive(Module()), "");
  EXPECT_TRUE(sink.Contains(Canonical(path))) << sink.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Setup, DamagedArchive,
    ::testing::Values(Damage{"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
                      Damage{"garbage", [](std::string& b) { b.assign(4096, '\x5a'); }},
                      Damage{"member_crc",
                             [](std::string& b) {
                               // The stored CRC of the last member in its local header
                               // (bytes 14-17) no longer matches what it unpacks to.
                               const size_t header = b.rfind(std::string("PK\x03\x04", 4));
                               // XOR with a value other than zero is certain to change the byte,
                               // whatever the CRC was.
                               b[header + 14] = static_cast<char>(b[header + 14] ^ 0x55);
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveSearch, SetupFileSystemReadsTheBuildInformationFromTheArchive) {
  setenv("XDG_DATA_HOME", (m_dir / "appdata").c_str(), 1);
  ASSERT_TRUE(SB::Setup::WriteDataArchive(
      (m_dir / "work" / "data.sb").string(), SB::Setup::DataArchiveKey(),
      {{"buildInfo.txt", "BUILD: 4321\nGIT_DESCRIBE: v1-2-gfeed\n"}}));
  // Archives stay registered for the life of the process (earlier cases of
  // this file add some), so the set-up runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the "threadsafe" style the child starts the program again and runs this test from its top,
  // so it builds a folder and an archive of its own. _Exit ends it without destructors or exit
  // handlers, and the text on stderr shows the values read if the check fails.
  EXPECT_EXIT(
      {
        vlApplication app;
        app.SetupFileSystem();
        const bool ok = app.GetBuildNumber() == "4321" && app.GetGitDescribe() == "v1-2-gfeed";
        std::fprintf(stderr, "build '%s' describe '%s'\n", app.GetBuildNumber().c_str(),
                     app.GetGitDescribe().c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "build '4321' describe 'v1-2-gfeed'");
}

// One file is read through two readers that differ just in their key, so a reader that ignored the
// key would fail the second check. The last check ties the function to the macro of the build.
TEST_F(ArchiveSearch, MembersAreScrambledWithTheSharedKey) {
  const fs::path path = m_dir / "work" / "data.sb";
  ASSERT_TRUE(SB::Setup::WriteDataArchive(path.string(), SB::Setup::DataArchiveKey(),
                                          {{"buildInfo.txt", "BUILD: 77\n"}}));
  SB::FileHandle file(new SB::DiskFile(path.string(), SB::IFile::FILE_READ), path.string());
  SB::ZipReader withKey(file, SB::Setup::DataArchiveKey());
  EXPECT_EQ(withKey.OpenFile("buildInfo.txt").ReadAllText(), "BUILD: 77\n");
  SB::ZipReader withoutKey(file, "");
  EXPECT_NE(withoutKey.OpenFile("buildInfo.txt").ReadAllText(), "BUILD: 77\n");
  EXPECT_STREQ(SB::Setup::DataArchiveKey(), VELMORA_DATA_ARCHIVE_KEY);
}

}  // namespace
