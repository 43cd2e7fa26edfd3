// The presentation and view catalogue clients against a Python fake of the
// catalogue servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "Online/CatalogueSuppliers.h"
#include "Online/UrlConnection.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBCommon.h"
#include "platform/MessageBox.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ServerProcess;

namespace {

const bool kCataloguePrivateHome = VelmoraTest::RegisterPrivateHome();

class Catalogues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_log = new VelmoraTest::TempDir();
    s_server = new ServerProcess(
        "/usr/bin/python3", {(VelmoraTest::SourceDir() / "tests/Online/catalogue_fake.py").string(),
                             LogPath().string()});
    ASSERT_GT(s_server->Port(), 0) << "the fake did not start";
    s_service = new WebUtils::Service();
    s_service->Init(2);
  }
  static void TearDownTestSuite() {
    delete s_service;
    delete s_server;
    delete s_log;
  }
  void SetUp() override {
    std::ofstream(LogPath(), std::ios::trunc);
    m_previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& box) {
          std::lock_guard<std::mutex> lock(m_mutex);
          std::string text = box.text;
          if (!text.empty() && text.back() == '\n') text.pop_back();
          m_boxes.push_back(text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override {
    SB::Platform::SetMessageBoxResponder(m_previous);
    fs::remove(UserAuthenticator::CachedLoginPath());
  }

  static fs::path LogPath() { return s_log->Path() / "requests.jsonl"; }
  static std::string Url(const std::string& path) { return s_server->BaseUrl() + path; }
  static std::vector<Json::Value> Requests() {
    std::vector<Json::Value> out;
    std::ifstream in(LogPath());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      out.push_back(value);
    }
    return out;
  }
  // A signed-in user, from a remembered sign-in.
  static std::unique_ptr<UserAuthenticator> SignedIn(const std::string& token) {
    UserAuthenticator::UserCredentials c;
    c.userToken = token;
    c.userTokenExpiration = "2099-01-01T00:00:00";
    c.ec2_ssm_creds.awsTokenExpiration = c.dydb_s3_creds.awsTokenExpiration = "2099-01-01T00:00:00";
    c.rememberMe = true;
    const fs::path path = UserAuthenticator::CachedLoginPath();
    fs::create_directories(path.parent_path());
    VelmoraTest::WriteFileBytes(path, UserAuthenticator::SerializeCredentials(c));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    auto user = std::make_unique<UserAuthenticator>(UserAuthenticator::Endpoints{}, s_service);
    EXPECT_EQ(user->GetUserToken(), token);
    return user;
  }
  CatalogueSettings Settings(const UserAuthenticator* user = nullptr) const {
    return {Url("/cat"), "help@velmora.invalid", user, s_service};
  }
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
  }

  static VelmoraTest::TempDir* s_log;
  static ServerProcess* s_server;
  static WebUtils::Service* s_service;
  std::mutex m_mutex;
  std::vector<std::string> m_boxes;
  SB::Platform::MessageBoxResponder m_previous;
};
VelmoraTest::TempDir* Catalogues::s_log = nullptr;
ServerProcess* Catalogues::s_server = nullptr;
WebUtils::Service* Catalogues::s_service = nullptr;

TEST_F(Catalogues, ALinkWithoutALengthShowsTheNotificationAndSubmitsNothing) {
  PresentationsDataSupplier presentations(Settings());
  EXPECT_FALSE(presentations.CreateEntry(Url("/nolength"), "t", "a", "d", "c", "th"));
  EXPECT_FALSE(presentations.CreateEntry(Url("/img/missing"), "t", "a", "d", "c", "th"));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Json::Value& r : requests) EXPECT_EQ(r["method"].asString(), "GET");
  const std::vector<std::string> expected(
      2,
      "No data was found at the link provided. Please contact help@velmora.invalid for support.");
  EXPECT_EQ(Boxes(), expected);
}

TEST_F(Catalogues, ASubmissionCarriesTheSizeInMegabytesAndIsAnnounced) {
  struct Case {
    bool views;
    const char* path;
    const char* notice;
  };
  const Case cases[] = {
      {false, "/cat/presentation/", "Your presentation has been submitted for review."},
      {true, "/cat/project/", "Your project has been submitted for review."}};
  for (const Case& c : cases) {
    std::ofstream(LogPath(), std::ios::trunc);
    m_boxes.clear();
    PresentationsDataSupplier presentations(Settings());
    ViewDataSupplier views(Settings());
    CatalogueSupplier& supplier = c.views ? static_cast<CatalogueSupplier&>(views) : presentations;
    EXPECT_TRUE(supplier.CreateEntry(Url("/sized/2500000"), "Brain \"v2\"", "Ada", "Cells", "a@b.c",
                                     "https://t.example/x.png"));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"].asString(), "/sized/2500000");
    EXPECT_EQ(requests[1]["method"].asString(), "POST");
    EXPECT_EQ(requests[1]["path"].asString(), c.path);
    EXPECT_FALSE(requests[1]["headers"].isMember("Authorization"));
    Json::Value body;
    std::istringstream(requests[1]["body"].asString()) >> body;
    EXPECT_EQ(body["dataSize"].asString(), "2.500000");
    EXPECT_EQ(body["title"].asString(), "Brain \"v2\"");
    EXPECT_EQ(body["hyperlink"].asString(), Url("/sized/2500000"));
    EXPECT_EQ(body["contact"].asString(), "a@b.c");
    EXPECT_EQ(body["thumbnailUrl"].asString(), "https://t.example/x.png");
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.notice});
  }
}

TEST_F(Catalogues, DeleteAndPublishSendTheSessionTokenAndNothingWhileSignedOut) {
  PresentationsDataSupplier signedOut(Settings());
  EXPECT_FALSE(signedOut.DeleteEntry(4));
  EXPECT_FALSE(signedOut.SetPublished(4, true));
  EXPECT_TRUE(Requests().empty());

  auto user = SignedIn("session-token-1");
  PresentationsDataSupplier presentations(Settings(user.get()));
  ViewDataSupplier views(Settings(user.get()));
  EXPECT_TRUE(presentations.DeleteEntry(4));
  EXPECT_TRUE(presentations.SetPublished(4, true));
  EXPECT_TRUE(presentations.SetPublished(4, false));
  EXPECT_TRUE(views.DeleteEntry(9));
  EXPECT_TRUE(views.SetPublished(9, true));
  EXPECT_TRUE(views.SetPublished(9, false));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 6u);
  const char* expected[][2] = {
      {"DELETE", "/cat/presentation/4"},        {"POST", "/cat/publishPresentation/4"},
      {"POST", "/cat/unpublishPresentation/4"}, {"DELETE", "/cat/project/9"},
      {"POST", "/cat/publishProject/9"},        {"POST", "/cat/unpublishProject/9"}};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["method"].asString(), expected[i][0]);
    EXPECT_EQ(requests[i]["path"].asString(), expected[i][1]);
    EXPECT_EQ(requests[i]["headers"]["Authorization"].asString(), "Bearer session-token-1");
    EXPECT_EQ(requests[i]["body"].asString(), "");
  }

  // The token goes to https or loopback addresses only.
  std::ofstream(LogPath(), std::ios::trunc);
  PresentationsDataSupplier remote({"http://catalogue.invalid/", "", user.get(), s_service});
  EXPECT_FALSE(remote.DeleteEntry(4));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Catalogues, EntriesAreFilledOnlyWhenActive) {
  PresentationsDataSupplier presentations(Settings());
  const PresentationEntry active = presentations.GetPresentation(1);
  EXPECT_EQ(active.id, 1);
  EXPECT_EQ(active.title, "Mouse brain");
  EXPECT_EQ(active.author, "A. Author");
  EXPECT_EQ(active.creationDateString, "2026-01-02");
  EXPECT_EQ(active.description, "Cells");
  EXPECT_EQ(active.dataURL, "https://data.example/brain.zip");
  EXPECT_EQ(active.thumbnailURL, "https://data.example/brain.png");
  EXPECT_TRUE(active.published);
  EXPECT_FLOAT_EQ(active.dataSizeMB, 2.5f);
  for (int id : {2, 4, 5}) {
    const PresentationEntry empty = presentations.GetPresentation(id);
    EXPECT_EQ(empty.id, 0) << id;
    EXPECT_EQ(empty.title, "") << id;
    EXPECT_FALSE(empty.published) << id;
  }
  EXPECT_EQ(presentations.GetPresentation(3).id, 3);
  EXPECT_EQ(presentations.GetPresentation(3).dataSizeMB, 0.0f);

  ViewDataSupplier views(Settings());
  const ViewProject view = views.GetViewProject(1);
  EXPECT_EQ(view.projectName, "Mouse brain");
  EXPECT_EQ(view.citation, "Cells");
  EXPECT_EQ(view.thumbnailData, "");
  EXPECT_FLOAT_EQ(view.dataSizeMB, 2.5f);
  EXPECT_EQ(views.GetViewProject(3).dataSizeMB, 0.0f);
  EXPECT_EQ(views.GetViewProject(2).id, 0);
  EXPECT_EQ(Requests().back()["path"].asString(), "/cat/project/2");
}

TEST_F(Catalogues, ThumbnailsComeAsBase64WithSpacesEscaped) {
  ViewDataSupplier views(Settings());
  std::string bytes;
  for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i % 256));
  EXPECT_EQ(views.GetThumbnail(Url("/img/brain slice one.png")),
            Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), 512));
  EXPECT_EQ(views.GetThumbnail(Url("/img/missing")), "");
  EXPECT_EQ(Requests()[0]["path"].asString(), "/img/brain%20slice%20one.png");
}

TEST_F(Catalogues, DownloadsReplaceTheTargetOnlyWhenAllOfItIsWritten) {
  VelmoraTest::TempDir folder;
  ViewDataSupplier views(Settings());
  PresentationsDataSupplier presentations(Settings());
  const fs::path target = folder / "view.zip";
  VelmoraTest::WriteFileBytes(target, "old");
  EXPECT_TRUE(views.DownloadProject(Url("/data/my view.zip"), target.string()));
  const std::string data = VelmoraTest::ReadFileBytes(target);
  ASSERT_EQ(data.size(), 3000u);
  EXPECT_EQ(static_cast<unsigned char>(data[1000]), (1000 * 7) % 251);
  EXPECT_EQ(views.GetDownloadPercentage(), 0);
  EXPECT_EQ(Requests().back()["path"].asString(), "/data/my%20view.zip");

  // A missing folder, a refused answer: false, and nothing is left behind.
  EXPECT_FALSE(
      presentations.DownloadPresentation(Url("/data/p.zip"), (folder / "none" / "p.zip").string()));
  EXPECT_FALSE(fs::exists(folder / "none"));
  EXPECT_FALSE(
      presentations.DownloadPresentation(Url("/img/missing"), (folder / "p.zip").string()));
  EXPECT_FALSE(fs::exists(folder / "p.zip"));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "view.zip");
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
