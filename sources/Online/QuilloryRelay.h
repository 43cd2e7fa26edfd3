#pragma once
// Publishes a user's data to the dataset gallery: a project (zipped with its
// database) or another data file and its thumbnail are uploaded through
// presigned addresses of the gallery's object storage, with the room's
// progress bar showing the transfer, and the address of the gallery's upload
// form is returned, carrying what arrived, the notes and the name.
//
// Every part of the form address is escaped, so Base64's "/" and "+" cannot
// change its path. An upload that did not arrive (no presigned address, a
// transfer error, a refusal) puts the failure text into the form, never an
// address. Only the temporary files a call created are deleted, never one
// the host supplied. Upload names are plain file names: one holding "/",
// "\" or ".." is refused. The sign-in token and e-mail go only into an https
// address.
//
// Each HandleUpload blocks the calling thread (never an HTTP connection
// thread) until it is done; one call at a time.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

class ProgressOwner;
class UserAuthenticator;
namespace WebUtils {
class Service;
}

class QuilloryRelay {
 public:
  struct Settings {
    std::string webSite;    // the gallery web site
    std::string apiServer;  // the gallery API server (presigned upload addresses)
    // Seconds to connect, and seconds the upload may make no progress,
    // before it is abandoned; 0: the request layer's time-outs.
    uint32_t connectSeconds = 0;
    uint32_t stallSeconds = 0;
  };

  static constexpr const char* kFailureText =
      "The automatic upload for this item has failed. Please select the proper file on the form";
  static constexpr size_t kMaxNotes = 700;

  // The addresses from the settings.
  QuilloryRelay();
  // `service` is not owned; null takes the process-wide one.
  explicit QuilloryRelay(Settings settings, WebUtils::Service* service = nullptr);
  QuilloryRelay(const QuilloryRelay&) = delete;
  QuilloryRelay& operator=(const QuilloryRelay&) = delete;

  // Neither is owned; either may be null (no bar, nobody signed in).
  void SetRoomManager(ProgressOwner* roomManager, UserAuthenticator* userAuthenticator);

  // The explore page; signed in (token and e-mail in the path) when a user
  // is and the site is https.
  std::string QuilloryAddress() const;

  // The upload form address; empty (logged) when the name is refused.
  std::string HandleUpload(const std::string& category, const std::string& name,
                           const std::string& thumbnail, bool thumbnailIsFile, bool zipProject,
                           const std::string& filePath, const std::string& notes);

  // The temporary files' names for an upload name.
  static std::string ThumbnailFileName(const std::string& name);
  static std::string ZipFileName(const std::string& name);
  static bool IsPlainUploadName(const std::string& name);

 private:
  std::string SaveThumbnailForUpload(const std::string& base64, const std::string& name);
  std::string ZipProjectForUpload(const std::string& volumeFile, const std::string& name);
  std::string RequestUploadUrl(const std::string& filePath, const std::string& category,
                               int64_t size);
  std::string UploadToGallery(const std::string& category, const std::string& filePath);
  void DeleteUploadFile(const std::string& path);
  std::string BuildUploadFormAddress(const std::string& fileAddress, const std::string& kind,
                                     const std::string& thumbnailAddress,
                                     const std::string& notes, const std::string& name) const;
  static int UploadProgress(void* relay, int64_t downloadTotal, int64_t downloaded,
                            int64_t uploadTotal, int64_t uploaded);
  WebUtils::Service& Service() const;

  Settings m_settings;
  WebUtils::Service* m_service = nullptr;
  ProgressOwner* m_roomManager = nullptr;
  UserAuthenticator* m_userAuthenticator = nullptr;
  int32_t m_progressTicks = 0;
  std::set<std::string> m_created;  // the files this call made
};
