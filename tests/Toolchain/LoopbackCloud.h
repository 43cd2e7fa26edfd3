#pragma once
// The loopback cloud of the tool tests: the S3 fake (tests/Online/aws_fake.py,
// whose request signatures are botocore's to check) serving a folder of its
// own, and the cached login of a user whose storage account it serves. The
// login is written before the engine starts, since the engine's account
// reads it when the core is made.

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace ToolTest {

struct LoopbackCloud {
  VelmoraTest::TempDir dir;
  std::unique_ptr<VelmoraTest::ServerProcess> server;
  std::filesystem::path loginPath;

  // Starts the fake and writes the cached login; false when the fake did not
  // start.
  bool Start() {
    namespace fs = std::filesystem;
    Json::Value control;
    control["keys"]["key-s3"] = "secret-s3";
    std::ofstream(dir.Path() / "control.json") << control;
    fs::create_directories(Objects());
    const std::string script = (VelmoraTest::SourceDir() / "tests/Online/aws_fake.py").string();
    server = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{script, Objects().string(), (dir.Path() / "requests.jsonl").string(),
                                 (dir.Path() / "control.json").string()});
    if (server->Port() <= 0) return false;
    UserAuthenticator::UserCredentials credentials;
    credentials.email = "ada@example.org";
    credentials.userToken = "good-token";
    credentials.userTokenExpiration = "2099-01-01T00:00:00";
    credentials.dydb_s3_creds = {"key-s3", "secret-s3", "2099-01-01T00:00:00", "storage-session",
                                 "arn:aws:iam::123456789012:role/storage:store-7"};
    credentials.ec2_ssm_creds = {"key-ec2", "secret-ec2", "2099-01-01T00:00:00", "compute-session",
                                 "arn:aws:iam::123456789012:role/compute:store-7"};
    credentials.rememberMe = true;
    loginPath = UserAuthenticator::CachedLoginPath();
    fs::create_directories(loginPath.parent_path());
    VelmoraTest::WriteFileBytes(loginPath, UserAuthenticator::SerializeCredentials(credentials));
    fs::permissions(loginPath, fs::perms::owner_read | fs::perms::owner_write);
    return true;
  }
  // The engine's storage goes to the fake.
  void Connect(Core& core) const {
    ConfigManager::SetStringVariable("s3GlobalEndpoint",
                                     "localhost:" + std::to_string(server->Port()));
    ConfigManager::SetStringVariable("s3Scheme", "http");
    core.GetS3Handler()->SetCredentials();
  }
  // The login goes, and the storage settings are the defaults again.
  void Stop() {
    std::error_code ignored;
    if (!loginPath.empty()) std::filesystem::remove(loginPath, ignored);
    ConfigManager::SetStringVariable("s3GlobalEndpoint", "s3.amazonaws.com");
    ConfigManager::SetStringVariable("s3Scheme", "https");
  }
  std::filesystem::path Objects() const { return dir.Path() / "objects"; }
};

}  // namespace ToolTest
