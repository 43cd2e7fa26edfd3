// The avatar cache, downloads and model checks, against a Python fake of the
// avatar-token endpoint and model host on 127.0.0.1, with GLB files written
// by Python's struct and numpy.
#include <gtest/gtest.h>
#include <json/json.h>
#include <tiny_gltf.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Multiplayer/Avatars/AvatarModelCheck.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ServerProcess;

namespace {

// Initialised at namespace scope, so it runs before gtest starts a test and ahead of each
// CacheFolder() lookup. The order matters because the AvatarDownloads fixture removes the whole
// avatars folder under LocalAppData before and after each of its tests.
const bool kAvatarPrivateHome = VelmoraTest::RegisterPrivateHome();

fs::path CacheFolder() {
  return fs::path(SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
}

// The fixtures, written once per test program.
const fs::path& Fixtures() {
  // The pointer is never freed, so the folder object outlives each suite that reads from it and
  // also the fake server, which gets its path as an argument.
  static VelmoraTest::TempDir* folder = nullptr;
  if (!folder) {
    folder = new VelmoraTest::TempDir();
    const auto made = VelmoraTest::RunCommand(
        "/usr/bin/python3 '" +
        (VelmoraTest::SourceDir() / "tests/Multiplayer/Avatars/make_avatar_glb.py").string() +
        "' '" + folder->Path().string() + "' 2>&1");
    // Runs on the first call only. A failed script is reported here with Python's error text,
    // which 2>&1 puts into the output, but the path is returned all the same, so later tests then
    // fail on the missing files.
    EXPECT_EQ(made.status, 0) << made.output;
  }
  return folder->Path();
}

bool LoadGlb(const fs::path& path, tinygltf::Model& model) {
  std::string error, warning;
  return Avatar::LoadGlb(VelmoraTest::ReadFileBytes(path), model, error, warning);
}

TEST(AvatarCache, NamesFollowTheAddressAndVersion) {
  struct Case {
    const char* url;
    int version;
    const char* name;
  };
  // The rows fit one rule: the name starts after the last '/' or '=', loses one trailing .glb, and
  // gets the version and .glb appended. In get?id=xyz the '=' comes last and gives xyz; in v=2/abc
  // the '/' comes last and gives abc; a.glb.glb loses a single suffix and becomes a.glb.1.glb.
  const Case cases[] = {
      {"https://models.example/path/abc.glb", 12, "abc.12.glb"},
      {"https://models.example/path/abc.glb", 3, "abc.3.glb"},
      {"https://models.example/get?id=xyz", 0, "xyz.0.glb"},
      {"plainname", 0, "plainname.0.glb"},
      {"https://models.example/a.glb.glb", 1, "a.glb.1.glb"},
      {"https://models.example/v=2/abc", 5, "abc.5.glb"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AvatarManager::CacheFileName(c.url, c.version), c.name) << c.url;
}

TEST(AvatarModels, TheFixtureIsAcceptedAndItsPatchedPositionsMatchNumpy) {
  const fs::path folder = Fixtures();
  // A second opinion on the fixture from a separate reader. Where assimp is not installed the step
  // is skipped and the rest of the test still counts.
  if (fs::exists("/usr/bin/assimp")) {
    const auto info =
        VelmoraTest::RunCommand("/usr/bin/assimp info '" + (folder / "avatar.glb").string() + "'");
    EXPECT_EQ(info.status, 0) << "assimp refuses the fixture";
    EXPECT_NE(info.output.find("Wolf3D_Head"), std::string::npos);
  }
  tinygltf::Model model;
  ASSERT_TRUE(LoadGlb(folder / "avatar.glb", model));
  std::string why;
  ASSERT_TRUE(Avatar::CheckModel(model, why)) << why;
  ASSERT_EQ(model.meshes.size(), 3u);
  EXPECT_EQ(model.meshes[0].primitives[0].targets.size(), 7u);
  const tinygltf::Accessor& positions =
      model.accessors[size_t(model.meshes[0].primitives[0].attributes.at("POSITION"))];
  ASSERT_TRUE(positions.sparse.isSparse);
  // The result is looked up by buffer view index. Here each accessor has a view to live in, so
  // there are as many blocks as views; the next test covers the case that adds one.
  const auto buffers = Avatar::BuildBuffers(model);
  EXPECT_EQ(buffers.size(), model.bufferViews.size());
  const std::vector<uint8_t>& view = buffers.at(positions.bufferView);
  const std::string expected = VelmoraTest::ReadFileBytes(folder / "positions.bin");
  // Fatal on purpose: the comparison below reads expected.size() bytes from byteOffset through a
  // raw pointer and would run past a shorter block.
  ASSERT_GE(view.size(), positions.byteOffset + expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()) + positions.byteOffset,
                        expected.size()),
            expected);
  // The file's own bytes are the unpatched ones.
  const auto& raw = model.buffers[0].data;
  const auto& v = model.bufferViews[size_t(positions.bufferView)];
  // Shows that the match above means something. If the raw bytes already equalled positions.bin,
  // BuildBuffers could skip the sparse patch and still pass.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(raw.data()) + v.byteOffset, expected.size()),
            expected);
}

TEST(AvatarModels, ASparseAccessorWithoutAViewGetsABlockOfItsOwn) {
  tinygltf::Model model;
  ASSERT_TRUE(LoadGlb(Fixtures() / "avatar.glb", model));
  // A reference into model.accessors, not a copy: the edits below reach the model, and the index
  // that BuildBuffers writes back is read through it further down.
  tinygltf::Accessor& positions =
      model.accessors[size_t(model.meshes[0].primitives[0].attributes.at("POSITION"))];
  positions.bufferView = -1;
  positions.byteOffset = 0;
  // Such an accessor cannot be a drawn attribute; as a morph target it may.
  model.meshes[0].primitives[0].attributes.erase("POSITION");
  // The accessor's index is recovered from its distance to the start of the vector, since targets
  // and attributes name accessors by index.
  model.meshes[0].primitives[0].targets[0]["POSITION"] =
      static_cast<int>(&positions - model.accessors.data());
  // The primitive still needs a POSITION attribute to pass CheckModel, so the NORMAL accessor,
  // which has a view, takes that place.
  model.meshes[0].primitives[0].attributes["POSITION"] =
      model.meshes[0].primitives[0].attributes.at("NORMAL");
  std::string why;
  ASSERT_TRUE(Avatar::CheckModel(model, why)) << why;
  const size_t views = model.bufferViews.size();
  const auto buffers = Avatar::BuildBuffers(model);
  // BuildBuffers changes the model as well as returning the blocks: the accessor that had view -1
  // now names the first index past the real views, and the new block is stored under that key.
  EXPECT_EQ(positions.bufferView, static_cast<int>(views));
  const std::vector<uint8_t>& block = buffers.at(static_cast<int>(views));
  // Nine positions of three 4-byte floats, packed without gaps: 9 * 12 = 108 bytes.
  ASSERT_EQ(block.size(), 9u * 12u);
  float first[3];
  std::memcpy(first, block.data(), 12);
  EXPECT_EQ(first[0], 0.0f);  // element 0 is not substituted: zero
  const std::string expected = VelmoraTest::ReadFileBytes(Fixtures() / "positions.bin");
  // Element 4 starts at byte 48 in both arrays. With no view beneath it the block has no base
  // values to offer, so the numpy bytes have to come from the sparse substitutes.
  EXPECT_EQ(std::memcmp(block.data() + 4 * 12, expected.data() + 4 * 12, 12), 0);
}

TEST(AvatarModels, FaultyModelsAreRefusedWithoutCrashing) {
  struct Case {
    const char* file;
    const char* fault;  // empty: tinygltf refuses the file itself
  };
  const Case cases[] = {{"sparse-past-count.glb", "sparse index past the count"},
                        {"vertex-past-count.glb", "vertex index past the vertices"},
                        {"no-scene.glb", "no scene"},
                        {"bad-node.glb", "names no mesh"},
                        {"bad-child.glb", "bad child"},
                        {"cycle.glb", "cycle"},
                        {"missing-image.glb", ""},
                        {"outside-file.glb", "missing or malformed"},
                        {"truncated.glb", ""}};
  for (const Case& c : cases) {
    tinygltf::Model model;
    const bool loaded = LoadGlb(Fixtures() / c.file, model);
    std::string why;
    // A fault may be caught at either of two stages. A refusal by LoadGlb is accepted only for the
    // rows with an empty fault; a file that does load must be refused by CheckModel, with the
    // row's text somewhere in the reason.
    if (!loaded) {
      EXPECT_STREQ(c.fault, "") << c.file;
      continue;
    }
    EXPECT_FALSE(Avatar::CheckModel(model, why)) << c.file;
    EXPECT_NE(why.find(c.fault), std::string::npos) << c.file << ": " << why;
  }
  // A model never makes the loader read a file of its choosing: the image
  // it names stays empty, and the model is refused.
  tinygltf::Model outside;
  std::string error, warning, why;
  // Both outcomes are allowed: if the loader refuses the file there is nothing more to check, and
  // if it loads, the image must have stayed empty.
  if (Avatar::LoadGlb(VelmoraTest::ReadFileBytes(Fixtures() / "outside-file.glb"), outside, error,
                      warning)) {
    ASSERT_EQ(outside.images.size(), 1u);
    EXPECT_TRUE(outside.images[0].image.empty());
    EXPECT_FALSE(Avatar::CheckModel(outside, why));
  }

  // Out-of-range references that tinygltf lets through, each on its own.
  using Change = void (*)(tinygltf::Model&);
  const std::pair<const char*, Change> edits[] = {
      {"texture", [](tinygltf::Model& m) { m.textures[0].source = 3; }},
      {"material", [](tinygltf::Model& m) { m.meshes[0].primitives[0].material = 9; }},
      {"normal texture", [](tinygltf::Model& m) { m.materials[0].normalTexture.index = 4; }},
      {"view", [](tinygltf::Model& m) { m.bufferViews[0].byteLength += 1 << 20; }},
      {"accessor", [](tinygltf::Model& m) { m.accessors[0].count += 1000; }},
      {"sparse count", [](tinygltf::Model& m) { m.accessors[0].sparse.count = 100; }},
      {"attribute",
       [](tinygltf::Model& m) { m.meshes[1].primitives[0].attributes["POSITION"] = 99; }},
      {"target", [](tinygltf::Model& m) { m.meshes[0].primitives[0].targets[2]["POSITION"] = -1; }},
      {"mode", [](tinygltf::Model& m) { m.meshes[0].primitives[0].mode = 3; }},
      {"image data", [](tinygltf::Model& m) { m.images[0].image.resize(3); }},
      {"default scene", [](tinygltf::Model& m) { m.defaultScene = 4; }},
      {"scene node", [](tinygltf::Model& m) { m.scenes[0].nodes.push_back(17); }},
  };
  for (const auto& [name, edit] : edits) {
    // Loaded afresh for each edit. The unedited fixture passes CheckModel in the tests above, so a
    // refusal here comes from this one change and not from an earlier edit.
    tinygltf::Model model;
    ASSERT_TRUE(LoadGlb(Fixtures() / "avatar.glb", model));
    edit(model);
    std::string why;
    EXPECT_FALSE(Avatar::CheckModel(model, why)) << name;
  }
}

// Inputs the fuzzer found, kept in fuzz/regressions/avatar-model: each loads
// or is refused without reading outside its arrays (run under ASan by the
// sanitizer build).
TEST(AvatarModels, KeptFuzzInputsAreHandled) {
  const fs::path folder = VelmoraTest::SourceDir() / "fuzz/regressions/avatar-model";
  size_t inputs = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++inputs;
    tinygltf::Model model;
    std::string error, warning, why;
    if (!Avatar::LoadGlb(VelmoraTest::ReadFileBytes(entry.path()), model, error, warning)) continue;
    // BuildBuffers is called only on a model that CheckModel has accepted; that order is its
    // precondition, since the check is what rules out indices and ranges past the arrays.
    if (Avatar::CheckModel(model, why)) Avatar::BuildBuffers(model);
  }
  // Without this an empty folder would let the loop pass with nothing tried.
  EXPECT_GE(inputs, 1u);
  // The first of them: an image whose view runs past its buffer is refused.
  tinygltf::Model model;
  std::string error, warning;
  EXPECT_FALSE(Avatar::LoadGlb(VelmoraTest::ReadFileBytes(folder / "image-view-past-buffer.glb"),
                               model, error, warning));
  EXPECT_NE(error.find("runs past its buffer"), std::string::npos) << error;
}

// One fake server, one request log and one web service are shared by the whole suite, while SetUp
// puts settings, cache, fake and log back to a known start for each test. The tests judge the
// manager mostly from outside, by the requests the fake has logged and the files in the cache
// folder.
class AvatarDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    s_log = new VelmoraTest::TempDir();
    s_server = new ServerProcess(
        "/usr/bin/python3",
        {(VelmoraTest::SourceDir() / "tests/Multiplayer/Avatars/avatar_fake.py").string(),
         LogPath().string(), Fixtures().string()});
    ASSERT_GT(s_server->Port(), 0) << "the fake did not start";
    s_service = new WebUtils::Service();
    s_service->Init(3);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the service goes while the fake can still answer, and the log
    // folder goes last because the fake was given a path inside it.
    delete s_service;
    delete s_server;
    delete s_log;
  }
  void SetUp() override {
    ConfigManager::ResetConfig();
    // Only addresses under /models/ on the fake are allowed, which lets a test use /other/ on the
    // same server as a foreign address.
    ConfigManager::SetStringVariable("avatarHosts", Url("/models/"));
    ConfigManager::SetStringVariable("avatarClientSecret", "0123456789abcdefghijklmno");
    // The URL is set through a static method and outlives a single manager. The creation token
    // test leaves it at /missing, so it has to be set again before each test.
    AvatarManager::SetAvatarTokenUrl(Url("/avatarToken"));
    std::error_code error;
    fs::remove_all(CacheFolder(), error);
    // Several tests expect tok-1 as their first token although they share one fake, so its state
    // must go back to the start each time.
    Control("reset");
    // Emptied after the control request, not before, so that whatever the reset left in the log is
    // gone and the counts cover only what the test itself causes.
    std::ofstream(LogPath(), std::ios::trunc);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(CacheFolder(), error);
  }

  static fs::path LogPath() { return s_log->Path() / "requests.jsonl"; }
  static std::string Url(const std::string& path) { return s_server->BaseUrl() + path; }
  // Reads the log anew on each call, one JSON object per line, in the order logged. The rfind from
  // position 0 matches at the start only: "/models/" takes /models/none.glb but not /avatarToken,
  // and the empty default takes every request.
  static std::vector<Json::Value> Requests(const std::string& pathPrefix = "") {
    std::vector<Json::Value> out;
    std::ifstream in(LogPath());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      if (value["path"].asString().rfind(pathPrefix, 0) == 0) out.push_back(value);
    }
    return out;
  }
  // The logged body is a string that holds JSON of its own, hence a second parse. Use it on token
  // requests only: jsoncpp's stream operator throws on text it cannot parse, such as the empty
  // body of a model download.
  static Json::Value Body(const Json::Value& request) {
    Json::Value body;
    std::istringstream(request["body"].asString()) >> body;
    return body;
  }
  // Waits for the answer, so the fake has handled the command before the next line of the test
  // runs.
  static void Control(const char* what) {
    WebUtils::UrlRequest request;
    request.SetUrl(Url(std::string("/control/") + what));
    request.SetMethod(WebUtils::UrlRequest::POST);
    s_service->SendAndWait(request);
  }

  static VelmoraTest::TempDir* s_log;
  static ServerProcess* s_server;
  static WebUtils::Service* s_service;
};
VelmoraTest::TempDir* AvatarDownloads::s_log = nullptr;
ServerProcess* AvatarDownloads::s_server = nullptr;
WebUtils::Service* AvatarDownloads::s_service = nullptr;

TEST_F(AvatarDownloads, TheTokenRequestCarriesTheSecretAndTheDownloadItsBearer) {
  AvatarManager avatars(nullptr, s_service);
  ASSERT_TRUE(avatars.DownloadAvatar(Url("/models/avatar.glb"), 2, 5, true));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"].asString(), "/avatarToken");
  EXPECT_EQ(requests[0]["method"].asString(), "POST");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"].asString(), "application/json");
  EXPECT_EQ(requests[0]["headers"]["Vlg-Client-Secret"].asString(), "0123456789abcdefghijklmno");
  const Json::Value body = Body(requests[0]);
  EXPECT_EQ(body["userId"].asString(), "Unknown");
  EXPECT_EQ(body["userName"].asString(), "Unknown (Download)");
  EXPECT_EQ(body["maxAvatarCreations"].asString(), "0");
  EXPECT_EQ(requests[1]["path"].asString(), "/models/avatar.glb");
  EXPECT_EQ(requests[1]["headers"]["Authorization"].asString(), "Bearer tok-1");
  EXPECT_EQ(requests[1]["body"].asString(), "");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(CacheFolder() / "avatar.2.glb"),
            VelmoraTest::ReadFileBytes(Fixtures() / "avatar.glb"));
  // The token is kept for the next download.
  ASSERT_TRUE(avatars.DownloadAvatar(Url("/models/avatar.glb"), 3, 5, true));
  EXPECT_EQ(Requests("/avatarToken").size(), 1u);
}

TEST_F(AvatarDownloads, AnExpiredTokenIsRenewedOnceAndThenTheDownloadFails) {
  AvatarManager avatars(nullptr, s_service);
  // Leaves tok-1 cached in the manager. Without it the download after the expiry would have no
  // stale token to be turned down with.
  ASSERT_TRUE(avatars.DownloadAvatar(Url("/models/avatar.glb"), 1, 0, true));
  Control("expire");
  std::ofstream(LogPath(), std::ios::trunc);
  ASSERT_TRUE(avatars.DownloadAvatar(Url("/models/avatar.glb"), 2, 0, true));
  auto requests = Requests();
  // The expected order is a download with the stale tok-1, a new token, then the same download
  // with tok-2. The log was emptied after the expiry, so the three requests all belong to this one
  // call.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"].asString(), "Bearer tok-1");
  EXPECT_EQ(requests[1]["path"].asString(), "/avatarToken");
  EXPECT_EQ(requests[2]["headers"]["Authorization"].asString(), "Bearer tok-2");

  // A missing file: tried with the cached token, once more with a new one.
  std::ofstream(LogPath(), std::ios::trunc);
  EXPECT_FALSE(avatars.DownloadAvatar(Url("/models/none.glb"), 0, 0, true));
  EXPECT_EQ(Requests("/models/").size(), 2u);
  EXPECT_EQ(Requests("/avatarToken").size(), 1u);
  EXPECT_FALSE(fs::exists(CacheFolder() / "none.0.glb"));
}

TEST_F(AvatarDownloads, ConcurrentDownloadsShareOneToken) {
  AvatarManager avatars(nullptr, s_service);
  bool first = false, second = false;
  // The two versions give two cache files, avatar.1.glb and avatar.2.glb, so the threads share the
  // token but not a target file. Each thread writes its own flag, and both are read only after the
  // joins.
  std::thread a([&] { first = avatars.DownloadAvatar(Url("/models/avatar.glb"), 1, 1, true); });
  std::thread b([&] { second = avatars.DownloadAvatar(Url("/models/avatar.glb"), 2, 2, true); });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(Requests("/avatarToken").size(), 1u);
  const auto models = Requests("/models/");
  ASSERT_EQ(models.size(), 2u);
  for (const Json::Value& r : models)
    EXPECT_EQ(r["headers"]["Authorization"].asString(), "Bearer tok-1");
}

TEST_F(AvatarDownloads, MarkerAndForeignAddressesAreNeverFetched) {
  VelmoraTest::RecordingSink log;
  AvatarManager avatars(nullptr, s_service);
  EXPECT_FALSE(avatars.DownloadAvatar("https://models.readyplayer.me/abc.glb", 0, 1, true));
  EXPECT_FALSE(avatars.DownloadAvatar(Url("/other/avatar.glb"), 0, 1, true));
  EXPECT_FALSE(avatars.DownloadAvatar(Url("/other/avatar.glb"), 0, 1, true));
  // The setting takes several entries separated by spaces. This one shows that being listed is not
  // enough: the host is in avatarHosts and its address is still refused.
  ConfigManager::SetStringVariable("avatarHosts", "http://example.invalid/ " + Url("/models/"));
  EXPECT_FALSE(avatars.DownloadAvatar("http://example.invalid/avatar.glb", 0, 1, true));
  // Not even a token was asked for, so the address is judged before the token request that would
  // carry the secret.
  EXPECT_TRUE(Requests().empty());
  // Each refused address is logged once, by its host only.
  size_t refusals = 0;
  for (const std::string& line : log.Calls()) {
    if (line.find("is not fetched") != std::string::npos) ++refusals;
  }
  // Four calls with three different addresses give two lines: the repeated /other/ address adds
  // nothing the second time, and one address is refused without such a line.
  EXPECT_EQ(refusals, 2u);
  EXPECT_FALSE(log.Contains("0123456789abcdefghijklmno"));
}

TEST_F(AvatarDownloads, AnUnwritableCacheOrAnOversizeAnswerStoresNothing) {
  AvatarManager avatars(nullptr, s_service);
  fs::create_directories(CacheFolder().parent_path());
  // A plain file where the folder should be makes it impossible to create anything beneath it,
  // even for a user whom permission bits would not stop. It is removed again below so that the
  // next part can store files.
  VelmoraTest::WriteFileBytes(CacheFolder(), "not a folder");
  EXPECT_FALSE(avatars.DownloadAvatar(Url("/models/avatar.glb"), 1, 3, true));
  fs::remove(CacheFolder());

  ConfigManager::SetIntVariable("avatarDownloadLimitMB", 1);
  EXPECT_FALSE(avatars.DownloadAvatar(Url("/models/huge.glb"), 1, 3, true));
  EXPECT_FALSE(fs::exists(CacheFolder() / "huge.1.glb"));
  // The oversize answer is not asked for again with a new token.
  EXPECT_EQ(Requests("/models/huge.glb").size(), 1u);
  std::error_code error;
  // With the error_code overload a folder that does not exist gives an empty loop instead of an
  // exception. The loop also catches partial files under other names than huge.1.glb.
  for (const auto& entry : fs::directory_iterator(CacheFolder(), error)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

TEST_F(AvatarDownloads, CreationTokensCleanTheNameAndQuoteTheUserId) {
  AvatarManager avatars(nullptr, s_service);
  EXPECT_EQ(avatars.GetAvatarCreationToken("id\"7\\", "Ada/\"Love\"lace\n"), "tok-1");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value body = Body(requests[0]);
  EXPECT_EQ(body["userId"].asString(), "id\"7\\");
  // One star for each replaced character: the slash and the first quote give "**", the second
  // quote and the newline one each. The user id is escaped instead, so its quote and backslash
  // come back unchanged from the parse.
  EXPECT_EQ(body["userName"].asString(), "Ada**Love*lace*");
  EXPECT_EQ(body["maxAvatarCreations"].asString(), "1");
  EXPECT_EQ(requests[0]["headers"]["Vlg-Client-Secret"].asString(), "0123456789abcdefghijklmno");

  for (const char* endpoint : {"/tokenWithoutKey", "/tokenText", "/missing"}) {
    AvatarManager::SetAvatarTokenUrl(Url(endpoint));
    EXPECT_EQ(avatars.GetAvatarCreationToken("u", "n"), "") << endpoint;
    // The tok-1 obtained above does not help here: with no token of its own the download fails
    // before it asks the model host.
    EXPECT_FALSE(avatars.DownloadAvatar(Url("/models/avatar.glb"), 1, 1, true)) << endpoint;
  }
  EXPECT_TRUE(Requests("/models/").empty());
}

TEST_F(AvatarDownloads, TheLocalAvatarIsDownloadedStoredAndLoaded) {
  AvatarManager avatars(nullptr, s_service);
  ConfigManager::SetStringVariable("avatarGlbURL", Url("/models/avatar.glb"));
  ConfigManager::SetIntVariable("avatarGlbVersion", 4);
  avatars.AddModel(-1);
  // AddModel leaves the download and loading to tasks, so the model, settings and file can be
  // checked only after this wait.
  avatars.WaitForTasks();
  EXPECT_TRUE(avatars.HasUserAvatar(-1));
  ASSERT_NE(avatars.GetModel("avatar"), nullptr);
  EXPECT_EQ(avatars.GetModel("avatar")->meshes.size(), 3u);
  // The version 4 set above does not reach the cache name: the setting goes back to 0 and the file
  // is stored as avatar.0.glb.
  EXPECT_EQ(ConfigManager::GetIntVariable("avatarGlbVersion"), 0);
  EXPECT_TRUE(fs::exists(CacheFolder() / "avatar.0.glb"));

  avatars.DeleteAvatar();
  EXPECT_FALSE(fs::exists(CacheFolder() / "avatar.0.glb"));
  EXPECT_EQ(ConfigManager::GetStringVariable("avatarGlbURL"), "");
  EXPECT_TRUE(avatars.HasUserAvatar(-1));  // the loaded model stays

  // A broken model is refused, logged, and not fetched again and again.
  VelmoraTest::RecordingSink log;
  // A new manager, because the first one still holds its loaded model and would answer true for -1
  // whatever became of the broken file.
  AvatarManager other(nullptr, s_service);
  ConfigManager::SetStringVariable("avatarGlbURL", Url("/models/sparse-past-count.glb"));
  other.AddModel(-1);
  other.WaitForTasks();
  EXPECT_FALSE(other.HasUserAvatar(-1));
  EXPECT_TRUE(log.Contains("Failed to load the avatar."));
  EXPECT_TRUE(log.Contains("sparse index past the count"));
  EXPECT_EQ(Requests("/models/sparse-past-count.glb").size(), 1u);
}

TEST_F(AvatarDownloads, ParticipantsAvatarsComeFromTheCacheOrADownload) {
  AvatarManager avatars(nullptr, s_service);
  StateSync::WorldState state;
  std::vector<std::string> urls(32);
  urls[0] = Url("/models/abc.glb");     // slot 0: never tested against the slots
  urls[3] = Url("/models/avatar.glb");  // connected, not cached: downloaded
  urls[4] = Url("/models/avatar.glb");  // not connected: skipped
  urls[7] = Url("/models/avatar.glb");  // the local user's own slot
  state.SetSection(26, urls);
  state.SetRecordValue<uint8_t>(StateSync::RecordOffset::UserAvatarVersions + 0, 3);
  state.SetRecordValue<uint8_t>(StateSync::RecordOffset::UserAvatarVersions + 3, 1);
  fs::create_directories(CacheFolder());
  const std::string glb = VelmoraTest::ReadFileBytes(Fixtures() / "avatar.glb");
  // Not a model at all, so the comparison with glb below fails if the older of the two cached
  // versions is picked.
  VelmoraTest::WriteFileBytes(CacheFolder() / "abc.1.glb", "older");
  VelmoraTest::WriteFileBytes(CacheFolder() / "abc.2.glb", glb);

  // Bit n stands for slot n: 8 + 128 = 136. Slot 0 is left out of the mask and is handled all the
  // same, while slot 4 is left out and skipped.
  const uint32_t slots = (1u << 3) | (1u << 7);
  avatars.UpdateUsers(7, slots, state);
  // Slot 0 takes abc.2.glb, the last cached version, copied to its new name.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(CacheFolder() / "abc.3.glb"), glb);
  EXPECT_EQ(avatars.GetLoadingSlots(), 1u);
  EXPECT_EQ(avatars.GetDownloadingSlots(), 1u << 3);
  avatars.WaitForTasks();
  EXPECT_EQ(avatars.GetUserAvatarNames()[0], "abc.3.glb");
  EXPECT_EQ(avatars.GetDownloadingSlots(), 0u);
  EXPECT_TRUE(fs::exists(CacheFolder() / "avatar.1.glb"));
  // The next update finds the file and loads it.
  avatars.UpdateUsers(7, slots, state);
  avatars.WaitForTasks();
  EXPECT_EQ(avatars.GetUserAvatarNames()[3], "avatar.1.glb");
  EXPECT_TRUE(avatars.HasUserAvatar(3));
  EXPECT_FALSE(avatars.HasUserAvatar(4));
  EXPECT_FALSE(avatars.HasUserAvatar(7));
  // The one request is slot 3's first download: slots 0, 4 and 7 caused none, and the second
  // update used the cached file.
  EXPECT_EQ(Requests("/models/").size(), 1u);

  // A cleared address of slot 0 clears its avatar.
  urls[0].clear();
  // The state must be given the changed list again. The avatar is then gone straight after
  // UpdateUsers, with no task to wait for.
  state.SetSection(26, urls);
  avatars.UpdateUsers(7, slots, state);
  EXPECT_FALSE(avatars.HasUserAvatar(0));
}

TEST_F(AvatarDownloads, ASlotWhoseDownloadFailsThreeTimesWaitsForANewAddress) {
  AvatarManager avatars(nullptr, s_service);
  StateSync::WorldState state;
  std::vector<std::string> urls(32);
  urls[2] = Url("/models/none.glb");
  state.SetSection(26, urls);
  for (int i = 0; i < 3; ++i) {
    avatars.UpdateUsers(1, 1u << 2, state);
    avatars.WaitForTasks();
  }
  const size_t afterThree = Requests("/models/none.glb").size();
  // A lower bound, since a round can cost two requests when a cached token is tried before a new
  // one. What matters is that the count stays the same over the two further rounds.
  EXPECT_GE(afterThree, 3u);
  for (int i = 0; i < 2; ++i) {
    avatars.UpdateUsers(1, 1u << 2, state);
    avatars.WaitForTasks();
  }
  EXPECT_EQ(Requests("/models/none.glb").size(), afterThree);
  // A different address in the slot ends the wait. No version was set for slot 2, so the file is
  // stored as avatar.0.glb.
  urls[2] = Url("/models/avatar.glb");
  state.SetSection(26, urls);
  avatars.UpdateUsers(1, 1u << 2, state);
  avatars.WaitForTasks();
  EXPECT_TRUE(fs::exists(CacheFolder() / "avatar.0.glb"));
}

TEST(AvatarClocks, BlinkClocksRunDownAndRestartBetweenFiveAndFifteenSeconds) {
  AvatarManager avatars(nullptr);
  const float start = avatars.GetBlinkTimer(-1);
  EXPECT_GE(start, 5.0f);
  EXPECT_LE(start, 15.0f);
  avatars.Update(1.0f);
  EXPECT_FLOAT_EQ(avatars.GetBlinkTimer(-1), start - 1.0f);
  // With a start of 8.0 the clock reads 7.0 after the first update and -1.0 after this one. It
  // stays below zero until the next update, which is when the restart happens.
  avatars.Update(start);
  EXPECT_LT(avatars.GetBlinkTimer(-1), 0.0f);
  avatars.Update(0.1f);
  // The new value must not lose the 0.1 of the same update, or a draw of 5.0 would read 4.9 and
  // miss the lower bound.
  EXPECT_GE(avatars.GetBlinkTimer(-1), 5.0f);
  EXPECT_LE(avatars.GetBlinkTimer(-1), 15.0f);
}

}  // namespace
