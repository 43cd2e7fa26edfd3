#pragma once
// Whether a newer build of the engine and a newer updater program exist, the
// question to the user whether to install an update, and the download of the
// newest updater ("bin/VelmoraPatcher.exe" under the installation folder).
//
// An updater is installed only when its CRC-32 matches the one the backend
// reports and it carries an Ed25519 signature, from the backend, that the
// release public key verifies: the updater is a program that will run, and
// the backend's word alone is no proof of where it came from. The backend is
// reached over https only (plain http only to a loopback host).
//
// The statuses are written by the completion callbacks on an HTTP connection
// thread and read by the host without a lock; each is one atomic 32-bit
// value. UpdatePatcher and AskShouldUpdate block the calling thread, which
// must not be an HTTP connection thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace WebUtils {
class Service;
}

class VersionChecker {
 public:
  struct Settings {
    std::string backend;           // base address of the backend web service
    std::string releasePublicKey;  // Base64 of the 32-byte Ed25519 key; empty: the built-in one
  };

  // The update and updater statuses.
  enum Status : int32_t { UNKNOWN = 0, NO_ANSWER = 1, CURRENT = 2, NEWER = 3 };

  // Reads the backend address from the settings; the release key is the
  // built-in one.
  explicit VersionChecker(const std::string& buildNumber);
  // `service` is not owned; null takes the process-wide one.
  VersionChecker(const std::string& buildNumber, Settings settings,
                 WebUtils::Service* service = nullptr);
  VersionChecker(const VersionChecker&) = delete;
  VersionChecker& operator=(const VersionChecker&) = delete;

  // Queues the two version requests and returns without waiting.
  void CheckForUpdate();

  int IsUpdateAvailable() const { return m_state->updateStatus.load(); }
  int IsPatcherUpdateAvailable() const { return m_state->patcherStatus.load(); }
  int GetBuildNumber() const { return m_buildNumber; }
  bool IsLocalBuild() const { return m_localBuild; }
  int GetLatestBuild() const { return m_state->latestBuild.load(); }
  std::string GetUpdateInstallerName() const { return m_updateInstallerName; }
  std::string GetLocalPatcherChecksum() const { return m_localPatcherChecksum; }
  std::string GetExpectedPatcherChecksum() const;

  // 6 (Yes) or 7 (No) as the user answered, 1 when the box was closed or the
  // answer for this build is remembered already (nothing is shown then).
  int AskShouldUpdate();

  // 0 installed; 1 downloaded and verified but not copied into place (the
  // downloaded file stays in the temporary folder); -1 not downloaded, not
  // verified (status, checksum or signature) or refused, with the installed
  // updater untouched.
  int UpdatePatcher();

  // The setting that lists the update questions already answered.
  static constexpr const char* kAnsweredSetting = "updateQuestionsAnswered";
  // The installed updater, relative to the installation folder.
  static constexpr const char* kPatcherPath = "bin/VelmoraPatcher.exe";

 private:
  WebUtils::Service& Service() const;
  bool BackendAllowed() const;

  Settings m_settings;
  WebUtils::Service* m_service = nullptr;
  int m_buildNumber = 0;
  bool m_localBuild = false;
  std::string m_localPatcherChecksum;
  std::string m_updateInstallerName;
  // What the answers set; shared with the requests' callbacks, so that a
  // checker may go while an answer is still on its way.
  struct State {
    std::atomic<int32_t> latestBuild{0};
    std::atomic<int32_t> updateStatus{UNKNOWN};
    std::atomic<int32_t> patcherStatus{UNKNOWN};
    std::mutex mutex;  // guards expectedPatcherChecksum
    std::string expectedPatcherChecksum;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};
