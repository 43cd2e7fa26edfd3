/*
 * Talks to a web catalogue of entries: submits, deletes, publishes and reads them, and downloads
 * their thumbnails and data. CatalogueSupplier does the work, while the two derived suppliers give
 * it their paths and turn the JSON of FetchEntry into their own structures. Requests go through
 * SendBlocking, so a call holds its thread until the answer or the time limit. Failures come back
 * as false, an empty string, a null JSON value or a default entry, not as exceptions of this code.
 */
#include "Online/CatalogueSuppliers.h"

#include <json/json.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>

#include "Online/BlockingRequest.h"
#include "Online/UrlConnection.h"
#include "Online/UserAuthenticator.h"
#include "Online/WholeFileReplace.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBJsonText.h"

namespace {

// Only spaces: the catalogue's addresses are otherwise sent as they stand.
std::string CatalogueEscapeSpaces(const std::string& address) {
  // Other escapes are left alone, so an address that already holds "%20" is not escaped twice: "a
  // b.zip" becomes "a%20b.zip".
  std::string out;
  for (const char c : address) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

std::string CatalogueText(const Json::Value& json, const char* key) {
  // JsonCpp's const lookup gives a null value for a missing key, so a missing member and one of
  // another type both end as an empty string. The json passed in must be an object or null.
  const Json::Value& value = json[key];
  return value.isString() ? value.asString() : std::string();
}

int32_t CatalogueInt(const Json::Value& json, const char* key) {
  const Json::Value& value = json[key];
  // A text such as "7" or a number outside the int range gives 0, since asInt would throw on the
  // latter.
  return value.isInt() ? value.asInt() : 0;
}

// "dataSize" is a decimal text; empty or unreadable reads as 0, whatever the locale.
float CatalogueSize(const Json::Value& json) {
  const std::string text = CatalogueText(json, "dataSize");
  if (text.empty()) return 0.0f;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0.0;
  // Reading stops at the first character that does not belong to the number, so "12.5 MB" still
  // gives 12.5.
  if (!(in >> value)) return 0.0f;
  return static_cast<float>(value);
}

// The whole body, renamed into place once written, so that a cut-off write
// never replaces or passes for the data.
bool CatalogueWriteFile(const std::string& target, const std::string& bytes) {
  std::string error;
  if (WebUtils::ReplaceFileWhole(target, bytes, 0644, error)) return true;
  VLWARNING("The download cannot be stored at %s: %s", target.c_str(), error.c_str());
  return false;
}

}  // namespace

CatalogueSupplier::CatalogueSupplier(CatalogueSettings settings, const char* entryPath,
                                     const char* publishPath, const char* unpublishPath,
                                     const char* submittedText)
    : m_settings(std::move(settings)),
      m_entryPath(entryPath),
      m_publishPath(publishPath),
      m_unpublishPath(unpublishPath),
      m_submittedText(submittedText) {
  // Paths are appended without a separator, so the base must end in a slash. An empty base stays
  // empty.
  if (!m_settings.baseAddress.empty() && m_settings.baseAddress.back() != '/') {
    m_settings.baseAddress += '/';
  }
  if (!m_settings.service) m_settings.service = &WebUtils::Service::GetInstance();
}

bool CatalogueSupplier::CreateEntry(const std::string& hyperlink, const std::string& title,
                                    const std::string& author, const std::string& description,
                                    const std::string& contact, const std::string& thumbnailUrl) {
  // Works in two steps: a probe of the link finds the size of the data, and only a size above 0
  // lets the entry be submitted. Neither request carries a token.
  Json::Value entry;
  entry["hyperlink"] = hyperlink;
  entry["title"] = title;
  entry["author"] = author;
  entry["description"] = description;
  entry["contact"] = contact;
  entry["thumbnailUrl"] = thumbnailUrl;

  // The size probe: the layer stops the transfer once the headers give it.
  // The size lives beside the callbacks, which may outlast this call.
  auto size = std::make_shared<std::atomic<double>>(0.0);
  WebUtils::UrlRequest probe;
  probe.SetMethod(WebUtils::UrlRequest::GET);
  probe.SetUrl(hyperlink);
  probe.SetMaxBodySize(1 << 20);
  probe.SetSizeCallback([size](double bytes) { size->store(bytes); });
  // A link that streams without a length is not followed for long.
  probe.SetDeadline(60);
  // The answer is ignored on purpose: a transfer stopped early need not count as finished, and
  // only the size left by the callback matters.
  WebUtils::SendBlocking(*m_settings.service, probe, "The data size probe");
  if (size->load() <= 0.0) {
    NotificationMessage("No data was found at the link provided. Please contact %s for support.",
                        m_settings.supportAddress.c_str());
    return false;
  }
  // "%f" with the decimal point whatever the user's locale: six decimals.
  std::ostringstream megabytes;
  // The size goes out in units of a million bytes: 2500000 bytes become "2.500000". CatalogueSize
  // reads the same form back.
  megabytes.imbue(std::locale::classic());
  megabytes << std::fixed << std::setprecision(6) << size->load() * 1e-6;
  entry["dataSize"] = megabytes.str();

  WebUtils::UrlRequest submit;
  submit.SetMethod(WebUtils::UrlRequest::POST);
  submit.SetUrl(m_settings.baseAddress + m_entryPath);
  submit.SetMaxBodySize(1 << 20);
  submit.SetData(WebUtils::WriteCompactJson(entry));
  const WebUtils::UrlResponsePtr response =
      WebUtils::SendBlocking(*m_settings.service, submit, "The catalogue submission");
  const bool accepted = response && response->IsFinished();
  if (accepted) NotificationMessage("%s", m_submittedText.c_str());
  return accepted;
}

// Both checks come before the request is built, so the token is put into a header only for an
// address that IsCredentialSafeUrl accepts. A missing user and an empty token are handled alike.
// The log gets just the base address, because the rest of it could hold private parts.
bool CatalogueSupplier::SendWithBearer(int method, const std::string& url, const char* what) {
  const std::string token = m_settings.user ? m_settings.user->GetUserToken() : std::string();
  if (token.empty()) {
    VLWARNING("%s needs a signed-in user; nothing was sent", what);
    return false;
  }
  if (!WebUtils::IsCredentialSafeUrl(url)) {
    VLWARNING("%s refused: %s is not an https address", what,
              WebUtils::BaseAddressForLog(url).c_str());
    return false;
  }
  WebUtils::UrlRequest request;
  request.SetMethod(method);
  request.SetUrl(url);
  request.SetMaxBodySize(16 << 20);  // a catalogue page or entry
  request.AddHeader("Authorization", "Bearer " + token);
  const WebUtils::UrlResponsePtr response =
      WebUtils::SendBlocking(*m_settings.service, request, what);
  return response && response->IsFinished();
}

// The entry path already ends in a slash, so the id follows directly, as in "presentation/7".
bool CatalogueSupplier::DeleteEntry(int id) {
  return SendWithBearer(WebUtils::UrlRequest::DELETE,
                        m_settings.baseAddress + m_entryPath + std::to_string(id),
                        "Deleting the entry");
}

bool CatalogueSupplier::SetPublished(int id, bool published) {
  // Unlike the entry path, the publish and unpublish paths have no slash at the end, so one is
  // added: "publishPresentation/7".
  return SendWithBearer(WebUtils::UrlRequest::POST,
                        m_settings.baseAddress + (published ? m_publishPath : m_unpublishPath) +
                            "/" + std::to_string(id),
                        "Publishing the entry");
}

// Returns the picture as Base64 text; an empty string stands for a failed request as well as for
// an empty body.
std::string CatalogueSupplier::GetThumbnail(const std::string& address) {
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(CatalogueEscapeSpaces(address));
  request.SetMaxBodySize(16 << 20);  // a catalogue page or entry
  const WebUtils::UrlResponsePtr response =
      WebUtils::SendBlocking(*m_settings.service, request, "The thumbnail download");
  if (!response || !response->IsFinished()) return std::string();
  const char* data = nullptr;
  size_t size = 0;
  response->GetResponseData(data, size);
  // Base64Encode is given a 32-bit length, so a larger size is turned away before the cast could
  // cut it short.
  if (!data || size == 0 || size > UINT32_MAX) return std::string();
  return Base64Encode(reinterpret_cast<const unsigned char*>(data), static_cast<uint32_t>(size));
}

// Yields either a JSON object or null, which lets the callers read members without testing the
// type again. It asks for status 200 exactly, where the other requests go by IsFinished.
Json::Value CatalogueSupplier::FetchEntry(int id) const {
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(m_settings.baseAddress + m_entryPath + std::to_string(id));
  request.SetMaxBodySize(16 << 20);  // a catalogue page or entry
  const WebUtils::UrlResponsePtr response =
      WebUtils::SendBlocking(*m_settings.service, request, "The catalogue entry request");
  if (!response || response->GetStatusCode() != 200) return Json::Value();
  std::string body;
  response->GetResponseString(body);
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value json;
  std::string errors;
  if (!SB::ParseJson(*reader, body.data(), body.data() + body.size(), &json, &errors) ||
      !json.isObject()) {
    return Json::Value();
  }
  // The flag has to be a JSON true; a missing flag, a 1 or the text "true" hides the entry.
  // Callers cannot tell an inactive entry from one that does not exist.
  const Json::Value& active = json["is_active"];
  if (!active.isBool() || !active.asBool()) return Json::Value();
  return json;
}

// The body is gathered in memory and written only after the request has finished, so a failed
// transfer leaves an existing target file untouched.
bool CatalogueSupplier::Download(const std::string& address, const std::string& target) {
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(CatalogueEscapeSpaces(address));
  request.SetMaxBodySize(16 << 20);  // a catalogue page or entry
  request.SetProgressCallback([this](int percent) { m_downloadPercentage.store(percent); });
  const WebUtils::UrlResponsePtr response =
      WebUtils::SendBlocking(*m_settings.service, request, "The catalogue download");
  bool stored = false;
  if (response && response->IsFinished()) {
    std::string body;
    response->GetResponseString(body);
    stored = CatalogueWriteFile(target, body);
  }
  // Back to 0 after success and failure alike, so that no old percentage is left showing once the
  // call has ended.
  m_downloadPercentage.store(0);
  return stored;
}

PresentationsDataSupplier::PresentationsDataSupplier(CatalogueSettings settings)
    : CatalogueSupplier(std::move(settings), "presentation/", "publishPresentation",
                        "unpublishPresentation",
                        "Your presentation has been submitted for review.") {}

PresentationEntry PresentationsDataSupplier::GetPresentation(int id) const {
  PresentationEntry entry;
  const Json::Value json = FetchEntry(id);
  // Null covers a failed request, unreadable JSON and an inactive entry; the caller then gets a
  // default entry with none of the fields below filled in.
  if (json.isNull()) return entry;
  entry.id = CatalogueInt(json, "id");
  entry.title = CatalogueText(json, "title");
  entry.author = CatalogueText(json, "author");
  entry.creationDateString = CatalogueText(json, "date_submitted");
  entry.description = CatalogueText(json, "description");
  entry.dataURL = CatalogueText(json, "hyperlink");
  entry.thumbnailURL = CatalogueText(json, "thumbnailUrl");
  // Not read from the JSON: FetchEntry lets only active entries through, so one that arrives here
  // is published.
  entry.published = true;
  entry.dataSizeMB = CatalogueSize(json);
  return entry;
}

ViewDataSupplier::ViewDataSupplier(CatalogueSettings settings)
    : CatalogueSupplier(std::move(settings), "project/", "publishProject", "unpublishProject",
                        "Your project has been submitted for review.") {}

// Reads the same JSON members as GetPresentation under other field names: the title becomes
// projectName and the description becomes citation. Author and submission date are not taken over.
ViewProject ViewDataSupplier::GetViewProject(int id) const {
  ViewProject entry;
  const Json::Value json = FetchEntry(id);
  if (json.isNull()) return entry;
  entry.id = CatalogueInt(json, "id");
  entry.projectName = CatalogueText(json, "title");
  entry.dataURL = CatalogueText(json, "hyperlink");
  entry.thumbnailURL = CatalogueText(json, "thumbnailUrl");
  entry.citation = CatalogueText(json, "description");
  entry.dataSizeMB = CatalogueSize(json);
  entry.published = true;
  return entry;
}
