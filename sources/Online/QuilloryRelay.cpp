/*
 * Uploads a project and its thumbnail to the gallery and builds the web address of the form that
 * goes with them. HandleUpload leads the way: it checks the names, writes the temporary thumbnail
 * and archive, and passes each file to UploadToGallery, which first asks the API server where to
 * send it and then streams it there with libcurl. The files made on the way are recorded in
 * m_created, the only paths DeleteUploadFile will remove. Uploads block the caller and share
 * m_created and the progress counter, so one relay handles one upload at a time.
 */
#include "Online/QuilloryRelay.h"

#include <curl/curl.h>
#include <json/json.h>
#include <cstdio>
#include <limits>

#include <boost/filesystem.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "DataLibraries/ProgressOwner.h"
#include "Online/BlockingRequest.h"
#include "Online/CurlInstance.h"
#include "Online/UrlConnection.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"
#include "SBFramework/SBJsonText.h"

namespace {

// Bounds only the request for an upload address; the upload itself is limited by its connect and
// stall times.
constexpr int kGalleryAnswerLimitSeconds = 120;

// Later code adds its own "/" after these addresses, so "a/b//" is cut to "a/b" to avoid doubled
// slashes.
std::string GalleryTrimSlashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string GalleryBase64(const std::string& text) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<std::uint32_t>(text.size()));
}

// Base64 text goes through here as well, because its alphabet contains "/" and "+", which have a
// meaning of their own in an address.
std::string GalleryEscaped(const std::string& text) {
  std::string out;
  WebUtils::UrlEncode(text, out);
  return out;
}

// The first `count` characters of UTF-8 text (a byte that is no lead byte
// counts with the character before it).
std::string GalleryFirstCharacters(const std::string& text, size_t count) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx. For the bytes 61 C3 A9 62 and a count of 2,
    // the cut falls before 62, so the two-byte character C3 A9 stays whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == count) return text.substr(0, i);
    ++characters;
  }
  return text;
}

// The comparison is case-sensitive, so an address written with "HTTPS" counts as not https.
bool GalleryIsHttps(const std::string& address) { return address.rfind("https://", 0) == 0; }

// Runs inside curl_easy_perform; a return of 0 tells libcurl that the file has ended.
size_t GalleryRead(char* buffer, size_t size, size_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

}  // namespace

QuilloryRelay::QuilloryRelay()
    : QuilloryRelay(Settings{ConfigManager::GetStringVariable("galleryWebAddress"),
                             ConfigManager::GetStringVariable("galleryApiAddress")}) {}

// Connect or stall seconds of 0 mean the request layer's defaults, which UploadToGallery fills in.
// The service is not owned and has to outlive the relay.
QuilloryRelay::QuilloryRelay(Settings settings, WebUtils::Service* service)
    : m_settings{GalleryTrimSlashes(settings.webSite), GalleryTrimSlashes(settings.apiServer),
                 settings.connectSeconds, settings.stallSeconds},
      m_service(service) {}

// Neither pointer is owned, and both may be null: uploads then run without a progress bar, and
// QuilloryAddress gives the plain site.
void QuilloryRelay::SetRoomManager(ProgressOwner* roomManager,
                                   UserAuthenticator* userAuthenticator) {
  m_roomManager = roomManager;
  m_userAuthenticator = userAuthenticator;
}

WebUtils::Service& QuilloryRelay::Service() const {
  return m_service ? *m_service : WebUtils::Service::GetInstance();
}

std::string QuilloryRelay::ThumbnailFileName(const std::string& name) {
  return name + "_thumbnailForUpload.png";
}

std::string QuilloryRelay::ZipFileName(const std::string& name) { return name + "_ForUpload.zip"; }

// The name becomes part of file names in the application data folder and beside the project, so
// separators and ".." could lead out of them, and a zero byte would end the path early. The test
// for ".." is plain: "v1..2" is refused while "v1.2" passes.
bool QuilloryRelay::IsPlainUploadName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string QuilloryRelay::QuilloryAddress() const {
  if (!m_userAuthenticator || !m_userAuthenticator->IsLoggedIn()) return m_settings.webSite;
  // The address built below carries the session token and the email in its path, so over plain
  // http they would travel readable.
  if (!GalleryIsHttps(m_settings.webSite)) {
    VLWARNING("The gallery site is not https; the explore page opens signed out");
    return m_settings.webSite;
  }
  return WebUtils::JoinUrl(m_settings.webSite, "explore", m_userAuthenticator->GetUserToken(),
                           m_userAuthenticator->GetEmail());
}

std::string QuilloryRelay::HandleUpload(const std::string& category, const std::string& name,
                                        const std::string& thumbnail, bool thumbnailIsFile,
                                        bool zipProject, const std::string& filePath,
                                        const std::string& notes) {
  if (!IsPlainUploadName(name)) {
    VLERROR("The upload name \"%s\" is refused: it must be a plain file name", name.c_str());
    return std::string();
  }
  if (category.empty() || category.find('/') != std::string::npos) {
    VLERROR("The upload category \"%s\" is refused", category.c_str());
    return std::string();
  }
  // Forgets paths left from an earlier call, so that only files made during this one can be
  // deleted.
  m_created.clear();
  // BuildUploadFormAddress compares with this exact word and writes it without Base64, so both
  // places must change together.
  std::string thumbnailAddress = "noThumbnail";
  if (!thumbnail.empty()) {
    const std::string thumbnailPath =
        thumbnailIsFile ? thumbnail : SaveThumbnailForUpload(thumbnail, name);
    thumbnailAddress = UploadToGallery("thumbnails", thumbnailPath);
    // Has an effect only for a thumbnail written by SaveThumbnailForUpload; an image file supplied
    // by the caller is not in m_created and stays.
    DeleteUploadFile(thumbnailPath);
  }
  std::string fileAddress;
  if (zipProject) {
    const std::string zipPath = ZipProjectForUpload(filePath, name);
    fileAddress = UploadToGallery(category, zipPath);
    DeleteUploadFile(zipPath);
  } else {
    fileAddress = UploadToGallery(category, filePath);
    if (filePath.find(".zip") != std::string::npos) DeleteUploadFile(filePath);
  }
  m_created.clear();
  // The form's kind is the category without its last character, so "volumes" gives "volume". The
  // category was checked as non-empty above, which keeps size() - 1 from wrapping round.
  return BuildUploadFormAddress(fileAddress, category.substr(0, category.size() - 1),
                                thumbnailAddress, notes, name);
}

std::string QuilloryRelay::SaveThumbnailForUpload(const std::string& base64,
                                                  const std::string& name) {
  const std::string bytes = Base64Decode(base64);
  SB::FileHandle file = SB::FileSystem::OpenFile(ThumbnailFileName(name), SB::IFile::FILE_WRITE,
                                                 SB::Location::LocalAppData);
  const std::string path =
      SB::FileSystem::GetAbsolutePath(ThumbnailFileName(name), SB::Location::LocalAppData).string();
  if (file.Valid()) {
    file.Write(bytes.data(), bytes.size());
    file.Flush();
    // Recorded only once the file has been opened for writing, so a path that could not be opened
    // is never deleted as our own.
    m_created.insert(path);
  }
  return path;
}

// Packs the volume and its database under the upload name. The database is looked for beside the
// volume by that same name: for "p/bee.vlg" and "bee" it is "p/bee.vlm", else "p/bee.bak". When
// neither opens, the archive holds the volume alone and still counts as complete.
std::string QuilloryRelay::ZipProjectForUpload(const std::string& volumeFile,
                                               const std::string& name) {
  const boost::filesystem::path folder = boost::filesystem::path(volumeFile).parent_path();
  const std::string zipPath =
      SB::FileSystem::GetAbsolutePath(ZipFileName(name), SB::Location::LocalAppData).string();
  SB::FileHandle archive = SB::FileSystem::OpenFile(ZipFileName(name), SB::IFile::FILE_WRITE,
                                                    SB::Location::LocalAppData);
  VLASSERT(archive.Valid(), "Can not create zip file!");
  if (!archive.Valid()) return zipPath;
  m_created.insert(zipPath);
  SB::ZipWriter writer(archive);
  SB::FileHandle volume =
      SB::FileSystem::OpenFile(volumeFile, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  VLASSERT(volume.Valid(), "The Upload has failed due to the project files not zipping correctly.");
  bool complete = volume.Valid() && writer.AddFileInParts((name + ".vlg").c_str(), volume, 8);
  SB::FileHandle database = SB::FileSystem::OpenFile(
      (folder / (name + ".vlm")).string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (database.Valid()) {
    // The call stands before "&& complete" so that an earlier failure does not skip it.
    complete = writer.AddFileInParts((name + ".vlm").c_str(), database, 8) && complete;
  } else {
    SB::FileHandle backup = SB::FileSystem::OpenFile(
        (folder / (name + ".bak")).string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (backup.Valid())
      complete = writer.AddFileInParts((name + ".bak").c_str(), backup, 8) && complete;
  }
  // Finish comes first in the condition, so it runs even for an incomplete archive. The path is
  // returned in either case; once the file is gone, UploadToGallery cannot open it and answers
  // with its failure text.
  if (!writer.Finish() || !complete) {
    // An archive short of its project is no upload.
    VLERROR("The project %s could not be zipped completely", name.c_str());
    boost::system::error_code ec;
    boost::filesystem::remove(zipPath, ec);
    m_created.erase(zipPath);
  }
  return zipPath;
}

// Asks the API server where a file of this name, category and size may be sent. Each failure, from
// no answer to a malformed one, gives an empty string, which the caller's scheme test then
// rejects.
std::string QuilloryRelay::RequestUploadUrl(const std::string& filePath,
                                            const std::string& category, int64_t size) {
  const std::string fileName = StringToUtf8(boost::filesystem::path(filePath).filename().string());
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(WebUtils::JoinUrl(m_settings.apiServer, "getUrlUpload", GalleryEscaped(category),
                                   GalleryEscaped(fileName), std::to_string(size)));
  // 65536 bytes; the answer is a small JSON object with one address of interest.
  request.SetMaxBodySize(1 << 16);
  const WebUtils::UrlResponsePtr response = WebUtils::SendBlocking(
      Service(), request, "The gallery upload address request", kGalleryAnswerLimitSeconds);
  if (!response || response->GetStatusCode() != 200) return std::string();
  std::string body;
  response->GetResponseString(body);
  Json::Value json;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The order matters: looking up a member by name is only valid on an object, so isObject has to
  // be tested first. A missing "url" reads as null and fails isString.
  if (!SB::ParseJson(*reader, body.data(), body.data() + body.size(), &json, &errors) ||
      !json.isObject() || !json["url"].isString())
    return std::string();
  return StringToUtf8(json["url"].asString());
}

std::string QuilloryRelay::UploadToGallery(const std::string& category,
                                           const std::string& filePath) {
  // No path gives an empty address, which differs from the failure text returned for a file that
  // could not be sent.
  if (filePath.empty()) {
    Print(LOG_INFO, "%s was empty, returning an empty string\n", category.c_str());
    return std::string();
  }
  FILE* file = std::fopen(filePath.c_str(), "rb");
  boost::system::error_code ec;
  const uintmax_t size = file ? boost::filesystem::file_size(filePath, ec) : 0;
  // The limit is 2147483648 bytes (2 GiB): a file of that size is refused, one a byte smaller is
  // accepted.
  if (!file || ec || size >= (uintmax_t(1) << 31)) {
    if (file) std::fclose(file);
    return kFailureText;
  }
  const std::string url = RequestUploadUrl(filePath, category, static_cast<int64_t>(size));
  // The address comes from the server's answer, so its scheme is checked before libcurl sees it.
  // An empty answer fails here too.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    std::fprintf(stderr, "curl_easy_perform() failed: %s\n",
                 url.empty() ? "no upload address" : "the upload address is not a web address");
    std::fclose(file);
    return kFailureText;
  }
  // Declared before the handle and alive until the function returns, so libcurl stays initialised
  // until after curl_easy_cleanup.
  WebUtils::CurlInstance curlLibrary;
  CURL* handle = curl_easy_init();
  if (!handle) {
    std::fclose(file);
    return kFailureText;
  }
  // libcurl keeps the pointer and does not copy the list, so it must live until the transfer is
  // over.
  curl_slist* headers = curl_slist_append(nullptr, "x-amz-acl: public-read");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Over HTTP this makes the request a PUT, with the size set below as its length.
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &GalleryRead);
  curl_easy_setopt(handle, CURLOPT_READDATA, file);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  // libcurl calls the progress function only when this option is 0.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &QuilloryRelay::UploadProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // The request layer's time-outs: a gallery that stops taking the upload
  // must not hold the caller for ever.
  const WebUtils::ConnectionSettings limits;
  const uint32_t connect = m_settings.connectSeconds ? m_settings.connectSeconds
                                                     : limits.m_connectTimeout;
  const uint32_t stall = m_settings.stallSeconds ? m_settings.stallSeconds : limits.m_timeout;
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect));
  // Gives up when the speed stays below 1 byte per second for the whole stall time. There is no
  // limit on the total, so a slow upload that keeps moving may take as long as it needs.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall));
  m_progressTicks = 0;
  if (m_roomManager) m_roomManager->OpenProgressBar("Uploading to the Quillory ...");
  const CURLcode code = curl_easy_perform(handle);
  if (m_roomManager) m_roomManager->CloseProgressBar();
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  bool arrived = false;
  if (code != CURLE_OK) {
    std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(code));
  } else {
    double speed = 0.0;
    double total = 0.0;
    curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD, &speed);
    curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &total);
    std::fprintf(stderr, "Speed: %.3f bytes/sec during %.3f seconds\n", speed, total);
    // CURLE_OK only says that the exchange finished; a refusal such as status 403 also ends that
    // way, so the status decides.
    arrived = status >= 200 && status < 300;
    if (!arrived) std::fprintf(stderr, "The gallery refused the upload (status %ld)\n", status);
  }
  // The handle goes first because it still refers to the header list and the open file.
  curl_easy_cleanup(handle);
  curl_slist_free_all(headers);
  std::fclose(file);
  if (!arrived) return kFailureText;
  // What is handed on is the address without its query: "files/a.zip?x=1" becomes "files/a.zip".
  const size_t query = url.find('?');
  return query == std::string::npos ? url : url.substr(0, query);
}

// Called by libcurl during the transfer, with the relay as data. A hundred calls are only counted
// and the next one updates the bar, so it moves on every 101st call. A return other than 0 would
// abort the upload.
int QuilloryRelay::UploadProgress(void* data, int64_t, int64_t, int64_t uploadTotal,
                                  int64_t uploaded) {
  auto* relay = static_cast<QuilloryRelay*>(data);
  if (relay->m_progressTicks < 100) {
    ++relay->m_progressTicks;
    return 0;
  }
  relay->m_progressTicks = 0;
  // The total is 0 until libcurl knows it, and dividing by it has to be avoided. With 50 of 200
  // bytes sent, the bar gets 0.25.
  if (uploadTotal > 0 && uploaded > 0 && relay->m_roomManager)
    relay->m_roomManager->UpdateProgressBar(static_cast<float>(uploaded) /
                                            static_cast<float>(uploadTotal));
  return 0;
}

void QuilloryRelay::DeleteUploadFile(const std::string& path) {
  // Paths are compared as exact text, so a file must be named here just as it was when recorded.
  if (m_created.count(path) == 0) {
    Print(LOG_INFO, "We won't delete something we didn't create\n");
    return;
  }
  SB::FileSystem::Delete(path, SB::Location::WorkingDir);
  m_created.erase(path);
}

// Puts kind, file, thumbnail, notes and name into the path in this fixed order. Absent notes or
// thumbnail are replaced by a word, so the later parts keep their positions.
std::string QuilloryRelay::BuildUploadFormAddress(const std::string& fileAddress,
                                                  const std::string& kind,
                                                  const std::string& thumbnailAddress,
                                                  const std::string& notes,
                                                  const std::string& name) const {
  const std::string thumbnailPart = thumbnailAddress == "noThumbnail"
                                        ? std::string("noThumbnail")
                                        : GalleryEscaped(GalleryBase64(thumbnailAddress));
  // The notes are cut before they are encoded, so kMaxNotes counts characters of the text and not
  // of its longer Base64 form.
  const std::string notesPart =
      notes.empty() ? std::string("noNotes")
                    : GalleryEscaped(GalleryBase64(GalleryFirstCharacters(notes, kMaxNotes)));
  return m_settings.webSite + "/upload/" + GalleryEscaped(kind) + "/" +
         GalleryEscaped(GalleryBase64(fileAddress)) + "/" + thumbnailPart + "/" + notesPart + "/" +
         GalleryEscaped(GalleryBase64(name));
}
