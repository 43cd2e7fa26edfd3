// The classroom file sync against a Python fake of the backend and of the
// object store on 127.0.0.1 (checksums from Python's zlib and base64), with
// the real project and presentation libraries and real converted projects.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "ClassroomFileListFuzzBody.h"
#include "DataLibraries/LibraryTestSupport.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Multiplayer/ClassroomFileSync.h"
#include "Online/FileChecksum.h"
#include "Online/UrlConnection.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/SigningTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::ServerProcess;
using VelmoraTest::WriteFileBytes;

namespace {

// Runs whole syncs of published classroom files against a fake HTTP server and checks the files on
// disk, the two libraries and the requests that arrived. A test describes what is published in a
// JSON value, which the helpers write to control.json for the fake; the sync works in the
// background, and the fake logs its requests to requests.jsonl. The log is emptied before a run,
// so request counts cover that run alone. Tests that must act in the middle of a run start and
// poll it themselves instead of using the blocking helper.
const bool kSyncPrivateHome = VelmoraTest::RegisterPrivateHome();
constexpr const char* kSecret = "417";

// The same size and seed give the same bytes on every run, so a failure repeats. Seeds differ
// between files, so a file stored under the wrong name shows up as wrong content.
std::string SyncRandom(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The fake, the two libraries and the sync are rebuilt for each test, while the web service is
// shared by the suite. The sync gets plain pointers to the libraries and the service, so these
// must outlive it: it is declared last, and TearDown destroys it first.
class ClassroomSync : public LibraryTest::LibraryFixture {
 protected:
  static void SetUpTestSuite() {
    s_service = new WebUtils::Service();
    s_service->Init(3);
  }
  static void TearDownTestSuite() {
    delete s_service;
    s_service = nullptr;
  }
  // The order matters: the control file exists before the fake is started with its path, and the
  // sync is built last because its base URL holds the port the fake got. If the fake does not
  // start, the assertion leaves SetUp with sync still null; GoogleTest then skips the test body
  // but still calls TearDown, where resetting a null pointer does nothing.
  void SetUp() override {
    LibraryFixture::SetUp();
    fs::create_directories(Published());
    m_control["secret"] = kSecret;
    m_control["list"] = Json::Value(Json::objectValue);
    WriteControl();
    m_server = std::make_unique<ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            fs::absolute(VelmoraTest::SourceDir() / "tests/Multiplayer/classroom_fake.py").string(),
            Published().string(), RequestLog().string(), (tmp / "control.json").string()});
    ASSERT_GT(m_server->Port(), 0) << "the fake did not start";
    volumes.ReloadLibrary();
    presentations.SetVolumeLibrary(&volumes);
    presentations.ReloadLibrary();
    sync = std::make_unique<ClassroomFileSync>(
        &volumes, &presentations, [this] { return account; },
        ClassroomFileSync::Settings{m_server->BaseUrl(), kSecret}, s_service);
  }
  void TearDown() override {
    sync.reset();
    LibraryFixture::TearDown();
  }

  fs::path Published() const { return tmp / "published"; }
  fs::path RequestLog() const { return tmp / "requests.jsonl"; }
  fs::path Synced() const { return ProgramData() / "SyncedFiles"; }
  // The temporary stream is destroyed at the end of the statement, which closes the file, so the
  // document is complete when this returns. The fake cannot see a change to m_control until this
  // is called.
  void WriteControl() { std::ofstream(tmp / "control.json") << m_control; }
  // A published file, listed with its checksum as Python computes it.
  void Publish(const std::string& key, const std::string& bytes) {
    fs::create_directories((Published() / key).parent_path());
    WriteFileBytes(Published() / key, bytes);
    m_control["list"][key] = "auto";
    WriteControl();
  }
  // Lists a key without storing a file for it: a folder key, a file the client should already
  // hold, or a key that must be refused. An attempt to download it shows in the request log.
  void ListOnly(const std::string& key, const std::string& checksum) {
    m_control["list"][key] = checksum;
    WriteControl();
  }
  void ClearList() {
    m_control["list"] = Json::Value(Json::objectValue);
    WriteControl();
  }
  // A converted project, self-signed, published with its database as
  // t1/<name>.vlg and t1/<name>.vlm.
  std::string PublishProject(const std::string& name) {
    // Signing changes the project file, so the bytes are read only afterwards; read earlier, they
    // would be those of the unsigned project.
    WriteClosed(name, StorageTest::SmallLayout(8, 1, 1));
    SigningTest::Sign(VlgOf(name), SigningTest::SelfSigned());
    const std::string bytes = ReadFileBytes(VlgOf(name));
    Publish("t1/" + name + ".vlg", bytes);
    fs::path vlm = VlgOf(name);
    vlm.replace_extension(".vlm");
    Publish("t1/" + name + ".vlm", ReadFileBytes(vlm));
    return bytes;
  }
  // Runs one sync to its end, waiting at most 6,000 times 10 ms, about a minute. The assertions
  // return from this helper only, so the calling test goes on after a failure here. The percentage
  // must be 100 however the run ended, since callers also use this for syncs that abort or give
  // up.
  void RunSync() {
    std::ofstream(RequestLog(), std::ios::trunc);
    ASSERT_TRUE(sync->SyncEducationFiles());
    for (int i = 0; i < 6000 && sync->IsRunning(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(sync->IsRunning()) << "the sync did not end";
    EXPECT_EQ(sync->GetDownloadPercentage(), 100.0f);
  }
  // Reads the log, one JSON object per line, and keeps those whose path starts with the prefix:
  // rfind from position 0 can match only at the beginning. The empty default matches each line.
  std::vector<Json::Value> Requests(const std::string& prefix = "") const {
    std::vector<Json::Value> out;
    std::ifstream in(RequestLog());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      if (value["path"].asString().rfind(prefix, 0) == 0) out.push_back(value);
    }
    return out;
  }
  size_t AddressRequests() const { return Requests("/getAdminFileDownloadURLs2/").size(); }
  size_t FileRequests() const { return Requests("/files/").size(); }
  static std::string Sha256sum(const fs::path& file) {
    const auto result = VelmoraTest::RunCommand("sha256sum '" + file.string() + "'");
    return result.output.substr(0, 64);
  }

  static WebUtils::Service* s_service;
  Json::Value m_control;
  std::unique_ptr<ServerProcess> m_server;
  VolumeLibrary volumes;
  PresentationLibrary presentations;
  std::string account = "class 7/b";
  std::unique_ptr<ClassroomFileSync> sync;
};
WebUtils::Service* ClassroomSync::s_service = nullptr;

// Of the six keys, four lead to a download: the project, its .vlm, its .vlk and the presentation.
// The text file has no accepted type, and the folder key only makes folders. The later runs build
// on this state to check that current files are not fetched again.
TEST_F(ClassroomSync, PublishedFilesLandInTheSyncedFolderAndTheLibraries) {
  const std::string project = PublishProject("brain");
  const std::string side = ReadFileBytes(Published() / "t1/brain.vlm");
  const std::string mask = SyncRandom(5000, 2);
  const std::string deck = SyncRandom(3000, 3);
  Publish("t1/brain.vlk", mask);
  Publish("t1/Lesson 1/intro.vlp", deck);
  Publish("t1/notes.txt", "skip me");
  ListOnly("t1/Lesson 1/", "");
  VelmoraTest::RecordingSink sink;
  RunSync();

  // The list request: secret header, account escaped.
  const auto lists = Requests("/getAdminFiles2/");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["path"].asString(), "/getAdminFiles2/class%207%2Fb");
  EXPECT_EQ(lists[0]["secret"].asString(), kSecret);
  EXPECT_EQ(FileRequests(), 4u);
  EXPECT_TRUE(ReadFileBytes(Synced() / "brain.vlg") == project);
  EXPECT_TRUE(ReadFileBytes(Synced() / "brain.vlm") == side);
  EXPECT_TRUE(ReadFileBytes(Synced() / "brain.vlk") == mask);
  EXPECT_FALSE(fs::exists(Synced() / "notes.txt"));
  EXPECT_TRUE(sink.Contains("Unknown file type. Skipping: notes.txt"));
  // The folder key made folders in both libraries and on disk.
  EXPECT_TRUE(fs::is_directory(Synced() / "Lesson 1"));
  EXPECT_TRUE(presentations.HasFolder("Lesson 1"));
  const auto folders = volumes.GetFolders();
  EXPECT_NE(std::find(folders.begin(), folders.end(), "Lesson 1"), folders.end());
  // The presentation was imported into its folder and left the synced folder.
  EXPECT_EQ(presentations.GetPathFromFilename("intro.vlp"),
            boost::filesystem::path("presentation") / "Lesson 1" / "intro.vlp");
  EXPECT_TRUE(ReadFileBytes(ProgramData() / "presentation/Lesson 1/intro.vlp") == deck);
  EXPECT_FALSE(fs::exists(Synced() / "Lesson 1/intro.vlp"));
  // The project was filed, signed, with its hash.
  const VolumeLibrary::LibraryEntry entry = volumes.GetEntry("brain");
  EXPECT_EQ(entry.path, (Synced() / "brain.vlg").string());
  EXPECT_EQ(entry.displayPath, "");
  EXPECT_EQ(entry.isSigned, VolumeLibrary::LibraryEntry::SIGNED);
  EXPECT_TRUE(entry.local);
  EXPECT_FALSE(entry.mandatory);
  // The expected hash comes from the project itself. If it reports none, the checksum of the whole
  // file is expected; otherwise the hash is brought to exactly 64 characters, padded with zero
  // bytes when shorter, because string equality also compares the length.
  ProjectIO::Project opened = ProjectIO::OpenProject((Synced() / "brain.vlg").string());
  std::string expected = opened.GetProjectHash();
  opened.Close();
  if (expected.empty()) expected = Sha256sum(Synced() / "brain.vlg");
  else expected.resize(64, '\0');
  EXPECT_EQ(volumes.GetHashByProject("brain"), expected);
  EXPECT_EQ(sync->GetDownloadItemizedProgress(), std::make_pair(4, 4));
  EXPECT_FALSE(sync->IsVerifying());

  // Everything current now: nothing is asked for or downloaded.
  RunSync();
  // This covers the presentation too, although it has left the synced folder: the check must find
  // the copy in the presentation library.
  EXPECT_EQ(AddressRequests(), 0u);
  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_EQ(sync->GetDownloadName(), "Verifying file hashes...");

  // The same presentation listed in another folder is only moved.
  m_control["list"].removeMember("t1/Lesson 1/intro.vlp");
  // The new key has the checksum of bytes the client already holds, and the fake has no file under
  // it, so only a move can satisfy it. ListOnly also writes out the removal of the old key.
  ListOnly("t1/Lesson 2/intro.vlp", WebUtils::Crc32Base64Text(
                                       WebUtils::BytesCrc32(deck.data(), deck.size())));
  RunSync();
  EXPECT_EQ(AddressRequests(), 0u);
  EXPECT_EQ(presentations.GetPathFromFilename("intro.vlp"),
            boost::filesystem::path("presentation") / "Lesson 2" / "intro.vlp");
}

TEST_F(ClassroomSync, AnUnsignedProjectIsFiledWithoutHashAndACurrentOneIsOnlyRefiled) {
  WriteClosed("plain", StorageTest::SmallLayout(8, 1, 1));
  const std::string bytes = ReadFileBytes(VlgOf("plain"));
  fs::path vlm = VlgOf("plain");
  vlm.replace_extension(".vlm");
  Publish("t1/Week 1/plain.vlg", bytes);
  Publish("t1/Week 1/plain.vlm", ReadFileBytes(vlm));
  RunSync();
  VolumeLibrary::LibraryEntry entry = volumes.GetEntry("plain");
  EXPECT_EQ(entry.path, (Synced() / "Week 1/plain.vlg").string());
  EXPECT_EQ(entry.displayPath, "Week 1");
  // Filed as not known to be signed; the library's reload settles it.
  EXPECT_NE(entry.isSigned, VolumeLibrary::LibraryEntry::SIGNED);
  EXPECT_EQ(volumes.GetHashByProject("plain"), "");

  // The same project listed in another folder: only its library folder changes.
  m_control["list"] = Json::Value(Json::objectValue);
  // Only the .vlg is listed now, with an unchanged checksum. The file stays in Week 1 on disk
  // while displayPath becomes Week 2, so the library folder cannot be derived from the path.
  ListOnly("t1/Week 2/plain.vlg",
           WebUtils::Crc32Base64Text(WebUtils::BytesCrc32(bytes.data(), bytes.size())));
  RunSync();
  EXPECT_EQ(AddressRequests(), 0u);
  entry = volumes.GetEntry("plain");
  EXPECT_EQ(entry.displayPath, "Week 2");
  EXPECT_EQ(entry.path, (Synced() / "Week 1/plain.vlg").string());
}

TEST_F(ClassroomSync, ChecksumTextsEqualPythons) {
  // An empty file's checksum is the Base64 of four zero bytes.
  WriteFileBytes(tmp / "empty", "");
  SB::FileHandle file =
      SB::FileSystem::OpenFile((tmp / "empty").string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
  // Starts at 1 so that the call is seen to store a value: the right answer for an empty file is
  // 0.
  uint32_t crc = 1;
  ASSERT_TRUE(WebUtils::FileCrc32(file, crc));
  EXPECT_EQ(WebUtils::Crc32Base64Text(crc), "AAAAAA==");
  for (const std::string& bytes : {std::string(), SyncRandom(3 << 20, 4), std::string("abc")}) {
    WriteFileBytes(tmp / "f", bytes);
    // Python turns the CRC into four bytes, highest first, before encoding; the other byte order
    // would give a different text. Its print adds a newline, hence the one appended in the
    // comparison.
    const auto python = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import base64,sys,zlib; print(base64.b64encode(zlib.crc32(open("
        "sys.argv[1],'rb').read()).to_bytes(4,'big')).decode())\" '" + (tmp / "f").string() + "'");
    EXPECT_EQ(WebUtils::Crc32Base64Text(WebUtils::BytesCrc32(bytes.data(), bytes.size())) + "\n",
              python.output);
  }
}

// The fake leaves out one of the two addresses. With fewer addresses than wanted files, the run
// must stop before fetching anything, even the file whose address did come.
TEST_F(ClassroomSync, TooFewAddressesAbortBeforeAnyDownload) {
  Publish("t1/a.vlk", "a");
  Publish("t1/b.vlk", "b");
  m_control["dropUrls"] = 1;
  WriteControl();
  VelmoraTest::RecordingSink sink;
  RunSync();
  EXPECT_TRUE(sink.Contains("Wrong number of presigned URLs. Aborting sync"));
  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_FALSE(fs::exists(Synced() / "a.vlk"));
}

TEST_F(ClassroomSync, ExpiredAddressesRestartAtMostTwiceAndMissingFilesAreSkipped) {
  Publish("t1/a.vlk", SyncRandom(1000, 5));
  Publish("t1/b.vlk", SyncRandom(1000, 6));
  Publish("t1/c.vlk", SyncRandom(1000, 7));
  struct Case {
    int expire;          // 403 answers for b.vlk
    size_t addressAsks;  // runs that asked for addresses
    bool bLands;
    bool gaveUp;
  };
  // Each restart asks for addresses anew. With one 403 the second run fetches b.vlk, so there are
  // 2 asks; with two, the third run does, so there are 3. With 50, both allowed restarts are used
  // up after 3 asks and b.vlk does not land.
  for (const Case& c : {Case{1, 2, true, false}, Case{2, 3, true, false}, Case{50, 3, false, true}}) {
    // Files left by the case before would count as current and would not be asked for again. A
    // folder that does not exist yet is no error for remove_all.
    fs::remove_all(Synced());
    m_control["expire"]["b.vlk"] = c.expire;
    m_control["missing"] = Json::Value(Json::arrayValue);
    m_control["missing"].append("c.vlk");
    WriteControl();
    // A new fake per case: its 403 counters start again.
    m_server.reset();
    m_server = std::make_unique<ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            fs::absolute(VelmoraTest::SourceDir() / "tests/Multiplayer/classroom_fake.py").string(),
            Published().string(), RequestLog().string(), (tmp / "control.json").string()});
    // The new fake has its own port, so the sync must be rebuilt with the new base URL.
    sync = std::make_unique<ClassroomFileSync>(
        &volumes, &presentations, [this] { return account; },
        ClassroomFileSync::Settings{m_server->BaseUrl(), kSecret}, s_service);
    VelmoraTest::RecordingSink sink;
    RunSync();
    EXPECT_EQ(AddressRequests(), c.addressAsks) << c.expire;
    EXPECT_TRUE(sink.Contains("Presigned URL expired, running sync again")) << c.expire;
    EXPECT_EQ(fs::exists(Synced() / "b.vlk"), c.bLands) << c.expire;
    EXPECT_EQ(sink.Contains("the sync gave up after 2 restarts"), c.gaveUp) << c.expire;
    // 404: that file only is skipped, with the address logged without its signature.
    EXPECT_FALSE(fs::exists(Synced() / "c.vlk")) << c.expire;
    if (c.bLands) {
      EXPECT_TRUE(sink.Contains("Error downloading file using presigned URL: "));
      EXPECT_FALSE(sink.Contains("s3cr3t"));
    }
    EXPECT_TRUE(fs::exists(Synced() / "a.vlk")) << c.expire;
    // No partial file is left behind.
    for (const auto& item : fs::recursive_directory_iterator(Synced()))
      EXPECT_NE(item.path().extension(), ".part") << item.path();
  }
}

TEST_F(ClassroomSync, CancellingDuringVerificationDownloadsNothing) {
  // Large local copies that differ from the published ones keep the checks busy.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "big" + std::to_string(i);
    fs::create_directories(tmp / "local");
    WriteFileBytes(tmp / "local" / (name + ".vlk"), SyncRandom(48 << 20, 10 + i));
    // The entry names a .vlg that this test does not write; what there is to check is the .vlk
    // with the same base name beside it.
    VolumeLibrary::LibraryEntry entry;
    entry.name = name;
    entry.path = (tmp / "local" / (name + ".vlg")).string();
    volumes.PutEntry(entry);
    // This text stands for CRC 0, which the random content does not have in practice, so each file
    // would need a download if the cancel were ignored.
    ListOnly("t1/" + name + ".vlk", "AAAAAA==");
  }
  std::ofstream(RequestLog(), std::ios::trunc);
  ASSERT_TRUE(sync->SyncEducationFiles());
  bool sawVerifying = false;
  for (int i = 0; i < 20000 && sync->IsRunning(); ++i) {
    if (sync->IsVerifying()) {
      sawVerifying = true;
      sync->CancelDownload();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Without this, the test could pass without having cancelled during the verification.
  ASSERT_TRUE(sawVerifying);
  for (int i = 0; i < 6000 && sync->IsRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(sync->IsRunning());
  EXPECT_EQ(sync->GetDownloadPercentage(), 100.0f);
  EXPECT_EQ(AddressRequests(), 0u);
  EXPECT_EQ(FileRequests(), 0u);
}

TEST_F(ClassroomSync, TheThirdOfFourAtHalfWayIsSixtyTwoAndAHalfPercent) {
  for (int i = 1; i <= 4; ++i) Publish("t1/f" + std::to_string(i) + ".vlk", SyncRandom(400000, 20 + i));
  // The fake holds the third file until the gate file appears. Progress is the finished files plus
  // the current one's share, over the total: (2 + 0.5) / 4 = 62.5%, which a float holds exactly.
  m_control["holdNth"] = 3;
  m_control["gate"] = (tmp / "gate").string();
  WriteControl();
  std::ofstream(RequestLog(), std::ios::trunc);
  ASSERT_TRUE(sync->SyncEducationFiles());
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {
    seen = sync->GetDownloadPercentage() == 62.5f;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // This must not end the test on failure: the gate file still has to be written below, or the
  // held transfer would not be released.
  EXPECT_TRUE(seen) << sync->GetDownloadPercentage();
  // The list's order is the order the checks ended in.
  const std::string name = sync->GetDownloadName();
  EXPECT_TRUE(std::regex_match(name, std::regex("Downloading f[1-4]\\.vlk"))) << name;
  EXPECT_EQ(sync->GetDownloadItemizedProgress(), std::make_pair(3, 4));
  // One sync at a time.
  EXPECT_FALSE(sync->SyncEducationFiles());
  WriteFileBytes(tmp / "gate", "go");
  for (int i = 0; i < 6000 && sync->IsRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sync->GetDownloadPercentage(), 100.0f);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(fs::exists(Synced() / ("f" + std::to_string(i) + ".vlk")));
}

TEST_F(ClassroomSync, KeysThatWouldLeaveTheirFolderAreRefused) {
  struct Case {
    std::string key;
    bool accepted;
    std::string teacher, relative;
    bool folder;
  };
  // An accepted key is split at its first slash into the teacher and the rest; a closing slash
  // marks a folder and is dropped, so t1/Lesson/ gives Lesson. The zero bytes are added as
  // characters, because a literal converted to std::string would end at them.
  const std::vector<Case> cases = {
      {"t1/a/b.vlg", true, "t1", "a/b.vlg", false},
      {"t1/Lesson/", true, "t1", "Lesson", true},
      {"../x.vlp", false, "", "", false},
      {"/etc/x.vlg", false, "", "", false},
      {"a\\b.vlg", false, "", "", false},
      {std::string("t1/") + '\0', false, "", "", false},
      {std::string("t1/x") + '\0' + "/../../y.vlg", false, "", "", false},
      {"t1/../../x.vlg", false, "", "", false},
      {"t1/./x.vlg", false, "", "", false},
      {"t1//x.vlg", false, "", "", false},
      {"t1/C:x.vlg", false, "", "", false},
      {"t1", false, "", "", false},
      {"t1/", false, "", "", false},
      {"", false, "", "", false},
  };
  for (const Case& c : cases) {
    ClassroomFileSync::KeyPath path;
    std::string error;
    EXPECT_EQ(ClassroomFileSync::ResolveKey(c.key, path, error), c.accepted) << c.key;
    if (c.accepted) {
      EXPECT_EQ(path.teacher, c.teacher);
      EXPECT_EQ(path.relative, c.relative);
      EXPECT_EQ(path.folder, c.folder);
    } else {
      EXPECT_FALSE(error.empty()) << c.key;
    }
  }
  // Served as a list, and with an address outside the web: nothing lands
  // outside the synced folder.
  Publish("t1/ok.vlk", "fine");
  for (const Case& c : cases)
    if (!c.accepted) ListOnly(c.key, "AAAAAB==");
  Publish("t1/local.vlk", "x");
  m_control["badUrls"]["local.vlk"] = "file:///etc/passwd";
  WriteControl();
  // Taken after the last write to the control file, so that names appearing later come from the
  // run.
  const auto before = LibraryTest::LibraryFixture::Listing(tmp.Path());
  VelmoraTest::RecordingSink sink;
  RunSync();
  EXPECT_TRUE(sink.Contains("Refused the published key ../x.vlp"));
  EXPECT_TRUE(sink.Contains("Refused the published key /etc/x.vlg"));
  EXPECT_TRUE(ReadFileBytes(Synced() / "ok.vlk") == "fine");
  EXPECT_FALSE(fs::exists(Synced() / "local.vlk"));
  for (const std::string& name : LibraryTest::LibraryFixture::Listing(tmp.Path())) {
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    EXPECT_TRUE(name.rfind("state/Velmora", 0) == 0 || name == "requests.jsonl") << name;
    if (name.rfind("state/Velmora/", 0) == 0)
      EXPECT_TRUE(name.rfind("state/Velmora/SyncedFiles", 0) == 0 ||
                  name.find(".json") != std::string::npos || name.rfind("state/Velmora/presentation", 0) == 0)
          << name;
  }
  // This is where ../x.vlp would land if joined to the synced folder: SyncedFiles/../x.vlp is
  // x.vlp one folder up.
  EXPECT_FALSE(fs::exists(ProgramData() / "x.vlp"));
  EXPECT_FALSE(fs::exists(tmp / "x.vlg"));
}

// The fuzz target's body over its seeds and kept regressions: every key it
// accepts stays inside its teacher's area (the body aborts otherwise).
TEST(ClassroomFileListFuzz, SeedsAndRegressionsReplay) {
  size_t replayed = 0;
  for (const char* folder : {"fuzz/seeds/classroom-list", "fuzz/regressions/classroom-list"}) {
    const fs::path root = VelmoraTest::SourceDir() / folder;
    // An absent folder is skipped; the count at the end keeps the test from passing with nothing
    // replayed.
    if (!fs::exists(root)) continue;
    for (const auto& item : fs::directory_iterator(root)) {
      const std::string bytes = ReadFileBytes(item.path());
      ClassroomFileListFuzzBody(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 2u);
}

}  // namespace
