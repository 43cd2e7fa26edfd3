#pragma once
// Clients of the two online catalogues of shared content: published
// presentations (PresentationsDataSupplier) and published views
// (ViewDataSupplier). Both have the same operations and differ only in their
// base address, path words and entry record.
//
// Every operation blocks its caller until its one request has ended. Deleting
// and publishing send the signed-in user's session token as the bearer; while
// nobody is signed in they send nothing and return false. A token goes to an
// https address only (plain http only to a loopback host).
//
// Any thread but an HTTP connection thread; the download percentage may be
// read from any thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

class UserAuthenticator;

namespace WebUtils {
class Service;
}

struct PresentationEntry {
  int32_t id = 0;
  std::string title;
  std::string author;
  std::string creationDateString;
  std::string description;
  std::string dataURL;
  std::string thumbnailURL;
  bool published = false;
  float dataSizeMB = 0.0f;
};
using PresentationEntryList = std::vector<PresentationEntry>;

struct ViewProject {
  int32_t id = 0;
  std::string projectName;
  std::string dataURL;
  std::string thumbnailURL;
  std::string thumbnailData;
  std::string citation;
  float dataSizeMB = 0.0f;
  bool published = false;
};
using ViewProjectList = std::vector<ViewProject>;

// What one catalogue's requests need: where it is and who asks.
struct CatalogueSettings {
  std::string baseAddress;                  // ends in "/" (one is added when missing)
  std::string supportAddress;               // named in the "No data was found" notification
  const UserAuthenticator* user = nullptr;  // the bearer's session; not owned
  WebUtils::Service* service = nullptr;     // null: the process-wide service
};

// The operations both catalogues share; the path words make the difference.
class CatalogueSupplier {
 public:
  CatalogueSupplier(CatalogueSettings settings, const char* entryPath, const char* publishPath,
                    const char* unpublishPath, const char* submittedText);
  virtual ~CatalogueSupplier() = default;
  CatalogueSupplier(const CatalogueSupplier&) = delete;
  CatalogueSupplier& operator=(const CatalogueSupplier&) = delete;

  // Probes the hyperlink for its size and submits the entry; false, with a
  // notification and nothing submitted, when the link gives no size.
  bool CreateEntry(const std::string& hyperlink, const std::string& title,
                   const std::string& author, const std::string& description,
                   const std::string& contact, const std::string& thumbnailUrl);
  bool DeleteEntry(int id);
  bool SetPublished(int id, bool published);
  // The image's bytes as Base64; empty when the download failed.
  std::string GetThumbnail(const std::string& address);
  int GetDownloadPercentage() const { return m_downloadPercentage.load(); }

 protected:
  // The entry's JSON when the catalogue answered 200 with an active entry;
  // null otherwise.
  Json::Value FetchEntry(int id) const;
  // The data into `target` (replacing it only once all of it has arrived and
  // been written); false when any of it is missing or unwritten.
  bool Download(const std::string& address, const std::string& target);

 private:
  bool SendWithBearer(int method, const std::string& url, const char* what);

  CatalogueSettings m_settings;
  std::string m_entryPath;
  std::string m_publishPath;
  std::string m_unpublishPath;
  std::string m_submittedText;
  std::atomic<int32_t> m_downloadPercentage{0};
};

class PresentationsDataSupplier : public CatalogueSupplier {
 public:
  explicit PresentationsDataSupplier(CatalogueSettings settings);
  // An empty entry when it cannot be read or is not active.
  PresentationEntry GetPresentation(int id) const;
  bool DownloadPresentation(const std::string& address, const std::string& target) {
    return Download(address, target);
  }
};

class ViewDataSupplier : public CatalogueSupplier {
 public:
  explicit ViewDataSupplier(CatalogueSettings settings);
  ViewProject GetViewProject(int id) const;
  bool DownloadProject(const std::string& address, const std::string& target) {
    return Download(address, target);
  }
};
