// The dataset gallery upload against a Python fake of the gallery's API
// server and object store on 127.0.0.1; archives checked with unzip, bytes
// with sha256sum, the form address decoded by Python's unquote and base64.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "DataLibraries/ProgressOwner.h"
#include "Online/QuilloryRelay.h"
#include "Online/UrlConnection.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::RunCommand;
using VelmoraTest::ServerProcess;
using VelmoraTest::WriteFileBytes;

namespace {

const bool kGalleryPrivateHome = VelmoraTest::RegisterPrivateHome();

std::string GalleryRandom(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

struct RecordingBar : ProgressOwner {
  std::vector<std::string> captions;
  std::vector<float> values;
  int closed = 0;
  void OpenProgressBar(std::string caption) override { captions.push_back(caption); }
  void UpdateProgressBar(float fraction) override { values.push_back(fraction); }
  void CloseProgressBar() override { ++closed; }
};

class GalleryUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_service = new WebUtils::Service();
    s_service->Init(2);
  }
  static void TearDownTestSuite() {
    delete s_service;
    s_service = nullptr;
  }
  void SetUp() override {
    fs::create_directories(Store());
    WriteControl(Json::Value(Json::objectValue));
    m_server = std::make_unique<ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            fs::absolute(VelmoraTest::SourceDir() / "tests/Online/gallery_fake.py").string(),
            Store().string(), (m_dir.Path() / "log.jsonl").string(),
            (m_dir.Path() / "control.json").string()});
    ASSERT_GT(m_server->Port(), 0) << "the fake did not start";
    relay = std::make_unique<QuilloryRelay>(
        QuilloryRelay::Settings{"https://gallery.example", m_server->BaseUrl() + "/"}, s_service);
    relay->SetRoomManager(&bar, nullptr);
  }
  fs::path Store() const { return m_dir.Path() / "store"; }
  void WriteControl(const Json::Value& control) {
    std::ofstream(m_dir.Path() / "control.json") << control;
  }
  std::vector<Json::Value> Requests(const std::string& method) const {
    std::vector<Json::Value> out;
    std::ifstream in(m_dir.Path() / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      if (value["method"].asString() == method) out.push_back(value);
    }
    return out;
  }
  // The form address's parts after "/upload/", each unquoted and, but the
  // kind and the markers, Base64-decoded by Python.
  static std::vector<std::string> Decode(const std::string& form) {
    const std::string prefix = "https://gallery.example/upload/";
    EXPECT_EQ(form.rfind(prefix, 0), 0u) << form;
    const auto result = RunCommand(
        "/usr/bin/python3 -c \"import sys,base64,urllib.parse\n"
        "parts = sys.argv[1].split('/')\n"
        "assert len(parts) == 5, parts\n"
        "out = [urllib.parse.unquote(parts[0])]\n"
        "for p in parts[1:]:\n"
        "    p = urllib.parse.unquote(p)\n"
        "    out.append(p if p in ('noThumbnail', 'noNotes') else base64.b64decode(p, validate=True).decode())\n"
        "print(chr(10).join(x.replace(chr(10), ' ') for x in out))\" '" +
        form.substr(prefix.size()) + "'");
    EXPECT_EQ(result.status, 0) << form;
    std::vector<std::string> parts;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) parts.push_back(line);
    return parts;
  }
  static std::string Sha256sum(const fs::path& file) {
    return RunCommand("sha256sum '" + file.string() + "'").output.substr(0, 64);
  }
  static std::vector<fs::path> UploadLeftovers() {
    std::vector<fs::path> out;
    const fs::path folder = SB::FileSystem::GetAbsolutePath("", SB::Location::LocalAppData).string();
    if (!fs::exists(folder)) return out;
    for (const auto& item : fs::directory_iterator(folder))
      if (item.path().filename().string().find("ForUpload") != std::string::npos)
        out.push_back(item.path());
    return out;
  }

  static WebUtils::Service* s_service;
  VelmoraTest::TempDir m_dir;
  std::unique_ptr<ServerProcess> m_server;
  std::unique_ptr<QuilloryRelay> relay;
  RecordingBar bar;
};
WebUtils::Service* GalleryUpload::s_service = nullptr;

TEST_F(GalleryUpload, AZippedProjectAndItsThumbnailArriveAndTheFormCarriesThem) {
  const std::string png = GalleryRandom(2000, 1);
  const std::string base64 =
      Base64Encode(reinterpret_cast<const unsigned char*>(png.data()), static_cast<uint32_t>(png.size()));
  for (const std::string side : {".vlm", ".bak"}) {
    fs::remove_all(Store());
    const fs::path project = m_dir.Path() / ("p" + side) / "brain.vlg";
    fs::create_directories(project.parent_path());
    WriteFileBytes(project, GalleryRandom(3 << 20, 2));
    WriteFileBytes(project.parent_path() / ("brain" + side), GalleryRandom(200000, 3));
    const std::string notes(701, 'n');
    const std::string form =
        relay->HandleUpload("datasets", "brain", base64, false, true, project.string(), notes);
    const auto parts = Decode(form);
    ASSERT_EQ(parts.size(), 5u) << form;
    EXPECT_EQ(parts[0], "dataset");
    EXPECT_EQ(parts[1], m_server->BaseUrl() + "/store/datasets/brain_ForUpload.zip");
    EXPECT_EQ(parts[2], m_server->BaseUrl() + "/store/thumbnails/brain_thumbnailForUpload.png");
    EXPECT_EQ(parts[3], std::string(700, 'n'));
    EXPECT_EQ(parts[4], "brain");
    const fs::path zip = Store() / "datasets/brain_ForUpload.zip";
    const auto listing = RunCommand("unzip -Z1 '" + zip.string() + "'");
    EXPECT_EQ(listing.output, "brain.vlg\nbrain" + side + "\n") << side;
    EXPECT_EQ(RunCommand("unzip -tq '" + zip.string() + "' >/dev/null").status, 0);
    fs::create_directories(m_dir.Path() / ("x" + side));
    ASSERT_EQ(RunCommand("cd '" + (m_dir.Path() / ("x" + side)).string() + "' && unzip -q '" +
                         zip.string() + "'").status, 0);
    EXPECT_EQ(Sha256sum(m_dir.Path() / ("x" + side) / "brain.vlg"), Sha256sum(project));
    const fs::path stored = Store() / "thumbnails/brain_thumbnailForUpload.png";
    WriteFileBytes(m_dir.Path() / "png", png);
    EXPECT_EQ(Sha256sum(stored), Sha256sum(m_dir.Path() / "png"));
    for (const Json::Value& put : Requests("PUT"))
      EXPECT_EQ(put["headers"]["x-amz-acl"].asString(), "public-read");
    EXPECT_TRUE(UploadLeftovers().empty()) << UploadLeftovers().front();
  }
  EXPECT_EQ(Requests("PUT").size(), 4u);
  ASSERT_EQ(bar.captions.size(), 4u);
  EXPECT_EQ(bar.captions[0], "Uploading to the Quillory ...");
  EXPECT_EQ(bar.closed, 4);
  for (float value : bar.values) EXPECT_TRUE(value > 0.0f && value <= 1.0f) << value;
}

TEST_F(GalleryUpload, FilesTheHostSuppliedStayAndEmptyPartsAreMarked) {
  const fs::path data = m_dir.Path() / "deck.zip";
  const fs::path thumbnail = m_dir.Path() / "mine.png";
  WriteFileBytes(data, GalleryRandom(50000, 4));
  WriteFileBytes(thumbnail, GalleryRandom(900, 5));
  VelmoraTest::RecordingSink sink;
  std::string form = relay->HandleUpload("presentations", "deck", thumbnail.string(), true, false,
                                         data.string(), "");
  EXPECT_TRUE(fs::exists(data));
  EXPECT_TRUE(fs::exists(thumbnail));
  EXPECT_TRUE(sink.Contains("We won't delete something we didn't create"));
  auto parts = Decode(form);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], "presentation");
  EXPECT_EQ(parts[1], m_server->BaseUrl() + "/store/presentations/deck.zip");
  EXPECT_EQ(parts[2], m_server->BaseUrl() + "/store/thumbnails/mine.png");
  EXPECT_EQ(parts[3], "noNotes");
  EXPECT_EQ(Sha256sum(Store() / "presentations/deck.zip"), Sha256sum(data));

  form = relay->HandleUpload("presentations", "deck", "", false, false, data.string(), "hi");
  parts = Decode(form);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[2], "noThumbnail");
  EXPECT_EQ(parts[3], "hi");
}

TEST_F(GalleryUpload, AnUploadThatDidNotArriveGivesTheFailureText) {
  const fs::path data = m_dir.Path() / "v.vlp";
  WriteFileBytes(data, GalleryRandom(10000, 6));
  const fs::path huge = m_dir.Path() / "huge.vlp";
  {
    std::ofstream(huge).close();
    fs::resize_file(huge, uintmax_t(1) << 31);  // sparse
  }
  struct Case {
    const char* name;
    Json::Value control;
    fs::path file;
    size_t puts;
  };
  Json::Value noUrl;
  noUrl["noUrl"] = true;
  Json::Value refused;
  refused["putStatus"] = 500;
  const std::vector<Case> cases = {
      {"no presigned address", noUrl, data, 0},
      {"refused PUT", refused, data, 1},
      {"2 GiB", Json::Value(Json::objectValue), huge, 0},
      {"missing file", Json::Value(Json::objectValue), m_dir.Path() / "none.vlp", 0},
  };
  for (const Case& c : cases) {
    WriteControl(c.control);
    std::ofstream(m_dir.Path() / "log.jsonl", std::ios::trunc);
    const auto parts =
        Decode(relay->HandleUpload("presentations", "v", "", false, false, c.file.string(), ""));
    ASSERT_EQ(parts.size(), 5u) << c.name;
    EXPECT_EQ(parts[1], QuilloryRelay::kFailureText) << c.name;
    EXPECT_EQ(Requests("PUT").size(), c.puts) << c.name;
  }
  WriteControl(Json::Value(Json::objectValue));
  VelmoraTest::RecordingSink sink;
  const auto parts = Decode(relay->HandleUpload("presentations", "v", "", false, false, "", ""));
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[1], "");
  EXPECT_TRUE(sink.Contains("presentations was empty, returning an empty string"));
}

// A gallery that takes the connection and then nothing more: the upload is
// abandoned once it made no progress for its stall time, and fails.
TEST_F(GalleryUpload, AnUploadTheGalleryStopsTakingIsAbandonedAndFails) {
  relay = std::make_unique<QuilloryRelay>(
      QuilloryRelay::Settings{"https://gallery.example", m_server->BaseUrl() + "/", 2, 1},
      s_service);
  const fs::path data = m_dir.Path() / "v.vlp";
  // Larger than the socket buffers take, so that the upload has to wait.
  WriteFileBytes(data, GalleryRandom(size_t(16) << 20, 9));
  Json::Value stall;
  stall["putStall"] = 30;
  WriteControl(stall);
  const auto start = std::chrono::steady_clock::now();
  const auto parts =
      Decode(relay->HandleUpload("presentations", "v", "", false, false, data.string(), ""));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[1], QuilloryRelay::kFailureText);
  EXPECT_LT(seconds.count(), 15.0) << "abandoned after its stall time, not the gallery's";
  EXPECT_EQ(Requests("PUT").size(), 1u);
}

TEST_F(GalleryUpload, NamesThatAreNoPlainFileNameAreRefused) {
  const fs::path data = m_dir.Path() / "v.vlp";
  WriteFileBytes(data, "x");
  for (const std::string name : {"a/b", "..", "../x", "a\\b", ""}) {
    EXPECT_EQ(relay->HandleUpload("presentations", name, "", false, false, data.string(), ""), "")
        << name;
  }
  EXPECT_TRUE(Requests("GET").empty());
  EXPECT_TRUE(Requests("PUT").empty());
}

TEST_F(GalleryUpload, TheExploreAddressIsSignedInOnlyOverHttps) {
  EXPECT_EQ(relay->QuilloryAddress(), "https://gallery.example");
  UserAuthenticator::UserCredentials c;
  c.email = "ada@example.org";
  c.userToken = "tok123";
  c.userTokenExpiration = "2099-01-01T00:00:00";
  c.ec2_ssm_creds.awsTokenExpiration = c.dydb_s3_creds.awsTokenExpiration = "2099-01-01T00:00:00";
  c.rememberMe = true;
  const fs::path path = UserAuthenticator::CachedLoginPath();
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, UserAuthenticator::SerializeCredentials(c));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  UserAuthenticator user(UserAuthenticator::Endpoints{}, s_service);
  ASSERT_TRUE(user.IsLoggedIn());
  relay->SetRoomManager(&bar, &user);
  EXPECT_EQ(relay->QuilloryAddress(), "https://gallery.example/explore/tok123/ada@example.org/");
  QuilloryRelay plain(QuilloryRelay::Settings{"http://gallery.example", m_server->BaseUrl()},
                      s_service);
  plain.SetRoomManager(nullptr, &user);
  EXPECT_EQ(plain.QuilloryAddress(), "http://gallery.example");
  fs::remove(path);
}

}  // namespace
