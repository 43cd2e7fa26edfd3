/*
 * Asks the backend for the latest build number and the latest updater's checksum, offers the
 * update to the user, and downloads and installs the updater. Construction records the local build
 * and checksum and then queues both questions; the replies arrive through callbacks that write
 * into a shared State. UpdatePatcher needs the checksum left there by the second reply and refuses
 * to run without it. It blocks its caller, and the installed file is replaced only after the size,
 * checksum and signature checks have passed.
 */
#include "Online/VersionChecker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "ConfigSettings/ConfigManager.h"
#include "Online/BlockingRequest.h"
#include "Online/FileChecksum.h"
#include "Online/UrlConnection.h"
#include "Online/WholeFileReplace.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "crypto/Ed25519.h"
#include "platform/MessageBox.h"

namespace {

// The public half of the key that release updaters are signed with.
constexpr const char* kVersionReleaseKey = "xQcJJA9vdoLXlrtPKsiTReQAwRHYTp2iTROeAObn0IE=";
// An updater is a few megabytes; a download is abandoned long before this.
constexpr int kVersionDownloadLimitSeconds = 600;
constexpr int kVersionSignatureLimitSeconds = 60;

// Accepts a text or a whole number, so "BUILD": 120 and "BUILD": "120" both give "120". Any other
// kind of value is reported as not present, which callers treat as no answer.
std::string VersionMemberText(const Json::Value& json, const char* name, bool& present) {
  present = json.isObject() && json.isMember(name);
  if (!present) return std::string();
  const Json::Value& value = json[name];
  if (value.isString()) return value.asString();
  if (value.isIntegral()) return std::to_string(value.asLargestInt());
  present = false;
  return std::string();
}

// Quotes are stripped along with white space, so a signature sent as a JSON string with a line
// break after it still decodes as plain Base64.
std::string VersionTrim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n\"");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n\"");
  return text.substr(first, last - first + 1);
}

// Empty when the file is missing or unreadable. Such a text never equals an eight-character
// checksum, so a missing updater is later reported as NEWER.
std::string VersionFileChecksum(const boost::filesystem::path& path, SB::Location::Type type) {
  SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, type);
  uint32_t crc = 0;
  if (!file.Valid() || !WebUtils::FileCrc32(file, crc)) return std::string();
  return WebUtils::Crc32HexText(crc);
}

// Answered question names are kept space-separated in one setting.
bool VersionQuestionAnswered(const std::string& name) {
  // Whole words are compared, not parts of the text, so an answer for build 12 does not count for
  // build 120.
  std::istringstream names(ConfigManager::GetStringVariable(VersionChecker::kAnsweredSetting));
  std::string word;
  while (names >> word)
    if (word == name) return true;
  return false;
}

}  // namespace

// The release key is the binary's own: whoever can write the settings file
// must not be able to name the key an updater is checked against.
VersionChecker::VersionChecker(const std::string& buildNumber)
    : VersionChecker(buildNumber,
                     Settings{ConfigManager::GetStringVariable("backendWebAddress"), {}}) {}

VersionChecker::VersionChecker(const std::string& buildNumber, Settings settings,
                               WebUtils::Service* service)
    : m_settings(std::move(settings)), m_service(service) {
  if (buildNumber == "local") {
    m_localBuild = true;
    // The highest possible number, so no published build can compare as newer than a local one.
    m_buildNumber = std::numeric_limits<int>::max();
  } else {
    // Text that does not start with a number gives 0, which makes any positive build number newer.
    m_buildNumber = std::atoi(buildNumber.c_str());
  }
  // Has to come before CheckForUpdate, which copies the checksum into its callback.
  m_localPatcherChecksum = VersionFileChecksum(kPatcherPath, SB::Location::InstallationDir);
  CheckForUpdate();
}

WebUtils::Service& VersionChecker::Service() const {
  return m_service ? *m_service : WebUtils::Service::GetInstance();
}

bool VersionChecker::BackendAllowed() const {
  // No back end configured (the shipped default): nothing to ask, nothing
  // to say.
  if (m_settings.backend.empty()) return false;
  if (WebUtils::IsCredentialSafeUrl(m_settings.backend)) return true;
  VLERROR("The version check needs an https backend; %s is refused",
          WebUtils::BaseAddressForLog(m_settings.backend).c_str());
  return false;
}

std::string VersionChecker::GetExpectedPatcherChecksum() const {
  // The text is written by a callback that may run on another thread, so it is copied out under
  // the lock.
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->expectedPatcherChecksum;
}

void VersionChecker::CheckForUpdate() {
  // The callbacks hold their own reference to the state and copies of the values they need, never
  // this, so a reply may arrive after the checker is gone.
  const std::shared_ptr<State> state = m_state;
  if (!BackendAllowed()) {
    state->updateStatus.store(NO_ANSWER);
    state->patcherStatus.store(NO_ANSWER);
    return;
  }
  WebUtils::UrlRequest version;
  version.SetMethod(WebUtils::UrlRequest::GET);
  version.SetUrl(WebUtils::JoinUrl(m_settings.backend, "latestVersion"));
  version.SetMaxBodySize(1 << 16);
  version.SetCallback([state, ours = m_buildNumber](WebUtils::UrlResponsePtr response) {
    bool present = false;
    const std::string build =
        response ? VersionMemberText(response->GetResponseJson(), "BUILD", present) : "";
    if (!present) {
      state->updateStatus.store(NO_ANSWER);
      return;
    }
    const int latest = std::atoi(build.c_str());
    // Stored before the status, so code that sees NEWER also finds the build number that
    // AskShouldUpdate puts into its question name.
    state->latestBuild.store(latest);
    state->updateStatus.store(ours < latest ? NEWER : CURRENT);
  });
  Service().AddRequest(version);

  WebUtils::UrlRequest patcher;
  patcher.SetMethod(WebUtils::UrlRequest::GET);
  patcher.SetUrl(WebUtils::JoinUrl(m_settings.backend, "latestPatcherVersion"));
  patcher.SetMaxBodySize(1 << 16);
  patcher.SetCallback([state, local = m_localPatcherChecksum](WebUtils::UrlResponsePtr response) {
    bool present = false;
    const std::string hash =
        response ? VersionMemberText(response->GetResponseJson(), "PATCHER_HASH", present) : "";
    if (!present) {
      state->patcherStatus.store(NO_ANSWER);
      return;
    }
    {
      // The lock covers the text only and the status follows it, so whoever sees NEWER can already
      // fetch the checksum.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->expectedPatcherChecksum = hash;
    }
    // NEWER needs a checksum of exactly eight characters that differs from the local one. A
    // malformed value counts as CURRENT, and UpdatePatcher would refuse it as well.
    state->patcherStatus.store(hash == local || hash.size() != 8 ? CURRENT : NEWER);
  });
  Service().AddRequest(patcher);
}

// Returns 6 for Yes, 7 for No, and 1 when this build's question was answered before or the box
// closed without either answer. A 1 from the box is not recorded, so the question comes back next
// time.
int VersionChecker::AskShouldUpdate() {
  const std::string name = "VelmoraUpdate" + std::to_string(m_state->latestBuild.load());
  if (VersionQuestionAnswered(name)) return 1;
  SB::Platform::MessageBoxRequest box;
  box.caption = "Update Available";
  box.text = "A new version of Velmora is available. Would you like to install it now?";
  box.buttons = SB::Platform::MessageBoxButtons::YesNo;
  box.icon = SB::Platform::MessageBoxIcon::Information;
  const SB::Platform::MessageBoxResult answer = SB::Platform::ShowMessageBox(box);
  int result = 1;
  if (answer == SB::Platform::MessageBoxResult::Yes) result = 6;
  if (answer == SB::Platform::MessageBoxResult::No) result = 7;
  if (result != 1) {
    // Asked once per build: a newer build asks again.
    std::string answered = ConfigManager::GetStringVariable(kAnsweredSetting);
    // The space separates this name from earlier ones; VersionQuestionAnswered splits the setting
    // at white space.
    if (!answered.empty()) answered += ' ';
    ConfigManager::SetStringVariable(kAnsweredSetting, answered + name);
  }
  return result;
}

// Returns 0 when the updater is in place, 1 when it passed the checks but could not be written to
// its target, and -1 for earlier failures.
int VersionChecker::UpdatePatcher() {
  // The downloads below wait for replies, which a connection thread must not do.
  if (WebUtils::Service::IsConnectionThread()) {
    VLERROR("The updater cannot be downloaded on an HTTP connection thread");
    return -1;
  }
  if (!BackendAllowed()) return -1;
  const std::string expected = GetExpectedPatcherChecksum();
  if (expected.size() != 8) {
    VLERROR("No updater checksum is known; the updater is not downloaded");
    return -1;
  }
  std::string publicKey = Base64Decode(
      m_settings.releasePublicKey.empty() ? kVersionReleaseKey : m_settings.releasePublicKey);
  // An Ed25519 public key is always 32 bytes. Checking now avoids a download that could not be
  // verified and keeps the verifier from reading past a shorter key.
  if (publicKey.size() != 32) {
    VLERROR("The release public key is not 32 bytes of Base64; the updater is not downloaded");
    return -1;
  }

  // A name of our own in the temporary folder: a fixed name there could be
  // a link another user left in place.
  const std::string temp =
      (SB::FileSystem::GetLocationRoot(SB::Location::Temp) / "VelmoraPatcher.exe.XXXXXX").string();
  // mkstemp overwrites the six X characters in place, so it needs a writable text. It also creates
  // the file, which reserves the name; the descriptor is closed because the file is reopened by
  // path.
  std::string tempPath = temp;
  const int fd = mkstemp(tempPath.data());
  if (fd < 0) {
    VLERROR("Failed to open VelmoraPatcher.exe for download");
    return -1;
  }
  close(fd);
  const auto removeTemp = [&tempPath] { ::unlink(tempPath.c_str()); };

  int status = 0;
  {
    // Lives in its own block so that the handle is released before the file is read back.
    SB::FileHandle sink =
        SB::FileSystem::OpenFile(tempPath, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!sink.Valid()) {
      VLERROR("Failed to open VelmoraPatcher.exe for download");
      removeTemp();
      return -1;
    }
    WebUtils::UrlRequest download;
    download.SetMethod(WebUtils::UrlRequest::GET);
    download.SetUrl(WebUtils::JoinUrl(m_settings.backend, "getLatestPatcher"));
    const WebUtils::UrlResponsePtr response = Service().SendAndWait(
        download, sink, std::chrono::seconds(kVersionDownloadLimitSeconds));
    // A reply cut short is no updater, whatever its status said.
    status = response && response->IsFinished() ? response->GetStatusCode() : 0;
  }
  if (status != 200) {
    VLERROR("The updater download was refused (status %d)", status);
    removeTemp();
    return -1;
  }
  // Read once into memory: the checksum, the signature and the installation all use these same
  // bytes, so a later change to the temporary file has no effect on what is installed.
  const std::string bytes = [&tempPath] {
    SB::FileHandle file =
        SB::FileSystem::OpenFile(tempPath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    std::string out(file.GetSize(), '\0');
    size_t got = 0;
    if (!file.Valid() || (!out.empty() && !file.Read(out.data(), out.size(), &got))) out.clear();
    return out;
  }();
  // The CRC shows that the download matches what the backend announced. It says nothing about who
  // made the file; the signature below covers that.
  if (bytes.empty() ||
      WebUtils::Crc32HexText(WebUtils::BytesCrc32(bytes.data(), bytes.size())) != expected) {
    VLERROR("The downloaded updater's checksum differs from the expected one");
    removeTemp();
    return -1;
  }

  WebUtils::UrlRequest signatureRequest;
  signatureRequest.SetMethod(WebUtils::UrlRequest::GET);
  signatureRequest.SetUrl(WebUtils::JoinUrl(m_settings.backend, "getLatestPatcherSignature"));
  signatureRequest.SetMaxBodySize(1 << 12);
  const WebUtils::UrlResponsePtr signatureReply = WebUtils::SendBlocking(
      Service(), signatureRequest, "The updater signature request", kVersionSignatureLimitSeconds);
  std::string signatureText;
  if (signatureReply && signatureReply->GetStatusCode() == 200)
    signatureReply->GetResponseString(signatureText);
  const std::string signature = Base64Decode(VersionTrim(signatureText));
  // An Ed25519 signature is 64 bytes. The length is tested first because the verifier takes a bare
  // pointer, and a failed request leaves an empty text that stops here.
  if (signature.size() != 64 ||
      VerifyEd25519Signature(reinterpret_cast<const unsigned char*>(signature.data()),
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(publicKey.data())) != 1) {
    VLERROR("The downloaded updater has no valid release signature; it is not installed");
    removeTemp();
    return -1;
  }

  // Replaced whole: a failed copy never leaves a half-written updater.
  const boost::filesystem::path target =
      SB::FileSystem::GetAbsolutePath(kPatcherPath, SB::Location::InstallationDir);
  std::string error;
  boost::system::error_code ec;
  // The error code is not examined; if the folder is missing, the replacement below fails and
  // reports it.
  boost::filesystem::create_directories(target.parent_path(), ec);
  // Mode 0755 is given because the updater must be executable, while only its owner may write to
  // it.
  if (!WebUtils::ReplaceFileWhole(target.string(), bytes, 0755, error)) {
    VLERROR("The updater could not be copied into place: %s", error.c_str());
    return 1;
  }
  if (!SB::FileSystem::IsBeingWritten(tempPath)) removeTemp();
  return 0;
}
