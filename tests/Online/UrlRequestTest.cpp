// The HTTP request layer against a Python server on 127.0.0.1.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Online/CurlInstance.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

using namespace WebUtils;
using VelmoraTest::ServerProcess;

namespace {

std::string ServerScript() {
  return (VelmoraTest::SourceDir() / "tests/Online/http_test_server.py").string();
}

// One server for the whole suite: starting Python per test costs more than the tests.
class HttpLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new ServerProcess("/usr/bin/python3", {ServerScript()});
    ASSERT_GT(s_server->Port(), 0) << "the test server did not start";
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  static std::string Url(const std::string& path) { return s_server->BaseUrl() + path; }

  // Runs one request on a connection of its own, on this thread.
  static UrlResponsePtr RunDirect(UrlRequest& request, UrlConnection& connection) {
    auto response = std::make_shared<UrlResponse>();
    if (connection.AttachRequest(request, response)) connection.RunRequest();
    return response;
  }
  static UrlResponsePtr RunDirect(UrlRequest& request,
                                  const ConnectionSettings& settings = ConnectionSettings()) {
    UrlConnection connection(settings);
    return RunDirect(request, connection);
  }

  static ServerProcess* s_server;
};
ServerProcess* HttpLayer::s_server = nullptr;

// Waits (bounded) until the response leaves READY and RUNNING.
bool WaitForEnd(const UrlResponsePtr& response, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const RequestStatus state = response->GetState();
    if (state == RequestStatus::FINISHED || state == RequestStatus::ERROR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Json::Value Echo(const UrlResponsePtr& response) { return response->GetResponseJson(); }

struct MethodCase {
  const char* label;
  int method;
  const char* data;
  const char* sentMethod;
  const char* query;
  const char* body;
  bool hasBody;  // the reply body reaches us (not for HEAD)
};

class HttpMethods : public HttpLayer, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HttpMethods, SendWhatTheMethodMeans) {
  const MethodCase& c = GetParam();
  UrlRequest request;
  request.SetUrl(Url("/echo/path"));
  request.SetMethod(c.method);
  request.SetData(c.data);
  request.AddHeader("X-Velmora-Test", "header value");
  const UrlResponsePtr response = RunDirect(request);
  EXPECT_TRUE(response->IsFinished());
  EXPECT_EQ(request.GetStatus(), RequestStatus::FINISHED);
  EXPECT_EQ(response->GetStatusCode(), 200);
  if (!c.hasBody) {
    std::string body;
    response->GetResponseString(body);
    EXPECT_TRUE(body.empty());
    ASSERT_NE(response->GetHeader("Content-Length"), nullptr);  // headers of a HEAD reply arrive
    return;
  }
  const Json::Value echo = Echo(response);
  ASSERT_TRUE(echo.isObject());
  EXPECT_EQ(echo["method"].asString(), c.sentMethod);
  EXPECT_EQ(echo["path"].asString(), "/echo/path");
  EXPECT_EQ(echo["query"].asString(), c.query);
  EXPECT_EQ(echo["body"].asString(), c.body);
  EXPECT_EQ(echo["headers"]["X-Velmora-Test"].asString(), "header value");
  EXPECT_EQ(echo["headers"]["User-Agent"].asString(), "Velmora");
  if (c.method == UrlRequest::POST) {
    EXPECT_EQ(echo["headers"]["Content-Length"].asString(), std::to_string(std::strlen(c.body)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpMethods,
    ::testing::Values(MethodCase{"GetWithData", UrlRequest::GET, "a=1&b=2", "GET", "a=1&b=2", "", true},
                      MethodCase{"GetWithoutData", UrlRequest::GET, "", "GET", "", "", true},
                      MethodCase{"Post", UrlRequest::POST, "x=1&y=two", "POST", "", "x=1&y=two", true},
                      MethodCase{"PostEmpty", UrlRequest::POST, "", "POST", "", "", true},
                      MethodCase{"Patch", UrlRequest::PATCH, "{\"k\":1}", "PATCH", "", "{\"k\":1}", true},
                      MethodCase{"DeleteIgnoresData", UrlRequest::DELETE, "ignored", "DELETE", "", "", true},
                      MethodCase{"Head", UrlRequest::HEAD, "", "HEAD", "", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HttpLayer, AddParameterJoinsPairsAsGiven) {
  UrlRequest request;
  request.SetUrl(Url("/echo"));
  request.SetMethod(UrlRequest::GET);
  request.AddParameter("a", "1");
  request.AddParameter("b c", "x/y");
  EXPECT_EQ(request.GetData(), "a=1&b c=x/y");
  request.ClearData();
  request.AddParameter("k", "v");
  EXPECT_EQ(Echo(RunDirect(request))["query"].asString(), "k=v");
}

TEST_F(HttpLayer, RedirectsAreFollowedOrNotBySetting) {
  UrlRequest followed;
  followed.SetUrl(Url("/redirect"));
  followed.SetMethod(UrlRequest::GET);
  const UrlResponsePtr end = RunDirect(followed);
  EXPECT_EQ(end->GetStatusCode(), 200);
  EXPECT_EQ(Echo(end)["query"].asString(), "redirected=1");
  // Only the final reply's headers are kept.
  EXPECT_EQ(end->GetHeader("X-First-Reply"), nullptr);
  EXPECT_EQ(end->GetHeader("Location"), nullptr);

  UrlRequest stopped;
  stopped.SetUrl(Url("/redirect"));
  stopped.SetMethod(UrlRequest::GET);
  ConnectionSettings noRedirect;
  noRedirect.m_doRedirect = false;
  const UrlResponsePtr first = RunDirect(stopped, noRedirect);
  EXPECT_EQ(first->GetStatusCode(), 302);
  EXPECT_TRUE(first->IsFinished());
  ASSERT_NE(first->GetHeader("Location"), nullptr);
  EXPECT_STREQ(first->GetHeader("Location"), "/echo?redirected=1");
  EXPECT_STREQ(first->GetHeader("X-First-Reply"), "yes");
}

// Credentials travel in headers libcurl keeps on every hop: a request that
// carries them follows a redirect only within its own origin; others follow
// as before, and no request or hop leaves http and https.
TEST_F(HttpLayer, RedirectsCarryNoCredentialsToAnotherOriginAndStayOnTheWeb) {
  VelmoraTest::TempDir dir;
  const std::filesystem::path log = dir / "other-origin.log";
  VelmoraTest::WriteFileBytes(log, "");
  const auto encoded = [](const std::string& text) {
    std::string out;
    EXPECT_TRUE(UrlEncode(text, out));
    return out;
  };
  ServerProcess other("/usr/bin/python3", {ServerScript(), log.string()});
  ASSERT_GT(other.Port(), 0);
  const std::string elsewhere = other.BaseUrl() + "/echo?hop=1";
  const std::string byName = "http://localhost:" + std::to_string(other.Port()) + "/echo?hop=2";
  struct Case {
    const char* name;
    std::string url;
    const char* header;  // nullptr: none
    bool followed;
    std::string reaches;  // what the other origin's log shows; empty: nothing
  } cases[] = {
      {"client secret to another port", Url("/redirect-to?url=" + encoded(elsewhere)),
       "vlg-client-secret", false, ""},
      {"token to another host name", Url("/redirect-to?url=" + encoded(byName)),
       "token-authorization", false, ""},
      {"authorization to another port", Url("/redirect-to?url=" + encoded(elsewhere)),
       "Authorization", false, ""},
      {"client secret within its origin", Url("/redirect"), "Vlg-Client-Secret", true, ""},
      {"no credentials to another port", Url("/redirect-to?url=" + encoded(elsewhere)), nullptr,
       true, "GET /echo?hop=1 0"},
      {"a hop to ftp", Url("/redirect-to?url=" + encoded("ftp://127.0.0.1:" +
                                                             std::to_string(other.Port()) + "/x")),
       nullptr, false, ""},
      {"a file URL", "file:///etc/hostname", nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::resize_file(log, 0);
    UrlRequest request;
    request.SetUrl(c.url);
    request.SetMethod(UrlRequest::GET);
    if (c.header) request.AddHeader(c.header, "secret-value-42");
    const UrlResponsePtr end = RunDirect(request);
    if (c.followed) {
      EXPECT_EQ(end->GetStatusCode(), 200);
      EXPECT_TRUE(end->IsFinished());
    } else {
      EXPECT_EQ(end->GetState(), RequestStatus::ERROR);
      std::string body;
      end->GetResponseString(body);
      EXPECT_EQ(body.find("hop="), std::string::npos) << body;
    }
    if (c.header && c.followed) {
      // Within the origin the header goes on, as before.
      EXPECT_EQ(Echo(end)["headers"][c.header].asString(), "secret-value-42");
    }
    if (c.header && !c.followed) {
      EXPECT_EQ(end->GetFailure(), UrlResponse::Failure::REDIRECTS);
      EXPECT_NE(end->GetFailureText().find("was not followed"), std::string::npos)
          << end->GetFailureText();
    }
    std::string reached = VelmoraTest::ReadFileBytes(log);
    while (!reached.empty() && reached.back() == '\n') reached.pop_back();
    EXPECT_EQ(reached, c.reaches);
  }
}

// A caller that names no size still gets a bound: an answer past it ends as
// too large, and no more than the bound was kept, in memory or in a file.
TEST_F(HttpLayer, AnswersWithoutASizeOfTheirOwnStopAtTheLayersBound) {
  VelmoraTest::TempDir dir;
  ConnectionSettings settings;
  settings.m_maxMemoryBody = 1 << 20;
  settings.m_maxFileBody = 2 << 20;
  struct Case {
    const char* path;
    bool toFile;
    bool finished;
  } cases[] = {{"/endless", false, false},   {"/huge-length", false, false},
               {"/endless", true, false},    {"/chunked/3000000", true, false},
               {"/sized/1000000", false, true}, {"/chunked/2000000", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.toFile ? " to a file" : " in memory"));
    const std::filesystem::path file = dir / "body";
    SB::FileHandle sink;
    if (c.toFile)
      sink = SB::FileSystem::OpenFile(file.string(), SB::IFile::FILE_WRITE,
                                      SB::Location::WorkingDir);
    UrlRequest request;
    request.SetUrl(Url(c.path));
    request.SetMethod(UrlRequest::GET);
    UrlConnection connection(settings);
    auto response = std::make_shared<UrlResponse>(sink);
    if (connection.AttachRequest(request, response)) connection.RunRequest();
    const uint64_t bound = c.toFile ? settings.m_maxFileBody : settings.m_maxMemoryBody;
    std::string body;
    response->GetResponseString(body);
    sink = SB::FileHandle();
    const uint64_t kept = c.toFile ? std::filesystem::file_size(file) : body.size();
    EXPECT_LE(kept, bound);
    if (c.finished) {
      EXPECT_TRUE(response->IsFinished());
    } else {
      EXPECT_EQ(response->GetState(), RequestStatus::ERROR);
      EXPECT_EQ(response->GetFailure(), UrlResponse::Failure::TOO_LARGE)
          << response->GetFailureText();
    }
  }
}

TEST_F(HttpLayer, GzipBodiesAreDecodedWhenCompressionIsOn) {
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "velmora ";
  for (const bool compression : {true, false}) {
    UrlRequest request;
    request.SetUrl(Url("/gzip"));
    request.SetMethod(UrlRequest::GET);
    ConnectionSettings settings;
    settings.m_enableCompression = compression;
    const UrlResponsePtr response = RunDirect(request, settings);
    std::string body;
    response->GetResponseString(body);
    EXPECT_EQ(body, expected) << compression;
    const char* encoding = response->GetHeader("Content-Encoding");
    EXPECT_EQ(encoding != nullptr, compression);
  }
}

TEST_F(HttpLayer, ErrorRepliesEndInErrorWithTheirCodeAndBody) {
  Service service;
  service.Init(1);
  std::atomic<int> calls{0};
  UrlRequest request;
  request.SetUrl(Url("/status/404"));
  request.SetMethod(UrlRequest::GET);
  request.SetCallback([&](UrlResponsePtr) { ++calls; });
  const UrlResponsePtr response = service.AddRequest(request);
  ASSERT_TRUE(WaitForEnd(response));
  EXPECT_TRUE(response->HasFailed());
  EXPECT_FALSE(response->IsFinished());
  EXPECT_EQ(response->GetStatusCode(), 404);
  EXPECT_EQ(response->GetResponseJson()["status"].asInt(), 404);
  while (!service.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(HttpLayer, TransferFailuresNameTheirKind) {
  // A port nobody listens on: 127.0.0.1 refuses at once.
  ServerProcess closed("/usr/bin/python3", {ServerScript()});
  const int port = closed.Port();
  closed.Stop();
  UrlRequest refused;
  refused.SetUrl("http://127.0.0.1:" + std::to_string(port) + "/echo");
  refused.SetMethod(UrlRequest::GET);
  UrlConnection connection;
  EXPECT_TRUE(RunDirect(refused, connection)->HasFailed());
  EXPECT_EQ(connection.GetLastError(), UrlConnection::COULDNT_CONNECT);
  EXPECT_EQ(connection.GetState(), UrlConnection::ERROR);

  const std::pair<const char*, UrlConnection::ErrorType> cases[] = {
      {"nosuchscheme://127.0.0.1/", UrlConnection::UNSUPPORTED_PROTOCOL},
      {"http://[::1", UrlConnection::URL_MALFORMAT},
  };
  for (const auto& [url, error] : cases) {
    UrlRequest request;
    request.SetUrl(url);
    request.SetMethod(UrlRequest::GET);
    EXPECT_TRUE(RunDirect(request, connection)->HasFailed()) << url;
    EXPECT_EQ(connection.GetLastError(), error) << url;
  }
}

TEST_F(HttpLayer, StalledTransfersEndAtTheInactivityLimitSteadyOnesDoNot) {
  for (const char* path : {"/stall", "/stall-body"}) {
    UrlRequest request;
    request.SetUrl(Url(path));
    request.SetMethod(UrlRequest::GET);
    request.SetTimeout(1);
    UrlConnection connection;
    const UrlResponsePtr response = RunDirect(request, connection);
    EXPECT_TRUE(response->HasFailed()) << path;
    EXPECT_EQ(connection.GetLastError(), UrlConnection::CONNECTION_CANCELLED) << path;
  }
  // 8 pieces 300 ms apart: longer than the limit in all, never idle for it.
  UrlRequest steady;
  steady.SetUrl(Url("/slow/8"));
  steady.SetMethod(UrlRequest::GET);
  steady.SetTimeout(1);
  const UrlResponsePtr response = RunDirect(steady);
  EXPECT_TRUE(response->IsFinished());
  std::string body;
  response->GetResponseString(body);
  EXPECT_EQ(body, std::string(800, 's'));
}

// Hostile answers end each request within its limits, with a failure that
// says which limit, and never hold more of a body than the request accepts.
TEST_F(HttpLayer, HostileAnswersEndWithinTheirLimits) {
  using Failure = UrlResponse::Failure;
  struct Case {
    const char* path;
    Failure failure;
    const char* text;
    double seconds;  // the answer must end before this
  };
  constexpr uint64_t kBound = 1 << 20;
  const Case cases[] = {
      {"/loop", Failure::REDIRECTS, "more than 5 redirects", 5},
      {"/huge-length", Failure::TOO_LARGE, "announces 1000000000000 bytes, more than the 1048576",
       5},
      {"/endless", Failure::TOO_LARGE, "runs past the 1048576 bytes", 10},
      {"/drip", Failure::DEADLINE, "not complete after 3 s", 6},
      {"/stall", Failure::NO_DATA, "no data for 1 s", 5},
  };
  ConnectionSettings settings;
  settings.m_deadline = 3;
  Service service;
  service.Init(2, settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UrlRequest request;
    request.SetUrl(Url(c.path));
    request.SetMethod(UrlRequest::GET);
    request.SetTimeout(1);
    request.SetMaxBodySize(kBound);
    const auto start = std::chrono::steady_clock::now();
    // Bounded here too, so that a request without end fails the test instead of hanging it.
    const UrlResponsePtr response =
        service.SendAndWait(request, SB::FileHandle(), std::chrono::seconds(15));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(response, nullptr) << "no end within 15 s";
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetFailure(), c.failure) << response->GetFailureText();
    EXPECT_NE(response->GetFailureText().find(c.text), std::string::npos)
        << response->GetFailureText();
    EXPECT_TRUE(response->IsLastingFailure());
    EXPECT_LT(elapsed, c.seconds);
    EXPECT_LE(response->GetSink().GetSize(), kBound);
  }
  // Within the bound, and with a HEAD whose length is the resource's, nothing is refused.
  UrlRequest fits;
  fits.SetUrl(Url("/sized/1048576"));
  fits.SetMethod(UrlRequest::GET);
  fits.SetMaxBodySize(kBound);
  const UrlResponsePtr whole =
      service.SendAndWait(fits, SB::FileHandle(), std::chrono::seconds(15));
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(whole->IsFinished());
  EXPECT_EQ(whole->GetSink().GetSize(), kBound);
  EXPECT_EQ(whole->GetFailure(), Failure::NONE);
  UrlRequest head;
  head.SetUrl(Url("/sized/5000000"));
  head.SetMethod(UrlRequest::HEAD);
  head.SetMaxBodySize(kBound);
  const UrlResponsePtr headAnswer =
      service.SendAndWait(head, SB::FileHandle(), std::chrono::seconds(15));
  ASSERT_NE(headAnswer, nullptr);
  EXPECT_TRUE(headAnswer->IsFinished());
  // The redirect limit is a setting; by default the inactivity limit sets the deadline.
  ConnectionSettings more;
  more.m_maxRedirects = 2;
  UrlRequest loop;
  loop.SetUrl(Url("/loop"));
  loop.SetMethod(UrlRequest::GET);
  const UrlResponsePtr looped = RunDirect(loop, more);
  EXPECT_EQ(looped->GetFailure(), Failure::REDIRECTS);
  EXPECT_EQ(looped->GetFailureText(), "more than 2 redirects");
  UrlRequest drip;
  drip.SetUrl(Url("/drip"));
  drip.SetMethod(UrlRequest::GET);
  drip.SetTimeout(1);
  const UrlResponsePtr dripped = RunDirect(drip);
  EXPECT_EQ(dripped->GetFailure(), Failure::DEADLINE);
  EXPECT_EQ(dripped->GetFailureText(), "not complete after 4 s");
}

TEST_F(HttpLayer, CancelDropsQueuedRequestsAndStopsRunningOnes) {
  Service service;
  service.Init(1);
  std::atomic<int> stalledCalls{0};
  std::atomic<int> queuedCalls{0};
  UrlRequest stalled;
  stalled.SetUrl(Url("/stall"));
  stalled.SetMethod(UrlRequest::GET);
  stalled.SetCallback([&](UrlResponsePtr) { ++stalledCalls; });
  UrlRequest queued;
  queued.SetUrl(Url("/echo"));
  queued.SetMethod(UrlRequest::GET);
  queued.SetCallback([&](UrlResponsePtr) { ++queuedCalls; });
  const UrlResponsePtr running = service.AddRequest(stalled);
  const UrlResponsePtr waiting = service.AddRequest(queued);
  while (running->GetState() != RequestStatus::RUNNING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  service.Cancel(queued);
  service.Cancel(stalled);
  ASSERT_TRUE(WaitForEnd(running));
  EXPECT_TRUE(running->HasFailed());
  while (!service.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(stalledCalls.load(), 1);
  EXPECT_EQ(queuedCalls.load(), 0);
  EXPECT_EQ(waiting->GetState(), RequestStatus::READY);
}

TEST_F(HttpLayer, ManyRequestsFromSeveralThreadsAllFinish) {
  Service service;
  service.Init(4);
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<UrlResponsePtr> responses;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        UrlRequest request;
        request.SetUrl(Url("/echo/" + std::to_string(t) + "/" + std::to_string(i)));
        request.SetMethod(UrlRequest::GET);
        request.SetCallback([&](UrlResponsePtr response) {
          if (response->IsFinished()) ++finished;
        });
        UrlResponsePtr response = service.AddRequest(request);
        std::lock_guard<std::mutex> lock(mutex);
        responses.push_back(std::move(response));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!service.Finished() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(service.Finished());
  EXPECT_EQ(finished.load(), kThreads * kEach);
  for (const UrlResponsePtr& response : responses) {
    const std::string path = Echo(response)["path"].asString();
    EXPECT_EQ(path.rfind("/echo/", 0), 0u) << path;
  }
}

TEST_F(HttpLayer, SizeCallbackStopsAfterTheHeaders) {
  double size = -1;
  UrlRequest request;
  request.SetUrl(Url("/sized/1000000"));
  request.SetMethod(UrlRequest::GET);
  request.SetSizeCallback([&](double total) { size = total; });
  UrlConnection connection;
  const UrlResponsePtr response = RunDirect(request, connection);
  EXPECT_EQ(size, 1000000.0);
  EXPECT_TRUE(response->HasFailed());
  EXPECT_EQ(connection.GetLastError(), UrlConnection::CONNECTION_CANCELLED);
  EXPECT_LT(response->GetSink().GetSize(), 1000000u);
}

TEST_F(HttpLayer, SizeCallbackIgnoresTheLengthOfAnErrorPage) {
  double size = -1;
  UrlRequest request;
  request.SetUrl(Url("/status/404"));
  request.SetMethod(UrlRequest::GET);
  request.SetSizeCallback([&](double total) { size = total; });
  const UrlResponsePtr response = RunDirect(request);
  EXPECT_EQ(size, -1.0);
  EXPECT_EQ(response->GetStatusCode(), 404);
}

TEST_F(HttpLayer, ProgressOfAnUnknownLengthIsZeroAndOfAKnownOneReachesAHundred) {
  std::vector<int> unknown;
  UrlRequest chunked;
  chunked.SetUrl(Url("/chunked/200000"));
  chunked.SetMethod(UrlRequest::GET);
  chunked.SetProgressCallback([&](int percent) { unknown.push_back(percent); });
  const UrlResponsePtr response = RunDirect(chunked);
  EXPECT_TRUE(response->IsFinished());
  EXPECT_EQ(response->GetSink().GetSize(), 200000u);
  ASSERT_FALSE(unknown.empty());
  for (const int percent : unknown) EXPECT_EQ(percent, 0);

  std::vector<int> known;
  UrlRequest sized;
  sized.SetUrl(Url("/sized/300000"));
  sized.SetMethod(UrlRequest::GET);
  sized.SetProgressCallback([&](int percent) { known.push_back(percent); });
  EXPECT_TRUE(RunDirect(sized)->IsFinished());
  ASSERT_FALSE(known.empty());
  EXPECT_EQ(known.back(), 100);
}

TEST_F(HttpLayer, BodiesGoIntoAGivenFile) {
  VelmoraTest::TempDir folder;
  const std::string path = (folder / "download.bin").string();
  SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  ASSERT_TRUE(file.Valid());
  Service service;
  service.Init(1);
  UrlRequest request;
  request.SetUrl(Url("/sized/123457"));
  request.SetMethod(UrlRequest::GET);
  const UrlResponsePtr response = service.AddRequest(request, file);
  ASSERT_TRUE(WaitForEnd(response));
  while (!service.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  file.Close();
  const std::string bytes = VelmoraTest::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 123457u);
  for (size_t i = 0; i < bytes.size(); i += 997) {
    EXPECT_EQ(static_cast<unsigned char>(bytes[i]), i % 251) << i;
  }
}

TEST_F(HttpLayer, ASecondSendWithoutSetUrlIsRefused) {
  VelmoraTest::RecordingSink log;
  Service service;
  service.Init(1);
  std::atomic<int> calls{0};
  UrlRequest request;
  request.SetUrl(Url("/echo"));
  request.SetMethod(UrlRequest::GET);
  request.SetCallback([&](UrlResponsePtr) { ++calls; });
  ASSERT_TRUE(WaitForEnd(service.AddRequest(request)));
  const UrlResponsePtr again = service.AddRequest(request);
  ASSERT_TRUE(WaitForEnd(again));
  while (!service.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(again->HasFailed());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(log.Contains("Request is not initialized properly"));
  EXPECT_TRUE(log.Contains("failed to run request"));
  // SetUrl makes it sendable again.
  request.SetUrl(Url("/echo"));
  const UrlResponsePtr third = service.AddRequest(request);
  ASSERT_TRUE(WaitForEnd(third));
  EXPECT_TRUE(third->IsFinished());
}

TEST_F(HttpLayer, LogsNeverShowCredentials) {
  VelmoraTest::RecordingSink log;
  UrlRequest secret;
  secret.SetUrl(Url("/secret"));
  secret.SetMethod(UrlRequest::GET);
  secret.AddHeader("Authorization", "Bearer request-secret-value");
  const UrlResponsePtr response = RunDirect(secret);
  EXPECT_EQ(response->GetStatusCode(), 401);
  EXPECT_TRUE(log.Contains("Server returned error: [401]"));
  EXPECT_TRUE(log.Contains("X-Plain: visible-value"));
  EXPECT_TRUE(log.Contains("Set-Cookie: [hidden]"));
  for (const char* hidden : {"cookie-secret-value", "token-secret-value", "request-secret-value"}) {
    EXPECT_FALSE(log.Contains(hidden)) << hidden;
  }

  // A setter refused on a running request names the URL without user or query.
  Service service;
  service.Init(1);
  UrlRequest running;
  const std::string base = s_server->BaseUrl();
  running.SetUrl("http://user:password-value@" + base.substr(7) + "/stall?signature=query-secret");
  running.SetMethod(UrlRequest::GET);
  const UrlResponsePtr stalled = service.AddRequest(running);
  while (stalled->GetState() != RequestStatus::RUNNING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  running.SetData("changed");
  running.AddHeader("X", "y");
  running.SetMethod(UrlRequest::POST);
  service.Cancel(running);
  ASSERT_TRUE(WaitForEnd(stalled));
  EXPECT_TRUE(log.Contains("Cannot modify data of a running request [http://" + base.substr(7) + "/stall]"));
  EXPECT_TRUE(log.Contains("Cannot modify headers of a running request"));
  EXPECT_TRUE(log.Contains("Cannot modify method of a running request"));
  EXPECT_FALSE(log.Contains("password-value"));
  EXPECT_FALSE(log.Contains("query-secret"));
}

TEST_F(HttpLayer, NewRequestCarriesTheToken) {
  Service service;
  service.SetToken("abc123");
  UrlRequest request = service.NewRequest();
  request.SetUrl(Url("/echo"));
  request.SetMethod(UrlRequest::GET);
  EXPECT_EQ(Echo(RunDirect(request))["headers"]["token-authorization"].asString(), "abc123");
}

TEST(HttpResponse, JsonOnlyForJsonContentTypes) {
  struct Case {
    const char* header;
    const char* type;
    const char* body;
    bool parsed;
  };
  const std::string deep(100000, '[');
  const Case cases[] = {
      {"Content-Type", "application/json; charset=utf-8", "{\"a\": 1}", true},
      {"Content-type", "application/json", "{\"a\": 1}", true},
      {"content-type", "application/vnd.api+json", "{\"a\": 1 /* note */}", true},
      {"Content-Type", "text/plain", "{\"a\": 1}", false},
      {nullptr, nullptr, "{\"a\": 1}", false},
      {"CONTENT-TYPE", "application/json", "{\"a\": 1}", false},
      {"Content-Type", "application/json", "{\"a\": ", false},
      {"Content-Type", "application/json", deep.c_str(), false},
  };
  for (const Case& c : cases) {
    UrlResponse response;
    if (c.header) response.SetHeader(c.header, c.type);
    response.GetSink().Write(c.body, std::strlen(c.body));
    const Json::Value value = response.GetResponseJson();
    EXPECT_EQ(value.isObject(), c.parsed) << (c.type ? c.type : "(none)") << " " << c.body[0];
    if (c.parsed) {
      EXPECT_EQ(value["a"].asInt(), 1);
    }
  }
}

TEST(HttpHelpers, JoinUrlAndUrlEncode) {
  EXPECT_EQ(JoinUrl("https://base", "users", std::string("42")), "https://base/users/42/");
  EXPECT_EQ(JoinUrl(), "");
  EXPECT_EQ(JoinUrl("a/b", "c?d"), "a/b/c?d/");
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a%20b"},
      {"x/y", "x%2Fy"},
      {"-_.09Az", "-_.09Az"},
      {"$+!*'(),", "$+!*'(),"},
      {"100%", "100%25"},
      {"é", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"?#&=~", "%3F%23%26%3D%7E"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    std::string output = "stale";
    EXPECT_TRUE(UrlEncode(input, output));
    EXPECT_EQ(output, expected) << input;
  }
}

TEST(HttpHelpers, UrlForLogDropsUserAndQuery) {
  EXPECT_EQ(UrlForLog("https://u:p@host:8/a/b?x=1#f"), "https://host:8/a/b");
  EXPECT_EQ(UrlForLog("http://host/a@b"), "http://host/a@b");
  EXPECT_EQ(UrlForLog("host/path"), "host/path");
}

TEST(CurlInstanceCount, InitialisesOnceAndCleansUpWithTheLast) {
  const int before = CurlInstance::GetReferenceCount();
  {
    CurlInstance first;
    CurlInstance second;
    EXPECT_EQ(CurlInstance::GetReferenceCount(), before + 2);
    EXPECT_TRUE(CurlInstance::IsInitialised());
  }
  EXPECT_EQ(CurlInstance::GetReferenceCount(), before);
  EXPECT_EQ(CurlInstance::IsInitialised(), before > 0);
}

}  // namespace
