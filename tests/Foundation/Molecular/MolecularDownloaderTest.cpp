// The downloader against a stand-in archive on 127.0.0.1: the .pdb-then-.cif
// order, the cache file, failures that keep the user's files, cancelling a
// stalled transfer, refused identifiers and addresses, and local loads.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Molecular/MMCIFStructureParser.h"
#include "Foundation/Molecular/MolecularDownloader.h"
#include "Foundation/Molecular/PDBTextParser.h"
#include "MolecularTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace MolecularDownloaderTest {

namespace fs = std::filesystem;
using Molecular::MolecularDownloader;
using MolecularTest::BoxRecorder;

// Exists for the call in its initialiser, which runs ahead of the tests; nothing reads the value.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

// Asks the file system layer for the path of a file "x", which need not exist, and takes its
// parent. The checks thus look in the very folder that layer resolves.
fs::path Documents() {
  return fs::path(SB::FileSystem::GetAbsolutePath("x", SB::Location::Documents).string())
      .parent_path();
}
fs::path ProgramData() {
  return fs::path(SB::FileSystem::GetAbsolutePath("x", SB::Location::ProgramData).string())
      .parent_path();
}

// The path stands in single quotes inside the command, so it must not contain a single quote
// itself.
std::string Gunzip(const std::string& path) {
  return VelmoraTest::RunCommand("gzip -dc '" + path + "'").output;
}

// File names are appended directly, so the closing slash has to stay.
const char* const kBiopython = "/usr/share/doc/python-biopython-doc/Tests/PDB/";

// Every file in the folder, for "nothing left behind" checks.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that does not exist yet counts as empty, so a listing can be taken before anything
  // has been written there.
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order; sorting lets two listings be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// One served folder, one request log and one server process are shared by the suite. Tests pick
// their situation by the identifier they ask for: 1abc is there only as .cif, html1 and garb1 only
// as .pdb, and 1abd in neither form.
class Downloader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new VelmoraTest::TempDir();
    VelmoraTest::WriteFileBytes(*s_folder / "1abc.cif",
                                Gunzip(std::string(kBiopython) + "1A8O.cif.gz"));
    VelmoraTest::WriteFileBytes(*s_folder / "html1.pdb",
                                "<!DOCTYPE html>\n<html><body>Maintenance</body></html>\n");
    // 50 MiB (52,428,800 bytes) of noise. The fixed seed makes the bytes the same in each run, so
    // a failure can be repeated.
    std::string garbage(50u << 20, '\0');
    std::mt19937 random(7);
    for (char& c : garbage) c = static_cast<char>(random());
    VelmoraTest::WriteFileBytes(*s_folder / "garb1.pdb", garbage);
    s_log = new fs::path(*s_folder / "requests.log");
    const auto script = VelmoraTest::SourceDir() / "tests/Foundation/Molecular/archive_stub.py";
    // Started last, because the script is handed the folder and the log path and the served files
    // should be in place by then.
    s_server = new VelmoraTest::ServerProcess(
        "/usr/bin/python3", {script.string(), s_folder->Path().string(), s_log->string()});
  }
  // The server goes first, since it was given the folder and the log path; the folder follows once
  // the process object is gone.
  static void TearDownTestSuite() {
    delete s_server;
    delete s_log;
    delete s_folder;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // listening port.
    ASSERT_NE(s_server->Port(), 0);
    // The archive address is static, shared by all downloaders, and therefore set again before
    // each test.
    ASSERT_TRUE(MolecularDownloader::SetArchiveUrl(s_server->BaseUrl() + "/download/"));
  }
  // Reads the log from the start on each call, so a test can compare the count before and after an
  // action.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(*s_log);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  static VelmoraTest::TempDir* s_folder;
  static fs::path* s_log;
  static VelmoraTest::ServerProcess* s_server;
};
VelmoraTest::TempDir* Downloader::s_folder = nullptr;
fs::path* Downloader::s_log = nullptr;
VelmoraTest::ServerProcess* Downloader::s_server = nullptr;

// The first request, for 1abc.pdb, gets a 404 and the second, for 1abc.cif, gets the file. The
// whole run must count as a success.
TEST_F(Downloader, MissingPDBFileFallsBackToCIFAndCachesTheParse) {
  BoxRecorder boxes;
  MolecularDownloader downloader;
  EXPECT_EQ(downloader.GetParsingPercentage(), 0);
  ASSERT_TRUE(downloader.DownloadPDB("1abc"));
  EXPECT_EQ(downloader.GetState(), MolecularDownloader::FINISHED);
  EXPECT_EQ(downloader.GetParsingPercentage(), 100);
  // The 404 that the fallback made good is not shown to the user.
  EXPECT_TRUE(boxes.Texts().empty());

  // The .cif is kept; the 404 of the .pdb left no empty file.
  EXPECT_TRUE(fs::is_regular_file(Documents() / "1abc.cif"));
  EXPECT_FALSE(fs::exists(Documents() / "1abc.pdb"));
  // The cache is named by the identifier in upper case, 1abc giving 1ABC.bin, while the downloaded
  // file keeps the spelling that was asked for.
  const std::string cache = VelmoraTest::ReadFileBytes(ProgramData() / "1ABC.bin");
  // The expected bytes come from parsing the served file directly, so the cache is compared with
  // the reader's own result.
  Molecular::MMCIFStructureParser direct;
  const Molecular::Structure* parsed = direct.Parse((s_folder->Path() / "1abc.cif").string());
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(cache, MolecularTest::Encode(*parsed));
  Molecular::Structure read;
  MolecularTest::Decode(cache, read);
  ASSERT_FALSE(read.chains.empty());
  EXPECT_EQ(read.chains[0].atoms.size(), parsed->chains[0].atoms.size());
  // A name containing ".partial" would mean that an unfinished transfer was left in the user's
  // folder.
  for (const std::string& name : Listing(Documents())) {
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
  }
}

TEST_F(Downloader, BothMissingFailsAndKeepsTheUsersFile) {
  fs::create_directories(Documents());
  // The user's file has the same name as the requested one, so a download that opened its target
  // before knowing the answer would wipe it.
  VelmoraTest::WriteFileBytes(Documents() / "1abd.pdb", "my own notes\n");
  BoxRecorder boxes;
  MolecularDownloader downloader;
  EXPECT_FALSE(downloader.DownloadPDB("1abd"));
  EXPECT_EQ(downloader.GetState(), MolecularDownloader::FAILED);
  // Comparing the whole list also proves that the two failed requests, .pdb and .cif, raise a
  // single box.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed to download 1abd Response: 404\n"});
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Documents() / "1abd.pdb"), "my own notes\n");
  EXPECT_FALSE(fs::exists(Documents() / "1abd.cif"));
  EXPECT_FALSE(fs::exists(ProgramData() / "1ABD.bin"));
}

// Here the server does answer, but with an empty body, a web page or noise. Each must end as a
// failure that adds no file to either folder.
TEST_F(Downloader, AnswersThatAreNoStructureAreRefusedAndLeaveNothing) {
  struct Case {
    const char* identifier;
    const char* box;
  };
  fs::create_directories(Documents());
  // Shares its name with the served web page, so that case also shows that a refused answer does
  // not replace an existing file.
  VelmoraTest::WriteFileBytes(Documents() / "html1.pdb", "kept\n");
  for (const Case& c : std::vector<Case>{
           {"empty1", "Failed to download empty1 Response: 200 (the answer is empty)\n"},
           {"html1", "Failed to download html1: \"html1.pdb\" holds no atoms\n"},
           {"garb1", "Failed to download garb1: \"garb1.pdb\" holds no atoms\n"},
       }) {
    SCOPED_TRACE(c.identifier);
    // Taken inside the loop, so each case is measured against its own starting point.
    const auto documentsBefore = Listing(Documents());
    const auto dataBefore = Listing(ProgramData());
    BoxRecorder boxes;
    MolecularDownloader downloader;
    EXPECT_FALSE(downloader.DownloadPDB(c.identifier));
    EXPECT_EQ(downloader.GetState(), MolecularDownloader::FAILED);
    const auto texts = boxes.Texts();
    ASSERT_FALSE(texts.empty());
    // Only the last box is compared; others may come before it.
    EXPECT_EQ(texts.back(), c.box);
    EXPECT_EQ(Listing(Documents()), documentsBefore);
    EXPECT_EQ(Listing(ProgramData()), dataBefore);
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Documents() / "html1.pdb"), "kept\n");
}

TEST_F(Downloader, CancelEndsAStalledTransferWithoutAPartialFile) {
  BoxRecorder boxes;
  MolecularDownloader downloader;
  // Starts as true, so the false checked below can only come from the call on the worker thread.
  std::atomic<bool> result{true};
  // DownloadPDB returns only when the download is over, so it needs its own thread for the test to
  // cancel it.
  std::thread worker([&] { result = downloader.DownloadPDB("stall1"); });
  // The cancel has to come after the download has begun: as the end of this test shows, a cancel
  // made before a download does not carry over into it.
  while (downloader.GetState() != MolecularDownloader::DOWNLOADING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The stub has sent part of the body by now, or will; either way the
  // transfer never ends by itself within the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  downloader.Cancel();
  // Joining first means the result and the final state are settled before they are read.
  worker.join();
  EXPECT_FALSE(result.load());
  // A cancel during a transfer ends in FAILED; CANCELLED is what a cancel while idle leaves, as
  // checked below.
  EXPECT_EQ(downloader.GetState(), MolecularDownloader::FAILED);
  for (const std::string& name : Listing(Documents())) {
    EXPECT_EQ(name.find("stall1"), std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(ProgramData() / "STALL1.bin"));
  // A cancel while idle is seen, and the next download starts afresh.
  downloader.Cancel();
  EXPECT_EQ(downloader.GetState(), MolecularDownloader::CANCELLED);
  EXPECT_FALSE(downloader.DownloadPDB("1abd"));
  EXPECT_EQ(downloader.GetState(), MolecularDownloader::FAILED);
  // The box reports the 404, so this failure comes from the archive's answer and not from the
  // earlier cancel.
  EXPECT_EQ(boxes.Texts().back(), "Failed to download 1abd Response: 404\n");
}

// The cases cover path separators, an empty name, a dot, a space, a line break and a name that is
// too long: 26 letters and 7 digits make 33 characters.
TEST_F(Downloader, IdentifiersThatAreNoNamesAreRefusedBeforeAnyRequest) {
  const size_t before = Requests().size();
  fs::create_directories(Documents());
  const auto documentsBefore = Listing(Documents());
  for (const char* identifier :
       {"../x", "a/b", "", "1abc.cif", "a b", "x\n", "abcdefghijklmnopqrstuvwxyz0123456"}) {
    SCOPED_TRACE(identifier);
    BoxRecorder boxes;
    MolecularDownloader downloader;
    EXPECT_FALSE(downloader.DownloadPDB(identifier));
    EXPECT_EQ(downloader.GetState(), MolecularDownloader::FAILED);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_NE(boxes.Texts()[0].find("a structure identifier is 1 to 32 letters"),
              std::string::npos);
  }
  // The other side of the limit: 26 letters and 6 digits make exactly 32 and are accepted.
  EXPECT_TRUE(MolecularDownloader::IsValidIdentifier("abcdefghijklmnopqrstuvwxyz012345"));
  // An unchanged log shows that the refusals came before any contact with the server.
  EXPECT_EQ(Requests().size(), before);
  EXPECT_EQ(Listing(Documents()), documentsBefore);
}

TEST(MolecularDownloaderAddress, OnlyHTTPSOrLoopbackHTTP) {
  const std::string original = MolecularDownloader::GetArchiveUrl();
  EXPECT_EQ(original.rfind("https://", 0), 0u);
  // The third address merely begins with the loopback digits and names another host, the fourth
  // puts a user name before the host, and the last has no host at all.
  for (const char* refused : {"http://example.org/download/", "ftp://127.0.0.1/download/",
                              "http://127.0.0.1.example.org/download/",
                              "http://user@127.0.0.1:80/x/", "file:///etc/", "https://"}) {
    EXPECT_FALSE(MolecularDownloader::SetArchiveUrl(refused)) << refused;
    // A refused address leaves the one in use untouched.
    EXPECT_EQ(MolecularDownloader::GetArchiveUrl(), original);
  }
  for (const char* accepted :
       {"https://archive.example.org/download/", "http://127.0.0.1:8080/download/",
        "http://localhost/download/", "http://[::1]:9/download/"}) {
    EXPECT_TRUE(MolecularDownloader::SetArchiveUrl(accepted)) << accepted;
  }
  // The address is static and would outlive this test, so the one found at the start is put back.
  EXPECT_TRUE(MolecularDownloader::SetArchiveUrl(original));
}

TEST(MolecularDownloaderLoad, ChoosesTheReaderByTheExactExtension) {
  VelmoraTest::TempDir tmp;
  const std::string pdb = Gunzip(std::string(kBiopython) + "1A8O.pdb.gz");
  // Lives through all the loads below, so the count at the end covers the good ones and both
  // failures together.
  BoxRecorder boxes;
  for (const char* name : {"ent1.ent", "brk1.brk", "pdb1.pdb"}) {
    SCOPED_TRACE(name);
    VelmoraTest::WriteFileBytes(tmp / name, pdb);
    MolecularDownloader downloader;
    ASSERT_TRUE(downloader.LoadPDB((tmp / name).string()));
    EXPECT_EQ(downloader.GetState(), MolecularDownloader::FINISHED);
    const std::string stem = fs::path(name).stem().string();
    std::string upper = stem;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    Molecular::PDBTextParser direct;
    // The cache takes its name from the file's stem in upper case, ent1.ent giving ENT1.bin, and
    // must match what the text reader gives for the same file.
    EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / (upper + ".bin")),
              MolecularTest::Encode(*direct.Parse((tmp / name).string())));
  }
  // The same bytes that loaded above, so only the upper-case extension can be the reason for the
  // refusal.
  VelmoraTest::WriteFileBytes(tmp / "upper.PDB", pdb);
  MolecularDownloader downloader;
  EXPECT_FALSE(downloader.LoadPDB((tmp / "upper.PDB").string()));
  EXPECT_EQ(downloader.GetState(), MolecularDownloader::FAILED);
  EXPECT_EQ(downloader.GetParsingPercentage(), 0);
  EXPECT_FALSE(fs::exists(ProgramData() / "UPPER.bin"));
  // A file that does not parse fails and writes no cache.
  VelmoraTest::WriteFileBytes(tmp / "bad.cif", "data_x\nloop_\n_atom_site.id\n1\n");
  EXPECT_FALSE(downloader.LoadPDB((tmp / "bad.cif").string()));
  EXPECT_EQ(downloader.GetState(), MolecularDownloader::FAILED);
  EXPECT_FALSE(fs::exists(ProgramData() / "BAD.bin"));
  // Three good loads and two failed ones raise exactly one box between them.
  EXPECT_TRUE(boxes.Texts().size() == 1u);
}

}  // namespace MolecularDownloaderTest
